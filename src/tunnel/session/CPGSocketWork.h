#pragma once
// CPGSocketWork: what the dispatch thread has to do. The layer's flag word
// (work kinds any thread may raise: reports, session work, pacing, the
// timer pass, staged sessions), the sessions marked with work (each once,
// in the order they were marked), the sessions whose handshake, key or
// resend timers run, and those waiting for the pace.
//
// No lock of its own: the lists are touched under the owner's section lock;
// the flag word is atomic. Sessions are named by their table index.

#include <atomic>
#include <cstdint>
#include <vector>

#include "PGSessionTypes.h"

class CPGSocketWork {
 public:
  // The layer's flag word (kPGWork*), raised by any thread.
  std::atomic<uint32_t> &Flags() { return m_flags; }
  // Marks the session with work bits; it joins the work list once.
  void Mark(PGSocketUnit &u, uint32_t bits);
  void MarkPrio(PGSocketUnit &u, uint32_t prio, uint32_t prioBit, uint32_t workBit);
  void SetTimer(PGSocketUnit &u, uint32_t bit);
  void ClearTimer(PGSocketUnit &u, uint32_t bit);
  // The session waits for the pace (once).
  void Paced(PGSocketUnit &u);
  // A freed session leaves the timer and pace lists.
  void Forget(PGSocketUnit &u);
  void Clear();

  // The lists, for the dispatch passes (section lock held).
  std::vector<uint32_t> &WorkList() { return m_workList; }
  std::vector<uint32_t> &TimerList() { return m_timerList; }
  std::vector<uint32_t> &PacedList() { return m_pacedList; }
  // Sessions with send work after the last dispatch pass.
  uint32_t &SendWorkCount() { return m_sendWorkCount; }

 private:
  std::atomic<uint32_t> m_flags{0};
  std::vector<uint32_t> m_workList;
  std::vector<uint32_t> m_timerList;
  std::vector<uint32_t> m_pacedList;
  uint32_t m_sendWorkCount = 0;
};
