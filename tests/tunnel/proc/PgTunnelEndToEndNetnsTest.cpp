// The tunnel end to end, as three processes: the test rendezvous server, a
// "device" service beside nginx on 127.0.0.1 of its namespace, and a
// "client" service driven through the exported entry points the way the
// application's glue drives them (start, peer authorisation, connection
// add with encryption, local query). What nginx serves must come out of the
// client's forwarded port byte for byte (sha256): whole files, ranges, new
// connections after old ones closed, after the device service was killed
// and restarted, and after the client service stopped and started again.
// The same runs across the topologies of TunnelScene.h.
//
// CI runs a bounded sample (32 MiB on the LAN, 8 MiB elsewhere);
// PG_TUNNEL_E2E_BIG=1 fetches 1 GiB in every scene.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TunnelScene.h"

namespace {

// Across the lossy wire (5 % loss, 20 ms round trip) both services run
// with a session window of 128 blocks (TunnelScene.cpp; with the preset
// window of one block the fetch crawled: about 3.3 MB of 8 MiB in 120 s).
// The 8 MiB sample then comes through in about 10 s. The first
// connection's start requests are the peer session's first encrypted
// blocks: they wait for the key, and a key query or reply the wire lost is
// asked for again (CPGSocketHandshakeTest), not left until the connect
// time-out.

using tunnelproc::Fetch;
using tunnelproc::Scene;
using tunnelproc::SceneKind;

bool bigRun() {
  const char *v = std::getenv("PG_TUNNEL_E2E_BIG");
  return v && *v && *v != '0';
}

const std::vector<SceneKind> kEveryScene = {SceneKind::Loopback, SceneKind::Lan,        SceneKind::ConeCone,
                                            SceneKind::SymSym,   SceneKind::UdpBlocked, SceneKind::Lossy};

// The scenes of a suite that CI runs in a few of them: every scene in the
// big run.
std::vector<SceneKind> ciScenes(std::vector<SceneKind> few) {
  return bigRun() ? kEveryScene : few;
}

std::string sceneParamName(const ::testing::TestParamInfo<SceneKind> &info) {
  return tunnelproc::sceneName(info.param);
}

uint64_t sampleSize(SceneKind kind) {
  if (bigRun()) return uint64_t(1) << 30;
  return kind == SceneKind::Lan ? uint64_t(32) << 20 : uint64_t(8) << 20;
}

std::string url(const std::string &local, const std::string &name) {
  return "http://" + local + "/" + name;
}

// Fetches until one attempt comes through whole or the guard ends: a
// reconnecting tunnel may refuse the first connections after a restart.
Fetch fetchWhenBack(const Scene &s, const std::string &u, uint64_t size) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(tunnelproc::kGuardMs * 2);
  Fetch f;
  do {
    f = tunnelproc::fetch(s.clientNs(), u);
    if (f.status == 200 && f.bytes == size) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::steady_clock::now() < end);
  return f;
}

// Both services logged in and the glue's connection made (peer
// authorisation, then the connection entry): the client's forwarded address.
// A refused "auth" or "cnntadd" fails the test with the answer and the logs.
std::string connected(Scene &s) {
  const std::string device = s.startDevice();
  EXPECT_EQ(device, "") << s.logs();
  const std::string client = s.startClient();
  EXPECT_EQ(client, "") << s.logs();
  if (!device.empty() || !client.empty()) return {};
  std::string why;
  const std::string local = s.connect(why);
  EXPECT_NE(local, "") << "the connection was refused: " << why << "\n" << s.logs();
  return local;
}

#define CONNECTED(s, local)               \
  const std::string local = connected(s); \
  if (::testing::Test::HasFailure()) return

class PgTunnelEndToEndNetnsTest : public ::testing::TestWithParam<SceneKind> {};

TEST_P(PgTunnelEndToEndNetnsTest, FilesComeThroughByteExact) {
  Scene s(GetParam());
  const uint64_t size = sampleSize(GetParam());
  const std::string sha = s.putFile("big.bin", size, 45);
  CONNECTED(s, local);

  // The entry is the glue's: the device peer, type 0, encrypted.
  std::string entry;
  ASSERT_TRUE(s.client().ok("lclquery " + local, &entry)) << entry;
  EXPECT_EQ(entry, std::string(tunnelproc::kDevicePeer) + " 0 1 " + s.deviceTarget() + " " + local);

  const Fetch whole = tunnelproc::fetch(s.clientNs(), url(local, "big.bin"));
  EXPECT_EQ(whole.status, 200) << whole.error;
  EXPECT_EQ(whole.bytes, size) << whole.error;
  EXPECT_EQ(whole.sha256, sha);
  if (whole.status != 200 || whole.bytes != size) ADD_FAILURE() << s.logs();

  // Across routers the path is the one the routers allow: straight through
  // the cone routers' holes, through the relay node between symmetric ones
  // (130: forwarded; 131: relayed by a server).
  if (GetParam() == SceneKind::ConeCone || GetParam() == SceneKind::SymSym) {
    std::string info;
    ASSERT_TRUE(s.client().ok(std::string("peerinfo ") + tunnelproc::kDevicePeer, &info)) << info;
    std::istringstream words(info);
    std::string peer, through;
    words >> peer >> through;
    if (GetParam() == SceneKind::SymSym) {
      EXPECT_EQ(through, "130") << info;
    } else {
      EXPECT_TRUE(through == "128" || through == "129") << info;
    }
  }

  // Ranges: the head, one across the middle, the last byte, a suffix; each a
  // new connection after the last one closed.
  const struct {
    uint64_t first, last;
  } ranges[] = {{0, 99}, {size / 2 - 1000, size / 2 + 123456}, {size - 1, size - 1}, {size - 4096, size - 1}};
  for (const auto &r : ranges) {
    const std::string range = std::to_string(r.first) + "-" + std::to_string(r.last);
    SCOPED_TRACE(range);
    const Fetch part = tunnelproc::fetch(s.clientNs(), url(local, "big.bin"), range);
    EXPECT_EQ(part.status, 206) << part.error;
    EXPECT_EQ(part.bytes, r.last - r.first + 1);
    EXPECT_EQ(part.sha256, tunnelproc::sha256File(s.filePath("big.bin"), r.first, r.last - r.first + 1));
  }
  // Close and reopen: the whole file again on a fresh connection.
  const Fetch again = tunnelproc::fetch(s.clientNs(), url(local, "big.bin"));
  EXPECT_EQ(again.sha256, sha) << again.error;
  EXPECT_NE(s.nginx().accessLog().find("/big.bin|bytes=0-99|206|100"), std::string::npos)
      << s.nginx().accessLog();
}

// Many forwarded connections at once: each of 32 fetches its own part of
// one file, all started together, and every part comes out whole and
// byte-exact (none closed early, none mixed with another). CI fetches 2 MiB
// per connection in the loopback and LAN scenes; PG_TUNNEL_E2E_MANY_MB sets
// the size per connection.
class PgTunnelManyNetnsTest : public ::testing::TestWithParam<SceneKind> {};

TEST_P(PgTunnelManyNetnsTest, ManyConnectionsAtOnceEachComeThroughByteExact) {
  constexpr unsigned kConnections = 32;
  const char *mb = std::getenv("PG_TUNNEL_E2E_MANY_MB");
  const uint64_t part = uint64_t(mb && std::atoi(mb) > 0 ? std::atoi(mb) : 2) << 20;
  Scene s(GetParam());
  s.putFile("many.bin", part * kConnections, 56);
  CONNECTED(s, local);
  std::vector<std::string> urls;
  for (unsigned i = 0; i < kConnections; ++i) urls.push_back(url(local, "many.bin"));
  std::vector<std::string> ranges;
  for (unsigned i = 0; i < kConnections; ++i)
    ranges.push_back(std::to_string(part * i) + "-" + std::to_string(part * (i + 1) - 1));
  // Twice: the sessions of the first round are gone once their connections
  // closed, so the second finds the tunnel's session table free again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Fetch> got = tunnelproc::fetchMany(s.clientNs(), urls, ranges);
    ASSERT_EQ(got.size(), kConnections);
    unsigned whole = 0;
    for (unsigned i = 0; i < kConnections; ++i) {
      SCOPED_TRACE("connection " + std::to_string(i));
      EXPECT_EQ(got[i].status, 206) << got[i].error;
      EXPECT_EQ(got[i].bytes, part);
      EXPECT_EQ(got[i].sha256, tunnelproc::sha256File(s.filePath("many.bin"), part * i, part));
      whole += got[i].bytes == part && got[i].status == 206;
    }
    ASSERT_EQ(whole, kConnections) << s.logs();
  }
}

// Restarts and deletions: the LAN scene in CI, every scene in the big run.
class PgTunnelRestartNetnsTest : public ::testing::TestWithParam<SceneKind> {};

// A device killed without a word loses its login at the test rendezvous
// server once it has missed its keep-alives (three intervals, 30 s here),
// as on a real server; the client's status asks then hear it is gone.
TEST_P(PgTunnelRestartNetnsTest, DeviceKilledAndRestartedComesBack) {
  Scene s(GetParam());
  const uint64_t size = uint64_t(4) << 20;
  const std::string sha = s.putFile("small.bin", size, 7);
  CONNECTED(s, local);
  ASSERT_EQ(tunnelproc::fetch(s.clientNs(), url(local, "small.bin")).sha256, sha) << s.logs();
  const std::string peer = "\"peerid\":\"DEVICE1\"", port = "\"clientaddr\":\"" + local + "\"";
  ASSERT_TRUE(s.client().waitEvent(5, peer)) << s.logs();
  s.client().clearEvents();

  // The device dies without a word: the client hears the peer and its
  // tunnel go offline, and its entry stays.
  s.device().kill();
  EXPECT_TRUE(s.client().waitEvent(6, peer, tunnelproc::kGuardMs * 2)) << s.logs();
  EXPECT_TRUE(s.client().waitEvent(11, port)) << s.logs();
  std::string entry;
  EXPECT_TRUE(s.client().ok("lclquery " + local, &entry)) << entry;
  s.client().clearEvents();

  // A new device process logs in again; the peer and the tunnel come back
  // on line and the same port carries on.
  s.device().launch();
  ASSERT_EQ(s.startDevice(), "") << s.logs();
  const Fetch back = fetchWhenBack(s, url(local, "small.bin"), size);
  EXPECT_EQ(back.sha256, sha) << back.error << s.logs();
  EXPECT_TRUE(s.client().waitEvent(5, peer)) << s.logs();
  EXPECT_TRUE(s.client().waitEvent(10, port)) << s.logs();
}

TEST_P(PgTunnelRestartNetnsTest, ClientStopAndStartServesAgain) {
  Scene s(GetParam());
  const uint64_t size = uint64_t(1) << 20;
  const std::string sha = s.putFile("one.bin", size, 9);
  CONNECTED(s, local);
  ASSERT_EQ(tunnelproc::fetch(s.clientNs(), url(local, "one.bin")).sha256, sha) << s.logs();

  // Stopped, the client answers nothing and the port is closed.
  ASSERT_TRUE(s.client().ok("stop"));
  EXPECT_EQ(s.client().call("status"), "err -6");
  EXPECT_NE(tunnelproc::fetch(s.clientNs(), url(local, "one.bin"), {}, 5).status, 200);

  // Started again, the glue's road gives a working port once more.
  ASSERT_EQ(s.startClient(), "") << s.logs();
  std::string why;
  const std::string local2 = s.connect(why);
  ASSERT_FALSE(local2.empty()) << why << s.logs();
  const Fetch again = fetchWhenBack(s, url(local2, "one.bin"), size);
  EXPECT_EQ(again.sha256, sha) << again.error << s.logs();
}

TEST_P(PgTunnelRestartNetnsTest, DeletedEntryClosesThePort) {
  Scene s(GetParam());
  const std::string sha = s.putFile("one.bin", 1 << 20, 3);
  CONNECTED(s, local);
  ASSERT_EQ(tunnelproc::fetch(s.clientNs(), url(local, "one.bin")).sha256, sha) << s.logs();
  ASSERT_TRUE(s.client().ok("lcldelete " + local));
  EXPECT_EQ(s.client().call("lclquery " + local), "err -18");
  EXPECT_NE(tunnelproc::fetch(s.clientNs(), url(local, "one.bin"), {}, 5).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Scenes, PgTunnelEndToEndNetnsTest, ::testing::ValuesIn(kEveryScene), sceneParamName);

INSTANTIATE_TEST_SUITE_P(Scenes, PgTunnelManyNetnsTest,
                         ::testing::ValuesIn(ciScenes({SceneKind::Loopback, SceneKind::Lan})),
                         sceneParamName);

INSTANTIATE_TEST_SUITE_P(Scenes, PgTunnelRestartNetnsTest, ::testing::ValuesIn(ciScenes({SceneKind::Lan})),
                         sceneParamName);

// Logging in is the part every scene needs before anything can flow: both
// services reach status 0 and hear their login result.
class PgTunnelLoginNetnsTest : public ::testing::TestWithParam<SceneKind> {};

TEST_P(PgTunnelLoginNetnsTest, BothServicesLogIn) {
  Scene s(GetParam());
  ASSERT_EQ(s.startDevice(), "") << s.logs();
  ASSERT_EQ(s.startClient(), "") << s.logs();
  EXPECT_TRUE(s.device().waitEvent(2, "{\"errcode\":0}")) << s.logs();
  EXPECT_TRUE(s.client().waitEvent(2, "{\"errcode\":0}")) << s.logs();
  std::string self;
  ASSERT_TRUE(s.client().ok("self", &self)) << self;
  EXPECT_EQ(self, tunnelproc::kClientId);
  // A stopped service answers -6, as the glue expects.
  ASSERT_TRUE(s.device().ok("stop"));
  EXPECT_EQ(s.device().call("status"), "err -6");
}

// Behind the UDP-dropping router without a relay the login cannot go
// through: the service reports the time-out (12) and keeps answering its
// commands while it tries again.
TEST(PgTunnelLoginTimeoutNetnsTest, ServiceAnswersAfterTheLoginTimesOut) {
  Scene s(SceneKind::UdpBlocked);
  tunnelproc::HomeOptions options;
  options.server = s.server().addr();
  options.bind = s.clientIp();
  tunnelproc::Home home(options);
  tunnelproc::Runner client("client without relay", s.clientNs(), home.path());
  std::string rest;
  ASSERT_TRUE(client.ok("start " + home.cfg() + " " + tunnelproc::kClientId, &rest)) << rest;
  ASSERT_TRUE(client.waitEvent(2, "{\"errcode\":12}")) << client.log();
  for (const char *command : {"status", "self", "status"}) {
    SCOPED_TRACE(command);
    const std::string answer = client.call(command);
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    EXPECT_NE(answer, "ok 0") << "not logged in";
  }
  ASSERT_TRUE(client.ok("stop"));
  EXPECT_EQ(client.call("status"), "err -6");
}

INSTANTIATE_TEST_SUITE_P(Scenes, PgTunnelLoginNetnsTest, ::testing::ValuesIn(kEveryScene), sceneParamName);

}  // namespace
