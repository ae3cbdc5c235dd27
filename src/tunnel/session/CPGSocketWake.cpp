// The dispatch thread's wake-up (see CPGSocketWake.h).

#include "CPGSocketWake.h"

void CPGSocketWake::Wake() {
  {
    std::lock_guard lock(m_mutex);
    if (m_signalled) return;  // the thread is woken already, or looks again before it sleeps
    m_signalled = true;
    if (!m_sleeping) return;  // it runs: it takes the wake-up before it sleeps
    ++m_signals;
  }
  m_cond.notify_one();
}

void CPGSocketWake::Wait() {
  std::unique_lock lock(m_mutex);
  while (!m_signalled) {
    m_sleeping = true;
    m_cond.wait(lock);
    m_sleeping = false;
  }
  m_signalled = false;
}

void CPGSocketWake::Reset() {
  std::lock_guard lock(m_mutex);
  m_signalled = false;
}

bool CPGSocketWake::Sleeping() {
  std::lock_guard lock(m_mutex);
  return m_sleeping && !m_signalled;
}

uint64_t CPGSocketWake::Signals() {
  std::lock_guard lock(m_mutex);
  return m_signals;
}
