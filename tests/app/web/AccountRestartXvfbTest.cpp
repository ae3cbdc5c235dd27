// The restart walk of tests/journey/RestartWalk on the account road, as
// `DEMO_ACCOUNT_SERVER=1 scripts/run.sh` runs it: the QR code confirmed by
// the fake account server of tools/account-server, the demo device reached
// with the account's token through the fake tunnel engine, a stepped clock.
// The quick restart is the session's first renewal (a QR session's record
// has no lifetime yet: the account token is renewed, then the device signed
// in to again); after it the token has two hours left, and three minutes
// away end with the device signed in to again with that token: one ⟳ lists,
// the event stream is back for an upgrade's progress, 版本升级 names the
// firmware. And the restarts whose recovery the account server out of reach
// or the device refusing the account token stood in the way of
// (restartwalk::accountWalk). On a virtual X server: the sign-in's device
// step runs in the web sign-on sheet.
#include "../ClientAppTestKit.h"
#include "journey/RestartWalk.h"

#include "AccountSignIn.h"
#include "DemoDevice.h"
#include "FakeTunnelEngine.h"
#include "NestedLoopSecrets.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/SpaceScreenRows.h"
#include "network/PPT/TunnelEngineApi.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace {

constexpr int kWaitMs = 60000;

void writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

class AccountRestartXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_config.root = m_dir.filePath(QStringLiteral("device"));
    m_config.tempDir = m_dir.filePath(QStringLiteral("device-temp"));
    m_config.password = QStringLiteral("demo-pass");
    m_config.options = {{QStringLiteral("account_token"), m_account.token()},
                        {QStringLiteral("upgrade_needup"), QStringLiteral("on")},
                        {QStringLiteral("upgrade_events"), QStringLiteral("manual")}};
    writeFile(m_config.root + QStringLiteral("/docs/readme.txt"), "hello demo\n");
    startDevice();
  }
  void TearDown() override {
    DRVNetworkManager::resetForTesting();
    fakeengine::reset();
  }
  void signedIn(const std::function<void(ClientApp &client, restartwalk::SteppedClock &clock,
                                         const restartwalk::Device &device)> &walk);
  void startDevice() {
    m_device = std::make_unique<demo::DemoDevice>(m_config);
    ASSERT_TRUE(m_device->start()) << m_device->lastError().toStdString();
    m_config.port = m_device->port();  // a restart keeps the address
  }

  QTemporaryDir m_dir;
  testkit::SessionSandbox m_box;
  testkit::FakeAccountServer m_account;  // plain HTTP on 127.0.0.1, as the tool runs it
  demo::DemoConfig m_config;
  std::unique_ptr<demo::DemoDevice> m_device;
};

// Signs in with the account's QR code and runs walk from the home window
// that lists the device, on a stepped clock.
void AccountRestartXvfbTest::signedIn(
    const std::function<void(ClientApp &client, restartwalk::SteppedClock &clock,
                             const restartwalk::Device &device)> &walk) {
  restartwalk::SteppedClock clock;
  const QString address = QStringLiteral("127.0.0.1:%1").arg(m_device->port());
  fakeengine::reset();
  fakeengine::setPeer("demo-peer", address.toStdString());
  ScopedDataHome data(m_dir.filePath(QStringLiteral("data")));
  const QString deployment = m_dir.filePath(QStringLiteral("deploy.cfg"));
  writeFile(deployment,
            "(ModeClient){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}}}");
  demoaccount::AccountSignIn::addDemoUsers(m_account);
  demoaccount::AccountSignIn signIn(m_account, {.address = address, .peer = QStringLiteral("demo-peer")},
                                    /*pollsBeforeScan*/ 0);
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_account.centerIp());
  DRVUserDefault::setValue(QStringLiteral("tunnelConfigPath"), deployment);
  ClientApp::Options options = sandboxOptions(m_box);
  options.secrets = std::make_shared<webtest::NestedLoopSecrets>();
  options.tunnelEngine = TUNNEL_ENGINE_API_LINKED();
  QList<int> exits;
  options.exit = [&exits](int status) { exits << status; };
  options.trayAvailable = [] { return false; };
  ClientApp client(options);
  ASSERT_NE(client.start(), nullptr);

  // The QR code confirms itself; the home window lists the device.
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        auto *home = qobject_cast<HomeWindow *>(client.registry().controller(WindowSlot::Home));
        auto *controller = home && home->isVisible() ? home->findChild<HomeController *>() : nullptr;
        auto *space = controller
                          ? qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace))
                          : nullptr;
        return space && testkit::rowNamed(space, QStringLiteral("docs")) >= 0;
      },
      kWaitMs))
      << "signed in with the account: " << signIn.confirmedCodes() << " code(s) confirmed";
  ASSERT_NE(DRVGlobalInfo::getGlobalUserInfo()->loginMode(), 1) << "an account sign-in, not local mode";

  const restartwalk::Device device{
      .stop = [this] { m_device.reset(); },
      .start = [this] { startDevice(); },
      .addFile = [this](const QString &name) { writeFile(m_config.root + QLatin1Char('/') + name, "new\n"); },
      .eventStreams = [this] { return m_device ? m_device->eventSubscriberCount() : 0; },
      .pushEvent = [this](const QJsonObject &event) { m_device->pushEvent(event); },
  };
  walk(client, clock, device);
  EXPECT_TRUE(exits.isEmpty());
}

TEST_F(AccountRestartXvfbTest, ThreeMinutesAwayThenOneRefreshListsAndTheUpgradeShowsItsProgress) {
  const auto renewals = [this] {
    return m_account.http().requestsTo("/drvserver/api/v1/user/refresh/token").size();
  };
  signedIn([&](ClientApp &client, restartwalk::SteppedClock &clock, const restartwalk::Device &device) {
    ASSERT_NO_FATAL_FAILURE(restartwalk::walk(client, clock, device));
    EXPECT_EQ(renewals(), 1) << "the account token was renewed once, for the session's first renewal";
  });
}

// The restarts whose recovery the account token's renewal (the account
// server out of reach) or the device's refusal of the token stood in the
// way of: the session comes back through the device login, and after the
// bound one ⟳ brings it back once the cause has gone.
TEST_F(AccountRestartXvfbTest, TheSessionComesBackPastAnUnreachableAccountServerAndARefusingDevice) {
  const QString accountToken = m_account.token();
  const quint16 serverPort = m_account.http().port();
  const restartwalk::AccountRoad road{
      .serverDown = [this] { m_account.http().stop(); },
      .serverUp = [this, serverPort] { ASSERT_TRUE(m_account.http().start(serverPort)); },
      .restartDevice =
          [this, accountToken](bool takesAccount) {
            m_device.reset();
            m_config.options[QStringLiteral("account_token")] =
                takesAccount ? accountToken : QStringLiteral("another-account-token");
            startDevice();
          },
      .accountLogins =
          [this] { return m_device ? int(m_device->calls().count(QStringLiteral("access"))) : 0; },
  };
  signedIn([&](ClientApp &client, restartwalk::SteppedClock &clock, const restartwalk::Device &device) {
    ASSERT_NO_FATAL_FAILURE(restartwalk::accountWalk(client, clock, device, road));
  });
}

}  // namespace
