#pragma once
// CPGTunnelPeerOut: the peer objects of the outgoing tunnels and their
// upkeep. Every outgoing tunnel talks to its peer through a node object of
// the peer class named by the peer id; its handle is the tunnel's peer
// handle and the peer of the tunnel's sessions. This part makes those
// objects (through the rendezvous server, or with a LAN address as a static
// object while the node is not logged in), checks them, makes them again
// when they vanish, retries an unreachable peer with a doubling interval
// (1 at first, 3 after a success, up to 600 s of counted check time), keeps
// the peer's requested-side sessions alive with "Active" notices (every
// 30 s, every 9 s for a static peer, from the first tunnel of each peer
// only), retires peer objects nothing uses, and follows the peers whose
// sessions wait (the peer-out check records: 0 idle, 1 requesting, 2 given
// up).
//
// Peer check answers (peer class request 41, check 1): 0 connected, 5 no
// such object, anything else not connected.
//
// Threading: the tunnel module thread only; no lock.

#include <list>
#include <string>

#include "tunnel/service/CPGTunnelSess.h"
#include "tunnel/service/CPGTunnelTable.h"

// What the upkeep needs of the service; called on the tunnel thread.
class IPGTunnelPeerOutHost {
 public:
  virtual unsigned PeerOutNow() = 0;
  // Logged in to the rendezvous server.
  virtual bool PeerOutLoggedIn() = 0;
  virtual const PGTunnelCfg &PeerOutCfg() = 0;
  virtual IPGTunnelNode *PeerOutNode() = 0;
  virtual const std::string &PeerOutOwnPeer() = 0;
  // The LAN-scan peer table: true with the peer's address and the second it
  // was last seen.
  virtual bool PeerOutLanPeer(const std::string &peer, std::string &addr, unsigned &seen) = 0;
  // The stored authorisation of the peer, for a new or found object.
  virtual void PeerOutAuthApply(const std::string &peer, unsigned handle) = 0;
  // Events 5, 6 or 7 with the number of connected peers.
  virtual void PeerOutStatus(unsigned event, const std::string &peer, unsigned count, unsigned error) = 0;
  virtual ~IPGTunnelPeerOutHost() = default;
};

class CPGTunnelPeerOut {
 public:
  enum class State : unsigned { Idle = 0, Requesting = 1, GivenUp = 2 };
  static constexpr State kIdle = State::Idle, kRequesting = State::Requesting, kGivenUp = State::GivenUp;
  struct Check {
    State state = kIdle;
    unsigned time = 0, peer = 0;
    std::string peerId;
  };
  static constexpr unsigned kRetryMax = 600;
  static constexpr unsigned kRetryConnected = 3;
  static constexpr unsigned kStep = 3;  // the upkeep runs every third second
  static constexpr unsigned kKeepAlive = 30, kKeepAliveStatic = 9;
  static constexpr unsigned kIdlePeer = 45;
  static constexpr unsigned kLanScanAge = 30;
  static constexpr unsigned kLanScanTimeout = 2;
  static constexpr unsigned kDirectScanGap = 5;

  CPGTunnelPeerOut(IPGTunnelPeerOutHost *host, CPGTunnelTable &tunnels, CPGTunnelSess &sessions)
      : m_host(host), m_tunnels(tunnels), m_sess(sessions) {}

  // The peer object of that id (found, or made anew with force): its handle,
  // 0 on failure; isStatic tells a LAN object (left alone for a found one).
  unsigned ObjCreate(const std::string &peer, bool force, bool &isStatic);
  // Deletes the object (and the tunnels' objects of that name) when its
  // static-ness matches the selector: 0 when something was deleted, else 1.
  unsigned ObjDelete(unsigned peer, unsigned selector);
  // The check of an accept on the tunnel: 0 when its peer is connected;
  // peer gets the tunnel's (possibly new) peer handle. 2 for a tunnel the
  // mode does not allow, 6 without a node.
  unsigned TunnelCheck(unsigned index, unsigned &peer);
  // The tunnel takes the object of its PeerOut, found or made anew.
  void Renew(unsigned index);
  // Periodic check and keep-alive of one outgoing tunnel.
  void ActivePeer(unsigned index);
  // One immediate keep-alive round (after a login).
  void ActiveAll();
  // Retires peer objects that no tunnel or session uses and that were not
  // heard within the seconds.
  void CheckPeerFresh(unsigned seconds);
  unsigned CountConnected();
  // After answer code 12 of a session request.
  void Recover(unsigned peer);

  // Peer-out check records.
  Check *CheckFind(const std::string &peerId);
  Check &CheckAdd(const std::string &peerId);
  void CheckRun();
  void CheckReply(const std::string &peerId, bool waiting);
  void CheckReset(const std::string &peerId);
  const std::list<Check> &Checks() const { return m_checks; }

  // The client mode's one-second work: the records every second, the
  // tunnels, idle peers and idle requested sessions every third second.
  void Housekeeping();
  // The node stopped: records and the scan position go.
  void Reset();

  // "Active?<list>" to the tunnel's peer: true when sent.
  bool SendActive(const PGTunnelEntry &e);

 private:
  unsigned Connected(unsigned peer);
  void RecordCheck(Check &rec);
  void RecordLapse(Check &rec, unsigned wait);
  void DirectLanScan(const std::string &peerId);
  bool InUse(unsigned object);
  IPGTunnelNode *Node() { return m_host->PeerOutNode(); }
  unsigned Now() { return m_host->PeerOutNow(); }

  IPGTunnelPeerOutHost *m_host;
  CPGTunnelTable &m_tunnels;
  CPGTunnelSess &m_sess;
  std::list<Check> m_checks;
  unsigned m_freshPos = 0;
  unsigned m_houseCount = 0;
};
