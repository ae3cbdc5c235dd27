// The peer entries as objects come and go (see CPGClassPeerEntries.h).

#include "tunnel/class/CPGClassPeerEntries.h"

#include "PGLog.h"
#include "pgUtil.h"

int CPGClassPeerEntries::OnAdd(unsigned int object, unsigned int flags, unsigned int *privId) {
  if (!privId || !m_t.count) return 0;
  if (flags & kPGPeerAddSelf) {
    // The new handle is stored after the deletion: OnDelete zeroes m_t.self for the self object
    // and would otherwise wipe it.
    if (m_t.self && m_t.self != object) m_t.proc->ObjectDelete(m_t.self);
    m_t.self = object;
    *privId = m_t.count;
    return 1;
  }
  if ((flags & kPGPeerAddServer) && m_t.svr != kPGPeerNone) {
    const unsigned int old = m_t.units[m_t.svr].uObject;
    // Clearing svr before the deletion means peerFree no longer sees this entry as the server and
    // leaves the login record alone.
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
  // Silence is counted from here, so a new peer gets the full limit of timerChecks.
  p.uStamp = m_t.now();
  p.waitPeerWaiter = p.statusWaiter = 0;
  p.uSess[0] = pgRand32();
  p.uSess[1] = 0;
  // Restricted by the option or by its own flag, a peer starts with just the two lowest mask bits;
  // otherwise all 32 are open.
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
  m_t.StatusSet(p.index, PGPeerStatus::Connecting);
  pgNodeListPushTail(&m_t.used, &p.tableLink);
  if (flags & kPGPeerAddServer) m_t.svr = p.index;
  *privId = p.index;
  return 1;
}

// Each pass runs only if the one before found nobody, and server mode uses the first pass alone.
// Allowed peers are never chosen, nor is the server entry on a client.
unsigned int CPGClassPeerEntries::GetOld() {
  auto excluded = [this](const PeerUnit &p) {
    if (p.uFlags & kPGPeerAddAllowed) return true;
    return !m_t.serverMode && (p.index == m_t.svr || (p.uFlags & kPGPeerAddServer));
  };
  PeerUnit *cand = nullptr;
  for (PGNodeLink *l = m_t.connecting.pHead; l && !cand; l = l->pNext) {
    PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
    if (excluded(*p)) continue;
    // Only the first entry not excluded counts. A stamp of 0xFFFFFFFF rules it out, and the choice
    // then falls to the later passes.
    cand = p->uStamp == 0xFFFFFFFFu ? nullptr : p;
    break;
  }
  if (!cand && !m_t.serverMode && m_t.opt.authRequired) {
    for (PGNodeLink *l = m_t.used.pHead; l && !cand; l = l->pNext) {
      PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
      if (excluded(*p)) continue;
      // State 5 qualifies at once, state 1 only after more than 9 seconds: stamped at 50, it stays
      // at 59 and may go at 60.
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
  // An entry the deletion has already freed is Free by now and must not be put on the free list
  // twice.
  if (cand->status != PGPeerStatus::Free) peerFree(cand->index);  // the node had no object for it
  return 1;
}

// The self object has no entry, so only its handle is cleared.
void CPGClassPeerEntries::OnDelete(unsigned int privId) {
  if (privId == m_t.count) {
    m_t.self = 0;
    return;
  }
  if (!m_t.valid(privId)) return;
  peerFree(privId);
  m_backlog.RecvBacklogClean(privId);
  m_backlog.SendBacklogClean(privId);
}

void CPGClassPeerEntries::peerFree(unsigned int index) {
  PeerUnit &p = m_t.units[index];
  // Each attached object is unlinked and its peer list cleared, so none keeps pointing at a slot
  // that will be reused.
  while (PGNodeLink *l = pgNodeListPopHead(&p.attached)) {
    m_t.proc->ObjPeerListClear(static_cast<PGNodeObject *>(l->pOwner));
  }
  m_t.SessionRelease(index);
  if (p.statusWaiter) m_t.proc->WaiterFree(p.statusWaiter, nullptr, nullptr);
  if (p.waitPeerWaiter) m_t.proc->WaiterFree(p.waitPeerWaiter, nullptr, nullptr);
  p.statusWaiter = p.waitPeerWaiter = 0;
  p.uFlags = 0;
  p.uObject = 0;
  m_t.StatusSet(index, PGPeerStatus::Free);
  m_t.dispClear(p, ~0u);
  p.pending.clear();
  p.pendingAdds = p.pendingRemoves = 0;
  p.syncUpdates.clear();
  pgNodeListPushTail(&m_t.freeList, &p.tableLink);
  // Losing the server also resets the login record, so the next server starts with no login state
  // left over.
  if (index == m_t.svr) {
    m_login.Rec() = PGPeerLogin{};
    m_t.svr = kPGPeerNone;
  }
}
