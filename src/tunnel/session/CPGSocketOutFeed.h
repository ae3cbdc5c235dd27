#pragma once
// CPGSocketOutFeed: the owner's side of the send-out queue (CPGSocketOut).
// Puts a session's datagrams into the queue under the section lock, sends
// what is queued once the lock is released, and sets right afterwards the
// sends whose results differ from what was assumed (a path out of back-off,
// a block to go again after a full send buffer, the path's send result).
//
// No lock of its own: Push and Send come with the owner's section lock
// held; Flush and FlushIfAny come with no lock of the layer held and take
// the section lock (through the environment) to set the results right.
//
// The send thread "pgSocketOut" (StartThread .. StopThread, with the
// dispatch thread): a Flush that finds a bulk queued (kPGSockOutHandMin
// datagrams or more, the window opening for a stream) wakes it and
// returns, so the encryption and the system call of bulk sends run beside
// the thread that made them (acknowledgements and the node's event runs on
// the dispatch thread). A smaller queue leaves at once on the caller's
// thread, as before: a lone send gains nothing from a wake-up. Its wake
// gate signals it only when it sleeps; it looks for datagrams again before
// it sleeps. The queue keeps one order whoever sends it (CPGSocketOut).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CPGCrypto.h"
#include "CPGSocketOut.h"
#include "CPGSocketPaths.h"
#include "CPGSocketTable.h"
#include "CPGSocketWork.h"
#include "PGSessionTypes.h"
#include "PGThread.h"
#include "tunnel/base/PGWakeGate.h"

class CPGSocketOutFeed;

// The send thread's body: sends the queue whenever woken.
class CPGSocketOutThread : public CPGThread {
 public:
  explicit CPGSocketOutThread(CPGSocketOutFeed *feed) : m_feed(feed) { SetTag("pgSocketOut"); }

 protected:
  void Proc() override;

 private:
  CPGSocketOutFeed *m_feed;
};

struct PGSocketOutFeedEnv {
  CPGSocketOut *out = nullptr;
  CPGSocketTable *table = nullptr;
  CPGSocketPaths *paths = nullptr;
  CPGSocketWork *sched = nullptr;
  std::atomic<uint32_t> *assist = nullptr;  // bit 0: sessions wait for the pace
  PGBusyMutex *section = nullptr;           // the owner's section lock
  const std::atomic<int> *initialised = nullptr;
};

class CPGSocketOutFeed {
 public:
  explicit CPGSocketOutFeed(PGSocketOutFeedEnv env)
      : m_out(*env.out),
        m_table(*env.table),
        m_paths(*env.paths),
        m_sched(*env.sched),
        m_assist(*env.assist),
        m_section(*env.section),
        m_initialised(*env.initialised) {}
  CPGSocketOutFeed(const CPGSocketOutFeed &) = delete;
  CPGSocketOutFeed &operator=(const CPGSocketOutFeed &) = delete;

  // Queues a datagram copied from data (length bytes). With a cipher, data
  // is a block in the clear: it gets its zero pad and pad byte here and is
  // encrypted after the block head when sent. With a block, its send result
  // is checked (also a success with report). False when it cannot be queued.
  bool Push(PGSocketUnit &u, const uint8_t *data, uint32_t length, uint32_t path, uint32_t flags,
            const std::shared_ptr<const CPGCrypto::Cipher> &cipher = nullptr,
            const PGSocketBlock *block = nullptr, uint32_t prio = 0, bool report = false);
  // Queues a datagram built at mem + headroom; length, or -1 when it cannot
  // be queued.
  int Send(PGSocketUnit &u, uint8_t *mem, uint32_t memSize, uint32_t length, uint32_t path, uint32_t flags,
           uint32_t *used = nullptr);
  // Sends what is queued and sets right the results that differ, or hands
  // a bulk to the send thread; the caller holds no lock of this layer.
  void Flush() {
    if (m_threadOn.load(std::memory_order_acquire) && m_out.PendingCount() >= kPGSockOutHandMin) {
      m_gate.Wake();
      return;
    }
    flushHere();
  }
  void FlushIfAny() {
    if (m_out.Pending()) Flush();
  }

  // The send thread, started and stopped by the owner (not concurrently);
  // StartThread is true when it runs. After StopThread every Flush sends
  // on its caller's thread again.
  bool StartThread();
  void StopThread();
  // The send thread's loop.
  void ThreadProc();

 private:
  void flushHere();
  void apply(const std::vector<PGSocketOutResult> &results);

  CPGSocketOut &m_out;
  CPGSocketTable &m_table;
  CPGSocketPaths &m_paths;
  CPGSocketWork &m_sched;
  std::atomic<uint32_t> &m_assist;
  PGBusyMutex &m_section;
  const std::atomic<int> &m_initialised;

  PGWakeGate m_gate;                     // the send thread's wake-up (a leaf)
  std::atomic<bool> m_threadOn{false};   // hand-offs allowed (it runs)
  std::atomic<bool> m_threadRun{false};  // its loop goes on
  CPGSocketOutThread m_thread{this};
};
