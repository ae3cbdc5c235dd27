#pragma once
// CPGClassPeerStatus: what the server peer says about the other peers. The
// status request (method 9) asks the server where a peer is; its reply
// (method 8, only from the server's own session) gives the peer's address,
// proxies and perhaps the agent that serves it, resolved before the
// entry's session goes there; a status notice (method 29) asks again or
// says the peer went off line. It also sends the active message (method 12)
// that keeps this node's record at the server alive, and steps an entry
// that is still connecting.
//
// Status reply, method 8, server to client, answering the status request
// whose waiter handle is the message parameter; flag bit 0: the body is one
// 4-byte error code; flag bit 8: use the status interval. Otherwise more
// than 36 bytes: 4..7 the peer's Type, 16..35 its address (16 bytes, port,
// flag word), then string fields: proxy, optional agent name, optional IPv6
// proxy.
// Status notify, method 29, server to client, at least 17 bytes: 16-bit mask
// (0x0400 ask again, 0x0800 off line), 14 unused bytes, the peer's name.
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>

#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerResolve.h"
#include "tunnel/class/CPGClassPeerStaged.h"
#include "tunnel/class/CPGClassPeerSync.h"
#include "tunnel/class/CPGClassPeerTable.h"

// What the status work needs of the rest of the class.
class IPGClassPeerStatusLink {
 public:
  // A debug text for the application about a traced peer.
  virtual void DebugText(unsigned int index, const char *text) = 0;

 protected:
  ~IPGClassPeerStatusLink() = default;
};

class CPGClassPeerStatus {
 public:
  CPGClassPeerStatus(CPGClassPeerTable &table, CPGClassPeerBacklog &backlog, CPGClassPeerLogin &login,
                     CPGClassPeerResolve &resolve, CPGClassPeerStaged &staged, CPGClassPeerSync &sync,
                     IPGClassPeerStatusLink &link)
      : m_t(table),
        m_backlog(backlog),
        m_login(login),
        m_resolve(resolve),
        m_staged(staged),
        m_sync(sync),
        m_link(link) {}

  // The status request about peer index to the server: 1 sent or nothing
  // to ask, 0 when it could not go (retried through the dispatch bits).
  unsigned int SendStatus(unsigned int index);
  // The active message to the server: 1 sent.
  unsigned int SendActive(unsigned int svr);
  // The second of the last active message.
  unsigned int ActiveSecond() const { return m_activeSecond; }
  void RecvStatusReply(unsigned int sender, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  // A resolved status reply applied to entry i: 0 done, else the error the
  // peer goes off line with.
  unsigned int ResoluteRecvStatusReply(unsigned int i, const PGAddr &addr, const PGAddr &proxy,
                                       const PGAddr &proxy6, unsigned int type, unsigned int success);
  void RecvStatusNotify(unsigned int sender, const uint8_t *d, unsigned int len);
  // The peer is off line (err is the outcome's error code).
  void PeerOffLine(unsigned int index, unsigned int err);
  // Dispatch bit 0x1: the next step of an entry that is connecting.
  void statusStep(unsigned int i);

 private:
  static bool statusFields(const uint8_t *d, unsigned int len, const char *&proxy, const char *&agent,
                           const char *&proxy6);
  unsigned int statusReplyAgent(unsigned int i, const char *agent);

  CPGClassPeerTable &m_t;
  CPGClassPeerBacklog &m_backlog;
  CPGClassPeerLogin &m_login;
  CPGClassPeerResolve &m_resolve;
  CPGClassPeerStaged &m_staged;
  CPGClassPeerSync &m_sync;
  IPGClassPeerStatusLink &m_link;
  unsigned int m_activeSecond = 0, m_activeSockSecond = 0;
};
