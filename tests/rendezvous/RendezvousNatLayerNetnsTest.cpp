// The hole client behind the wire harness's NAT routers, against the test
// rendezvous server's NAT layer on the public segment: a cone router
// (masquerade keeping the port) is classified as cone, a fully-random one
// as symmetric, and the report is acknowledged. The client runs on a
// hand-stepped second; only the datagrams are real.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>

#include "CPGSockDrivUDP4HoleClt.h"
#include "CPGSockDrivUDP4NatAgeClt.h"
#include "NetnsTopology.h"
#include "PGSockUdpSocket.h"
#include "PGWireUdp4.h"
#include "RendezvousNatLayer.h"
#include "RendezvousServer.h"

namespace RendezvousNatLayerNetnsTestFile {  // own names in a unity batch

using namespace pgharness;
using pgrendezvous::NatLayerConfig;
using pgrendezvous::RendezvousConfig;
using pgrendezvous::RendezvousNatLayer;
using pgrendezvous::RendezvousServer;

namespace {

PGAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
  return pgWireAddr4To(pgWireAddr4(a, b, c, d, port));
}

// The hole client's socket: a plain UDP socket opened inside a namespace.
struct SockLink final : IPGHoleLink {
  int Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned ttl) override {
    return sock.Send(data, length, pgWireAddr4To(dst), ttl);
  }
  void OnAddr(const PGWireAddr4 &, uint32_t) override {}
  void OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) override {
    if (flag == 1) reached.push_back(peer);
  }
  std::vector<PGWireAddr4> reached;
  // Opens the socket on local inside the host's namespace.
  bool openIn(NetnsHost &host, const PGAddr &local) {
    NetnsHost::Enter in(host);
    return sock.Open(0, local, 0, 1, nullptr);
  }
  // Feeds what arrives within waitMs to the client.
  void pump(CPGSockDrivUDP4HoleClt &clt, uint32_t now, int waitMs) {
    pollfd p{sock.Fd(), POLLIN, 0};
    while (::poll(&p, 1, waitMs) > 0) {
      uint8_t in[512];
      PGAddr from{};
      const int n = sock.Receive(in, sizeof(in), &from);
      if (n > 0) clt.OnControl(pgWireAddr4From(from), in, unsigned(n), now);
      waitMs = 50;
    }
  }
  PGSockUdpSocket sock;
};

// The test rendezvous server with its NAT layer at 198.18.0.1:7781 on the
// public segment.
struct NatServer {
  NatServer(const NatLayerConfig &nc, uint32_t timeoutSec) : layer(nc), srv(config(timeoutSec)) {}
  static RendezvousConfig config(uint32_t timeoutSec) {
    RendezvousConfig config;
    config.bind4 = v4(198, 18, 0, 1, 7781);
    config.inNamespace = true;
    config.timeoutSec = timeoutSec;
    return config;
  }
  // Adds the NAT layer and starts the server inside pub.
  bool start(NetnsHost &pub) {
    if (!srv.AddLayer(&layer, {129, 135, 141, 143, 145})) return false;
    NetnsHost::Enter in(pub);
    return srv.Start();
  }
  RendezvousNatLayer layer;
  RendezvousServer srv;
};

class HoleCltNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override { isolateProcessNetwork(); }
};

}  // namespace

TEST_F(HoleCltNetnsTest, ConeRouterIsConeAndFullyRandomIsSymmetric) {
  auto t = makeTwoNats(NatKind::Cone, NatKind::Symmetric);
  NatLayerConfig nc;
  nc.probeHosts = {v4(198, 18, 0, 1), v4(198, 18, 0, 2)};
  NatServer rv(nc, 60);
  ASSERT_TRUE(rv.start(t->host("pub")));
  RendezvousServer &srv = rv.srv;
  struct Side {
    const char *host;
    PGAddr local;
    uint32_t type;
  };
  const Side sides[] = {{"hostA", v4(10, 1, 0, 2), 2}, {"hostB", v4(10, 2, 0, 2), 3}};
  for (const Side &s : sides) {
    SockLink link;
    ASSERT_TRUE(link.openIn(t->host(s.host), s.local));
    CPGSockDrivUDP4HoleClt clt(link, nullptr);
    clt.SetLocalAddr(pgWireAddr4From(link.sock.Local()));
    clt.SetInitProxy(pgWireAddr4From(srv.Addr4()), 1);
    clt.Enable(1);
    // A bounded number of steps: each waits for what the step provoked.
    for (uint32_t now = 1; now < 30 && (clt.NatTypeWord() == 0 || clt.ReportPending()); ++now) {
      clt.LoopTick(now);
      link.pump(clt, now, 500);
    }
    EXPECT_TRUE(clt.ReplySeen()) << s.host;
    EXPECT_EQ(clt.PubAddr().ip[3], s.host[4] == 'A' ? 11 : 12) << s.host << ": the router's public address";
    EXPECT_EQ(clt.NatTypeWord() & 0xff, s.type) << s.host;
    EXPECT_FALSE(clt.ReportPending()) << s.host << ": the server acknowledged the report";
  }
  srv.Stop();
  t.reset();
}

// The server's full-cone test: a station on the public segment (no router)
// hears the layer's tester, which it never contacted, and reports itself
// full cone; a station behind a cone router never hears it (its router
// lets in only what answers its own traffic) and stays a plain cone.
TEST_F(HoleCltNetnsTest, FullConeTestTellsAnOpenStationFromACone) {
  auto t = makeTwoNats(NatKind::Cone, NatKind::Cone);
  NatLayerConfig nc;
  nc.probeHosts = {v4(198, 18, 0, 1), v4(198, 18, 0, 2)};
  nc.fullConeTest = true;
  NatServer rv(nc, 60);
  ASSERT_TRUE(rv.start(t->host("pub")));
  struct Side {
    const char *host;
    PGAddr local;
    bool fullCone;
  };
  const Side sides[] = {{"pub", v4(198, 18, 0, 2), true}, {"hostA", v4(10, 1, 0, 2), false}};
  for (const Side &s : sides) {
    SockLink link;
    ASSERT_TRUE(link.openIn(t->host(s.host), s.local));
    CPGSockDrivUDP4HoleClt clt(link, nullptr);
    clt.SetLocalAddr(pgWireAddr4From(link.sock.Local()));
    clt.SetInitProxy(pgWireAddr4From(rv.srv.Addr4()), 1);
    clt.Enable(1);
    const uint64_t testsBefore = rv.layer.ConeTests();
    // Classified and acknowledged, then a few more loops for the test's
    // answer (a full cone reports again).
    uint32_t now = 1, settled = 0;
    for (; now < 40 && settled < 4; ++now) {
      clt.LoopTick(now);
      link.pump(clt, now, 300);
      const bool done = clt.NatTypeWord() != 0 && !clt.ReportPending() && rv.layer.ConeTests() > testsBefore;
      settled = done ? settled + 1 : 0;
    }
    EXPECT_EQ(rv.layer.ConeTests(), testsBefore + 1) << s.host << ": tested once";
    EXPECT_EQ((clt.NatTypeWord() & 0x100) != 0, s.fullCone) << s.host << " " << clt.NatTypeWord();
    EXPECT_FALSE(clt.ReportPending()) << s.host;
  }
  rv.srv.Stop();
  t.reset();
}

// The NAT age probe behind the cone router with its UDP conntrack time-out
// set to 3 s. The server answers after keep x 60 ms (checked once a real
// second, so up to 1 s later) and a probe step lasts keep + 5 client seconds
// of 60 ms each. An answer gets through only while the mapping lives: keep
// 50 and above (3 s or more) never, keep 30 and below (at most 2.8 s)
// always, so the probe reports a keep time from 25 to 45.
TEST_F(HoleCltNetnsTest, NatAgeProbeFindsTheRoutersUdpTimeout) {
  constexpr uint32_t kSecondMs = 60;
  auto t = makeTwoNats(NatKind::Cone, NatKind::Cone);
  t->host("natA").must({"sysctl", "-qw", "net.netfilter.nf_conntrack_udp_timeout=3"});
  NatLayerConfig nc;
  nc.ageSecondMs = kSecondMs;
  NatServer rv(nc, 120);
  ASSERT_TRUE(rv.start(t->host("pub")));
  RendezvousServer &srv = rv.srv;
  struct Owner final : IPGNatKeepOwner {
    uint32_t NatKeep() const override { return keep; }
    void TakeNatKeep(uint32_t k) override { keep = k; }
    uint32_t keep = 10;
  } owner;
  {
    NetnsHost::Enter in(t->host("hostA"));  // the probe's socket lives there
    PGNatAgeUdpLink link(v4(10, 1, 0, 2));
    CPGSockDrivUDP4NatAgeClt age(link, owner);
    age.Arm();
    age.SetServer(pgWireAddr4From(srv.Addr4()));
    age.RaiseRestart();
    age.Restart(1);
    ASSERT_TRUE(age.Running());
    for (uint32_t now = 1; age.Running() && now < 600; ++now) {
      ::poll(nullptr, 0, int(kSecondMs));
      age.TimerProc(now);
    }
    EXPECT_FALSE(age.Running());
  }
  EXPECT_GE(owner.keep, 25u);
  EXPECT_LE(owner.keep, 45u);
  srv.Stop();
  t.reset();
}

// Two stations behind cone routers find a direct path: each first learns
// its public address from the server, then sends to the other; the
// extended exchange through the server punches both routers.
TEST_F(HoleCltNetnsTest, ConeToConeGetsADirectPath) {
  auto t = makeTwoNats(NatKind::Cone, NatKind::Cone);
  NatLayerConfig nc;
  nc.probeHosts = {v4(198, 18, 0, 1), v4(198, 18, 0, 2)};
  NatServer rv(nc, 60);
  ASSERT_TRUE(rv.start(t->host("pub")));
  RendezvousServer &srv = rv.srv;
  const PGWireAddr4 server = pgWireAddr4From(srv.Addr4());
  SockLink la, lb;
  ASSERT_TRUE(la.openIn(t->host("hostA"), v4(10, 1, 0, 2)));
  ASSERT_TRUE(lb.openIn(t->host("hostB"), v4(10, 2, 0, 2)));
  CPGSockDrivUDP4HoleClt a(la, nullptr), b(lb, nullptr);
  for (auto [link, clt] : {std::pair{&la, &a}, std::pair{&lb, &b}}) {
    clt->SetLocalAddr(pgWireAddr4From(link->sock.Local()));
    clt->SetInitProxy(server, 1);
    clt->Enable(1);
  }
  for (uint32_t now = 1; now < 30 && !(a.ReplySeen() && b.ReplySeen()); ++now) {
    for (auto [link, clt] : {std::pair{&la, &a}, std::pair{&lb, &b}}) {
      clt->LoopTick(now);
      link->pump(*clt, now, 200);
    }
  }
  ASSERT_TRUE(a.ReplySeen() && b.ReplySeen());
  const PGWireAddr4 pubA = a.PubAddr(), pubB = b.PubAddr();
  PGWireAddr4 pathA, pathB;
  for (uint64_t ms = 10000; ms < 20000 && !(a.PeerPath(pubB, &pathA) && b.PeerPath(pubA, &pathB));
       ms += 100) {
    a.HoleCheck(pubB, &server, ms);
    b.HoleCheck(pubA, &server, ms);
    la.pump(a, 30, 50);
    lb.pump(b, 30, 50);
  }
  ASSERT_TRUE(a.PeerPath(pubB, &pathA));
  ASSERT_TRUE(b.PeerPath(pubA, &pathB));
  // The path is each router's public mapping: straight, not via the server.
  EXPECT_EQ(pathA, pubB);
  EXPECT_EQ(pathB, pubA);
  // Every connect reply reports the peer again; only the peer is reported.
  ASSERT_FALSE(la.reached.empty());
  ASSERT_FALSE(lb.reached.empty());
  for (const PGWireAddr4 &r : la.reached) EXPECT_EQ(r, pubB);
  for (const PGWireAddr4 &r : lb.reached) EXPECT_EQ(r, pubA);
  srv.Stop();
  t.reset();
}

}  // namespace RendezvousNatLayerNetnsTestFile
