// Where the work of the transport's bursts runs: on the transport's thread
// at a short burst's close while the dispatch thread sleeps, else on the
// dispatch thread. (Two layers whose every delivery comes in bursts:
// CPGSocketTest.)

#include "CPGSocketBurst.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    if (f.burst.Close(c.closeWork)) f.burst.RunLoan();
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
    EXPECT_FALSE(f.burst.Close(false));
    EXPECT_EQ(f.cycles, 0u) << "one runner of the loop at a time";
    EXPECT_EQ(f.gate.Signals(), 0u);
    f.gate.Return();
    EXPECT_EQ(f.gate.Signals(), 1u) << "the dispatch thread does the work after the loan";
  }
  {
    BurstFixture f(true);
    f.burstOf(1, 1);
    f.initialised = 0;  // the layer stops
    EXPECT_FALSE(f.burst.Close(false));
    EXPECT_EQ(f.cycles, 0u);
  }
  {
    BurstFixture f(true);
    EXPECT_FALSE(f.burst.Close(true));  // a close whose open went astray
    EXPECT_EQ(f.cycles, 0u);
    EXPECT_EQ(f.gate.Signals(), 1u);
  }
}

}  // namespace
