#pragma once
// The stop of a stand-in program (the demo device, the account server):
// SIGINT and SIGTERM are blocked from the moment this is made, so they are
// taken only by wait() on the thread that calls it, never by a worker.
// Make it on the main thread before any other thread starts.

#include <pthread.h>

#include <csignal>

namespace demo {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
  }
  // Waits for SIGINT or SIGTERM and gives which came.
  int wait() const {
    int signal = 0;
    sigwait(&m_set, &signal);
    return signal;
  }

 private:
  sigset_t m_set;
};

}  // namespace demo
