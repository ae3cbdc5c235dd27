// What the dispatch thread has to do (see CPGSocketWork.h).

#include "CPGSocketWork.h"

#include <vector>

void CPGSocketWork::Mark(PGSocketUnit &u, uint32_t bits) {
  u.work |= bits;
  if (!u.onWork) {
    u.onWork = true;
    m_workList.push_back(u.index);
  }
  // The word is cleared only under the section lock the caller holds, so a
  // bit seen set stays set: the locked read-modify-write (the flag word's
  // line is shared with every thread that raises work) is skipped then.
  const uint32_t raise = bits & kPGWorkSockMask;
  if ((m_flags.load(std::memory_order_relaxed) & raise) != raise) m_flags.fetch_or(raise);
}

void CPGSocketWork::MarkPrio(PGSocketUnit &u, uint32_t prio, uint32_t prioBit, uint32_t workBit) {
  if (prio < 4) u.prioFlags[prio] |= prioBit;
  Mark(u, workBit);
}

void CPGSocketWork::SetTimer(PGSocketUnit &u, uint32_t bit) {
  u.timer |= bit;
  if (!u.onTimer) {
    u.onTimer = true;
    m_timerList.push_back(u.index);
  }
}

void CPGSocketWork::ClearTimer(PGSocketUnit &u, uint32_t bit) {
  u.timer &= ~bit;
  if (!u.timer && u.onTimer) {
    u.onTimer = false;
    std::erase(m_timerList, u.index);
  }
}

void CPGSocketWork::Paced(PGSocketUnit &u) {
  if (u.paced) return;
  u.paced = true;
  m_pacedList.push_back(u.index);
}

void CPGSocketWork::Forget(PGSocketUnit &u) {
  if (u.onTimer) std::erase(m_timerList, u.index);
  std::erase(m_pacedList, u.index);
  u.onTimer = u.paced = false;
}

void CPGSocketWork::Clear() {
  m_workList.clear();
  m_timerList.clear();
  m_pacedList.clear();
  m_sendWorkCount = 0;
}
