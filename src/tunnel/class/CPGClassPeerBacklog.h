#pragma once
// CPGClassPeerBacklog: the messages the peer class holds for peers. The
// receive backlog keeps messages from peers not confirmed yet (bounded in
// count and bytes, 3 s at most) until they are read; the send backlog keeps
// messages for objects a peer does not know yet (bounded in count, 29 s at
// most) until the peer names them.
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstddef>
#include <list>

#include "tunnel/class/CPGClassPeerTable.h"

class CPGClassPeerBacklog {
 public:
  explicit CPGClassPeerBacklog(CPGClassPeerTable &table) : m_t(table) {}

  // Reads the announced message from the peer's session into the backlog.
  unsigned int RecvBacklogPush(unsigned int index, unsigned int prio, unsigned int method,
                               unsigned int object, unsigned int param, unsigned int flagField);
  // The peer's first held message (of object key, 0 any) into msg: its
  // length, -5 when none fits.
  int RecvBacklogPop(unsigned int index, PGSocketMsg *msg, unsigned int key);
  // Announces the peer's held messages again.
  void RecvBacklogEvent(unsigned int index);
  // Drops the peer's held messages (every peer's for an index past the table).
  void RecvBacklogClean(unsigned int index);
  int SendBacklogPush(unsigned int index, PGSocketMsg *msg, unsigned int sendFlags, unsigned int noWait,
                      unsigned int key);
  // Sends the peer's held messages whose objects it now names; when the
  // session refuses one, the rest wait and the entry's kPGPeerDispBacklog
  // bit has SendMaskInst call again.
  void SendBacklogPop(unsigned int index);
  void SendBacklogClean(unsigned int index);
  unsigned int RecvBacklogCount() const { return unsigned(m_recvHeld.size()); }
  unsigned int SendBacklogCount() const { return unsigned(m_sendHeld.size()); }
  void Clear();

 private:
  // The first held message of the peer at or after it; aged ones met on the
  // way are dropped.
  // Whether a held message outlived its wait (logged when it did).
  static bool sendHeldAged(const PeerSendHeld &h, unsigned int t);
  std::list<PeerRecvHeld>::iterator recvHeldFrom(std::list<PeerRecvHeld>::iterator it, unsigned int index,
                                                 unsigned int t);

  CPGClassPeerTable &m_t;
  std::list<PeerRecvHeld> m_recvHeld;
  std::size_t m_recvHeldBytes = 0;
  std::list<PeerSendHeld> m_sendHeld;
};
