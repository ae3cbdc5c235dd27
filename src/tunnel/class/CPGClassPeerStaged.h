#pragma once
// CPGClassPeerStaged: the peer class's sessions before and as they meet a
// peer entry. An incoming session is staged in a table of its own until it
// connects; then it becomes the session of the peer entry its name or
// address matches (a new entry is made when none does), moves into the
// session an entry already has, or goes. On the LAN a host takes over a
// peer only when the LAN scan found that name at that address. It also
// gives an entry a session to a new address (taking a staged session from
// that address when there is one) and drops staged sessions left 10 s.
//
// Socket parameter: a staged session carries (unit << 16) | 0xFFFF, a peer
// entry's session (index << 16).
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>
#include <vector>

#include "tunnel/class/CPGClassPeerTable.h"

// What the staged sessions need of the rest of the class.
class IPGClassPeerStagedLink {
 public:
  // Frees the oldest entry that may go (the table is full); 1 when one went.
  virtual unsigned int GetOld() = 0;
  // The status request about the peer to the server; 0 when it could not go.
  virtual unsigned int SendStatus(unsigned int index) = 0;
  // This node's own sync report to the peer, or a dispatch bit to retry it.
  virtual void sendSelfSync(PeerUnit &p) = 0;

 protected:
  ~IPGClassPeerStagedLink() = default;
};

class CPGClassPeerStaged {
 public:
  CPGClassPeerStaged(CPGClassPeerTable &table, IPGClassPeerStagedLink &link) : m_t(table), m_link(link) {}

  // A peer object named for an address: "_PEER_:" and the address in hex.
  static bool PeerNameIsAddr(const char *name);
  static unsigned int PeerAddrNameBuild(const PGAddr &addr, char *buf, unsigned int size);

  // size staged units, all free.
  void Reset(unsigned int size);
  // Deletes the staged sessions and empties the table.
  void Clear();
  unsigned int Size() const { return unsigned(m_units.size()); }
  PeerSockNew *Unit(unsigned int u) { return u < m_units.size() ? &m_units[u] : nullptr; }

  // The session layer's reports for the class.
  int SocketNew(unsigned int newId);
  int SocketConnect(unsigned int param);
  // A dropped session: a staged one goes; 0 when param names none. *entry
  // gets the entry index otherwise (kPGPeerNone when that is no entry).
  int SocketDropStaged(unsigned int param, unsigned int *entry);
  int SocketWaitPeer(unsigned int param);

  unsigned int SockNewAdd(unsigned int newId);
  void SockNewDelete(unsigned int u, unsigned int keep);
  // A staged session from addr, kPGPeerNone when none.
  unsigned int StagedAt(const PGAddr &addr) const;
  unsigned int sockNewPeerMove(unsigned int u, unsigned int index);
  // The entry's session to addr (a staged one from there, or a new one);
  // 0 done, 1 failed.
  unsigned int HelperPeerSetAddr(unsigned int index, const PGAddr &addr, const char *proxy4,
                                 const char *proxy6);
  // The server entry's address from the proxy address, when it changed.
  unsigned int HelperSvrPeerSetAddr(unsigned int index);
  // Staged sessions older than 10 s go.
  void DropAged();

 private:
  void waitPeerArm(PeerUnit &p);
  unsigned int sockNewPeerCreate(unsigned int u, const char *name);
  unsigned int socketNewSkip(unsigned int newId);
  int socketConnectAtServer(unsigned int param);
  int socketConnectAtClient(unsigned int param);
  int connectStaged(unsigned int u);
  // Whether a LAN session claiming name from addr may take over peer i.
  bool lanTakeoverAllowed(unsigned int i, const char *name, const PGAddr &addr);
  void lanPeerReuse(unsigned int index, const char *sockName);

  CPGClassPeerTable &m_t;
  IPGClassPeerStagedLink &m_link;
  std::vector<PeerSockNew> m_units;
  PGNodeList m_free{}, m_used{};
};
