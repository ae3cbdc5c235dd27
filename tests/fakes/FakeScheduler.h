#pragma once
// A hand-stepped clock for IScheduler: jobs run only inside advance(), in the
// order of their due time (then of their scheduling), each at its own moment,
// so a job may schedule further jobs that fall inside the same step.

#include "ui/model/Scheduler.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace testkit {

class FakeScheduler : public IScheduler {
 public:
  TimerId after(int ms, QObject *context, std::function<void()> job) override {
    const TimerId id = m_next++;
    m_jobs.push_back({m_now + std::max(ms, 0), id, context, context != nullptr, std::move(job)});
    return id;
  }
  void cancel(TimerId id) override {
    std::erase_if(m_jobs, [id](const Job &j) { return j.id == id; });
  }

  // Moves the clock forward by ms, running every job that falls due.
  void advance(qint64 ms) {
    const qint64 target = m_now + ms;
    for (;;) {
      auto next = std::min_element(m_jobs.begin(), m_jobs.end(), [](const Job &a, const Job &b) {
        return a.due != b.due ? a.due < b.due : a.id < b.id;
      });
      if (next == m_jobs.end() || next->due > target) break;
      Job job = std::move(*next);
      m_jobs.erase(next);
      m_now = job.due;
      if (job.hasContext && !job.context) continue;
      job.run();
    }
    m_now = target;
  }
  qint64 now() const { return m_now; }
  size_t pending() const { return m_jobs.size(); }

 private:
  struct Job {
    qint64 due;
    TimerId id;
    QPointer<QObject> context;
    bool hasContext;
    std::function<void()> run;
  };
  std::vector<Job> m_jobs;
  qint64 m_now = 0;
  TimerId m_next = 1;
};

}  // namespace testkit
