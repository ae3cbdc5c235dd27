// The session layer's pass-throughs to the transport: the station's
// drivers, servers and options, and per socket the operations on its peer
// record. The layer adds only its own part: the try limit that follows the
// server list, the main speed's allowance, the socket's multipath wish and
// the socket id check. Callers hold the node lock; the section lock is taken
// before the transport's (the layer's lock order).

#include <algorithm>
#include <cstdlib>

#include "CPGSocket.h"
#include "PGLog.h"
#include "pgUtil.h"

namespace {

constexpr uint32_t kTryLimitBase = 200;  // 10 s of 50 ms timer passes
constexpr uint32_t kPassesPerSecond = 20;

}  // namespace

uint32_t CPGSocket::peerOf(unsigned sockId) {
  PGSocketUnit *u = m_table.Unit(sockId);
  return u ? u->peer : 0;
}

// Under the section lock: the transport may start at most what is left of
// the main speed once the sessions in their handshake are counted.
void CPGSocket::mainSpeedApply() {
  if (!m_transport) return;
  // A main speed of 0 means no limit, and so does the transport's 0.
  const uint32_t allowance = m_mainSpeed == 0             ? 0
                             : m_connecting < m_mainSpeed ? m_mainSpeed - m_connecting
                                                          : 1;
  m_transport->SetMainSpeed(allowance);
}

// ---- Station ----

void *CPGSocket::SockDrivGet(unsigned int drivType) {
  if (!m_transport || drivType > 3) return nullptr;
  return m_transport->GetDriv(drivType, 0);
}

unsigned int CPGSocket::SetRelayList(const void *relayList, unsigned int count, unsigned int flag) {
  SectionLock lock(*this);
  return m_transport ? unsigned(m_transport->SetRelayList(relayList, count, flag != 0)) : 0;
}

unsigned int CPGSocket::ThisStaAddrGet(PGAddr *addr, unsigned int type) {
  SectionLock lock(*this);
  return m_transport && addr ? unsigned(m_transport->ThisStaAddrGet(addr, type)) : 0;
}

unsigned CPGSocket::SetLocalAddr(const PGAddr *addr, unsigned drivType) {
  SectionLock lock(*this);
  return m_transport && addr ? unsigned(m_transport->SetLocalAddr(addr, drivType)) : 0;
}

unsigned CPGSocket::SetProxy(const PGAddr *addrs, unsigned count) {
  SectionLock lock(*this);
  if (!m_transport || !m_transport->SetProxy(addrs, count)) return 0;
  const uint32_t limit = kTryLimitBase + kPassesPerSecond * m_transport->TryCount();
  m_tryLimit[0] = std::max(m_tryLimit[0], limit);
  return 1;
}

unsigned CPGSocket::ProxyAddrGet(PGAddr *addr) {
  return m_transport && addr ? unsigned(m_transport->ProxyAddrGet(addr)) : 0;
}

unsigned CPGSocket::SetMainSpeed(unsigned speed) {
  pgLogDebug("CPGSocket::SetMainSpeed, uMainSpeed=%u", speed);
  pgLogPrint(0, "Socket: SetMainSpeed, uMainSpeed=%u", speed);
  SectionLock lock(*this);
  m_mainSpeed = speed;
  mainSpeedApply();
  return 1;
}

unsigned CPGSocket::SetLoopSpeed(unsigned speed) {
  pgLogDebug("CPGSocket::SetLoopSpeed, uLoopSpeed=%u", speed);
  pgLogPrint(0, "Socket: SetLoopSpeed, uLoopSpeed=%u", speed);
  if (m_transport) m_transport->SetLoopSpeed(speed);
  return 1;
}

unsigned CPGSocket::EnableRecv(unsigned on) {
  if (!m_transport) return 0;
  m_transport->EnableRecv(on);
  return 1;
}

int CPGSocket::SetSvrName(const char *name) {
  return m_transport && name ? m_transport->SetSvrName(name) : 0;
}

int CPGSocket::SetOption(unsigned code, const void *data, unsigned size) {
  return m_transport ? m_transport->SetOption(code, data, size) : 0;
}

int CPGSocket::DrivCtrl(unsigned code, uintptr_t a, uintptr_t b) {
  return m_transport ? m_transport->DrivCtrl(code, a, b) : 0;
}

int CPGSocket::Nat64Detected() {
  return m_transport ? m_transport->Nat64Detected() : 0;
}

int CPGSocket::Nat64AddrStrip(PGAddr *addr) {
  return m_transport && addr ? m_transport->Nat64AddrStrip(addr) : 0;
}

int CPGSocket::Nat64AddrBuild(PGAddr *addr) {
  return m_transport && addr ? m_transport->Nat64AddrBuild(addr) : 0;
}

bool CPGSocket::SockDrivAddrExist(const PGAddr &addr) {
  return m_transport && m_transport->SockDrivAddrExist(addr);
}

// ---- Per socket ----

unsigned CPGSocket::SetPeerProxy(unsigned sockId, const PGAddr *pxy4, const PGAddr *pxy6) {
  if (!m_initialised || !m_transport) return 0;
  SectionLock lock(*this);
  const uint32_t peer = peerOf(sockId);
  return peer ? unsigned(m_transport->SetPeerProxy(peer, pxy4, pxy6)) : 0;
}

int CPGSocket::PeerOptSet(unsigned sockId, unsigned option, const char *value) {
  if (!m_initialised || !m_transport || !value) return 0;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u || !u->peer) return 0;
  const int result = m_transport->PeerOptSet(u->peer, option, value);
  if (option == 1 && m_mode == 0) {
    u->setMultipath(std::strtol(value, nullptr, 10) != 0);
  }
  return result;
}

unsigned CPGSocket::PeerIsLan(unsigned sockId, unsigned *isLan) {
  if (!m_initialised || !m_transport || !isLan) return 0;
  SectionLock lock(*this);
  const uint32_t peer = peerOf(sockId);
  return peer ? unsigned(m_transport->PeerIsLan(peer, isLan)) : 0;
}

unsigned CPGSocket::GetPeerAddr(unsigned sockId, PGAddr *addr) {
  pgLogDebug("CPGSocket::GetPeerAddr, uSockID=%u", sockId);
  if (!m_initialised || !m_transport || !addr) return 0;
  SectionLock lock(*this);
  const uint32_t peer = peerOf(sockId);
  return peer ? unsigned(m_transport->PeerMainAddrGet(peer, addr)) : 0;
}

unsigned CPGSocket::GetPeerAddrInfo(unsigned sockId, unsigned *through, PGAddr *self, PGAddr *peerAddr,
                                    PGAddr *localEnd, PGAddr *remoteEnd, PGAddr *proxy, PGAddr *relayEnd) {
  pgLogDebug("CPGSocket::GetPeerAddrInfo, uSockID=%u", sockId);
  if (!m_initialised || !m_transport) return 0;
  SectionLock lock(*this);
  const uint32_t peer = peerOf(sockId);
  if (!peer) return 0;
  uint32_t kind = 0;
  const int result =
      m_transport->GetPeerAddrInfo(peer, &kind, self, peerAddr, localEnd, remoteEnd, proxy, relayEnd);
  if (result && through) *through = kind;
  return unsigned(result);
}
