// Forwarding through a relay engine across the wire harness's NAT routers:
// two stations behind fully-random (symmetric) routers cannot punch a hole,
// so their UDP4 drivers carry the engine datagrams through a third
// station's driver on the public segment, coordinated by the test
// rendezvous server's NAT (L2) and forwarding (L3) layers. Then the relay
// refuses a pair beyond its session limit, and its pair expires once the
// endpoints fall silent.
//
// Each station is a real UDP4 driver with the hole client inside the
// forwarding clients, in its own namespace, stepped by hand: a driver
// second is one pass of the loop below, and only the datagrams are real.
#include <gtest/gtest.h>
#include <poll.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP4FwdClients.h"
#include "CPGSockDrivUDP4HoleClt.h"
#include "NetnsTopology.h"
#include "PGSockUdpSocket.h"
#include "PGWireUdp4.h"
#include "RendezvousFwdLayer.h"
#include "RendezvousHoleKit.h"
#include "RendezvousNatLayer.h"
#include "RendezvousServer.h"

namespace RendezvousFwdLayerNetnsTestFile {  // own names in a unity batch

using namespace pgharness;
using pgrendezvous::FwdLayerConfig;
using pgrendezvous::NatLayerConfig;
using pgrendezvous::RendezvousConfig;
using pgrendezvous::RendezvousFwdLayer;
using pgrendezvous::RendezvousNatLayer;
using pgrendezvous::RendezvousServer;

namespace {

PGAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
  return pgWireAddr4To(pgWireAddr4(a, b, c, d, port));
}

// The transport as one station's driver sees it: descriptors, queue
// messages run by the loop, datagrams and peer reports recorded.
struct RecProc final : IPGSocketProc {
  void OnAddr(uint32_t, const PGAddr *, uint32_t) override {}
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t priv) override {
    if (mask && priv == 0) this->fd = int(fd);
  }
  uint32_t OnReceive(uint32_t, const PGAddr *src, PGSocketBuf *buf, uint32_t) override {
    received.push_back(
        {pgWireAddr4From(*src),
         std::vector<uint8_t>(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength)});
    return 1;
  }
  int PostMsg(uint32_t, uint32_t type, uint32_t a, uint32_t b) override {
    std::lock_guard lock(mutex);
    if (msgs.size() < 256) msgs.push_back({type, a, b});
    return 1;
  }
  void OnPeerAddr(uint32_t, const PGAddr *addr, uint32_t up) override {
    peers.push_back({pgWireAddr4From(*addr), up});
  }
  void OnReport(uint32_t, uint32_t) override {}
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *) override {}
  void SetFdMask(uint32_t, uint32_t, uint32_t, uint32_t) override {}

  int fd = -1;
  std::mutex mutex;
  std::deque<std::vector<uint32_t>> msgs;
  std::vector<std::pair<PGWireAddr4, std::vector<uint8_t>>> received;
  std::vector<std::pair<PGWireAddr4, uint32_t>> peers;
};

// One station: its driver with the hole client inside the forwarding
// clients (RendezvousHoleKit.h), and the transport's part recorded.
struct Station {
  Station(NetnsHost &host, const PGAddr &local, const PGAddr &server) : host(host), server(server) {
    PGSockNetEnv net;
    net.listAddrs = [local](PGAddr *out, unsigned room, unsigned family) -> unsigned {
      if (family != 0 || room == 0) return 0;
      out[0] = local;
      return 1;
    };
    net.selectAddr = [local](PGAddr *out, const PGAddr &) {
      *out = local;
      return true;
    };
    driv = std::make_unique<CPGSockDrivUDP4>(net, &clients.fwd);
    PGAddr bind = local;
    bind.usFlag = 1;
    driv->SetLocalAddr(&bind);
  }
  bool start() {
    const PGSocketDrivConfig config{0, 64, 0, 0};
    if (!driv->Initialize(0, &proc, &config)) return false;
    driv->SetInitProxy(&server);
    NetnsHost::Enter in(host);
    return driv->Enable(1) == 1;
  }
  ~Station() { driv->Clean(); }

  // Reads what arrived within waitMs, then runs the queued messages.
  void pump(int waitMs) {
    pollfd p{proc.fd, POLLIN, 0};
    while (proc.fd >= 0 && ::poll(&p, 1, waitMs) > 0) {
      driv->SelectProc(proc.fd, kPGSockReadable, 0, driv->Second() * 1000);
      waitMs = 0;
    }
    for (;;) {
      std::vector<uint32_t> m;
      {
        std::lock_guard lock(proc.mutex);
        if (proc.msgs.empty()) break;
        m = proc.msgs.front();
        proc.msgs.pop_front();
      }
      driv->MsgProc(m[0], m[1], m[2]);
    }
  }
  void second() { driv->TimerProc(driv->Second() * 1000); }
  // One engine datagram (a session kind) to a peer, as the transport sends.
  int send(const PGWireAddr4 &peer, uint8_t tag) {
    uint8_t frame[kPGSocketBufHeadroom + 16] = {};
    uint8_t *d = frame + kPGSocketBufHeadroom;
    d[1] = 5;
    d[4] = tag;
    PGSocketBuf buf{frame, kPGSocketBufHeadroom, uint32_t(sizeof(frame)), 16};
    const PGAddr dst = pgWireAddr4To(peer);
    return driv->Send(0, &dst, &buf, &server, 0);
  }
  PGWireAddr4 pub() const { return clients.inner.hole.PubAddr(); }
  CPGSockDrivUDP4HoleClt &hole() { return clients.inner.hole; }

  NetnsHost &host;
  PGAddr server;
  RecProc proc;
  rendezvoustest::FwdStationClients clients;
  std::unique_ptr<CPGSockDrivUDP4> driv;
};

class FwdRelayNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override { isolateProcessNetwork(); }
};

// Runs every station's second and pumps until done() or the step limit.
template <typename Done>
bool stepUntil(std::vector<Station *> stations, unsigned steps, Done done, int waitMs = 40) {
  for (unsigned i = 0; i < steps; ++i) {
    if (done()) return true;
    for (Station *s : stations) s->second();
    for (Station *s : stations) s->pump(waitMs);
  }
  return done();
}

}  // namespace

TEST_F(FwdRelayNetnsTest, SymmetricPeersTalkThroughARelayThatKeepsItsLimitAndExpiry) {
  auto t = makeTwoNats(NatKind::Symmetric, NatKind::Symmetric);
  NatLayerConfig nc;
  nc.probeHosts = {v4(198, 18, 0, 1), v4(198, 18, 0, 2)};
  RendezvousNatLayer nat(nc);
  FwdLayerConfig fc;
  fc.overbook = true;  // the relay's own limit is under test
  RendezvousFwdLayer fwdLayer(fc);
  RendezvousConfig config;
  config.bind4 = v4(198, 18, 0, 1, 7781);
  config.inNamespace = true;
  config.timeoutSec = 120;
  RendezvousServer srv(config);
  ASSERT_TRUE(srv.AddLayer(&nat, {129, 135, 141, 143, 145}));
  ASSERT_TRUE(srv.AddLayer(&fwdLayer, {160, 162, 163}));
  {
    NetnsHost::Enter in(t->host("pub"));
    ASSERT_TRUE(srv.Start());
  }
  const PGAddr server = srv.Addr4();
  Station a(t->host("hostA"), v4(10, 1, 0, 2), server);
  Station b(t->host("hostB"), v4(10, 2, 0, 2), server);
  Station c(t->host("hostA"), v4(10, 1, 0, 2), server);  // a second station behind A's router
  Station r(t->host("pub"), v4(198, 18, 0, 2), server);
  const uint32_t one = 1;
  static_cast<IPGSocketUDP4Priv *>(r.driv->GetPriv(0))
      ->PrivSetOption(CPGSockDrivUDP4FwdClt::kOptMaxSess, &one);
  for (Station *s : {&a, &b, &c, &r}) ASSERT_TRUE(s->start());
  std::vector<Station *> all = {&a, &b, &c, &r};

  // Everyone classified and acknowledged: the endpoints symmetric, the relay cone.
  ASSERT_TRUE(stepUntil(all, 60, [&] {
    for (Station *s : all)
      if ((s->hole().NatTypeWord() & 0xff) == 0 || s->hole().ReportPending()) return false;
    return true;
  }));
  EXPECT_EQ(a.hole().NatTypeWord() & 0xff, 3u);
  EXPECT_EQ(b.hole().NatTypeWord() & 0xff, 3u);
  ASSERT_EQ(r.hole().NatTypeWord() & 0xff, 2u);
  // The server's full-cone test, which the NAT layer leaves out, played by
  // the test: a stranger reaches the relay's public address unasked.
  {
    NetnsHost::Enter in(t->host("pub"));
    PGSockUdpSocket prober;
    ASSERT_TRUE(prober.Open(0, v4(198, 18, 0, 1), 0, 1, nullptr));
    PGUdp4AddrMsg note;
    note.kind = 140;
    note.addr[0] = pgWireAddr4From(prober.Local());
    note.addr[1] = r.pub();
    uint8_t out[20];
    prober.Send(out, unsigned(pgUdp4AddrMsgEncode(note, out, sizeof(out))), pgWireAddr4To(r.pub()), 0);
  }
  ASSERT_TRUE(stepUntil(all, 30, [&] { return fwdLayer.Relays() == 1; }));
  EXPECT_EQ(r.clients.fwd.Inspect([](const CPGSockDrivUDP4FwdClt &f) { return f.RelayStatus(); }),
            CPGSockDrivUDP4FwdClt::kRelayOffer);

  // A sends to B every second: no hole opens, a relay is asked for after
  // B stayed silent, and the datagrams then arrive at B from A.
  const PGWireAddr4 pubA = a.pub(), pubB = b.pub(), pubC = c.pub();
  auto heardFrom = [](Station &s, const PGWireAddr4 &from) {
    for (const auto &[src, data] : s.proc.received)
      if (src == from && data.size() == 16 && data[1] == 5) return true;
    return false;
  };
  ASSERT_TRUE(stepUntil(all, 60, [&] {
    a.send(pubB, 0xa1);
    return heardFrom(b, pubA);
  }));
  EXPECT_FALSE(a.hole().PeerPath(pubB, nullptr));
  EXPECT_EQ(a.clients.fwd.Inspect([&](const CPGSockDrivUDP4FwdClt &f) { return f.FwdStatus(pubB); }), 5u);
  // And back.
  ASSERT_TRUE(stepUntil(all, 10, [&] {
    b.send(pubA, 0xb1);
    return heardFrom(a, pubB);
  }));
  EXPECT_EQ(r.clients.fwd.Inspect([](const CPGSockDrivUDP4FwdClt &f) { return f.PairCount(); }), 1u);
  EXPECT_GE(fwdLayer.Confirmed(), 1u);

  // C wants B too; the server assigns the same relay, which already carries
  // its one pair and refuses the second.
  stepUntil(all, 25, [&] {
    c.send(pubB, 0xc1);
    a.send(pubB, 0xa2);
    return false;
  });
  EXPECT_GE(fwdLayer.Assigned(), 2u);
  EXPECT_FALSE(heardFrom(b, pubC));
  EXPECT_NE(c.clients.fwd.Inspect([&](const CPGSockDrivUDP4FwdClt &f) { return f.FwdStatus(pubB); }), 5u);
  EXPECT_EQ(r.clients.fwd.Inspect([](const CPGSockDrivUDP4FwdClt &f) { return f.PairCount(); }), 1u);
  EXPECT_GE(r.clients.fwd.Inspect([](const CPGSockDrivUDP4FwdClt &f) { return f.PairsRefused(); }), 1u);

  // The endpoints go quiet (their drivers stop): the relay drops the pair
  // after 29 idle seconds and offers itself again.
  std::vector<Station *> relayOnly = {&r};
  EXPECT_TRUE(stepUntil(
      relayOnly, 40,
      [&] {
        return r.clients.fwd.Inspect([](const CPGSockDrivUDP4FwdClt &f) { return f.PairCount(); }) == 0;
      },
      5));
  EXPECT_EQ(r.clients.fwd.Inspect([](const CPGSockDrivUDP4FwdClt &f) { return f.RelayStatus(); }),
            CPGSockDrivUDP4FwdClt::kRelayOffer);
  for (Station *s : all) s->driv->Enable(0);
  srv.Stop();
  t.reset();
}

}  // namespace RendezvousFwdLayerNetnsTestFile
