// The peer class's links between its parts (see CPGClassPeerLinks.h).

#include "tunnel/class/CPGClassPeerLinks.h"

#include "tunnel/class/CPGClassPeer.h"

// ---- Sessions and entries ----

unsigned int CPGClassPeerLinks::HelperSvrPeerSetAddr(unsigned int index) {
  // The staged part serves this and the general address call below, so both ways of setting a
  // peer's address meet in one place.
  return m_o.m_staged.HelperSvrPeerSetAddr(index);
}

unsigned int CPGClassPeerLinks::HelperPeerSetAddr(unsigned int index, const PGAddr &addr, const char *proxy4,
                                                  const char *proxy6) {
  return m_o.m_staged.HelperPeerSetAddr(index, addr, proxy4, proxy6);
}

void CPGClassPeerLinks::PeerSessionRelease(unsigned int index) {
  // Goes to the shared table instead of a part; the entry reset relies on this to drop the
  // session, the address and its hash place.
  m_o.m_t.SessionRelease(index);
}

unsigned int CPGClassPeerLinks::GetOld() {
  return m_o.m_entries.GetOld();
}

// ---- Sync reports ----

void CPGClassPeerLinks::sendSelfSync(PeerUnit &p) {
  // Takes the entry itself where the other calls take an index, so the caller must already hold a
  // valid one.
  m_o.m_sync.sendSelfSync(p);
}

unsigned int CPGClassPeerLinks::SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) {
  // Object, peer and action share one type; a swapped pair would still compile, so keep their
  // order.
  return m_o.m_sync.SendSyncReport(object, peer, action);
}

// ---- The server's word on other peers ----

unsigned int CPGClassPeerLinks::SendActive(unsigned int svr) {
  return m_o.m_status.SendActive(svr);
}

unsigned int CPGClassPeerLinks::SendStatus(unsigned int index) {
  return m_o.m_status.SendStatus(index);
}

unsigned int CPGClassPeerLinks::ResoluteRecvStatusReply(unsigned int index, const PGAddr &addr,
                                                        const PGAddr &proxy, const PGAddr &proxy6,
                                                        unsigned int type, unsigned int success) {
  // The three addresses have the same type as well: the peer's own first, then proxy, then proxy6.
  return m_o.m_status.ResoluteRecvStatusReply(index, addr, proxy, proxy6, type, success);
}

void CPGClassPeerLinks::PeerOffLine(unsigned int index, unsigned int err) {
  m_o.m_status.PeerOffLine(index, err);
}

// ---- Waiters, path reports, LAN scan answers and debug texts ----

void CPGClassPeerLinks::waiterTimeout(unsigned int index, unsigned int kind, unsigned int value) {
  // The dispatcher decides by kind what a timed-out waiter answers. Waiters that an object leaves
  // behind are meant to end the same way, which is why the info part has this call in its link.
  m_o.m_disp.waiterTimeout(index, kind, value);
}

void CPGClassPeerLinks::HelperWaitersAnswer(unsigned int index) {
  m_o.m_info.HelperWaitersAnswer(index);
}

void CPGClassPeerLinks::HelperLanScanReply(unsigned int index, unsigned int handle) {
  // The same reply the scan request sends when it sees its named peer early; the handle must be
  // that of the request still waiting.
  m_o.m_lan.HelperLanScanReply(index, handle);
}

void CPGClassPeerLinks::HelperReportPeerInfo(unsigned int index, unsigned int tryCount) {
  // The count of tries travels with the call, so a repeated report must pass its own count on for
  // the tries to come to an end.
  m_o.m_info.HelperReportPeerInfo(index, tryCount);
}

void CPGClassPeerLinks::DebugText(unsigned int index, const char *text) {
  // The text goes in as an argument, not as the format, so a percent sign in it, as in "50%d", is
  // printed as it stands.
  m_o.m_service.HelperDebugOut(index, "%s", text);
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
  // Stamp first, peer clock second: both are plain 32-bit values, already taken out of the message
  // by the caller.
  m_o.m_sync.ClockOffsetUpdate(i, stamp, peerClock);
}

void CPGClassPeerLinks::recvPushOption(unsigned int i, const uint8_t *d, unsigned int len) {
  // No check is made here: the log part itself drops options in server mode, from a peer other
  // than the current server, or shorter than 8 bytes.
  m_o.m_log.recvPushOption(i, d, len);
}

void CPGClassPeerLinks::recvLogPull(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                    unsigned int len) {
  // The message head must go along: the log part tells command, answer and data apart by its
  // method, and finds the waiter to answer by its value.
  m_o.m_log.recvLogPull(i, m, d, len);
}

void CPGClassPeerLinks::recvCall(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  m_o.m_call.recvCall(i, m, d, len);
}

void CPGClassPeerLinks::recvCallReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                      unsigned int len) {
  m_o.m_call.recvCallReply(i, m, d, len);
}

void CPGClassPeerLinks::recvMessage(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.m_call.recvMessage(i, d, len);
}

void CPGClassPeerLinks::recvObjError(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                     unsigned int len) {
  // Object errors go to the part that also takes calls, call replies and messages.
  m_o.m_call.recvObjError(i, m, d, len);
}

void CPGClassPeerLinks::recvAgentLoginReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                            unsigned int len) {
  m_o.m_agent.recvAgentLoginReply(i, m, d, len);
}

void CPGClassPeerLinks::recvAgentMessage(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.m_agent.recvAgentMessage(i, d, len);
}

void CPGClassPeerLinks::recvStampProbe(unsigned int i, const uint8_t *d) {
  // No length is passed on, so the caller must have made sure of the probe's size beforehand.
  m_o.m_service.recvStampProbe(i, d);
}

void CPGClassPeerLinks::recvEcho(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  m_o.m_service.recvEcho(i, m, d, len);
}

void CPGClassPeerLinks::recvEchoAnswer(unsigned int i, const PGSocketMsg &m, const uint8_t *d) {
  m_o.m_service.recvEchoAnswer(i, m, d);
}

void CPGClassPeerLinks::recvNameLookup(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.m_service.recvNameLookup(i, d, len);
}

void CPGClassPeerLinks::recvMemoryRequest(unsigned int i, const uint8_t *d, unsigned int len) {
  m_o.m_service.recvMemoryRequest(i, d, len);
}
