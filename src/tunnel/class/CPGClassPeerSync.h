#pragma once
// CPGClassPeerSync: the peer class's object sync reports. It tells a peer
// which of this node's objects it should know (an add or a removal, method
// 1) and answers the peer's reports with updates (method 2) carrying both
// clocks; a report that cannot go now waits on the entry's pending list or
// dispatch bits and is sent again when the session can take it. It keeps
// each peer's clock offset from the update's round trip, and lets the peers
// served through an agent follow the agent's sync.
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>

#include "tunnel/class/CPGClassPeerAuth.h"
#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerTable.h"

// What the sync reports need of the rest of the class.
class IPGClassPeerSyncLink {
 public:
  // The status request about the peer to the server; 0 when it could not go.
  virtual unsigned int SendStatus(unsigned int index) = 0;
  virtual unsigned int SendActive(unsigned int svr) = 0;
  // A debug text for the application about a traced peer.
  virtual void DebugText(unsigned int index, const char *text) = 0;

 protected:
  ~IPGClassPeerSyncLink() = default;
};

class CPGClassPeerSync {
 public:
  CPGClassPeerSync(CPGClassPeerTable &table, CPGClassPeerBacklog &backlog, CPGClassPeerLogin &login,
                   CPGClassPeerAuth &auth, IPGClassPeerSyncLink &link)
      : m_t(table), m_backlog(backlog), m_login(login), m_auth(auth), m_link(link) {}

  // The report of object o to the peer (action 1 add, 0 removal): 1 sent or
  // nothing to send, 0 when it must be tried again.
  unsigned int SendSyncReport(unsigned int o, unsigned int peer, unsigned int action);
  unsigned int SyncRequest(unsigned int index);
  // This node's own report to the peer, or a dispatch bit to retry it.
  void sendSelfSync(PeerUnit &p);
  // The report of an object attached to (or detached from) the peer, kept
  // pending when it cannot go now.
  void HelperSyncReport(unsigned int index, unsigned int object, unsigned int action);
  void PendingObjectAdd(unsigned int index, unsigned int object, unsigned int action);
  // The peer's dispatch bits: what waits to be sent goes now where it can.
  void SendMaskInst(unsigned int index);
  // A report (update: an update) received from peer i.
  void recvSyncReport(unsigned int i, const uint8_t *d, unsigned int len, bool update);
  void ClockOffsetUpdate(unsigned int index, uint32_t stamp, uint32_t peerClock);
  // The peer recorded (action 1) or dropped the id of an object of ours.
  void HelperObjectSync(unsigned int index, unsigned int object, unsigned int action);

 private:
  unsigned int pendingSend(PeerUnit &p, unsigned int bit);
  // Drops the answer waiting for the peer about the named object.
  void dropWaitingUpdate(PeerUnit &p, const char *objName);
  unsigned int syncUpdateSend(unsigned int i, unsigned int object, uint32_t echo, const char *obj,
                              const char *group);

  CPGClassPeerTable &m_t;
  CPGClassPeerBacklog &m_backlog;
  CPGClassPeerLogin &m_login;
  CPGClassPeerAuth &m_auth;
  IPGClassPeerSyncLink &m_link;
};
