// Two client transports with the engine's connect protocol and real UDP
// drivers on 127.0.0.2 and 127.0.0.3 register at the test rendezvous server
// (127.0.0.1, its own thread) and connect to each other through it. The
// clients run by hand on a fake clock, so no test waits for real seconds.
#include "RendezvousServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "CPGSockConnect.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSocketProc.h"
#include "Netns.h"
#include "PGLog.h"
#include "PGWirePath.h"
#include "RendezvousTestKit.h"

namespace RendezvousServerTestFile {  // own names in a unity batch

using pgrendezvous::IRendezvousLayer;
using pgrendezvous::RendezvousConfig;
using pgrendezvous::RendezvousServer;

namespace {

using rendezvoustest::ip4;

std::string text(const PGAddr &a) {
  char buf[64];
  pgAddrToStr(&a, buf, sizeof(buf));
  return buf;
}

class Up final : public IPGSocketProcUp {
 public:
  void SockEventData(const PGAddr *, PGSocketBuf *, uint32_t, uint32_t, uint32_t) override { ++data; }
  void SockEventConnect(uint32_t sockId, uint32_t action) override {
    events.push_back("connect " + std::to_string(sockId) + " " + std::to_string(action));
  }
  void SockEventReport(uint32_t sockId, uint32_t code) override {
    events.push_back("report " + std::to_string(sockId) + " " + std::to_string(code));
  }
  void SockEventPath(uint32_t, uint32_t add, uint32_t, uint32_t) override { paths += add ? 1 : -1; }
  void BatchFlush() override {}
  bool has(const std::string &e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  std::vector<std::string> events;
  int data = 0;
  int paths = 0;
};

// A client station: its own transport, hand-run on a shared fake clock.
struct Station {
  Station(uint8_t last, const std::string &name, std::atomic<uint32_t> &clock) {
    udp4 = rendezvoustest::hostUdp4(ip4(last));
    env.up = &up;
    env.proto = &proto;
    env.drivers[kPGDrivUDP4] = udp4.get();
    env.drivers[kPGDrivUDP6] = &absent6;
    env.nowMs = [&clock] { return clock.load(); };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 16;
    EXPECT_EQ(proc->Initialize(1, config), 1);
    proc->SetName(name.c_str());
  }
  ~Station() { proc->Clean(); }
  PGAddr main() {
    PGAddr out{};
    proc->ThisStaAddrGet(&out, 2);
    return out;
  }
  Up up;
  CPGSockConnect proto;
  PGSockDrivAbsent absent6;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSockDrivUDP4> udp4;
  std::unique_ptr<CPGSocketProc> proc;
};

class RendezvousServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    if (getenv("RV_LOG")) {
      pgLogOpen(0xff, nullptr, nullptr, 0, 0);
      pgLogCallbackAdd([](unsigned, const char *line) { fprintf(stderr, "%s\n", line); });
    }
  }
  void startServer(RendezvousConfig config = {}) {
    config.bind4 = ip4(1);
    config.timeoutSec = 60;
    server = std::make_unique<RendezvousServer>(config);
    ASSERT_TRUE(server->Start());
    ASSERT_NE(server->Addr4().usPort, 0);
  }
  // One fake second: every station ticks, then the loops run until the
  // exchanges it started have crossed the server.
  void second() {
    clock += 1000;
    for (Station *s : stations) s->proc->Tick(clock.load());
    for (int round = 0; round < 6; ++round) {
      for (Station *s : stations) s->proc->PumpOnce(round == 0 ? 0 : 15);
    }
  }
  bool runUntil(const std::function<bool()> &done, int seconds = 20) {
    for (int i = 0; i < seconds && !done(); ++i) second();
    return done();
  }
  void registerAll() {
    const PGAddr servers[] = {server->Addr4()};
    for (Station *s : stations) s->proc->SetProxy(servers, 1);
    ASSERT_TRUE(runUntil([&] {
      return std::all_of(stations.begin(), stations.end(), [](Station *s) { return s->main().usPort != 0; });
    }));
  }

  std::atomic<uint32_t> clock{1000};
  std::unique_ptr<RendezvousServer> server;
  std::vector<Station *> stations;
};

TEST_F(RendezvousServerTest, StationsRegisterAndConnectThroughTheServer) {
  startServer();
  Station a(2, "alpha", clock), b(3, "beta", clock);
  stations = {&a, &b};
  registerAll();
  // The main address is what the server saw: the station's own socket.
  EXPECT_EQ(text(a.main()), text(ip4(2, a.main().usPort)));
  EXPECT_EQ(text(b.main()), text(ip4(3, b.main().usPort)));
  EXPECT_TRUE(a.up.has("report 0 2"));

  // A session to the server (the main peer) has its path at once.
  const PGAddr srv = server->Addr4();
  const uint32_t aServer = a.proc->SetPeerAddr(&srv, 100);
  ASSERT_NE(aServer, 0u);
  uint32_t serverMask = 0;
  ASSERT_EQ(a.proc->PeerStaMaskGet(aServer, &serverMask), 1);
  EXPECT_TRUE(serverMask & kPGPeerPathUdp4);

  const PGAddr bMain = b.main();
  const uint32_t toB = a.proc->SetPeerAddr(&bMain, 7);
  ASSERT_NE(toB, 0u);
  a.proc->SetPeerProxy(toB, &srv, nullptr);
  ASSERT_TRUE(runUntil([&] { return a.up.has("connect 7 1"); }));
  uint32_t mask = 0;
  ASSERT_EQ(a.proc->PeerStaMaskGet(toB, &mask), 1);
  EXPECT_TRUE(mask & kPGPeerPathUdp4);
  EXPECT_GT(a.up.paths, 0);

  // Session datagrams now cross on the path the connect found.
  uint8_t raw[64 + 24] = {};
  raw[64 + 1] = 5;
  PGSocketBuf buf{raw, 64, sizeof(raw), 24};
  EXPECT_GT(a.proc->Send(toB, &buf, 0, 0, nullptr), 0);
  ASSERT_TRUE(runUntil([&] { return b.up.data > 0; }, 3));
}

TEST_F(RendezvousServerTest, BothSidesConnectingAtOnceBothReportTheConnect) {
  startServer();
  Station a(2, "alpha", clock), b(3, "beta", clock);
  stations = {&a, &b};
  registerAll();
  const PGAddr srv = server->Addr4(), aMain = a.main(), bMain = b.main();
  // Both open a session at once: each side's relayed request finds a peer
  // record, and both connects complete.
  const uint32_t toA = b.proc->SetPeerAddr(&aMain, 8);
  b.proc->SetPeerProxy(toA, &srv, nullptr);
  const uint32_t toB = a.proc->SetPeerAddr(&bMain, 7);
  a.proc->SetPeerProxy(toB, &srv, nullptr);
  ASSERT_TRUE(runUntil([&] { return a.up.has("connect 7 1") && b.up.has("connect 8 1"); }));
}

// A plain UDP socket plays a requester that speaks the short form: the
// server relays its 'D' down, the station answers 'F' in the short form and
// probes it, and the 'G' comes back to the socket the 'D' came from.
TEST_F(RendezvousServerTest, ShortFormRequestIsRelayedAndAnsweredShort) {
  startServer();
  Station b(3, "beta", clock);
  stations = {&b};
  registerAll();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(0x7f000005);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof(self)), 0);
  socklen_t len = sizeof(self);
  getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len);
  const PGAddr requester = ip4(5, ntohs(self.sin_port));
  auto sendTo = [&](const PGAddr &to, const PGPathMsg &msg) {
    uint8_t raw[400];
    const size_t size = pgPathMsgEncode(msg, raw, sizeof(raw));
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    std::memcpy(&dst.sin_addr, to.ucAddr + 12, 4);
    dst.sin_port = htons(to.usPort);
    sendto(fd, raw, size, 0, reinterpret_cast<sockaddr *>(&dst), sizeof(dst));
  };
  std::vector<PGPathMsg> got;
  auto drain = [&] {
    uint8_t raw[2048];
    for (ssize_t n; (n = recv(fd, raw, sizeof(raw), 0)) > 0;) {
      PGPathMsg msg;
      if (pgPathMsgDecode(raw, size_t(n), msg)) got.push_back(msg);
    }
  };
  auto has = [&](uint8_t kind) {
    return std::any_of(got.begin(), got.end(), [&](const PGPathMsg &m) { return m.kind == kind; });
  };
  PGPathMsg d;
  d.kind = kPGPathPxyRequest;
  d.flag = 0x02;
  d.srcMain = requester;
  d.srcTunnel = ip4(5, 9);
  d.dstMain = b.main();
  sendTo(server->Addr4(), d);
  ASSERT_TRUE(runUntil(
      [&] {
        drain();
        return has(kPGPathReplyDown) && has(kPGPathProbe);
      },
      5));
  const auto g =
      std::find_if(got.begin(), got.end(), [](const PGPathMsg &m) { return m.kind == kPGPathReplyDown; });
  EXPECT_FALSE(g->longForm);
  EXPECT_EQ(text(g->dstMain), text(b.main()));
  EXPECT_EQ(text(g->srcMain), text(requester));
  // The direct request is answered with the address it came from.
  PGPathMsg req;
  req.kind = kPGPathRequest;
  req.srcMain = requester;
  req.dstMain = b.main();
  sendTo(b.main(), req);
  ASSERT_TRUE(runUntil(
      [&] {
        drain();
        return has(kPGPathReply);
      },
      3));
  const auto c =
      std::find_if(got.begin(), got.end(), [](const PGPathMsg &m) { return m.kind == kPGPathReply; });
  EXPECT_EQ(text(c->srcTunnel), text(requester));
  close(fd);
}

TEST_F(RendezvousServerTest, RedirectMovesTheStationToTheNamedServer) {
  // The second server is where the redirect table sends every name.
  RendezvousConfig otherConfig;
  otherConfig.bind4 = ip4(4);
  otherConfig.timeoutSec = 60;
  RendezvousServer other(otherConfig);
  ASSERT_TRUE(other.Start());
  RendezvousConfig config;
  config.redirects.assign(64, {other.Addr4(), PGAddr{}});
  startServer(config);
  Station a(2, "alpha", clock);
  stations = {&a};
  registerAll();
  PGAddr current{};
  ASSERT_EQ(a.proc->ProxyAddrGet(&current), 1);
  EXPECT_EQ(text(current), text(other.Addr4()));
}

TEST_F(RendezvousServerTest, LayersTakeTheirKindsBeforeTheBuiltInHandlers) {
  struct Counting final : IRendezvousLayer {
    bool OnDatagram(CPGSocketProc &, uint32_t, const PGAddr &, PGSocketBuf &) override {
      ++seen;
      return true;
    }
    std::atomic<int> seen{0};
    bool started = false, stopped = false;
    bool Start(RendezvousServer &) override { return started = true; }
    void Stop() override {
      stopped = true;
      ++stops;
    }
    int stops = 0;
  } layer;
  RendezvousConfig config;
  config.bind4 = ip4(1);
  RendezvousServer srv(config);
  ASSERT_TRUE(srv.AddLayer(&layer, {kPGPathMainRequest}));
  Counting clash;
  EXPECT_FALSE(srv.AddLayer(&clash, {kPGPathMainRequest}));
  ASSERT_TRUE(srv.Start());
  EXPECT_TRUE(layer.started);
  EXPECT_FALSE(srv.AddLayer(&clash, {1}));
  Station a(2, "alpha", clock);
  stations = {&a};
  const PGAddr servers[] = {srv.Addr4()};
  a.proc->SetProxy(servers, 1);
  // The layer took the 'H': nothing answered it, so no main address.
  EXPECT_TRUE(runUntil([&] { return layer.seen > 0; }, 4));
  EXPECT_EQ(a.main().usPort, 0);
  srv.Stop();
  EXPECT_TRUE(layer.stopped);
  // A second stop (the destructor's) leaves the layers alone: they may be
  // gone by then.
  srv.Stop();
  EXPECT_EQ(layer.stops, 1);
}

// The UDP4 kinds a station sends to its server reach a layer registered for
// them (under the transport lock, so it answers through the driver); kinds a
// server never receives are dropped by the server's driver.
TEST_F(RendezvousServerTest, ServerBoundControlKindsReachTheirLayer) {
  struct Echo final : IRendezvousLayer {
    bool OnDatagram(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf) override {
      kinds.push_back(buf.pData[buf.uOffset + 1]);
      buf.pData[buf.uOffset + 1] = uint8_t(buf.pData[buf.uOffset + 1] + 1);
      proc.Driver(drivType)->Send(0, &src, &buf, nullptr, 1);
      return true;
    }
    std::vector<uint8_t> kinds;  // the I/O thread writes, read after Stop
  } layer;
  RendezvousConfig config;
  config.bind4 = ip4(1);
  RendezvousServer srv(config);
  ASSERT_TRUE(srv.AddLayer(&layer, {129, 130, 141, 163}));
  ASSERT_TRUE(srv.Start());

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(srv.Addr4().usPort);
  std::memcpy(&to.sin_addr, srv.Addr4().ucAddr + 12, 4);
  timeval wait{2, 0};  // guard only: every answer comes at once
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  struct Case {
    uint8_t kind;
    bool answered;
  };
  // 130 is a reply a server never gets; 129, 141 and 163 are sent to it.
  const Case cases[] = {{130, false}, {129, true}, {141, true}, {163, true}};
  std::vector<uint8_t> answers;
  for (const Case &c : cases) {
    uint8_t dg[136] = {0, c.kind};
    ASSERT_EQ(sendto(fd, dg, sizeof(dg), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
              ssize_t(sizeof(dg)));
    if (!c.answered) continue;
    uint8_t in[256];
    ASSERT_EQ(recv(fd, in, sizeof(in), 0), ssize_t(sizeof(dg))) << int(c.kind);
    answers.push_back(in[1]);
  }
  close(fd);
  srv.Stop();
  EXPECT_EQ(layer.kinds, (std::vector<uint8_t>{129, 141, 163}));
  EXPECT_EQ(answers, (std::vector<uint8_t>{130, 142, 164}));
}

TEST_F(RendezvousServerTest, BindsOnlyLoopbackOutsideANamespaceAndStopsByItself) {
  RendezvousConfig config;
  config.bind4 = ip4(1);
  config.bind4.ucAddr[12] = 10;  // 10.0.0.1
  RendezvousServer outside(config);
  EXPECT_FALSE(outside.Start());

  RendezvousConfig quick;
  quick.bind4 = ip4(1);
  quick.timeoutSec = 1;
  RendezvousServer brief(quick);
  ASSERT_TRUE(brief.Start());
  brief.Wait();  // returns once the time-out stopped it
  EXPECT_FALSE(brief.Running());
}

}  // namespace

}  // namespace RendezvousServerTestFile
