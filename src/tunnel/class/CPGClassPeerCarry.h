#pragma once
// CPGClassPeerCarry: every class's messages to and from the peers through
// the peer sessions. A send to a peer not logged in, not reached or for an
// object the peer does not know yet is refused or waits in the send
// backlog; a receive from a peer not confirmed yet is refused, or its
// announced message waits in the receive backlog until the peer is.
//
// Threading: used with the node lock held only; no lock of its own.

#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerTable.h"

class CPGClassPeerCarry {
 public:
  CPGClassPeerCarry(CPGClassPeerTable &table, CPGClassPeerBacklog &backlog, CPGClassPeerLogin &login)
      : m_t(table), m_backlog(backlog), m_login(login) {}

  int Send(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int noWait, unsigned int key);
  // flags: 0x10000 takes the message from the receive backlog; the bits of
  // kPGPeerRecvSessionBits are the session receive's mode.
  int Receive(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int filterLow,
              unsigned int filterHigh);
  // A message announced by the peer's session: 0 when it may be read now,
  // else what the receive backlog made of it.
  unsigned int SockReceiveCheck(unsigned int index, unsigned int prio, unsigned int method,
                                unsigned int object, unsigned int param, unsigned int flagField);
  // The error message about a message of prio and method for object.
  void SendError(unsigned int index, unsigned int prio, unsigned int method, unsigned int object,
                 unsigned int param);

 private:
  CPGClassPeerTable &m_t;
  CPGClassPeerBacklog &m_backlog;
  CPGClassPeerLogin &m_login;
};
