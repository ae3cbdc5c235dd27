#pragma once
// A userspace impairment relay: a UDP forwarder that loses, delays,
// jitters, duplicates and reorders datagrams under a seed, in both
// directions. It stands in for `tc netem`, which the kernels these tests
// run on may lack.
//
// Clients send to the listening address; each client gets an upstream
// socket of its own toward the target, and the target's answers on it go
// back to that client. Both directions pass one ImpairQueue each, timed by
// the monotonic clock. Started inside a namespace (NetnsHost), its sockets
// live there.
//
// Threading: one worker thread; stats() may be called from any thread.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "ImpairQueue.h"

namespace pgharness {

class NetnsHost;

class ImpairRelay {
 public:
  ImpairRelay() = default;
  ~ImpairRelay();
  ImpairRelay(const ImpairRelay &) = delete;
  ImpairRelay &operator=(const ImpairRelay &) = delete;

  // Listens on listenIp:listenPort (0: any port) and forwards to
  // targetIp:targetPort, inside ns when given. Throws NetnsError on failure.
  void start(const std::string &listenIp, uint16_t listenPort, const std::string &targetIp,
             uint16_t targetPort, const ImpairConfig &config, const NetnsHost *ns = nullptr);
  void stop();
  uint16_t port() const { return m_port; }

  struct Stats {
    ImpairStats up;    // client -> target
    ImpairStats down;  // target -> client
    std::size_t pendingUp = 0;
    std::size_t pendingDown = 0;
  };
  Stats stats() const;

 private:
  void run();

  int m_listen = -1;
  uint16_t m_port = 0;
  sockaddr_in m_target{};
  ImpairConfig m_config;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  Stats m_stats;
};

}  // namespace pgharness
