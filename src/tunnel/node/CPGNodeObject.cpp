// The node's object table: add, delete, find and enumerate, groups and the
// group cache, and the per-peer object ids. Every function here runs with
// the section lock held.

#include <algorithm>
#include <cstring>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/node/CPGNode.h"
#include "tunnel/node/CPGNodeUnits.h"

// Manages the node's objects and keeps class modules, groups, peers and multicasts in step with
// them. objectAdd takes a unit, has the class module accept it, gives it an id store and name,
// links it and attaches it to its group; objectDelete undoes this. Objects attached to a deleted
// peer are remembered under the peer's name and attached again when a peer of that name is added.
// Class callbacks may delete objects, so handles are resolved again after some of them.
// Notifications and dispatch bits are queued or marked here, and m_inline decides whether the
// dispatch thread is raised at once.
PGNodeObject *CPGNode::objGet(unsigned int handle) {
  return m_objects.Get(handle);
}

// Gives null for a null object, an out-of-range class or an empty class slot, so callers can pass
// the result of objGet unchecked.
IPGClass *CPGNode::objClass(const PGNodeObject *obj) {
  return obj && obj->uClass < kSlots ? m_class[obj->uClass].cls : nullptr;
}

unsigned int CPGNode::peerMax() {
  return m_peer->PeerMax();
}

PGPeerEntry *CPGNode::peerEntry(unsigned int index) {
  return index < peerMax() ? m_peer->PeerEntry(index) : nullptr;
}

// The peer entry of a peer object (class 0); null for any other object.
PGPeerEntry *CPGNode::peerOfObject(unsigned int handle, PGNodeObject **peerObj) {
  PGNodeObject *obj = objGet(handle);
  // The object is handed out before the class check, so it may be non-null although no entry is
  // returned; callers should rely on the entry.
  if (peerObj) *peerObj = obj;
  if (!obj || obj->uClass != kPGClassPeer) return nullptr;
  return peerEntry(obj->uPrivId);
}

// ---- Add, find, enumerate, delete ----

bool CPGNode::groupAcceptable(const PGNodeObject *obj, unsigned int group, const char **why) {
  PGNodeObject *g = objGet(group);
  if (!g) return true;  // an invalid handle is kept but attaches nothing
  if (g->uClass == kPGClassGroup) {
    if (obj->uClass == kPGClassGroup) {
      *why = "Node: Add object: PG_CLASS_Group object can only attach to peer object as group!";
      return false;
    }
    return true;
  }
  if (g->uClass == kPGClassPeer) {
    PGPeerEntry *entry = peerEntry(g->uPrivId);
    if (entry && !(entry->ucFlag & kPGPeerFlagNoAttach)) return true;
    *why = "Node: Add object: Attach peer object failed!";
    return false;
  }
  *why = "Node: Add object: Invalid group object class!";
  return false;
}

// Links the object into the group or peer through groupLink. A handle that resolves to nothing
// counts as success, matching groupAcceptable.
bool CPGNode::groupAttach(PGNodeObject *obj, unsigned int group) {
  PGNodeObject *g = objGet(group);
  if (!g) return true;
  if (g->uClass == kPGClassGroup) return m_group->AttachObject(g->uPrivId, &obj->groupLink) != 0;
  if (g->uClass == kPGClassPeer) return m_peer->AttachObject(g->uPrivId, &obj->groupLink) != 0;
  return false;
}

// Finds the list to leave through obj->uGroup, so it must run before that field is changed.
void CPGNode::groupDetach(PGNodeObject *obj) {
  PGNodeObject *g = objGet(obj->uGroup);
  if (!g) return;
  if (g->uClass == kPGClassGroup) {
    m_group->DetachObject(g->uPrivId, &obj->groupLink);
  } else if (g->uClass == kPGClassPeer) {
    m_peer->DetachObject(g->uPrivId, &obj->groupLink);
  }
}

unsigned int CPGNode::objectAdd(const char *name, unsigned int classIndex, unsigned int group,
                                unsigned int flags, IPGNodeProc *objProc) {
  if (!name || !*name) return 0;
  if (unsigned int existing = m_objects.Find(name)) {
    // Adding an existing name again with the same class returns the existing handle; the new
    // group, flags and proc are ignored.
    if (objGet(existing)->uClass == classIndex) return existing;
    pgLogPrint(0, "Node: Add object: Object name exist, but different class!");
    return 0;
  }
  const unsigned int handle = m_objects.Take();
  if (!handle) {
    pgLogPrint(0, "Node: Add object: No free object unit!");
    return 0;
  }
  PGNodeObject *obj = m_objects.At(handle);
  // Covers failures before the module's OnAdd has succeeded: the unit only has to go back to the
  // table.
  auto fail = [&](const char *message) {
    m_objects.PutBack(handle);
    pgLogPrint(0, "%s", message);
    return 0u;
  };
  if (classIndex >= kSlots || !m_class[classIndex].cls) return fail("Node: Add object: Invalid class!");
  IPGClass *cls = m_class[classIndex].cls;
  obj->uClass = classIndex;  // for the group checks below; reset on failure
  const char *why = nullptr;
  const bool groupOk = groupAcceptable(obj, group, &why);
  obj->uClass = kPGObjClassFree;
  if (!groupOk) return fail(why);

  unsigned int privId = kPGObjPrivFree;
  if (!cls->OnAdd(handle, group, flags, &privId)) {
    m_objects.PutBack(handle);
    pgLogPrint(0, "Node: Add object: Call class OnAdd failed, uClass=%u", classIndex);
    return 0;
  }
  // The class module has taken the object: a later failure must tell it.
  auto failAdded = [&](const char *message) {
    cls->OnDelete(privId);
    idStoreFree(obj);
    obj->name.Assign("");
    return fail(message);
  };
  // Peer objects keep one id of their own unless flag 1 asks for a slot per peer; objects of other
  // classes start with the short list.
  const unsigned int kind = classIndex == kPGClassPeer ? ((flags & 1) ? kPGIdArray : kPGIdSingle) : kPGIdList;
  if (!idStoreCreate(obj, kind)) return failAdded("Node: Add object: Alloc object list failed!");
  obj->name.Assign(name);
  // A shorter stored name reveals that Assign failed, since it is not checked by a return value
  // here.
  if (obj->name.Length() != std::strlen(name))
    return failAdded("Node: Add object: Assign object name failed!");

  obj->proc = objProc;
  obj->uClass = classIndex;
  obj->uGroup = group;
  obj->uFlags = flags;
  obj->uParam1 = 0;
  obj->uDispBits = 0;
  obj->uPrivId = privId;
  // From here on the object is in the table and counted, so a later failure has to go through
  // objectDelete rather than failAdded.
  m_objects.Link(obj);
  m_class[classIndex].uObjCount++;

  if (PGNodeObject *g = objGet(group)) {
    if (!groupAttach(obj, group)) {
      objectDelete(handle);
      pgLogPrint(0, g->uClass == kPGClassGroup ? "Node: Add object: Attach group object failed!"
                                               : "Node: Add object: Attach peer object failed!");
      return 0;
    }
  }
  // Objects cached under this name when an earlier peer was deleted are attached before the module
  // learns that the peer was added.
  if (classIndex == kPGClassPeer) groupCacheReuse(handle, name);
  cls->OnNotify(privId, kPGNotifyAdded, 0, 0);
  // OnNotify may have deleted the object, so the handle is returned only if it still resolves.
  return objGet(handle) ? handle : 0;
}

unsigned int CPGNode::objectGetName(unsigned int object, char *buf, unsigned int size) {
  PGNodeObject *obj = objGet(object);
  // The terminating zero must fit too: a name of 8 characters needs a buffer of 9. A short buffer
  // gets nothing rather than a cut name.
  if (!obj || !buf || size == 0 || obj->name.Length() >= size) return 0;
  std::memcpy(buf, obj->name.Str(), obj->name.Length() + 1);
  return 1;
}

void CPGNode::objectDelete(unsigned int handle) {
  PGNodeObject *obj = objGet(handle);
  IPGClass *cls = objClass(obj);
  if (!cls) return;
  // The callbacks below may ask to delete the same object again; a handle already on m_deleting is
  // ignored. Nested deletes of other objects finish in reverse order, which is why Done can simply
  // pop the last entry.
  if (std::find(m_deleting.begin(), m_deleting.end(), handle) != m_deleting.end()) return;
  const bool isPeer = obj->uClass == kPGClassPeer;
  m_deleting.push_back(handle);
  struct Done {
    std::vector<unsigned int> &list;
    ~Done() { list.pop_back(); }
  } done{m_deleting};
  // The attached objects are noted under the peer's name while the name and the attach list still
  // exist; groupCacheReuse looks them up by that name.
  if (isPeer) {
    PGNodeLink *cursor = nullptr;
    while (unsigned int attached = m_peer->AttachObjectNext(obj->uPrivId, &cursor)) {
      m_objects.CacheAdd(attached, obj->name.Str());
    }
  }
  cls->OnNotify(obj->uPrivId, kPGNotifyDeleting, 0, 0);
  cls->OnDelete(obj->uPrivId);
  if (objGet(handle) != obj) return;  // the module deleted it meanwhile
  if (!isPeer) {
    m_objects.CacheRemove(handle);
    groupDetach(obj);
  } else {
    m_peer->SendSyncReport(handle, 0, 0);
    // idClear resolves the peer through its handle, so the ids other objects hold for it must be
    // cleared before Unlink.
    if (obj->uPrivId < peerMax()) {
      for (PGNodeLink *l = m_objects.PeerIdObjects().pHead; l; l = l->pNext)
        idClear(pgNodeLinkOwner<PGNodeObject>(l), handle);
      m_group->MemberPeerChange(handle, 0, 1);
    }
  }
  if (m_class[obj->uClass].uObjCount > 0) m_class[obj->uClass].uObjCount--;
  m_mcast.FreeOwned(&obj->mcasts);
  idStoreFree(obj);
  // Comes last because the steps above still need the object's fields or a handle that resolves.
  m_objects.Unlink(obj, handle);
}

unsigned int CPGNode::objectSetGroup(unsigned int object, unsigned int group) {
  PGNodeObject *obj = objGet(object);
  if (!obj) return 0;
  // Setting the current group again is a success without side effects; in particular the
  // multicasts survive.
  if (obj->uGroup == group) return 1;
  // The new group is fully checked before the old link is cut. Group 0 skips the checks and just
  // detaches.
  if (group) {
    PGNodeObject *g = objGet(group);
    if (!g) return 0;
    if (g->uClass == kPGClassPeer) {
      PGPeerEntry *entry = peerEntry(g->uPrivId);
      if (!entry || (entry->ucFlag & kPGPeerFlagNoAttach)) return 0;
    } else if (g->uClass != kPGClassGroup || obj->uClass == kPGClassGroup) {
      return 0;
    }
  }
  const unsigned int old = obj->uGroup;
  groupDetach(obj);
  // Member lists were built from the old group, so a change of group frees the object's
  // multicasts; callers must allocate new ones.
  m_mcast.FreeOwned(&obj->mcasts);
  obj->uGroup = group;
  if (!group) return 1;
  if (obj->uClass == kPGClassGroup) m_group->RefPeerSet(obj->uPrivId, group);
  if (!groupAttach(obj, group)) {
    // Back into the old group, so the object is never listed under a group
    // it is not linked into.
    obj->uGroup = old;
    if (obj->uClass == kPGClassGroup) m_group->RefPeerSet(obj->uPrivId, old);
    groupAttach(obj, old);
    return 0;
  }
  return 1;
}

unsigned int CPGNode::objectSetName(unsigned int object, const char *name) {
  PGNodeObject *obj = objGet(object);
  return obj && name ? m_objects.Rename(obj, name) : 0;
}

// Passes the request straight to the class module and returns its answer, or 5 if the object or
// its class cannot be found.
unsigned int CPGNode::objectRequest(unsigned int object, unsigned int method, const void *data,
                                    unsigned int len, unsigned int handle) {
  PGNodeObject *obj = objGet(object);
  IPGClass *cls = objClass(obj);
  return cls ? cls->OnRequest(obj->uPrivId, method, data, len, handle) : 5;
}

unsigned int CPGNode::objectReply(unsigned int object, unsigned int errCode, const void *data,
                                  unsigned int len, unsigned int handle) {
  // The waiting entry is dropped before the object lookup, so it goes away even if the object no
  // longer exists.
  if (handle && m_replyWaitSec) replyWaitDrop(object, handle);
  PGNodeObject *obj = objGet(object);
  IPGClass *cls = objClass(obj);
  return cls ? cls->OnExtReply(obj->uPrivId, errCode, data, len, handle) : 5;
}

// Only queues the event, so the class module is not entered from inside the caller. The handle
// must be valid now but may have gone by the time of delivery.
unsigned int CPGNode::objectNotify(unsigned int object, unsigned int kind, unsigned int param0,
                                   unsigned int param1) {
  if (!objGet(object)) return 0;
  try {
    m_notify.push_back(Notify{object, kind, param0, param1});
  } catch (...) {
    pgLogPrint(0, "Node: Object notify: New notify event failed!");
    return 0;
  }
  if (m_inline)
    m_disp.Keep(kPGDispNotify);  // the inline pass wakes the dispatch thread as it ends
  else
    m_disp.Raise(kPGDispNotify);
  return 1;
}

unsigned int CPGNode::objectDispSet(unsigned int object, unsigned int bits) {
  PGNodeObject *obj = objGet(object);
  if (!obj) return 0;
  // Bits add up until they are dispatched: setting 1 and then 4 leaves 5.
  obj->uDispBits |= bits;
  m_objects.MarkDisp(obj);
  if (m_inline)
    m_disp.Keep(kPGDispObject);
  else
    m_disp.Raise(kPGDispObject);
  return 1;
}

// ---- Sync ----

unsigned int CPGNode::objectSync(unsigned int object, unsigned int peer, unsigned int action) {
  PGNodeObject *obj = objGet(object);
  if (!obj) return 0;
  if (action) {
    // A peer object keeps the id under its own handle, so it is its own target; any other object
    // uses the given peer.
    const unsigned int target = obj->uClass >= 1 ? peer : object;
    PGNodeObject *t = objGet(target);
    if (t && t->uPrivId < peerMax()) idClear(obj, target);
    if (obj->uClass == kPGClassPeer) return m_peer->SyncRequest(obj->uPrivId);
    return m_peer->SendSyncReport(object, peer, action);
  }
  const unsigned int r = m_peer->SendSyncReport(object, peer, 0);
  if (!r) return 0;
  // Both handles are looked up again after the report. The id is cleared only once the report
  // succeeded, unlike the branch above, which clears it before asking.
  obj = objGet(object);
  PGNodeObject *p = objGet(peer);
  if (obj && p && p->uPrivId < peerMax()) {
    idClear(obj, peer);
    objectNotify(object, kPGNotifyPeerID, peer, 0);
  }
  return r;
}

// ---- Group cache ----

void CPGNode::groupCacheReuse(unsigned int peerObject, const char *name) {
  pgLogDebug("CPGNode::GroupCacheReuse: lpszGrpName=%s", name);
  PGNodeObject *peer = objGet(peerObject);
  if (!peer) return;
  for (const PGNodeObjects::CacheEntry &e : m_objects.CacheBucket(name)) {
    // A bucket can hold entries for other names, so the full name decides. Entries whose object
    // has gone are passed over.
    if (e.name != name) continue;
    PGNodeObject *obj = objGet(e.uObject);
    if (!obj) continue;
    obj->uGroup = peerObject;
    if (obj->uClass == kPGClassGroup) m_group->RefPeerSet(obj->uPrivId, peerObject);
    // A failed attach resets the group to 0, so the object does not name a peer it is not linked
    // to.
    if (!m_peer->AttachObject(peer->uPrivId, &obj->groupLink)) obj->uGroup = 0;
    pgLogDebug("CPGNode::GroupCacheReuse: uObjAttach=%u", e.uObject);
  }
}
