// The peer class's service messages between whole engines: two nodes with
// the engine's own peer class, session layer, transport and UDP driver, and
// the test rendezvous server with its server peer, in the process's private
// network namespace on loopback. One node's speed test to the other comes
// back with its round trip, an agent login gets its reply and the agent
// message after it reaches the application, and the server's name lookup
// and memory request are answered.
//
// The nodes step on a clock that follows real time (the server runs in real
// time); their peer classes read the monotonic clock in milliseconds. For
// the speed test each node's loop is run 1 ms after the other's, as a link
// of that delay would, so the echo's round trip is never under 1 ms. Every
// wait has a guard that only stops a broken run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../class/PeerNodeKit.h"
#include "CPGOMLParser.h"
#include "PeerNodeEngine.h"
#include "PeerServerTest.h"
#include "RendezvousTestKit.h"

namespace CPGClassPeerServiceNetnsTestFile {  // own names in a unity batch

namespace {

using rendezvoustest::ip4;

constexpr char kServerName[] = "pgRendezvous";
constexpr unsigned kLater = 0xFFFFFFFF;
constexpr unsigned kSpeedHandle = 0x5E, kAgentHandle = 0xA6;
constexpr char kLookupName[] = "127.0.0.9";
constexpr uint32_t kMemoryId = 0x0BADCAFE;

using NodeEngine = enginetest::PeerNodeEngine;

class CPGClassPeerServiceNetnsTest : public enginetest::PeerServerTest {
 protected:
  void SetUp() override {
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    pc.expire = 1;
    pc.accounts = {{"alpha", "pw-a"}, {"beta", "pw-b"}};
    pc.lookupName = kLookupName;
    pc.memoryId = kMemoryId;
    pc.agentParam = "(Agent){granted}";
    pc.agentMessage = "hello agent";
    ASSERT_NO_FATAL_FAILURE(startServer(pc));
    a = std::make_unique<NodeEngine>(ip4(2), "alpha");
    b = std::make_unique<NodeEngine>(ip4(3), "beta");
    for (NodeEngine *e : {a.get(), b.get()}) {
      e->node->Locked([](CPGClassPeer &peer, IPGClassProc &) {
        peer.Table().SetWallClock([] {
          return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        });
      });
    }
  }
  void TearDown() override {
    a.reset();
    b.reset();
    PeerServerTest::TearDown();
  }
  bool run(const std::function<bool()> &done, int guardMs) {
    return enginetest::runNodes(now, {a.get(), b.get()}, done, guardMs);
  }
  // As run, with 1 ms between one node's loop and the other's.
  bool runApart(const std::function<bool()> &done, int guardMs) {
    return enginetest::runOnMonotonicClock(
        now, done, guardMs,
        [this](uint32_t t) {
          a->Step(t);
          b->Step(t);
        },
        [this] {
          for (NodeEngine *e : {a.get(), b.get()}) {
            e->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
  }
  unsigned login(NodeEngine &e, const char *user, const char *pass) {
    return enginetest::loginAt(e, kServerName, server->Addr4(), user, pass);
  }
  static bool loggedIn(NodeEngine &e) { return e.node->Login().status == PGPeerLoginStatus::LoggedIn; }
  static const peernode::HostEvent *replyTo(NodeEngine &e, unsigned handle,
                                            std::vector<peernode::HostEvent> &keep) {
    keep = e.node->host.replies();
    for (const peernode::HostEvent &r : keep) {
      if (r.param == handle) return &r;
    }
    return nullptr;
  }

  std::unique_ptr<NodeEngine> a, b;
  uint32_t now = 1000;
};

TEST_F(CPGClassPeerServiceNetnsTest, SpeedTestAgentsAndTheServersRequestsAreAnswered) {
  const unsigned svrA = login(*a, "alpha", "pw-a");
  login(*b, "beta", "pw-b");
  ASSERT_TRUE(run([&] { return loggedIn(*a) && loggedIn(*b); }, 20000));

  // The server's name lookup and memory request, sent after each login,
  // are answered: the name with its address, the memory request refused
  // at once by the engine's own memory client (value 0, byte 1, its kind).
  ASSERT_TRUE(run([&] { return layer->Answers().size() >= 4; }, 20000)) << layer->Answers().size();
  unsigned lookups = 0, memories = 0;
  for (const pgrendezvous::PeerLayerAnswer &ans : layer->Answers()) {
    if (ans.method == 26) {
      ++lookups;
      ASSERT_EQ(ans.body.size(), 100u);
      EXPECT_STREQ(reinterpret_cast<const char *>(ans.body.data()), kLookupName);
      EXPECT_EQ(std::vector<uint8_t>(ans.body.begin() + 92, ans.body.begin() + 96),
                (std::vector<uint8_t>{127, 0, 0, 9}));
    } else if (ans.method == 28) {
      ++memories;
      ASSERT_EQ(ans.body.size(), 28u);
      EXPECT_EQ(std::vector<uint8_t>(ans.body.begin(), ans.body.begin() + 10),
                (std::vector<uint8_t>{0x0B, 0xAD, 0xCA, 0xFE, 0, 0, 0, 0, 1, 2}));
    }
  }
  EXPECT_EQ(lookups, 2u);
  EXPECT_EQ(memories, 2u);

  // The two nodes meet on a session of their own.
  CPGNode &na = a->node->node();
  const unsigned beta = na.ObjectAdd("beta", kPGClassPeer, 0, 0);
  const unsigned alpha = b->node->node().ObjectAdd("alpha", kPGClassPeer, 0, 0);
  ASSERT_TRUE(run([&] { return a->node->Synced(beta) && b->node->Synced(alpha); }, 20000));

  // Speed test (request 50): the echo comes back from beta, and the
  // application hears a round trip above zero.
  EXPECT_EQ(na.ObjectRequest(beta, 50, "(Size){64}(Prio){2}(Timeout){3000}", 0, kSpeedHandle), kLater);
  std::vector<peernode::HostEvent> keep;
  ASSERT_TRUE(runApart([&] { return replyTo(*a, kSpeedHandle, keep) != nullptr; }, 20000));
  const peernode::HostEvent speed = *replyTo(*a, kSpeedHandle, keep);
  EXPECT_EQ(speed.code, 0u);
  EXPECT_EQ(speed.object, beta);
  unsigned rtt = 0;
  ASSERT_EQ(std::sscanf(speed.text.c_str(), "(RTT){%u}", &rtt), 1) << speed.text;
  EXPECT_GT(rtt, 0u);
  EXPECT_LT(rtt, 3000u);

  // Agent login (request 43) at the server: the reply comes back on the
  // server peer object with the server's parameter, and the agent message
  // the server sends next reaches the application on the agent object.
  EXPECT_EQ(na.ObjectRequest(svrA, 43, "(User){agentX}(Pass){}(Param){}", 0, kAgentHandle), kLater);
  ASSERT_TRUE(run([&] { return replyTo(*a, kAgentHandle, keep) != nullptr; }, 20000));
  const peernode::HostEvent agent = *replyTo(*a, kAgentHandle, keep);
  EXPECT_EQ(agent.code, 0u);
  EXPECT_EQ(agent.object, svrA);
  CPGStringValue param;
  pgOMLEscape("(Agent){granted}", param);
  EXPECT_EQ(agent.text, std::string("(Param){") + param.Str() + "}");
  EXPECT_EQ(layer->Stats().agentLogins, 1u);
  const unsigned agentObj = na.ObjectGetByName("agentX");
  ASSERT_NE(agentObj, 0u);
  EXPECT_EQ(a->node->Unit(agentObj).status, PGPeerStatus::Synced);
  ASSERT_TRUE(run([&] { return !a->node->host.requests(45).empty(); }, 20000));
  const peernode::HostEvent message = a->node->host.requests(45)[0];
  EXPECT_EQ(message.object, agentObj);
  EXPECT_EQ(message.param, svrA);
  EXPECT_EQ(message.text, "(Peer){agentX}(Data){hello agent}");
}

}  // namespace

}  // namespace CPGClassPeerServiceNetnsTestFile
