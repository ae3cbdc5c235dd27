#pragma once
// CPGClassPeerRecv: the peer class's receive side. A peer-class message
// announced by the node is read from the sending peer's own session (or its
// receive backlog), only while it heads its queue: an announcement another
// class's message holds up is kept (at most 64) and tried again on the next
// receive and every second. The message then passes the acceptance gate of
// its method and goes to its handler through IPGClassPeerRecvLink (the
// login's own messages go to the login part).
//
// A message is always read from the sending peer's own session and handled
// as that peer's: a message addressed to another peer's object never acts
// for that other peer.
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>
#include <vector>

#include "tunnel/class/CPGClassPeerAuth.h"
#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerTable.h"

// The handlers of the peer-class messages, each given the sender's entry
// index i, the message head m and its body d of len bytes.
class IPGClassPeerRecvLink {
 public:
  virtual void recvSyncReport(unsigned int i, const uint8_t *d, unsigned int len, bool update) = 0;
  virtual void RecvStatusReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) = 0;
  virtual void RecvStatusNotify(unsigned int i, const uint8_t *d, unsigned int len) = 0;
  virtual void ClockOffsetUpdate(unsigned int i, uint32_t stamp, uint32_t peerClock) = 0;
  virtual void recvPushOption(unsigned int i, const uint8_t *d, unsigned int len) = 0;
  virtual void recvLogPull(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) = 0;
  virtual void recvCall(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) = 0;
  virtual void recvCallReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) = 0;
  virtual void recvMessage(unsigned int i, const uint8_t *d, unsigned int len) = 0;
  virtual void recvObjError(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) = 0;
  virtual void recvAgentLoginReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                   unsigned int len) = 0;
  virtual void recvAgentMessage(unsigned int i, const uint8_t *d, unsigned int len) = 0;
  virtual void recvStampProbe(unsigned int i, const uint8_t *d) = 0;
  virtual void recvEcho(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) = 0;
  virtual void recvEchoAnswer(unsigned int i, const PGSocketMsg &m, const uint8_t *d) = 0;
  virtual void recvNameLookup(unsigned int i, const uint8_t *d, unsigned int len) = 0;
  virtual void recvMemoryRequest(unsigned int i, const uint8_t *d, unsigned int len) = 0;

 protected:
  ~IPGClassPeerRecvLink() = default;
};

class CPGClassPeerRecv {
 public:
  CPGClassPeerRecv(CPGClassPeerTable &table, CPGClassPeerBacklog &backlog, CPGClassPeerLogin &login,
                   CPGClassPeerAuth &auth, IPGClassPeerRecvLink &link)
      : m_t(table), m_backlog(backlog), m_login(login), m_auth(auth), m_link(link) {}

  // The node announced a message of method on priority prio from the
  // object peer to the object whose entry is addressed; lenKind bit 16: it
  // waits in the receive backlog. 1 when one was read and handled.
  int OnReceive(unsigned int addressed, unsigned int prio, unsigned int method, unsigned int lenKind,
                unsigned int peer);
  // Announced messages that another class's message held up are read once
  // they head their queue (on every receive and every second).
  void recvNoticesRun();
  // Whether peer i may have a message of method handled now; marks it active.
  bool recvGate(unsigned int i, unsigned int method);
  void Clear() { m_notices.clear(); }

 private:
  // Reads the announced message when it heads its queue: its length, 0 when
  // nothing was read, below 0 when another class's message heads it.
  int recvAnnounced(unsigned int i, unsigned int addressed, unsigned int prio, unsigned int method,
                    PGSocketMsg &m);
  void recvNoticeHold(unsigned int i, unsigned int addressed, unsigned int prio, unsigned int method);
  void recvDispatch(unsigned int i, unsigned int addressed, const PGSocketMsg &m, unsigned int len);

  CPGClassPeerTable &m_t;
  CPGClassPeerBacklog &m_backlog;
  CPGClassPeerLogin &m_login;
  CPGClassPeerAuth &m_auth;
  IPGClassPeerRecvLink &m_link;
  // Announced messages waiting for another class's message ahead of them.
  struct Notice {
    unsigned int index, addressed, sockId, prio, method;
  };
  std::vector<Notice> m_notices;
  bool m_noticesRunning = false;
};
