/*
 * Keeps each unit on several lists at once through links stored inside the unit, so putting an
 * object on a list or taking it off allocates nothing. A unit comes from Take, is filled by the
 * caller, goes live through Link and returns to the table through Unlink. The hash buckets are
 * chosen from the stored name, so a name may change only through Rename while the object is
 * linked. The group cache is separate: it holds handles and copied names, not links.
 */
#include "tunnel/node/PGNodeObjects.h"

#include <cstring>
#include <new>

#include "pgUtil.h"

namespace {
// Must stay a power of two, since this value minus one serves as the mask for HashOf.
constexpr unsigned int kCacheBuckets = 32;
}  // namespace

bool PGNodeObjects::Init(unsigned int count) {
  Clean();
  if (!m_objects.Init(count)) return false;
  for (unsigned int i = 0; i < count; ++i) {
    PGNodeObject *obj = m_objects.At(i);
    obj->uIndex = i;
    obj->liveLink.pOwner = obj->hashLink.pOwner = obj->groupLink.pOwner = obj;
    obj->dispLink.pOwner = obj->peerIdLink.pOwner = obj;
  }
  // Rounded up to a power of two so that a mask can replace a division: a count of 100 gives 128
  // buckets and mask 127, a count of 0 or 1 gives one bucket and mask 0.
  unsigned int buckets = 1;
  while (buckets < count) buckets <<= 1;
  m_hash.reset(new (std::nothrow) PGNodeList[buckets]);
  if (!m_hash) {
    Clean();
    return false;
  }
  m_hashMask = buckets - 1;
  try {
    m_groupCache.assign(kCacheBuckets, {});
  } catch (...) {
    Clean();
    return false;
  }
  return true;
}

void PGNodeObjects::Clean() {
  // The list heads point into the units, so they are emptied before the units are freed.
  m_live = m_dispPending = m_peerIdList = PGNodeList{};
  m_objects.Clean();
  m_hash.reset();
  m_hashMask = 0;
  m_groupCache.clear();
}

unsigned int PGNodeObjects::HashOf(const char *name, unsigned int mask) {
  uint32_t h = 0;
  // The cast to signed char gives bytes above 0x7F the same hash whether plain char is signed or
  // not. For "ab" the sum is 97 * 31 + 98 = 3105, which mask 31 turns into bucket 1.
  for (const char *c = name; *c; ++c) h = h * 31 + uint32_t(int32_t(static_cast<signed char>(*c)));
  return h & mask;
}

unsigned int PGNodeObjects::HandleOfUnit(const PGNodeObject *unit) const {
  const long index = m_objects.IndexOf(unit);
  return index < 0 ? 0 : m_objects.HandleAt(unsigned(index));
}

void PGNodeObjects::Link(PGNodeObject *obj) {
  pgNodeListPushTail(&m_live, &obj->liveLink);
  pgNodeListPushTail(&m_hash[HashOf(obj->name.Str(), m_hashMask)], &obj->hashLink);
  if (obj->uIdKind == kPGIdList || obj->uIdKind == kPGIdArray) ListPeerIds(obj);
}

void PGNodeObjects::Unlink(PGNodeObject *obj, unsigned int handle) {
  pgNodeListRemove(&obj->dispLink);
  pgNodeListRemove(&obj->hashLink);
  pgNodeListRemove(&obj->peerIdLink);
  obj->proc = nullptr;
  obj->name.Assign("");
  // From here Get returns null for the unit, even before its handle is freed. The groupLink and
  // the ids buffer are left as they are.
  obj->uClass = kPGObjClassFree;
  obj->uGroup = 0;
  obj->uDispBits = obj->uFlags = obj->uParam1 = 0;
  obj->uPrivId = kPGObjPrivFree;
  pgNodeListRemove(&obj->liveLink);
  m_objects.Free(handle);
}

unsigned int PGNodeObjects::Rename(PGNodeObject *obj, const char *name) {
  // The old bucket is left before the name changes. The new one is computed from the stored text,
  // so the object stays findable under that text even when Assign kept less than the whole name
  // and the result is 0.
  pgNodeListRemove(&obj->hashLink);
  obj->name.Assign(name);
  pgNodeListPushTail(&m_hash[HashOf(obj->name.Str(), m_hashMask)], &obj->hashLink);
  return obj->name.Length() == std::strlen(name) ? 1 : 0;
}

unsigned int PGNodeObjects::Find(const char *name) {
  if (!name || !*name || !m_hash) return 0;
  for (PGNodeLink *l = m_hash[HashOf(name, m_hashMask)].pHead; l; l = l->pNext) {
    PGNodeObject *obj = pgNodeLinkOwner<PGNodeObject>(l);
    // Different names can share a bucket, so the full name is compared. With duplicate names the
    // object put in the bucket first is found.
    if (obj->name.Equal(name)) return HandleOf(obj);
  }
  return 0;
}

unsigned int PGNodeObjects::Enum(unsigned int from, unsigned int classIndex) {
  PGNodeObject *start = Get(from);
  for (PGNodeLink *l = start ? start->liveLink.pNext : m_live.pHead; l; l = l->pNext) {
    PGNodeObject *obj = pgNodeLinkOwner<PGNodeObject>(l);
    if (obj->uClass == classIndex && !(obj->uFlags & kPGObjHidden)) return HandleOf(obj);
  }
  return 0;
}

// ---- Dispatch list ----

void PGNodeObjects::MarkDisp(PGNodeObject *obj) {
  // A link that is already on a list stays where it is, so marking an object twice queues it once.
  if (!obj->dispLink.pList) pgNodeListPushTail(&m_dispPending, &obj->dispLink);
}

void PGNodeObjects::TakeDisp(PGNodeList &work) {
  while (PGNodeLink *l = pgNodeListPopHead(&m_dispPending)) pgNodeListPushTail(&work, l);
}

// Objects marked since TakeDisp come ahead of the ones put back here.
bool PGNodeObjects::KeepDisp(PGNodeList &keep) {
  const bool pending = keep.pHead != nullptr;
  while (PGNodeLink *l = pgNodeListPopHead(&keep)) pgNodeListPushTail(&m_dispPending, l);
  return pending || m_dispPending.pHead != nullptr;
}

// ---- Group cache ----

void PGNodeObjects::CacheAdd(unsigned int object, const char *peerName) {
  if (m_groupCache.empty()) return;
  try {
    m_groupCache[HashOf(peerName, kCacheBuckets - 1)].push_back(CacheEntry{peerName, object});
  } catch (...) {
    return;  // the entry is dropped
  }
  pgLogDebug("CPGNode::GroupCacheAdd: uObjAttach=%u, lpszGrpName=%s", object, peerName);
}

std::vector<PGNodeObjects::CacheEntry> PGNodeObjects::CacheBucket(const char *peerName) const {
  if (m_groupCache.empty()) return {};
  // The copy lets the caller change the cache while going through the entries. Other names can
  // share the bucket, so the caller has to compare each entry's name.
  const auto &bucket = m_groupCache[HashOf(peerName, kCacheBuckets - 1)];
  return std::vector<CacheEntry>(bucket.begin(), bucket.end());
}

// A handle does not tell which names it was cached under, so every bucket is searched.
void PGNodeObjects::CacheRemove(unsigned int object) {
  for (auto &bucket : m_groupCache)
    bucket.remove_if([&](const CacheEntry &e) { return e.uObject == object; });
}
