// The session layer's pass-throughs to the transport (see
// CPGSocketStation.h).

#include "CPGSocketStation.h"

#include <algorithm>
#include <cstdlib>
#include "PGLog.h"
#include "pgUtil.h"

namespace {

// Counted in timer passes, not seconds: 200 passes of 50 ms make the 10 s.
constexpr uint32_t kTryLimitBase = 200;  // 10 s of 50 ms timer passes
// Turns the transport's TryCount into timer passes: 1000 ms / 50 ms = 20.
constexpr uint32_t kPassesPerSecond = 20;

}  // namespace

// Needs the section lock held, since the owner's unit lookup does. An id that names no session and
// a session without a peer both give 0, so callers test one value.
uint32_t CPGSocketStation::peerOf(unsigned sockId) {
  PGSocketUnit *u = m_env.unit(sockId);
  return u ? u->peer : 0;
}

// Under the section lock: the transport may start at most what is left of
// the main speed once the sessions in their handshake are counted.
void CPGSocketStation::ConnectingSet(uint32_t count) {
  m_connecting = count;
  // Without a main speed the allowance is 0 whatever the count, so the transport need not be told
  // again.
  if (m_mainSpeed) mainSpeedApply();
}

// Clears the counts only: the transport is not called here, and the try limits keep the values
// SetProxy raised them to.
void CPGSocketStation::StationReset() {
  m_connecting = 0;
  m_mainSpeed = 0;
}

// Hands the transport the main speed less the sessions in their handshake, never letting a set
// limit fall to 0, which would mean no limit. With a main speed of 10, 4 sessions connecting leave
// 6; 10 or 12 connecting leave 1. The comparison comes before the subtraction, so the unsigned
// difference cannot wrap.
void CPGSocketStation::mainSpeedApply() {
  if (!m_env.transport) return;
  // A main speed of 0 means no limit, and so does the transport's 0.
  const uint32_t allowance = m_mainSpeed == 0             ? 0
                             : m_connecting < m_mainSpeed ? m_mainSpeed - m_connecting
                                                          : 1;
  m_env.transport->SetMainSpeed(allowance);
}

// ---- Station ----

unsigned CPGSocketStation::SetLocalAddr(const PGAddr *addr, unsigned drivType) {
  std::lock_guard lock(*m_env.section);
  return m_env.transport && addr ? unsigned(m_env.transport->SetLocalAddr(addr, drivType)) : 0;
}

unsigned CPGSocketStation::SetProxy(const PGAddr *addrs, unsigned count) {
  std::lock_guard lock(*m_env.section);
  if (!m_env.transport || !m_env.transport->SetProxy(addrs, count)) return 0;
  // A TryCount of 5 gives 200 + 20 * 5 = 300 passes, which is 15 s.
  const uint32_t limit = kTryLimitBase + kPassesPerSecond * m_env.transport->TryCount();
  // Entry 0 is the client's limit; the server's is left alone. The maximum means a later server
  // list with a smaller TryCount cannot shorten a limit already granted.
  m_tryLimit[0] = std::max(m_tryLimit[0], limit);
  return 1;
}

unsigned CPGSocketStation::ProxyAddrGet(PGAddr *addr) {
  return m_env.transport && addr ? unsigned(m_env.transport->ProxyAddrGet(addr)) : 0;
}

// The speed is kept even when there is no transport to apply it to, and takes effect at once
// against the current handshake count. The result is always 1.
unsigned CPGSocketStation::SetMainSpeed(unsigned speed) {
  pgLogDebug("CPGSocketStation::SetMainSpeed, uMainSpeed=%u", speed);
  pgLogPrint(0, "Socket: SetMainSpeed, uMainSpeed=%u", speed);
  std::lock_guard lock(*m_env.section);
  m_mainSpeed = speed;
  mainSpeedApply();
  return 1;
}

unsigned CPGSocketStation::SetLoopSpeed(unsigned speed) {
  pgLogDebug("CPGSocketStation::SetLoopSpeed, uLoopSpeed=%u", speed);
  pgLogPrint(0, "Socket: SetLoopSpeed, uLoopSpeed=%u", speed);
  // Unlike the main speed, this value is not stored here; without a transport it is dropped,
  // though the result is still 1.
  if (m_env.transport) m_env.transport->SetLoopSpeed(speed);
  return 1;
}

unsigned CPGSocketStation::EnableRecv(unsigned on) {
  if (!m_env.transport) return 0;
  m_env.transport->EnableRecv(on);
  return 1;
}

int CPGSocketStation::SetSvrName(const char *name) {
  return m_env.transport && name ? m_env.transport->SetSvrName(name) : 0;
}

int CPGSocketStation::SetOption(unsigned code, const void *data, unsigned size) {
  return m_env.transport ? m_env.transport->SetOption(code, data, size) : 0;
}

int CPGSocketStation::DrivCtrl(unsigned code, uintptr_t a, uintptr_t b) {
  return m_env.transport ? m_env.transport->DrivCtrl(code, a, b) : 0;
}

int CPGSocketStation::Nat64Detected() {
  return m_env.transport ? m_env.transport->Nat64Detected() : 0;
}

int CPGSocketStation::Nat64AddrStrip(PGAddr *addr) {
  return m_env.transport && addr ? m_env.transport->Nat64AddrStrip(addr) : 0;
}

int CPGSocketStation::Nat64AddrBuild(PGAddr *addr) {
  return m_env.transport && addr ? m_env.transport->Nat64AddrBuild(addr) : 0;
}

bool CPGSocketStation::SockDrivAddrExist(const PGAddr &addr) {
  return m_env.transport && m_env.transport->SockDrivAddrExist(addr);
}

// ---- Per socket ----

unsigned CPGSocketStation::SetPeerProxy(unsigned sockId, const PGAddr *pxy4, const PGAddr *pxy6) {
  // Before initialisation nothing is looked up and the lock is not taken. The proxy addresses go
  // on unchecked, so either may reach the transport as null.
  if (!m_env.initialised->load() || !m_env.transport) return 0;
  std::lock_guard lock(*m_env.section);
  const uint32_t peer = peerOf(sockId);
  return peer ? unsigned(m_env.transport->SetPeerProxy(peer, pxy4, pxy6)) : 0;
}

int CPGSocketStation::PeerOptSet(unsigned sockId, unsigned option, const char *value) {
  if (!m_env.initialised->load() || !m_env.transport || !value) return 0;
  std::lock_guard lock(*m_env.section);
  PGSocketUnit *u = m_env.unit(sockId);
  if (!u || !u->peer) return 0;
  const int result = m_env.transport->PeerOptSet(u->peer, option, value);
  // Only in client mode does option 1 also change the session's own multipath wish, and it does so
  // whatever the transport answered.
  if (option == 1 && *m_env.serverMode == 0) {
    // Any non-zero number switches it on; "0" and text that does not start with a number both
    // parse to 0 and switch it off.
    u->setMultipath(std::strtol(value, nullptr, 10) != 0);
  }
  return result;
}

unsigned CPGSocketStation::PeerIsLan(unsigned sockId, unsigned *isLan) {
  if (!m_env.initialised->load() || !m_env.transport || !isLan) return 0;
  std::lock_guard lock(*m_env.section);
  const uint32_t peer = peerOf(sockId);
  return peer ? unsigned(m_env.transport->PeerIsLan(peer, isLan)) : 0;
}

unsigned CPGSocketStation::GetPeerAddr(unsigned sockId, PGAddr *addr) {
  pgLogDebug("CPGSocketStation::GetPeerAddr, uSockID=%u", sockId);
  if (!m_env.initialised->load() || !m_env.transport || !addr) return 0;
  std::lock_guard lock(*m_env.section);
  const uint32_t peer = peerOf(sockId);
  return peer ? unsigned(m_env.transport->PeerMainAddrGet(peer, addr)) : 0;
}

unsigned CPGSocketStation::GetPeerAddrInfo(unsigned sockId, unsigned *through, PGAddr *self, PGAddr *peerAddr,
                                           PGAddr *localEnd, PGAddr *remoteEnd, PGAddr *proxy,
                                           PGAddr *relayEnd) {
  pgLogDebug("CPGSocketStation::GetPeerAddrInfo, uSockID=%u", sockId);
  if (!m_env.initialised->load() || !m_env.transport) return 0;
  std::lock_guard lock(*m_env.section);
  const uint32_t peer = peerOf(sockId);
  if (!peer) return 0;
  // A local takes the value so that the caller's through may be null, and is written only when the
  // transport reports success.
  uint32_t kind = 0;
  const int result =
      m_env.transport->GetPeerAddrInfo(peer, &kind, self, peerAddr, localEnd, remoteEnd, proxy, relayEnd);
  if (result && through) *through = kind;
  return unsigned(result);
}
