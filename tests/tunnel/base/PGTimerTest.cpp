#include "PGTimer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace PGTimerTestFile {  // own names in a unity batch

namespace {

// A clock the test steps in 10 ms steps: time moves only by Step (plus any
// jump the test makes), and the loop's waits end when the stepped time
// reaches them or when the timer wakes the loop. Step returns once the loop
// has run every pass that came due and waits again.
class FakeClock : public IPGTimerClock {
 public:
  uint32_t NowMs() override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  void WaitMs(uint32_t ms) override {
    std::unique_lock lock(m_mutex);
    m_waits++;
    m_target = ms;
    m_slept = 0;
    m_waiting = true;
    m_cond.notify_all();
    m_cond.wait(lock, [this] { return ready(); });
    // A released loop runs freely: its waits pass at once, the time with them.
    if (m_released && m_slept < m_target) m_now += m_target - m_slept;
    m_woken = false;
    m_waiting = false;
    m_cond.notify_all();
  }
  void Wake() override {
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_cond.notify_all();
  }
  // Moves the time by n steps of 10 ms, one at a time, letting the loop run
  // what each step makes due.
  void Step(unsigned n) {
    std::unique_lock lock(m_mutex);
    const auto idle = [this] { return m_waiting && !ready(); };
    m_cond.wait(lock, idle);  // the loop has started and waits
    for (unsigned i = 0; i < n; i++) {
      m_now += 10;
      m_slept += 10;
      m_cond.notify_all();
      m_cond.wait(lock, idle);
    }
  }
  void Jump(int32_t ms) {
    std::lock_guard lock(m_mutex);
    m_now += static_cast<uint32_t>(ms);
  }
  // Lets the loop run freely so that it can end.
  void Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_cond.notify_all();
  }
  // Waits the loop began (each ends in a wake or in a pass that came due).
  unsigned Waits() {
    std::lock_guard lock(m_mutex);
    return m_waits;
  }

 private:
  bool ready() const { return m_slept >= m_target || m_woken || m_released; }

  std::mutex m_mutex;
  std::condition_variable m_cond;
  uint32_t m_now = 1000000;
  uint32_t m_target = 0;
  uint32_t m_slept = 0;
  unsigned m_waits = 0;
  bool m_waiting = false;
  bool m_woken = false;
  bool m_released = false;
};

struct Firing {
  unsigned id;
  unsigned param;
  unsigned tick;
};

class Recorder : public IPGTimerProc {
 public:
  void OnTimer(unsigned id, unsigned param, unsigned tick) override {
    std::lock_guard lock(m_mutex);
    m_firings.push_back({id, param, tick});
  }
  std::vector<unsigned> Ticks(unsigned id) {
    std::lock_guard lock(m_mutex);
    std::vector<unsigned> ticks;
    for (const auto &f : m_firings) {
      if (f.id == id) ticks.push_back(f.tick);
    }
    return ticks;
  }

 private:
  std::mutex m_mutex;
  std::vector<Firing> m_firings;
};

class CPGTimerImpTest : public ::testing::Test {
 protected:
  void SetUp() override { m_timer.SetClock(&m_clock); }
  void TearDown() override {
    m_clock.Release();
    m_timer.Clean();
  }

  // Callback objects outlive the timer thread: the loop may still run a
  // pass between the end of a test body and the clean-up.
  template <class T, class... Args>
  T &Make(Args &&...args) {
    m_callbacks.push_back(std::make_unique<T>(std::forward<Args>(args)...));
    return static_cast<T &>(*m_callbacks.back());
  }

  FakeClock m_clock;
  std::vector<std::unique_ptr<IPGTimerProc>> m_callbacks;
  CPGTimerImp m_timer;
};

struct UnitCase {
  unsigned requested;
  unsigned units;
};

void PrintTo(const UnitCase &c, std::ostream *os) {
  *os << "init " << c.requested;
}

class CPGTimerImpUnitsTest : public CPGTimerImpTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(CPGTimerImpUnitsTest, AllocatesAtLeast64UnitsAndRefusesOneMore) {
  ASSERT_EQ(m_timer.Init(GetParam().requested), 1);
  EXPECT_EQ(m_timer.GetUnitCount(), GetParam().units);
  auto &recorder = Make<Recorder>();
  for (unsigned i = 0; i < GetParam().units; i++) {
    const unsigned id = m_timer.Add(10, &recorder, i);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(id >> 16, i) << "units are taken in index order";
    EXPECT_NE(id & 0xFFFF, 0u);
  }
  EXPECT_EQ(m_timer.Add(10, &recorder, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, CPGTimerImpUnitsTest,
                         ::testing::Values(UnitCase{0, 64}, UnitCase{64, 64}, UnitCase{100, 100}));

TEST_F(CPGTimerImpTest, NullCallbackIsRefusedAndInitTwiceFails) {
  ASSERT_EQ(m_timer.Init(0), 1);
  EXPECT_EQ(m_timer.Add(10, nullptr, 0), 0u);
  EXPECT_EQ(m_timer.Init(0), 0);
}

struct PeriodCase {
  unsigned period;
  unsigned passes;
  std::vector<unsigned> ticks;
};

void PrintTo(const PeriodCase &c, std::ostream *os) {
  *os << "period " << c.period << " x" << c.passes;
}

class CPGTimerImpPeriodTest : public CPGTimerImpTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(CPGTimerImpPeriodTest, FiresWhenThePeriodHasPassed) {
  const auto &c = GetParam();
  ASSERT_EQ(m_timer.Init(0), 1);
  auto &recorder = Make<Recorder>();
  const unsigned id = m_timer.Add(c.period, &recorder, 7);
  ASSERT_NE(id, 0u);
  m_clock.Step(c.passes);
  EXPECT_EQ(recorder.Ticks(id), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(Periods, CPGTimerImpPeriodTest,
                         ::testing::Values(PeriodCase{15, 6, {20, 40, 60}}, PeriodCase{0, 3, {10, 20, 30}},
                                           PeriodCase{10, 3, {10, 20, 30}}, PeriodCase{25, 7, {30, 60}},
                                           PeriodCase{100, 9, {}}, PeriodCase{100, 10, {100}}));

TEST_F(CPGTimerImpTest, StaleIdentifierDoesNothing) {
  ASSERT_EQ(m_timer.Init(0), 1);
  auto &recorder = Make<Recorder>();
  const unsigned stale = m_timer.Add(10, &recorder, 1);
  m_timer.Delete(stale);
  m_clock.Step(1);  // the loop frees the unit with a new stamp
  const unsigned fresh = m_timer.Add(10, &recorder, 2);
  ASSERT_EQ(fresh >> 16, stale >> 16) << "the freed unit is taken again";
  ASSERT_NE(fresh, stale);
  m_timer.Delete(stale);
  m_clock.Step(2);
  EXPECT_EQ(recorder.Ticks(fresh).size(), 2u);
  EXPECT_TRUE(recorder.Ticks(stale).empty());
}

// Identifiers must not follow the C library's generator, which any code in
// the process may seed.
TEST(CPGTimerImpStampTest, IdentifiersDoNotRepeatAfterTheSameSrand) {
  Recorder recorder;
  const auto idsAfterSeed = [&recorder] {
    FakeClock clock;
    CPGTimerImp timer;
    timer.SetClock(&clock);
    EXPECT_EQ(timer.Init(0), 1);
    clock.Step(0);  // the loop has started (and seeded whatever it seeds)
    std::srand(1234);
    std::vector<unsigned> ids;
    for (int i = 0; i < 8; i++) ids.push_back(timer.Add(1000000, &recorder, 0));
    clock.Release();
    timer.Clean();
    return ids;
  };
  EXPECT_NE(idsAfterSeed(), idsAfterSeed());
}

TEST_F(CPGTimerImpTest, WallClockStepKeepsTheTimersTicks) {
  ASSERT_EQ(m_timer.Init(0), 1);
  auto &recorder = Make<Recorder>();
  const unsigned id = m_timer.Add(20, &recorder, 0);
  m_clock.Step(2);
  m_clock.Jump(-60000);
  m_clock.Step(2);
  EXPECT_EQ(recorder.Ticks(id), (std::vector<unsigned>{20, 40}));
}

// A callback that deletes its own timer returns at once and is never called
// again; the object may go away right after.
class SelfDeleting : public IPGTimerProc {
 public:
  explicit SelfDeleting(CPGTimerImp &timer) : m_timer(timer) {}
  unsigned id = 0;
  int calls = 0;
  void OnTimer(unsigned timerId, unsigned, unsigned) override {
    calls++;
    m_timer.Delete(timerId);
  }

 private:
  CPGTimerImp &m_timer;
};

TEST_F(CPGTimerImpTest, CallbackDeletesItsOwnTimer) {
  ASSERT_EQ(m_timer.Init(0), 1);
  auto &callback = Make<SelfDeleting>(m_timer);
  callback.id = m_timer.Add(0, &callback, 0);
  m_clock.Step(4);
  EXPECT_EQ(callback.calls, 1);
}

// Delete from another thread while the callback runs: it returns only after
// the callback has ended, so the owner may then free the callback's object.
class Blocking : public IPGTimerProc {
 public:
  std::mutex mutex;
  std::condition_variable cond;
  bool entered = false;
  bool release = false;
  bool ended = false;
  void OnTimer(unsigned, unsigned, unsigned) override {
    std::unique_lock lock(mutex);
    entered = true;
    cond.notify_all();
    cond.wait(lock, [this] { return release; });
    ended = true;
  }
};

TEST_F(CPGTimerImpTest, DeleteWaitsForARunningCallback) {
  ASSERT_EQ(m_timer.Init(0), 1);
  auto callback = std::make_unique<Blocking>();
  const unsigned id = m_timer.Add(0, callback.get(), 0);
  std::thread stepper([&] { m_clock.Step(1); });
  {
    std::unique_lock lock(callback->mutex);
    callback->cond.wait(lock, [&] { return callback->entered; });
  }
  std::thread deleter([&] {
    m_timer.Delete(id);
    std::lock_guard lock(callback->mutex);
    EXPECT_TRUE(callback->ended) << "Delete returned while the callback still ran";
  });
  {
    std::lock_guard lock(callback->mutex);
    callback->release = true;
    callback->cond.notify_all();
  }
  deleter.join();
  stepper.join();
  callback.reset();
  m_clock.Step(2);  // must not call into the freed object
}

// Callbacks may add and delete other timers: no lock is held around them.
class Juggler : public IPGTimerProc {
 public:
  Juggler(CPGTimerImp &timer, Recorder &other) : m_timer(timer), m_other(other) {}
  unsigned added = 0;
  unsigned victim = 0;
  void OnTimer(unsigned timerId, unsigned, unsigned) override {
    if (!added) added = m_timer.Add(10, &m_other, 9);
    if (victim) {
      m_timer.Delete(victim);
      victim = 0;
    }
    m_timer.Delete(timerId);
  }

 private:
  CPGTimerImp &m_timer;
  Recorder &m_other;
};

TEST_F(CPGTimerImpTest, CallbackAddsAndDeletesOtherTimers) {
  ASSERT_EQ(m_timer.Init(0), 1);
  auto &other = Make<Recorder>();
  auto &juggler = Make<Juggler>(m_timer, other);
  juggler.victim = m_timer.Add(1000, &other, 1);
  ASSERT_NE(m_timer.Add(0, &juggler, 0), 0u);
  m_clock.Step(3);
  ASSERT_NE(juggler.added, 0u);
  // Added in the first pass behind the adder: walked in that same pass.
  EXPECT_EQ(other.Ticks(juggler.added), (std::vector<unsigned>{10, 20, 30}));
  EXPECT_EQ(juggler.victim, 0u);
}

class Cleaner : public IPGTimerProc {
 public:
  explicit Cleaner(CPGTimerImp &timer) : m_timer(timer) {}
  void OnTimer(unsigned, unsigned, unsigned) override { m_timer.Clean(); }

 private:
  CPGTimerImp &m_timer;
};

TEST_F(CPGTimerImpTest, CleanFromACallbackEndsTheThread) {
  ASSERT_EQ(m_timer.Init(0), 1);
  auto &cleaner = Make<Cleaner>(m_timer);
  auto &later = Make<Recorder>();
  ASSERT_NE(m_timer.Add(0, &cleaner, 0), 0u);
  ASSERT_NE(m_timer.Add(0, &later, 0), 0u);  // walked after the clean
  m_clock.Release();
  m_timer.Clean();  // waits for the thread, which has ended or is ending
  EXPECT_EQ(m_timer.GetUnitCount(), 0u);
  EXPECT_EQ(m_timer.Init(0), 1) << "the timer can start again";
}

// The loop sleeps until the first due timer rather than waking every 10 ms,
// and a new timer from another thread ends that sleep; the ticks stay those
// of a wake per pass.
TEST_F(CPGTimerImpTest, SleepsUntilTheFirstDueTimerAndWakesForANewOne) {
  ASSERT_EQ(m_timer.Init(0), 1);
  auto &recorder = Make<Recorder>();
  const unsigned slow = m_timer.Add(200, &recorder, 0);
  m_clock.Step(1);
  const unsigned before = m_clock.Waits();
  m_clock.Step(18);
  EXPECT_EQ(m_clock.Waits(), before) << "the loop woke while no timer was due";
  EXPECT_TRUE(recorder.Ticks(slow).empty());
  m_clock.Step(1);
  EXPECT_EQ(recorder.Ticks(slow), (std::vector<unsigned>{200}));
  EXPECT_EQ(m_clock.Waits(), before + 1);

  const unsigned fast = m_timer.Add(30, &recorder, 1);  // wakes the waiting loop
  m_clock.Step(0);
  EXPECT_EQ(m_clock.Waits(), before + 2);
  m_clock.Step(20);
  EXPECT_EQ(recorder.Ticks(fast), (std::vector<unsigned>{30, 60, 90, 120, 150, 180}));
  EXPECT_EQ(recorder.Ticks(slow), (std::vector<unsigned>{200, 400}));
}

// A timer deleted from another thread wakes the loop, which frees its unit at
// the next pass instead of at the deleted timer's due time.
TEST_F(CPGTimerImpTest, DeletedUnitIsFreedAtTheNextPass) {
  ASSERT_EQ(m_timer.Init(0), 1);
  auto &recorder = Make<Recorder>();
  const unsigned id = m_timer.Add(5000, &recorder, 0);
  m_clock.Step(1);
  m_timer.Delete(id);
  m_clock.Step(1);
  const unsigned again = m_timer.Add(5000, &recorder, 0);
  EXPECT_EQ(again >> 16, id >> 16) << "the unit was not freed";
  EXPECT_NE(again, id);
}

struct PaceCase {
  const char *name;
  uint32_t passes;  // passes run before (base 1000)
  uint32_t ahead;   // the pass waited for, counted from there
  uint32_t now;     // time read on waking
  uint32_t due;     // passes to run
  bool adjusted;
  uint32_t waitNext;  // then the wait for the pass after those
};

void PrintTo(const PaceCase &c, std::ostream *os) {
  *os << c.name;
}

class PGTimerPaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PGTimerPaceTest, KeepsPassesOn10MsSteps) {
  const auto &c = GetParam();
  PGTimerPace pace;
  pace.Reset(1000);
  pace.passes = c.passes;
  EXPECT_EQ(pace.WaitMs(1000 + 10 * c.passes, c.ahead), 10 * c.ahead);
  bool adjusted = !c.adjusted;
  EXPECT_EQ(pace.Due(c.now, c.ahead, &adjusted), c.due);
  EXPECT_EQ(adjusted, c.adjusted);
  pace.passes += c.due;
  EXPECT_EQ(pace.WaitMs(c.now, 1), c.waitNext);
}

INSTANTIATE_TEST_SUITE_P(Cases, PGTimerPaceTest,
                         ::testing::Values(PaceCase{"OnTime", 0, 1, 1010, 1, false, 10},
                                           PaceCase{"BehindBySome", 2, 1, 1033, 1, false, 7},
                                           PaceCase{"BehindATick", 1, 1, 1031, 2, false, 9},
                                           PaceCase{"SkippedPasses", 3, 20, 1230, 20, false, 10},
                                           PaceCase{"LateWithinLimit", 0, 5, 1249, 24, false, 1},
                                           PaceCase{"WokenEarly", 4, 10, 1075, 3, false, 5},
                                           PaceCase{"WokenAtOnce", 4, 10, 1040, 0, false, 10},
                                           PaceCase{"ClockWentBack", 5, 1, 900, 1, true, 10},
                                           PaceCase{"LongPass", 1, 1, 1300, 1, true, 10},
                                           PaceCase{"LongSleep", 0, 100, 3000, 100, true, 10}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

}  // namespace PGTimerTestFile
