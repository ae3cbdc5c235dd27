#pragma once
// CPGSocketEvents: the session layer's two queues toward the node. Reports
// come from the transport's thread (a peer record's report or connect) and
// wait for the dispatch thread, which turns them into events; events wait
// for the dispatch thread to hand them to the node. Both are bounded by the
// sizes Init sets: a push past the bound is refused, never queued.
//
// Locks: the report lock, then the event lock (innermost, a leaf). Reports
// are taken with the report lock held, so the events made from them (and
// those pushed with PushAfterReports) keep the order the reports came in.
// Both are taken under the section lock or alone; neither calls out.

#include <cstdint>
#include <deque>
#include <mutex>

#include "PGNodeSocket.h"
#include "PGSessionTypes.h"

class CPGSocketEvents {
 public:
  void Init(uint32_t eventMax, uint32_t reportMax);
  void Clear();
  uint32_t EventMax() const { return m_eventMax; }
  uint32_t ReportMax() const { return m_reportMax; }

  // False when the queue is at its bound.
  bool Push(const PGSocketEvent &ev);
  // Pushes under the report lock, so the event follows those made from the
  // reports taken so far.
  bool PushAfterReports(const PGSocketEvent &ev);
  // Removes every queued event equal to ev.
  void Remove(const PGSocketEvent &ev);
  // The oldest event, taken out; false when none waits.
  bool Take(PGSocketEvent &ev);
  // How many events wait.
  uint32_t Count();
  // Queued messages of the session under its old parameter get the new one.
  void ModifyParam(uint32_t sockId, uint32_t oldParam, uint32_t newParam);

  // False when the report queue is at its bound.
  bool PushReport(const PGSocketReport &rep);
  // Calls take(report) for every queued report in order, with the report
  // lock held (take may push events), and empties the queue.
  template <class Take>
  void TakeReports(Take take) {
    std::lock_guard r(m_reportLock);
    for (const PGSocketReport &rep : m_reports) take(rep);
    m_reports.clear();
  }

 private:
  std::mutex m_reportLock;
  std::deque<PGSocketReport> m_reports;
  uint32_t m_reportMax = 0;
  std::mutex m_eventLock;
  std::deque<PGSocketEvent> m_events;
  uint32_t m_eventMax = 0;
};
