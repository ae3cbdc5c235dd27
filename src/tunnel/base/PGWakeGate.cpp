// A sleeping worker's wake-up, its loans and its idle watch (see
// PGWakeGate.h).

#include "tunnel/base/PGWakeGate.h"

void PGWakeGate::Wake() {
  {
    std::lock_guard lock(m_mutex);
    if (m_pending) return;  // the worker is woken already, or looks again before it sleeps
    m_pending = true;
    // It runs (it takes the wake-up before it sleeps), or its work is on
    // loan (Return signals it).
    if (!m_sleeping || m_lent) return;
    ++m_signals;
  }
  m_cond.notify_one();
}

void PGWakeGate::Wait() {
  std::unique_lock lock(m_mutex);
  while (!m_pending || m_lent) {
    m_sleeping = true;
    if (idleLocked()) m_idleCond.notify_all();
    m_cond.wait(lock);
    m_sleeping = false;
  }
  m_pending = false;
}

bool PGWakeGate::Reset() {
  std::lock_guard lock(m_mutex);
  const bool was = m_pending;
  m_pending = false;
  return was;
}

bool PGWakeGate::Sleeping() {
  std::lock_guard lock(m_mutex);
  return m_sleeping && !m_pending && !m_lent;
}

uint64_t PGWakeGate::Signals() {
  std::lock_guard lock(m_mutex);
  return m_signals;
}

bool PGWakeGate::Borrow() {
  std::lock_guard lock(m_mutex);
  if (!m_sleeping || m_pending || m_lent) return false;
  m_lent = true;
  ++m_loans;
  return true;
}

void PGWakeGate::Return() {
  bool signal = false;
  {
    std::lock_guard lock(m_mutex);
    m_lent = false;
    if (m_pending && m_sleeping) {
      ++m_signals;
      signal = true;
    } else if (idleLocked()) {
      m_idleCond.notify_all();
    }
  }
  if (signal) m_cond.notify_one();
}

uint64_t PGWakeGate::Loans() {
  std::lock_guard lock(m_mutex);
  return m_loans;
}

void PGWakeGate::Started() {
  std::lock_guard lock(m_mutex);
  m_stopped = false;
}

void PGWakeGate::Stopped() {
  std::lock_guard lock(m_mutex);
  m_stopped = true;
  m_idleCond.notify_all();
}

void PGWakeGate::WaitIdle() {
  std::unique_lock lock(m_mutex);
  m_idleCond.wait(lock, [this] { return m_stopped || idleLocked(); });
}

bool PGWakeGate::idleLocked() const {
  return m_sleeping && !m_pending && !m_lent && (!m_idleHook || m_idleHook());
}
