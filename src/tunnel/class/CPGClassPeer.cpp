// The peer class's tables: construction, Initialize and Clean, peer entries
// (add, delete, making room), the address hash and the setters the node
// calls.

#include "tunnel/class/CPGClassPeer.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "PGLog.h"
#include "pgUtil.h"

namespace {

uint32_t wallMsNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return uint32_t(uint64_t(tv.tv_sec) * 1000u + uint64_t(tv.tv_usec) / 1000u);
}

constexpr unsigned int kMsgBufSize = 131072;

}  // namespace

CPGClassPeer::CPGClassPeer(IPGPeerSockets *sockets) {
  m_t.sock = sockets;
  m_t.wallMs = wallMsNow;
}

CPGClassPeer::CPGClassPeer(std::unique_ptr<IPGPeerSockets> sockets) : CPGClassPeer(sockets.get()) {
  m_ownedSock = std::move(sockets);
}

CPGClassPeer::~CPGClassPeer() {
  Clean();
}

void CPGClassPeer::Attach(IPGNodeSocket *, IPGClassProc *proc) {
  m_t.proc = proc;
}

int CPGClassPeer::Initialize(unsigned int, IPGClassProc *proc, unsigned int size, unsigned int option) {
  if (proc) m_t.proc = proc;
  if (!m_t.proc || !m_t.sock || size == 0) return 0;
  Clean();
  m_t.textFlag = option;
  pgLogPrint(0, "ClassPeer: Initialize begin");
  m_t.msgBuf.assign(kMsgBufSize, 0);

  const unsigned int newSize = std::max(m_t.serverMode ? size >> 3 : size >> 5, 32u);
  m_sockNew.assign(newSize, PeerSockNew{});
  for (unsigned int u = 0; u < newSize; ++u) {
    m_sockNew[u].link.pOwner = &m_sockNew[u];
    pgNodeListPushTail(&m_sockNewFree, &m_sockNew[u].link);
  }

  m_t.Reset(size);

  m_t.svr = kPGPeerNone;
  m_login.Rec() = PGPeerLogin{};
  m_addr.Clear();
  m_t.second = m_t.proc->GetSecond();
  m_log.Start();
  m_t.proc->ClassTimerSet(kPGClassPeer, 1);
  pgLogPrint(0, "ClassPeer: Initialize success");
  return 1;
}

void CPGClassPeer::Clean() {
  m_log.Stop();
  for (unsigned int i = 0; i < m_t.count; ++i) {
    if (m_t.units[i].uStatus || m_t.units[i].uSockId) peerFree(i);
  }
  for (PeerSockNew &n : m_sockNew) {
    if (n.sockId && m_t.sock) m_t.sock->Delete(n.sockId);
  }
  m_t.Clear();
  m_sockNew.clear();
  m_sockNewFree = m_sockNewUsed = PGNodeList{};
  m_backlog.Clear();
  m_recvNotices.clear();
  m_t.digestBuf.clear();
  m_t.msgBuf.clear();
  m_t.self = 0;
  m_t.svr = kPGPeerNone;
  m_addr.Clear();
  m_login.Rec() = PGPeerLogin{};
  m_activeAge = 0;
  m_activeInterval = 30;
}

PGPeerEntry *CPGClassPeer::PeerEntry(unsigned int index) {
  return m_t.valid(index) ? &m_t.units[index] : nullptr;
}

unsigned int CPGClassPeer::SetNodeParam(const char *param) {
  m_nodeParam = param ? param : "";
  return 1;
}

unsigned int CPGClassPeer::SelfAddrSet(const char *text, const PGAddr &addr, unsigned int bind,
                                       unsigned int family) {
  if (!text) return 0;
  if (family <= 1) {
    m_selfAddrText[family] = text;
    m_selfAddr[family] = addr;
  }
  return m_t.sock->SetLocalAddr(addr, bind ? 1 : 0, family);
}

unsigned int CPGClassPeer::SelfAddrGet(char *buf, unsigned int size, unsigned int family) {
  if (!buf || family > 1) return 0;
  const std::string &text = m_selfAddrText[family];
  if (!text.empty() && text.size() < size) {
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 1;
  }
  PGAddr addr{};
  if (!m_t.sock->ThisStaAddrGet(&addr, family)) return 0;
  return pgAddrToHex(&addr, buf, size) ? 1 : 0;
}

// ---- Entries ----

int CPGClassPeer::OnAdd(unsigned int object, unsigned int, unsigned int flags, unsigned int *privId) {
  if (!privId || !m_t.count) return 0;
  if (flags & kPGPeerAddSelf) {
    if (m_t.self && m_t.self != object) m_t.proc->ObjectDelete(m_t.self);
    m_t.self = object;
    *privId = m_t.count;
    return 1;
  }
  if ((flags & kPGPeerAddServer) && m_t.svr != kPGPeerNone) {
    const unsigned int old = m_t.units[m_t.svr].uObject;
    m_t.svr = kPGPeerNone;
    if (old) m_t.proc->ObjectDelete(old);
  }
  if (!m_t.freeList.pHead) {
    if (!GetOld()) {
      pgLogDebug("CPGClassPeer::OnAdd, Force to free old peer failed");
      pgLogPrint(0, "ClassPeer: OnAdd: Force to free old peer failed");
      return 0;
    }
    if (!m_t.freeList.pHead) {
      pgLogDebug("CPGClassPeer::OnAdd, ReAlloc peer failed");
      pgLogPrint(0, "ClassPeer: OnAdd: ReAlloc peer peer failed");
      return 0;
    }
  }
  PeerUnit &p = *pgNodeLinkOwner<PeerUnit>(m_t.freeList.pHead);
  m_t.addrClear(p);
  p.uObject = object;
  p.uFlags = flags;
  p.uSockId = 0;
  p.ucFlag = 0;
  m_t.dispClear(p, ~0u);
  p.sessionUp = 0;
  p.peerMask = 0;
  p.uStamp = m_t.now();
  p.waitPeerWaiter = p.statusWaiter = 0;
  p.uSess[0] = pgRand32();
  p.uSess[1] = 0;
  p.uSendMask = p.uRecvMask = (m_t.opt.restrictedMasks || (flags & kPGPeerAddRestricted)) ? 3u : 0xFFFFFFFFu;
  p.uAuthState = p.rejectCount = p.authStamp = 0;
  p.authInfo.clear();
  p.recvAuthInfo.clear();
  p.pending.clear();
  p.pendingAdds = p.pendingRemoves = 0;
  p.syncUpdates.clear();
  p.specialTarget = 0;
  p.callTimeout = 10;
  p.driverSelect = p.multipathMode = 3;
  p.extra = PeerUnit::Extra{};
  PeerStatusSet(p.index, 1);
  pgNodeListPushTail(&m_t.used, &p.tableLink);
  if (flags & kPGPeerAddServer) m_t.svr = p.index;
  *privId = p.index;
  return 1;
}

unsigned int CPGClassPeer::GetOld() {
  auto excluded = [this](const PeerUnit &p) {
    if (p.uFlags & kPGPeerAddAllowed) return true;
    return !m_t.serverMode && (p.index == m_t.svr || (p.uFlags & kPGPeerAddServer));
  };
  PeerUnit *cand = nullptr;
  for (PGNodeLink *l = m_t.connecting.pHead; l && !cand; l = l->pNext) {
    PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
    if (excluded(*p)) continue;
    cand = p->uStamp == 0xFFFFFFFFu ? nullptr : p;
    break;
  }
  if (!cand && !m_t.serverMode && m_t.opt.authRequired) {
    for (PGNodeLink *l = m_t.used.pHead; l && !cand; l = l->pNext) {
      PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
      if (excluded(*p)) continue;
      if ((p->uAuthState == 1 && m_t.now() - p->authStamp > 9) || p->uAuthState == 5) cand = p;
    }
  }
  if (!cand && !m_t.serverMode) {
    for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
      PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
      if (excluded(*p) || p->uStamp == 0xFFFFFFFFu) continue;
      if (!cand || p->uStamp < cand->uStamp) cand = p;
    }
  }
  if (!cand) return 0;
  pgLogDebug("CPGClassPeer::GetOld, delete. uIndOld=%u, uObject=%u", cand->index, cand->uObject);
  pgLogPrint(0, "ClassPeer: GetOld, delete. uIndOld=%u, uObject=%u", cand->index, cand->uObject);
  const unsigned int object = cand->uObject;
  if (object) {
    m_t.proc->ObjectDelete(object);
  }
  if (cand->uStatus) peerFree(cand->index);  // the node had no object for it
  return 1;
}

void CPGClassPeer::OnDelete(unsigned int privId) {
  if (privId == m_t.count) {
    m_t.self = 0;
    return;
  }
  if (!m_t.valid(privId)) return;
  peerFree(privId);
  m_backlog.RecvBacklogClean(privId);
  m_backlog.SendBacklogClean(privId);
}

// ---- Requests: each goes to the part that takes it ----

unsigned int CPGClassPeer::OnRequest(unsigned int i, unsigned int code, const void *data, unsigned int len,
                                     unsigned int handle) {
  if (i >= m_t.count) return 5;
  if (!m_t.units[i].uStatus) return 6;
  const bool ordinary = !(m_t.units[i].uFlags & (kPGPeerAddAgent | kPGPeerAddSpecial));
  switch (code) {
    case 2:
      return m_option.reqOptionSet(i, data, len);
    case 3:
      return m_option.reqOptionGet(i, data, len, handle);
    case 4:
      return m_req.reqControl(data, len);
    case 32:
      return m_req.reqLogin(i, data, len, handle);
    case 33:
      return m_req.reqLogout(i);
    case 34:
      return ordinary ? m_req.reqStatusQuery(i, data, len) : 4;
    case 35:
      return ordinary ? m_call.reqCall(i, data, len, handle) : 4;
    case 36:
      return ordinary ? m_call.reqMessage(i, data, len) : 4;
    case 41:
      return m_req.reqCheck(i, data, len);
    case 48:
      return m_req.reqClassCtrl(i, data, len);
    case 50:
      return m_req.reqSpeedTest(i, data, len, handle);
    case 63:
      return m_req.reqStatistic(i, handle);
    case 42:
      return ordinary ? m_lan.reqLanScan(i, data, len, handle) : 4;
    case 43:
      return m_agent.reqAgentLogin(i, data, len, handle);
    case 44:
      return m_agent.reqAgentLogout(i, data, len);
    case 45:
      return ordinary ? 4 : m_agent.reqAgentMessage(i, data, len);
    case 37:
      return ordinary ? m_addr.reqAddr(i, data, len) : 4;
    case 39:
    case 40:
      return ordinary ? m_req.reqDigest(i, code, data, len, handle) : 4;
    case 58:
      return ordinary ? m_req.reqAuthInfo(i, data, len) : 4;
    case 38:
      return m_info.reqPathInfo(i, handle);
    case 56:
      return ordinary ? m_log.reqLogPullCmd(i, data, len, handle) : 4;
    default:
      return 4;
  }
}

unsigned int CPGClassPeer::OnExtReply(unsigned int, unsigned int errCode, const void *data, unsigned int len,
                                      unsigned int handle) {
  if (!handle) return 0;
  unsigned int owner = 0, method = 0, priv = 0, prio = 0, param = 0;
  if (!m_t.proc->MCastGetInfo(handle, &owner, &method, &priv, &prio, &param)) {
    m_t.proc->MCastFree(handle);
    pgLogPrint(0, "ClassPeer: OnExtReply, MCastGetInfo failed. uHandle=%u", handle);
    return 1;
  }
  if (method == 35) return m_auth.ExtRepAuth(errCode, data, len, handle);
  if (method == 10) return m_call.extRepCall(errCode, data, len, handle);
  m_t.proc->MCastFree(handle);
  return 4;
}

void CPGClassPeer::peerFree(unsigned int index) {
  PeerUnit &p = m_t.units[index];
  while (PGNodeLink *l = pgNodeListPopHead(&p.attached)) {
    m_t.proc->ObjPeerListClear(static_cast<PGNodeObject *>(l->pOwner));
  }
  PeerSessionRelease(index);
  if (p.statusWaiter) m_t.proc->WaiterFree(p.statusWaiter, nullptr, nullptr);
  if (p.waitPeerWaiter) m_t.proc->WaiterFree(p.waitPeerWaiter, nullptr, nullptr);
  p.statusWaiter = p.waitPeerWaiter = 0;
  p.uFlags = 0;
  p.uObject = 0;
  PeerStatusSet(index, 0);
  m_t.dispClear(p, ~0u);
  p.pending.clear();
  p.pendingAdds = p.pendingRemoves = 0;
  p.syncUpdates.clear();
  pgNodeListPushTail(&m_t.freeList, &p.tableLink);
  if (index == m_t.svr) {
    m_login.Rec() = PGPeerLogin{};
    m_t.svr = kPGPeerNone;
  }
}

void CPGClassPeer::PeerSessionRelease(unsigned int index) {
  if (!m_t.valid(index)) return;
  PeerUnit &p = m_t.units[index];
  if (p.uSockId) m_t.sock->Delete(p.uSockId);
  p.uSockId = 0;
  p.sessionUp = 0;
  m_t.addrClear(p);
}

void CPGClassPeer::PeerStatusSet(unsigned int index, unsigned int status) {
  m_t.StatusSet(index, status);
}

unsigned int CPGClassPeer::PeerFindByAddr(const PGAddr &addr) {
  return m_t.FindByAddr(addr);
}

// ---- Attached objects ----

unsigned int CPGClassPeer::AttachObject(unsigned int index, PGNodeLink *link) {
  if (!m_t.valid(index) || !link) return 0;
  PeerUnit &p = m_t.units[index];
  if (!link->pList) pgNodeListPushTail(&p.attached, link);
  const unsigned int object = m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(link->pOwner));
  if (!SendSyncReport(object, p.uObject, 1)) {
    if (p.uObject) m_t.dispSet(p, kPGPeerDispObjAdd);
    PendingObjectAdd(index, object, 1);
  }
  return 1;
}

void CPGClassPeer::DetachObject(unsigned int index, PGNodeLink *link) {
  if (!m_t.valid(index) || !link) return;
  PeerUnit &p = m_t.units[index];
  HelperSyncReport(index, m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(link->pOwner)), 0);
  if (link->pList == &p.attached) pgNodeListRemove(link);
}

unsigned int CPGClassPeer::AttachObjectNext(unsigned int index, PGNodeLink **cursor) {
  if (!m_t.valid(index) || !cursor) return 0;
  PGNodeLink *next = *cursor ? (*cursor)->pNext : m_t.units[index].attached.pHead;
  *cursor = next;
  return next ? m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(next->pOwner)) : 0;
}

void CPGClassPeer::HelperSyncReport(unsigned int index, unsigned int object, unsigned int action) {
  if (!m_t.valid(index)) return;
  PeerUnit &p = m_t.units[index];
  if (SendSyncReport(object, p.uObject, action)) {
    if (action == 0) m_t.proc->ObjPeerCleanID(object, p.uObject);
    return;
  }
  if (p.uObject) m_t.dispSet(p, action ? kPGPeerDispObjAdd : kPGPeerDispObjRemove);
  PendingObjectAdd(index, object, action);
}

void CPGClassPeer::PendingObjectAdd(unsigned int index, unsigned int object, unsigned int action) {
  if (!m_t.valid(index)) return;
  PeerUnit &p = m_t.units[index];
  const unsigned int bit = action ? kPGPeerDispObjAdd : kPGPeerDispObjRemove;
  PeerUnit::Pending *slot = nullptr;
  for (PeerUnit::Pending &e : p.pending) {
    if (e.object == object) {
      if (e.bits & bit) return;
      slot = &e;
      break;
    }
  }
  if (!slot) {
    for (PeerUnit::Pending &e : p.pending) {
      if (e.object == 0) {
        slot = &e;
        break;
      }
    }
  }
  if (!slot) {
    if (p.pending.size() == p.pending.capacity()) p.pending.reserve(p.pending.size() + 32);
    p.pending.push_back({object, 0});
    slot = &p.pending.back();
  }
  slot->object = object;
  slot->bits |= bit;
  (action ? p.pendingAdds : p.pendingRemoves)++;
}

void CPGClassPeer::ObjectNotify(unsigned int index, unsigned int value0, unsigned int value1) {
  if (m_t.inUse(index)) m_t.proc->ObjectNotify(m_t.units[index].uObject, 257, value0, value1);
}

unsigned int CPGClassPeer::AuthCheck(unsigned int i) {
  return m_auth.AuthCheck(i);
}
