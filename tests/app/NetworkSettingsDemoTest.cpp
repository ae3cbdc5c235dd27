// The network pages end to end in the client, signed in to the demo device as
// the administrator of a P7: the settings window's network tab shows the
// wired interfaces, a bond made in the dialog reads back on the cards and is
// set back the same way, and a closed dialog sends nothing; the home window's
// "网络设置" shows the device's addresses from the summary, and from the
// configuration after the device refused the summary, where a static address
// another client saved reads back (the one the device refused does not).
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "app/SettingsKit.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/NetworkSettingScreens.h"
#include "ui/widgets/settings/SettingAppAndSysScreen.h"
#include "ui/widgets/settings/SettingAppAndSysWindow.h"
#include "ui/widgets/settings/SettingLeftBar.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace NetworkSettingsDemoTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 30000;
constexpr int kNetworkSection = 3;

class NetworkSettingsDemoTest : public ::testing::Test {
 protected:
  ~NetworkSettingsDemoTest() override {
    m_client.reset();
    DRVNetworkManager::resetForTesting();
    DRVUserDefault::setStoreFile(QString());
  }
  // Starts the demo device with the options and the client signed in to it
  // as the administrator of a P7.
  void open(std::map<QString, QString> options) {
    options[QStringLiteral("model")] = QStringLiteral("P7");
    m_demo = std::make_unique<demotest::DemoDeviceHarness>(std::move(options));
    ASSERT_NO_FATAL_FAILURE(signInForHome(m_center, m_demo->device().baseUrl(), kWaitMs));
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setModel(QStringLiteral("K-RVQ840-00"));
    user.setProduct(QStringLiteral("K-RVQ840-00"));
    DRVGlobalInfo::setGlobalUserInfo(user);
    m_client = std::make_unique<ClientApp>(sandboxOptions(m_sandbox));
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    m_home = m_client->showHomeWindow();
    ASSERT_TRUE(m_home);
  }
  // The wired interfaces page of the settings window's network tab.
  SettingAppNetWorkPage *openNetworkTab() {
    QApplication::setActiveWindow(m_home);
    QTest::keySequence(m_home, SettingsKit::settingsWindowKeys());
    SettingAppAndSysWindow *window = nullptr;
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
          for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *w = qobject_cast<SettingAppAndSysWindow *>(top); w && w->isVisible()) window = w;
          return window != nullptr;
        },
        kWaitMs));
    if (!window) return nullptr;
    auto *screen = window->findChild<SettingAppAndSysScreen *>();
    EXPECT_NE(screen, nullptr);
    if (!screen) return nullptr;
    EXPECT_TRUE(screen->viewModel().networkVisible());
    EXPECT_FALSE(screen->tabs[5]->isHidden());
    if (screen->tabs[5]->isHidden()) return nullptr;
    QTest::mouseClick(screen->tabs[5], Qt::LeftButton);
    m_window = window;
    return screen->networkPageView;
  }
  // The address page of the home window's settings mode.
  SettingNetworkPage *openAddressPage() {
    auto *controller = m_home->findChild<HomeController *>();
    if (!controller) return nullptr;
    QTest::mouseClick(controller->modeButton(HomeMode::Settings), Qt::LeftButton);
    auto *sections = m_home->findChild<SettingLeftBar *>();
    if (!sections) return nullptr;
    QTest::mouseClick(sections->row(2 * kNetworkSection), Qt::LeftButton);
    return qobject_cast<SettingNetworkPage *>(controller->viewModel().child(HomeChild::NetworkSetting));
  }
  static QStringList rows(const SettingNetworkPage *page) {
    QStringList out;
    for (int i = 0; i < page->rowViews().size(); ++i)
      if (auto *row = page->rowAt<SettingTextFieldCell>(i))
        out << row->titleLabel->text() + "=" + row->inputField->text();
    return out;
  }
  // Sets the bond in a dialog opened from the card and waits until the card reads it.
  void bond(SettingAppNetWorkPage *page, const QString &mode, const QString &mii) {
    QTest::mouseClick(page->bondCell()->aggreBtn, Qt::LeftButton);
    SettingCreatNetworkVC *dialog = page->bondDialog();
    ASSERT_NE(dialog, nullptr);
    const int index = dialog->selectBtn->findText(mode);
    ASSERT_GE(index, 0);
    dialog->selectBtn->setCurrentIndex(index);
    emit dialog->selectBtn->activated(index);
    dialog->miiTextField->setText(mii);
    QPointer<SettingCreatNetworkVC> watch = dialog;
    m_demo->device().clearRequests();
    QTest::mouseClick(dialog->sureBtn, Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          return !(watch && watch->isVisible()) && page->bondCell()->modelLabel->text() == mode &&
                 page->bondCell()->miiLabel->text() == mii && methodCount("getwire") == 3;
        },
        kWaitMs))
        << "the dialog closed, the page read its three interfaces again and the card reads "
        << mode.toStdString();
    EXPECT_EQ(methodCount("setwire"), 1);
  }
  int methodCount(const char *method) const {
    return static_cast<int>(m_demo->device().calls().count(QLatin1String(method)));
  }

  testkit::SessionSandbox m_sandbox;
  std::unique_ptr<demotest::DemoDeviceHarness> m_demo;
  testkit::FakeHttpServer m_center;
  std::unique_ptr<ClientApp> m_client;
  QPointer<HomeWindow> m_home;
  QPointer<SettingAppAndSysWindow> m_window;
};

TEST_F(NetworkSettingsDemoTest, ABondMadeInTheDialogReadsBackAndIsSetBack) {
  ASSERT_NO_FATAL_FAILURE(open({}));
  SettingAppNetWorkPage *page = openNetworkTab();
  ASSERT_NE(page, nullptr) << "the network tab of a P7 administrator";
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        return page->bondCell()->titleLabel->text() == QStringLiteral("2000 mbps全双工 1500MTU") &&
               page->lanCell(1)->messageLabel->text() == QStringLiteral("1000 mbps全双工 1500MTU");
      },
      kWaitMs));
  EXPECT_EQ(page->bondCell()->modelLabel->text(), QStringLiteral("主-备份策略"));
  EXPECT_EQ(page->bondCell()->ipv4Label->text(), QStringLiteral("127.0.0.1"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_window, QStringLiteral("SettingAppAndSys_network_demo")).isEmpty());

  ASSERT_NO_FATAL_FAILURE(bond(page, QStringLiteral("平衡策略"), QStringLiteral("150")));
  ASSERT_NO_FATAL_FAILURE(bond(page, QStringLiteral("主-备份策略"), QStringLiteral("100")));
  EXPECT_EQ(page->bondCell()->stopLabel->text(), QStringLiteral("200"));

  // A closed dialog sends nothing and the page reads nothing.
  m_demo->device().clearRequests();
  QTest::mouseClick(page->bondCell()->aggreBtn, Qt::LeftButton);
  ASSERT_NE(page->bondDialog(), nullptr);
  QTest::mouseClick(page->bondDialog()->closeBtn, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(methodCount("setwire") + methodCount("getwire"), 0);
}

TEST_F(NetworkSettingsDemoTest, TheAddressPageShowsTheDevicesAddresses) {
  ASSERT_NO_FATAL_FAILURE(open({{QStringLiteral("net_public"), QStringLiteral("demo.example.com")}}));
  SettingNetworkPage *page = openAddressPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return page->rowViews().size() == 7; }, kWaitMs));
  EXPECT_EQ(rows(page),
            QStringList({"IP地址=127.0.0.1", "子网掩码=255.0.0.0", "网关=127.0.0.254", "DNS 1=127.0.0.53",
                         "DNS 2=", "域名/公网静态IP地址=demo.example.com", "外网访问端口=80"}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_settings_network")).isEmpty());
}

TEST_F(NetworkSettingsDemoTest, AfterARefusedSummaryTheSavedStaticAddressReadsBack) {
  ASSERT_NO_FATAL_FAILURE(open({{QStringLiteral("infowire_refuse"), QStringLiteral("on")}}));
  // Another client saves a static address; the device refuses a bad one.
  const QString other = m_demo->login();
  const auto statik = [](const char *ip) {
    return QJsonObject{{"cmd", "set"},
                       {"NetMode", "STATIC"},
                       {"IPAddress", ip},
                       {"NetMask", "255.255.255.0"},
                       {"DefaultGW", "192.168.10.1"},
                       {"FstDNS", "192.168.10.1"},
                       {"SndDNS", "223.5.5.5"}};
  };
  EXPECT_TRUE(
      m_demo->call("/drvapi/v1/net", "ifconfig", statik("192.168.10.20"), other).value("result").toBool());
  const QJsonObject refused = m_demo->call("/drvapi/v1/net", "ifconfig", statik("192.168.10.256"), other);
  EXPECT_EQ(refused.value("error").toObject().value("msg"), QStringLiteral("IP地址格式错误"));

  m_demo->device().clearRequests();
  SettingNetworkPage *page = openAddressPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return page->rowViews().size() == 7; }, kWaitMs));
  EXPECT_EQ(rows(page), QStringList({"IP地址=192.168.10.20", "子网掩码=255.255.255.0", "网关=192.168.10.1",
                                     "DNS 1=192.168.10.1", "DNS 2=223.5.5.5",
                                     "域名/公网静态IP地址=192.168.10.20", "外网访问端口=80"}));
  EXPECT_EQ(methodCount("infowire"), 1);
  EXPECT_EQ(methodCount("ifconfig"), 1) << "the configuration after the refused summary";
}

}  // namespace

}  // namespace NetworkSettingsDemoTestFile
