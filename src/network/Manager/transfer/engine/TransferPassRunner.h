#pragma once
// How a queue's scheduler loop runs: a pass now, then one pass per period,
// until a pass answers false. Queues take a runner through their services so
// that tests step the passes by hand instead of waiting.
//
// TransferExecutor runs a job once on some background thread (the default is
// Qt's global thread pool).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TransferPassRunner {
 public:
  virtual ~TransferPassRunner() = default;
  // Starts the loop. A start while a loop still runs keeps that one going: at
  // most one loop runs at a time, and a pass answering false right after such
  // a start is asked once more.
  virtual void start(std::function<bool()> pass) = 0;
  // Ends the loop and waits for it; no pass runs after stop returns. Not to
  // be called from inside a pass.
  virtual void stop() = 0;
};

// One thread of its own per loop; the wait between passes ends early at stop.
class ThreadPassRunner : public TransferPassRunner {
 public:
  explicit ThreadPassRunner(const char *threadName,
                            std::chrono::milliseconds period = std::chrono::seconds(1));
  ~ThreadPassRunner() override;
  void start(std::function<bool()> pass) override;
  void stop() override;

 private:
  void loop();

  const char *m_threadName;
  const std::chrono::milliseconds m_period;
  std::mutex m_mutex;  // guards the members below
  std::condition_variable m_wake;
  std::function<bool()> m_pass;
  bool m_active = false;
  bool m_again = false;
  bool m_stop = false;
  std::thread m_thread;
};

using TransferExecutor = std::function<void(std::function<void()> job)>;
// Runs jobs on Qt's global thread pool.
TransferExecutor defaultTransferExecutor();
