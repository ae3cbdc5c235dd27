/*
 * Runs a pass repeatedly on its own thread until the pass answers false or a stop is asked. start,
 * stop and loop share their flags under m_mutex, which is released during a pass, so a start need
 * not wait for it.
 */
#include "network/Manager/transfer/engine/TransferPassRunner.h"

#include <QThreadPool>

#include <pthread.h>

ThreadPassRunner::ThreadPassRunner(const char *threadName, std::chrono::milliseconds period)
    : m_threadName(threadName), m_period(period) {}

ThreadPassRunner::~ThreadPassRunner() {
  stop();
}

void ThreadPassRunner::start(std::function<bool()> pass) {
  std::thread finished;
  {
    std::lock_guard g(m_mutex);
    m_pass = std::move(pass);
    if (m_active) {
      m_again = true;
      return;
    }
    finished = std::move(m_thread);
    m_active = true;
    m_again = false;
    m_stop = false;
    m_thread = std::thread([this] { loop(); });
  }
  // An earlier loop has ended already; only its thread is left to join.
  if (finished.joinable()) finished.join();
}

void ThreadPassRunner::stop() {
  std::thread running;
  {
    std::lock_guard g(m_mutex);
    m_stop = true;
    running = std::move(m_thread);
  }
  m_wake.notify_all();
  // Joined with m_mutex released: loop must take it again to end, so joining under the lock would
  // deadlock.
  if (running.joinable()) running.join();
}

void ThreadPassRunner::loop() {
  pthread_setname_np(pthread_self(), m_threadName);
  std::unique_lock lock(m_mutex);
  while (!m_stop) {
    // Copied under the lock because a start during the pass may replace m_pass; m_again is cleared
    // beforehand so that such a start is noticed afterwards.
    const std::function<bool()> pass = m_pass;
    m_again = false;
    lock.unlock();
    const bool more = pass();
    lock.lock();
    if (!more) {
      if (m_again && !m_stop) continue;
      break;
    }
    m_wake.wait_for(lock, m_period, [this] { return m_stop; });
  }
  m_active = false;
}

TransferExecutor defaultTransferExecutor() {
  return [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
}
