#pragma once
// The hole client's peer side, owned by CPGSockDrivUDP4HoleClt (which keeps
// the server side: the loop exchange, probing and classification): per peer
// the connect backoff and the exchanges through the server and straight to
// the peer's candidate addresses (132..138, 143..148, 151/152), the echo
// that keeps a reached peer's mapping open (149/150), the data path through
// the hole (kind-128 wrapping where the peer needs it), and the
// symmetric-to-cone exchange: a symmetric station sends from its port
// socket pool, a cone station sprays the peer's likely ports.
//
// It reads this station's NAT state from its owner and sends through the
// owner's IPGHoleLink. Runs where its owner runs; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "PGHolePorts.h"
#include "PGWireAddr.h"

class CPGSockDrivUDP4HoleClt;
class IPGHoleLink;
struct PGUdp4ExtProxy;

// How a station is reached: the through kind and the three ends (this
// station as that side sees it, where it is reached, its private address).
struct PGHolePath {
  uint32_t through = 0;
  PGWireAddr4 local, remote, relay;
};

class CPGSockDrivUDP4HolePeers {
 public:
  // The peer table is bounded; a full table refuses new peers.
  static constexpr std::size_t kMaxPeers = 256;
  // At most this many consecutive ports are tried per candidate address,
  // whatever count the peer asks for.
  static constexpr uint16_t kMaxPortRun = 32;
  static constexpr uint32_t kPeerIdleSec = 60;
  // The smallest spray stride accepted (step x ranges x sockets per peer):
  // at most about 1000 ports a step.
  static constexpr uint32_t kSprayMinStride = 64;

  CPGSockDrivUDP4HolePeers(CPGSockDrivUDP4HoleClt &owner, IPGHoleLink &link, PGHolePortPool &pool)
      : m_owner(owner), m_link(link), m_pool(pool) {}

  // Kinds 132..138 and 144..152; true when it was one of them. poolFd: the
  // pool socket it arrived on, or -1.
  bool OnControl(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, int poolFd);
  // The peer part of the owner's HoleCheck and HoleSend.
  bool Check(const PGWireAddr4 &peer, const PGWireAddr4 *peerServer, uint64_t nowMs, bool forwarding);
  int Send(const PGWireAddr4 &peer, uint8_t *data, unsigned length, unsigned headroom);
  void Recv(const PGWireAddr4 &src, const PGWireAddr4 &fwd, bool remember);
  void Tick(uint32_t now);
  void Reset(const PGWireAddr4 &peer);
  bool AddrInfo(const PGWireAddr4 &remote, PGHolePath *out) const;
  bool Path(const PGWireAddr4 &peer, PGWireAddr4 *fwd) const;
  std::size_t Count() const { return m_peers.size(); }
  uint8_t Exchange(const PGWireAddr4 &peer) const;
  // Forgets every peer (their pool sockets released).
  void Clear();
  // Releases every peer's pool socket (the pool is about to close).
  void ReleaseAll();
  // Peers still waiting for the extended exchange ask again.
  void ResendExtProxy();
  // A step of the stepping timer (pool or spray), and whether the peers
  // still want it, at which period.
  void Step();
  bool TimerWanted(unsigned *periodMs) const;
  std::vector<int> TakePollFds();

 private:
  enum : uint32_t {
    kPeerPrivate = 1,   // heard from a private address
    kPeerLocalNat = 2,  // heard from the peer's own public address
    kPeerWrap = 4,      // the peer reached this station elsewhere: wrap
    kPeerExtDone = 8,   // the extended proxy exchange is done
    kPeerServerPending = 16,
    kPeerReached = 32,
  };
  struct HolePeer {
    PGWireAddr4 addr, server;  // as the server knows the peer; its server
    uint32_t flags = 0;
    uint32_t backoff = 0;
    uint64_t lastMs = 0;
    uint32_t lastPunch = 0, lastActive = 0;  // seconds
    PGWireAddr4 fwd, seenAs, priv;
    uint32_t natType = 0;
    uint8_t rule = 0, keep = 0;
    uint32_t stepCounter = 0, lastStep = 0;
    // Port prediction: pool mode (this station symmetric with a pool, the
    // peer cone; ownSockets) or spray mode (this station cone, the peer
    // symmetric).
    bool predicting = false, ownSockets = false;
    uint8_t exchange = 0;  // 0 none, 1 running, 2 done
    uint8_t acceptance = 0;
    uint32_t poolHandle = 0;
    uint32_t poolNext = 0;
    bool toggle = false;
    PGWireAddr4 alt[2];
    uint32_t sprayStart = 0;
    uint8_t step = 0, ranges = 0, perPeer = 0;
    uint32_t round = 0;
    uint64_t rangesDone = 0;
  };

  HolePeer *peerFind(const PGWireAddr4 &addr, bool create);
  void peerRelease(HolePeer &peer);
  unsigned candidates(HolePeer &peer, PGWireAddr4 out[3]);
  void wantTimer(unsigned periodMs);
  void sendExtCnnt(HolePeer &peer, const PGWireAddr4 *list, std::size_t count, unsigned ttl);
  void sendExtProxy(HolePeer &peer, const PGWireAddr4 &dst, const PGWireAddr4 *list, std::size_t count);
  void sendCnnt(HolePeer &peer, bool toAddr);
  void sendLclCnnt(HolePeer &peer, const PGWireAddr4 &dst);
  void send147(HolePeer &peer, const PGWireAddr4 &dst, int poolFd);
  void onExtProxy(const PGWireAddr4 &from, const uint8_t *data, std::size_t size);
  void onExtCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size, int poolFd);
  void onProxyDown(const PGWireAddr4 &from, const uint8_t *data, std::size_t size);
  void onCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size);
  void onLclCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size);
  void onEcho(const PGWireAddr4 &from, const uint8_t *data, std::size_t size);
  void markReached(HolePeer &peer);
  bool mayRedirect(const HolePeer &peer, const PGWireAddr4 &sender) const;
  void wrapRule(HolePeer &peer, const PGWireAddr4 &seenAs);
  void takePath(HolePeer &peer, const PGWireAddr4 &from, const PGWireAddr4 &seenAs, const PGWireAddr4 &priv);
  void stepPool();
  void stepSpray();
  void spray(HolePeer &peer);
  void poolPoll();
  void poolCompact();
  void bindPoolSocket(HolePeer &peer, int fd);
  void predictSend(HolePeer &peer, PGUdp4ExtProxy &msg);
  void predictRecv(HolePeer &peer, PGUdp4ExtProxy &msg);
  bool predictReply(HolePeer &peer, const PGUdp4ExtProxy &msg, const PGWireAddr4 &from);

  CPGSockDrivUDP4HoleClt &m_owner;
  IPGHoleLink &m_link;
  PGHolePortPool &m_pool;
  std::map<uint64_t, HolePeer> m_peers;
  bool m_timerWanted = false;
  unsigned m_period = 100;
  bool m_needSocket = false;  // a pool-mode peer lacks its socket
  std::vector<int> m_pollFds;
};
