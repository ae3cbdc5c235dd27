// Per-peer object ids: under which id each remote peer knows an object.
// Kind 2 is an array indexed by the peer's entry index, kind 1 a short list
// of {id, flags, peer handle} that turns into an array when it overflows,
// kind 0 a peer object's own id, kind 3 nothing. Section lock held.

#include <algorithm>
#include <new>

#include "PGLog.h"
#include "tunnel/node/CPGNode.h"

namespace {
// Keeps the ids under which remote peers know local objects and finds an object from such an id.
// idSet and idClear change the store, idGet reads it for sends, and objPeerSetID and
// objPeerCleanID also queue a notification. Arrays are indexed by the peer's entry index and lists
// searched by peer handle, so uPeer matters only in lists. Id 0 reads as no id.
constexpr unsigned int kListStoreMax = 32;
// Tells a slot that was set, even to id 0, from one never set or cleared since.
constexpr unsigned int kIdSynced = 1;
}  // namespace

bool CPGNode::idStoreCreate(PGNodeObject *obj, unsigned int kind) {
  // The old store goes first, so existing ids are lost even if the new allocation fails.
  idStoreFree(obj);
  unsigned int count = 0;
  if (kind == kPGIdArray) count = peerMax();
  // With 1000 possible peers a list gets 32 slots, with 10 it gets 10. The slots start zeroed, and
  // uPeer 0 marks a free one.
  if (kind == kPGIdList) count = std::min(peerMax(), kListStoreMax);
  if (count) {
    obj->ids.reset(new (std::nothrow) PGPeerIdSlot[count]());
    if (!obj->ids) return false;
  }
  obj->uIdKind = kind;
  obj->uIdCount = count;
  return true;
}

void CPGNode::idStoreFree(PGNodeObject *obj) {
  obj->ids.reset();
  obj->single = PGPeerIdSlot{};
  obj->uIdKind = kPGIdNone;
  obj->uIdCount = 0;
}

// Sets the id of a stored slot; 1 when the store changed.
static unsigned int idSlotSet(PGPeerIdSlot &slot, unsigned int id) {
  if (slot.uId != id) {
    slot.uId = id;
    slot.uFlags |= kIdSynced;
    return 1;
  }
  // Setting id 0 in a fresh slot counts as a change the first time, because the flag is new, and
  // as none the second time.
  if (!(slot.uFlags & kIdSynced)) {
    slot.uFlags |= kIdSynced;
    return 1;
  }
  return 0;
}

// Returns 1 only if the store changed; an unknown peer or one beyond the entry range gives 0.
unsigned int CPGNode::idSet(PGNodeObject *obj, unsigned int id, unsigned int peer) {
  PGNodeObject *p = peer ? objGet(peer) : nullptr;
  const unsigned int max = peerMax();
  unsigned int ret = 0;
  if (p && p->uPrivId < max) {
    switch (obj->uIdKind) {
      case kPGIdArray:
        ret = p->uPrivId < obj->uIdCount ? idSlotSet(obj->ids[p->uPrivId], id) : 0;
        break;
      case kPGIdSingle:
        ret = p == obj ? idSlotSet(obj->single, id) : 0;
        break;
      case kPGIdList: {
        PGPeerIdSlot *freeSlot = nullptr;
        PGPeerIdSlot *found = nullptr;
        // The search goes on past the first free slot, since the peer may have an entry further on
        // and must not get a second one.
        for (unsigned int i = 0; i < obj->uIdCount && !found; ++i) {
          PGPeerIdSlot &s = obj->ids[i];
          if (s.uPeer == peer) found = &s;
          if (!s.uPeer && !freeSlot) freeSlot = &s;
        }
        if (found) {
          ret = idSlotSet(*found, id);
        } else if (freeSlot) {
          *freeSlot = PGPeerIdSlot{id, kIdSynced, peer};
          ret = 1;
        } else {
          // The list is full, as when a 33rd peer comes to 32 slots: it becomes an array with one
          // slot per possible peer. Failing to allocate leaves the list as it was and returns 0.
          std::unique_ptr<PGPeerIdSlot[]> array(new (std::nothrow) PGPeerIdSlot[max]());
          if (!array) break;
          for (unsigned int i = 0; i < obj->uIdCount; ++i) {
            PGNodeObject *q = objGet(obj->ids[i].uPeer);
            // Entries whose peer object is gone are dropped. The others move to their peer's
            // index, which replaces the stored handle.
            if (q && q->uPrivId < max)
              array[q->uPrivId] = PGPeerIdSlot{obj->ids[i].uId, obj->ids[i].uFlags, 0};
          }
          obj->ids = std::move(array);
          obj->uIdKind = kPGIdArray;
          obj->uIdCount = max;
          idSlotSet(obj->ids[p->uPrivId], id);
          ret = 1;
        }
        break;
      }
      default:
        break;
    }
  }
  pgLogPrint(3, "Node: ObjPeerListSetObjID: sObject=%s, uPeer=%u, uObjPeer=%u, uIDMode=%u, uRet=%u",
             obj->name.Str(), peer, id, obj->uIdKind, ret);
  return ret;
}

void CPGNode::idClear(PGNodeObject *obj, unsigned int peer) {
  PGNodeObject *p = objGet(peer);
  if (!p) return;
  switch (obj->uIdKind) {
    case kPGIdArray:
      if (p->uPrivId < obj->uIdCount) obj->ids[p->uPrivId] = PGPeerIdSlot{};
      break;
    case kPGIdSingle:
      if (p == obj) obj->single = PGPeerIdSlot{};
      break;
    case kPGIdList:
      for (unsigned int i = 0; i < obj->uIdCount; ++i) {
        if (obj->ids[i].uPeer == peer) {
          // uPeer stays, so the slot remains reserved for this peer and the next idSet finds it
          // again.
          obj->ids[i].uId = 0;
          obj->ids[i].uFlags = 0;
        }
      }
      break;
    default:
      break;
  }
}

// Returns 0, with flags 0, if the peer is unknown or has no slot, so callers cannot tell this from
// a cleared id.
unsigned int CPGNode::idGet(const PGNodeObject *obj, unsigned int peer, unsigned int *flags) {
  PGNodeObject *p = objGet(peer);
  const PGPeerIdSlot *slot = nullptr;
  if (p) {
    switch (obj->uIdKind) {
      case kPGIdArray:
        if (p->uPrivId < obj->uIdCount) slot = &obj->ids[p->uPrivId];
        break;
      case kPGIdSingle:
        if (p == obj) slot = &obj->single;
        break;
      case kPGIdList:
        for (unsigned int i = 0; i < obj->uIdCount && !slot; ++i) {
          if (obj->ids[i].uPeer == peer) slot = &obj->ids[i];
        }
        break;
      default:
        break;
    }
  }
  if (flags) *flags = slot ? slot->uFlags : 0;
  return slot ? slot->uId : 0;
}

unsigned int CPGNode::objPeerSetID(unsigned int object, unsigned int id, unsigned int peer) {
  PGNodeObject *obj = objGet(object);
  if (!obj) return 0;
  const unsigned int ret = idSet(obj, id, peer);
  // The notification is queued even when the id did not change; its last value says whether there
  // is an id now.
  objectNotify(object, kPGNotifyPeerID, peer, id != 0 ? 1 : 0);
  return ret;
}

void CPGNode::objPeerCleanID(unsigned int object, unsigned int peer) {
  PGNodeObject *obj = objGet(object);
  if (!obj) return;
  PGNodeObject *p = peer ? objGet(peer) : nullptr;
  if (p && p->uPrivId < peerMax()) idClear(obj, peer);
  objectNotify(object, kPGNotifyPeerID, peer, 0);
}

unsigned int CPGNode::objPeerIsSync(unsigned int object, unsigned int peer, unsigned int *sync) {
  PGNodeObject *obj = objGet(object);
  if (!obj) return 0;
  // Peer 0 on a peer object means the object itself, where its single id is kept.
  if (peer == 0 && obj->uClass == kPGClassPeer) peer = object;
  PGNodeObject *p = objGet(peer);
  if (!p) return 0;
  // A peer object beyond the entry range has no stored id and is reported as synced. With an
  // unknown handle the call returns 0 and leaves sync untouched.
  unsigned int flag = 1;
  if (p->uPrivId < peerMax()) flag = idGet(obj, peer) != 0 ? 1 : 0;
  if (sync) *sync = flag;
  return 1;
}

unsigned int CPGNode::objPeerListAlloc(unsigned int object) {
  PGNodeObject *obj = objGet(object);
  if (!obj) return 0;
  if (obj->uClass != kPGClassPeer) return 1;
  // Replaces a peer object's store with a list, dropping the ids held so far, and puts it among
  // the objects whose ids objectDelete clears when a peer goes. Objects of other classes return
  // early and keep their store.
  if (!idStoreCreate(obj, kPGIdList)) return 0;
  m_objects.ListPeerIds(obj);
  return 1;
}

unsigned int CPGNode::peerCleanID(unsigned int peer, unsigned int id) {
  PGNodeObject *p = objGet(peer);
  if (!p) return 0;
  // Id 0 means "no id": it names no object.
  if (p->uPrivId >= peerMax() || id == 0) return 1;
  // Searches the live objects for the one this peer knows by the id, clears it and sends a sync
  // report. The search stops at the first match, and no match is still a success.
  for (PGNodeLink *l = m_objects.Live().pHead; l; l = l->pNext) {
    PGNodeObject *obj = pgNodeLinkOwner<PGNodeObject>(l);
    if (idGet(obj, peer) != id) continue;
    const unsigned int handle = m_objects.HandleOf(obj);
    idClear(obj, peer);
    m_peer->SendSyncReport(handle, peer, 1);
    pgLogPrint(2, "Node: PeerCleanID: sObj=%s, uObjLocal=%u, uObjPeer=%u, uPeer=%u", obj->name.Str(), handle,
               id, peer);
    break;
  }
  return 1;
}
