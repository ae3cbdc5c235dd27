#pragma once
// CPGClassPeerInfo: what the class tells of a peer entry, and how an entry
// starts again: the path record of a peer (request 38 and the path report
// to peers added for it), the reset of an entry to a fresh one of the same
// object, the drop of every peer, and the answers to the waiters an object
// leaves behind.
//
// Threading: used with the node lock held only; no lock of its own.

#include "tunnel/class/CPGClassPeerTable.h"

// What the entry reset needs of the rest of the class.
class IPGClassPeerInfoLink {
 public:
  // The peer's session goes, and its address with its hash place.
  virtual void PeerSessionRelease(unsigned int index) = 0;
  // A waiter of the peer's object timed out (kind and value as allocated).
  virtual void waiterTimeout(unsigned int index, unsigned int kind, unsigned int value) = 0;

 protected:
  ~IPGClassPeerInfoLink() = default;
};

class CPGClassPeerInfo {
 public:
  CPGClassPeerInfo(CPGClassPeerTable &table, IPGClassPeerInfoLink &link) : m_t(table), m_link(link) {}

  // The path record of a peer (128 bytes) or its text into buf; the length
  // (text without its zero), 0 when it does not fit. *through gets the path code.
  unsigned int HelperPeerInfoBuild(unsigned int index, unsigned int text, char *buf, unsigned int size,
                                   unsigned int *through);
  unsigned int reqPathInfo(unsigned int index, unsigned int handle);
  // Extension request 38 with the path record, for peers that asked for
  // path reports; a path not known yet is tried again 3 s later, 3 times.
  void HelperReportPeerInfo(unsigned int index, unsigned int tryCount);
  // Back to a fresh entry of the same object: session, address, waiters,
  // agent links, pending work and the per-peer state go.
  void HelperPeerReset(unsigned int index);
  // Deletes the objects of every active peer but the server and static ones.
  void HelperPeerDropAll();
  // Answers the waiters an object leaves behind as their time-outs would.
  void HelperWaitersAnswer(unsigned int index);

 private:
  CPGClassPeerTable &m_t;
  IPGClassPeerInfoLink &m_link;
};
