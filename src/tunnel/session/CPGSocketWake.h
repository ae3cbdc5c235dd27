#pragma once
// CPGSocketWake: the dispatch thread's wake-up. Any thread may Wake it; a
// wake-up while one is pending costs no second signal. The wake mutex is the
// innermost lock of the session layer: nothing is called under it.

#include <condition_variable>
#include <mutex>

class CPGSocketWake {
 public:
  // Signals the waiting thread, unless a wake-up is already pending.
  void Wake();
  // Waits for a wake-up and takes it.
  void Wait();
  // Takes a pending wake-up without waiting (a host that runs the
  // dispatch itself).
  void Reset();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_signalled = false;
};
