// The peer class's carriage of every class's messages through the peer
// sessions (see CPGClassPeerCarry.h).

#include "tunnel/class/CPGClassPeerCarry.h"

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::putBE16;
using pgpeer::putBE32;

}  // namespace

// Gives -3 for a bad index or message and -5 for a refusal; otherwise the result is that of the
// session or the send backlog. A peer that is not synced does not by itself fail the send: the
// call nudges the peer along and passes the message on.
int CPGClassPeerCarry::Send(unsigned int i, PGSocketMsg *msg, unsigned int flags, unsigned int noWait,
                            unsigned int key) {
  if (!m_t.valid(i) || !msg) return -3;
  PeerUnit &p = m_t.units[i];
  const PGPeerStatus status = p.status;
  if (status == PGPeerStatus::Free) return -5;
  // Server mode skips the login checks and the backlog, so a message whose object handle is still
  // 0 is refused here instead of held.
  if (m_t.serverMode) {
    if (msg->uObject == 0 || noWait) return -5;
    return m_t.sock->Send(p.uSockId, msg, flags);
  }
  if (m_login.Rec().status == PGPeerLoginStatus::Idle && m_login.Rec().mode == PGPeerLoginMode::Again)
    m_login.HelperReloginDelay(0);
  // The server peer is exempt because the login itself has to reach it before anything is
  // established; LAN and allowed peers do not depend on the login.
  if (!m_login.Rec().established && i != m_t.svr && !(p.uFlags & (kPGPeerAddLanTaken | kPGPeerAddAllowed))) {
    pgLogDebug("CPGClassPeer::Send, No login, uPrivID=%u, m_uPrivSvr=%u", i, m_t.svr);
    return -5;
  }
  switch (status) {
    case PGPeerStatus::Synced:
      break;
    case PGPeerStatus::Reached:
      // Dispatch value 2 makes OnDisp send the self sync again. The stamp spaces the attempts:
      // with a stamp of 100, a send at 105 does nothing extra, one at 108 dispatches and moves the
      // stamp to 108.
      if (m_t.now() - p.uStamp >= 8) {
        m_t.proc->ObjectDispSet(p.uObject, 2);
        p.uStamp = m_t.now();
      }
      break;
    case PGPeerStatus::Connecting:
      if (m_t.now() - p.uStamp >= 8) {
        if (i != m_t.svr && !(p.uFlags & kPGPeerAddAllowed)) m_t.proc->ObjectDispSet(p.uObject, 1);
        // Moving the stamp also postpones timerChecks, which deletes connecting peers by the age
        // of this same stamp.
        p.uStamp = m_t.now();
      }
      break;
    case PGPeerStatus::Free:
      return -5;
  }
  // A nonzero handle means the peer's name for the object is known, so the session can take the
  // message; with 0 it is held under key.
  if (msg->uObject) {
    if (noWait) return -5;
    return m_t.sock->Send(p.uSockId, msg, flags);
  }
  return m_backlog.SendBacklogPush(i, msg, flags, noWait, key);
}

int CPGClassPeerCarry::Receive(unsigned int i, PGSocketMsg *msg, unsigned int flags, unsigned int filterLow,
                               unsigned int filterHigh) {
  if (!m_t.valid(i) || !msg) return -3;
  PeerUnit &p = m_t.units[i];
  // The two 16-bit halves form one object key: low 0x1234 and high 0x0005 give 0x00051234.
  const unsigned int key = filterLow | (filterHigh << 16);
  if (m_t.serverMode) {
    if (p.status <= PGPeerStatus::Connecting || p.statusWaiter) {
      pgLogDebug("CPGClassPeer::Receive, uPrivID=%u, iRet=%d", i, -5);
      return -5;
    }
    p.uStamp = m_t.now();
  } else {
    // These peers are read before any login is established, otherwise the answers that complete
    // the login could not come in.
    const bool free = i == m_t.svr || (p.uFlags & kPGPeerAddServer);
    const bool allowed = (p.uFlags & (kPGPeerAddLanTaken | kPGPeerAddAllowed)) || m_login.Rec().established;
    if (!free && (!allowed || p.status < PGPeerStatus::Reached)) {
      pgLogDebug("CPGClassPeer::Receive, uPrivID=%u, iRet=%d", i, -5);
      return -5;
    }
    p.uStamp = m_t.now();
  }
  if (flags & 0x10000) {
    const int r = m_backlog.RecvBacklogPop(i, msg, key);
    // One call takes one message, so the rest are announced again to bring the reader back for
    // them.
    if (r >= 0) m_backlog.RecvBacklogEvent(i);
    return r;
  }
  // Only the backlog can select by object key; the session read has no such filter.
  if (key) return -5;
  // The caller's receive bits go to the session: 0x1 reports the head of a
  // message the filters left queued, 0x2 gathers single blocks of one kind.
  return m_t.sock->Receive(p.uSockId, msg, flags & kPGPeerRecvSessionBits);
}

unsigned int CPGClassPeerCarry::SockReceiveCheck(unsigned int i, unsigned int prio, unsigned int method,
                                                 unsigned int object, unsigned int param,
                                                 unsigned int flagField) {
  if (!m_t.valid(i)) return 0;
  PeerUnit &p = m_t.units[i];
  if (m_t.serverMode) {
    if (p.status >= PGPeerStatus::Reached) p.uStamp = m_t.now();
    return 0;
  }
  if (i == m_t.svr || (p.uFlags & kPGPeerAddServer)) {
    p.uStamp = m_t.now();
    return 0;
  }
  // Without a login nothing is held: 0 lets the read go ahead, and Receive then applies its own
  // checks.
  if (m_login.Rec().status != PGPeerLoginStatus::LoggedIn) return 0;
  if (p.status >= PGPeerStatus::Reached) {
    p.uStamp = m_t.now();
    return 0;
  }
  return m_backlog.RecvBacklogPush(i, prio, method, object, param, flagField);
}

void CPGClassPeerCarry::SendError(unsigned int i, unsigned int prio, unsigned int method, unsigned int object,
                                  unsigned int param) {
  if (!m_t.inUse(i)) return;
  uint8_t msg[16] = {};
  putBE32(msg + 4, object);
  // The drop flag has recvObjError on the other side discard what it still has queued for this
  // object on this priority. Object 0x00051234 and method 9 give bytes 4..7 as 00 05 12 34 and
  // bytes 10..11 as 00 09.
  msg[8] = 1;
  msg[9] = uint8_t(prio);
  putBE16(msg + 10, method);
  // param travels as the message's value, by which a refused call finds its waiter.
  PGSocketMsg m{0, 0, kPGPeerMethodError, 0, 0, param, sizeof(msg), msg, 0};
  const unsigned int sock = m_t.units[i].uSockId;
  if (m_t.sock->SendCheckDup(sock, &m, 0, sizeof(msg), sizeof(msg)) == 1) return;
  m_t.sock->Send(sock, &m, 0);
}
