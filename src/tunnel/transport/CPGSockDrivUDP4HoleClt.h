#pragma once
// The hole-punching client. Its server side: the loop exchange with the
// server (129 -> 130) that tells this station its public address, its probe
// servers and the server's view of its NAT; probing the probe servers
// (141 -> 142); classifying the NAT from their mappings (PGSockNatRules.h)
// and reporting the classification in the next loop requests until the
// server acknowledges it. Its peer side: the connect exchanges through the
// server and straight to a peer's candidate addresses (132..138, 143..148,
// 151/152), the echo that keeps a reached peer's mapping open (149/150),
// and the data path through the hole (HoleSend wraps in kind 128 where the
// peer needs it, HoleRecv notes where a peer's data came from).
//
// Plain class: datagrams go out through IPGHoleLink (the UDP4 driver's
// socket), address reports through the same link (the transport's OnAddr),
// and the driver's second comes in with every call, so tests step it on a
// fake clock. It owns the NAT keep time that the NAT age probe measures.
// Runs in the transport's I/O thread only; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>

#include <vector>

#include "CPGSockDrivUDP4HolePeers.h"
#include "CPGSockDrivUDP4NatAgeClt.h"
#include "PGHolePorts.h"
#include "PGHoleWire.h"
#include "PGWireAddr.h"

class IPGHoleLink {
 public:
  virtual ~IPGHoleLink() = default;
  // Sends one datagram; ttl 0 keeps the socket's.
  virtual int Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned ttl) = 0;
  // An address of this station: flags 5 the public address, 3 a probe
  // server's mapping, 0 withdraws it.
  virtual void OnAddr(const PGWireAddr4 &addr, uint32_t flags) = 0;
  // A peer became reachable straight (flag 1) or is unreachable (0).
  virtual void OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) {
    (void)peer;
    (void)flag;
  }
  // The 100 ms stepping timer of the port scan, the pool and the spray: on
  // with its period in ms, or off. Each period the owner calls StepTimer
  // on the client from its I/O thread.
  virtual void StepTimer(bool on, unsigned periodMs) {
    (void)on;
    (void)periodMs;
  }
  // A pool socket bound to a peer is to be read by the transport (on) or
  // no longer (off). False when the transport has no room for it: the peer
  // then stays on the shared socket.
  virtual bool PoolSocket(int fd, bool on) {
    (void)fd;
    (void)on;
    return false;
  }
};

class CPGSockDrivUDP4HoleClt final : public IPGNatKeepOwner {
 public:
  // Probe flags: why the probe servers are being probed.
  enum : uint32_t {
    kProbeNatUnknown = 1,
    kProbeListChanged = 2,
    kProbeRule1 = 4,
    kProbeSeveralIps = 8,
    kProbeNetChange = 16,
  };

  // age may be null (no NAT age probe); sockets too (no port scan and no
  // pool).
  CPGSockDrivUDP4HoleClt(IPGHoleLink &link, CPGSockDrivUDP4NatAgeClt *age, IPGHoleSockets *sockets = nullptr)
      : m_link(link), m_age(age), m_scan(sockets), m_pool(sockets), m_peers(*this, link, m_pool) {}
  void SetAge(CPGSockDrivUDP4NatAgeClt *age) { m_age = age; }

  void Enable(uint32_t now);
  void Disable();
  // The driver's local address; a change while enabled starts the loop
  // exchange anew.
  void SetLocalAddr(const PGWireAddr4 &local);
  void SetInitProxy(const PGWireAddr4 &server, uint32_t now);
  void SendLoopRequest(bool restart, bool keepCount, uint32_t now);
  // Every driver tick.
  void LoopTick(uint32_t now);
  // A control datagram from the driver's dispatch (kinds 130..152 here;
  // others are ignored). True when it was one of this client's. Answers
  // are built in a copy; data is never written.
  // poolFd: the pool socket it arrived on, or -1 (the driver's socket).
  bool OnControl(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, uint32_t now,
                 int poolFd = -1);
  // The driver's message 7 (a network change): with several public
  // addresses seen, probe the probe servers again.
  void ProbeNow(uint32_t now);

  // Peers (CPGSockDrivUDP4HolePeers). HoleCheck runs for every send to a
  // peer that is not direct: true when a path through the NAT is known;
  // otherwise a connect attempt is made when the peer's backoff allows
  // (kind 147 to its address and, with its server known, kind 143 through
  // that server).
  static constexpr std::size_t kMaxPeers = CPGSockDrivUDP4HolePeers::kMaxPeers;
  static constexpr uint16_t kMaxPortRun = CPGSockDrivUDP4HolePeers::kMaxPortRun;
  // forwarding: a relay carries the peer's data now; attempts then back
  // off to one every 180 s instead of every 3 s.
  bool HoleCheck(const PGWireAddr4 &peer, const PGWireAddr4 *peerServer, uint64_t nowMs,
                 bool forwarding = false);
  // Sends one engine datagram (data[0..length), with headroom writable
  // bytes in front of it) to a peer that HoleCheck accepted, or to the
  // server: the bytes sent, or -1 when there is no road.
  int HoleSend(const PGWireAddr4 &peer, uint8_t *data, unsigned length, unsigned headroom);
  // An engine datagram from src arrived through fwd: a known peer is
  // reached there. remember (a wrapper's flag bit 0) creates the record.
  void HoleRecv(const PGWireAddr4 &src, const PGWireAddr4 &fwd, bool remember) {
    if (!pghole::sameAddr(src, m_server)) m_peers.Recv(src, fwd, remember);
  }
  // Once a second: echoes to reached peers whose mapping may age out, and
  // peers idle longer than kPeerIdleSec are forgotten.
  void PeerTick(uint32_t now);
  // The transport starts a new connect to the peer: its hole state is new.
  void PeerReset(const PGWireAddr4 &peer);
  // How remote is reached: the through kind and the three ends (this
  // station as that side sees it, where it is reached, its private
  // address). False when remote is neither the server nor a reached peer.
  using PathInfo = PGHolePath;
  bool AddrInfo(const PGWireAddr4 &remote, PathInfo *out) const;
  // The peer's forwarding address (where it answered from), when reached.
  bool PeerPath(const PGWireAddr4 &peer, PGWireAddr4 *fwd) const { return m_peers.Path(peer, fwd); }
  std::size_t PeerCount() const { return m_peers.Count(); }

  // IPGNatKeepOwner
  uint32_t NatKeep() const override { return m_natKeep; }
  void TakeNatKeep(uint32_t keep) override;

  // The driver's Clean: the NAT classification goes too.
  void ClearNat();
  // The stepping timer fired (the driver's message 4).
  void StepTimer(uint32_t now);
  // Reads one datagram from a pool socket: its length, or -1 when fd is
  // none of the pool's or nothing waits.
  int PoolRead(int fd, void *buf, unsigned size, PGWireAddr4 *from);

  // Idle pool sockets with a datagram waiting, found by the last tick or
  // step: the owner hands each to the driver's SelectProc (private value 3)
  // outside its locks.
  std::vector<int> TakePollFds();
  PGHolePortScan::State ScanState() const { return m_scan.state(); }
  const PGHolePortPool &Pool() const { return m_pool; }
  // The peer's port-prediction exchange state (0 none, 1 running, 2 done).
  uint8_t PeerExchange(const PGWireAddr4 &peer) const { return m_peers.Exchange(peer); }

  // For the peer side: this station's candidate addresses for a peer
  // (kinds 143 and 145; stepCounter and lastStep are the peer's), and the
  // own port rule following a port the other side saw this station on.
  unsigned Candidates(uint32_t &stepCounter, uint32_t &lastStep, uint16_t peerPort, PGWireAddr4 out[3]);
  void TrackOwnPort(const PGWireAddr4 &seenAs);
  const PGWireAddr4 &Local() const { return m_local; }
  const uint8_t *SameIp() const { return m_sameIp; }
  uint32_t Now() const { return m_now; }

  // Whether addr is this station's as the outside sees it: the public
  // address, or a probe server's mapping confirmed within kMappedLifeSec.
  static constexpr uint32_t kMappedLifeSec = 60;
  bool IsOwnAddr(const PGWireAddr4 &addr) const;

  const PGWireAddr4 &Server() const { return m_server; }
  const PGWireAddr4 &PubAddr() const { return m_pub; }
  uint32_t NatTypeWord() const { return m_natType; }
  uint8_t Rule() const { return m_rule; }
  uint32_t Param1() const { return m_param1; }
  uint32_t Param2() const { return m_param2; }
  bool ReportPending() const { return m_reportPending; }
  bool ReplySeen() const { return m_replySeen; }
  uint32_t ProbeFlags() const { return m_probeFlags; }
  uint32_t LoopsSent() const { return m_loopCount; }

 private:
  struct ProbeServer {
    PGWireAddr4 addr;    // flag bit 0: given up
    PGWireAddr4 mapped;  // this station as that probe server saw it
    uint32_t lastProbe = 0, firstProbe = 0, count = 0;
    uint32_t confirmed = 0;  // second of the last report of the mapping
    bool answered = false;
  };

  void closeSymmetric();
  void closePool();
  void allocPool();
  void startScanIfDue(uint32_t now);
  void stepScan(uint32_t now);
  // Asks the link for the stepping timer the scan or the peers want.
  void syncTimer();
  void onLoopReply(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, uint32_t now);
  void takeServerNat(const struct PGUdp4Loop &reply);
  void onFullCone(const PGWireAddr4 &from, const uint8_t *data, std::size_t size);
  void addRecentServer(const PGWireAddr4 &addr);
  void onNatReport(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, uint32_t now);
  void probeStep(uint32_t now);
  bool probeDone(const ProbeServer &p, uint32_t now) const;
  bool allProbesDone(uint32_t now) const;
  void checkNatInfo(uint32_t now);
  void startProbing(uint32_t flags, uint32_t now);

  IPGHoleLink &m_link;
  CPGSockDrivUDP4NatAgeClt *m_age;
  bool m_enabled = false;
  PGWireAddr4 m_local, m_server, m_pub;
  uint32_t m_now = 0;  // the last second seen
  uint32_t m_lastLoop = 0, m_cycleStart = 0, m_loopCount = 0;
  bool m_loopSent = false;
  bool m_replySeen = false;
  ProbeServer m_probes[7];
  bool m_reportPending = false;
  uint32_t m_probeFlags = 0;
  uint32_t m_natKeep = 10;
  uint32_t m_natType = 0;
  uint8_t m_rule = 0;
  uint8_t m_sameIp[4] = {};
  uint32_t m_param1 = 0, m_param2 = 0, m_param3 = 0;  // rule 5: step, steps, multiplier
  PGWireAddr4 m_recent[4];                            // servers this station was asked to contact
  unsigned m_recentNext = 0;
  PGHolePortScan m_scan;
  PGHolePortPool m_pool;
  CPGSockDrivUDP4HolePeers m_peers;  // after the pool it uses
  bool m_stepOn = false;
  unsigned m_stepPeriod = 0;
};
