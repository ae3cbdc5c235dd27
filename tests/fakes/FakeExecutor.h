#pragma once
// IExecutor run by hand: posted jobs wait until runMain() / runBackground(),
// so a test decides when "later" is. Posting from several threads is safe.

#include "ui/model/Executor.h"

#include <QPointer>

#include <deque>
#include <mutex>

namespace testkit {

class FakeExecutor : public IExecutor {
 public:
  void postMain(QObject *context, std::function<void()> job) override {
    std::lock_guard g(m_mutex);
    m_main.push_back({QPointer<QObject>(context), context != nullptr, std::move(job)});
  }
  void postBackground(std::function<void()> job) override {
    std::lock_guard g(m_mutex);
    m_background.push_back(std::move(job));
  }
  // Runs the queued main-thread jobs (and those they post) in order.
  int runMain() {
    int ran = 0;
    for (;;) {
      Main job;
      {
        std::lock_guard g(m_mutex);
        if (m_main.empty()) return ran;
        job = std::move(m_main.front());
        m_main.pop_front();
      }
      if (job.hasContext && !job.context) continue;
      job.run();
      ++ran;
    }
  }
  int runBackground() {
    int ran = 0;
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard g(m_mutex);
        if (m_background.empty()) return ran;
        job = std::move(m_background.front());
        m_background.pop_front();
      }
      job();
      ++ran;
    }
  }

 private:
  struct Main {
    QPointer<QObject> context;
    bool hasContext = false;
    std::function<void()> run;
  };
  std::mutex m_mutex;
  std::deque<Main> m_main;
  std::deque<std::function<void()>> m_background;
};

}  // namespace testkit
