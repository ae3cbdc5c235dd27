// Two whole UDP4 drivers with their NAT clients behind the wire harness's
// routers: station A behind a cone router, station B behind a symmetric one
// that draws every mapping's port at random. The test server's NAT layer
// tells B what a real server would know about its router (a scanned rule:
// step 1, 16 ranges); B meets A from its port socket pool while A sprays
// B's likely ports, and data then flows both ways through B's pool socket.
//
// Router B maps its pool sockets' traffic into 16 ports (4096..4111, all
// within A's spray, so the test does not depend on luck), its main socket's
// traffic to the server and probe hosts into 30001..30040 (outside the spray,
// so the main socket cannot be found by it instead), and the main socket's
// traffic to anyone else into 30041..30080: were both drawn from one range,
// the mapping toward A would be the one the server saw (the address A sends
// to) once in 40 runs, and A and B would meet through B's main socket
// without the pool. Everything else is the drivers' own work; the
// test only steps their seconds and their 100 ms timer, and reads their
// descriptors as the transport would.
#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <memory>
#include <vector>

#include "CPGSockDrivUDP4NatClients.h"
#include "NetnsTopology.h"
#include "PGSockPeer.h"
#include "PGWireUdp4.h"
#include "RendezvousNatLayer.h"
#include "RendezvousServer.h"

using namespace pgharness;
using pgrendezvous::NatLayerConfig;
using pgrendezvous::NatView;
using pgrendezvous::RendezvousConfig;
using pgrendezvous::RendezvousNatLayer;
using pgrendezvous::RendezvousServer;

namespace {

PGAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0, uint16_t flag = 0) {
  PGAddr addr = pgWireAddr4To(pgWireAddr4(a, b, c, d, port));
  addr.usFlag = flag;
  return addr;
}

// The transport as the driver sees it: the descriptors it must read (with
// their private values), the data delivered, the peers reported.
class Proc final : public IPGSocketProc {
 public:
  void OnAddr(uint32_t, const PGAddr *, uint32_t) override {}
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t priv) override {
    if (mask)
      fds[int(fd)] = priv;
    else
      fds.erase(int(fd));
    if (mask && priv == 3) ++poolBound;
  }
  uint32_t OnReceive(uint32_t, const PGAddr *src, PGSocketBuf *buf, uint32_t) override {
    data.push_back(
        {*src, std::vector<uint8_t>(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength)});
    return 0;
  }
  int PostMsg(uint32_t, uint32_t type, uint32_t a, uint32_t b) override {
    msgs.push_back({type, a, b});
    return 1;
  }
  void OnPeerAddr(uint32_t, const PGAddr *addr, uint32_t up) override {
    if (up) reached.push_back(*addr);
  }
  void OnReport(uint32_t, uint32_t) override {}
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *) override {}
  void SetFdMask(uint32_t, uint32_t, uint32_t, uint32_t) override {}

  std::map<int, uint32_t> fds;
  unsigned poolBound = 0;
  std::vector<std::pair<PGAddr, std::vector<uint8_t>>> data;
  std::vector<PGAddr> reached;
  struct Msg {
    uint32_t type, a, b;
  };
  std::vector<Msg> msgs;
};

// One station: its driver, its clients and its namespace.
struct Station {
  Station(NetnsHost &h, const PGAddr &bind, const PGAddr &server) : host(h) {
    auto c = std::make_unique<CPGSockDrivUDP4NatClients>();
    nat = c.get();
    PGSockNetEnv net;
    net.listAddrs = [](PGAddr *, unsigned, unsigned) { return 0u; };
    net.selectAddr = [bind](PGAddr *out, const PGAddr &) {
      *out = bind;
      return true;
    };
    driv = std::make_unique<CPGSockDrivUDP4>(net, std::move(c));
    NetnsHost::Enter in(host);
    const PGSocketDrivConfig config{0, 64, 0, 0};
    ok = driv->Initialize(0, &proc, &config) == 1;
    driv->SetLocalAddr(&bind);
    driv->SetInitProxy(&server);
    ok = ok && driv->Enable(1) == 1;
  }
  ~Station() {
    NetnsHost::Enter in(host);
    driv->Enable(0);
    driv->Clean();
  }
  // One 100 ms step: read what waits, run the queued driver messages, the
  // stepping timer and, every tenth step, the driver's second.
  void step(unsigned n) {
    NetnsHost::Enter in(host);
    for (int round = 0; round < 4; ++round) {
      std::vector<pollfd> p;
      for (const auto &[fd, priv] : proc.fds) p.push_back({fd, POLLIN, 0});
      if (::poll(p.data(), p.size(), round == 0 ? 5 : 0) <= 0) break;
      for (const pollfd &f : p)
        if ((f.revents & POLLIN) && proc.fds.count(f.fd))
          driv->SelectProc(f.fd, kPGSockReadable, proc.fds[f.fd], 0);
    }
    std::vector<Proc::Msg> msgs;
    msgs.swap(proc.msgs);
    for (const Proc::Msg &m : msgs)
      if (m.type != 0) driv->MsgProc(m.type, m.a, m.b);
    if (nat->StepTimerOn()) driv->MsgProc(4, 0, 0);
    if (n % 10 == 0) driv->TimerProc(0);
  }
  PGWireAddr4 pub() {
    return nat->WithHole([](CPGSockDrivUDP4HoleClt &h) { return h.PubAddr(); });
  }
  bool replySeen() {
    return nat->WithHole([](CPGSockDrivUDP4HoleClt &h) { return h.ReplySeen() && h.NatTypeWord() != 0; });
  }
  // Sends one engine datagram (kind 2, carrying tag) to the peer.
  void send(const PGAddr &peer, const PGAddr &server, uint8_t tag) {
    NetnsHost::Enter in(host);
    uint8_t raw[64 + 8] = {};
    raw[64 + 1] = 2;
    raw[64 + 4] = tag;
    PGSocketBuf buf{raw, 64, sizeof(raw), 8};
    driv->Send(0, &peer, &buf, &server, 0);
  }
  bool heard(const PGAddr &peer, uint8_t tag) const {
    for (const auto &[src, bytes] : proc.data)
      if (pgSockAddrEqual(src, peer) && bytes.size() == 8 && bytes[4] == tag) return true;
    return false;
  }

  NetnsHost &host;
  Proc proc;
  CPGSockDrivUDP4NatClients *nat = nullptr;
  std::unique_ptr<CPGSockDrivUDP4> driv;
  bool ok = false;
};

class CPGSockDrivUDP4NatClientsNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override { isolateProcessNetwork(); }
};

}  // namespace

TEST_F(CPGSockDrivUDP4NatClientsNetnsTest, ConeToSymmetricMeetsThroughThePoolAndSpray) {
  auto t = makeTwoNats(NatKind::Cone, NatKind::Symmetric);
  // Router B's port ranges (before its own fully-random masquerade).
  t->nft(t->host("natB"),
         "table ip narrow {\n"
         "  chain post {\n"
         "    type nat hook postrouting priority srcnat - 1; policy accept;\n"
         "    oifname \"pub0\" udp sport 5000 ip daddr { 198.18.0.1, 198.18.0.2 } masquerade to :30001-30040 "
         "fully-random\n"
         "    oifname \"pub0\" udp sport 5000 masquerade to :30041-30080 fully-random\n"
         "    oifname \"pub0\" meta l4proto udp masquerade to :4096-4111 fully-random\n"
         "  }\n"
         "}\n");
  NatLayerConfig nc;
  nc.probeHosts = {v4(198, 18, 0, 1), v4(198, 18, 0, 2)};
  NatView view;
  const uint8_t routerB[4] = {198, 18, 0, 12};
  std::copy(routerB, routerB + 4, view.ip);
  view.natType = 3;
  view.rule = 5;
  const uint8_t param[4] = {0, 1, 16, 1};
  std::copy(param, param + 4, view.param);
  nc.views = {view};
  RendezvousNatLayer layer(nc);
  RendezvousConfig config;
  config.bind4 = v4(198, 18, 0, 1, 7781);
  config.inNamespace = true;
  config.timeoutSec = 120;
  RendezvousServer srv(config);
  ASSERT_TRUE(srv.AddLayer(&layer, {129, 135, 141, 143, 145}));
  {
    NetnsHost::Enter in(t->host("pub"));
    ASSERT_TRUE(srv.Start());
  }
  const PGAddr server = srv.Addr4();
  {
    Station a(t->host("hostA"), v4(10, 1, 0, 2, 5000, 1), server);
    Station b(t->host("hostB"), v4(10, 2, 0, 2, 5000, 1), server);
    ASSERT_TRUE(a.ok && b.ok);
    // Both learn their public addresses and NATs (A by its probe servers,
    // B from the server's view, which opens its pool).
    unsigned n = 1;
    for (; n < 300 && !(a.replySeen() && b.replySeen()); ++n) {
      a.step(n);
      b.step(n);
    }
    ASSERT_TRUE(a.replySeen() && b.replySeen());
    const unsigned classified = n;
    EXPECT_EQ(a.nat->WithHole([](CPGSockDrivUDP4HoleClt &h) { return h.NatTypeWord() & 0xff; }), 2u);
    EXPECT_TRUE(b.nat->WithHole([](CPGSockDrivUDP4HoleClt &h) { return h.Pool().Open(); }));
    const PGAddr pubA = pgWireAddr4To(a.pub()), pubB = pgWireAddr4To(b.pub());
    EXPECT_GE(pubB.usPort, 30001);
    EXPECT_LE(pubB.usPort, 30040);
    // Each keeps sending to the other until both have heard the other.
    const unsigned until = n + 400;
    for (; n < until && !(a.heard(pubB, 0xB) && b.heard(pubA, 0xA)); ++n) {
      a.send(pubB, server, 0xA);
      b.send(pubA, server, 0xB);
      a.step(n);
      b.step(n);
    }
    SCOPED_TRACE(testing::Message() << "classified after " << classified << " steps, then "
                                    << n - classified);
    EXPECT_TRUE(a.heard(pubB, 0xB)) << "A heard B";
    EXPECT_TRUE(b.heard(pubA, 0xA)) << "B heard A";
    // B's side of the path is a pool socket bound to A and read by the
    // transport; A reached B on one of the pool's mapped ports.
    EXPECT_GE(b.proc.poolBound, 1u);
    ASSERT_FALSE(a.proc.reached.empty());
    PGWireAddr4 path;
    ASSERT_TRUE(a.nat->WithHole([&](CPGSockDrivUDP4HoleClt &h) { return h.PeerPath(b.pub(), &path); }));
    EXPECT_GE(path.port, 4096);
    EXPECT_LE(path.port, 4111);
  }
  srv.Stop();
  t.reset();
}
