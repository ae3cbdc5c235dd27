#pragma once
// Two network namespaces joined by one IP wire that runs through an
// ImpairRelay: each holds a TUN device (kIpA in the first, kIpB in the
// second, MTU 1400), and a bridge thread carries every IP packet of one
// device as a UDP datagram through the relay to the other, both ways.
// Whatever the hosts run over it (engines over UDP, TCP with any congestion
// control) meets the same seeded loss, delay and reordering, whoever
// starts talking first.
//
// Create it in a process isolated from the machine's network
// (isolateProcessNetwork): the relay and the bridge use loopback there.
// Sockets of a side are made with NetnsHost::Enter(hostA()) and so on.
// Throws NetnsError when a device or the relay cannot be made.
//
// Threading: start and stop from the test's main thread; stats() from any.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "ImpairRelay.h"
#include "Netns.h"

namespace pgharness {

class ImpairWire {
 public:
  static constexpr const char *kIpA = "10.77.0.1";
  static constexpr const char *kIpB = "10.77.0.2";

  ImpairWire() = default;
  ~ImpairWire();
  ImpairWire(const ImpairWire &) = delete;
  ImpairWire &operator=(const ImpairWire &) = delete;

  void start(const ImpairConfig &config);
  void stop();
  const NetnsHost &hostA() const { return *m_hostA; }
  const NetnsHost &hostB() const { return *m_hostB; }
  // up: A to B; down: B to A.
  ImpairRelay::Stats stats() const { return m_relay.stats(); }

 private:
  void run();

  std::unique_ptr<NetnsHost> m_hostA, m_hostB;
  int m_tunA = -1, m_tunB = -1;
  int m_sockA = -1, m_sockB = -1;  // the bridge's ends of the relay, on loopback
  ImpairRelay m_relay;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

}  // namespace pgharness
