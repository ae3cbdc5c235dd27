// The peer class's links between its parts (see CPGClassPeerLinks.h).

#include "tunnel/class/CPGClassPeerLinks.h"

#include "tunnel/class/CPGClassPeer.h"

// ---- The login ----

void CPGClassPeerLinks::HelperPeerDropAll() {
  m_o.HelperPeerDropAll();
}

void CPGClassPeerLinks::HelperPeerReset(unsigned int index) {
  m_o.HelperPeerReset(index);
}

void CPGClassPeerLinks::svrAddrReapply(unsigned int onlyName) {
  m_o.svrAddrReapply(onlyName);
}

unsigned int CPGClassPeerLinks::HelperSvrPeerSetAddr(unsigned int index) {
  return m_o.m_staged.HelperSvrPeerSetAddr(index);
}

unsigned int CPGClassPeerLinks::SendActive(unsigned int svr) {
  return m_o.m_status.SendActive(svr);
}

void CPGClassPeerLinks::sendSelfSync(PeerUnit &p) {
  m_o.m_sync.sendSelfSync(p);
}

unsigned int CPGClassPeerLinks::SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) {
  return m_o.m_sync.SendSyncReport(object, peer, action);
}

// ---- The staged sessions ----

unsigned int CPGClassPeerLinks::GetOld() {
  return m_o.m_entries.GetOld();
}

unsigned int CPGClassPeerLinks::SendStatus(unsigned int index) {
  return m_o.m_status.SendStatus(index);
}

void CPGClassPeerLinks::DebugText(unsigned int index, const char *text) {
  m_o.HelperDebugOut(index, "%s", text);
}

// ---- The dispatch ----

void CPGClassPeerLinks::HelperWaitersAnswer(unsigned int index) {
  m_o.HelperWaitersAnswer(index);
}

void CPGClassPeerLinks::HelperLanScanReply(unsigned int index, unsigned int handle) {
  m_o.HelperLanScanReply(index, handle);
}

void CPGClassPeerLinks::HelperReportPeerInfo(unsigned int index, unsigned int tryCount) {
  m_o.HelperReportPeerInfo(index, tryCount);
}

unsigned int CPGClassPeerLinks::DeletingObject() {
  return m_o.m_deletingObject;
}

// ---- The receive side's handlers ----

void CPGClassPeerLinks::recvSyncReport(unsigned int i, const uint8_t *d, unsigned int len, bool update) {
  m_o.m_sync.recvSyncReport(i, d, len, update);
}

void CPGClassPeerLinks::RecvStatusReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                        unsigned int len) {
  m_o.m_status.RecvStatusReply(i, m, d, len);
}

void CPGClassPeerLinks::RecvStatusNotify(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.m_status.RecvStatusNotify(i, d, len);
}

void CPGClassPeerLinks::ClockOffsetUpdate(unsigned int i, uint32_t stamp, uint32_t peerClock) {
  m_o.m_sync.ClockOffsetUpdate(i, stamp, peerClock);
}

void CPGClassPeerLinks::recvPushOption(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.recvPushOption(i, d, len);
}

void CPGClassPeerLinks::recvLogPull(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                    unsigned int len) {
  m_o.recvLogPull(i, m, d, len);
}

void CPGClassPeerLinks::recvCall(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  m_o.recvCall(i, m, d, len);
}

void CPGClassPeerLinks::recvCallReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                      unsigned int len) {
  m_o.recvCallReply(i, m, d, len);
}

void CPGClassPeerLinks::recvMessage(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.recvMessage(i, d, len);
}

void CPGClassPeerLinks::recvObjError(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                     unsigned int len) {
  m_o.recvObjError(i, m, d, len);
}

void CPGClassPeerLinks::recvAgentLoginReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                            unsigned int len) {
  m_o.recvAgentLoginReply(i, m, d, len);
}

void CPGClassPeerLinks::recvAgentMessage(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.recvAgentMessage(i, d, len);
}

void CPGClassPeerLinks::recvStampProbe(unsigned int i, const uint8_t *d) {
  m_o.recvStampProbe(i, d);
}

void CPGClassPeerLinks::recvEcho(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  m_o.recvEcho(i, m, d, len);
}

void CPGClassPeerLinks::recvEchoAnswer(unsigned int i, const PGSocketMsg &m, const uint8_t *d) {
  m_o.recvEchoAnswer(i, m, d);
}

void CPGClassPeerLinks::recvNameLookup(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.recvNameLookup(i, d, len);
}

void CPGClassPeerLinks::recvMemoryRequest(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.recvMemoryRequest(i, d, len);
}
