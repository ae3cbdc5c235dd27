/*
 * Keeps multicast units and waiters in fixed tables and threads them onto lists through links
 * inside the units. A multicast unit is taken, given its members by the node and listed by Start;
 * MarkPending then starts its clock, which StepTimeout advances until it expires or the unit is
 * reset or freed. Waiters run on a simpler clock of their own from allocation to expiry. The node
 * drives both clocks by fetching a list of handles and stepping them one by one.
 */
#include "tunnel/node/PGNodeMCast.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "PGLog.h"

bool PGNodeMCasts::Init(unsigned int count) {
  if (!m_mcasts.Init(count)) return false;
  for (unsigned int i = 0; i < count; ++i) {
    PGNodeMCast *mc = m_mcasts.At(i);
    mc->uIndex = i;
    // Each link points back to its unit, which is how a list walk gets from a link to the unit
    // holding it.
    mc->allocLink.pOwner = mc->ownerLink.pOwner = mc->pendLink.pOwner = mc;
  }
  return true;
}

bool PGNodeMCasts::InitWaiters(unsigned int count) {
  if (!m_waiters.Init(count)) return false;
  for (unsigned int i = 0; i < count; ++i) m_waiters.At(i)->link.pOwner = m_waiters.At(i);
  return true;
}

void PGNodeMCasts::Clean() {
  // The list heads are emptied along with the tables, since they point at links inside the table's
  // units.
  m_waiterUsed = PGNodeList{};
  m_waiters.Clean();
  m_alloc = m_pending = PGNodeList{};
  m_mcasts.Clean();
}

// ---- Multicast units ----

unsigned int PGNodeMCasts::Take() {
  const unsigned int handle = m_mcasts.Alloc();
  if (!handle) pgLogPrint(0, "Node: Alloc mcast: No free mcast unit!");
  return handle;
}

// For a unit that Start has not listed yet: only the owner link is undone, so a started unit would
// stay on the allocated list. Use Free for those.
void PGNodeMCasts::GiveBack(unsigned int handle) {
  PGNodeMCast *mc = At(handle);
  pgNodeListRemove(&mc->ownerLink);
  mc->uOwner = 0;
  m_mcasts.PutBack(handle);
}

bool PGNodeMCasts::ResultsFit(PGNodeMCast *mc) {
  if (mc->uResultCap == mc->uCapacity) return true;
  mc->results.reset();
  // Zeroed before the new allocation, so that a failure leaves a capacity matching the missing
  // array.
  mc->uResultCap = 0;
  if (!mc->uCapacity) return true;
  mc->results.reset(new (std::nothrow) PGMCastResult[mc->uCapacity]());
  if (!mc->results) return false;
  mc->uResultCap = mc->uCapacity;
  return true;
}

void PGNodeMCasts::Start(PGNodeMCast *mc, unsigned int method, unsigned int prio, unsigned int timeoutSec,
                         unsigned int param) {
  // A reused unit may still hold the records of its previous use.
  if (mc->uResultCap) std::memset(mc->results.get(), 0, sizeof(PGMCastResult) * mc->uResultCap);
  mc->uReported = 0;
  mc->uMethod = method;
  mc->uPrio = prio & 0xFF;
  mc->uTimeout = pgNodeSecondsToSteps(timeoutSec);
  mc->uTimeCount = 0;
  mc->uParam = param;
  pgNodeListPushTail(&m_alloc, &mc->allocLink);
}

void PGNodeMCasts::Free(unsigned int handle) {
  PGNodeMCast *mc = Get(handle);
  if (!mc) return;
  // Arrays for up to four members stay with the unit for its next use; larger ones are released.
  if (mc->uCapacity > 4) {
    mc->members.reset();
    mc->results.reset();
    mc->uCapacity = mc->uResultCap = 0;
  }
  mc->uCount = 0;
  pgNodeListRemove(&mc->ownerLink);
  mc->uOwner = 0;
  pgNodeListRemove(&mc->pendLink);
  pgNodeListRemove(&mc->allocLink);
  m_mcasts.Free(handle);
}

void PGNodeMCasts::FreeOwned(PGNodeList *owned) {
  // Free takes the unit off this list, so the head moves on each round. The branch for a unit
  // without a handle must unlink it itself, or the loop would never end.
  while (PGNodeLink *l = owned->pHead) {
    const unsigned int handle = HandleOf(pgNodeLinkOwner<PGNodeMCast>(l));
    if (!handle) {  // never expected: a free unit on an owner's list
      pgNodeListRemove(l);
      continue;
    }
    Free(handle);
  }
}

void PGNodeMCasts::Reset(unsigned int handle) {
  PGNodeMCast *mc = Get(handle);
  if (!mc) return;
  if (mc->uResultCap) std::memset(mc->results.get(), 0, sizeof(PGMCastResult) * mc->uResultCap);
  pgNodeListRemove(&mc->pendLink);
}

unsigned int PGNodeMCasts::Enum(unsigned int handle, unsigned int forward) {
  PGNodeMCast *mc = Get(handle);
  if (!mc) return 0;
  PGNodeLink *l = forward ? mc->ownerLink.pNext : mc->ownerLink.pPrev;
  return l ? HandleOf(pgNodeLinkOwner<PGNodeMCast>(l)) : 0;
}

unsigned int PGNodeMCasts::GetList(unsigned int handle, unsigned int *handles, unsigned int *count) {
  PGNodeMCast *mc = Get(handle);
  if (!mc || !count || (!handles && *count)) return 0;
  // On entry *count is the room in handles, on return the number copied. Five members with room
  // for 3 give the first 3, with no sign that more exist.
  const unsigned int n = std::min(mc->uCount, *count);
  if (n) std::copy(mc->members.get(), mc->members.get() + n, handles);
  *count = n;
  return 1;
}

// For members A, B, C with iResult 1, 0, 1, mode 1 and room for 8 return B alone and a count of 1;
// results may be null there. Mode 0 asked about B and a stranger X fills in B's record and a
// zeroed one, leaving the count alone.
unsigned int PGNodeMCasts::GetResult(unsigned int handle, unsigned int *handles, PGMCastResult *results,
                                     unsigned int *count, unsigned int mode) {
  PGNodeMCast *mc = Get(handle);
  if (!mc || mode > 1 || !count || !handles || (mode == 0 && !results)) return 0;
  if (!mc->results) {
    *count = 0;
    return 1;
  }
  if (mode == 1) {
    unsigned int listed = 0;
    for (unsigned int i = 0; i < mc->uCount && listed < *count; ++i) {
      if (mc->results[i].iResult >= 1) continue;
      handles[listed] = mc->members[i];
      if (results) results[listed] = mc->results[i];
      listed++;
    }
    *count = listed;
    return 1;
  }
  for (unsigned int i = 0; i < *count; ++i) {
    unsigned int *end = mc->members.get() + mc->uCount;
    unsigned int *at = std::find(mc->members.get(), end, handles[i]);
    results[i] = at != end ? mc->results[at - mc->members.get()] : PGMCastResult{};
  }
  return 1;
}

void PGNodeMCasts::MarkPending(PGNodeMCast *mc) {
  // A unit already pending keeps its place; linking it twice would corrupt the list.
  if (!mc->pendLink.pList) pgNodeListPushTail(&m_pending, &mc->pendLink);
}

// Returns a copy, so the caller can step units and let them leave the list without breaking its
// walk.
std::vector<unsigned int> PGNodeMCasts::PendingHandles() const {
  std::vector<unsigned int> handles;
  for (PGNodeLink *l = m_pending.pHead; l; l = l->pNext)
    handles.push_back(HandleOf(pgNodeLinkOwner<PGNodeMCast>(l)));
  return handles;
}

bool PGNodeMCasts::StepTimeout(unsigned int handle) {
  PGNodeMCast *mc = Get(handle);
  if (!mc || !mc->pendLink.pList || mc->uTimeout == kPGNodeNoTimeout) return false;
  // A time-out of 1 second is 10 steps and expires on the tenth; one of 0 expires on the first.
  if (++mc->uTimeCount < mc->uTimeout) return false;
  pgNodeListRemove(&mc->pendLink);
  mc->uTimeCount = 0;
  return true;
}

// ---- Waiters ----

unsigned int PGNodeMCasts::WaiterAlloc(unsigned int key, unsigned int timeoutSec, unsigned int v0,
                                       unsigned int v1) {
  if (!key) return 0;
  const unsigned int handle = m_waiters.Alloc();
  if (!handle) {
    pgLogPrint(0, "Node: Alloc waiter: No free waiter unit!");
    return 0;
  }
  PGNodeWaiter *w = m_waiters.At(pgHandleIndex(handle));
  w->uKey = key;
  w->uTimeout = pgNodeSecondsToSteps(timeoutSec);
  w->uCount = 0;
  w->uValue0 = v0;
  w->uValue1 = v1;
  w->uHandle = handle;
  pgNodeListPushTail(&m_waiterUsed, &w->link);
  return handle;
}

unsigned int PGNodeMCasts::WaiterFree(unsigned int handle, unsigned int *v0, unsigned int *v1) {
  PGNodeWaiter *w = m_waiters.Get(handle);
  if (!w) return 0;
  if (v0) *v0 = w->uValue0;
  if (v1) *v1 = w->uValue1;
  // Saved first, because the next line clears it and it is the return value.
  const unsigned int key = w->uKey;
  w->uKey = w->uTimeout = w->uCount = 0;
  pgNodeListRemove(&w->link);
  m_waiters.Free(handle);
  return key;
}

unsigned int PGNodeMCasts::WaiterSetTimeout(unsigned int handle, unsigned int seconds) {
  PGNodeWaiter *w = m_waiters.Get(handle);
  if (!w) return 0;
  w->uTimeout = pgNodeSecondsToSteps(seconds);
  return 1;
}

unsigned int PGNodeMCasts::WaiterFind(unsigned int handle, unsigned int key, unsigned int *v0,
                                      unsigned int *v1) {
  PGNodeWaiter *from = m_waiters.Get(handle);
  // A walk continues from the given waiter's link, in order of allocation.
  for (PGNodeLink *l = from ? from->link.pNext : m_waiterUsed.pHead; l; l = l->pNext) {
    PGNodeWaiter *w = pgNodeLinkOwner<PGNodeWaiter>(l);
    if (key && w->uKey != key) continue;
    if (v0) *v0 = w->uValue0;
    if (v1) *v1 = w->uValue1;
    return w->uHandle;
  }
  return 0;
}

std::vector<unsigned int> PGNodeMCasts::WaiterHandles() const {
  std::vector<unsigned int> handles;
  for (PGNodeLink *l = m_waiterUsed.pHead; l; l = l->pNext)
    handles.push_back(pgNodeLinkOwner<PGNodeWaiter>(l)->uHandle);
  return handles;
}

bool PGNodeMCasts::WaiterStep(unsigned int handle, Expired &out) {
  PGNodeWaiter *w = m_waiters.Get(handle);
  if (!w) return false;
  w->uCount++;
  if (w->uTimeout == kPGNodeNoTimeout || w->uCount < w->uTimeout) return false;
  // Copied out before WaiterFree clears the key, so the caller can still notify the key's object.
  out = Expired{w->uKey, w->uValue0, w->uValue1};
  WaiterFree(handle, nullptr, nullptr);
  return true;
}
