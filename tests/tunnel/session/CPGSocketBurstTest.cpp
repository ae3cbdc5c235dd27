// Where the work of the transport's bursts runs: on the transport's thread
// at a short burst's close while the dispatch thread sleeps, else on the
// dispatch thread; held batch blocks taken at the close; and two layers
// whose every delivery comes in bursts, under their real dispatch threads.

#include <atomic>
#include <thread>

#include "CPGSocketBurst.h"
#include "PGWireSession.h"
#include "SessionTestKit.h"

using namespace sesstest;

namespace {

// A sleeping dispatch thread on a wake gate and a burst part whose dispatch
// cycle is counted, with the thread it ran on.
class BurstFixture {
 public:
  explicit BurstFixture(bool dispatchThread, unsigned leftCycles = 0)
      : m_left(leftCycles), burst(PGSocketBurstEnv{&gate, &initialised, dispatchThread, [this] {
                                                     ++cycles;
                                                     ranHere = std::this_thread::get_id() == m_test;
                                                     return m_left > 0 && m_left-- > 0;
                                                   }}) {
    if (!dispatchThread) return;
    worker = std::thread([this] {
      for (;;) {
        gate.Wait();
        if (stop) return;
        ++workerRuns;
      }
    });
    while (!gate.Sleeping()) std::this_thread::yield();
  }
  ~BurstFixture() {
    if (!worker.joinable()) return;
    stop = true;
    gate.Wake();
    worker.join();
  }
  void burstOf(unsigned datagrams, unsigned withWork) {
    burst.Open();
    for (unsigned i = 0; i < datagrams; ++i) {
      burst.Seen();
      if (i < withWork) burst.Work();
    }
  }

  std::thread::id m_test = std::this_thread::get_id();
  unsigned m_left;
  CPGSocketWake gate;
  std::atomic<int> initialised{1};
  std::atomic<unsigned> cycles{0};
  std::atomic<bool> ranHere{false};
  CPGSocketBurst burst;
  std::atomic<bool> stop{false};
  std::atomic<int> workerRuns{0};
  std::thread worker;
};

struct BurstCase {
  const char *what;
  bool dispatchThread;
  unsigned datagrams, withWork;
  bool closeWork;     // the close itself left work (held blocks taken there)
  unsigned left;      // cycles the loop reports work left after
  unsigned cycles;    // cycles run on the closing thread
  uint64_t signals;   // signals to the dispatch thread
  bool pendingAfter;  // a wake-up waits for a host that runs the loop itself
};

TEST(CPGSocketBurstTest, AShortBurstRunsItsWorkOnTheClosingThreadAndALongOneWakesTheDispatchThread) {
  const unsigned most = CPGSocketBurst::kHereMost, loan = CPGSocketBurst::kHereCycles;
  const BurstCase cases[] = {
      {"a lone message", true, 1, 1, false, 0, 1, 0, false},
      {"a short burst", true, most, most, false, 0, 1, 0, false},
      {"blocks held to the close", true, 2, 0, true, 0, 1, 0, false},
      {"a burst without work", true, 3, 0, false, 0, 0, 0, false},
      {"a long burst", true, most + 1, most + 1, false, 0, 0, 1, false},
      {"work left after the loan", true, 1, 1, false, 100, loan, 1, false},
      {"work left for one more cycle", true, 1, 1, false, 1, 2, 0, false},
      {"no dispatch thread", false, 1, 1, false, 0, 0, 0, true},
  };
  for (const BurstCase &c : cases) {
    SCOPED_TRACE(c.what);
    BurstFixture f(c.dispatchThread, c.left);
    f.burstOf(c.datagrams, c.withWork);
    f.burst.Close(c.closeWork);
    EXPECT_EQ(f.cycles, c.cycles);
    EXPECT_EQ(f.gate.Loans(), c.cycles ? 1u : 0u);
    if (c.cycles) {
      EXPECT_TRUE(f.ranHere) << "on the closing thread";
    }
    EXPECT_EQ(f.gate.Signals(), c.signals);
    if (!c.signals) {
      EXPECT_EQ(f.gate.Reset(), c.pendingAfter) << "a wake-up left for the host";
    }
  }
}

TEST(CPGSocketBurstTest, WorkOutsideABurstOrWhileTheDispatchThreadRunsWakesIt) {
  {
    BurstFixture f(true);
    f.burst.Seen();
    f.burst.Work();  // no burst open
    EXPECT_EQ(f.gate.Signals(), 1u);
    EXPECT_EQ(f.cycles, 0u);
  }
  {
    BurstFixture f(true);
    f.burstOf(1, 1);
    ASSERT_TRUE(f.gate.Borrow());  // another thread runs the loop meanwhile
    f.burst.Close(false);
    EXPECT_EQ(f.cycles, 0u) << "one runner of the loop at a time";
    EXPECT_EQ(f.gate.Signals(), 0u);
    f.gate.Return();
    EXPECT_EQ(f.gate.Signals(), 1u) << "the dispatch thread does the work after the loan";
  }
  {
    BurstFixture f(true);
    f.burstOf(1, 1);
    f.initialised = 0;  // the layer stops
    f.burst.Close(false);
    EXPECT_EQ(f.cycles, 0u);
  }
  {
    BurstFixture f(true);
    f.burst.Close(true);  // a close whose open went astray
    EXPECT_EQ(f.cycles, 0u);
    EXPECT_EQ(f.gate.Signals(), 1u);
  }
}

// With the batch option, blocks a burst held back are taken at its close
// (their messages ready), not at the next tick.
class CPGSocketBurstBatchTest : public Pair {
 protected:
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(64, 64, 32)); }
  PGSocketConfig *cfgB() override {
    m_b = windowConfig(64, 64, 32);
    m_b.uOption = 0x0100;
    return &m_b;
  }
  PGSocketConfig m_a{}, m_b{};
};

TEST_F(CPGSocketBurstBatchTest, BlocksHeldInABurstAreTakenAtItsCloseWithoutATick) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  a.tap.blackhole = true;
  a.tap.clear();
  std::vector<uint8_t> d(8, 1);
  for (int i = 0; i < 3; ++i) {
    PGSocketMsg m = msg(d, 0);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
  }
  a.layer->RunDispatch();
  auto blocks = a.tap.sent(kPGSessData);
  ASSERT_EQ(blocks.size(), 3u);
  b.tap.clear();
  b.node.clear();
  b.layer->SockEventBurst(true);
  for (auto &dg : blocks) {
    dg[2] &= ~kPGBlockAckReq;  // plain blocks: held for a batch
    std::vector<uint8_t> mem(2048);
    std::memcpy(mem.data() + 64, dg.data(), dg.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(dg.size())};
    b.layer->SockEventData(&a.addr, &buf, idB, 1, 0);
  }
  b.layer->RunDispatch();
  EXPECT_TRUE(b.node.events(kPGSockEvMessage).empty()) << "held while the burst lasts";
  b.layer->SockEventBurst(false);
  b.layer->RunDispatch();
  EXPECT_EQ(b.node.events(kPGSockEvMessage).size(), 3u) << "taken at the close: no tick was needed";
}

// Two layers with their dispatch threads, each datagram delivered inside a
// burst of the receiving layer (as the transport does): the messages arrive
// complete and in order whichever thread ran their work. What
// ThreadSanitizer checks.
TEST(CPGSocketBurstThreadTest, MessagesDeliveredInBurstsArriveInOrderOnEitherThread) {
  pgharness::InMemoryNetwork net;
  Station a, b;
  PGSocketConfig cfg = windowConfig(64, 64, 32);
  a.start(net, loopAddr(1, 1), "alpha", &cfg, {false, true});
  b.start(net, loopAddr(2, 2), "beta", &cfg, {false, true});
  uint32_t now = 0;
  auto run = [&](auto pred) {
    for (int i = 0; i < 3000 && !pred(); ++i) {
      now += 10;
      a.layer->Tick(now);
      b.layer->Tick(now);
      a.layer->SockEventBurst(true);
      b.layer->SockEventBurst(true);
      net.tick(now);
      a.layer->SockEventBurst(false);
      b.layer->SockEventBurst(false);
      a.node.waitFor([](const std::vector<Event> &) { return false; }, 1);
    }
    return pred();
  };
  PGAddr to = b.addr;
  const unsigned idA = a.layer->Add(&to, 0, 4, 0);
  ASSERT_TRUE(run([&] { return !b.node.events(kPGSockEvConnect).empty() && a.layer->SockState(idA) == 2; }));
  const unsigned idB = b.node.events(kPGSockEvConnect)[0].sockId;
  constexpr unsigned kCount = 120;
  std::vector<uint8_t> out(64);
  unsigned next = 0;
  // Takes what beta holds: each message the next in order, byte-exact.
  auto take = [&] {
    for (;;) {
      PGSocketMsg r = msg(out, 2, 0, 0xFFFF);
      const int got = b.layer->Receive(idB, &r, 0);
      if (got <= 0) return;
      EXPECT_EQ(got, int(1 + next % 5));
      for (int k = 0; k < got; ++k) EXPECT_EQ(out[size_t(k)], uint8_t(next)) << "message " << next;
      ++next;
    }
  };
  for (unsigned i = 0; i < kCount; ++i) {
    std::vector<uint8_t> d(1 + i % 5, uint8_t(i));
    PGSocketMsg m = msg(d, 2, 1, 2);
    ASSERT_EQ(a.layer->Send(idA, &m, 0), int(d.size()));
    if (i % 8 == 7 || i + 1 == kCount) {
      ASSERT_TRUE(run([&] {
        take();
        return next == i + 1;
      }));
    }
  }
  a.layer->Clean();
  b.layer->Clean();
}

}  // namespace
