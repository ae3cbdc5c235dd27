// The client of the account run's test (RunScriptRealPeerTest): started by
// `DEMO_ACCOUNT_SERVER=1 scripts/run.sh` in place of the client
// (MARVEK_CLIENT), it is the client, with the real tunnel engine linked in
// and its options read from the environment as the client's main reads them,
// and walks the account road through its widgets (AccountJourneyWalk)
// against the run's own programs: the fake account server, the rendezvous
// server and the device's tunnel service, and the demo device reached only
// through the tunnel. Its status is the run's. Outside such a run it fails,
// saying what the run did not give.
//
// Started with --gtest_also_run_disabled_tests and a filter naming it, it
// walks instead a restart of the device by its script during the run
// (RunScriptSharedMachineTest), as the user meets it: at home, it says so on
// its output; once the device has stopped, the event stream to it ends; once
// the restarted device holds the file "restarted.txt" (the test writes it
// after the start), one ⟳ lists it, the device session is a new one, and an
// event the device pushes from then on (the firmware install's progress)
// reaches the client. It then says "restart walk: passed" and stays until the
// run quits it.
#include "../web/AccountJourneyWalk.h"

#include "app/TerminationSignals.h"
#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/ScriptRun.h"
#include "fakes/SpaceScreenRows.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/PPT/TunnelEngineApi.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/settings/device/NetworkDeviceSettings.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/baidu/web/BaiduAccountBindWindow.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <iostream>

namespace {

// Where scripts/demo-device.sh keeps the device's files.
QString demoDeviceHome() {
  return qEnvironmentVariable(
      "DEMO_DEVICE_HOME",
      qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")) +
          QStringLiteral("/marvek-demo-device"));
}

// The device session the client holds, or empty.
QString currentSession() {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  return record && record->loginStat() == 2 ? record->session().value_or(QString()) : QString();
}

DRVMessagePushManager::StreamState streamState() {
  const DRVMessagePushManager::Ptr stream = DRVMessagePushManager::getMessagePushHandler();
  return stream ? stream->streamState() : DRVMessagePushManager::StreamState::Idle;
}

TEST(AccountRunClient, WalksTheAccountRoadOfTheRun) {
  for (const char *name : {"MARVEK_ACCOUNT_SERVER", "MARVEK_TUNNEL_CONFIG", "MARVEK_TUNNEL_DEVICE_PORT"})
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(name)) << name << ": not started by the account run";
  ClientApp::Options options;
  options.readEnvironment();
  ASSERT_FALSE(options.centerIP.isEmpty());
  EXPECT_FALSE(options.automaticSignIn) << "the run starts at the QR code";
  options.installCrashCatcher = false;

  QFile token(qEnvironmentVariable("ACCOUNT_SERVER_HOME") + QStringLiteral("/token"));
  // Where scripts/demo-device.sh keeps the device's files.
  const QString demoHome = qEnvironmentVariable(
      "DEMO_DEVICE_HOME",
      qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")) +
          QStringLiteral("/marvek-demo-device"));
  QFile shared(demoHome + QStringLiteral("/files/docs/readme.txt"));
  ASSERT_TRUE(shared.open(QIODevice::ReadOnly)) << shared.fileName().toStdString();
  const QUrl server(options.centerIP);
  accountjourney::walk(
      options,
      {.accountPort = quint16(server.port()),
       .centerIp = options.centerIP,
       .token = token.open(QIODevice::ReadOnly) ? QString::fromUtf8(token.readAll().trimmed()) : QString(),
       .sharedFile = shared.readAll(),
       .confirmedCodes = {},
       .codePolls = {},
       .screenshotPrefix = QStringLiteral("account-run")});
}

TEST(AccountRunClient, DISABLED_ComesBackToItsDeviceRestartedByTheScript) {
  for (const char *name : {"MARVEK_ACCOUNT_SERVER", "MARVEK_TUNNEL_CONFIG", "MARVEK_TUNNEL_DEVICE_PORT"})
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(name)) << name << ": not started by the account run";
  constexpr int kWaitMs = 60000;
  ClientApp::Options options;
  options.readEnvironment();
  options.installCrashCatcher = false;
  options.tunnelEngine = TUNNEL_ENGINE_API_LINKED();
  options.exit = [](int) {};
  options.trayAvailable = [] { return false; };  // closing the last window would quit
  // The run quits its client with a TERM.
  TerminationSignals termination;
  bool quitAsked = false;
  QObject::connect(&termination, &TerminationSignals::terminationRequested,
                   [&quitAsked] { quitAsked = true; });
  ClientApp client(options);
  ASSERT_NE(client.start(), nullptr);

  // Signed in by the QR code, at home with the device's folder listed.
  SpaceScreen *space = nullptr;
  const auto atHome = [&] {
    auto *home = qobject_cast<HomeWindow *>(client.registry().controller(WindowSlot::Home));
    auto *controller = home && home->isVisible() ? home->findChild<HomeController *>() : nullptr;
    space =
        controller ? qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace)) : nullptr;
    return space && testkit::rowNamed(space, QStringLiteral("docs")) >= 0;
  };
  ASSERT_TRUE(testkit::waitUntil(atHome, 3 * kWaitMs)) << "signed in with the account";
  const QString signedIn = currentSession();
  ASSERT_FALSE(signedIn.isEmpty());
  ASSERT_TRUE(
      testkit::waitUntil([] { return streamState() == DRVMessagePushManager::StreamState::Open; }, kWaitMs))
      << "the event stream is open";
  QFile pidFile(demoDeviceHome() + QStringLiteral("/pid"));
  ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << pidFile.fileName().toStdString();
  const QString device = QString::fromLatin1(pidFile.readAll().trimmed());
  ASSERT_FALSE(device.isEmpty());
  std::cout << "restart walk: at home" << std::endl;

  // The device stops: the event stream to it ends (and is tried again).
  ASSERT_TRUE(testkit::waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + device); },
                                 testkit::kDemoStopLimitMs + kWaitMs))
      << "the device stopped";
  EXPECT_TRUE(
      testkit::waitUntil([] { return streamState() != DRVMessagePushManager::StreamState::Open; }, kWaitMs))
      << "the event stream to the stopped device ended";

  // The device is back, with a file the listing shows: one ⟳ lists it.
  const QString marker = demoDeviceHome() + QStringLiteral("/files/restarted.txt");
  ASSERT_TRUE(testkit::waitUntil([&] { return QFileInfo::exists(marker); },
                                 testkit::kDemoStopLimitMs + testkit::kDemoStartLimitMs))
      << "the device restarted";
  QTest::mouseClick(space->refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("restarted.txt"), kWaitMs))
      << "one ⟳ lists on the restarted device";
  const QString renewed = currentSession();
  EXPECT_FALSE(renewed.isEmpty());
  EXPECT_NE(renewed, signedIn) << "a new device session";

  // The event stream is open again: an event the device pushes from now on
  // (the progress of a firmware install asked for now) reaches the client.
  NetworkUpgradeEvents events;
  QObject listener;
  QStringList heard;
  events.listen(&listener, [&heard](const MessagePushInfo &info) { heard << info.name.value_or(QString()); });
  ASSERT_TRUE(
      testkit::waitUntil([] { return streamState() == DRVMessagePushManager::StreamState::Open; }, kWaitMs))
      << "the event stream is open again";
  const auto facade = DRVNetworkManager::getNetworkManagerHandler();
  ASSERT_NE(facade, nullptr);
  ASSERT_NE(facade->systemManagerHandler(), nullptr);
  bool accepted = false;
  facade->systemManagerHandler()->doUpgradeSysWithSysURL(
      QString(),
      [&accepted](std::optional<QJsonObject> reply, std::optional<QString>) { accepted = bool(reply); });
  EXPECT_TRUE(testkit::waitUntil([&] { return accepted; }, kWaitMs)) << "the install was taken";
  EXPECT_TRUE(testkit::waitUntil([&] { return heard.contains(QStringLiteral("download")); }, kWaitMs))
      << "the device's event reaches the client: heard " << heard.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(currentSession(), renewed) << "on the renewed session";
  events.stopListening(&listener);

  if (!::testing::Test::HasFailure()) std::cout << "restart walk: passed" << std::endl;
  // Until the run quits the client (its device killed, the run ended).
  testkit::waitUntil([&] { return quitAsked; }, 10 * kWaitMs);
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  BaiduAccountBindWindow::registerScheme();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("marvek-client"));
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
