// The README's road with an account, as `DEMO_ACCOUNT_SERVER=1 scripts/run.sh`
// runs it (AccountJourneyWalk), in-process on a virtual X server (the
// sign-in's device step runs in the web sign-on sheet): the fake account
// server of tools/account-server beside the demo device, the client reaching
// the demo device with the account's token through the tunnel, the fake
// engine relaying to the demo device. AccountRunXvfbTest walks the same road
// inside the demo run itself.
#include "../ClientAppTestKit.h"
#include "AccountJourneyWalk.h"

#include "AccountSignIn.h"
#include "FakeTunnelEngine.h"
#include "NestedLoopSecrets.h"
#include "fakes/FakeAccountServer.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace {

class AccountJourneyXvfbTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DRVNetworkManager::resetForTesting();
    fakeengine::reset();
  }

  testkit::SessionSandbox m_box;
  testkit::FakeAccountServer m_account;  // plain HTTP on 127.0.0.1, as the tool runs it
  // The device takes the account's token, as run.sh starts it.
  demotest::DemoDeviceHarness m_demo{std::map<QString, QString>{{"account_token", m_account.token()}}};
};

TEST_F(AccountJourneyXvfbTest, TheQrCodeSignsInWithTheAccountAndAFileIsSharedByLink) {
  // The device is reached through the tunnel, as a current device is: the
  // fake engine relays its peer to the demo device.
  fakeengine::reset();
  fakeengine::setPeer("demo-peer", QStringLiteral("127.0.0.1:%1").arg(m_demo.device().port()).toStdString());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ScopedDataHome data(dir.filePath(QStringLiteral("data")));
  const QString deployment = dir.filePath(QStringLiteral("deploy.cfg"));
  {
    QFile cfg(deployment);
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("(ModeClient){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}}}");
  }
  demoaccount::AccountSignIn::addDemoUsers(m_account);
  demoaccount::AccountSignIn signIn(m_account,
                                    {.address = QStringLiteral("127.0.0.1:%1").arg(m_demo.device().port()),
                                     .peer = QStringLiteral("demo-peer")},
                                    /*pollsBeforeScan*/ 0);
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_account.centerIp());
  DRVUserDefault::setValue(QStringLiteral("tunnelConfigPath"), deployment);
  ClientApp::Options options = sandboxOptions(m_box);
  options.secrets = std::make_shared<webtest::NestedLoopSecrets>();
  accountjourney::walk(options, {.accountPort = m_account.http().port(),
                                 .centerIp = m_account.centerIp(),
                                 .token = m_account.token(),
                                 .sharedFile = QByteArrayLiteral("hello demo\n"),
                                 .confirmedCodes = [&signIn] { return signIn.confirmedCodes(); },
                                 .codePolls =
                                     [this] {
                                       return int(m_account.http()
                                                      .requestsTo(testkit::FakeAccountServer::kApiRoot +
                                                                  QStringLiteral("/api/v1/auth/code"))
                                                      .size());
                                     }});
  // The link the window gave is the one the account server keeps.
  ASSERT_EQ(m_account.links().size(), 1u);
  EXPECT_EQ(m_account.links().front().title, QStringLiteral("readme.txt"));
}

}  // namespace
