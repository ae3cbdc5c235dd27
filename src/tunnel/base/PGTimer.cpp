/*
 * Calls registered callbacks periodically from a single timer thread. Init sets up the unit table
 * and starts the thread, whose loop works out how many ticks ahead the next work lies, sleeps that
 * long, then runs one pass over the units for each tick that came due. Add and Delete may be
 * called from other threads or from inside a callback. The table, the loop's identity and the
 * firing index are guarded by m_mutex, which is released while a callback runs.
 */
#include "PGTimer.h"

#include "PGLog.h"
#include "pgUtil.h"

#include <sys/time.h>

#include <chrono>
#include <new>

namespace {

class WallClock : public IPGTimerClock {
 public:
  uint32_t NowMs() override {
    timeval now{};
    gettimeofday(&now, nullptr);
    // The cast keeps the low 32 bits, so the value wraps about every 49.7 days; PGTimerPace copes
    // by comparing times through signed differences.
    return static_cast<uint32_t>(now.tv_sec * 1000ull + now.tv_usec / 1000);
  }
  void WaitMs(uint32_t ms) override {
    std::unique_lock lock(m_mutex);
    // A Wake that came before this call has left m_woken set, so the wait ends at once and a
    // change made after the loop planned its sleep is not slept through.
    if (ms > 0) m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_woken; });
    m_woken = false;
  }
  void Wake() override {
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_cond.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_woken = false;
};

}  // namespace

void PGTimerPace::Reset(uint32_t now) {
  base = now;
  passes = 0;
}

uint32_t PGTimerPace::WaitMs(uint32_t now, uint32_t ahead) const {
  // The target is counted from base rather than from the last wake-up, so small delays do not add
  // up.
  const int32_t left = static_cast<int32_t>(base + kPGTimerTickMs * (passes + ahead) - now);
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

uint32_t PGTimerPace::Due(uint32_t now, uint32_t ahead, bool *adjusted) {
  const uint32_t last = base + kPGTimerTickMs * passes;
  const uint32_t awaited = last + kPGTimerTickMs * ahead;
  const bool back = static_cast<int32_t>(now - last) < 0;
  const bool late = static_cast<int32_t>(now - awaited) > static_cast<int32_t>(kPGTimerLateMaxMs);
  if (adjusted) *adjusted = back || late;
  if (back || late) {
    // Moves base so that the schedule stands exactly at now once the caller has run these passes.
    // With passes 10 and ahead 3, base becomes now minus 13 ticks, and passes then grows to 13.
    base = now - kPGTimerTickMs * (passes + ahead);
    return ahead;
  }
  return (now - last) / kPGTimerTickMs;
}

CPGTimerImp::CPGTimerImp() : m_wallClock(std::make_unique<WallClock>()) {
  SetTag("pgTimer");
}

CPGTimerImp::~CPGTimerImp() {
  Clean();
}

// Takes effect at the next start of the loop, since Proc picks its clock once; null selects the
// wall clock. The clock must outlive the loop that uses it.
void CPGTimerImp::SetClock(IPGTimerClock *clock) {
  std::lock_guard lock(m_mutex);
  m_clock = clock;
}

int CPGTimerImp::Init(unsigned count) {
  {
    std::lock_guard lock(m_mutex);
    if (m_running.load() || m_units.Size()) return 0;
    const unsigned units = count > kPGTimerUnitsMin ? count : kPGTimerUnitsMin;
    if (!m_units.Init(units)) return 0;
    m_freeOnExit = false;
    // Set before the thread starts, because Proc leaves its loop as soon as it reads 0 here.
    m_running.store(1);
  }
  if (!Start(kPGTimerPriority, 0)) {
    pgLogDebug("TimerImp: Init: Thread start failed.");
    pgLogPrint(0, "TimerImp: Init: Thread start failed.");
    std::lock_guard lock(m_mutex);
    m_running.store(0);
    FreeUnitsLocked();
    return 0;
  }
  return 1;
}

void CPGTimerImp::FreeUnitsLocked() {
  m_units.Clean();
}

void CPGTimerImp::WakeLocked() {
  // The loop's own thread needs no wake-up: it plans again before it next sleeps.
  if (m_loopClock && !pthread_equal(m_loopThread, pthread_self())) m_loopClock->Wake();
}

// Returns the number of ticks until the earliest unit is due, from 1 up to kPGTimerIdlePasses. A
// unit marked Deleting asks for the very next pass, which frees its slot.
unsigned CPGTimerImp::PassesAheadLocked() const {
  unsigned ahead = kPGTimerIdlePasses;
  for (unsigned i = 0; i < m_units.Size() && ahead > 1; i++) {
    const Unit *unit = m_units.Get(m_units.HandleAt(i));
    if (!unit) continue;
    if (unit->state == UnitState::Deleting) return 1;
    if (!unit->callback) continue;
    const unsigned elapsed = unit->tick - unit->lastFire;
    const uint64_t left = elapsed >= unit->period ? 0 : uint64_t(unit->period) - elapsed;
    // Rounds up to whole ticks, so 2.5 ticks left means 3 passes; 64 bits keep the sum from
    // overflowing for a very long period.
    const uint64_t passes = left == 0 ? 1 : (left + kPGTimerTickMs - 1) / kPGTimerTickMs;
    if (passes < ahead) ahead = static_cast<unsigned>(passes);
  }
  return ahead;
}

void CPGTimerImp::Clean() {
  {
    std::lock_guard lock(m_mutex);
    if (pthread_equal(m_loopThread, pthread_self())) {
      // A callback cleaning up the timer thread: the loop still walks the
      // units after this returns, so it frees them itself as it leaves.
      m_running.store(0);
      m_freeOnExit = true;
      return;
    }
    m_running.store(0);
    WakeLocked();
  }
  // Waits for the loop to end with m_mutex free, because the loop takes that mutex on its way out.
  Stop();
  std::lock_guard lock(m_mutex);
  m_freeOnExit = false;
  FreeUnitsLocked();
}

unsigned CPGTimerImp::GetUnitCount() {
  std::lock_guard lock(m_mutex);
  return m_units.Size();
}

// Returns the timer's id, or 0 without a callback or a free unit. A period of 0 fires on every
// pass.
unsigned CPGTimerImp::Add(unsigned periodMs, IPGTimerProc *callback, unsigned param) {
  if (!callback) return 0;
  unsigned id = 0;
  {
    std::lock_guard lock(m_mutex);
    id = m_units.Alloc();
    if (id != 0) {
      Unit &unit = *m_units.Get(id);
      unit = Unit{};
      unit.callback = callback;
      unit.param = param;
      unit.period = periodMs;
      // From another thread the loop may be between passes that were due
      // before this call: the unit joins at the next one.
      unit.fresh = m_loopClock && !pthread_equal(m_loopThread, pthread_self());
      WakeLocked();
    }
  }
  if (id == 0) {
    pgLogPrint(0, "Timer: Add: There is no idle timer unit.");
    return 0;
  }
  pgLogPrint(3, "Timer: Add: uID=%u", id);
  return id;
}

// Only marks the unit; RunPass frees the slot later. When this returns on another thread, the
// callback is not running and will not start again, so the caller must not hold a lock that the
// callback needs.
void CPGTimerImp::Delete(unsigned timerId) {
  {
    std::unique_lock lock(m_mutex);
    Unit *unit = m_units.Get(timerId);
    if (!unit) return;
    // Deleting twice still waits: the caller may free the callback's object.
    unit->state = UnitState::Deleting;
    WakeLocked();
    // On the timer thread no other callback can be running; waiting for our
    // own would never end.
    if (!pthread_equal(m_loopThread, pthread_self())) {
      const int index = static_cast<int>(pgHandleIndex(timerId));
      m_fired.wait(lock, [&] { return m_firing != index; });
    }
  }
  pgLogPrint(3, "Timer: Delete: uID=%u", timerId);
}

// Looks up each unit afresh under the lock and copies what the call needs, because a callback may
// add or delete units while the lock is free.
void CPGTimerImp::RunPass() {
  for (unsigned i = 0;; i++) {
    IPGTimerProc *callback = nullptr;
    unsigned id = 0, param = 0, tick = 0;
    {
      std::lock_guard lock(m_mutex);
      if (i >= m_units.Size()) break;
      const unsigned handle = m_units.HandleAt(i);
      Unit *unit = m_units.Get(handle);
      if (!unit) continue;
      if (unit->state == UnitState::Deleting) {
        m_units.Free(handle);
        continue;
      }
      if (unit->fresh) continue;
      unit->tick += kPGTimerTickMs;
      // Periods take effect in whole ticks: one of 2.5 ticks fires on every third pass.
      if (unit->tick - unit->lastFire < unit->period) continue;
      unit->lastFire = unit->tick;
      if (!unit->callback) continue;
      callback = unit->callback;
      id = handle;
      param = unit->param;
      tick = unit->tick;
      // Published in the same locked section that checked the state, so Delete either stops this
      // call or sees it and waits.
      m_firing = static_cast<int>(i);
    }
    callback->OnTimer(id, param, tick);
    std::lock_guard lock(m_mutex);
    m_firing = -1;
    m_fired.notify_all();
  }
}

void CPGTimerImp::Proc() {
  IPGTimerClock *clock;
  {
    std::lock_guard lock(m_mutex);
    m_loopThread = pthread_self();
    clock = m_clock ? m_clock : m_wallClock.get();
    m_loopClock = clock;
  }
  PGTimerPace pace;
  pace.Reset(clock->NowMs());
  while (m_running.load()) {
    unsigned ahead;
    {
      std::lock_guard lock(m_mutex);
      ahead = PassesAheadLocked();
    }
    clock->WaitMs(pace.WaitMs(clock->NowMs(), ahead));
    bool adjusted = false;
    const uint32_t due = pace.Due(clock->NowMs(), ahead, &adjusted);
    if (adjusted) {
      pgLogDebug("CPGTimerImp::Proc, System time has been adjusted, reset the stamp and tick count");
    }
    for (uint32_t n = 0; n < due && m_running.load(); n++) {  // no callback after Clean
      RunPass();
      pace.passes++;
    }
    std::lock_guard lock(m_mutex);
    for (unsigned i = 0; i < m_units.Size(); i++) {
      if (Unit *unit = m_units.Get(m_units.HandleAt(i))) unit->fresh = false;
    }
  }
  std::lock_guard lock(m_mutex);
  // From here on WakeLocked has no clock to wake, and Clean no longer takes any caller for the
  // loop's thread.
  m_loopThread = pthread_t{};
  m_loopClock = nullptr;
  if (m_freeOnExit) {
    m_freeOnExit = false;
    FreeUnitsLocked();
  }
}

CPGTimerImp *pgTimerGet() {
  // Never destroyed: a callback may still run while the process exits.
  static CPGTimerImp *timer = new CPGTimerImp();
  return timer;
}

int pgTimerInit(unsigned count) {
  return pgTimerGet()->Init(count);
}
void pgTimerClean() {
  pgTimerGet()->Clean();
}
unsigned pgTimerAdd(unsigned periodMs, IPGTimerProc *callback, unsigned param) {
  return pgTimerGet()->Add(periodMs, callback, param);
}
void pgTimerDelete(unsigned timerId) {
  pgTimerGet()->Delete(timerId);
}
