#pragma once
// CPGSocketWake: the dispatch thread's wake-up. Any thread may Wake it; it
// signals the thread only when the thread sleeps (or is about to: the flag
// is read under the wake mutex, so a wake-up racing the sleep is never
// lost), and once: further wake-ups before the thread runs cost no signal,
// nor do wake-ups while it runs (it looks again before it sleeps). The wake
// mutex is the innermost lock of the session layer: nothing is called
// under it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CPGSocketWake {
 public:
  // Marks a wake-up pending and signals the thread if it sleeps.
  void Wake();
  // Waits for a wake-up and takes it.
  void Wait();
  // Takes a pending wake-up without waiting (a host that runs the
  // dispatch itself).
  void Reset();
  // True while a thread sleeps in Wait with no wake-up pending.
  bool Sleeping();
  // Signals sent to a sleeping thread so far.
  uint64_t Signals();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_signalled = false;
  bool m_sleeping = false;
  uint64_t m_signals = 0;
};
