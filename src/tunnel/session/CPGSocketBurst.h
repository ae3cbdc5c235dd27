#pragma once
// CPGSocketBurst: where the work of the transport's datagrams runs. The
// transport hands up what one wake of its loop read as a burst (open,
// datagrams, close). The work a short burst's datagrams leave for the
// dispatch thread (a lone message, an echo's block, an ack) waits for the
// close; there, when the dispatch thread sleeps, the transport's thread
// borrows the loop from the wake gate and runs it itself, so the message
// reaches the node without a thread being woken for it. A longer burst
// wakes the dispatch thread at once, which then works beside the
// transport's reads. The burst's acks leave after a loan's messages
// reached the node.
//
// No lock of its own: the burst's state is the transport thread's (atomic,
// for hosts that deliver datagrams on several threads); the loan is the
// wake gate's (one runner of the loop at a time). RunLoan is called with
// no lock of the layer held.

#include <atomic>
#include <cstdint>
#include <functional>

#include "CPGSocketWake.h"

struct PGSocketBurstEnv {
  CPGSocketWake *wake = nullptr;
  const std::atomic<int> *initialised = nullptr;
  // The layer runs a dispatch thread (else its host runs the loop).
  bool dispatchThread = true;
  // One dispatch cycle and the hand-out of its events to the node; true
  // when work is left for another cycle.
  std::function<bool()> cycle;
};

class CPGSocketBurst {
 public:
  // Bursts of at most this many datagrams run their work at the close.
  static constexpr uint32_t kHereMost = 4;
  // Dispatch cycles the transport's thread runs at most on one loan.
  static constexpr unsigned kHereCycles = 4;

  explicit CPGSocketBurst(PGSocketBurstEnv env) : m_env(std::move(env)) {}
  CPGSocketBurst(const CPGSocketBurst &) = delete;
  CPGSocketBurst &operator=(const CPGSocketBurst &) = delete;

  void Open();
  // A burst is open (between Open and Close).
  bool IsOpen() const { return m_open.load(std::memory_order_relaxed); }
  // A session datagram of the burst came in.
  void Seen() { m_seen.fetch_add(1, std::memory_order_relaxed); }
  // Datagrams left work for the dispatch thread: owed to the close of a
  // short burst, else the dispatch thread is woken now.
  void Work();
  // The burst ends (work: what its close itself left). True when the
  // caller has the loop on loan (the dispatch thread sleeps) and is to run
  // it with RunLoan; else the dispatch thread was woken for the work, if
  // any. May be called under the section lock (the gate's mutex is a leaf).
  bool Close(bool work);
  // Runs the loop on this thread (no lock of the layer held) and returns
  // the loan; work left after a few cycles wakes the dispatch thread.
  void RunLoan();

  PGSocketBurstEnv m_env;
  std::atomic<bool> m_open{false};
  std::atomic<uint32_t> m_seen{0};
  std::atomic<bool> m_owed{false};
};
