#pragma once
// CPGSocketLoop: the session layer's dispatch loop. Each cycle takes the
// transport's reports, runs the work of the marked sessions (handshake,
// acknowledgement, data, resend, send, key agreement, give-up), paces,
// runs the timer pass and announces staged sessions, all under the owner's
// section lock; then it hands the events to the node with no lock of the
// layer held. It runs on the dispatch thread "pgSocketDisp" (CPGSocketDisp),
// or on the host's thread through the owner's RunDispatch.
//
// No lock of its own: the section lock is taken through the environment's
// underSection and newFree hooks; the scratch lists and the timer pass
// count are the loop's thread's only. What it uses of the owner's other
// parts comes through PGSocketLoopEnv.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "CPGCrypto.h"
#include "CPGSocketBlocks.h"
#include "CPGSocketEvents.h"
#include "CPGSocketHandshake.h"
#include "CPGSocketTable.h"
#include "CPGSocketWake.h"
#include "CPGSocketWork.h"
#include "PGNodeSocket.h"
#include "PGSessionTypes.h"
#include "PGSockTransport.h"
#include "PGThread.h"

struct PGSocketLoopEnv {
  IPGSockTransport *transport = nullptr;
  CPGSocketTable *table = nullptr;
  CPGSocketWork *sched = nullptr;
  CPGSocketEvents *events = nullptr;
  CPGSocketHandshake *hs = nullptr;
  CPGSocketBlocks *blocks = nullptr;
  CPGCrypto *crypto = nullptr;
  CPGSocketWake *wake = nullptr;
  std::atomic<uint32_t> *assist = nullptr;
  std::vector<uint32_t> *newPending = nullptr;
  IPGSocketNode *const *node = nullptr;
  const std::atomic<int> *initialised = nullptr;
  // Runs fn under the section lock; what it queued is sent on release.
  std::function<void(const std::function<void()> &fn)> underSection;
  // Section lock held: frees the session and its slot.
  std::function<void(PGSocketUnit &)> sockFree;
  // Section lock held: counts again the sessions still connecting.
  std::function<void()> recountConnecting;
  // No lock held: frees a staged session the node did not take.
  std::function<void(unsigned newId)> newFree;
  // No lock held: drops a message the node did not take.
  std::function<void(unsigned sockId, uint32_t prio, uint32_t method, uint32_t object, uint32_t param,
                     bool filter)>
      receiveDrop;
};

class CPGSocketLoop {
 public:
  explicit CPGSocketLoop(PGSocketLoopEnv env)
      : m_env(std::move(env)),
        m_table(*m_env.table),
        m_sched(*m_env.sched),
        m_events(*m_env.events),
        m_hs(*m_env.hs),
        m_blocks(*m_env.blocks),
        m_crypto(*m_env.crypto),
        m_wake(*m_env.wake),
        m_assist(*m_env.assist),
        m_newPending(*m_env.newPending),
        m_transport(m_env.transport) {}
  CPGSocketLoop(const CPGSocketLoop &) = delete;
  CPGSocketLoop &operator=(const CPGSocketLoop &) = delete;

  // The dispatch thread's body: cycles until the layer is cleaned.
  void Proc();
  // Cycles until no work is left (at most maxCycles), handing out the
  // events after each (a host without the dispatch thread).
  void Run(unsigned maxCycles);
  // One cycle under the section lock.
  void Cycle();
  // Hands the queued events to the node in runs, one call each (no lock of
  // the layer held).
  void Event();
  // Queues a report from the transport and wakes the loop; 1 queued, 0 the
  // report queue is full.
  int Report(PGSockReportKind kind, uint32_t sockId, uint32_t value);
  // A new start of the layer: the timer pass counts from zero.
  void ResetPass() { m_timerPass = 0; }

 private:
  class EventRun;
  IPGSocketNode *node() const { return *m_env.node; }
  void cycleLocked();
  void report();
  void reportSockConnect(uint32_t sockId);
  bool runSockBits(PGSocketUnit &u);
  void sockWork();
  void pace();
  void timerPass();
  void newUnits();

  PGSocketLoopEnv m_env;
  CPGSocketTable &m_table;
  CPGSocketWork &m_sched;
  CPGSocketEvents &m_events;
  CPGSocketHandshake &m_hs;
  CPGSocketBlocks &m_blocks;
  CPGCrypto &m_crypto;
  CPGSocketWake &m_wake;
  std::atomic<uint32_t> &m_assist;
  std::vector<uint32_t> &m_newPending;
  IPGSockTransport *m_transport;

  uint32_t m_timerPass = 0;                            // the loop's thread only
  std::vector<uint32_t> m_workScratch, m_keepScratch;  // the loop's thread only
};

// The dispatch thread "pgSocketDisp": runs the loop.
class CPGSocketDisp : public CPGThread {
 public:
  explicit CPGSocketDisp(CPGSocketLoop *loop) : m_loop(loop) { SetTag("pgSocketDisp"); }

 protected:
  void Proc() override;

 private:
  CPGSocketLoop *m_loop;
};
