#pragma once
// Layer L2 of the test rendezvous server: the NAT services of the UDP over
// IPv4 driver.
//
// - Loop (129 -> 130, answered from the server's own address): the public
//   address is the request's observed source; probe servers 1..n are this
//   layer's probe sockets; the NAT data (44..55) echoes what the station
//   last reported, and a request carrying a report (byte 2 bit 0) is
//   acknowledged (reply byte 2 bit 0). The server has no view of its own
//   unless the test gives one (NatView), so a station that never reported
//   gets type 0 and keep time 0 back, which it reads as "keep your own
//   classification". Replies are always
//   the 136-byte form.
// - Probe servers (141 -> 142): one UDP socket per configured host, on a
//   thread of the layer's own; each answers with the observed source at
//   4..11. The server's own address answers 141 the same way (a port scan
//   targets it when no probe server mapping is known).
// - NAT age (135 -> 136): answered to the probe's source after the keep
//   time it asks for (scaled by ageSecondMs, checked once a second; 0
//   answers at once).
// - Full-cone test (when configured): once a station has reported its
//   classification, a tester socket of the layer's own (one the station
//   never contacted) sends it a 140 naming the station's public address.
//   Only a station whose router lets a stranger in (or that has no router)
//   hears it and reports itself full cone, which makes it a relay
//   candidate. Each station is tested once per public address.
// - Extended proxy relay (143 -> 144 to the target named at 20..27, 145 ->
//   146 to the requester named at 12..19): the server writes the
//   receiver's observed address at 4..11. Both ends must be stations that
//   sent a loop request within the last stationTtlSec seconds, so the
//   server reflects nothing towards strangers.
//
// Threading: OnDatagram and OnSecond run in the server's I/O thread; the
// probe sockets on the layer's thread. The probe servers' addresses, which
// the I/O thread reads, are published under a lock once their sockets are
// open (the server's transport already runs when Start is called).
// The tester socket is behind a lock of its own (the I/O thread may run a
// test while the owner stops the layer). Counters are atomics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PGSockUdpSocket.h"
#include "PGWireUdp4.h"
#include "RendezvousServer.h"

namespace pgrendezvous {

// The server's own view of the NAT in front of some public address: put in
// the loop replies to a station there until it reports its own. A test
// uses it to say what a real server would have learned about a router (for
// example the port rule a scan found), which the station then takes.
struct NatView {
  uint8_t ip[4] = {};
  uint16_t natType = 0;
  uint8_t rule = 0;
  uint8_t param[4] = {};  // as in the loop reply (rule 5: {0, multiplier, steps, step})
};

struct NatLayerConfig {
  // Probe server hosts (at most 7); each gets a socket on port 0 (any).
  std::vector<PGAddr> probeHosts;
  std::vector<NatView> views;
  // Milliseconds per second of a NAT age probe's keep time (1000 real).
  uint32_t ageSecondMs = 1000;
  uint32_t stationTtlSec = 120;
  // Run the full-cone test (the tester socket sits on the server's host).
  bool fullConeTest = false;
};

class RendezvousNatLayer final : public IRendezvousLayer {
 public:
  explicit RendezvousNatLayer(NatLayerConfig config);
  ~RendezvousNatLayer() override;

  // Register with: server.AddLayer(&layer, {129, 135, 141, 143, 145}).

  bool Start(RendezvousServer &server) override;
  void Stop() override;
  bool OnDatagram(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf) override;
  void OnSecond(CPGSocketProc &proc) override;

  // The probe servers' bound addresses (valid after Start).
  std::vector<PGAddr> ProbeAddrs() const;
  // The full-cone tester's bound address (valid after Start; unset when
  // the test is off).
  PGAddr TesterAddr() const;
  uint64_t ConeTests() const { return m_coneTests.load(); }
  uint64_t Relayed() const { return m_relayed.load(); }
  uint64_t Refused() const { return m_refused.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Station {
    Clock::time_point seen;
    PGUdp4Loop report;  // NAT data last reported
    bool reported = false;
    bool coneTested = false;
  };
  struct AgeAnswer {
    Clock::time_point due;
    PGAddr dst;
    PGUdp4NatAge msg;
  };

  bool onLoop(CPGSocketProc &proc, const PGAddr &src, const uint8_t *data, uint32_t size);
  bool onAge(CPGSocketProc &proc, const PGAddr &src, const uint8_t *data, uint32_t size);
  bool onProxy(CPGSocketProc &proc, const PGAddr &src, const uint8_t *data, uint32_t size);
  bool knownStation(const PGWireAddr4 &addr);
  void coneTest(Station &st, const PGWireAddr4 &pub);
  static void sendTo(CPGSocketProc &proc, const PGAddr &dst, const void *data, std::size_t size);
  void probeLoop();

  NatLayerConfig m_config;
  std::vector<std::unique_ptr<PGSockUdpSocket>> m_probes;  // owner's thread, then the probe thread
  mutable std::mutex m_testerMutex;
  std::unique_ptr<PGSockUdpSocket> m_tester;  // guarded by m_testerMutex (sends from the I/O thread)
  mutable std::mutex m_addrMutex;
  std::vector<PGWireAddr4> m_probeAddrs;  // guarded by m_addrMutex (read by the I/O thread)
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::map<uint64_t, Station> m_stations;  // I/O thread only
  std::vector<AgeAnswer> m_ages;           // I/O thread only
  std::atomic<uint64_t> m_relayed{0}, m_refused{0}, m_coneTests{0};
};

}  // namespace pgrendezvous
