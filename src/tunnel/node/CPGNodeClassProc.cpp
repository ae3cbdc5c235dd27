// The class services that read peer entries, group lists and object fields.
// Section lock held by the caller's call chain.

#include <cstring>

#include "tunnel/node/CPGNodeProcs.h"
#include "tunnel/node/CPGNodeUnits.h"

// Services that turn an object handle, or in two cases a unit pointer, into a node object and then
// read its fields or hand the work to another module. The queue calls reach the socket layer
// through the peer entry's uSockId, while the group and digest calls pass the object's uPrivId. A
// handle that does not resolve ends the call before any module is reached. These methods store
// nothing of their own: whatever they change lies in the object or in the module called.
unsigned int CPGNodeClassProc::PeerGetStatus(unsigned int object) {
  PGNodeObject *obj = nullptr;
  PGPeerEntry *entry = n->peerOfObject(object, &obj);
  if (!obj) return 0;
  // Returns 0 when no object was found. An object found without a peer entry counts as Synced.
  return unsigned(entry ? entry->status : PGPeerStatus::Synced);
}

unsigned int CPGNodeClassProc::PeerGetAddr(unsigned int object, PGAddr *addr) {
  PGNodeObject *obj = nullptr;
  PGPeerEntry *entry = n->peerOfObject(object, &obj);
  if (!obj || !addr) return 0;
  if (entry) {
    *addr = entry->addr;
    return 1;
  }
  // With no peer entry, the socket layer fills in the address, and its result becomes the return
  // value.
  return n->m_sock->ThisStaAddrGet(addr, 2);
}

unsigned int CPGNodeClassProc::PeerGetStampOffset(unsigned int object, unsigned int value) {
  PGPeerEntry *entry = n->peerOfObject(object);
  // The sum is unsigned and wraps: value 5 with uStamp 0xFFFFFFFE gives 3.
  return entry ? value + entry->uStamp : 0;
}

void CPGNodeClassProc::PeerActive(unsigned int object) {
  PGNodeObject *obj = nullptr;
  // Relies on peerOfObject having set obj whenever it returns an entry.
  if (n->peerOfObject(object, &obj)) n->m_peer->SendStampProbe(obj->uPrivId);
}

int CPGNodeClassProc::SendQueueFree(unsigned int peer, unsigned int prio) {
  PGPeerEntry *entry = n->peerOfObject(peer);
  // -3 means the handle has no peer entry, so the socket layer was not asked. The next four
  // methods keep the same rule and leave their output parameters untouched in that case.
  return entry ? n->m_sock->SendQueueFree(entry->uSockId, prio) : -3;
}

int CPGNodeClassProc::ReceiveCheck(unsigned int peer, unsigned int *prio, unsigned int match0,
                                   unsigned int match1) {
  PGPeerEntry *entry = n->peerOfObject(peer);
  return entry ? n->m_sock->ReceiveCheck(entry->uSockId, prio, match0, match1) : -3;
}

int CPGNodeClassProc::SendQueueStat(unsigned int peer, unsigned int prio, unsigned int *freeCount,
                                    unsigned int *pendCount) {
  PGPeerEntry *entry = n->peerOfObject(peer);
  return entry ? n->m_sock->SendQueueStat(entry->uSockId, prio, freeCount, pendCount) : -3;
}

int CPGNodeClassProc::RecvQueueStat(unsigned int peer, unsigned int prio, unsigned int *freeCount,
                                    unsigned int *pendCount) {
  PGPeerEntry *entry = n->peerOfObject(peer);
  return entry ? n->m_sock->RecvQueueStat(entry->uSockId, prio, freeCount, pendCount) : -3;
}

int CPGNodeClassProc::SendDropByHandle(unsigned int peer, unsigned int prio, unsigned int handle) {
  PGPeerEntry *entry = n->peerOfObject(peer);
  return entry ? n->m_sock->SendDropByHandle(entry->uSockId, prio, handle) : -3;
}

unsigned int CPGNodeClassProc::PeerDigestMake(unsigned int peer, const char *text, unsigned int len,
                                              unsigned char *digest, unsigned int *size) {
  PGNodeObject *obj = n->objGet(peer);
  // uPrivId is used as the peer index, so it must lie below peerMax.
  if (!obj || obj->uPrivId >= n->peerMax()) return 0;
  return n->m_peer->AuthDigest(obj->uPrivId, 0, text, len, digest, size);
}

unsigned int CPGNodeClassProc::PeerDigestCheck(unsigned int peer, const char *text, unsigned int len,
                                               const unsigned char *digest, unsigned int size) {
  // The loop below reads digest[0] to digest[31], so fewer than 32 bytes are refused. A size of 40
  // is accepted, but bytes 32 to 39 are not compared.
  if (size < 32 || !digest) return 0;
  PGNodeObject *obj = n->objGet(peer);
  if (!obj || obj->uPrivId >= n->peerMax()) return 0;
  unsigned char local[32];
  unsigned int localSize = sizeof(local);
  // The second argument is 1 here and 0 in PeerDigestMake, so code shared by the two must keep
  // that difference.
  if (!n->m_peer->AuthDigest(obj->uPrivId, 1, text, len, local, &localSize)) return 0;
  // Compare every byte, so the time taken does not tell how much matched.
  unsigned char diff = 0;
  // Bits set in diff are not cleared again: 0x41 against 0x43 leaves 0x02, and the result is 0
  // whatever the later bytes hold.
  for (unsigned int i = 0; i < 32; ++i) diff |= static_cast<unsigned char>(local[i] ^ digest[i]);
  return diff == 0 ? 1 : 0;
}

unsigned int CPGNodeClassProc::GroupMemberList(unsigned int group, unsigned int *handles,
                                               unsigned int *count) {
  PGNodeObject *g = n->objGet(group);
  return g ? n->m_group->MemberListGet(g->uPrivId, handles, count) : 0;
}

unsigned int CPGNodeClassProc::GroupMemberNear(unsigned int group, unsigned int *handles,
                                               unsigned int count) {
  PGNodeObject *g = n->objGet(group);
  return g ? n->m_group->MemberListNear(g->uPrivId, handles, count) : 0;
}

unsigned int CPGNodeClassProc::GroupMemberIsNear(unsigned int group, unsigned int peer, unsigned int nth) {
  PGNodeObject *g = n->objGet(group);
  // Only the group is translated to its uPrivId; peer is passed on as the caller gave it.
  return g ? n->m_group->MemberIsNear(g->uPrivId, peer, nth) : 0;
}

unsigned int CPGNodeClassProc::GroupOptionGet(unsigned int group) {
  PGNodeObject *g = n->objGet(group);
  return g ? n->m_group->GroupOptionGet(g->uPrivId) : 0;
}

unsigned int CPGNodeClassProc::ObjectGetInfo(unsigned int object, unsigned int *classIndex,
                                             unsigned int *group, unsigned int *privId, unsigned int *mcast) {
  PGNodeObject *obj = n->objGet(object);
  if (!obj) return 0;
  // Each output pointer may be null, which skips that field.
  if (classIndex) *classIndex = obj->uClass;
  if (group) *group = obj->uGroup;
  if (privId) *privId = obj->uPrivId;
  if (mcast) {
    // Only the multicast at the head of the list is reported, even if the object has several; an
    // empty list gives 0.
    PGNodeLink *l = obj->mcasts.pHead;
    *mcast = l ? n->m_mcast.HandleOf(pgNodeLinkOwner<PGNodeMCast>(l)) : 0;
  }
  return 1;
}

unsigned int CPGNodeClassProc::ObjectSetParam(unsigned int object, unsigned int index, unsigned int value) {
  PGNodeObject *obj = n->objGet(object);
  // Index 0 selects uFlags and 1 selects uParam1. The chosen field is overwritten whole, so a
  // caller changing one flag must first read the others with ObjectGetParam.
  if (!obj || index > 1) return 0;
  (index == 0 ? obj->uFlags : obj->uParam1) = value;
  return 1;
}

unsigned int CPGNodeClassProc::ObjectGetParam(unsigned int object, unsigned int index, unsigned int *value) {
  PGNodeObject *obj = n->objGet(object);
  if (!obj || index > 1 || !value) return 0;
  *value = index == 0 ? obj->uFlags : obj->uParam1;
  return 1;
}

unsigned int CPGNodeClassProc::ObjMCastClean(unsigned int object) {
  PGNodeObject *obj = n->objGet(object);
  if (!obj) return 0;
  // Frees the multicasts on the object's list; the object itself stays.
  n->m_mcast.FreeOwned(&obj->mcasts);
  return 1;
}

unsigned int CPGNodeClassProc::ObjPeerGetID(unsigned int object, unsigned int peer) {
  PGNodeObject *obj = n->objGet(object);
  return obj ? n->idGet(obj, peer) : 0;
}

unsigned int CPGNodeClassProc::ObjPeerListClear(PGNodeObject *unit) {
  // The caller passes a raw pointer, so membership is checked before anything is read through it.
  if (!n->m_objects.Contains(unit)) return 0;
  unit->uGroup = 0;
  unit->single = PGPeerIdSlot{};
  // The slots are reset but uIdCount stays, so the array keeps its length.
  for (unsigned int i = 0; i < unit->uIdCount; ++i) unit->ids[i] = PGPeerIdSlot{};
  return 1;
}

unsigned int CPGNodeClassProc::ObjectNotifyUnit(const PGNodeObject *unit, unsigned int value) {
  if (!n->m_objects.Contains(unit)) return 0;
  // objectNotify addresses objects by handle, so the unit is mapped back to its own.
  return n->objectNotify(n->m_objects.HandleOfUnit(unit), kPGNotifyByPeerClass, value, 0);
}

void CPGNodeClassProc::ObjPeerSync(unsigned int object, unsigned int value0, unsigned int value1) {
  if (PGNodeObject *obj = n->objGet(object)) n->m_peer->ObjectNotify(obj->uPrivId, value0, value1);
}
