// The energy page end to end in the client, signed in to the demo device as
// a P7: a timed power schedule set through the editor reads back after the
// page is shown again, and switching automatic sleep on while timed sleep is
// on leaves the device with timed sleep removed and automatic sleep on.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/EnergySettingScreens.h"
#include "ui/widgets/settings/SettingLeftBar.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace EnergySettingsDemoTestFile {  // own names in a unity batch

namespace {

// Runs the real client against two local HTTP servers: the demo device, and a centre server that
// answers everything under /api/ with an empty success. open() signs in, builds the client and
// clicks through to the energy page. The tests then work the page's own widgets and check the
// records the page holds or, through deviceState(), what the device itself reports. open() has to
// come first in a test, because the other helpers use the window, section bar and page pointers it
// fills.
constexpr int kWaitMs = 30000;
constexpr int kEnergySection = 5;

// Chooses the item of a pop-up as the user does.
void choose(QComboBox *box, const QString &text) {
  const int index = box->findText(text);
  // A fatal assertion in a helper returns from the helper only; the test that called it carries
  // on.
  ASSERT_GE(index, 0) << text.toStdString();
  box->setCurrentIndex(index);
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so it is emitted
  // by hand for code listening to that signal.
  emit box->activated(index);
}

class EnergySettingsDemoTest : public ::testing::Test {
 protected:
  // The device starts as a P7 with timed sleep already on; both tests wait for that state before
  // they change anything.
  EnergySettingsDemoTest()
      : m_demo(std::map<QString, QString>{{QStringLiteral("model"), QStringLiteral("P7")},
                                          {QStringLiteral("sleep_schedule"), QStringLiteral("on")}}) {
    m_center.routePrefix("*", QStringLiteral("/api/"),
                         testkit::Reply::json(QByteArray(R"({"result":true,"data":{}})")));
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_center.baseUrl());
  }
  // This body runs before any member is destroyed, so the shared network manager is reset while
  // the client, both servers and the sandbox still exist.
  ~EnergySettingsDemoTest() override {
    DRVNetworkManager::resetForTesting();
    DRVUserDefault::setStoreFile(QString());
  }
  // Callers wrap this in ASSERT_NO_FATAL_FAILURE, since a failed assertion here would otherwise
  // let the test go on with null pointers.
  void open() {
    ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(m_demo.device().baseUrl(), kWaitMs));
    // Edits a copy of the signed-in user and stores it back before the protocol manager and the
    // client are made, so both start with this model and product in place.
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setModel(QStringLiteral("K-RVQ840-00"));
    user.setProduct(QStringLiteral("K-RVQ840-00"));
    DRVGlobalInfo::setGlobalUserInfo(user);
    DRVProtocolManager::createProtocolManager();
    m_client = std::make_unique<ClientApp>(sandboxOptions(m_sandbox));
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    m_home = m_client->showHomeWindow();
    m_controller = m_home->findChild<HomeController *>();
    ASSERT_NE(m_controller, nullptr);
    QTest::mouseClick(m_controller->modeButton(HomeMode::Settings), Qt::LeftButton);
    m_sections = m_home->findChild<SettingLeftBar *>();
    ASSERT_NE(m_sections, nullptr);
    showEnergy();
    // Looked up only after the click on its section, when the page is the one being shown.
    m_page = qobject_cast<EnergySettingPage *>(m_controller->viewModel().child(HomeChild::EnergySetting));
    ASSERT_NE(m_page, nullptr);
  }
  // A section's row index is twice its number: section 5 is row 10, and the neighbour that
  // showAgain() visits is row 12.
  void showEnergy() { QTest::mouseClick(m_sections->row(2 * kEnergySection), Qt::LeftButton); }
  // Shows another section and the energy page again: the page reads the device anew.
  void showAgain() {
    QTest::mouseClick(m_sections->row(2 * (kEnergySection + 1)), Qt::LeftButton);
    // Lets the switch to the other section be handled before the energy page is asked for again.
    QCoreApplication::processEvents();
    showEnergy();
  }
  // What the device itself holds: the sleep status and the automatic sleep.
  std::pair<QJsonObject, QJsonObject> deviceState() {
    NetworkSystemManager system;
    testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> status, autoSleep;
    system.doSleepOpt(QStringLiteral("status"), m_demo.device().baseUrl(), status.callback());
    system.pushAppAutoSleepMethod(QStringLiteral("standby"), QStringLiteral("stat"), 0, autoSleep.callback());
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    EXPECT_TRUE(status.wait(kWaitMs) && autoSleep.wait(kWaitMs));
    // A missing reply becomes an empty object, whose values are undefined and match none of the
    // expected ones.
    const auto object = [](const auto &c) {
      return c.called() && c.template arg<0>() ? c.template arg<0>()->toObject() : QJsonObject();
    };
    return {object(status), object(autoSleep)};
  }
  // False while the row does not exist yet, so it can be polled from the moment the page opens.
  // The start time is compared only when sleep is expected on; 23:00 is what the demo device's
  // schedule reads as.
  bool sleepReadAs(bool on) {
    return m_page->sleepRow() && m_page->sleepRow()->editor()->record().is_open == on &&
           m_page->sleepRow()->editor()->record().type == EnergySettingModel::kSleepType &&
           (!on || m_page->sleepRow()->editor()->record().start == QLatin1String("23:00"));
  }

  // Members are destroyed in reverse order: the client goes before the servers it talks to, and
  // the sandbox goes last.
  testkit::SessionSandbox m_sandbox;
  demotest::DemoDeviceHarness m_demo;
  testkit::FakeHttpServer m_center;
  std::unique_ptr<ClientApp> m_client;
  QPointer<HomeWindow> m_home;
  // Found as children of the home window, which owns them; neither may be used once that window is
  // gone.
  HomeController *m_controller = nullptr;
  SettingLeftBar *m_sections = nullptr;
  QPointer<EnergySettingPage> m_page;
};

TEST_F(EnergySettingsDemoTest, ATimedPowerScheduleReadsBackAfterThePageIsShownAgain) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(testkit::waitUntil([&] { return m_page->powerRow() && sleepReadAs(true); }, kWaitMs))
      << "three rows on a P7, the demo's timed sleep read";
  ASSERT_EQ(m_page->rowViews().size(), 3);
  EnergyTimingBootView *power = m_page->powerRow();
  EXPECT_FALSE(power->editor()->isOpen());
  QTest::mouseClick(power->settingBtn, Qt::LeftButton);
  ASSERT_TRUE(power->settingView->isVisible()) << "switching on opens the editor";
  // The first pop-up is the time to switch off and the second the time to switch on, as the record
  // read back below confirms.
  choose(power->firstPop, QStringLiteral("22:00"));
  choose(power->secondPop, QStringLiteral("07:00"));
  choose(power->threePop, QStringLiteral("周一至周五"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_settings_energy")).isEmpty());
  QTest::mouseClick(power->okBtn, Qt::LeftButton);
  ASSERT_TRUE(testkit::waitUntil([&] { return power->editor()->record().is_open; }, kWaitMs))
      << "the device took the schedule and switched its clock on";

  showAgain();
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        // Fetched anew on each poll, since the row may be absent while the page reads the device
        // again.
        EnergyTimingBootView *row = m_page->powerRow();
        if (!row) return false;
        const EnergySettingModel &r = row->editor()->record();
        // 31 is binary 11111, one bit for each of the five days from Monday to Friday.
        return r.is_open && r.time_on == QLatin1String("07:00") && r.time_off == QLatin1String("22:00") &&
               r.week == 31;
      },
      kWaitMs));
  EXPECT_EQ(m_page->powerRow()->threePop->currentText(), QStringLiteral("周一至周五"));
}

TEST_F(EnergySettingsDemoTest, AutomaticSleepOnWhileTimedSleepIsOnRemovesTheTimedSleep) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(testkit::waitUntil([&] { return sleepReadAs(true); }, kWaitMs));
  ASSERT_NE(m_page->autoRow(), nullptr);
  // Chosen before switching on, so that the "on" carries the 2 hours, which the device and the
  // model both hold as 120 minutes.
  choose(m_page->autoRow()->timePop, QStringLiteral("2小时"));
  QTest::mouseClick(m_page->autoRow()->settingBtn, Qt::LeftButton);
  // The question of this page (the home window may show sheets of its own).
  ASSERT_NO_FATAL_FAILURE(answerSheetAsking(EnergySettingViewModel::kAskCloseSleep, kWaitMs));
  ASSERT_TRUE(testkit::waitUntil([&] { return m_page->viewModel().autoModel().isOn(); }, kWaitMs));

  // The page shows the new state at once; the device has it once the "on" got there.
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        const auto [sleep, autoSleep] = deviceState();
        // An absent "setted" is undefined and not equal to false, so the device has to say
        // outright that no timed sleep is set.
        return sleep.value("setted") == QJsonValue(false) && autoSleep.value("state") == QJsonValue("on") &&
               autoSleep.value("interval") == QJsonValue(120);
      },
      kWaitMs))
      << "the device has timed sleep removed and automatic sleep on for 2 hours";

  showAgain();
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        return sleepReadAs(false) && m_page->viewModel().autoModel().isOn() &&
               m_page->viewModel().autoModel().interval == 120;
      },
      kWaitMs))
      << "the page reads the same";
}

}  // namespace

}  // namespace EnergySettingsDemoTestFile
