// Where the work of the transport's datagrams runs (see CPGSocketBurst.h).

#include "CPGSocketBurst.h"

void CPGSocketBurst::Open() {
  m_seen.store(0, std::memory_order_relaxed);
  m_owed.store(false, std::memory_order_relaxed);
  m_open.store(true, std::memory_order_relaxed);
}

void CPGSocketBurst::Work() {
  if (m_open.load(std::memory_order_relaxed) && m_seen.load(std::memory_order_relaxed) <= kHereMost) {
    m_owed.store(true, std::memory_order_relaxed);
    return;
  }
  // The dispatch thread woken now finds the work owed so far as well.
  m_owed.store(false, std::memory_order_relaxed);
  m_env.wake->Wake();
}

bool CPGSocketBurst::Close(bool work) {
  const bool wasOpen = m_open.exchange(false, std::memory_order_relaxed);
  const bool owed = m_owed.exchange(false, std::memory_order_relaxed);
  if (!owed && !work) return false;
  if (wasOpen && m_seen.load(std::memory_order_relaxed) <= kHereMost && m_env.dispatchThread &&
      m_env.initialised->load() && m_env.wake->Borrow())
    return true;
  m_env.wake->Wake();
  return false;
}

void CPGSocketBurst::RunLoan() {
  // On loan: the dispatch thread sleeps until Return.
  bool left = false;
  for (unsigned i = 0; i < kHereCycles && m_env.initialised->load(); ++i) {
    m_env.wake->Reset();  // this thread does what was raised so far
    left = m_env.cycle();
    if (!left) break;
  }
  if (left) m_env.wake->Wake();  // signalled at the Return
  m_env.wake->Return();
}
