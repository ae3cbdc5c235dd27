// The tunnel links on their worker thread over the real engine linked into
// the test: the engine starts with the configuration, the answers come back
// on the GUI thread, a fresh link's local port carries the demo device's
// login through the device's tunnel service, a link at the stored address
// keeps the port, and the engine stops with the links.
#include "ui/model/devices/EngineTunnelLinks.h"

#include "GlueEngineRig.h"
#include "fakes/EventLoop.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "ui/model/session/NetworkSessionFacts.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>

namespace {

using glueengine::engineStatus;
using glueengine::kDevicePeer;
using glueengine::kGuardMs;
using glueengine::waitFor;

class EngineTunnelLinksNetnsTest : public ::testing::Test {
 protected:
  testkit::SessionSandbox sandbox;
};

TEST_F(EngineTunnelLinksNetnsTest, ForwardsTheDeviceLoginThroughTheRealEngine) {
  GLUE_ENGINE_RIG_OR_FAIL(rig);
  UserInfo user;
  user.setAccess_token(QStringLiteral("AT-links"));
  DRVGlobalInfo::setGlobalUserInfo(user);
  EngineTunnelLinks::Options o;
  o.glue.api = TUNNEL_ENGINE_API_LINKED();
  o.glue.configPath = QString::fromStdString(rig.clientCfg());
  o.installationId = [] { return QStringLiteral("INST-7"); };
  NetworkSessionFacts facts;
  o.session = &facts;
  auto tunnel = std::make_unique<EngineTunnelLinks>(std::move(o));

  std::optional<bool> running;
  bool onGui = true;
  const auto gui = [&] {
    onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
  };
  tunnel->start([&](bool r) {
    gui();
    running = r;
  });
  ASSERT_TRUE(waitFor([&] { return running.has_value(); })) << rig.logs();
  ASSERT_TRUE(*running) << rig.logs();
  ASSERT_TRUE(waitFor([] { return engineStatus() == 0; })) << "status " << engineStatus() << rig.logs();

  std::optional<QString> address;
  tunnel->peerInfo(QString::fromLatin1(kDevicePeer));
  tunnel->linkFresh(QString::fromLatin1(kDevicePeer), [&](const QString &a) {
    gui();
    address = a;
  });
  ASSERT_TRUE(waitFor([&] { return address.has_value(); })) << rig.logs();
  ASSERT_TRUE(address->startsWith(QStringLiteral("127.0.0.1:"))) << address->toStdString() << rig.logs();
  EXPECT_TRUE(onGui);

  // The device's own login answers through the forwarded port.
  NetworkLogin login;
  testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> done;
  login.doNativeLoginWithUrl(QStringLiteral("http://") + *address, rig.demo().user(), rig.demo().password(),
                             done.callback());
  ASSERT_TRUE(done.wait(kGuardMs));
  ASSERT_TRUE(done.arg<0>().has_value()) << done.arg<1>().value_or(QString()).toStdString() << rig.logs();
  EXPECT_FALSE(done.arg<0>()->toObject().value(QStringLiteral("access_token")).toString().isEmpty());

  // A link at the stored address keeps the same port.
  std::optional<QString> again;
  tunnel->linkAt(QString::fromLatin1(kDevicePeer), *address, [&](const QString &a) { again = a; });
  ASSERT_TRUE(waitFor([&] { return again.has_value(); }));
  EXPECT_EQ(*again, *address);
  EXPECT_EQ(glueengine::firstLineVia(*address, "/through/links"), "HTTP/1.1 404 Not Found");

  tunnel.reset();
  EXPECT_EQ(engineStatus(), -6) << "the engine stops with its links";
}

}  // namespace
