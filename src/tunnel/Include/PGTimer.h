#pragma once
// The engine's timer thread "pgTimer": one global thread that advances every
// registered timer in steps of 10 ms and calls its callback each time its
// period has passed. Timer identifiers are handles from the engine's handle
// table (PGHandleTable, lowest free unit first), so a stale identifier never
// matches.
//
// Threading: callbacks run on the timer thread one after another, with no
// lock held; they may add and delete timers (their own included). Add and
// Delete may be called from any thread. Once Delete returns, the timer's
// callback is not running (unless Delete was called from that very callback)
// and will not be called again, so the caller may free the callback's object.

#include "PGHandleTable.h"
#include "PGThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class IPGTimerProc {
 public:
  // tick: milliseconds counted since the timer was added, in steps of 10.
  virtual void OnTimer(unsigned timerId, unsigned param, unsigned tick) = 0;
  virtual ~IPGTimerProc() = default;
};

// Where the timer thread takes its time and sleeps. The default reads the
// wall clock in milliseconds (32 bits) and sleeps; tests step a fake one.
class IPGTimerClock {
 public:
  virtual uint32_t NowMs() = 0;
  // Sleeps the given milliseconds; called once per pass, also with 0.
  virtual void SleepMs(uint32_t ms) = 0;
  virtual ~IPGTimerClock() = default;
};

constexpr unsigned kPGTimerUnitsMin = 64;
constexpr unsigned kPGTimerTickMs = 10;
constexpr unsigned kPGTimerPriority = 75;

// The pacing of the timer loop: one pass per 10 ms on average, by shortening
// or skipping the sleep rather than by firing twice. Kept apart from the
// thread so that its rules can be checked on their own.
struct PGTimerPace {
  uint32_t base = 0;      // time of the first pass since the last reset
  uint32_t previous = 0;  // time read at the end of the last pass
  uint32_t passes = 0;    // passes since the last reset
  uint32_t delay = kPGTimerTickMs;

  void Reset(uint32_t now);
  // Takes the time read after a pass; returns true when the clock went back
  // or the pass took longer than 199 ms, which restarts the count.
  bool Advance(uint32_t now);
};

class CPGTimerImp : public CPGThread {
 public:
  CPGTimerImp();
  ~CPGTimerImp() override;

  // Uses the clock for the next Init; null restores the wall clock. The
  // clock must outlive the thread.
  void SetClock(IPGTimerClock *clock);

  // Allocates max(count, 64) units and starts the thread at priority 75.
  // 1, or 0 when already running, out of memory or the thread cannot start.
  int Init(unsigned count);
  // Stops the thread and frees the units. Called from a timer callback it
  // only tells the thread to end; the thread frees the units as it leaves.
  void Clean();
  // A timer identifier, or 0 for a null callback or a full table.
  unsigned Add(unsigned periodMs, IPGTimerProc *callback, unsigned param);
  // Deletes the timer; a stale or unknown identifier does nothing. From
  // another thread it waits while the timer's callback runs; from the
  // callback itself it returns at once.
  void Delete(unsigned timerId);
  unsigned GetUnitCount();

 protected:
  void Proc() override;

 private:
  enum class UnitState { Active, Deleting };
  struct Unit {
    UnitState state = UnitState::Active;
    IPGTimerProc *callback = nullptr;
    unsigned param = 0;
    unsigned period = 0;
    unsigned tick = 0;
    unsigned lastFire = 0;
  };

  void RunPass();
  void FreeUnitsLocked();

  std::mutex m_mutex;  // guards the units, m_firing and the flags below
  std::condition_variable m_fired;
  // A deleted unit stays taken (Deleting) until the loop's next pass frees
  // it, so its identifier is not reused while its callback may still run.
  PGHandleTable<Unit> m_units{PGReuse::LowestFirst};
  int m_firing = -1;  // unit whose callback runs now
  pthread_t m_loopThread{};
  std::atomic<unsigned> m_running{0};
  bool m_freeOnExit = false;
  IPGTimerClock *m_clock = nullptr;
};

// The global timer thread (tag "pgTimer"); it lives until the process ends.
CPGTimerImp *pgTimerGet();
int pgTimerInit(unsigned count);
void pgTimerClean();
unsigned pgTimerAdd(unsigned periodMs, IPGTimerProc *callback, unsigned param);
void pgTimerDelete(unsigned timerId);
