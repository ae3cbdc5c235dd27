#pragma once
// The forwarding client of the UDP over IPv4 driver: carries a peer's
// datagrams through a third station (a relay) when no direct path can be
// punched, and lets this station be such a relay for others.
//
// Endpoint side (per peer, at most two relays):
//   peer silent -> 160 FwdRequest to the server -> 161 FwdReply names a
//   relay -> 165 FwdActive to the relay and 162 FwdNotify through the
//   peer's server -> the relay passes 165 between the two endpoints -> the
//   entry is active: the peer's engine datagrams go to the relay as 166
//   FwdData, RC4-encrypted with the entry's key (random per relay, sent to
//   the peer in the 162, never logged or stored).
// Relay side: the station offers relaying to the server (163 RelayReport,
//   relay-control status), takes a pair of endpoints when one of them
//   activates through it, reports the pair until the server confirms it
//   (164 FwdConfirm) and then passes 165 and 166 between them unchanged,
//   within its rate (setting 0) and its pair limit (setting 4, beyond it
//   167 FwdReject).
//
// Checks this station makes that the wire format leaves to it: 161 and 164
// count only from the current server, 162 only from the server or the
// peer's own server; a relay forwards a pair's datagram only when its
// sender is the endpoint it claims to be (the endpoint's address as the
// server confirmed it, on the address its activation came from); an
// endpoint takes 165 and 166 only from the relay of the entry they name.
// A station that does not offer relaying (status 0) refuses pairs.
//
// Plain class: datagrams go out through IPGFwdLink, the driver's second
// and millisecond clock come in with every call, so tests step it by hand.
// Up-calls (OnReceive, OnPeerAddr) go through the link too: the owner
// queues them and delivers them after releasing its lock. Not thread-safe:
// the owner serialises every call (the UDP4 driver's clients do, under a
// lock of their own taken after the driver lock).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "PGHandleTable.h"
#include "PGWireAddr.h"

class IPGFwdLink {
 public:
  virtual ~IPGFwdLink() = default;
  // One datagram straight to dst: the bytes sent or -1.
  virtual int Send(const void *data, unsigned length, const PGWireAddr4 &dst) = 0;
  // The address a peer is reached at through the hole client, when it is.
  virtual bool HolePath(const PGWireAddr4 &peer, PGWireAddr4 *at) {
    (void)peer;
    (void)at;
    return false;
  }
  // A driver queue message: 5 path probe toward {a, b}; 8, 9, 10 reports
  // 4, 5 and 6 to the transport.
  virtual void PostMsg(uint32_t type, uint32_t a, uint32_t b) = 0;
  // An engine datagram that came through a relay, from the endpoint src.
  virtual void OnReceive(const PGWireAddr4 &src, const uint8_t *data, std::size_t size) = 0;
  // The peer is reachable through a relay (1).
  virtual void OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) = 0;
};

class CPGSockDrivUDP4FwdClt {
 public:
  // Settings (PrivSetOption codes).
  enum : uint32_t {
    kOptSpeed = 0,    // "PeerForward.Speed": highest relay rate offered, bytes/s
    kOptGate = 1,     // "PeerForward.Gate": own send rate around which relaying pauses
    kOptSilent = 2,   // seconds a peer must stay silent before a relay is requested
    kOptUse = 3,      // "PeerForward.Use": forwarding through relays enabled
    kOptMaxSess = 4,  // "PeerForward.MaxSess": most pairs relayed at once
    kOptStat = 5,     // statistics: enable, byte interval, second interval
  };
  // Relay-control status.
  enum : uint32_t { kRelayOff = 0, kRelayOffer = 1, kRelayPaused = 2, kRelayActive = 3 };
  // Relay entry status.
  enum : uint16_t {
    kEntryRequested = 1,
    kEntryAssigned = 2,
    kEntryRefused = 3,
    kEntryNotified = 4,
    kEntryActive = 5
  };
  // Peer record flags.
  enum : uint32_t { kPeerEligible = 1, kPeerDirect = 2, kPeerFwdActive = 4, kPeerIsRelay = 8 };

  static constexpr std::size_t kMaxPeers = 256;
  // Whatever setting 4 says, no more pairs than this are kept.
  static constexpr std::size_t kMaxPairs = 64;
  static constexpr std::size_t kBufBytes = 4096;
  static constexpr std::size_t kHead = 40;

  explicit CPGSockDrivUDP4FwdClt(IPGFwdLink &link);

  // ---- From the hole client ----
  // This station's NAT class (1..4), public address and server. A changed
  // class makes the relay control re-evaluate (unless it is relaying).
  void SetNat(uint32_t natClass, const PGWireAddr4 &pub, const PGWireAddr4 &server, uint32_t now);
  // The peer's NAT data from the extended proxy exchange; eligible marks it
  // as one that may be reached through a relay.
  void PeerNat(const PGWireAddr4 &peer, uint32_t natType, uint8_t rule, bool eligible, uint32_t now);
  // A direct path to the peer: its forwarding state goes.
  void PeerDirect(const PGWireAddr4 &peer);
  // The peer was heard from straight.
  void PeerHeard(const PGWireAddr4 &peer, uint32_t now);

  // ---- Send path ----
  // True when the peer's data is to go through a relay now; may request one.
  bool ForwardCheck(const PGWireAddr4 &peer, const PGWireAddr4 *peerServer, uint32_t now);
  // One engine datagram through the next active relay: bytes sent or -1.
  int FwdSend(const PGWireAddr4 &peer, const uint8_t *data, std::size_t size, uint32_t now);

  // ---- I/O thread ----
  // Kinds 161, 162, 164..167; true when it was one of this client's kinds.
  bool OnControl(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, uint32_t now,
                 uint64_t nowMs);
  // The driver's second: per-peer upkeep, the rate check with the bytes the
  // driver sent in the last second, the pair sweep and the reports.
  void Tick(uint32_t now, uint32_t bytesSentLastSecond);

  // ---- Relay control ----
  void RelayCtlStatus(uint32_t status, uint32_t now);
  // The driver's Clean: relayed pairs, counters and the status go.
  void Clean();

  // ---- Settings and statistics ----
  void PrivSetOption(uint32_t code, const uint32_t *values, std::size_t count);
  uint32_t Option(uint32_t code) const { return code < 5 ? m_opt[code] : 0; }
  // Status mapped as the node reads it (0, 2, 1, 3) and the pair count.
  void PrivRelayStatus(uint32_t *status, uint32_t *pairs) const;
  uint32_t PrivFwdStat(uint32_t *rate, uint32_t *bytes);
  void PrivSpeed(uint32_t now, uint32_t sent[2], uint32_t recv[2]);

  // ---- Inspection (tests, diagnostics) ----
  struct EntryView {
    uint16_t status = 0;
    uint32_t handle = 0;
    PGWireAddr4 relay;
    uint32_t sent = 0, received = 0;
  };
  uint32_t RelayStatus() const { return m_relayStatus; }
  std::size_t PairCount() const { return m_pairs.size(); }
  bool PairConfirmed(const PGWireAddr4 &a, const PGWireAddr4 &b) const;
  uint32_t PeerFlags(const PGWireAddr4 &peer) const;
  uint32_t FwdStatus(const PGWireAddr4 &peer) const;
  std::vector<EntryView> Entries(const PGWireAddr4 &peer) const;
  // The first relay of an active forwarding state.
  bool ActiveRelay(const PGWireAddr4 &peer, PGWireAddr4 *relay) const;
  std::size_t PeerCount() const { return m_peers.size(); }
  uint32_t RelayRate() const { return m_rate; }
  uint64_t Dropped() const { return m_dropped; }
  // Pairs this relay refused (limit reached, or not offering).
  uint64_t PairsRefused() const { return m_pairsRefused; }

 private:
  struct Entry {
    uint16_t status = 0;
    uint32_t relayClass = 0;
    uint32_t tick = 0, lastReq = 0;
    bool reqSent = false;
    uint32_t sent = 0, received = 0;
    PGWireAddr4 relay;
    uint8_t key[16] = {};
  };
  // At most two relays per peer, in the order they came: entry i is the unit
  // at index i of the peer's entry table (a deleted entry's followers move
  // down). The table names each entry in the requests to the server; a
  // handle is issued afresh whenever an entry is taken for a new request or
  // notice. The table outlives the forwarding state, so a reply to a request
  // of an earlier state never names the entry now in its slot.
  struct FwdState {
    static constexpr unsigned kEntries = 2;
    explicit FwdState(PGHandleTable<Entry> &entries) : e(entries) {}
    uint32_t status = 0, tick = 0;
    unsigned next = 0;
    PGHandleTable<Entry> &e;
    unsigned count() const { return e.UsedCount(); }
    Entry &at(unsigned i) { return *e.Get(e.HandleAt(i)); }
    const Entry &at(unsigned i) const { return *e.Get(e.HandleAt(i)); }
    // A new handle for entry i (a reply to the old one finds nothing).
    void reissue(unsigned i);
  };
  struct Peer {
    PGWireAddr4 addr, server;
    uint32_t flags = 0, lastActive = 0;
    uint8_t peerClass = 2;
    PGHandleTable<Entry> entries{PGReuse::LowestFirst};  // fwd's entries
    std::unique_ptr<FwdState> fwd;
  };
  struct Pair {
    bool confirmed = false, marker = false;
    uint32_t lastReport = 0, lastReject = 0, lastActive = 0;
    bool reported = false, rejected = false;
    PGWireAddr4 a, aAt, b, bAt;
  };

  // Endpoint side (CPGSockDrivUDP4FwdClt.cpp).
  Peer *peerFind(const PGWireAddr4 &addr, bool create, uint32_t now);
  int holeAdd(Peer &peer, unsigned index, bool request, uint32_t now);
  void holeDelete(Peer &peer, unsigned index);
  void sendRequest(Peer &peer, unsigned index, bool forced, uint32_t now);
  void sendActive(Peer &peer, unsigned index, uint8_t bits);
  void sendNotify(Peer &peer, unsigned index);
  int sendToRelay(const PGWireAddr4 &relay, const uint8_t *data, std::size_t size);
  bool fromRelay(const PGWireAddr4 &from, const PGWireAddr4 &relay);
  int entryByRelay(const FwdState &st, const PGWireAddr4 &relay) const;
  void refreshStatus(Peer &peer);
  void peerTick(Peer &peer, uint32_t now);
  void onReply(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, uint32_t now);
  void onNotify(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, uint32_t now);
  void onActiveEndpoint(const PGWireAddr4 &from, const struct PGUdp4FwdActive &msg, uint32_t now);
  void onDataEndpoint(const PGWireAddr4 &from, const struct PGUdp4FwdData &msg, uint32_t now);
  void onReject(const uint8_t *data, std::size_t size);
  void countBytes(uint64_t &counter, std::size_t bytes, uint32_t now);

  // Relay side (CPGSockDrivUDP4FwdRelay.cpp).
  Pair *pairFind(const PGWireAddr4 &a, const PGWireAddr4 &b);
  void pairsClear();
  bool senderIs(Pair &pair, bool sideA, const PGWireAddr4 &from, bool learn);
  void onActiveRelay(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, uint32_t now);
  void onDataRelay(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, uint32_t now,
                   uint64_t nowMs);
  void onConfirm(const PGWireAddr4 &from, const uint8_t *data, std::size_t size);
  void rejectTo(const PGWireAddr4 &dst, const PGWireAddr4 &wanted);
  void relayReport(Pair *pair, uint32_t now, bool force = false);
  void relayReset(uint32_t status);
  void rateCheck(uint32_t now, uint32_t bytes);
  void pairSweep(uint32_t now);

  IPGFwdLink &m_link;
  uint32_t m_opt[5] = {524288, 262144, 5, 1, 3};
  bool m_statOn = false;
  uint32_t m_statBytes = 1048576, m_statSecs = 10;
  uint32_t m_natClass = 0;
  PGWireAddr4 m_pub, m_server;
  std::vector<uint8_t> m_sendBuf, m_recvBuf;
  uint64_t m_sentBytes = 0, m_recvBytes = 0;
  uint32_t m_speedTick = 0, m_sendReport = 0;
  uint32_t m_relayStatus = kRelayOff;
  bool m_confirmed = false;
  uint32_t m_relayReport = 0;
  bool m_relayReported = false;
  uint32_t m_rateCount = 0;
  uint64_t m_windowMs = 0, m_windowBytes = 0;
  uint32_t m_rate = 0;
  uint64_t m_relayBytes = 0;
  uint32_t m_relayStatReport = 0;
  uint64_t m_dropped = 0;
  uint64_t m_pairsRefused = 0;
  std::map<uint64_t, Peer> m_peers;
  std::vector<Pair> m_pairs;
};
