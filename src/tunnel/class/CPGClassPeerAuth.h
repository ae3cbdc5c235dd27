#pragma once
// CPGClassPeerAuth: the authorisation exchange between two peers: the
// prompt, the authorisation info and the result, the application's
// judgement through an extension request and its answer, and the digest
// check. Its state lives in the peer entries (uAuthState, authStamp,
// rejectCount, the info texts).
//
// Threading: used with the node lock held only; no lock of its own.

#include "tunnel/class/CPGClassPeerTable.h"

class CPGClassPeerAuth {
 public:
  explicit CPGClassPeerAuth(CPGClassPeerTable &table) : m_t(table) {}

  // 1 when the peer is authorised (the server always is); else the next
  // step of the exchange is taken.
  unsigned int AuthCheck(unsigned int index);
  unsigned int AuthSendPrompt(unsigned int index);
  unsigned int AuthSendInfo(unsigned int index);
  unsigned int AuthSendResult(unsigned int index, unsigned int errCode, const char *param);
  unsigned int AuthProcInfo(unsigned int index, const char *info, const char *option);
  void AuthRecvInfo(unsigned int index, const char *info, const char *option);
  void AuthRecvResult(unsigned int index, unsigned int errCode, const char *param);
  void AuthStatusReset(unsigned int index);
  unsigned int ExtRepAuth(unsigned int errCode, const void *data, unsigned int len, unsigned int handle);
  // 0 when value is the Base64 text of the peer's digest of data, else 13
  // (compared in constant time).
  unsigned int DigestCheck(unsigned int index, const char *data, const char *value);

  // A message of the exchange (methods 33..35) from sender.
  void recvAuth(unsigned int addressed, unsigned int sender, const PGSocketMsg &m, const uint8_t *d,
                unsigned int len);

 private:
  CPGClassPeerTable &m_t;
};
