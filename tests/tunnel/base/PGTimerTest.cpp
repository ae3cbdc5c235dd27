#include "PGTimer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A clock the test steps: every pass of the timer loop waits in SleepMs until
// the test grants it, and time moves only by what the loop sleeps (plus any
// jump the test makes). Step returns once the granted passes have ended.
class FakeClock : public IPGTimerClock {
 public:
  uint32_t NowMs() override {
    std::lock_guard lock(m_mutex);
    m_reads++;
    m_cond.notify_all();
    return m_now;
  }
  void SleepMs(uint32_t ms) override {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return m_granted > 0 || m_released; });
    if (m_granted > 0) m_granted--;
    m_now += ms;
  }
  // Runs n passes of the loop.
  void Step(unsigned n) {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return m_reads > 0; });  // the loop has started
    const unsigned target = m_reads + n;
    m_granted += n;
    m_cond.notify_all();
    m_cond.wait(lock, [&] { return m_reads >= target; });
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

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  uint32_t m_now = 1000000;
  unsigned m_reads = 0;
  unsigned m_granted = 0;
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

struct PaceCase {
  const char *name;
  std::vector<uint32_t> times;  // times read after each pass (base 1000)
  uint32_t delay;               // sleep before the next pass
  bool lastReset;
};

void PrintTo(const PaceCase &c, std::ostream *os) {
  *os << c.name;
}

class PGTimerPaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PGTimerPaceTest, KeepsOnePassPer10Ms) {
  PGTimerPace pace;
  pace.Reset(1000);
  bool reset = false;
  for (uint32_t now : GetParam().times) reset = pace.Advance(now);
  EXPECT_EQ(pace.delay, GetParam().delay);
  EXPECT_EQ(reset, GetParam().lastReset);
}

INSTANTIATE_TEST_SUITE_P(Cases, PGTimerPaceTest,
                         ::testing::Values(PaceCase{"OnTime", {1010, 1020, 1030}, 10, false},
                                           PaceCase{"BehindBySome", {1010, 1023}, 9, false},
                                           PaceCase{"KeepsShortening", {1010, 1023, 1033}, 8, false},
                                           PaceCase{"BehindATick", {1010, 1031}, 0, false},
                                           PaceCase{"CaughtUp", {1010, 1031, 1032, 1035}, 10, false},
                                           PaceCase{"AheadOfTime", {1005}, 10, false},
                                           PaceCase{"ClockWentBack", {1010, 900}, 10, true},
                                           PaceCase{"LongPass", {1010, 1300}, 10, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
