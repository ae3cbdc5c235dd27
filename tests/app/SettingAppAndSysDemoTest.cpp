// The settings window end to end in the client, signed in to the demo
// device: Ctrl+, opens it over the home window (and brings the same window
// forward again), the basic tab shows the device's identity, and a restart
// from the device-manager tab ends at the device list after the device saw
// one restart.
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
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/settings/SettingAppAndSysScreen.h"
#include "ui/widgets/settings/SettingAppAndSysWindow.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace SettingAppAndSysDemoTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 30000;

SettingAppAndSysWindow *settingsWindow() {
  for (QWidget *top : QApplication::topLevelWidgets())
    if (auto *w = qobject_cast<SettingAppAndSysWindow *>(top); w && w->isVisible()) return w;
  return nullptr;
}

using SettingAppAndSysDemoTest = DemoHomeFixture;

TEST_F(SettingAppAndSysDemoTest, TheShortcutOpensTheWindowAndARestartEndsAtTheDeviceList) {
  ASSERT_NO_FATAL_FAILURE(signInForHome(m_center, m_demo.device().baseUrl(), kWaitMs));
  UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
  user.setSn(QStringLiteral("DEMO0000000001"));
  user.setUid(QStringLiteral("1000"));
  user.setDeviceIP(QStringLiteral("127.0.0.1"));
  user.setDeviceMac(QStringLiteral("02:00:00:00:00:01"));
  user.setAccess_token(QStringLiteral("tok"));
  DRVGlobalInfo::setGlobalUserInfo(user);
  m_client = std::make_unique<ClientApp>(sandboxOptions(m_sandbox));
  DRVNetworkManager::createNetworkManagerHandler()->startTask();
  m_home = m_client->showHomeWindow();
  ASSERT_TRUE(m_home);
  QApplication::setActiveWindow(m_home);
  QTest::keySequence(m_home, SettingsKit::settingsWindowKeys());
  ASSERT_TRUE(testkit::waitUntil([] { return settingsWindow() != nullptr; }, kWaitMs));
  SettingAppAndSysWindow *window = settingsWindow();
  auto *screen = window->findChild<SettingAppAndSysScreen *>();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->snLabel->text(), QStringLiteral("DEMO0000000001")) << "the whole serial";
  EXPECT_EQ(screen->ipLabel->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(screen->macLabel->text(), QStringLiteral("02:00:00:00:00:01"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(window, QStringLiteral("SettingAppAndSys_demo")).isEmpty());

  // Again: the same window comes forward.
  QApplication::setActiveWindow(m_home);
  QTest::keySequence(m_home, SettingsKit::settingsWindowKeys());
  QCoreApplication::processEvents();
  EXPECT_EQ(settingsWindow(), window);

  m_demo.device().clearRequests();
  QTest::mouseClick(screen->tabs[3], Qt::LeftButton);
  QTest::mouseClick(screen->rebootBtn, Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(answerSheet(QStringLiteral("确认重新启动设备？"), kWaitMs));
  ASSERT_NO_FATAL_FAILURE(answerSheet(QStringLiteral("恭喜重启成功"), kWaitMs));
  ASSERT_TRUE(testkit::waitUntil(deviceListShown, kWaitMs));
  EXPECT_TRUE(!m_home || !m_home->isVisible()) << "the home window closed";
  EXPECT_EQ(settingsWindow(), nullptr) << "the settings window closed";
  int restarts = 0;
  for (const demo::DemoRequest &r : m_demo.device().requests())
    if (r.path == QLatin1String("/drvapi/user")) ++restarts;
  EXPECT_EQ(restarts, 1);
}

}  // namespace

}  // namespace SettingAppAndSysDemoTestFile
