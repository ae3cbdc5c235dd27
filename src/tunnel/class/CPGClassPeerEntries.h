#pragma once
// CPGClassPeerEntries: the peer entries as objects come and go: a new
// entry for a peer object (the self object and a new server object taking
// their places), room made when the table is full by freeing the oldest
// entry that may go (a connecting one first, then one whose authorisation
// failed or stalled, then the least recently active), and an entry freed
// with its session, waiters and pending work.
//
// Threading: used with the node lock held only; no lock of its own.

#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerTable.h"

class CPGClassPeerEntries {
 public:
  CPGClassPeerEntries(CPGClassPeerTable &table, CPGClassPeerBacklog &backlog, CPGClassPeerLogin &login)
      : m_t(table), m_backlog(backlog), m_login(login) {}

  // A new entry for object (add flags flags) into *privId; 1 done.
  int OnAdd(unsigned int object, unsigned int flags, unsigned int *privId);
  void OnDelete(unsigned int privId);
  // Frees the oldest entry that may go; 1 when one went.
  unsigned int GetOld();
  void peerFree(unsigned int index);

 private:
  CPGClassPeerTable &m_t;
  CPGClassPeerBacklog &m_backlog;
  CPGClassPeerLogin &m_login;
};
