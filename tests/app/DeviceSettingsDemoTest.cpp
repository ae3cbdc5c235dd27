// The device pages end to end in the client, signed in to the demo device:
// the device manager shows live figures; a restart asks, alerts, and ends at
// the device list after the device saw one restart; the version page checks
// the firmware, installs it, follows the device's events and ends at the
// device list after one restart.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/DeviceSettingScreens.h"
#include "ui/widgets/settings/SettingCells.h"
#include "ui/widgets/settings/SettingLeftBar.h"
#include "ui/widgets/settings/VersionSettingScreens.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace DeviceSettingsDemoTestFile {  // own names in a unity batch

namespace {

// Upper limit in milliseconds for each single wait, not for a whole test; a wait ends as soon as
// its condition holds.
constexpr int kWaitMs = 30000;

// Counts by path alone, whatever the request carries, so the tests clear the recorded requests
// just before the click whose restart they want to count.
int restarts(demo::DemoDevice &device) {
  int count = 0;
  for (const demo::DemoRequest &r : device.requests())
    if (r.path == QLatin1String("/drvapi/user")) ++count;
  return count;
}

// Signed in to the demo device with the client's home window in the settings
// mode, on the given section.
class DeviceSettingsDemoTest : public ::testing::Test {
 protected:
  // With manual upgrade events the test itself pushes each progress step, which lets it wait until
  // the client is listening before the first one.
  DeviceSettingsDemoTest()
      : m_demo(std::map<QString, QString>{{QStringLiteral("upgrade_events"), QStringLiteral("manual")},
                                          {QStringLiteral("upgrade_needup"), QStringLiteral("on")}}) {
    m_center.routePrefix("*", QStringLiteral("/api/"),
                         testkit::Reply::json(QByteArray(R"({"result":true,"data":{}})")));
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_center.baseUrl());
  }
  ~DeviceSettingsDemoTest() override {
    // The destructor body runs before the members are destroyed, so the network manager is reset
    // while both servers still exist. The members then go in reverse order, the client before the
    // servers and the sandbox last.
    DRVNetworkManager::resetForTesting();
    DRVUserDefault::setStoreFile(QString());
  }
  void open(int section) {
    // Uses fatal assertions, which only leave open() itself, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(m_demo.device().baseUrl(), kWaitMs));
    // Works on a copy, so the changed fields take effect only when the copy is set as the global
    // user below. That happens before the protocol manager and the client are created.
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setDeviceName(QStringLiteral("Demo device"));
    // Older than the 5.3.0 that the upgrade test expects the device to offer.
    user.setSysVersion(QStringLiteral("5.2.8"));
    user.setSn(QStringLiteral("DEMO0000000001"));
    user.setAccess_token(QStringLiteral("tok"));
    DRVGlobalInfo::setGlobalUserInfo(user);
    DRVProtocolManager::createProtocolManager();
    ClientApp::Options options = sandboxOptions(m_sandbox);
    m_client = std::make_unique<ClientApp>(options);
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    DRVMessagePushManager::createMessagePushHandler();
    // An event pushed before the client has subscribed could be missed, so the home window is
    // opened only once the device counts exactly one subscriber.
    ASSERT_TRUE(testkit::waitUntil([&] { return m_demo.device().eventSubscriberCount() == 1; }, kWaitMs));
    m_home = m_client->showHomeWindow();
    m_controller = m_home->findChild<HomeController *>();
    ASSERT_NE(m_controller, nullptr);
    QTest::mouseClick(m_controller->modeButton(HomeMode::Settings), Qt::LeftButton);
    auto *sections = m_home->findChild<SettingLeftBar *>();
    ASSERT_NE(sections, nullptr);
    // Sections sit at the even row positions of the bar: section 6 is row 12 and section 8 is row
    // 16.
    QTest::mouseClick(sections->row(2 * section), Qt::LeftButton);
  }
  testkit::SessionSandbox m_sandbox;
  demotest::DemoDeviceHarness m_demo;
  testkit::FakeHttpServer m_center;
  std::unique_ptr<ClientApp> m_client;
  QPointer<HomeWindow> m_home;
  HomeController *m_controller = nullptr;
};

TEST_F(DeviceSettingsDemoTest, LiveFiguresThenARestartEndsAtTheDeviceList) {
  ASSERT_NO_FATAL_FAILURE(open(6));
  auto *page =
      qobject_cast<QZSettingDeviceManagerPage *>(m_controller->viewModel().child(HomeChild::DeviceSetting));
  // The cast gives null when the child is missing or is another kind of page, so this also proves
  // that the click opened the right section.
  ASSERT_NE(page, nullptr);
  auto *run = page->runStateView();
  ASSERT_TRUE(testkit::waitUntil(
      // Disk A is the disk in slot 0 (36°C), as the storage page names it.
      [&] { return run->cpuLabel->text().endsWith('%') && run->diskRows[0].temperature->text() == "36°C"; },
      kWaitMs));
  const QString uptime = run->timeLabel->text();
  // The uptime text must contain the character for days.
  EXPECT_TRUE(uptime.contains(QStringLiteral("天"))) << uptime.toStdString();
  // The detail view asks for its memory figure on its own: wait for it too.
  EXPECT_TRUE(testkit::waitUntil(
      [&] { return page->detailView()->romLabel->text() == QStringLiteral("内存: 4GB"); }, kWaitMs))
      << page->detailView()->romLabel->text().toStdString();
  // Remembers how many samples there are now; the wait below succeeds only when a further one
  // arrives, which a single fetch at opening would not give.
  const qint64 asked = page->runStateModel().cpuSamples().size();
  ASSERT_TRUE(testkit::waitUntil([&] { return page->runStateModel().cpuSamples().size() > asked; }, kWaitMs))
      << "the figures are polled";
  // Lets pending layout and paint events run, so the screenshot shows the current figures.
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_settings_device")).isEmpty());

  // Drops the requests made by signing in and opening the page, leaving only those that follow the
  // restart click to be counted.
  m_demo.device().clearRequests();
  QTest::mouseClick(page->detailView()->restartBtn, Qt::LeftButton);
  // The two sheets come in sequence: the first asks for confirmation, the second reports success.
  // Both need an OK before the device list is expected.
  ASSERT_NO_FATAL_FAILURE(answerSheet(QStringLiteral("确认重新启动设备？"), kWaitMs));
  ASSERT_NO_FATAL_FAILURE(answerSheet(QStringLiteral("恭喜重启成功"), kWaitMs));
  ASSERT_TRUE(testkit::waitUntil(deviceListShown, kWaitMs));
  // The pointer turns null if the window was deleted, so a deleted window and a hidden one both
  // count as closed.
  EXPECT_TRUE(!m_home || !m_home->isVisible()) << "the home window closed";
  EXPECT_EQ(restarts(m_demo.device()), 1);
}

TEST_F(DeviceSettingsDemoTest, AFirmwareUpgradeFollowsTheEventsToOneRestart) {
  ASSERT_NO_FATAL_FAILURE(open(8));
  auto *page =
      qobject_cast<SettingVersionUpdatePage *>(m_controller->viewModel().child(HomeChild::VersionSetting));
  ASSERT_NE(page, nullptr);
  QCoreApplication::processEvents();
  // The test relies on this layout: row 1 carries the firmware offer and its button, row 3 the
  // details with the update button.
  ASSERT_EQ(page->rowViews().size(), 4);
  // The page's own look at the device says what it offers.
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return page->viewModel().rows()[1].detailString().endsWith(QStringLiteral("有新固件: v5.3.0")); },
      kWaitMs));
  QTest::mouseClick(page->rowAt<SettingBaseCell>(1)->switchBtn(), Qt::LeftButton);
  SettingVersionDetailView *detail = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        // Looked up again on each try, because the details may not be there yet when the button on
        // row 1 has just been clicked; the null check covers that.
        detail = page->rowAt<SettingVersionDetailView>(3);
        // isHidden() asks only whether the button itself was hidden, so the answer does not depend
        // on its parents being on screen.
        return detail && !detail->updateBtn->isHidden();
      },
      kWaitMs));
  EXPECT_TRUE(detail->detailLabel->text().startsWith(QStringLiteral("固件版本: 5.3.0")));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_settings_version")).isEmpty());

  m_demo.device().clearRequests();
  QTest::mouseClick(detail->updateBtn, Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(answerSheet(QStringLiteral("版本有更新"), kWaitMs));
  // The events must wait for this state: pushed earlier, they could arrive before the upgrade is
  // following them.
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return page->viewModel().upgrade().state() == FirmwareUpgrade::State::Listening; }, kWaitMs));
  // Builds one progress message of the system channel; event("download", 40) carries the status
  // download and the percentage 40 in its content.
  auto event = [](const char *status, int percent) {
    return QJsonObject{{"channel", "sys"},
                       {"action", "upgrade"},
                       {"content", QJsonObject{{"status", status}, {"percent", percent}}}};
  };
  m_demo.device().pushEvent(event("download", 40));
  m_demo.device().pushEvent(event("install", 80));
  // Completion is the last step pushed; after it the test does nothing more itself, so the restart
  // and the move to the device list must come from the client.
  m_demo.device().pushEvent(event("complete", 100));
  ASSERT_TRUE(testkit::waitUntil(deviceListShown, kWaitMs));
  // Counted since the requests were cleared before the update click, so a second restart, or none,
  // would fail here.
  EXPECT_EQ(restarts(m_demo.device()), 1) << "one reboot after the upgrade";
}

}  // namespace

}  // namespace DeviceSettingsDemoTestFile
