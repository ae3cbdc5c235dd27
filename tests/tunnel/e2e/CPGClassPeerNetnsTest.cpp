// Two whole nodes, each with the engine's own peer class over its session
// layer, transport and UDP driver, and the test rendezvous server with its
// server peer, in the process's private network namespace on loopback:
// the nodes log in and keep their logins alive, ask the server where the
// other is, exchange messages of a registered class over a session of their
// own, and log in again by themselves after the server restarts.
//
// The nodes step on a clock that follows real time (the server runs in real
// time); every wait has a guard that only stops a broken run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "../class/PeerNodeKit.h"
#include "Netns.h"
#include "PGLog.h"
#include "PeerNodeEngine.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"

namespace CPGClassPeerNetnsTestFile {  // own names in a unity batch

namespace {

using peernode::PeerNode;
using rendezvoustest::ip4;

constexpr char kServerName[] = "pgRendezvous";
constexpr unsigned kLoginHandle = 0x4C31;
// A class module's "answered later" (IPGClass::OnRequest).
constexpr unsigned kLater = 0xFFFFFFFF;

using NodeEngine = enginetest::PeerNodeEngine;

class CPGClassPeerNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetworkPrivately();
    if (getenv("RV_LOG")) {
      pgLogOpen(0xff, nullptr, nullptr, 0, 0);
      pgLogCallbackAdd([](unsigned, const char *line) { fprintf(stderr, "%s\n", line); });
    }
    startServer(ip4(1, rendezvoustest::kRestartServerPort));
    a = std::make_unique<NodeEngine>(ip4(2), "alpha");
    b = std::make_unique<NodeEngine>(ip4(3), "beta");
  }
  void TearDown() override {
    a.reset();
    b.reset();
    if (server) server->Stop();
  }

  void startServer(const PGAddr &at) {
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = at;
    rc.timeoutSec = 120;
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    pc.expire = 1;  // keep-alive every second, a lost server noticed after 5 s
    pc.accounts = {{"alpha", "pw-a"}, {"beta", "pw-b"}};
    if (server) server->Stop();
    server.reset();
    layer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(pc);
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    ASSERT_TRUE(server->AddLayer(layer.get(), {}));
    ASSERT_TRUE(server->Start());
  }

  // The engines' clock follows the monotonic clock; each step ticks, pumps
  // and lets the nodes' dispatch threads finish.
  bool run(const std::function<bool()> &done, int guardMs) {
    return enginetest::runNodes(now, {a.get(), b.get()}, done, guardMs);
  }

  // The application's requests: the server peer object, its address and
  // the login (the node stays logged in: login option bit 0). The results
  // of the address and login requests.
  std::pair<unsigned, unsigned> login(NodeEngine &e, const char *user, const char *pass) {
    CPGNode &n = e.node->node();
    const unsigned svr = n.ObjectAdd(kServerName, kPGClassPeer, 0, kPGPeerAddServer);
    EXPECT_NE(svr, 0u);
    char addr[64], text[160];
    const PGAddr at = server->Addr4();
    EXPECT_TRUE(pgAddrToStr(&at, addr, sizeof addr));
    std::snprintf(text, sizeof text, "(Addr){%s}(Proxy){}(Proxy6){}", addr);
    const unsigned addrResult = n.ObjectRequest(svr, 37, text, 0, 0);
    std::snprintf(text, sizeof text, "(User){%s}(Pass){%s}(Param){}", user, pass);
    return {addrResult, n.ObjectRequest(svr, 32, text, 0, kLoginHandle)};
  }
  static bool loggedIn(NodeEngine &e) { return e.node->Login().status == PGPeerLoginStatus::LoggedIn; }

  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> layer;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;
  std::unique_ptr<NodeEngine> a, b;
  uint32_t now = 1000;
};

TEST_F(CPGClassPeerNetnsTest, NodesLogInKeepAliveFindEachOtherTalkAndLogInAgainAfterAServerRestart) {
  // Login: the server address goes to the transport, which registers; the
  // server peer's sync report, its update, the login and its reply follow,
  // and the login request is answered with the reply's values.
  EXPECT_EQ(login(*a, "alpha", "pw-a"), std::make_pair(0u, kLater));
  EXPECT_EQ(login(*b, "beta", "pw-b"), std::make_pair(0u, kLater));
  ASSERT_TRUE(run([&] { return loggedIn(*a) && loggedIn(*b); }, 20000))
      << "alpha " << unsigned(a->node->Login().status) << ", beta " << unsigned(b->node->Login().status);
  EXPECT_EQ(layer->LoggedIn().size(), 2u);
  ASSERT_TRUE(run([&] { return !a->node->host.replies().empty(); }, 20000));
  const peernode::HostEvent answer = a->node->host.replies()[0];
  EXPECT_EQ(answer.code, 0u);
  EXPECT_EQ(answer.param, kLoginHandle);
  EXPECT_EQ(answer.text, "(Expire){1}(Type){0}(Sess){rv-session}(Param){}(Version){rv-test}");

  // Keep-alive: the server hears it every second, and the login holds.
  const unsigned before = layer->Stats().keepAlives;
  ASSERT_TRUE(run([&] { return layer->Stats().keepAlives >= before + 4; }, 20000));
  EXPECT_TRUE(loggedIn(*a) && loggedIn(*b));

  // A peer object added by the application is asked about at the server;
  // the status replies give the addresses and the peers meet on a session
  // of their own.
  CPGNode &na = a->node->node();
  CPGNode &nb = b->node->node();
  const unsigned beta = na.ObjectAdd("beta", kPGClassPeer, 0, 0);
  const unsigned alpha = nb.ObjectAdd("alpha", kPGClassPeer, 0, 0);
  ASSERT_NE(beta, 0u);
  ASSERT_NE(alpha, 0u);
  ASSERT_TRUE(run([&] { return a->node->Synced(beta) && b->node->Synced(alpha); }, 20000))
      << "alpha's beta " << a->node->StatusOf(beta) << ", beta's alpha " << b->node->StatusOf(alpha);
  EXPECT_GE(layer->Stats().statusAsked, 2u);
  const PGAddr bMain = b->main();
  const PGAddr betaAddr = a->node->Unit(beta).addr;
  EXPECT_EQ(pgAddrCompare(&betaAddr, &bMain), 0);

  // Objects of a registered class synced to the other peer carry messages
  // both ways.
  const unsigned chatA = na.ObjectAdd("chat", peernode::kHookSlot, beta, 0);
  const unsigned chatB = nb.ObjectAdd("chat", peernode::kHookSlot, alpha, 0);
  ASSERT_NE(chatA, 0u);
  ASSERT_NE(chatB, 0u);
  EXPECT_EQ(na.ObjectSync(chatA, beta, 1), 1u);
  EXPECT_EQ(nb.ObjectSync(chatB, alpha, 1), 1u);
  auto say = [](NodeEngine &e, unsigned peer, unsigned object, const std::string &text) {
    int sent = 0;
    e.node->Locked([&](CPGClassPeer &, IPGClassProc &proc) {
      unsigned prio = 0, word = 0;
      sent = proc.Send(peer, &prio, object, 6, 0, 0x77, &word, text.data(), unsigned(text.size()), 0);
    });
    return sent;
  };
  EXPECT_GT(say(*a, beta, chatA, "hello beta"), 0);
  ASSERT_TRUE(run([&] { return !b->node->hook.received().empty(); }, 20000));
  EXPECT_GT(say(*b, alpha, chatB, "hello alpha"), 0);
  ASSERT_TRUE(run([&] { return !a->node->hook.received().empty(); }, 20000));
  const peernode::Received atB = b->node->hook.received()[0];
  const peernode::Received atA = a->node->hook.received()[0];
  EXPECT_EQ(atB.peer, alpha);
  EXPECT_EQ(atB.object, chatB);
  EXPECT_EQ(atB.method, 6u);
  EXPECT_EQ(atB.param, 0x77u);
  EXPECT_EQ(atB.data, "hello beta");
  EXPECT_EQ(atA.peer, beta);
  EXPECT_EQ(atA.data, "hello alpha");

  // The server restarts on the same address: the keep-alive goes
  // unanswered, and both nodes log in again on their own; the application
  // hears the relogin's result.
  const PGAddr at = server->Addr4();
  const unsigned loginsA = a->node->Login().loginCount;
  startServer(at);
  ASSERT_TRUE(run(
      [&] {
        return layer->LoggedIn().size() == 2 && loggedIn(*a) && loggedIn(*b) &&
               a->node->Login().loginCount > loginsA;
      },
      30000))
      << "server logins " << layer->LoggedIn().size() << ", alpha status "
      << unsigned(a->node->Login().status);
  ASSERT_TRUE(run([&] { return !a->node->host.requests(46).empty(); }, 20000));
  EXPECT_EQ(a->node->host.requests(46).back().text.rfind("(ErrCode){0}(Expire){1}", 0), 0u);
}

}  // namespace

}  // namespace CPGClassPeerNetnsTestFile
