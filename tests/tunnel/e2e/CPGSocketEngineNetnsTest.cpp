// Two whole engines (session layer over the transport and its UDP driver)
// register with the test rendezvous server and talk through a session, in a
// private network namespace, stepped on a shared fake clock.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "CPGSockConnect.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSocket.h"
#include "CPGSocketProc.h"
#include "Netns.h"
#include "PGLog.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"

namespace {

constexpr std::size_t kE2ESize = 3000;

using rendezvoustest::ip4;

// Hands the transport's up-calls to the session layer.
class SessionUp final : public IPGSocketProcUp {
 public:
  CPGSocket *layer = nullptr;
  void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnnt,
                     uint32_t drv) override {
    layer->SockEventData(src, buf, sockId, cnnt, drv);
  }
  void SockEventConnect(uint32_t sockId, uint32_t action) override {
    layer->SockEventConnect(sockId, action);
  }
  void SockEventReport(uint32_t sockId, uint32_t code) override { layer->SockEventReport(sockId, code); }
  void SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnnt, uint32_t cost) override {
    layer->SockEventPath(sockId, add, cnnt, cost);
  }
  void BatchFlush() override { layer->BatchFlush(); }
};

class Node final : public IPGSocketNode {
 public:
  CPGSocket *layer = nullptr;
  std::vector<unsigned> connected;
  unsigned drops = 0;
  int OnSockEvent(unsigned kind, unsigned, unsigned, unsigned, unsigned, unsigned param, unsigned,
                  unsigned sockId) override {
    if (kind == kPGSockEvNew) {
      PGAddr addr{};
      layer->Add(&addr, param, 1, 0);
    } else if (kind == kPGSockEvConnect) {
      connected.push_back(sockId);
    } else if (kind == kPGSockEvReport) {
      ++drops;
    }
    return 1;
  }
  void OnSockTick(unsigned) override {}
  int SockHookInit(unsigned, unsigned, const char *, unsigned) override { return 1; }
  int SockHookTick(unsigned) override { return 1; }
  void OnSockNewModify(unsigned, unsigned, unsigned) override {}
  void OnSockDelete(unsigned) override {}
  void SockThreadHook(PGThreadPhase) override {}
};

struct Engine {
  Engine(uint8_t last, const char *name) {
    udp4 = rendezvoustest::hostUdp4(ip4(last));
    env.up = &up;
    env.proto = &proto;
    env.drivers[kPGDrivUDP4] = udp4.get();
    env.drivers[kPGDrivUDP6] = &absent6;
    env.nowMs = [this] { return clockMs; };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 16;
    EXPECT_EQ(proc->Initialize(1, config), 1);
    proc->SetName(name);
    layer = std::make_unique<CPGSocket>(proc.get(), CPGSocketOptions{false, false});
    up.layer = layer.get();
    node.layer = layer.get();
    layer->SetNode(&node);
    PGSocketConfig cfg{};
    for (auto &s : cfg.usSendSize) s = 64;
    for (auto &s : cfg.usRecvSize) s = 80;
    for (auto &w : cfg.usInitWnd) w = 32;
    layer->SetConfig(&cfg);
    EXPECT_EQ(layer->Initialize(1), 1u);
    EXPECT_EQ(layer->SetName(name), 1u);
  }
  ~Engine() {
    layer->Clean();
    proc->Clean();
  }
  PGAddr main() {
    PGAddr out{};
    proc->ThisStaAddrGet(&out, 2);
    return out;
  }
  uint32_t clockMs = 1000;
  SessionUp up;
  Node node;
  CPGSockConnect proto;
  PGSockDrivAbsent absent6;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSockDrivUDP4> udp4;
  std::unique_ptr<CPGSocketProc> proc;
  std::unique_ptr<CPGSocket> layer;
};

class CPGSocketEngineNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    if (getenv("RV_LOG")) {
      pgLogOpen(0xff, nullptr, nullptr, 0, 0);
      pgLogCallbackAdd([](unsigned, const char *line) { fprintf(stderr, "%s\n", line); });
    }
  }
  // One 10 ms step of both engines; the transport ticks once a second.
  void step() {
    now += 10;
    for (Engine *e : engines) {
      e->clockMs = now;
      if (now % 1000 == 0) e->proc->Tick(now);
      e->layer->Tick(now);
    }
    for (int round = 0; round < 3; ++round) {
      for (Engine *e : engines) {
        e->proc->PumpOnce(round == 0 ? 0 : 1);
        e->layer->RunDispatch();
      }
    }
  }
  bool runUntil(const std::function<bool()> &done, int steps) {
    for (int i = 0; i < steps && !done(); ++i) step();
    return done();
  }
  uint32_t now = 1000;
  std::vector<Engine *> engines;
};

TEST_F(CPGSocketEngineNetnsTest, TwoEnginesConnectExchangeEveryPriorityAndDropADeadPeer) {
  pgrendezvous::RendezvousConfig rc;
  rc.bind4 = ip4(1);
  rc.timeoutSec = 60;
  pgrendezvous::RendezvousServer server(rc);
  ASSERT_TRUE(server.Start());
  Engine a(2, "alpha"), b(3, "beta");
  engines = {&a, &b};
  const PGAddr servers[] = {server.Addr4()};
  a.proc->SetProxy(servers, 1);
  b.proc->SetProxy(servers, 1);
  ASSERT_TRUE(runUntil([&] { return a.main().usPort && b.main().usPort; }, 3000));
  PGAddr bMain = b.main();
  const unsigned idA = a.layer->Add(&bMain, 0, 5, 0);
  ASSERT_NE(idA, 0u);
  const PGAddr srv = server.Addr4();
  a.proc->SetPeerProxy(a.proc->SetPeerAddr(&bMain, idA), &srv, nullptr);
  ASSERT_TRUE(runUntil([&] { return a.layer->SockState(idA) == 2 && !b.node.connected.empty(); }, 3000));
  const unsigned idB = b.node.connected[0];
  std::vector<uint8_t> data(kE2ESize), out(4096);
  for (unsigned p = 0; p < 4; ++p) {
    for (const unsigned flags : {0u, unsigned(kPGSendEncrypt)}) {
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + p + flags);
      PGSocketMsg m{};
      m.uPrio = p;
      m.uObject = 9;
      m.usMethod = 2;
      m.uLen = uint32_t(data.size());
      m.pData = data.data();
      ASSERT_EQ(a.layer->Send(idA, &m, flags), int(kE2ESize));
      int got = 0;
      ASSERT_TRUE(runUntil(
          [&] {
            PGSocketMsg r{};
            r.uPrio = p;
            r.usMethod = 0xFFFF;
            r.uLen = uint32_t(out.size());
            r.pData = out.data();
            if (got <= 0) got = b.layer->Receive(idB, &r, 0);
            return got > 0;  // asked again by runUntil once it holds
          },
          1000))
          << "prio " << p << " flags " << flags;
      ASSERT_EQ(got, int(kE2ESize));
      EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }
  }
  // Beta goes away: alpha, with a message in flight, gives its session up
  // within the try limit (360 passes of 50 ms).
  b.layer->Clean();
  b.proc->Clean();
  engines = {&a};
  PGSocketMsg m{};
  m.uPrio = 1;
  m.uLen = uint32_t(data.size());
  m.pData = data.data();
  ASSERT_EQ(a.layer->Send(idA, &m, 0), int(kE2ESize));
  const unsigned limitSteps = a.layer->TryLimit() * 5;
  ASSERT_TRUE(runUntil([&] { return a.layer->SockState(idA) != 2; }, int(limitSteps + 50)));
  EXPECT_GT(a.node.drops, 0u);
  server.Stop();
}

}  // namespace
