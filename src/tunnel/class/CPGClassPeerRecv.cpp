// The peer class's receive dispatch: reading a peer-class message from the
// session it came on, the acceptance gate, and the handlers of sync reports
// and updates, status replies, the no-auth notice and kick-out; the notify
// that tells the class a peer has recorded its id.
//
// A message is always read from the sending peer's own session and handled
// as that peer's: a message addressed to another peer's object never acts
// for that other peer.

#include <cstring>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE32;

constexpr unsigned int kRecvBufSize = 131071;
constexpr unsigned int kSyncHead = 32;
// The object filter of a look at the head: no node names an object so, so
// the session reports the head (kRecvReportHead) instead of handing it out.
constexpr unsigned int kRecvPeekObject = 0xFFFFFFFF;
constexpr unsigned int kRecvReportHead = 0x1;
constexpr std::size_t kRecvNoticesMax = 64;
// recvAnnounced: another class's message heads the queue.
constexpr int kRecvHeadOther = -100;

}  // namespace

bool CPGClassPeer::recvGate(unsigned int i, unsigned int method) {
  PeerUnit &p = m_t.units[i];
  bool pass;
  if (m_t.serverMode) {
    pass = p.uStatus >= 2;
    if (method == 9 || method == 10 || method == 11 || method == 23) pass = pass && !p.statusWaiter;
  } else if (i == m_t.svr || (p.uFlags & kPGPeerAddServer)) {
    pass = true;
  } else {
    pass = p.uStatus >= 2 && (m_login.Rec().accepted || m_login.Rec().established ||
                              (p.uFlags & (kPGPeerAddAllowed | kPGPeerAddLanTaken)));
  }
  if (pass) p.uStamp = m_t.now();
  return pass;
}

int CPGClassPeer::OnReceive(unsigned int addressed, unsigned int prio, unsigned int method, unsigned int,
                            unsigned int lenKind, unsigned int peer) {
  // The sender, not the addressed object, names the session to read.
  const unsigned int i = m_t.privOf(peer);
  if (i == kPGPeerNotFound || !m_t.units[i].uStatus) return 0;
  recvNoticesRun();
  PGSocketMsg m{0, 0, 0xFFFF, 0, prio, 0, kRecvBufSize, m_t.msgBuf.data(), 0};
  int r;
  if (lenKind & 0x10000) {
    r = m_backlog.RecvBacklogPop(i, &m, 0);
    if (r >= 0) m_backlog.RecvBacklogEvent(i);
  } else {
    r = recvAnnounced(i, addressed, prio, method, m);
    if (r == kRecvHeadOther) recvNoticeHold(i, addressed, prio, method);
  }
  if (r < 0 || (r == 0 && m.usMethod == 0xFFFF)) return 0;
  recvDispatch(i, addressed, m, std::min(unsigned(r), kRecvBufSize));
  return 1;
}

// Only the announced message is read: the head of the priority's queue is
// looked at first (reported, not taken) and read only when it carries the
// announced method and a peer-class object (0, or the addressed peer
// object). Another class's message (file data, say) at the head stays for
// its reader.
int CPGClassPeer::recvAnnounced(unsigned int i, unsigned int addressed, unsigned int prio,
                                unsigned int method, PGSocketMsg &m) {
  const unsigned int sockId = m_t.units[i].uSockId;
  unsigned int at = prio;
  const int size = m_t.sock->ReceiveCheck(sockId, &at, 0, 0xFFFF);
  if (size <= 0) return 0;
  if (unsigned(size) > kRecvBufSize) {
    // Longer than any peer-class message: a read of the announced method
    // drops it, as every read too long for its buffer does.
    unsigned int q = at;
    if (m_t.sock->ReceiveCheck(sockId, &q, 0, method) <= 0) return kRecvHeadOther;
  } else {
    PGSocketMsg head{0, kRecvPeekObject, 0xFFFF, 0, at, 0, kRecvBufSize, m_t.msgBuf.data(), 0};
    const int peek = m_t.sock->Receive(sockId, &head, kRecvReportHead);
    if (peek >= 0) {
      // A message to an object no node names was taken by the look itself.
      pgLogPrint(2, "ClassPeer: OnReceive, dropped a message to no object. uPrivID=%u, uMethod=%u", i,
                 head.usMethod);
      return 0;
    }
    if (peek != -3) return 0;
    // The self object's private id is the table size.
    const unsigned int addressedObject =
        addressed == m_t.count ? m_t.self : (m_t.inUse(addressed) ? m_t.units[addressed].uObject : 0);
    if (head.usMethod != method || (head.uObject != 0 && head.uObject != addressedObject))
      return kRecvHeadOther;
  }
  m = PGSocketMsg{0, 0, uint16_t(method), 0, at, 0, kRecvBufSize, m_t.msgBuf.data(), 0};
  return m_t.sock->Receive(sockId, &m, 0);
}

void CPGClassPeer::recvNoticeHold(unsigned int i, unsigned int addressed, unsigned int prio,
                                  unsigned int method) {
  const PeerRecvNotice n{i, addressed, m_t.units[i].uSockId, prio, method};
  if (m_recvNotices.size() >= kRecvNoticesMax) {
    pgLogPrint(1, "ClassPeer: OnReceive, notice dropped. uPrivID=%u, uMethod=%u", m_recvNotices.front().index,
               m_recvNotices.front().method);
    m_recvNotices.erase(m_recvNotices.begin());
  }
  m_recvNotices.push_back(n);
}

// Announced messages that another class's message held up are read once
// they head their queue (tried on every receive and every second). A
// notice whose peer lost its session goes.
void CPGClassPeer::recvNoticesRun() {
  if (m_recvNotices.empty() || m_recvNoticesRunning) return;
  m_recvNoticesRunning = true;
  for (std::size_t k = 0; k < m_recvNotices.size();) {
    const PeerRecvNotice n = m_recvNotices[k];
    if (!m_t.inUse(n.index) || m_t.units[n.index].uSockId != n.sockId) {
      m_recvNotices.erase(m_recvNotices.begin() + std::ptrdiff_t(k));
      continue;
    }
    PGSocketMsg m{0, 0, 0xFFFF, 0, n.prio, 0, kRecvBufSize, m_t.msgBuf.data(), 0};
    const int r = recvAnnounced(n.index, n.addressed, n.prio, n.method, m);
    if (r == kRecvHeadOther) {
      ++k;
      continue;
    }
    m_recvNotices.erase(m_recvNotices.begin() + std::ptrdiff_t(k));
    if (r > 0) recvDispatch(n.index, n.addressed, m, std::min(unsigned(r), kRecvBufSize));
    k = 0;
  }
  m_recvNoticesRunning = false;
}

void CPGClassPeer::recvDispatch(unsigned int i, unsigned int addressed, const PGSocketMsg &m,
                                unsigned int len) {
  const uint8_t *d = m_t.msgBuf.data();
  switch (m.usMethod) {
    case kPGPeerMethodSync:
      recvSyncReport(i, d, len, false);
      break;
    case 2:
      recvSyncReport(i, d, len, true);
      break;
    case 4:
      if (i == m_t.svr) m_login.recvLoginReply(m, d, len);
      break;
    case 8:
      if (!m_t.serverMode && recvGate(i, 8)) RecvStatusReply(i, m, d, len);
      break;
    case 22:
      if (recvGate(i, 22) && len >= 16) ClockOffsetUpdate(i, getBE32(d), getBE32(d + 4));
      break;
    case 29:
      if (recvGate(i, 29)) RecvStatusNotify(i, d, len);
      break;
    case 33:
    case 34:
    case 35:
      if (!m_t.serverMode && recvGate(i, m.usMethod)) m_auth.recvAuth(addressed, i, m, d, len);
      break;
    case 13:
      if (!m_t.serverMode && len == 4 && i == m_t.svr) {
        pgLogDebug("CPGClassPeer::RecvNoAuth");
        if (m_login.Rec().mode == PGPeerLoginMode::Requested) {
          m_login.HelperLoginRestart(m_t.svr, 1);
        } else if (m_login.Rec().mode == PGPeerLoginMode::Again &&
                   m_login.Rec().status == PGPeerLoginStatus::Idle) {
          m_login.reloginStart();
        } else if (m_login.Rec().mode == PGPeerLoginMode::Again &&
                   m_login.Rec().status == PGPeerLoginStatus::LoggedIn) {
          m_login.HelperLoginRestart(m_t.svr, 1);
        }
      }
      break;
    case 19:
      if (!m_t.serverMode && i == m_t.svr) m_login.recvKickOut(d, len);
      break;
    case 20:
      if (recvGate(i, 20)) m_log.recvPushOption(i, d, len);
      break;
    case 30:
    case 31:
    case 32:
      if (recvGate(i, m.usMethod)) m_log.recvLogPull(i, m, d, len);
      break;
    case 9:
      if (recvGate(i, 9)) m_call.recvCall(i, m, d, len);
      break;
    case 10:
      if (recvGate(i, 10)) m_call.recvCallReply(i, m, d, len);
      break;
    case 11:
      if (recvGate(i, 11)) m_call.recvMessage(i, d, len);
      break;
    case kPGPeerMethodError:
      m_call.recvObjError(i, m, d, len);
      break;
    case 15:
      if (!m_t.serverMode && recvGate(i, 15)) m_agent.recvAgentLoginReply(i, m, d, len);
      break;
    case 18:
      if (recvGate(i, 18)) m_agent.recvAgentMessage(i, d, len);
      break;
    case 21:
      if (recvGate(i, 21) && len >= 16) m_service.recvStampProbe(i, d);
      break;
    case 23:
      if (recvGate(i, 23) && len >= 20) m_service.recvEcho(i, m, d, len);
      break;
    case 24:
      if (recvGate(i, 24) && len >= 20) m_service.recvEchoAnswer(i, m, d);
      break;
    case 25:
      if (!m_t.serverMode && i == m_t.svr && len >= 84) m_service.recvNameLookup(i, d, len);
      break;
    case 27:
      if (!m_t.serverMode) m_service.recvMemoryRequest(i, d, len);
      break;
    default:
      recvGate(i, m.usMethod);  // activity only; served elsewhere or dropped
      break;
  }
}

void CPGClassPeer::recvSyncReport(unsigned int i, const uint8_t *d, unsigned int len, bool update) {
  if (len < 37) return;
  const unsigned int maxChars = update ? 127 : 128;
  unsigned int used = 0, n1 = 0, used2 = 0, n2 = 0;
  const char *obj = pgStrFieldRead(d + kSyncHead, len - kSyncHead, &used, &n1);
  if (!obj || n1 > maxChars) return;
  const char *grp = pgStrFieldRead(d + kSyncHead + used, len - kSyncHead - used, &used2, &n2);
  if (!grp || n2 > maxChars) return;
  if (PeerNameIsAddr(obj)) return;
  PeerUnit &p = m_t.units[i];
  const uint32_t handle = getBE32(d);
  const uint32_t session = getBE32(d + 12);
  const unsigned int local = m_t.proc->ObjectGetByName(obj);
  bool recorded = false;
  if (local) {
    unsigned int cls = 0, group = 0, priv = 0, mcast = 0;
    m_t.proc->ObjectGetInfo(local, &cls, &group, &priv, &mcast);
    const unsigned int named = grp[0] ? m_t.proc->ObjectGetByName(grp) : 0;
    const bool skip = cls >= 2 && group != named && named != m_t.self;
    if (!skip && m_t.proc->ObjPeerSetID(local, handle, p.uObject)) {
      m_t.proc->ObjectNotify(p.uObject, 257, local, handle ? 1 : 0);
      recorded = handle != 0;
      if (recorded) m_backlog.SendBacklogPop(i);
    } else if (!skip && handle) {
      // A repeated report of a handle already held (the peer synced the
      // object again, clearing its own record of ours) is answered with
      // our handle too: a 0 would tell the peer we have no such object.
      unsigned int sync = 0;
      recorded = m_t.proc->ObjPeerIsSync(local, p.uObject, &sync) && sync;
    }
    if (!skip && handle && local == p.uObject) {
      // The peer knows its own object here: it is connected.
      recorded = true;
      if (i == m_t.svr) {
        if (m_login.Rec().status == PGPeerLoginStatus::ToSend) {
          m_login.HelperLoginSend(i);
        } else if (m_login.Rec().status == PGPeerLoginStatus::LoggedIn && update) {
          SendActive(i);
        }
      } else if (p.uStatus == 2) {
        PeerStatusSet(i, 3);
      }
    }
    if (!update && cls == kPGClassPeer && handle == 0) return;
  }
  if (i == m_t.svr && session != p.uSess[1]) m_login.HelperLoginRestart(m_t.svr, 0);
  if (session != p.uSess[1]) {
    p.uSess[1] = session;
    if (!m_t.serverMode) {
      p.ucFlag &= ~0x4;
      if (m_t.opt.authRequired && i != m_t.svr) m_auth.AuthStatusReset(i);
    }
  }
  if (!m_t.serverMode) {
    p.ucFlag |= 0x8;                                 // a sync has been seen
    if (getBE32(d + 20) >> 16 & 1) p.ucFlag |= 0x4;  // the peer wants a prompt
  }
  if (update) {
    ClockOffsetUpdate(i, getBE32(d + 4), getBE32(d + 8));
    if (!m_t.serverMode && m_t.opt.authRequired && i != m_t.svr) m_auth.AuthCheck(i);
    return;
  }
  const unsigned int own = recorded ? local : 0;
  if (!syncUpdateSend(i, own, getBE32(d + 4), obj, grp)) {
    m_service.HelperDebugOut(i, "CPGClassPeer::RecvSyncReport, SyncUpdateSend failed. Peer=%s", obj);
    bool queued = false;
    for (PeerUnit::SyncUpdate &u : p.syncUpdates) {
      if (u.name != obj) continue;
      u = PeerUnit::SyncUpdate{own, getBE32(d + 4), obj, grp};
      queued = true;
    }
    if (!queued) p.syncUpdates.push_back(PeerUnit::SyncUpdate{own, getBE32(d + 4), obj, grp});
    m_t.dispSet(p, kPGPeerDispSyncUpdate);
  }
}

unsigned int CPGClassPeer::syncUpdateSend(unsigned int i, unsigned int object, uint32_t echo, const char *obj,
                                          const char *group) {
  PeerUnit &p = m_t.units[i];
  uint8_t msg[kSyncHead + 288] = {};
  putBE32(msg, object);
  putBE32(msg + 4, echo);
  putBE32(msg + 8, m_t.wallMs());
  putBE32(msg + 12, p.uSess[0]);
  msg[21] = 1;
  const unsigned int f1 = pgStrFieldWrite(msg + kSyncHead, 288, obj);
  const unsigned int f2 = f1 ? pgStrFieldWrite(msg + kSyncHead + f1, 288 - f1, group) : 0;
  if (!f2) return 0;
  PGSocketMsg m{0, 0, 2, 0, 0, 0, kSyncHead + f1 + f2, msg, 0};
  if (m_t.sock->SendCheckDup(p.uSockId, &m, 0, 4, 12) == 1) return 1;
  const int r = m_t.sock->Send(p.uSockId, &m, 0);
  if (r <= 0) {
    pgLogPrint(i == m_t.svr ? 1 : 2, "ClassPeer: SyncUpdateSend failed, iRet=%d", r);
    return 0;
  }
  return 1;
}
