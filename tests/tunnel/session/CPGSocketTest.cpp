// The session layer's table and operations, its events and reports, the
// timer, the datagram entry and the batch receive queue.

#include <thread>

#include "PGWireSession.h"
#include "SessionTestKit.h"

using namespace sesstest;

namespace {

struct Sizes {
  uint16_t units, server;
  uint32_t events, reports, newUnits;
};

TEST(CPGSocketTest, TableSizesFollowTheUnitCountAndMode) {
  for (const Sizes &c : {Sizes{0, 0, 64, 32, 8}, Sizes{32, 0, 64, 32, 8}, Sizes{1024, 1, 512, 256, 128}}) {
    Tap tap;
    CPGSocket layer(&tap, {false, false});
    PGSocketConfig cfg{};
    cfg.usPeerMax = c.units;
    cfg.usServerMode = c.server;
    layer.SetConfig(&cfg);
    ASSERT_EQ(layer.Initialize(1), 1u);
    EXPECT_EQ(layer.Initialize(1), 0u);  // already running
    const PGSocketTableSizes s = layer.TableSizes();
    EXPECT_EQ(s.units, c.units ? c.units : 32u);
    EXPECT_EQ(s.events, c.events);
    EXPECT_EQ(s.reports, c.reports);
    EXPECT_EQ(s.newUnits, c.newUnits);
    EXPECT_EQ(s.batch, 32u);
    EXPECT_EQ(layer.TryLimit(), c.server ? 120u : 360u);
    layer.Clean();
    EXPECT_EQ(layer.TableSizes().units, 0u);
  }
}

TEST(CPGSocketTest, MduLimitsAndNamesLongerThan127AreRefused) {
  Tap tap;
  CPGSocket layer(&tap, {false, false});
  for (unsigned bad : {0u, 1281u}) EXPECT_EQ(layer.SetMDU(bad), 0u);
  for (unsigned good : {1u, 1280u}) EXPECT_EQ(layer.SetMDU(good), 1u);
  EXPECT_EQ(layer.SetName("x"), 0u);  // not initialised
  ASSERT_EQ(layer.Initialize(1), 1u);
  EXPECT_EQ(layer.SetName(std::string(128, 'n').c_str()), 0u);
  EXPECT_EQ(layer.SetName(std::string(127, 'n').c_str()), 1u);
  std::vector<uint8_t> d(4);
  PGSocketMsg m{};
  EXPECT_EQ(layer.Send(0x10000, &m, 0), -4);
  layer.Clean();
  EXPECT_EQ(layer.Send(0x10000, &m, 0), -5);
}

class CPGSocketTableTest : public Pair {};

TEST_F(CPGSocketTableTest, IdsOfReleasedSlotsAreRefusedAfterReuse) {
  PGAddr x = loopAddr(9, 9), y = loopAddr(10, 10);
  const unsigned first = a.layer->Add(&x, 0, 1, 0);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(a.layer->Add(&x, 0, 5, 0), first);  // the same address reuses
  a.layer->Delete(first);
  a.layer->RunDispatch();
  unsigned second = 0;
  // Hand out every slot, so the released one is taken again.
  for (int i = 0; i < 32; ++i) {
    PGAddr z = loopAddr(uint8_t(20 + i), 20);
    const unsigned id = a.layer->Add(&z, 0, 1, 0);
    if ((id >> 16) == (first >> 16)) second = id;
  }
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  std::vector<uint8_t> d(4);
  PGSocketMsg m = msg(d, 0);
  EXPECT_EQ(a.layer->Send(first, &m, 0), -4);
  EXPECT_EQ(a.layer->SockState(first), -4);
  EXPECT_EQ(a.layer->Reconnect(first), -4);
  EXPECT_EQ(a.layer->SetSockTimeout(first, 1), -4);
  EXPECT_EQ(a.layer->EventPush(first, 1, 2, 3, 4, 5), -4);
  EXPECT_EQ(a.layer->Add(&y, 0, 1, 0), 0u);  // the table is full
  EXPECT_EQ(a.layer->Add(nullptr, 0, 1, 0), 0u);
  EXPECT_EQ(a.layer->Add(&y, 0x10005, 1, 0), 0u);  // no such staged unit
}

TEST_F(CPGSocketTableTest, StatisticsNeedATickBetweenCalls) {
  PGAddr x = b.addr;
  const unsigned id = a.layer->Add(&x, 0, 1, 0);
  PGSocketStat st[4];
  EXPECT_EQ(a.layer->GetSockStat(id, st), -5);
  step(1);
  EXPECT_EQ(a.layer->GetSockStat(id, st), 0);
  EXPECT_EQ(a.layer->GetSockStat(id, st), -5);
}

// A handshake left unanswered gives up on the pass at which its count
// reaches the socket's time-out (passes of 50 ms, at least 10), as the key
// query and a silent busy unit do, well before the try limit.
TEST_F(CPGSocketTableTest, ASilenceTimeoutEndsTheHandshakeEarlyAndForcesTheDrop) {
  b.tap.blackhole = true;
  b.node.acceptNew = false;
  for (const auto &[seconds, passes] : {std::pair{0u, 10u}, std::pair{2u, 40u}}) {
    SCOPED_TRACE(seconds);
    a.node.clear();
    PGAddr x = b.addr;
    const unsigned id = a.layer->Add(&x, 0, 3, 0);
    ASSERT_EQ(a.layer->SetSockTimeout(id, seconds), 0);
    step(passes * 5 - 1);
    EXPECT_TRUE(a.node.events(kPGSockEvReport).empty());
    EXPECT_EQ(a.layer->SockState(id), 1);
    step(1);
    auto rep = a.node.events(kPGSockEvReport);
    ASSERT_EQ(rep.size(), 1u);
    EXPECT_EQ(rep[0].v3, 1u);
    EXPECT_EQ(a.layer->SockState(id), 0);
    a.layer->Delete(id);
    a.layer->RunDispatch();
  }
}

TEST_F(CPGSocketTableTest, ReportsReachTheNodeWithTheSocketOrWithout) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  a.node.clear();
  a.layer->SockEventReport(idA, 8);
  a.layer->SockEventReport(idA ^ 0x1, 2);  // a stale id
  a.layer->SockEventReport(0, 13);
  a.layer->RunDispatch();
  auto rep = a.node.events(kPGSockEvReport);
  ASSERT_EQ(rep.size(), 3u);
  EXPECT_EQ(rep[0].v3, 8u);
  EXPECT_EQ(rep[0].sockId, idA);
  EXPECT_EQ(rep[0].param, 11u);
  EXPECT_EQ(rep[1].v3, 2u);
  EXPECT_EQ(rep[1].sockId, 0u);
  EXPECT_EQ(rep[1].param, 0xFFFFFFFFu);
  EXPECT_EQ(rep[2].v3, 13u);
  ASSERT_EQ(a.layer->EventPush(idA, 1, 2, 3, 4, 5), 0);
  a.layer->RunDispatch();
  auto own = a.node.events(kPGSockEvOwnerMessage);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].v0 + own[0].v1 + own[0].v2 + own[0].v3, 10u);
  EXPECT_EQ(own[0].v4, 5u);
  EXPECT_EQ(own[0].param, 11u);
  EXPECT_EQ(own[0].sockId, idA);
}

// The events queued when the dispatch hands them out reach the node in one
// run (one call, so the node takes its lock once), in order.
TEST_F(CPGSocketTableTest, QueuedEventsReachTheNodeInOneRun) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  a.layer->RunDispatch();
  a.node.clear();
  const unsigned before = a.node.runs;
  for (unsigned i = 0; i < 40; ++i) ASSERT_EQ(a.layer->EventPush(idA, i, 0, 0, 0, 100 + i), 0) << i;
  a.layer->RunDispatch();
  EXPECT_EQ(a.node.runs - before, 1u);
  const auto own = a.node.events(kPGSockEvOwnerMessage);
  ASSERT_EQ(own.size(), 40u);
  for (unsigned i = 0; i < 40; ++i) {
    EXPECT_EQ(own[i].v0, i);
    EXPECT_EQ(own[i].v4, 100 + i);
  }
}

TEST_F(CPGSocketTableTest, ADeclinedNewUnitIsFreedAndADeclinedMessageDropped) {
  b.node.acceptNew = false;
  PGAddr to = b.addr;
  a.layer->Add(&to, 0, 1, 0);
  step(2);
  auto staged = b.node.events(kPGSockEvNew);
  ASSERT_EQ(staged.size(), 1u);
  PGAddr out{};
  EXPECT_EQ(b.layer->Add(&out, staged[0].param, 1, 0), 0u);

  b.node.acceptNew = true;
  step(60);  // the next query, 500 ms later, is staged and accepted
  auto conn = b.node.events(kPGSockEvConnect);
  ASSERT_EQ(conn.size(), 1u);
  const unsigned idB = conn[0].sockId;
  unsigned idA = a.node.events(kPGSockEvConnect).at(0).sockId;
  b.node.decline = [](const Event &e) { return e.kind == kPGSockEvMessage && e.v2 == 5; };
  std::vector<uint8_t> d1(10, 1), d2(20, 2);
  PGSocketMsg m1 = msg(d1, 0, 5), m2 = msg(d2, 0, 6);
  ASSERT_EQ(a.layer->Send(idA, &m1, 0), 10);
  ASSERT_EQ(a.layer->Send(idA, &m2, 0), 20);
  step(3);
  unsigned prio = 0;
  EXPECT_EQ(b.layer->ReceiveCheck(idB, &prio, 0, 0xFFFF), 20);
}

TEST_F(CPGSocketTableTest, TheClockCountsPassesHookTicksAndSeconds) {
  step(99);
  EXPECT_EQ(a.layer->GetSecond(), 0u);
  EXPECT_EQ(a.node.hookTicks, 1u);  // every 10th pass of 50 ms
  step(1);
  EXPECT_EQ(a.layer->GetSecond(), 1u);
  EXPECT_EQ(a.node.hookTicks, 2u);
}

TEST_F(CPGSocketTableTest, OversizedAndUnknownDatagramsAreIgnoredAndCounted) {
  uint8_t mem[2048] = {};
  mem[64 + 1] = 8;  // a name reply: read by nobody
  PGSocketBuf fits{mem, 64, sizeof(mem), 1984};
  a.layer->SockEventData(&b.addr, &fits, 0, 1, 0);
  EXPECT_EQ(a.layer->DropCount(), 0u);
  PGSocketBuf over{mem, 64, sizeof(mem), 1985};
  a.layer->SockEventData(&b.addr, &over, 0, 1, 0);
  EXPECT_EQ(a.layer->DropCount(), 1u);
  mem[64 + 1] = 33;
  a.layer->SockEventData(&b.addr, &fits, 0, 1, 0);
  EXPECT_EQ(a.layer->DropCount(), 2u);
  for (uint32_t len : {1u, 23u, 139u, 11u, 15u}) {  // too short for any kind
    for (uint8_t kind = 1; kind <= 6; ++kind) {
      mem[64 + 1] = kind;
      PGSocketBuf shortBuf{mem, 64, sizeof(mem), len};
      a.layer->SockEventData(&b.addr, &shortBuf, 0, 1, 0);
    }
  }
  EXPECT_GT(a.layer->DropCount(), 2u);
}

TEST_F(CPGSocketTableTest, BlocksGoOnTheCheapestAnnouncedPathAndALostInitPathRestarts) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  a.tap.blackhole = true;
  a.layer->SockEventPath(idA, 1, 4, 50);
  a.layer->SockEventPath(idA, 1, 6, 20);
  a.layer->SockEventPath(idA, 1, 4, 10);  // cheaper now
  a.tap.clear();
  std::vector<uint8_t> d(10, 1);
  PGSocketMsg m = msg(d, 0);
  ASSERT_EQ(a.layer->Send(idA, &m, 0), 10);
  a.layer->RunDispatch();
  EXPECT_EQ(a.tap.paths(), (std::vector<uint32_t>{4}));
  a.layer->SockEventPath(idA, 0, 4, 0);
  a.layer->SockEventPath(idA, 0, 99, 0);  // unknown: nothing changes
  ASSERT_EQ(a.layer->Reconnect(idA), 0);
  a.layer->RunDispatch();
  ASSERT_EQ(a.layer->SockState(idA), 1);
  // An init reply with a stale cookie on path 6 moves the next query there;
  // losing that path sends the unit back to start.
  PGSessInit stale;
  stale.kind = kPGSessInitR;
  stale.recvCookie = 1;
  stale.name = "beta";
  uint8_t mem[512] = {};
  PGSocketBuf buf{mem, 64, sizeof(mem), uint32_t(pgSessInitEncode(stale, mem + 64, 188))};
  a.tap.clear();
  a.layer->SockEventData(&b.addr, &buf, idA, 6, 0);
  a.layer->RunDispatch();
  ASSERT_EQ(a.layer->SockState(idA), 1);
  EXPECT_EQ(a.tap.paths(), (std::vector<uint32_t>{6}));
  a.layer->SockEventPath(idA, 0, 6, 0);
  EXPECT_EQ(a.layer->SockState(idA), 0);
}

class CPGSocketServerTest : public Pair {
 protected:
  PGSocketConfig *cfgB() override {
    m_cfg = PGSocketConfig{};
    m_cfg.usServerMode = 1;
    return &m_cfg;
  }
  PGSocketConfig m_cfg{};
};

TEST_F(CPGSocketServerTest, AtTheMainSpeedAQueryGetsTheAcceptLimitReply) {
  ASSERT_EQ(b.layer->SetMainSpeed(1), 1u);
  PGAddr silent = loopAddr(50, 50);
  b.layer->Add(&silent, 0, 1, 0);
  step(1);  // beta now has one unit connecting
  PGAddr to = b.addr;
  a.layer->Add(&to, 0, 1, 0);
  step(2);
  EXPECT_TRUE(b.node.events(kPGSockEvNew).empty());
  auto replies = b.tap.sent(kPGSessInitR);
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0].size(), 188u);
  auto queries = a.tap.sent(kPGSessInitQ);
  ASSERT_FALSE(queries.empty());
  EXPECT_TRUE(std::equal(queries[0].begin() + 8, queries[0].begin() + 12, replies[0].begin() + 4));
  EXPECT_EQ(pgWireGet32(replies[0].data() + 8), 0u);
  EXPECT_EQ(replies[0][2], 0u);
  // A data block from a station without a session is not staged here.
  uint8_t mem[256] = {};
  mem[64 + 1] = 5;
  mem[64 + 2] = 0x02;
  PGSocketBuf data{mem, 64, sizeof(mem), 40};
  ASSERT_EQ(b.layer->SetMainSpeed(0), 1u);
  PGAddr stranger = loopAddr(60, 60);
  b.layer->SockEventData(&stranger, &data, 0, 1, 0);
  b.layer->RunDispatch();
  EXPECT_TRUE(b.node.events(kPGSockEvNew).empty());
}

using CPGSocketBatchTest = BatchPair;

TEST_F(CPGSocketBatchTest, PlainDataBlocksWaitUntilTheBatchIsFullOrATickFlushesIt) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);  // the handshake's datagrams flush at once
  auto blocks = catchBlocks(idA, 40);
  auto feed = [&](const std::vector<uint8_t> &dg) { feedB(idB, dg); };
  ASSERT_EQ(blocks.size(), 40u);
  unsigned prio = 0;
  for (int i = 0; i < 31; ++i) {
    std::vector<uint8_t> dg = blocks[i];
    dg[2] &= ~0x01;  // no ack request: eligible for batching
    feed(dg);
  }
  EXPECT_EQ(b.layer->ReceiveCheck(idB, &prio, 0, 0xFFFF), 0);
  EXPECT_EQ(b.layer->TimerAssist() & 0x2, 0x2u);
  std::vector<uint8_t> dg = blocks[31];
  dg[2] &= ~0x01;
  feed(dg);  // the 32nd entry flushes all of them in order
  b.layer->RunDispatch();
  std::vector<uint8_t> out(4096);
  PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 32 * 8);
  // A block with an ack request flushes at once; then a plain one waits for
  // the tick, which asks the transport for the flush.
  dg = blocks[32];
  dg[2] |= 0x01;
  feed(dg);
  EXPECT_EQ(b.layer->Receive(idB, &(r = msg(out, 0, 0, 0xFFFF)), 0), 8);
  dg = blocks[33];
  dg[2] &= ~0x01;
  feed(dg);
  EXPECT_EQ(b.layer->Receive(idB, &(r = msg(out, 0, 0, 0xFFFF)), 0), 0);
  step(2);
  EXPECT_EQ(b.layer->Receive(idB, &(r = msg(out, 0, 0, 0xFFFF)), 0), 8);
}

// Two layers with their real dispatch threads, the test thread as their
// timer and the transport (each delivery inside a read burst of both, as
// the transport does, when bursts is set): what ThreadSanitizer checks.
struct ThreadedPair {
  explicit ThreadedPair(bool bursts, PGSocketConfig *cfg = nullptr) : m_bursts(bursts) {
    a.start(net, loopAddr(1, 1), "alpha", cfg, {false, true});
    b.start(net, loopAddr(2, 2), "beta", cfg, {false, true});
  }
  ~ThreadedPair() {
    a.layer->Clean();
    b.layer->Clean();
  }
  template <class Pred>
  bool run(Pred pred) {
    for (int i = 0; i < 3000 && !pred(); ++i) {
      now += 10;
      a.layer->Tick(now);
      b.layer->Tick(now);
      if (m_bursts) {
        a.layer->SockEventBurst(true);
        b.layer->SockEventBurst(true);
      }
      net.tick(now);
      if (m_bursts) {
        a.layer->SockEventBurst(false);
        b.layer->SockEventBurst(false);
      }
      a.node.waitFor([](const std::vector<Event> &) { return false; }, 1);
    }
    return pred();
  }
  // Alpha opens a session to beta: both ids (0 when it failed).
  std::pair<unsigned, unsigned> connect() {
    PGAddr to = b.addr;
    const unsigned idA = a.layer->Add(&to, 0, 4, 0);
    if (!run([&] { return !b.node.events(kPGSockEvConnect).empty() && a.layer->SockState(idA) == 2; }))
      return {0, 0};
    return {idA, b.node.events(kPGSockEvConnect)[0].sockId};
  }

  bool m_bursts;
  pgharness::InMemoryNetwork net;
  Station a, b;
  uint32_t now = 0;
};

TEST(CPGSocketThreadTest, TwoLayersWithDispatchThreadsConnectAndExchange) {
  ThreadedPair p(false);
  Station &a = p.a, &b = p.b;
  auto run = [&](auto pred) { return p.run(pred); };
  const auto ids = p.connect();
  const unsigned idA = ids.first, idB = ids.second;
  ASSERT_NE(idA, 0u);
  std::vector<uint8_t> d(3000, 6);
  for (int i = 0; i < 4; ++i) {
    PGSocketMsg m = msg(d, unsigned(i), 1, 2, unsigned(i + 1));
    ASSERT_EQ(a.layer->Send(idA, &m, i == 3 ? unsigned(kPGSendEncrypt) : 0u), 3000);
  }
  ASSERT_TRUE(run([&] { return a.node.events(kPGSockEvSendResult).size() == 4; }));
  std::vector<uint8_t> out(4096);
  for (int i = 0; i < 4; ++i) {
    PGSocketMsg r = msg(out, 4, 0, 0xFFFF);
    EXPECT_EQ(b.layer->Receive(idB, &r, 0), 3000);
  }
}

// Every delivery inside a read burst: the transport's thread runs the
// dispatch loop whenever the dispatch thread sleeps, the dispatch thread
// otherwise. The messages arrive complete and in order either way.
TEST(CPGSocketThreadTest, MessagesDeliveredInReadBurstsArriveInOrderOnEitherThread) {
  PGSocketConfig cfg = windowConfig(64, 64, 32);
  ThreadedPair p(true, &cfg);
  const auto ids = p.connect();
  const unsigned idA = ids.first, idB = ids.second;
  ASSERT_NE(idA, 0u);
  constexpr unsigned kCount = 120;
  std::vector<uint8_t> out(64);
  unsigned next = 0;
  // Takes what beta holds: each message the next in order, byte-exact.
  auto take = [&] {
    for (;;) {
      PGSocketMsg r = msg(out, 2, 0, 0xFFFF);
      const int got = p.b.layer->Receive(idB, &r, 0);
      if (got <= 0) return;
      EXPECT_EQ(got, int(1 + next % 5));
      for (int k = 0; k < got; ++k) EXPECT_EQ(out[size_t(k)], uint8_t(next)) << "message " << next;
      ++next;
    }
  };
  for (unsigned i = 0; i < kCount; ++i) {
    std::vector<uint8_t> d(1 + i % 5, uint8_t(i));
    PGSocketMsg m = msg(d, 2, 1, 2);
    ASSERT_EQ(p.a.layer->Send(idA, &m, 0), int(d.size()));
    if (i % 8 == 7 || i + 1 == kCount) {
      ASSERT_TRUE(p.run([&] {
        take();
        return next == i + 1;
      }));
    }
  }
}

}  // namespace
