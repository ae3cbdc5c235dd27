// The dispatch thread's wake-up (see CPGSocketWake.h).

#include "CPGSocketWake.h"

void CPGSocketWake::Wake() {
  {
    std::lock_guard lock(m_mutex);
    if (m_signalled) return;  // the dispatch thread is woken already
    m_signalled = true;
  }
  m_cond.notify_one();
}

void CPGSocketWake::Wait() {
  std::unique_lock lock(m_mutex);
  m_cond.wait(lock, [this] { return m_signalled; });
  m_signalled = false;
}

void CPGSocketWake::Reset() {
  std::lock_guard lock(m_mutex);
  m_signalled = false;
}
