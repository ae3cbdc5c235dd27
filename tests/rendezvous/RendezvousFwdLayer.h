#pragma once
// Layer L3 of the test rendezvous server: forwarding coordination for the
// UDP over IPv4 driver (kinds 160, 162 and 163; the relaying itself is done
// by a station's forwarding client, CPGSockDrivUDP4FwdClt).
//
// The wire fixes only the fields; how a server picks relays and confirms
// pairs is its own business. This layer's choices:
// - Relays: a station becomes a relay candidate with a station report
//   (163, byte 8 = 0) with status 1 (offering) or 3 (relaying) and a
//   non-zero spare rate, sent from the address in its report's source; a
//   report with status 0 or 2 withdraws it; a candidate unheard for
//   relayTtlSec is forgotten. Every station report is answered with a 164
//   of result 1 and no addresses, which tells the station that the server
//   heard it (it then reports less often).
// - Requests (160): answered with 161 to the requester. The relay is the
//   candidate with the most spare rate that is neither the requester nor
//   the peer, not the relay the request gives up on (bytes 20..27), and
//   has fewer pairs assigned than the most it reported (unless overbook is
//   set: tests that want the relay's own refusal). No candidate: a 161
//   without a relay address (refused). A request whose bytes 4..11 are not
//   its observed source is refused too, so nobody asks in another's name.
//   The assignment {requester, peer, relay} is kept for assignTtlSec.
// - Notices (162): passed on to the station named at 12..19 only when they
//   come from the notifier itself and name a relay this server assigned to
//   that pair; anything else is dropped, so the server reflects nothing.
// - Pair reports (163, byte 8 = 3 or 7): confirmed with 164 {A, B,
//   result 1} to the reporting relay only for a pair assigned to that relay
//   (either order); others get nothing, so a relay never carries a pair the
//   server did not set up.
//
// Threading: OnDatagram and OnSecond run in the server's I/O thread, where
// all state lives; the counters are atomics for the test thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "PGWireUdp4.h"
#include "RendezvousServer.h"

namespace pgrendezvous {

struct FwdLayerConfig {
  uint32_t relayTtlSec = 130;
  uint32_t assignTtlSec = 150;
  bool overbook = false;
  // Most assignments kept at once (a bound on what requests can allocate).
  std::size_t maxAssignments = 1024;
};

class RendezvousFwdLayer final : public IRendezvousLayer {
 public:
  explicit RendezvousFwdLayer(FwdLayerConfig config = {}) : m_config(config) {}

  // Register with: server.AddLayer(&layer, {160, 162, 163}).

  bool OnDatagram(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf) override;
  void OnSecond(CPGSocketProc &proc) override;

  uint64_t Assigned() const { return m_assigned.load(); }
  uint64_t Refused() const { return m_refused.load(); }
  uint64_t Notified() const { return m_notified.load(); }
  uint64_t Confirmed() const { return m_confirmed.load(); }
  uint64_t Dropped() const { return m_dropped.load(); }
  std::size_t Relays() const { return m_relayCount.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Relay {
    PGWireAddr4 addr;
    uint8_t natClass = 0;
    uint32_t maxPairs = 0, spare = 0;
    Clock::time_point seen;
  };
  struct Assignment {
    PGWireAddr4 a, b, relay;
    Clock::time_point at;
  };

  void onRequest(CPGSocketProc &proc, const PGWireAddr4 &src, const uint8_t *data, uint32_t size);
  void onNotify(CPGSocketProc &proc, const PGWireAddr4 &src, const uint8_t *data, uint32_t size);
  void onReport(CPGSocketProc &proc, const PGWireAddr4 &src, const uint8_t *data, uint32_t size);
  const Relay *pickRelay(const PGUdp4FwdRequest &req, const PGWireAddr4 &src) const;
  const Assignment *findAssignment(const PGWireAddr4 &a, const PGWireAddr4 &b,
                                   const PGWireAddr4 &relay) const;
  std::size_t pairsOf(const PGWireAddr4 &relay) const;
  static void sendTo(CPGSocketProc &proc, const PGWireAddr4 &dst, const void *data, std::size_t size);

  FwdLayerConfig m_config;
  std::map<uint64_t, Relay> m_relays;  // I/O thread only
  std::vector<Assignment> m_assign;    // I/O thread only
  std::atomic<uint64_t> m_assigned{0}, m_refused{0}, m_notified{0}, m_confirmed{0}, m_dropped{0};
  std::atomic<std::size_t> m_relayCount{0};
};

}  // namespace pgrendezvous
