// Nodes built with the engine's own peer class over real session layers, on
// the in-memory network: a peer object given an address opens a session,
// the other node stages the incoming session and makes a peer object named
// after the caller, on the caller's address. The group class takes
// group objects.

#include <gtest/gtest.h>

#include <functional>

#include "InMemoryNetwork.h"
#include "PeerNodeKit.h"

namespace PGPeerNodePartsTestFile {  // own names in a unity batch

namespace {

using peernode::PeerNode;

PGAddr ip4(uint8_t last, uint16_t port) {
  PGAddr a{};
  a.ucAddr[12] = 127;
  a.ucAddr[15] = last;
  a.usPort = port;
  return a;
}

// The layer's transport, wired to an in-memory endpoint once the layer is
// there to receive. Peers here need no proxy: setting none succeeds.
class Forward final : public IPGSockTransport {
 public:
  IPGSockTransport *inner = nullptr;
  uint32_t SetPeerAddr(const PGAddr *a, uint32_t id) override { return inner->SetPeerAddr(a, id); }
  void SockPeerDelete(uint32_t peer) override { inner->SockPeerDelete(peer); }
  int Send(uint32_t peer, PGSocketBuf *buf, uint32_t cnnt, uint32_t flags, uint32_t *used) override {
    return inner->Send(peer, buf, cnnt, flags, used);
  }
  int SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) override {
    return inner->SendTo(dst, buf, drivType);
  }
  int Ctrl(uint32_t peer, uint32_t type, uint32_t value) override { return inner->Ctrl(peer, type, value); }
  unsigned CnntAddrList(uint32_t peer, PGSockCnntItem *items, unsigned count) override {
    return inner->CnntAddrList(peer, items, count);
  }
  int SetPeerProxy(uint32_t, const PGAddr *pxy4, const PGAddr *pxy6) override { return !pxy4 && !pxy6; }
};

struct Station {
  Station(pgharness::InMemoryNetwork &net, const PGAddr &at, const char *name) : addr(at), node(&wire, name) {
    wire.inner = &net.attach(at, &node.layer());
  }
  PGAddr addr;
  Forward wire;
  PeerNode node;
};

class PGPeerNodePartsTest : public ::testing::Test {
 protected:
  bool runUntil(const std::function<bool()> &done, int steps) {
    for (int i = 0; i < steps && !done(); ++i) {
      now += 10;
      net.tick(now);
      a.node.Step(now);
      b.node.Step(now);
    }
    return done();
  }

  pgharness::InMemoryNetwork net;
  Station a{net, ip4(1, 4001), "alpha"};
  Station b{net, ip4(2, 4002), "beta"};
  uint32_t now = 1000;
};

TEST_F(PGPeerNodePartsTest, AnAddressedPeerGetsASessionAndTheCalledNodeMakesThePeerFromIt) {
  CPGNode &na = a.node.node();
  CPGNode &nb = b.node.node();
  ASSERT_NE(na.ObjectAdd("alpha", kPGClassPeer, 0, kPGPeerAddSelf), 0u);
  ASSERT_NE(nb.ObjectAdd("beta", kPGClassPeer, 0, kPGPeerAddSelf), 0u);
  const unsigned beta = na.ObjectAdd("beta", kPGClassPeer, 0, kPGPeerAddAllowed);
  ASSERT_NE(beta, 0u);
  unsigned err = 99;
  const unsigned privBeta = a.node.Priv(beta);
  a.node.Locked([&](CPGClassPeer &peer, IPGClassProc &) {
    err = peer.Parts().staged.HelperPeerSetAddr(privBeta, b.addr, "", "");
  });
  ASSERT_EQ(err, 0u);

  // Beta stages the session, names a peer object after the caller and holds
  // it on the session; alpha's entry sees its session come up.
  ASSERT_TRUE(runUntil([&] { return nb.ObjectGetByName("alpha") != 0 && a.node.Unit(beta).sessionUp; }, 500));
  const unsigned alpha = nb.ObjectGetByName("alpha");
  const PeerUnit atB = b.node.Unit(alpha);
  EXPECT_NE(atB.uSockId, 0u);
  EXPECT_EQ(pgAddrCompare(&atB.addr, &a.addr), 0);
  EXPECT_TRUE(atB.uFlags & kPGPeerAddFromSession);
  const PeerUnit atA = a.node.Unit(beta);
  EXPECT_EQ(pgAddrCompare(&atA.addr, &b.addr), 0);

  // The group class takes group objects.
  EXPECT_NE(na.ObjectAdd("team", kPGClassGroup, 0, 0), 0u);
}

// An agent whose login is still waiting is deleted by the application: the
// waiter is answered once (time-out code, on the server object), answering
// it does not delete the agent a second time, and nothing answers later.
TEST_F(PGPeerNodePartsTest, DeletingAnAgentAnswersItsLoginWaiterOnceAndDeletesItOnce) {
  CPGNode &na = a.node.node();
  const unsigned svr = na.ObjectAdd("SVR", kPGClassPeer, 0, kPGPeerAddServer);
  ASSERT_NE(svr, 0u);
  unsigned agent = 0;
  a.node.Locked([&](CPGClassPeer &, IPGClassProc &proc) {
    agent = proc.ObjectAdd("agent", kPGClassPeer, 0, kPGPeerAddAgent | kPGPeerAddFromSession, nullptr);
    EXPECT_NE(proc.WaiterAlloc(agent, 15, 5, 0x77), 0u);
  });
  ASSERT_NE(agent, 0u);
  na.ObjectDelete(agent);
  runUntil([] { return false; }, 2000);  // 20 s: past the waiter's own time-out
  std::vector<peernode::HostEvent> answers;
  for (const peernode::HostEvent &e : a.node.host.replies()) {
    if (e.param == 0x77) answers.push_back(e);
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].object, svr);
  EXPECT_EQ(answers[0].code, 12u);
  EXPECT_EQ(na.ObjectGetByName("agent"), 0u);
  EXPECT_EQ(na.ObjectGetByName("SVR"), svr);
}

}  // namespace

}  // namespace PGPeerNodePartsTestFile
