// The peer class's messages to the server peer about other peers (the
// status request, the active message) and the session layer's reports that
// the class answers itself; staged sessions are CPGClassPeerStaged's.

#include <cstring>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::putBE16;

constexpr unsigned int kNameSize = 128;

bool sameAddr(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

}  // namespace

unsigned int CPGClassPeer::SendStatus(unsigned int i) {
  if (m_t.serverMode || m_t.svr == kPGPeerNone || i == m_t.svr || !m_t.inUse(i)) return 1;
  PeerUnit &p = m_t.units[i];
  if ((p.uFlags & kPGPeerAddAllowed) || m_login.Rec().status != PGPeerLoginStatus::LoggedIn) return 1;
  char name[kNameSize];
  if (!m_t.objectName(p.uObject, name, sizeof(name))) {
    pgLogPrint(1, "ClassPeer: SendStatus: Get peer name failed. uPrivID=%u, uSockID=%u", i, p.uSockId);
    return 1;
  }
  pgLogDebug("CPGClassPeer::SendStatus: uPrivID=%u, PeerName=%s", i, name);
  if (p.statusWaiter) m_t.proc->WaiterFree(p.statusWaiter, nullptr, nullptr);
  p.statusWaiter = 0;
  uint8_t msg[16 + 240] = {};
  putBE16(msg, (p.uFlags & kPGPeerAddStatusOne) ? 1 : 0);
  const unsigned int field = pgStrFieldWrite(msg + 16, 240, name);
  const unsigned int waiter = m_t.proc->WaiterAlloc(p.uObject, 5, 0, 0);
  if (!waiter) {
    pgLogPrint(1, "ClassPeer: SendStatus: Alloc waiter failed. uPrivID=%u", i);
    return 0;
  }
  const unsigned int svrObj = m_t.units[m_t.svr].uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(svrObj, kPGPeerMethodStatus, 0, &svrObj, 1, 0, 3, waiter);
  if (!mc) {
    pgLogPrint(1, "ClassPeer: SendStatus: MCast alloc failed. uPrivID=%u, Name=%s", i, name);
    m_t.proc->WaiterFree(waiter, nullptr, nullptr);
    return 0;
  }
  if (m_t.proc->MCastSend(mc, 0, msg, 16 + field, 0, 0) != 0) {
    pgLogPrint(1, "ClassPeer: SendStatus: MCast send failed. uPrivID=%u, Name=%s", i, name);
    m_t.proc->MCastFree(mc);
    m_t.proc->WaiterFree(waiter, nullptr, nullptr);
    return 0;
  }
  p.statusWaiter = waiter;
  pgLogPrint(2, "ClassPeer: SendStatus: uPrivID=%u, PeerName=%s, uWaiter=%u", i, name, waiter);
  HelperDebugOut(i, "CPGClassPeer::SendStatus: uPrivID=%u, PeerName=%s", i, name);
  return 1;
}

unsigned int CPGClassPeer::SendActive(unsigned int svr) {
  if (svr != m_t.svr || !m_t.inUse(svr)) return 0;
  const unsigned int svrObj = m_t.units[svr].uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(svrObj, kPGPeerMethodActive, 0, &svrObj, 1, 0, 3, 0);
  if (!mc) return 0;
  const uint8_t zero[16] = {};
  const unsigned int ok = m_t.proc->MCastSend(mc, 0, zero, sizeof(zero), 0, 0) == 0 ? 1 : 0;
  if (!ok) pgLogPrint(1, "ClassPeer: OnTimer, Send active failed");
  if (const unsigned int sockSecond = m_t.sock->GetSecond()) {
    m_activeSockSecond = sockSecond;
    m_activeSecond = m_t.now();
  }
  m_t.proc->MCastFree(mc);
  return ok;
}

// ---- Reports ----

int CPGClassPeer::SocketDrop(unsigned int param, unsigned int) {
  unsigned int i = kPGPeerNone;
  if (!m_staged.SocketDropStaged(param, &i)) return 0;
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
  m_login.Rec().svrReset = 0;
  m_t.proc->ObjectDispSet(m_t.units[m_t.svr].uObject, 0x4);
  return 1;
}

int CPGClassPeer::SocketNotifyPush(unsigned int param, unsigned int) {
  pgLogDebug("CPGClassPeer:SocketNotifyPush, uPrivID=%u", param >> 16);
  if (m_t.svr == kPGPeerNone || m_login.Rec().status != PGPeerLoginStatus::LoggedIn) return 0;
  return int(SendActive(m_t.svr));
}

int CPGClassPeer::SocketNat64Detected(unsigned int param, unsigned int) {
  pgLogDebug("CPGClassPeer:SocketNat64Detected, uPrivID=%u", param >> 16);
  if (m_t.svr == kPGPeerNone) return 0;
  PGAddr addr{};
  if (!m_t.sock->ProxyAddrGet(&addr) || sameAddr(addr, m_t.units[m_t.svr].addr)) return 1;
  if (m_staged.HelperPeerSetAddr(m_t.svr, addr, nullptr, nullptr) != 0) {
    pgLogDebug("CPGClassPeer::SocketNat64Detected, Set addr failed");
    pgLogPrint(0, "ClassPeer: SocketNat64Detected, Set addr failed");
    return 0;
  }
  return 1;
}

int CPGClassPeer::svrDispSet(unsigned int bits) {
  if (m_t.svr == kPGPeerNone) return 0;
  m_t.proc->ObjectDispSet(m_t.units[m_t.svr].uObject, bits);
  return 1;
}

int CPGClassPeer::SocketReportFwdStatus(unsigned int, unsigned int) {
  return svrDispSet(0x20);
}
int CPGClassPeer::SocketReportFwdSpeed(unsigned int, unsigned int) {
  return svrDispSet(0x40);
}
int CPGClassPeer::SocketReportFwdStat(unsigned int, unsigned int) {
  return svrDispSet(0x80);
}
int CPGClassPeer::SocketReportRelayError(unsigned int, unsigned int) {
  return svrDispSet(0x100);
}
int CPGClassPeer::SocketReportEvent(unsigned int, unsigned int) {
  return svrDispSet(0x200);
}
