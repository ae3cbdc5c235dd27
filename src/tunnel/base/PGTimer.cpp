#include "PGTimer.h"

#include "PGLog.h"
#include "pgUtil.h"

#include <sys/time.h>

#include <new>

namespace {

class WallClock : public IPGTimerClock {
 public:
  uint32_t NowMs() override {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint32_t>(now.tv_sec * 1000ull + now.tv_usec / 1000);
  }
  void SleepMs(uint32_t ms) override {
    if (ms > 0) pgSleep(ms);
  }
};

WallClock g_wallClock;

}  // namespace

void PGTimerPace::Reset(uint32_t now) {
  base = now;
  previous = now;
  passes = 0;
  delay = kPGTimerTickMs;
}

bool PGTimerPace::Advance(uint32_t now) {
  bool adjusted = false;
  if (now < base || now - previous > 199) {
    base = now;
    passes = 0;
    adjusted = true;
  } else {
    passes++;
  }
  previous = now;

  const uint32_t due = kPGTimerTickMs * passes;
  const uint32_t elapsed = now - base;
  if (elapsed < due) {
    delay = kPGTimerTickMs;
  } else if (elapsed == due) {
    // On time: keep the delay.
  } else if (elapsed < due + kPGTimerTickMs) {
    if (delay > 0 && due + kPGTimerTickMs - elapsed < delay) delay--;
  } else {
    delay = 0;  // a tick or more behind: run the next pass at once
  }
  return adjusted;
}

CPGTimerImp::CPGTimerImp() {
  SetTag("pgTimer");
}

CPGTimerImp::~CPGTimerImp() {
  Clean();
}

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
  }
  m_running.store(0);
  Stop();
  std::lock_guard lock(m_mutex);
  m_freeOnExit = false;
  FreeUnitsLocked();
}

unsigned CPGTimerImp::GetUnitCount() {
  std::lock_guard lock(m_mutex);
  return m_units.Size();
}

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
    }
  }
  if (id == 0) {
    pgLogPrint(0, "Timer: Add: There is no idle timer unit.");
    return 0;
  }
  pgLogPrint(3, "Timer: Add: uID=%u", id);
  return id;
}

void CPGTimerImp::Delete(unsigned timerId) {
  {
    std::unique_lock lock(m_mutex);
    Unit *unit = m_units.Get(timerId);
    if (!unit) return;
    // Deleting twice still waits: the caller may free the callback's object.
    unit->state = UnitState::Deleting;
    // On the timer thread no other callback can be running; waiting for our
    // own would never end.
    if (!pthread_equal(m_loopThread, pthread_self())) {
      const int index = static_cast<int>(pgHandleIndex(timerId));
      m_fired.wait(lock, [&] { return m_firing != index; });
    }
  }
  pgLogPrint(3, "Timer: Delete: uID=%u", timerId);
}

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
      unit->tick += kPGTimerTickMs;
      if (unit->tick - unit->lastFire < unit->period) continue;
      unit->lastFire = unit->tick;
      if (!unit->callback) continue;
      callback = unit->callback;
      id = handle;
      param = unit->param;
      tick = unit->tick;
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
    clock = m_clock ? m_clock : &g_wallClock;
  }
  PGTimerPace pace;
  pace.Reset(clock->NowMs());
  while (m_running.load()) {
    clock->SleepMs(pace.delay);
    if (!m_running.load()) break;  // no callback after Clean
    RunPass();
    if (pace.Advance(clock->NowMs())) {
      pgLogDebug("CPGTimerImp::Proc, System time has been adjusted, reset the stamp and tick count");
    }
  }
  std::lock_guard lock(m_mutex);
  m_loopThread = pthread_t{};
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
