/*
 * Joins ten small interfaces in one object, so that a part of the peer class can call another
 * while knowing only the interface made for it. A call enters through an interface, passes over
 * the owner reference to the member that does the work, and its result comes back unchanged.
 * Nothing is queued: the work runs inside the caller's own call, so a part may be entered again
 * before its first call has returned. Callers should therefore not count on entries staying as
 * they were across such a call.
 */
#pragma once
// CPGClassPeerLinks: the narrow links the peer class's parts are given to
// reach the rest of the class. Each forwards one call to the part that
// serves it; no state of its own.
//
// Threading: used with the node lock held only.

#include <cstdint>

#include "tunnel/class/CPGClassPeerAddr.h"
#include "tunnel/class/CPGClassPeerAgent.h"
#include "tunnel/class/CPGClassPeerDispatch.h"
#include "tunnel/class/CPGClassPeerInfo.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerRecv.h"
#include "tunnel/class/CPGClassPeerReq.h"
#include "tunnel/class/CPGClassPeerStaged.h"
#include "tunnel/class/CPGClassPeerStatus.h"
#include "tunnel/class/CPGClassPeerSync.h"

// Declared only, since a reference is all this header needs; the forwarding bodies need the full
// class.
class CPGClassPeer;

// Where several of these interfaces declare the same signature, the one override here serves them
// all. The info link's destructor is protected, so this object cannot be deleted through that
// interface.
class CPGClassPeerLinks final : public IPGClassPeerLoginLink,
                                public IPGClassPeerStagedLink,
                                public IPGClassPeerRecvLink,
                                public IPGClassPeerSyncLink,
                                public IPGClassPeerStatusLink,
                                public IPGClassPeerDispatchLink,
                                public IPGClassPeerAgentLink,
                                public IPGClassPeerInfoLink,
                                public IPGClassPeerAddrLink,
                                public IPGClassPeerReqLink {
 public:
  // Only stores the reference and calls nothing on the owner, so it can run while the owner's
  // parts are still being built. The forwards may be used only once the part they reach exists.
  explicit CPGClassPeerLinks(CPGClassPeer &owner) : m_o(owner) {}

  // Sessions and entries.
  unsigned int HelperSvrPeerSetAddr(unsigned int index) override;
  // The two proxy texts have the same type, so the compiler will not notice them swapped.
  unsigned int HelperPeerSetAddr(unsigned int index, const PGAddr &addr, const char *proxy4,
                                 const char *proxy6) override;
  void PeerSessionRelease(unsigned int index) override;
  unsigned int GetOld() override;

  // Sync reports.
  void sendSelfSync(PeerUnit &p) override;
  unsigned int SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) override;

  // The server's word on other peers.
  unsigned int SendActive(unsigned int svr) override;
  unsigned int SendStatus(unsigned int index) override;
  unsigned int ResoluteRecvStatusReply(unsigned int index, const PGAddr &addr, const PGAddr &proxy,
                                       const PGAddr &proxy6, unsigned int type,
                                       unsigned int success) override;
  void PeerOffLine(unsigned int index, unsigned int err) override;

  // Waiters, path reports, LAN scan answers and debug texts.
  void waiterTimeout(unsigned int index, unsigned int kind, unsigned int value) override;
  void HelperWaitersAnswer(unsigned int index) override;
  void HelperLanScanReply(unsigned int index, unsigned int handle) override;
  void HelperReportPeerInfo(unsigned int index, unsigned int tryCount) override;
  // Takes finished text, not a format with arguments; callers do their own formatting first.
  void DebugText(unsigned int index, const char *text) override;

  // The receive side's handlers.
  void recvSyncReport(unsigned int i, const uint8_t *d, unsigned int len, bool update) override;
  void RecvStatusReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) override;
  void RecvStatusNotify(unsigned int i, const uint8_t *d, unsigned int len) override;
  void ClockOffsetUpdate(unsigned int i, uint32_t stamp, uint32_t peerClock) override;
  void recvPushOption(unsigned int i, const uint8_t *d, unsigned int len) override;
  void recvLogPull(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) override;
  void recvCall(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) override;
  void recvCallReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) override;
  void recvMessage(unsigned int i, const uint8_t *d, unsigned int len) override;
  void recvObjError(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) override;
  void recvAgentLoginReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) override;
  void recvAgentMessage(unsigned int i, const uint8_t *d, unsigned int len) override;
  void recvStampProbe(unsigned int i, const uint8_t *d) override;
  void recvEcho(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) override;
  void recvEchoAnswer(unsigned int i, const PGSocketMsg &m, const uint8_t *d) override;
  void recvNameLookup(unsigned int i, const uint8_t *d, unsigned int len) override;
  void recvMemoryRequest(unsigned int i, const uint8_t *d, unsigned int len) override;

 private:
  // Not owned: the owner must outlive this object, and being a reference it cannot be pointed at
  // another one later.
  CPGClassPeer &m_o;
};
