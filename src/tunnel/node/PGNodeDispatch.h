#pragma once
// The node's dispatch queue: what wakes the dispatch thread "pgNodeDisp" and
// the two queues that cross into it under locks of their own.
//
// - Work bits (kPGDisp*): any thread raises them; the dispatch thread takes
//   them one by one. WaitForWork blocks the thread until something was
//   raised; WaitIdle blocks another thread until the dispatch thread waits
//   with nothing raised (or has stopped).
// - Handle units: requests and replies on their way to the host, at most a configured number in existence,
// recycled through a free
//   list (buffers of up to kPGHandleBufKeep bytes stay with their unit).
// - Extension results: posted from any thread, moved to delivery by the
//   dispatch thread and delivered in the same pass.
//
// Threading: every operation may be called from any thread. The gate's,
// handle and extension mutexes are leaves: they may be taken under the
// node's section lock, never the other way round, and no callback runs
// under them.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "tunnel/base/PGWakeGate.h"

// Dispatch bits.
enum : unsigned int {
  kPGDispObject = 0x1,
  kPGDispStep = 0x2,
  kPGDispDirectReply = 0x4,
  kPGDispHandle = 0x8,
  kPGDispNotify = 0x10,
  kPGDispExtPost = 0x20,
  kPGDispExtResult = 0x40,
  kPGDispSecond = 0x80,
};

enum class PGNodeHandleKind { Request, Reply };

// A request or reply on its way to the host.
struct PGNodeHandleUnit {
  PGNodeHandleKind kind = PGNodeHandleKind::Request;
  unsigned int uObject = 0;
  unsigned int uCode = 0;    // method or error code
  unsigned int uHandle = 0;  // request handle, or the reply's parameter
  unsigned int uParam = 0;   // the request's parameter
  unsigned int uLen = 0;     // 0 for texts
  std::vector<char> buf;     // the data and a terminating zero
};

// Buffers up to this size stay with their unit for reuse.
inline constexpr unsigned int kPGHandleBufKeep = 256;

// An extension module's result for one of its instances.
struct PGNodeExtResult {
  unsigned int uInst, uValue0, uValue1;
  void *pPtr;
};

class PGNodeDispatch {
 public:
  PGNodeDispatch() {
    m_gate.SetIdleHook([this] { return m_bits.load() == 0; });
  }
  PGNodeDispatch(const PGNodeDispatch &) = delete;
  PGNodeDispatch &operator=(const PGNodeDispatch &) = delete;

  // ---- Work bits and the thread's wait ----
  void Raise(unsigned int bits);
  // Clears bit; true when it was set.
  bool Take(unsigned int bit) { return (m_bits.fetch_and(~bit) & bit) != 0; }
  // Sets bits without waking (the dispatch thread itself, mid-pass).
  void Keep(unsigned int bits) { m_bits.fetch_or(bits); }
  bool AnyPending() const { return m_bits.load() != 0; }
  // The bits raised and not yet taken.
  unsigned int Pending() const { return m_bits.load(); }
  // Blocks until something was raised since the last wait. A raise signals
  // the thread only when it waits and no raise is pending (the wake gate,
  // PGWakeGate): a burst of raises costs one wake-up, raises while the
  // thread runs cost none.
  void WaitForWork() { m_gate.Wait(); }
  // True while the thread waits with nothing raised.
  bool Waiting() { return m_gate.Sleeping(); }
  // Signals sent to the waiting thread so far.
  uint64_t Signals() { return m_gate.Signals(); }
  // The thread runs (Started) or has ended or never started (Stopped).
  void Started() { m_gate.Started(); }
  void Stopped() { m_gate.Stopped(); }
  // Blocks until the thread waits with no bit raised, or does not run.
  void WaitIdle() { m_gate.WaitIdle(); }
  void ClearBits() { m_bits = 0; }

  // ---- Handle units ----
  // Forgets every unit and sets the most that may exist.
  void HandleReset(unsigned int max);
  // A free unit, or a new one while fewer than the most exist; null else.
  std::unique_ptr<PGNodeHandleUnit> HandleTake();
  void HandleGiveBack(std::unique_ptr<PGNodeHandleUnit> unit);
  // Queues a filled unit for the host and raises kPGDispHandle.
  void HandlePush(std::unique_ptr<PGNodeHandleUnit> unit);
  // The oldest queued unit, or null.
  std::unique_ptr<PGNodeHandleUnit> HandlePop();
  // True when fewer than a quarter of the most units are left.
  bool HandleScarce();

  // ---- Extension results ----
  // Queues a result and raises kPGDispExtPost; false when out of memory.
  bool ExtPost(const PGNodeExtResult &result);
  // Moves posted results to delivery; raises kPGDispExtResult when any moved.
  void ExtMovePosted();
  std::deque<PGNodeExtResult> ExtTakeDelivery();
  void ExtClear();

 private:
  std::atomic<unsigned int> m_bits{0};
  PGWakeGate m_gate;  // the thread's wake-up; its idle hook reads the bits

  std::mutex m_handleMutex;  // guards the handle units and counts
  std::deque<std::unique_ptr<PGNodeHandleUnit>> m_handleFree, m_handleQueue;
  unsigned int m_handleCount = 0, m_handleQueued = 0, m_handleMax = 0;

  std::mutex m_extMutex;  // guards both result queues
  std::deque<PGNodeExtResult> m_extPosted, m_extDelivery;
};
