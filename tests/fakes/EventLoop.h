#pragma once
// Event-loop helpers for tests of asynchronous code: run the Qt event loop
// until a condition holds or a deadline passes. A missing completion fails
// the test; it never hangs.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>
#include <optional>
#include <tuple>

namespace testkit {

// Processes events until pred() is true or timeoutMs passes; returns pred().
inline bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents();
    if (!pred()) QThread::msleep(1);
  }
  return true;
}

// Lets the event loop run for a while (to show that something does NOT happen).
inline void spin(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Captures the arguments of a completion callback and counts its calls, so a
// test can assert "exactly once" and "on the main thread".
template <typename... Args>
class Completion {
 public:
  std::function<void(Args...)> callback() {
    return [this](Args... args) {
      ++m_calls;
      m_onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
      m_args.emplace(std::move(args)...);
    };
  }
  // Waits for the first call; fails the test when none comes in time.
  bool wait(int timeoutMs = 5000) {
    const bool ok = waitUntil([this] { return m_calls > 0; }, timeoutMs);
    EXPECT_TRUE(ok) << "completion not called within " << timeoutMs << " ms";
    return ok;
  }
  int calls() const { return m_calls; }
  bool onMainThread() const { return m_onMainThread; }
  template <size_t I>
  const auto &arg() const {
    return std::get<I>(*m_args);
  }
  bool called() const { return m_calls > 0; }

 private:
  int m_calls = 0;
  bool m_onMainThread = false;
  std::optional<std::tuple<std::decay_t<Args>...>> m_args;
};

}  // namespace testkit
