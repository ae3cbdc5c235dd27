#pragma once
// The node's object table: the units named by object handles, the list of
// live objects in the order they were added, the name hash, the objects
// waiting for their class module's dispatch, the objects that keep per-peer
// ids, and the group cache (which objects were attached to a peer of a given
// name, so a peer that comes back under that name gets them again).
//
// The node decides what adding and deleting mean (class modules, groups,
// peers); this part keeps the units and their lists consistent.
//
// Threading: none; the node's section lock guards it.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CPGString.h"
#include "IPGClass.h"
#include "PGNodeList.h"
#include "tunnel/node/PGNodeTable.h"

// Under which id a remote peer knows an object.
struct PGPeerIdSlot {
  unsigned int uId;
  unsigned int uFlags;  // bit 0: recorded and synchronised
  unsigned int uPeer;   // list kind only: the peer object's handle, 0 free
};

enum : unsigned int { kPGIdSingle = 0, kPGIdList = 1, kPGIdArray = 2, kPGIdNone = 3 };

// A unit of the object table.
struct PGNodeObject {
  PGNodeLink liveLink;
  PGNodeLink hashLink;
  PGNodeLink groupLink;  // kept by the group or peer class
  PGNodeLink dispLink;
  PGNodeLink peerIdLink;
  PGNodeList mcasts;
  IPGNodeProc *proc = nullptr;
  CPGStringValue name;
  unsigned int uIndex = 0;
  unsigned int uClass = 0xFFFF;  // kPGObjClassFree while the unit is free
  unsigned int uGroup = 0;
  unsigned int uIdKind = kPGIdNone;
  unsigned int uIdCount = 0;
  std::unique_ptr<PGPeerIdSlot[]> ids;  // list or array
  PGPeerIdSlot single{};
  unsigned int uDispBits = 0;
  unsigned int uFlags = 0;
  unsigned int uParam1 = 0;
  unsigned int uPrivId = 0xFFFFFFFF;
};

inline constexpr unsigned int kPGObjClassFree = 0xFFFF;
inline constexpr unsigned int kPGObjPrivFree = 0xFFFFFFFF;
inline constexpr unsigned int kPGObjHidden = 0x200000;  // object flag: left out of enumeration

class PGNodeObjects {
 public:
  // count units, the name hash and the group cache; false when memory runs
  // out (the part is then empty).
  bool Init(unsigned int count);
  void Clean();
  unsigned int Size() const { return m_objects.Size(); }

  // The live object a handle names, or null.
  PGNodeObject *Get(unsigned int handle) {
    PGNodeObject *obj = m_objects.Get(handle);
    return obj && obj->uClass != kPGObjClassFree ? obj : nullptr;
  }
  // A free unit's handle (the unit is At(handle), not yet live), or 0.
  unsigned int Take() { return m_objects.Alloc(); }
  PGNodeObject *At(unsigned int handle) { return m_objects.At(pgHandleIndex(handle)); }
  // Returns a unit just taken, to be taken next.
  void PutBack(unsigned int handle) { m_objects.PutBack(handle); }
  unsigned int HandleOf(const PGNodeObject *obj) const { return m_objects.HandleAt(obj->uIndex); }
  // The handle of a unit pointer, or 0 for a pointer outside the table.
  unsigned int HandleOfUnit(const PGNodeObject *unit) const;
  bool Contains(const PGNodeObject *unit) const { return m_objects.IndexOf(unit) >= 0; }

  // Lists a filled unit as live under its name (and among the objects with
  // per-peer ids for the list and array kinds).
  void Link(PGNodeObject *obj);
  // Takes a unit off every list, clears it and frees its handle.
  void Unlink(PGNodeObject *obj, unsigned int handle);
  // 1 when the whole name was taken.
  unsigned int Rename(PGNodeObject *obj, const char *name);
  void ListPeerIds(PGNodeObject *obj) { pgNodeListPushTail(&m_peerIdList, &obj->peerIdLink); }

  unsigned int Find(const char *name);
  // The next live object after `from` (the first for a bad handle) of the
  // class that is not hidden, or 0.
  unsigned int Enum(unsigned int from, unsigned int classIndex);
  const PGNodeList &Live() const { return m_live; }
  const PGNodeList &PeerIdObjects() const { return m_peerIdList; }

  // ---- Objects waiting for their class module's dispatch ----
  void MarkDisp(PGNodeObject *obj);
  // Moves every waiting object into work.
  void TakeDisp(PGNodeList &work);
  // Puts objects back (at the tail); true when any object waits.
  bool KeepDisp(PGNodeList &keep);

  // ---- Group cache ----
  struct CacheEntry {
    std::string name;
    unsigned int uObject;
  };
  void CacheAdd(unsigned int object, const char *peerName);
  // The entries that may be for peerName (its hash bucket).
  std::vector<CacheEntry> CacheBucket(const char *peerName) const;
  void CacheRemove(unsigned int object);

  static unsigned int HashOf(const char *name, unsigned int mask);

 private:
  PGNodeTable<PGNodeObject> m_objects;
  PGNodeList m_live, m_dispPending, m_peerIdList;
  std::unique_ptr<PGNodeList[]> m_hash;
  unsigned int m_hashMask = 0;
  std::vector<std::list<CacheEntry>> m_groupCache;
};
