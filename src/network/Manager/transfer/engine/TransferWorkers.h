#pragma once
// TransferWorkers: threads of their own for jobs that block while they move a
// file (a libcurl transfer waits on its socket), so that neither the GUI
// thread nor Qt's shared pool is held by them. A job goes to an idle thread,
// or to a new one when every thread is busy: the owner decides how many jobs
// run at once (a queue's parallel count), the threads only follow. A job
// submitted from inside a job of the same workers (the follow-up a job ends
// with, such as its task's next file) runs on that thread once the job
// returns; jobs submitted from there must therefore be the last thing a job
// does.
//
// Ownership: the destructor drops the jobs not started and waits for the ones
// that run (owners end them first, through their stop flags). When the last
// owner goes from inside a job, that job's thread is left to finish alone.
//
// Threading: submit() from any thread, the jobs' own included.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TransferWorkers {
 public:
  explicit TransferWorkers(const char *threadName);
  ~TransferWorkers();
  TransferWorkers(const TransferWorkers &) = delete;
  TransferWorkers &operator=(const TransferWorkers &) = delete;

  void submit(std::function<void()> job);
  // Threads made so far (they stay until the destructor).
  size_t threadCount() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};
