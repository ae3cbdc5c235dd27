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

CPGClassPeer::CPGClassPeer(IPGPeerSockets *sockets)
    : m_sock(sockets), m_wallMs(wallMsNow), m_wallSec([] { return uint32_t(time(nullptr)); }) {}

CPGClassPeer::CPGClassPeer(std::unique_ptr<IPGPeerSockets> sockets) : CPGClassPeer(sockets.get()) {
  m_ownedSock = std::move(sockets);
}

CPGClassPeer::~CPGClassPeer() {
  Clean();
}

void CPGClassPeer::Attach(IPGNodeSocket *, IPGClassProc *proc) {
  m_proc = proc;
}

int CPGClassPeer::Initialize(unsigned int, IPGClassProc *proc, unsigned int size, unsigned int option) {
  if (proc) m_proc = proc;
  if (!m_proc || !m_sock || size == 0) return 0;
  Clean();
  m_textFlag = option;
  pgLogPrint(0, "ClassPeer: Initialize begin");
  m_msgBuf.assign(kMsgBufSize, 0);

  const unsigned int newSize = std::max(m_serverMode ? size >> 3 : size >> 5, 32u);
  m_sockNew.assign(newSize, PeerSockNew{});
  for (unsigned int u = 0; u < newSize; ++u) {
    m_sockNew[u].link.pOwner = &m_sockNew[u];
    pgNodeListPushTail(&m_sockNewFree, &m_sockNew[u].link);
  }

  m_count = size;
  m_units.reset(new PeerUnit[size]);
  for (unsigned int i = 0; i < size; ++i) {
    PeerUnit &p = m_units[i];
    p.index = i;
    p.tableLink.pOwner = p.hashLink.pOwner = p.connLink.pOwner = p.dispLink.pOwner = &p;
    pgNodeListPushTail(&m_free, &p.tableLink);
  }
  m_hash.assign(size, PGNodeList{});
  m_hashMask = (size & (size - 1)) == 0 ? size - 1 : 0;

  m_svr = kPGPeerNone;
  m_login = PGPeerLogin{};
  m_svrAddrText.clear();
  m_second = m_proc->GetSecond();
  logPullStart();
  m_proc->ClassTimerSet(kPGClassPeer, 1);
  pgLogPrint(0, "ClassPeer: Initialize success");
  return 1;
}

void CPGClassPeer::Clean() {
  m_logPull.reset();
  for (unsigned int i = 0; i < m_count; ++i) {
    if (m_units[i].uStatus || m_units[i].uSockId) peerFree(i);
  }
  for (PeerSockNew &n : m_sockNew) {
    if (n.sockId && m_sock) m_sock->Delete(n.sockId);
  }
  m_units.reset();
  m_count = 0;
  m_hash.clear();
  m_hashMask = 0;
  m_sockNew.clear();
  m_sockNewFree = m_sockNewUsed = PGNodeList{};
  m_free = m_used = m_connecting = m_dispatch = PGNodeList{};
  m_recvHeld.clear();
  m_recvHeldBytes = 0;
  m_sendHeld.clear();
  m_recvNotices.clear();
  m_digestBuf.clear();
  m_msgBuf.clear();
  m_self = 0;
  m_svr = kPGPeerNone;
  m_svrAddrText.clear();
  m_login = PGPeerLogin{};
  m_activeAge = 0;
  m_activeInterval = 30;
}

PGPeerEntry *CPGClassPeer::PeerEntry(unsigned int index) {
  return valid(index) ? &m_units[index] : nullptr;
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
  return m_sock->SetLocalAddr(addr, bind ? 1 : 0, family);
}

unsigned int CPGClassPeer::SelfAddrGet(char *buf, unsigned int size, unsigned int family) {
  if (!buf || family > 1) return 0;
  const std::string &text = m_selfAddrText[family];
  if (!text.empty() && text.size() < size) {
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 1;
  }
  PGAddr addr{};
  if (!m_sock->ThisStaAddrGet(&addr, family)) return 0;
  return pgAddrToHex(&addr, buf, size) ? 1 : 0;
}

// ---- Entries ----

int CPGClassPeer::OnAdd(unsigned int object, unsigned int, unsigned int flags, unsigned int *privId) {
  if (!privId || !m_count) return 0;
  if (flags & kPGPeerAddSelf) {
    if (m_self && m_self != object) m_proc->ObjectDelete(m_self);
    m_self = object;
    *privId = m_count;
    return 1;
  }
  if ((flags & kPGPeerAddServer) && m_svr != kPGPeerNone) {
    const unsigned int old = m_units[m_svr].uObject;
    m_svr = kPGPeerNone;
    if (old) m_proc->ObjectDelete(old);
  }
  if (!m_free.pHead) {
    if (!GetOld()) {
      pgLogDebug("CPGClassPeer::OnAdd, Force to free old peer failed");
      pgLogPrint(0, "ClassPeer: OnAdd: Force to free old peer failed");
      return 0;
    }
    if (!m_free.pHead) {
      pgLogDebug("CPGClassPeer::OnAdd, ReAlloc peer failed");
      pgLogPrint(0, "ClassPeer: OnAdd: ReAlloc peer peer failed");
      return 0;
    }
  }
  PeerUnit &p = *pgNodeLinkOwner<PeerUnit>(m_free.pHead);
  addrClear(p);
  p.uObject = object;
  p.uFlags = flags;
  p.uSockId = 0;
  p.ucFlag = 0;
  dispClear(p, ~0u);
  p.sessionUp = 0;
  p.peerMask = 0;
  p.uStamp = now();
  p.waitPeerWaiter = p.statusWaiter = 0;
  p.uSess[0] = pgRand32();
  p.uSess[1] = 0;
  p.uSendMask = p.uRecvMask = (m_opt.restrictedMasks || (flags & kPGPeerAddRestricted)) ? 3u : 0xFFFFFFFFu;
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
  pgNodeListPushTail(&m_used, &p.tableLink);
  if (flags & kPGPeerAddServer) m_svr = p.index;
  *privId = p.index;
  return 1;
}

unsigned int CPGClassPeer::GetOld() {
  auto excluded = [this](const PeerUnit &p) {
    if (p.uFlags & kPGPeerAddAllowed) return true;
    return !m_serverMode && (p.index == m_svr || (p.uFlags & kPGPeerAddServer));
  };
  PeerUnit *cand = nullptr;
  for (PGNodeLink *l = m_connecting.pHead; l && !cand; l = l->pNext) {
    PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
    if (excluded(*p)) continue;
    cand = p->uStamp == 0xFFFFFFFFu ? nullptr : p;
    break;
  }
  if (!cand && !m_serverMode && m_opt.authRequired) {
    for (PGNodeLink *l = m_used.pHead; l && !cand; l = l->pNext) {
      PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
      if (excluded(*p)) continue;
      if ((p->uAuthState == 1 && now() - p->authStamp > 9) || p->uAuthState == 5) cand = p;
    }
  }
  if (!cand && !m_serverMode) {
    for (PGNodeLink *l = m_used.pHead; l; l = l->pNext) {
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
    m_proc->ObjectDelete(object);
  }
  if (cand->uStatus) peerFree(cand->index);  // the node had no object for it
  return 1;
}

void CPGClassPeer::OnDelete(unsigned int privId) {
  if (privId == m_count) {
    m_self = 0;
    return;
  }
  if (!valid(privId)) return;
  peerFree(privId);
  RecvBacklogClean(privId);
  SendBacklogClean(privId);
}

void CPGClassPeer::peerFree(unsigned int index) {
  PeerUnit &p = m_units[index];
  while (PGNodeLink *l = pgNodeListPopHead(&p.attached)) {
    m_proc->ObjPeerListClear(static_cast<PGNodeObject *>(l->pOwner));
  }
  PeerSessionRelease(index);
  if (p.statusWaiter) m_proc->WaiterFree(p.statusWaiter, nullptr, nullptr);
  if (p.waitPeerWaiter) m_proc->WaiterFree(p.waitPeerWaiter, nullptr, nullptr);
  p.statusWaiter = p.waitPeerWaiter = 0;
  p.uFlags = 0;
  p.uObject = 0;
  PeerStatusSet(index, 0);
  dispClear(p, ~0u);
  p.pending.clear();
  p.pendingAdds = p.pendingRemoves = 0;
  p.syncUpdates.clear();
  pgNodeListPushTail(&m_free, &p.tableLink);
  if (index == m_svr) {
    m_login = PGPeerLogin{};
    m_svr = kPGPeerNone;
  }
}

void CPGClassPeer::PeerSessionRelease(unsigned int index) {
  if (!valid(index)) return;
  PeerUnit &p = m_units[index];
  if (p.uSockId) m_sock->Delete(p.uSockId);
  p.uSockId = 0;
  p.sessionUp = 0;
  addrClear(p);
}

void CPGClassPeer::PeerStatusSet(unsigned int index, unsigned int status) {
  if (!valid(index)) return;
  PeerUnit &p = m_units[index];
  if (p.uStatus == 1 && status != 1) pgNodeListRemove(&p.connLink);
  if (status == 1 && p.connLink.pList != &m_connecting) pgNodeListPushTail(&m_connecting, &p.connLink);
  p.uStatus = status;
  if (status <= 2 && !m_serverMode) p.ucFlag &= ~0x8;
}

// ---- Address hash ----

unsigned int CPGClassPeer::hashBucket(const PGAddr &addr) const {
  uint32_t key = addr.usPort;
  for (unsigned int w = 0; w < 4; ++w) key += pgAddrWord(addr, w);
  return m_hashMask ? key & m_hashMask : key % unsigned(m_hash.size());
}

void CPGClassPeer::addrClear(PeerUnit &p) {
  pgNodeListRemove(&p.hashLink);
  p.addr = PGAddr{};
}

void CPGClassPeer::addrSet(PeerUnit &p, const PGAddr &addr) {
  addrClear(p);
  p.addr = addr;
  p.addr.usFlag = 0;
  if (pgAddrType(&p.addr) != kPgAddrEmpty && !m_hash.empty()) {
    pgNodeListPushTail(&m_hash[hashBucket(p.addr)], &p.hashLink);
  }
}

static bool sameAddr(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

unsigned int CPGClassPeer::PeerFindByAddr(const PGAddr &addr) {
  if (m_hash.empty()) return kPGPeerNotFound;
  for (PGNodeLink *l = m_hash[hashBucket(addr)].pHead; l; l = l->pNext) {
    const PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
    if (p->uStatus && sameAddr(p->addr, addr)) return p->index;
  }
  return kPGPeerNotFound;
}

// ---- Dispatch list ----

void CPGClassPeer::dispSet(PeerUnit &p, unsigned int bits) {
  p.dispBits |= bits;
  if (p.uObject && p.dispLink.pList != &m_dispatch) pgNodeListPushTail(&m_dispatch, &p.dispLink);
}

void CPGClassPeer::dispClear(PeerUnit &p, unsigned int bits) {
  p.dispBits &= ~bits;
  if (!p.dispBits) pgNodeListRemove(&p.dispLink);
}

// ---- Helpers on objects ----

bool CPGClassPeer::objectName(unsigned int object, char *buf, unsigned int size) {
  buf[0] = '\0';
  return object && m_proc->ObjectGetName(object, buf, size) && buf[0];
}

unsigned int CPGClassPeer::privOf(unsigned int object) {
  unsigned int cls = 0, group = 0, priv = kPGPeerNotFound, mcast = 0;
  if (!object || !m_proc->ObjectGetInfo(object, &cls, &group, &priv, &mcast)) return kPGPeerNotFound;
  return cls == kPGClassPeer && valid(priv) && m_units[priv].uObject == object ? priv : kPGPeerNotFound;
}

// ---- Attached objects ----

unsigned int CPGClassPeer::AttachObject(unsigned int index, PGNodeLink *link) {
  if (!valid(index) || !link) return 0;
  PeerUnit &p = m_units[index];
  if (!link->pList) pgNodeListPushTail(&p.attached, link);
  const unsigned int object = m_proc->ObjectHandle(static_cast<const PGNodeObject *>(link->pOwner));
  if (!SendSyncReport(object, p.uObject, 1)) {
    if (p.uObject) dispSet(p, kPGPeerDispObjAdd);
    PendingObjectAdd(index, object, 1);
  }
  return 1;
}

void CPGClassPeer::DetachObject(unsigned int index, PGNodeLink *link) {
  if (!valid(index) || !link) return;
  PeerUnit &p = m_units[index];
  HelperSyncReport(index, m_proc->ObjectHandle(static_cast<const PGNodeObject *>(link->pOwner)), 0);
  if (link->pList == &p.attached) pgNodeListRemove(link);
}

unsigned int CPGClassPeer::AttachObjectNext(unsigned int index, PGNodeLink **cursor) {
  if (!valid(index) || !cursor) return 0;
  PGNodeLink *next = *cursor ? (*cursor)->pNext : m_units[index].attached.pHead;
  *cursor = next;
  return next ? m_proc->ObjectHandle(static_cast<const PGNodeObject *>(next->pOwner)) : 0;
}

void CPGClassPeer::HelperSyncReport(unsigned int index, unsigned int object, unsigned int action) {
  if (!valid(index)) return;
  PeerUnit &p = m_units[index];
  if (SendSyncReport(object, p.uObject, action)) {
    if (action == 0) m_proc->ObjPeerCleanID(object, p.uObject);
    return;
  }
  if (p.uObject) dispSet(p, action ? kPGPeerDispObjAdd : kPGPeerDispObjRemove);
  PendingObjectAdd(index, object, action);
}

void CPGClassPeer::PendingObjectAdd(unsigned int index, unsigned int object, unsigned int action) {
  if (!valid(index)) return;
  PeerUnit &p = m_units[index];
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
  if (inUse(index)) m_proc->ObjectNotify(m_units[index].uObject, 257, value0, value1);
}
