#pragma once
// The engine's timer thread "pgTimer": one global thread that advances every
// registered timer in steps of 10 ms and calls its callback each time its
// period has passed. Timer identifiers are handles from the engine's handle
// table (PGHandleTable, lowest free unit first), so a stale identifier never
// matches.
//
// The loop keeps a schedule of 10 ms passes (PGTimerPace) but does not wake
// for each: it waits until the first pass in which a timer is due, or until
// a timer is added or deleted from another thread, and then runs the passes
// that are due in a row. A pass in which no timer is due only counts ticks,
// so callers see the same ticks and the same 10 ms granularity as with one
// wake per pass.
//
// Threading: callbacks run on the timer thread one after another, with no
// lock held; they may add and delete timers (their own included). Add and
// Delete may be called from any thread. Once Delete returns, the timer's
// callback is not running (unless Delete was called from that very callback)
// and will not be called again, so the caller may free the callback's object.
// A timer added from another thread counts its first tick at the first pass
// run after the one the loop is in (as a timer added between two passes).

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

// Where the timer thread takes its time and waits. The default reads the
// wall clock in milliseconds (32 bits) and waits on a condition variable
// (the monotonic clock); tests step a fake one.
class IPGTimerClock {
 public:
  virtual uint32_t NowMs() = 0;
  // Returns once ms milliseconds have passed, or earlier when Wake was called
  // since the last wait returned. 0 returns at once.
  virtual void WaitMs(uint32_t ms) = 0;
  // Ends the current or the next WaitMs early. Any thread.
  virtual void Wake() = 0;
  virtual ~IPGTimerClock() = default;
};

constexpr unsigned kPGTimerUnitsMin = 64;
constexpr unsigned kPGTimerTickMs = 10;
constexpr unsigned kPGTimerPriority = 75;
// The longest wait, in passes, when no timer is due sooner (one second).
constexpr unsigned kPGTimerIdlePasses = 100;
// A clock more than this past the awaited pass restarts the schedule.
constexpr unsigned kPGTimerLateMaxMs = 199;

// The schedule of the timer loop: pass n is due at base + 10 n ms. Kept apart
// from the thread so that its rules can be checked on their own.
struct PGTimerPace {
  uint32_t base = 0;    // time of pass 0 since the last reset
  uint32_t passes = 0;  // passes run since then

  void Reset(uint32_t now);
  // Milliseconds from now until pass passes + ahead is due; 0 once it is.
  uint32_t WaitMs(uint32_t now, uint32_t ahead) const;
  // The passes to run now, after waiting for pass passes + ahead (the caller
  // adds them to passes as it runs them): those whose time has come, fewer
  // than ahead after an early wake. When the clock went back behind the last
  // pass run, or is more than 199 ms past the awaited pass, the schedule
  // restarts so that the awaited pass is now: ahead is returned and
  // *adjusted set.
  uint32_t Due(uint32_t now, uint32_t ahead, bool *adjusted);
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
    // Added from another thread since the loop woke: not walked by the
    // passes of that wake, which were due before it was added.
    bool fresh = false;
  };

  void RunPass();
  // Passes until the first pass in which a unit is due or a deleted unit is
  // freed, at most kPGTimerIdlePasses.
  unsigned PassesAheadLocked() const;
  void FreeUnitsLocked();
  void WakeLocked();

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
  // The clock the running loop waits on (Add, Delete and Clean wake it).
  IPGTimerClock *m_loopClock = nullptr;
  std::unique_ptr<IPGTimerClock> m_wallClock;
};

// The global timer thread (tag "pgTimer"); it lives until the process ends.
CPGTimerImp *pgTimerGet();
int pgTimerInit(unsigned count);
void pgTimerClean();
unsigned pgTimerAdd(unsigned periodMs, IPGTimerProc *callback, unsigned param);
void pgTimerDelete(unsigned timerId);
