// The session layer's report and event queues (see CPGSocketEvents.h).

#include "CPGSocketEvents.h"

#include <algorithm>

// Bounded first-in, first-out queues: pushes append at the back and Take removes from the front,
// under the queue's own mutex. Both bounds start at zero, so pushes are refused until Init has
// run.
void CPGSocketEvents::Init(uint32_t eventMax, uint32_t reportMax) {
  std::lock_guard r(m_reportLock);
  std::lock_guard e(m_eventLock);
  m_eventMax = eventMax;
  m_reportMax = reportMax;
}

// The locks are taken in turn, not nested, so a report pushed between the two blocks survives.
void CPGSocketEvents::Clear() {
  {
    std::lock_guard r(m_reportLock);
    m_reports.clear();
  }
  {
    std::lock_guard e(m_eventLock);
    m_events.clear();
  }
}

bool CPGSocketEvents::Push(const PGSocketEvent &ev) {
  std::lock_guard e(m_eventLock);
  if (m_events.size() >= m_eventMax) return false;
  m_events.push_back(ev);
  return true;
}

bool CPGSocketEvents::PushAfterReports(const PGSocketEvent &ev) {
  // Not for use inside a TakeReports callback, which already holds this non-recursive mutex; Push
  // works there.
  std::lock_guard r(m_reportLock);
  return Push(ev);
}

void CPGSocketEvents::Remove(const PGSocketEvent &ev) {
  std::lock_guard e(m_eventLock);
  // Survivors keep their order; without a match nothing is erased.
  m_events.erase(std::remove(m_events.begin(), m_events.end(), ev), m_events.end());
}

bool CPGSocketEvents::Take(PGSocketEvent &ev) {
  std::lock_guard e(m_eventLock);
  if (m_events.empty()) return false;
  ev = m_events.front();
  m_events.pop_front();
  return true;
}

uint32_t CPGSocketEvents::Count() {
  std::lock_guard e(m_eventLock);
  return uint32_t(m_events.size());
}

void CPGSocketEvents::ModifyParam(uint32_t sockId, uint32_t oldParam, uint32_t newParam) {
  std::lock_guard e(m_eventLock);
  for (PGSocketEvent &ev : m_events) {
    // Events already taken keep the old parameter.
    if (ev.kind == kPGSockEvMessage && ev.sockId == sockId && ev.param == oldParam) ev.param = newParam;
  }
}

bool CPGSocketEvents::PushReport(const PGSocketReport &rep) {
  std::lock_guard r(m_reportLock);
  if (m_reports.size() >= m_reportMax) return false;
  m_reports.push_back(rep);
  return true;
}
