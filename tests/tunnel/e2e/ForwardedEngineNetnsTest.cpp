// Three whole engines across the wire harness's NAT routers: alpha and beta
// behind fully-random (symmetric) routers, where no hole can be punched,
// and a relay engine on the public segment. They register with the test
// rendezvous server (L1), learn their NAT from its NAT layer (L2) and get
// the relay from its forwarding layer (L3); alpha's session to beta then
// comes up and carries messages both ways through the relay engine. Every
// engine is stepped on one fake clock; only the datagrams are real.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "CPGSockDrivUDP4NatClients.h"
#include "EngineTestKit.h"
#include "NetnsTopology.h"
#include "PGSockUdpSocket.h"
#include "PGWireUdp4.h"
#include "RendezvousFwdLayer.h"
#include "RendezvousHoleKit.h"
#include "RendezvousNatLayer.h"
#include "RendezvousServer.h"

namespace {

using enginetest::Engine;

PGAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
  return pgWireAddr4To(pgWireAddr4(a, b, c, d, port));
}

// An engine whose UDP4 driver runs the hole client inside the forwarding
// clients: the test kit's single-threaded hole client, or the engine's own
// composition (CPGSockDrivUDP4NatClients, with its lock, outbox and step
// timer, owned by the forwarding clients) on the test's clock.
struct FwdEngine {
  FwdEngine(const PGAddr &host, const char *name, const pgharness::NetnsHost &ns, const uint32_t *clockMs)
      : nat(clockMs ? new CPGSockDrivUDP4NatClients([clockMs] { return uint64_t(*clockMs); }) : nullptr),
        prod(clockMs ? std::make_unique<CPGSockDrivUDP4FwdClients>(
                           std::unique_ptr<IPGSockDrivUDP4Clients>(nat), nat)
                     : nullptr),
        engine(host, name, &ns, prod ? static_cast<IPGSockDrivUDP4Clients *>(prod.get()) : &kit.fwd) {}
  CPGSockDrivUDP4FwdClients &fwd() { return prod ? *prod : kit.fwd; }
  // Runs f on the hole client (under the NAT clients' lock when there is one).
  template <class F>
  auto hole(F f) {
    if (nat) return nat->WithHole([&](CPGSockDrivUDP4HoleClt &h) { return f(std::as_const(h)); });
    return f(std::as_const(kit.inner.hole));
  }
  uint32_t fwdStatus(const PGWireAddr4 &peer) {
    return fwd().Inspect([&](const CPGSockDrivUDP4FwdClt &f) { return f.FwdStatus(peer); });
  }
  rendezvoustest::FwdStationClients kit;
  CPGSockDrivUDP4NatClients *nat;  // owned by prod
  std::unique_ptr<CPGSockDrivUDP4FwdClients> prod;
  Engine engine;
};

class ForwardedEngineNetnsTest : public ::testing::Test, public enginetest::Stepper {
 protected:
  void SetUp() override { pgharness::isolateProcessNetwork(); }
  void symmetricPairThroughRelay(bool engineClients);
};

}  // namespace

TEST_F(ForwardedEngineNetnsTest, SymmetricEnginesHoldASessionThroughARelayEngine) {
  symmetricPairThroughRelay(false);
}

// The same with the clients the engine builds for itself: the hole client
// stays active beside the forwarding client and leaves the relay its peer.
TEST_F(ForwardedEngineNetnsTest, EngineClientsReachASymmetricPeerThroughARelay) {
  symmetricPairThroughRelay(true);
}

void ForwardedEngineNetnsTest::symmetricPairThroughRelay(bool engineClients) {
  auto t = pgharness::makeTwoNats(pgharness::NatKind::Symmetric, pgharness::NatKind::Symmetric);
  pgrendezvous::NatLayerConfig nc;
  nc.probeHosts = {v4(198, 18, 0, 1), v4(198, 18, 0, 2)};
  pgrendezvous::RendezvousNatLayer nat(nc);
  pgrendezvous::RendezvousFwdLayer fwdLayer;
  pgrendezvous::RendezvousConfig rc;
  rc.bind4 = v4(198, 18, 0, 1, 7781);
  rc.inNamespace = true;
  rc.timeoutSec = 180;
  pgrendezvous::RendezvousServer server(rc);
  ASSERT_TRUE(server.AddLayer(&nat, {129, 135, 141, 143, 145}));
  ASSERT_TRUE(server.AddLayer(&fwdLayer, {160, 162, 163}));
  {
    pgharness::NetnsHost::Enter in(t->host("pub"));
    ASSERT_TRUE(server.Start());
  }
  const uint32_t *clock = engineClients ? &now : nullptr;
  FwdEngine a(v4(10, 1, 0, 2), "alpha", t->host("hostA"), clock);
  FwdEngine b(v4(10, 2, 0, 2), "beta", t->host("hostB"), clock);
  FwdEngine r(v4(198, 18, 0, 2), "relay", t->host("pub"), clock);
  engines = {&a.engine, &b.engine, &r.engine};
  const PGAddr servers[] = {server.Addr4()};
  for (Engine *e : engines) {
    enginetest::Inside in(e->ns);
    e->proc->SetProxy(servers, 1);
  }
  // Registered, and the NAT classified and acknowledged.
  ASSERT_TRUE(runUntil(
      [&] {
        for (FwdEngine *e : {&a, &b, &r}) {
          const bool classified = e->hole([](const CPGSockDrivUDP4HoleClt &h) {
            return (h.NatTypeWord() & 0xff) != 0 && !h.ReportPending();
          });
          if (!e->engine.main().usPort || !classified) return false;
        }
        return true;
      },
      6000));
  // The server's full-cone test, which the NAT layer leaves out, played by
  // the test: a stranger reaches the relay's public address unasked, so the
  // relay engine qualifies and offers itself.
  {
    pgharness::NetnsHost::Enter in(t->host("pub"));
    PGSockUdpSocket prober;
    ASSERT_TRUE(prober.Open(0, v4(198, 18, 0, 1), 0, 1, nullptr));
    PGUdp4AddrMsg note;
    note.kind = 140;
    note.addr[0] = pgWireAddr4From(prober.Local());
    note.addr[1] = r.hole([](const CPGSockDrivUDP4HoleClt &h) { return h.PubAddr(); });
    uint8_t out[20];
    prober.Send(out, unsigned(pgUdp4AddrMsgEncode(note, out, sizeof(out))), pgWireAddr4To(note.addr[1]), 0);
  }
  ASSERT_TRUE(runUntil([&] { return fwdLayer.Relays() == 1; }, 3000));

  // Alpha opens a session to beta's main address through the server.
  PGAddr bMain = b.engine.main();
  const unsigned idA = a.engine.layer->Add(&bMain, 0, 5, 0);
  ASSERT_NE(idA, 0u);
  const PGAddr srv = server.Addr4();
  const uint32_t peerB = a.engine.proc->SetPeerAddr(&bMain, idA);
  a.engine.proc->SetPeerProxy(peerB, &srv, nullptr);
  ASSERT_TRUE(runUntil(
      [&] { return a.engine.layer->SockState(idA) == 2 && !b.engine.node.connected.empty(); }, 6000));
  const unsigned idB = b.engine.node.connected[0];
  const PGWireAddr4 pubB = pgWireAddr4From(bMain);
  EXPECT_EQ(a.fwdStatus(pubB), 5u) << "the session runs through the relay";
  EXPECT_FALSE(a.hole([&](const CPGSockDrivUDP4HoleClt &h) { return h.PeerPath(pubB, nullptr); }));
  EXPECT_GE(fwdLayer.Confirmed(), 1u);
  // The transport sees the path as one through a forwarding relay.
  uint32_t through = 0;
  PGAddr self{}, peer{}, local{}, remote{}, proxy{}, relay{};
  ASSERT_EQ(a.engine.proc->GetPeerAddrInfo(peerB, &through, &self, &peer, &local, &remote, &proxy, &relay),
            1);
  EXPECT_EQ(through, 24u);
  EXPECT_EQ(pgWireAddr4From(remote), r.hole([](const CPGSockDrivUDP4HoleClt &h) { return h.PubAddr(); }));
  for (unsigned p = 0; p < 4; ++p) {
    EXPECT_TRUE(deliver(a.engine, idA, b.engine, idB, p, 3000)) << "prio " << p;
    EXPECT_TRUE(deliver(b.engine, idB, a.engine, idA, p, 3000, kPGSendEncrypt)) << "prio " << p;
  }
  EXPECT_EQ(r.fwd().Inspect([](const CPGSockDrivUDP4FwdClt &f) { return f.PairCount(); }), 1u);
  for (Engine *e : engines) {
    enginetest::Inside in(e->ns);
    e->layer->Clean();
    e->proc->Clean();
  }
  engines.clear();
  server.Stop();
}
