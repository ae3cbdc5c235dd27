#pragma once
// CPGClassPeerCall: calls and one-way messages between peers: the
// application's call (request 35) and message (request 36) to a peer, its
// answer to a peer's call (the extension reply of method 10), and what
// peers send: calls, call replies, messages and the object error a peer
// answers with for an object it does not have.
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>

#include "tunnel/class/CPGClassPeerAuth.h"
#include "tunnel/class/CPGClassPeerTable.h"

class CPGClassPeerCall {
 public:
  CPGClassPeerCall(CPGClassPeerTable &table, CPGClassPeerAuth &auth) : m_t(table), m_auth(auth) {}

  unsigned int reqCall(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqMessage(unsigned int i, const void *data, unsigned int len);
  // The application's answer to a peer's call, sent back on its reply handle.
  unsigned int extRepCall(unsigned int errCode, const void *data, unsigned int len, unsigned int handle);

  void recvCall(unsigned int sender, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvCallReply(unsigned int sender, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvMessage(unsigned int sender, const uint8_t *d, unsigned int len);
  void recvObjError(unsigned int sender, const PGSocketMsg &m, const uint8_t *d, unsigned int len);

 private:
  CPGClassPeerTable &m_t;
  CPGClassPeerAuth &m_auth;
};
