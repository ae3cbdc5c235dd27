// Multicast sends and member lists, extension instances, class timers and
// the peer sends of the class services. Section lock held, except ExtResultPost.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/node/CPGNode.h"
#include "tunnel/node/CPGNodeUnits.h"

namespace {
// Builds multicast member lists and sends through them, and handles single-peer sends, extension
// instances and class timers. A multicast unit is taken from m_mcast, filled by mcBuildList from
// its owner object or a given handle list, and only then started; mcastSend later resolves its
// members to peer entries and passes m_peer one message per eligible peer. Member and result
// arrays share slot numbers, so a rebuilt member list must be followed by a check that the results
// still fit. An extension instance ties an extension slot to a class slot, and its results go back
// to that class, either inline or as a queued post.
constexpr unsigned int kModeGroupAll = 255;

// Maps two object flag bits to send flags: 0x40000 gives 1 and 0x80000 gives 8, so an object with
// both set (0xC0000) sends with 9.
unsigned int sendFlagsOf(const PGNodeObject *obj) {
  return ((obj->uFlags & 0x40000) ? 1u : 0u) | ((obj->uFlags & 0x80000) ? 8u : 0u);
}
}  // namespace

// ---- Member lists ----

bool CPGNode::mcBuildList(PGNodeMCast *mc, unsigned int owner, const unsigned int *handles,
                          unsigned int count, unsigned int mode) {
  // Everything that can fail runs before mc is touched, so a false return leaves its old list,
  // mode and owner link as they were.
  PGNodeObject *o = objGet(owner);
  if (!o) return false;
  PGNodeObject *g = objGet(o->uGroup);
  auto groupMembers = [&](unsigned int groupIndex, std::vector<unsigned int> &out) {
    // The first call, with a null buffer, asks only for the count; the second fills the buffer.
    // The final resize drops unused slots if the second count is smaller.
    unsigned int n = 0;
    m_group->MemberListGet(groupIndex, nullptr, &n);
    out.resize(n);
    if (n) m_group->MemberListGet(groupIndex, out.data(), &n);
    out.resize(std::min<size_t>(n, out.size()));
  };
  std::vector<unsigned int> list;
  try {
    if (handles && count > 0) {
      // With a group behind the owner, the handles act as a filter on its members. For members {5,
      // 6, 7} and handles {6, 9}, mode 1 gives {6} and mode 2 gives {5, 7}; handle 9 is no member
      // and never gets in.
      if (g && g->uClass == kPGClassGroup && (mode == 1 || mode == 2)) {
        std::vector<unsigned int> members;
        groupMembers(g->uPrivId, members);
        for (unsigned int m : members) {
          const bool listed = std::find(handles, handles + count, m) != handles + count;
          if (listed == (mode == 1)) list.push_back(m);
        }
      } else {
        // In any other mode the handles are taken as given, duplicates included. Without a group
        // object behind the owner the mode falls back to 0.
        list.assign(handles, handles + count);
        if (!g || g->uClass != kPGClassGroup) mode = 0;
      }
    } else if (g && g->uClass == kPGClassGroup) {
      groupMembers(g->uPrivId, list);
      mode = kModeGroupAll;
    } else if (g && g->uClass == kPGClassPeer) {
      list.push_back(o->uGroup);
      mode = kModeGroupAll;
    } else if (!g && o->uClass == kPGClassPeer) {
      // An owner with no group stands for itself: a peer object sends to itself as the only
      // target, a group object to its own members. The mode stays as passed in.
      list.push_back(owner);
    } else if (!g && o->uClass == kPGClassGroup) {
      groupMembers(o->uPrivId, list);
    } else {
      return false;
    }
  } catch (...) {
    return false;
  }
  const unsigned int n = unsigned(list.size());
  if (n > mc->uCapacity) {
    // Capacity is rounded up to a multiple of 16, so 17 members get 32 slots. The old contents
    // need no copying because the whole list is written below.
    const unsigned int cap = n == 1 ? 16 : (n + 15) / 16 * 16;
    std::unique_ptr<unsigned int[]> array(new (std::nothrow) unsigned int[cap]());
    if (!array) return false;
    mc->members = std::move(array);
    mc->uCapacity = cap;
  }
  if (n) std::copy(list.begin(), list.end(), mc->members.get());
  mc->uCount = n;
  mc->uMode = mode & 0xFF;
  // The link puts the multicast on its owner's list, which objectDelete and objectSetGroup use to
  // free it. A new owner means leaving the old list first; the second branch covers a unit that
  // has the right owner but is not linked.
  if (mc->uOwner != owner) {
    pgNodeListRemove(&mc->ownerLink);
    pgNodeListPushTail(&o->mcasts, &mc->ownerLink);
    mc->uOwner = owner;
  } else if (!mc->ownerLink.pList) {
    pgNodeListPushTail(&o->mcasts, &mc->ownerLink);
  }
  return true;
}

// Returns 0 on failure, with the unit given back. The list is built before the results are fitted,
// because mcastSend indexes results by member slot, and Start comes last so that only a complete
// multicast is started.
unsigned int CPGNode::mcastAlloc(unsigned int owner, unsigned int method, unsigned int prio,
                                 const unsigned int *handles, unsigned int count, unsigned int mode,
                                 unsigned int timeoutSec, unsigned int param) {
  const unsigned int handle = m_mcast.Take();
  if (!handle) return 0;
  PGNodeMCast *mc = m_mcast.At(handle);
  auto giveBack = [&](const char *message) {
    m_mcast.GiveBack(handle);
    pgLogPrint(0, "%s", message);
    return 0u;
  };
  if (!mcBuildList(mc, owner, handles, count, mode))
    return giveBack("Node: Alloc mcast: Attach object failed!");
  if (!m_mcast.ResultsFit(mc)) return giveBack("Node: Alloc mcast: Attach result list failed!");
  m_mcast.Start(mc, method, prio, timeoutSec, param);
  return handle;
}

// Rebuilds the list under the stored owner and mode, so a multicast made with mode 1 or 2 filters
// the group by the new handles in the same way.
unsigned int CPGNode::mcastSetList(unsigned int handle, const unsigned int *handles, unsigned int count) {
  PGNodeMCast *mc = m_mcast.Get(handle);
  if (!mc || !mcBuildList(mc, mc->uOwner, handles, count, mc->uMode)) return 0;
  const unsigned int oldCap = mc->uResultCap;
  if (!m_mcast.ResultsFit(mc)) return 0;
  // A change of capacity invalidates the old records, so the whole array is zeroed; with the same
  // capacity the records stay.
  if (mc->uResultCap != oldCap) std::memset(mc->results.get(), 0, sizeof(PGMCastResult) * mc->uResultCap);
  return 1;
}

// Any output pointer may be null. If the owner no longer resolves, privId receives 0xFFFFFFFF
// while the call still returns 1.
unsigned int CPGNode::mcastGetInfo(unsigned int handle, unsigned int *owner, unsigned int *method,
                                   unsigned int *privId, unsigned int *prio, unsigned int *param) {
  PGNodeMCast *mc = m_mcast.Get(handle);
  if (!mc) return 0;
  if (owner) *owner = mc->uOwner;
  if (method) *method = mc->uMethod;
  if (privId) {
    PGNodeObject *o = objGet(mc->uOwner);
    *privId = o ? o->uPrivId : 0xFFFFFFFF;
  }
  if (prio) *prio = mc->uPrio;
  if (param) *param = mc->uParam;
  return 1;
}

// ---- Sends ----

int CPGNode::mcastSend(unsigned int handle, unsigned int param, const void *data, unsigned int len,
                       unsigned int single, unsigned int flags) {
  PGNodeMCast *mc = m_mcast.Get(handle);
  if (!mc) {
    pgLogDebug("CPGNode::MCastSend: Multicast handle invalid. uMCast=%u", handle);
    pgLogPrint(1, "Node:MCastSend: Multicast handle invalid. uMCast=%u", handle);
    return -1;
  }
  PGNodeObject *owner = objGet(mc->uOwner);
  if (!owner) {
    pgLogDebug("CPGNode::MCastSend: Object index invalid. uObject=%u", mc->uOwner);
    pgLogPrint(1, "Node:MCastSend: Object index invalid. uObject=%u", mc->uOwner);
    return -1;
  }
  // The count restarts with any send that has a valid handle and owner, even if no message goes
  // out below.
  mc->uTimeCount = 0;
  const unsigned int sendFlags = flags | sendFlagsOf(owner);
  // Flag 4 asks for a send without bookkeeping: no result records, no uReported and no pending
  // mark, and the answer depends on attempts alone.
  const bool unrecorded = (flags & 0x4) != 0;
  const unsigned int targets = single ? 1 : mc->uCount;
  if (unrecorded && targets == 0) return -1;
  // Owners of class 0 and 1 are exempt, so their messages also reach peers that are not yet
  // authorised.
  const bool needAuth = owner->uClass >= 2 && m_peer->AuthRequired();
  unsigned int attempts = 0, failures = 0, successes = 0;
  for (unsigned int i = 0; i < targets; ++i) {
    const unsigned int target = single ? single : mc->members[i];
    PGNodeObject *t = nullptr;
    PGPeerEntry *entry = peerOfObject(target, &t);
    // Skipped members count as neither attempt nor failure. The peer's send mask has one bit per
    // class, so an owner of class 3 needs bit 3 (value 8).
    if (!entry || !(entry->uSendMask & (1u << owner->uClass))) continue;
    if (needAuth && entry->uAuthState != kPGPeerAuthorised) continue;
    // The message is rebuilt for each target because the object id is the one that this peer
    // knows, and because Send returns its send word in uWord.
    PGSocketMsg msg{handle,
                    idGet(owner, target),
                    uint16_t(mc->uMethod),
                    uint16_t(param),
                    mc->uPrio,
                    mc->uParam,
                    len,
                    const_cast<void *>(data),
                    0};
    attempts++;
    const int r = m_peer->Send(t->uPrivId, &msg, sendFlags, unrecorded ? 1 : 0, mc->uOwner);
    if (r < 1) {
      failures++;
    } else {
      successes++;
    }
    if (unrecorded) continue;
    // The target's record: its slot in the member array.
    unsigned int *end = mc->members.get() + mc->uCount;
    // A single target may be outside the member list; it is still sent to, but then has no slot
    // and leaves no record.
    unsigned int *at = single ? std::find(mc->members.get(), end, target) : mc->members.get() + i;
    if (at == end || !mc->results) continue;
    PGMCastResult &rec = mc->results[at - mc->members.get()];
    rec.iResult = r;
    rec.uSendWord = r >= 1 ? msg.uWord : 0;
    if (r >= 1) rec.u64Queued += unsigned(r);
  }
  if (unrecorded) return attempts ? int(failures) : -1;
  // Members without a successful send are counted as reported, including the skipped ones. With 5
  // members, 3 sent, 1 failed and 1 skipped, uReported becomes 2 while the return value is 1. A
  // single send to one of 5 members sets it to 4.
  mc->uReported = mc->uCount > successes ? mc->uCount - successes : 0;
  // With no success the multicast is not marked pending. The result is the failure count, or -1 if
  // nobody could even be tried.
  if (!successes) return failures ? int(failures) : -1;
  m_mcast.MarkPending(mc);
  return int(failures);
}

// Sends to one peer outside any multicast, hence handle 0 in the message. Returns -4 for missing
// data, -3 for an unknown peer or object, otherwise the result of Send. A null prio means priority
// 4; prio and word are written only on success.
int CPGNode::peerSend(unsigned int peer, unsigned int *prio, unsigned int object, unsigned int method,
                      unsigned int param, unsigned int value, unsigned int *word, const void *data,
                      unsigned int len, unsigned int option) {
  if (!data || !len) return -4;
  PGNodeObject *p = objGet(peer);
  PGNodeObject *o = objGet(object);
  if (!p || !o) return -3;
  PGSocketMsg msg{0,
                  idGet(o, peer),
                  uint16_t(method),
                  uint16_t(param),
                  prio ? *prio : 4u,
                  value,
                  len,
                  const_cast<void *>(data),
                  0};
  const int r = m_peer->Send(p->uPrivId, &msg, sendFlagsOf(o), option, object);
  if (r > 0) {
    if (prio) *prio = msg.uPrio;
    if (word) *word = msg.uWord;
  }
  return r;
}

int CPGNode::peerReceive(unsigned int peer, unsigned int *prio, unsigned int *object, unsigned int *method,
                         unsigned int *param, unsigned int *value, unsigned int *word, void *buf,
                         unsigned int size, unsigned int filter, unsigned int flags) {
  if (!buf || !size) return -4;
  PGNodeObject *p = objGet(peer);
  if (!p) {
    pgLogDebug("CPGNode::PeerReceive, Bad peer object. uPeer=%u", peer);
    return -3;
  }
  // object, method and prio are inputs as well as outputs, so callers must set them before the
  // call. Null pointers stand for object 0, method 0xFFFF and priority 4.
  PGSocketMsg msg{
      0, object ? *object : 0u, uint16_t(method ? *method : 0xFFFFu), 0, prio ? *prio : 4u, 0, size, buf, 0};
  // The filter packs two 16-bit values, low half first: 0x00020005 is passed on as 5 and 2.
  const int r = m_peer->Receive(p->uPrivId, &msg, flags, filter & 0xFFFF, filter >> 16);
  // Flag 1 has the message fields copied out even when nothing was received; without it the
  // outputs keep their input values.
  if (r > 0 || (flags & 1)) {
    if (prio) *prio = msg.uPrio;
    if (object) *object = msg.uObject;
    if (method) *method = msg.usMethod;
    if (param) *param = msg.usParam;
    if (value) *value = msg.uValue;
    if (word) *word = msg.uWord;
  }
  return r;
}

// ---- Extension instances ----

unsigned int CPGNode::extInstAlloc(unsigned int slot, const char *path, const char *option,
                                   unsigned int value, unsigned int instValue, unsigned int classIndex) {
  // The handle is allocated before OnOpen because the extension is given it. If the open fails or
  // yields no instance, the handle goes back unused.
  const unsigned int handle = m_extInsts.Alloc();
  if (!handle) return 0;
  ExtInst *e = m_extInsts.At(pgHandleIndex(handle));
  void *inst = nullptr;
  if (slot < kSlots && m_ext[slot].ext) {
    if (!m_ext[slot].ext->OnOpen(&inst, path, option, value, handle, 0) || !inst) {
      m_extInsts.PutBack(handle);
      return 0;
    }
  }
  // A slot without an extension still gives a valid handle with a null instance; extInstCall then
  // answers 0 for it.
  e->pInst = inst;
  e->uSlot = slot;
  e->uValue = instValue;
  e->uClass = classIndex;
  pgNodeListPushTail(&m_extUsed, &e->link);
  return handle;
}

void CPGNode::extInstFree(unsigned int handle, unsigned int v0, unsigned int v1) {
  ExtInst *e = m_extInsts.Get(handle);
  if (!e) return;
  // OnClose runs while the handle still resolves and the fields are intact. Only afterwards is the
  // instance emptied, unlinked from the used list and its handle freed.
  if (e->uSlot < kSlots && m_ext[e->uSlot].ext && e->pInst) m_ext[e->uSlot].ext->OnClose(e->pInst, v0, v1);
  e->pInst = nullptr;
  e->uSlot = e->uClass = 0xFFFF;
  e->uValue = 0;
  pgNodeListRemove(&e->link);
  m_extInsts.Free(handle);
}

// A result of 0 also covers a stale handle, an empty extension slot and an instance that was never
// opened.
int CPGNode::extInstCall(ExtOp op, unsigned int handle, unsigned int value, void *data, unsigned int *len,
                         uint64_t offset) {
  ExtInst *e = m_extInsts.Get(handle);
  if (!e || e->uSlot >= kSlots || !m_ext[e->uSlot].ext || !e->pInst) return 0;
  IPGExt *ext = m_ext[e->uSlot].ext;
  switch (op) {
    case ExtOp::Write:
      return ext->OnWrite(e->pInst, value, data, len, offset);
    case ExtOp::Read:
      return ext->OnRead(e->pInst, value, data, len, offset);
    case ExtOp::Ctrl:
      return ext->OnStatus(e->pInst, value, data, len, offset);
  }
  return 0;
}

unsigned int CPGNode::extResultPost(unsigned int inst, unsigned int v0, unsigned int v1, void *ptr) {
  if (!m_running) return 0;
  return m_disp.ExtPost(PGNodeExtResult{inst, v0, v1, ptr}) ? 1 : 0;
}

// The caller holds no engine lock, so the section lock may be taken here. It
// is only tried: while another thread holds it the result is queued as a
// post (a thread that stops the modules may hold it and wait for this one).
unsigned int CPGNode::extResultDeliver(unsigned int inst, unsigned int v0, unsigned int v1, void *ptr) {
  if (!m_running) return 0;
  std::unique_lock lock(m_sectDisp, std::try_to_lock);
  // m_running is tested again because a stop may have come between the first test and getting the
  // lock. The lock is released before posting, and the post then makes its own check.
  if (!lock.owns_lock() || !m_running) {
    if (lock.owns_lock()) lock.unlock();
    return extResultPost(inst, v0, v1, ptr);
  }
  ExtInst *e = m_extInsts.Get(inst);
  if (e && e->uClass < kSlots && m_class[e->uClass].cls) {
    // While m_inline is set, objectNotify and objectDispSet only keep their events instead of
    // raising the dispatch thread; inlinePass follows the callback to deal with them.
    m_inline = true;
    m_class[e->uClass].cls->OnExtResult(inst, v0, v1, ptr, e->uValue);
    inlinePass();
  }
  // A result for an instance or class that is gone is dropped and still counts as delivered.
  return 1;
}

// ---- Class timers and lookup ----

unsigned int CPGNode::classTimerSet(unsigned int slot, unsigned int seconds) {
  if (slot >= kSlots || !m_class[slot].cls) return 0;
  ClassSlot &s = m_class[slot];
  s.uPeriod = pgNodeSecondsToSteps(seconds);
  // The random start between 0 and 9 steps spreads classes that set the same period at the same
  // moment.
  s.uTimeCount = pgRand32() % 10;
  // onTimerList mirrors membership in m_timerList, so a slot is listed at most once and a new
  // period for a running timer changes only the numbers. A period of 0 takes the slot off.
  if (s.uPeriod && !s.onTimerList) {
    try {
      m_timerList.push_back(slot);
    } catch (...) {
      return 0;
    }
    s.onTimerList = true;
  } else if (!s.uPeriod && s.onTimerList) {
    m_timerList.erase(std::remove(m_timerList.begin(), m_timerList.end(), slot), m_timerList.end());
    s.onTimerList = false;
  }
  return 1;
}

// Returns the first slot whose class reports this name, or 0xFFFF for a null or unknown name;
// empty slots are passed over.
unsigned int CPGNode::classFind(const char *name) {
  if (!name) return 0xFFFF;
  for (unsigned int i = 0; i < kSlots; ++i) {
    const char *n = m_class[i].cls ? m_class[i].cls->GetName() : nullptr;
    if (n && std::strcmp(n, name) == 0) return i;
  }
  return 0xFFFF;
}
