#include "network/Manager/transfer/engine/TransferWorkers.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
// The pool of the calling thread when it is a worker, and the job it runs next.
thread_local const void *t_pool = nullptr;
thread_local std::function<void()> *t_followUp = nullptr;
}  // namespace

struct TransferWorkers::State {
  const char *threadName = "";
  std::mutex mutex;  // guards the members below
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  size_t idle = 0;
  bool stop = false;

  static void loop(const std::shared_ptr<State> &self) {
    pthread_setname_np(pthread_self(), self->threadName);
    std::function<void()> followUp;
    t_pool = self.get();
    t_followUp = &followUp;
    std::unique_lock lock(self->mutex);
    for (;;) {
      ++self->idle;
      self->wake.wait(lock, [&] { return self->stop || !self->jobs.empty(); });
      --self->idle;
      if (self->stop) return;
      std::function<void()> job = std::move(self->jobs.front());
      self->jobs.pop_front();
      lock.unlock();
      while (job) {
        job();
        // What the job holds goes before the next one runs or the thread waits.
        job = std::move(followUp);
        followUp = nullptr;
        std::lock_guard g(self->mutex);
        if (self->stop) job = nullptr;  // dropped, as the queued jobs are
      }
      lock.lock();
    }
  }
};

TransferWorkers::TransferWorkers(const char *threadName) : m_state(std::make_shared<State>()) {
  m_state->threadName = threadName;
}

TransferWorkers::~TransferWorkers() {
  std::vector<std::thread> threads;
  {
    std::lock_guard g(m_state->mutex);
    m_state->stop = true;
    m_state->jobs.clear();
    threads.swap(m_state->threads);
  }
  m_state->wake.notify_all();
  for (std::thread &t : threads) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // the state lives on with the thread
    else
      t.join();
  }
}

void TransferWorkers::submit(std::function<void()> job) {
  std::lock_guard g(m_state->mutex);
  if (m_state->stop) return;
  if (t_pool == m_state.get() && t_followUp && !*t_followUp) {
    // A job's follow-up (its task's next file) runs on the same thread as
    // soon as the job returns: no hand-over to another thread.
    *t_followUp = std::move(job);
    return;
  }
  m_state->jobs.push_back(std::move(job));
  // Idle threads may already be promised to earlier jobs.
  if (m_state->idle >= m_state->jobs.size()) {
    m_state->wake.notify_one();
    return;
  }
  m_state->threads.emplace_back([state = m_state] { State::loop(state); });
}

size_t TransferWorkers::threadCount() const {
  std::lock_guard g(m_state->mutex);
  return m_state->threads.size();
}
