// The UDP4 driver's forwarding options on a whole node: the node's UDP4
// driver carries relay forwarding (the forwarding clients), the peer class
// reaches it through the session layer's driver interface, and the options
// change the driver's settings, both those the application sets (option
// items 8 to 11 of request 2) and those the test rendezvous server pushes
// after the login (push items 1 to 5; items above 7 change nothing). All of
// it in the process's private network namespace on loopback.
//
// The node steps on a clock that follows real time (the server runs in real
// time); every wait has a guard that only stops a broken run.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "../class/PeerNodeKit.h"
#include "CPGSockDrivUDP4FwdClients.h"
#include "Netns.h"
#include "PeerNodeEngine.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"

namespace CPGPeerSocketsNetnsTestFile {  // own names in a unity batch

namespace {

using rendezvoustest::ip4;

constexpr char kServerName[] = "pgRendezvous";
constexpr unsigned kLater = 0xFFFFFFFF;
constexpr unsigned kOptionSet = 2;

using NodeEngine = enginetest::PeerNodeEngine;
using Fwd = CPGSockDrivUDP4FwdClt;

class CPGPeerSocketsNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override { pgharness::isolateProcessNetwork(); }
  void TearDown() override {
    node.reset();
    if (server) server->Stop();
  }

  void start(std::vector<std::pair<uint32_t, std::string>> pushes) {
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = ip4(1);
    rc.timeoutSec = 120;
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    pc.expire = 5;
    pc.pushOptions = std::move(pushes);
    layer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(pc);
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    ASSERT_TRUE(server->AddLayer(layer.get(), {}));
    ASSERT_TRUE(server->Start());
    node = std::make_unique<NodeEngine>(ip4(2), "alpha", std::function<void(CPGNode &)>{}, nullptr, &fwd);
    svr = node->node->node().ObjectAdd(kServerName, kPGClassPeer, 0, kPGPeerAddServer);
    ASSERT_NE(svr, 0u);
  }

  unsigned option(unsigned item, unsigned value) {
    char text[96];
    std::snprintf(text, sizeof text, "(Item){%u}(Value){%u}", item, value);
    return node->node->node().ObjectRequest(svr, kOptionSet, text, 0, 0);
  }
  uint32_t setting(uint32_t code) {
    return fwd.Inspect([code](const Fwd &f) { return f.Option(code); });
  }

  CPGSockDrivUDP4FwdClients fwd{nullptr, nullptr};
  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> layer;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;
  std::unique_ptr<NodeEngine> node;
  unsigned svr = 0;
  uint32_t now = 1000;
};

// Items 8 to 11 set the driver's settings 0 to 3, each under the driver's
// own rule (the gate takes only values above 1024, the silence only
// non-zero ones); the request answers 0 once the driver has them.
TEST_F(CPGPeerSocketsNetnsTest, OptionItemsReachTheUdp4Driver) {
  start({});
  struct Case {
    unsigned item, value;
    uint32_t code, want;
  } cases[] = {
      {8, 100000, Fwd::kOptSpeed, 100000},
      {9, 4096, Fwd::kOptGate, 4096},
      {9, 1000, Fwd::kOptGate, 4096},
      {10, 9, Fwd::kOptSilent, 9},
      {10, 0, Fwd::kOptSilent, 9},
      {11, 0, Fwd::kOptUse, 0},
      {11, 1, Fwd::kOptUse, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(option(c.item, c.value), 0u) << c.item << "=" << c.value;
    EXPECT_EQ(setting(c.code), c.want) << c.item << "=" << c.value;
  }
  EXPECT_EQ(setting(Fwd::kOptMaxSess), 3u);  // untouched: its default
}

// The server's pushed options after the login: items 1 to 5 reach settings
// 0 to 4; item 8 is ignored.
TEST_F(CPGPeerSocketsNetnsTest, PushedOptionsReachTheUdp4Driver) {
  start({{1, "300000"}, {5, "7"}, {8, "1"}});
  CPGNode &n = node->node->node();
  char text[160], addr[64];
  const PGAddr at = server->Addr4();
  ASSERT_TRUE(pgAddrToStr(&at, addr, sizeof addr));
  std::snprintf(text, sizeof text, "(Addr){%s}(Proxy){}(Proxy6){}", addr);
  ASSERT_EQ(n.ObjectRequest(svr, 37, text, 0, 0), 0u);
  ASSERT_EQ(n.ObjectRequest(svr, 32, "(User){alpha}(Pass){pw}(Param){}", 0, 1), kLater);
  ASSERT_TRUE(enginetest::runNodes(
      now, {node.get()}, [&] { return setting(Fwd::kOptMaxSess) == 7 && setting(Fwd::kOptSpeed) == 300000; },
      20000))
      << "login status " << unsigned(node->node->Login().status) << ", speed " << setting(Fwd::kOptSpeed);
  EXPECT_EQ(setting(Fwd::kOptGate), 262144u);  // defaults elsewhere
  EXPECT_EQ(setting(Fwd::kOptUse), 1u);
}

}  // namespace

}  // namespace CPGPeerSocketsNetnsTestFile
