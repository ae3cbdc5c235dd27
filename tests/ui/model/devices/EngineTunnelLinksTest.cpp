// The tunnel links on their worker thread over the fake engine library: the
// answers come later, on the GUI thread, in the order asked; a fresh link
// really forwards to the demo device, whose login answers through it; the
// session's token authenticates the peer; the engine stops with the links.
#include "ui/model/devices/EngineTunnelLinks.h"

#include "DemoDevice.h"
#include "FakeTunnelEngine.h"
#include "fakes/EventLoop.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "ui/model/session/NetworkSessionFacts.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

namespace {

constexpr int kWaitMs = 10000;

class EngineTunnelLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeengine::reset();
    ASSERT_TRUE(demo.start()) << demo.lastError().toStdString();
    fakeengine::setPeer("demo-peer", QStringLiteral("127.0.0.1:%1").arg(demo.port()).toStdString());
    UserInfo user;
    user.setAccess_token(QStringLiteral("AT-xyz"));
    DRVGlobalInfo::setGlobalUserInfo(user);
  }
  void TearDown() override { fakeengine::reset(); }
  std::unique_ptr<EngineTunnelLinks> links() {
    EngineTunnelLinks::Options o;
    o.glue.api = TUNNEL_ENGINE_API_LINKED();
    o.glue.configPath = QStringLiteral("PPTunnel.cfg");
    o.installationId = [] { return QStringLiteral("INST-7"); };
    o.session = &facts;
    return std::make_unique<EngineTunnelLinks>(std::move(o));
  }

  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  QTemporaryDir root;
  demo::DemoDevice demo{{.root = root.filePath("root"), .password = "pass-1"}};
};

TEST_F(EngineTunnelLinksTest, AnswersInOrderOnTheGuiThreadAndForwardsToTheDevice) {
  auto tunnel = links();
  QStringList answers;
  bool onGui = true;
  const auto note = [&](const QString &what) {
    onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
    answers << what;
  };
  tunnel->start([&](bool running) { note(running ? "running" : "stopped"); });
  tunnel->peerInfo(QStringLiteral("demo-peer"));
  QString address;
  tunnel->linkFresh(QStringLiteral("demo-peer"), [&](const QString &a) {
    address = a;
    note("fresh");
  });
  tunnel->linkFresh(QStringLiteral("stranger"), [&](const QString &a) { note("stranger:" + a); });
  EXPECT_TRUE(answers.isEmpty()) << "never inside the call";
  ASSERT_TRUE(testkit::waitUntil([&] { return answers.size() == 3; }, kWaitMs));
  EXPECT_EQ(answers, (QStringList{"running", "fresh", "stranger:"}));
  EXPECT_TRUE(onGui);
  ASSERT_TRUE(address.startsWith(QStringLiteral("127.0.0.1:")));
  const auto commands = fakeengine::commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "peerauthset demo-peer zyx-TA"), commands.end());

  // The device answers through the forwarded port.
  NetworkLogin login;
  testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> done;
  login.doNativeLoginWithUrl(QStringLiteral("http://") + address, demo.user(), demo.password(),
                             done.callback());
  ASSERT_TRUE(done.wait(kWaitMs));
  EXPECT_TRUE(done.arg<0>().has_value());
  EXPECT_GE(fakeengine::relayedConnections(), 1);

  // A second link at the stored address keeps the same port.
  QString again;
  tunnel->linkAt(QStringLiteral("demo-peer"), address, [&](const QString &a) { again = a; });
  ASSERT_TRUE(testkit::waitUntil([&] { return !again.isEmpty(); }, kWaitMs));
  EXPECT_EQ(again, address);

  tunnel.reset();
  EXPECT_FALSE(fakeengine::isRunning()) << "the engine stops with its links";
}

}  // namespace
