// The session layer's reports that the peer class answers itself (a
// dropped session, the server reset, the pushed notice, NAT64, forwarding
// reports); staged sessions are CPGClassPeerStaged's.

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeer.h"

// The upper half of param is the entry's index. An ordinary peer's object is notified with 258,
// while a server entry first takes the current proxy address and then has bit 0x4 set.
int CPGClassPeer::SocketDrop(unsigned int param, unsigned int) {
  unsigned int i = kPGPeerNone;
  if (!m_staged.SocketDropStaged(param, &i)) return 0;
  // A result of 1 without an entry means a staged session was dropped; its slot is already
  // released, and no object exists to notify.
  if (i == kPGPeerNone) return 1;
  PeerUnit &p = m_t.units[i];
  if (i != m_t.svr && !(p.uFlags & kPGPeerAddServer)) {
    pgLogDebug("CPGClassPeer:SocketDrop, uPrivID=%u, uObject=%u", i, p.uObject);
    m_t.proc->ObjectNotify(p.uObject, 258, 0, 0);
    return 1;
  }
  m_staged.HelperSvrPeerSetAddr(i);
  m_t.proc->ObjectDispSet(p.uObject, 0x4);
  return 1;
}

int CPGClassPeer::SocketSvrReset(unsigned int, unsigned int) {
  if (m_t.svr == kPGPeerNone) return 0;
  m_staged.HelperSvrPeerSetAddr(m_t.svr);
  // The reset mark is cleared only after the address was looked at again, and before the 0x4 bit
  // is set.
  m_login.Rec().svrReset = 0;
  m_t.proc->ObjectDispSet(m_t.units[m_t.svr].uObject, 0x4);
  return 1;
}

int CPGClassPeer::SocketNotifyPush(unsigned int param, unsigned int) {
  pgLogDebug("CPGClassPeer:SocketNotifyPush, uPrivID=%u", param >> 16);
  if (m_t.svr == kPGPeerNone || m_login.Rec().status != PGPeerLoginStatus::LoggedIn) return 0;
  return int(m_status.SendActive(m_t.svr));
}

int CPGClassPeer::SocketNat64Detected(unsigned int param, unsigned int) {
  pgLogDebug("CPGClassPeer:SocketNat64Detected, uPrivID=%u", param >> 16);
  if (m_t.svr == kPGPeerNone) return 0;
  PGAddr addr{};
  // No proxy address, or the one the server entry already has, counts as handled: the running
  // session is left alone.
  if (!m_t.sock->ProxyAddrGet(&addr) || CPGClassPeerTable::SameAddr(addr, m_t.units[m_t.svr].addr)) return 1;
  // HelperPeerSetAddr returns 0 for success, so a nonzero result is the failure.
  if (m_staged.HelperPeerSetAddr(m_t.svr, addr, nullptr, nullptr) != 0) {
    pgLogDebug("CPGClassPeer::SocketNat64Detected, Set addr failed");
    pgLogPrint(0, "ClassPeer: SocketNat64Detected, Set addr failed");
    return 0;
  }
  return 1;
}

// This report and the four below differ only in their bit on the server entry, 0x20 up to 0x200.
int CPGClassPeer::SocketReportFwdStatus(unsigned int, unsigned int) {
  return m_t.ServerDispSet(0x20);
}

int CPGClassPeer::SocketReportFwdSpeed(unsigned int, unsigned int) {
  return m_t.ServerDispSet(0x40);
}

int CPGClassPeer::SocketReportFwdStat(unsigned int, unsigned int) {
  return m_t.ServerDispSet(0x80);
}

int CPGClassPeer::SocketReportRelayError(unsigned int, unsigned int) {
  return m_t.ServerDispSet(0x100);
}

int CPGClassPeer::SocketReportEvent(unsigned int, unsigned int) {
  return m_t.ServerDispSet(0x200);
}
