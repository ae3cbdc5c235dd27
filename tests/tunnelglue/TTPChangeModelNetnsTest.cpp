// The tunnel glue over the real engine linked into the test (the exported
// entry points of pgTunnel.h), against the test rendezvous server and a
// device's tunnel service with the demo device behind it in a namespace of
// their own (GlueEngineRig.h): start with the installation's system
// information, the login status and the relogin control, a fresh link whose
// local port reaches the device's web port, the re-link at a stored address
// that keeps a live entry, the deletion that closes the port and the re-link
// that opens the same port again, the engine's refusals, and the stop.
#include "network/PPT/TTPChangeModel.h"

#include "GlueEngineRig.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

namespace {

using glueengine::engineStatus;
using glueengine::firstLineVia;
using glueengine::kDevicePeer;
using glueengine::sawRequest;
using glueengine::waitFor;

class TTPChangeModelNetnsTest : public ::testing::Test {
 protected:
  TTPChangeModel glue(const std::string &cfg) {
    TTPChangeModel::Options o;
    o.api = TUNNEL_ENGINE_API_LINKED();
    o.configPath = QString::fromStdString(cfg);
    return TTPChangeModel(std::move(o));
  }
  static bool loggedIn(TTPChangeModel &t) {
    return waitFor([&] { return t.getLoginStatus() == 0; });
  }
};

TEST_F(TTPChangeModelNetnsTest, LinksTheDeviceOverTheRealEngine) {
  GLUE_ENGINE_RIG_OR_FAIL(rig);
  TTPChangeModel t = glue(rig.clientCfg());
  EXPECT_EQ(t.getLoginStatus(), -1) << "not started: the engine writes no status";
  ASSERT_EQ(t.connectStart(QStringLiteral("INST-1")), 0) << rig.logs();
  ASSERT_TRUE(loggedIn(t)) << "status " << t.getLoginStatus() << rig.logs();
  EXPECT_EQ(t.connectStart(QStringLiteral("INST-1")), 0) << "a running engine is not started again";
  EXPECT_EQ(t.getLoginStatus(), 0);
  t.getPeeridInfo(QString::fromLatin1(kDevicePeer));

  // A fresh link: the local port reaches the device's web port.
  QString address;
  ASSERT_EQ(t.connectPPt(QString::fromLatin1(kDevicePeer), QStringLiteral("AT-real"), &address), 0)
      << rig.logs();
  ASSERT_TRUE(address.startsWith(QStringLiteral("127.0.0.1:"))) << address.toStdString();
  const int port = address.section(QLatin1Char(':'), 1).toInt();
  EXPECT_GE(port, TTPChangeModel::kPortFloor);
  EXPECT_FALSE(glueengine::portOpen(QStringLiteral("127.0.0.1:80"))) << "the device's web port is not here";
  EXPECT_EQ(firstLineVia(address, "/through/fresh"), "HTTP/1.1 404 Not Found") << rig.logs();
  EXPECT_TRUE(sawRequest(rig.demo(), QStringLiteral("/through/fresh")));

  // The stored address again: the engine still holds the entry, which is kept.
  EXPECT_EQ(t.connectWithPPT(QString::fromLatin1(kDevicePeer), QStringLiteral("http://") + address,
                             QStringLiteral("AT-real")),
            0);
  EXPECT_EQ(firstLineVia(address, "/through/kept"), "HTTP/1.1 404 Not Found");

  // Deleted, the port no longer reaches the device and soon closes (the
  // engine's worker closes the listener after the answer); the re-link
  // opens the same port again.
  t.clearPPT(address);
  const std::string deleted = firstLineVia(address, "/through/deleted");
  EXPECT_TRUE(deleted == "no connection" || deleted.empty()) << deleted;
  EXPECT_FALSE(sawRequest(rig.demo(), QStringLiteral("/through/deleted")));
  ASSERT_TRUE(waitFor([&] { return !glueengine::portOpen(address); }));
  EXPECT_EQ(t.connectWithPPT(QString::fromLatin1(kDevicePeer), address, QStringLiteral("AT-real")), 0);
  EXPECT_EQ(firstLineVia(address, "/through/again"), "HTTP/1.1 404 Not Found") << rig.logs();
  EXPECT_TRUE(sawRequest(rig.demo(), QStringLiteral("/through/again")));

  // The relogin control: the engine logs in again.
  t.LoginNow();
  EXPECT_TRUE(loggedIn(t)) << "status " << t.getLoginStatus();

  // Stopped, every command is refused and the port is closed.
  t.stopPPT();
  EXPECT_EQ(t.getLoginStatus(), -1);
  EXPECT_EQ(engineStatus(), -6);
  EXPECT_EQ(firstLineVia(address, "/through/stopped"), "no connection");
  QString none = QStringLiteral("kept");
  EXPECT_EQ(t.connectPPt(QString::fromLatin1(kDevicePeer), QStringLiteral("AT-real"), &none), -6);
  EXPECT_EQ(none, QStringLiteral("kept"));
}

TEST_F(TTPChangeModelNetnsTest, EngineRefusalsLeaveNoAddress) {
  GLUE_ENGINE_RIG_OR_FAIL(rig);
  TTPChangeModel t = glue(rig.clientCfg());
  ASSERT_EQ(t.connectStart(QStringLiteral("INST-2")), 0) << rig.logs();
  ASSERT_TRUE(loggedIn(t)) << "status " << t.getLoginStatus() << rig.logs();
  QString address = QStringLiteral("kept");
  // A peer id over 127 characters is refused before anything is added.
  EXPECT_EQ(t.connectPPt(QString(128, QLatin1Char('p')), QStringLiteral("AT"), &address), -2);
  // A peer-authentication text over 255 characters: the same.
  EXPECT_EQ(t.connectPPt(QString::fromLatin1(kDevicePeer), QString(256, QLatin1Char('t')), &address), -2);
  EXPECT_EQ(address, QStringLiteral("kept"));
  // A local address the engine holds no entry for.
  t.clearPPT(QStringLiteral("127.0.0.1:1"));
  t.stopPPT();
}

TEST_F(TTPChangeModelNetnsTest, AMissingConfigurationFileFailsTheStart) {
  GLUE_ISOLATED_OR_FAIL();
  QTemporaryDir dir;
  TTPChangeModel::Options o;
  o.api = TUNNEL_ENGINE_API_LINKED();
  o.configPath = dir.filePath(QStringLiteral("missing.cfg"));
  TTPChangeModel t(std::move(o));
  EXPECT_EQ(t.connectStart(QStringLiteral("INST-3")), 1);
  EXPECT_EQ(engineStatus(), -6);
}

}  // namespace
