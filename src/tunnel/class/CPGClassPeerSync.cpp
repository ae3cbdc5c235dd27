// The peer class's messages: object sync reports and their retry, error
// messages, every class's send and receive through the peer sessions with
// the send and receive backlogs, the relogin delay and the peer digest.

#include <cstring>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::putBE16;
using pgpeer::putBE32;

constexpr unsigned int kNameSize = 128;
constexpr unsigned int kSyncHead = 32;
constexpr unsigned int kSyncFields = 288;

}  // namespace

// ---- Sync reports ----

unsigned int CPGClassPeer::SendSyncReport(unsigned int o, unsigned int peer, unsigned int action) {
  if (!m_t.self || o == m_t.self) return 1;
  unsigned int cls = 0, group = 0, priv = 0, mcast = 0;
  if (!m_t.proc->ObjectGetInfo(o, &cls, &group, &priv, &mcast)) return 1;
  unsigned int target = 0;
  if (cls == kPGClassPeer) {
    if (!m_t.valid(priv)) return 1;
    const PeerUnit &own = m_t.units[priv];
    target = o;
    if (own.uFlags & kPGPeerAddAgent) target = peer;
    if (own.uFlags & kPGPeerAddSpecial) target = own.specialTarget;
    if (!target || pgPeerStatus(m_t.proc->PeerGetStatus(target)) < PGPeerStatus::Reached) return 1;
  } else {
    target = peer ? peer : group;
    if (!target) {
      pgLogDebug(cls == 1
                     ? "CPGClassPeer::SendSyncReport, Group object, not attach to a group, don't send sync"
                     : "CPGClassPeer::SendSyncReport, Other objectd, not special peer or not attach to a "
                       "group, don't send sync");
      return 1;
    }
    if (cls != 1 && m_t.privOf(target) == kPGPeerNotFound) {
      pgLogDebug("CPGClassPeer::SendSyncReport, Other objectd, group is not a peer, don't send sync");
      return 1;
    }
    if (pgPeerStatus(m_t.proc->PeerGetStatus(target)) != PGPeerStatus::Synced) return 1;
  }
  if (target == m_t.self) return 1;
  char peerName[kNameSize];
  if (!m_t.objectName(target, peerName, sizeof(peerName))) return 1;
  if (PeerNameIsAddr(peerName)) {
    pgLogDebug("CPGClassPeer::SendSyncReport, PeerName is peer address name.");
    return 0;
  }
  const unsigned int ti = m_t.privOf(target);
  if (ti == kPGPeerNotFound) {
    pgLogDebug("CPGClassPeer::SendSyncReport, peer privid is invalid.");
    return 1;
  }
  char objName[kNameSize], groupName[kNameSize];
  if (!m_t.objectName(o, objName, sizeof(objName))) {
    pgLogDebug("CPGClassPeer::SendSyncReport, Object name is empty.");
    return 1;
  }
  groupName[0] = '\0';
  if (group && cls != kPGClassPeer) m_t.objectName(group, groupName, sizeof(groupName));

  PeerUnit &t = m_t.units[ti];
  uint8_t msg[kSyncHead + kSyncFields] = {};
  const uint32_t stamp = m_t.wallMs();
  putBE32(msg, action ? o : 0);
  putBE32(msg + 4, stamp);
  putBE32(msg + 12, t.uSess[0]);
  putBE16(msg + 20, 1);
  const unsigned int f1 = pgStrFieldWrite(msg + kSyncHead, kSyncFields, objName);
  const unsigned int f2 = f1 ? pgStrFieldWrite(msg + kSyncHead + f1, kSyncFields - f1, groupName) : 0;
  if (!f2) return 1;
  PGSocketMsg m{0, 0, kPGPeerMethodSync, 0, 0, 0, kSyncHead + f1 + f2, msg, 0};
  const char *self = m_login.Rec().user.c_str();
  const unsigned int level = ti == m_t.svr ? 1 : 2;
  if (m_t.sock->SendCheckDup(t.uSockId, &m, 0, 4, 12) == 1) {
    pgLogDebug(
        "CPGClassPeer::SendSyncReport: Pending in queue, szObj=%s, szGroup=%s, uObj=%u, uPeer=%u, "
        "PeerName=%s, uAction=%u, sSelf=%s",
        objName, groupName, o, target, peerName, action, self);
    return 1;
  }
  const int r = m_t.sock->Send(t.uSockId, &m, 0);
  if (r <= 0) {
    pgLogDebug("CPGClassPeer::SendSyncReport: Send to socket failed. iRet=%d", r);
    if (m_t.svr != kPGPeerNone)
      pgLogPrint(level, "ClassPeer: SendSyncReport: Send to socket failed. iRet=%d", r);
    return 0;
  }
  pgLogDebug(
      "CPGClassPeer::SendSyncReport: szObj=%s, szGroup=%s, uObj=%u, uPeer=%u, PeerName=%s, uAction=%u, "
      "uStamp=%u, sSelf=%s",
      objName, groupName, o, target, peerName, action, stamp, self);
  return 1;
}

unsigned int CPGClassPeer::SyncRequest(unsigned int i) {
  if (!m_t.valid(i)) return 0;
  PeerUnit &p = m_t.units[i];
  switch (pgPeerStatus(p.uStatus)) {
    case PGPeerStatus::Connecting:
      if (i == m_t.svr || (p.uFlags & kPGPeerAddAllowed)) return 0;
      return m_t.proc->ObjectDispSet(p.uObject, 1);
    case PGPeerStatus::Reached:
    case PGPeerStatus::Synced:
      return SendSyncReport(p.uObject, 0, 1) ? 0 : m_t.proc->ObjectDispSet(p.uObject, 1);
    case PGPeerStatus::Free:
      return 0;
  }
  return 0;
}

void CPGClassPeer::SendError(unsigned int i, unsigned int prio, unsigned int method, unsigned int object,
                             unsigned int param) {
  if (!m_t.inUse(i)) return;
  uint8_t msg[16] = {};
  putBE32(msg + 4, object);
  msg[8] = 1;
  msg[9] = uint8_t(prio);
  putBE16(msg + 10, method);
  PGSocketMsg m{0, 0, kPGPeerMethodError, 0, 0, param, sizeof(msg), msg, 0};
  const unsigned int sock = m_t.units[i].uSockId;
  if (m_t.sock->SendCheckDup(sock, &m, 0, sizeof(msg), sizeof(msg)) == 1) return;
  m_t.sock->Send(sock, &m, 0);
}

// ---- Pending reports ----

unsigned int CPGClassPeer::pendingSend(PeerUnit &p, unsigned int bit) {
  const unsigned int action = bit == kPGPeerDispObjAdd ? 1 : 0;
  unsigned int &count = action ? p.pendingAdds : p.pendingRemoves;
  for (PeerUnit::Pending &e : p.pending) {
    if (!(e.bits & bit)) continue;
    if (!SendSyncReport(e.object, p.uObject, action)) continue;
    if (action == 0) m_t.proc->ObjPeerCleanID(e.object, p.uObject);
    e.bits &= ~bit;
    if (count) count--;
    if (!e.bits) e.object = 0;
  }
  bool any = false;
  for (const PeerUnit::Pending &e : p.pending) any = any || e.bits;
  if (!any) p.pending.clear();
  return count;
}

void CPGClassPeer::SendMaskInst(unsigned int i) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  unsigned int b = p.dispBits;
  if ((b & kPGPeerDispSelfSync) && SendSyncReport(p.uObject, 0, 1)) b &= ~kPGPeerDispSelfSync;
  if ((b & kPGPeerDispStatus) && SendStatus(i)) b &= ~kPGPeerDispStatus;
  if (b & kPGPeerDispSyncUpdate) {
    for (auto it = p.syncUpdates.begin(); it != p.syncUpdates.end();) {
      if (!syncUpdateSend(i, it->object, it->echo, it->name.c_str(), it->group.c_str())) break;
      pgLogDebug("CPGClassPeer::SendMaskInst, SyncUpdateSend. Peer=%s", it->name.c_str());
      it = p.syncUpdates.erase(it);
    }
    if (p.syncUpdates.empty()) b &= ~kPGPeerDispSyncUpdate;
  }
  if ((b & kPGPeerDispObjAdd) && pendingSend(p, kPGPeerDispObjAdd) == 0) b &= ~kPGPeerDispObjAdd;
  if ((b & kPGPeerDispObjRemove) && pendingSend(p, kPGPeerDispObjRemove) == 0) b &= ~kPGPeerDispObjRemove;
  if ((b & kPGPeerDispAuthInfo) && m_auth.AuthSendInfo(i)) b &= ~kPGPeerDispAuthInfo;
  p.dispBits = b;
  if (!b) pgNodeListRemove(&p.dispLink);
}

unsigned int CPGClassPeer::OnSendResult(unsigned int i, unsigned int kind, const PGMCastResult *,
                                        unsigned int mcast, unsigned int peer) {
  if (peer == 0) {
    unsigned int owner = 0, method = 0, priv = 0, prio = 0, param = 0;
    if (!m_t.proc->MCastGetInfo(mcast, &owner, &method, &priv, &prio, &param)) return 1;
    if ((method == 9 || method == 30) && kind == 1 && m_t.inUse(i)) {
      m_t.sock->SendDropByHandle(m_t.units[i].uSockId, prio, mcast);
    }
    if (method != 32) return 1;
    if (m_log.Pull() && m_t.inUse(i)) m_log.Pull()->SendResult(m_t.units[i].uObject, mcast, kind == 0);
    return 0;
  }
  if (kind == 0 && m_t.valid(i)) SendMaskInst(i);
  return 0;
}

// ---- Digest ----

unsigned int CPGClassPeer::AuthDigest(unsigned int i, unsigned int order, const char *text, unsigned int len,
                                      unsigned char *digest, unsigned int *size) {
  return m_t.Digest(i, order, text, len, digest, size);
}

// ---- Send ----

int CPGClassPeer::Send(unsigned int i, PGSocketMsg *msg, unsigned int flags, unsigned int noWait,
                       unsigned int key) {
  if (!m_t.valid(i) || !msg) return -3;
  PeerUnit &p = m_t.units[i];
  const PGPeerStatus status = pgPeerStatus(p.uStatus);
  if (status == PGPeerStatus::Free) return -5;
  if (m_t.serverMode) {
    if (msg->uObject == 0 || noWait) return -5;
    return m_t.sock->Send(p.uSockId, msg, flags);
  }
  if (m_login.Rec().status == PGPeerLoginStatus::Idle && m_login.Rec().mode == PGPeerLoginMode::Again)
    m_login.HelperReloginDelay(0);
  if (!m_login.Rec().established && i != m_t.svr && !(p.uFlags & (kPGPeerAddLanTaken | kPGPeerAddAllowed))) {
    pgLogDebug("CPGClassPeer::Send, No login, uPrivID=%u, m_uPrivSvr=%u", i, m_t.svr);
    return -5;
  }
  switch (status) {
    case PGPeerStatus::Synced:
      break;
    case PGPeerStatus::Reached:
      if (m_t.now() - p.uStamp >= 8) {
        m_t.proc->ObjectDispSet(p.uObject, 2);
        p.uStamp = m_t.now();
      }
      break;
    case PGPeerStatus::Connecting:
      if (m_t.now() - p.uStamp >= 8) {
        if (i != m_t.svr && !(p.uFlags & kPGPeerAddAllowed)) m_t.proc->ObjectDispSet(p.uObject, 1);
        p.uStamp = m_t.now();
      }
      break;
    case PGPeerStatus::Free:
      return -5;
  }
  if (msg->uObject) {
    if (noWait) return -5;
    return m_t.sock->Send(p.uSockId, msg, flags);
  }
  return m_backlog.SendBacklogPush(i, msg, flags, noWait, key);
}

// ---- Receive ----

int CPGClassPeer::Receive(unsigned int i, PGSocketMsg *msg, unsigned int flags, unsigned int filterLow,
                          unsigned int filterHigh) {
  if (!m_t.valid(i) || !msg) return -3;
  PeerUnit &p = m_t.units[i];
  const unsigned int key = filterLow | (filterHigh << 16);
  if (m_t.serverMode) {
    if (pgPeerStatus(p.uStatus) <= PGPeerStatus::Connecting || p.statusWaiter) {
      pgLogDebug("CPGClassPeer::Receive, uPrivID=%u, iRet=%d", i, -5);
      return -5;
    }
    p.uStamp = m_t.now();
  } else {
    const bool free = i == m_t.svr || (p.uFlags & kPGPeerAddServer);
    const bool allowed = (p.uFlags & (kPGPeerAddLanTaken | kPGPeerAddAllowed)) || m_login.Rec().established;
    if (!free && (!allowed || pgPeerStatus(p.uStatus) < PGPeerStatus::Reached)) {
      pgLogDebug("CPGClassPeer::Receive, uPrivID=%u, iRet=%d", i, -5);
      return -5;
    }
    p.uStamp = m_t.now();
  }
  if (flags & 0x10000) {
    const int r = m_backlog.RecvBacklogPop(i, msg, key);
    if (r >= 0) m_backlog.RecvBacklogEvent(i);
    return r;
  }
  if (key) return -5;
  // The caller's receive bits go to the session: 0x1 reports the head of a
  // message the filters left queued, 0x2 gathers single blocks of one kind.
  return m_t.sock->Receive(p.uSockId, msg, flags & kPGPeerRecvSessionBits);
}

unsigned int CPGClassPeer::SockReceiveCheck(unsigned int i, unsigned int prio, unsigned int method,
                                            unsigned int object, unsigned int param, unsigned int flagField) {
  if (!m_t.valid(i)) return 0;
  PeerUnit &p = m_t.units[i];
  if (m_t.serverMode) {
    if (pgPeerStatus(p.uStatus) >= PGPeerStatus::Reached) p.uStamp = m_t.now();
    return 0;
  }
  if (i == m_t.svr || (p.uFlags & kPGPeerAddServer)) {
    p.uStamp = m_t.now();
    return 0;
  }
  if (m_login.Rec().status != PGPeerLoginStatus::LoggedIn) return 0;
  if (pgPeerStatus(p.uStatus) >= PGPeerStatus::Reached) {
    p.uStamp = m_t.now();
    return 0;
  }
  return m_backlog.RecvBacklogPush(i, prio, method, object, param, flagField);
}
