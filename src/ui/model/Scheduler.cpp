/*
 * Runs delayed jobs on one-shot timers filed by id. A timer leaves the map when it fires or is
 * cancelled, so the map holds just the jobs still pending.
 */
#include "ui/model/Scheduler.h"

#include <QPointer>
#include <QTimer>

#include <map>

struct QtScheduler::Pending {
  std::map<TimerId, QPointer<QTimer>> timers;
};

QtScheduler::~QtScheduler() {
  if (!m_pending) return;
  for (auto &[id, timer] : m_pending->timers) delete timer.data();
  delete m_pending;
}

IScheduler::TimerId QtScheduler::after(int ms, QObject *context, std::function<void()> job) {
  if (!m_pending) m_pending = new Pending;
  const TimerId id = m_next++;
  auto *timer = new QTimer;
  timer->setSingleShot(true);
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  QObject::connect(timer, &QTimer::timeout, timer,
                   [this, id, timer, guard, hasContext, job = std::move(job)] {
                     // The entry goes before the job runs, so a job that cancels its own id or
                     // destroys the scheduler finds no timer to delete while that timer is still
                     // firing.
                     m_pending->timers.erase(id);
                     timer->deleteLater();
                     // Tells a context that has died from one that was null from the start; guard
                     // is empty in both cases.
                     if (hasContext && !guard) return;
                     job();
                   });
  m_pending->timers.emplace(id, timer);
  timer->start(ms < 0 ? 0 : ms);
  return id;
}

void QtScheduler::cancel(TimerId id) {
  if (!m_pending) return;
  const auto it = m_pending->timers.find(id);
  if (it == m_pending->timers.end()) return;
  if (QTimer *timer = it->second) {
    timer->stop();
    timer->deleteLater();
  }
  m_pending->timers.erase(it);
}
