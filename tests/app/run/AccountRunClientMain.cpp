// The client of the account run's test (RunScriptRealPeerTest): started by
// `DEMO_ACCOUNT_SERVER=1 scripts/run.sh` in place of the client
// (MARVEK_CLIENT), it is the client, with the real tunnel engine linked in
// and its options read from the environment as the client's main reads them,
// and walks the account road through its widgets (AccountJourneyWalk)
// against the run's own programs: the fake account server, the rendezvous
// server and the device's tunnel service, and the demo device reached only
// through the tunnel. Its status is the run's. Outside such a run it fails,
// saying what the run did not give.
#include "../web/AccountJourneyWalk.h"

#include "ui/widgets/baidu/web/BaiduAccountBindWindow.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace {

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

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  BaiduAccountBindWindow::registerScheme();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("marvek-client"));
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
