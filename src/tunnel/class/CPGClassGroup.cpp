/*
 * Keeps a ring of member peers, ordered by address, for each group, and turns changes of peers,
 * reference peer and attached objects into syncs, announcements and reports. Callers give an index
 * into m_groups; group() turns it into a record, whose ring is then searched by name or by peer
 * handle. The name is a member's lasting key: its handle may be 0, and its ring position holds
 * only until the next insert, erase or re-sort. The near methods pick members around the node's
 * own ring position. A proc must be set, and Initialize must size the table, before a group can be
 * added.
 */
#include "tunnel/class/CPGClassGroup.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "IPGClass.h"
#include "PGLog.h"
#include "pgUtil.h"

namespace {
// Counts the terminating zero: memberAdd takes names of at most 127 characters, which fit the name
// buffers of this size below.
constexpr unsigned int kNameMax = 128;
constexpr unsigned int kTraceMax = 8188;
constexpr unsigned int kDumpMax = 8191;
}  // namespace

// A null proc keeps the one SetProc stored earlier; with neither, it returns 0 and changes
// nothing. The table gets its full size here and OnAdd only reuses its slots, so a full table
// refuses new groups.
int CPGClassGroup::Initialize(unsigned int, IPGClassProc *proc, unsigned int size, unsigned int option) {
  if (proc) m_proc = proc;
  if (!m_proc) return 0;
  m_textFlag = option;
  m_groups.assign(size, Group{});
  m_work.assign(kWorkMin, 0);
  m_second = m_proc->GetSecond();
  m_self = m_proc->GetSelfObject();
  m_proc->ClassTimerSet(kPGClassGroup, 1);
  return 1;
}

void CPGClassGroup::Clean() {
  m_groups.clear();
  m_work.clear();
  m_createdPeers = 0;
}

// Null for an index out of range and for a free slot alike, so the public methods treat a deleted
// group like a bad index.
CPGClassGroup::Group *CPGClassGroup::group(unsigned int index) {
  return index < m_groups.size() && m_groups[index].used ? &m_groups[index] : nullptr;
}
const CPGClassGroup::Group *CPGClassGroup::group(unsigned int index) const {
  return index < m_groups.size() && m_groups[index].used ? &m_groups[index] : nullptr;
}

// Takes the lowest free slot and hands its index back as the private id; returns 0 when no slot is
// free.
int CPGClassGroup::OnAdd(unsigned int object, unsigned int parent, unsigned int flags, unsigned int *privId) {
  for (unsigned int i = 0; i < m_groups.size(); ++i) {
    if (m_groups[i].used) continue;
    m_groups[i] = Group{};
    Group &g = m_groups[i];
    g.used = true;
    g.object = object;
    // A reference server has no reference peer of its own, so its parent is not kept; the
    // reference peer methods pass over such a group.
    g.refPeer = (flags & kOptRefServer) ? 0 : parent;
    g.options = flags;
    m_self = m_proc->GetSelfObject();
    if (privId) *privId = i;
    return 1;
  }
  return 0;
}

void CPGClassGroup::OnDelete(unsigned int index) {
  Group *g = group(index);
  if (!g) return;
  // Reads the head anew each round because the removal changes the list. The links must be out
  // before the slot is reset, or they would still point into a list that has been emptied. The
  // links belong to their objects and are not freed here.
  while (PGNodeLink *l = g->attached.pHead) {
    pgNodeListRemove(l);
    m_proc->ObjPeerListClear(static_cast<PGNodeObject *>(l->pOwner));
  }
  *g = Group{};
}

unsigned int CPGClassGroup::NearCount(unsigned int index) const {
  const Group *g = group(index);
  return g ? g->nearCount : 0;
}

void CPGClassGroup::trace(const Group &g, const char *fmt, ...) {
  char line[kTraceMax + 3];
  va_list args;
  va_start(args, fmt);
  // vsnprintf returns the length the whole text would have had, not what it stored, so the length
  // is capped again below before it is used as an index.
  const int n = std::vsnprintf(line, kTraceMax + 1, fmt, args);
  va_end(args);
  if (n < 0) return;
  // The finished text goes through "%s" because a member name in it may hold a percent sign.
  pgLogPrint(3, "%s", line);
  if (!(g.options & kOptTrace)) return;
  const unsigned int len = std::min(unsigned(n), kTraceMax);
  // At the longest, len is 8188, so the line end and the zero take places 8188 to 8190, the last
  // three of the 8191 bytes. The length passed on counts the line end but not the zero.
  line[len] = '\r';
  line[len + 1] = '\n';
  line[len + 2] = 0;
  m_proc->ObjExtRequest(g.object, 31, line, len + 2, 0, 0, 1);
}

void CPGClassGroup::MemberDump(unsigned int index) {
  Group *g = group(index);
  if (!g) return;
  std::string text = "CPGClassGroup::MemberDump: uPrivID=" + std::to_string(index) + ", ";
  for (const Member &m : g->ring) {
    char hex[64] = {};
    pgAddrToHex(&m.addr, hex, sizeof hex);
    const std::string item = m.name + "=" + std::to_string(m.peer) + "|" + hex + ", ";
    // Stops before the first member that would take the text past kDumpMax, so the list ends after
    // a whole entry and later members are left out.
    if (text.size() + item.size() > kDumpMax) break;
    text += item;
  }
  trace(*g, "%s", text.c_str());
  const int self = selfPos(*g);
  trace(*g, "CPGClassGroup::MemberDump: Self=%s", self >= 0 ? g->ring[size_t(self)].name.c_str() : "");
}

std::string CPGClassGroup::NamedPeerName(unsigned int index) const {
  const Group *g = group(index);
  return g ? g->namedName : std::string();
}

unsigned int CPGClassGroup::nearN(const Group &g) const {
  return std::min(g.nearCount, kNearMax);
}

int CPGClassGroup::findByName(const Group &g, const std::string &name) const {
  for (size_t i = 0; i < g.ring.size(); ++i) {
    if (g.ring[i].name == name) return int(i);
  }
  return -1;
}

int CPGClassGroup::findByPeer(const Group &g, unsigned int peer) const {
  // Handle 0 marks a member whose peer is not known yet, and several members may carry it, so it
  // must not match any of them.
  if (!peer) return -1;
  for (size_t i = 0; i < g.ring.size(); ++i) {
    if (g.ring[i].peer == peer) return int(i);
  }
  return -1;
}

int CPGClassGroup::selfPos(const Group &g) const {
  return findByPeer(g, m_self);
}

unsigned int CPGClassGroup::memberCount(const Group &g) const {
  // The node itself does not count as a member, whether or not it is in the ring.
  return unsigned(g.ring.size()) - (selfPos(g) >= 0 ? 1u : 0u);
}

// A peer object for a name learned from another peer. Only up to half of the
// node's peer table is filled this way, so that a reference peer cannot evict
// the node's own peers.
unsigned int CPGClassGroup::peerForName(const std::string &name) {
  // A name the node already knows is returned as it is and does not count towards the limit.
  if (unsigned int h = m_proc->ObjectGetByName(name.c_str())) return h;
  // With a peer table of 100, for example, the 51st creation is refused and the caller gets 0.
  if (m_createdPeers >= m_proc->GetPeerMax() / 2) return 0;
  const unsigned int h = m_proc->ObjectAdd(name.c_str(), kPGClassPeer, 0, 0x00010000, nullptr);
  if (h) ++m_createdPeers;
  return h;
}

// Adds a member or refreshes the one with the same name, so a name is in the ring only once
// through here. A refresh replaces the value but adds to the origin bits, so a member both learned
// and joined keeps both marks, and it leaves the address and place alone.
int CPGClassGroup::memberAdd(Group &g, const std::string &name, unsigned int peer, unsigned int value,
                             unsigned int origin, bool *isNew) {
  if (isNew) *isNew = false;
  if (name.empty() || name.size() >= kNameMax) return -1;
  if (!peer) peer = m_proc->ObjectGetByName(name.c_str());
  const int at = findByName(g, name);
  if (at >= 0) {
    Member &m = g.ring[size_t(at)];
    m.peer = peer;
    m.origin |= origin;
    m.value = value;
    return at;
  }
  const bool self = peer && peer == m_self;
  // The node itself is let in even when the group is full, so the ring can hold 257 entries: 256
  // others and itself.
  if (!self && memberCount(g) >= kMemberMax) return -1;
  Member m;
  m.name = name;
  m.peer = peer;
  m.value = value;
  m.origin = origin;
  // Without a handle the address stays zero, and the member is sorted by that.
  if (peer) m_proc->PeerGetAddr(peer, &m.addr);
  // After every member with an equal address.
  auto pos = std::upper_bound(g.ring.begin(), g.ring.end(), m, [](const Member &a, const Member &b) {
    return pgAddrCompare(&a.addr, &b.addr) < 0;
  });
  // Taken before the insert, which may move the ring's storage and make pos invalid.
  const int idx = int(pos - g.ring.begin());
  g.ring.insert(pos, std::move(m));
  if (isNew) *isNew = true;
  return idx;
}

void CPGClassGroup::memberFree(Group &g, int pos) {
  // Copied first, since the erase destroys the member. What was owed to this member goes with it;
  // the loop below also drops the updates about it that are owed to others.
  const unsigned int peer = g.ring[size_t(pos)].peer;
  g.ring.erase(g.ring.begin() + pos);
  if (!peer) return;
  for (Member &m : g.ring) {
    std::erase_if(m.updates, [peer](const auto &p) { return p.first == peer; });
  }
}

// The members before and after ring position `centre`, nearest first:
// n / 2 before it and the rest after it. A side that runs out at its end of
// the ring continues from the other end, unless the other side ran out too,
// and stops before the farthest member the other side took.
CPGClassGroup::Window CPGClassGroup::window(const Group &g, int centre, unsigned int n,
                                            unsigned int skip) const {
  Window w;
  // Holds the ring positions that may be chosen, in ring order; b counts those before the centre,
  // so b - 1 is the nearest before and b the nearest after. Both sides hold places in this list
  // until the end.
  std::vector<int> cand;
  int b = 0;
  for (size_t i = 0; i < g.ring.size(); ++i) {
    if (int(i) == centre || (g.ring[i].value & skip)) continue;
    if (int(i) < centre) ++b;
    cand.push_back(int(i));
  }
  const int len = int(cand.size());
  // An odd n gives the extra place to the side after: 5 makes 2 before and 3 after.
  const int h = int(n / 2), rest = int(n) - h;
  for (int k = b - 1; k >= 0 && int(w.before.size()) < h; --k) w.before.push_back(k);
  for (int k = b; k < len && int(w.after.size()) < rest; ++k) w.after.push_back(k);
  const bool beforeOut = int(w.before.size()) < h, afterOut = int(w.after.size()) < rest;
  // Example: 8 members, centre 0, n 6. After takes 1, 2, 3; before finds none and wraps from the
  // end to 7, 6, 5, leaving out 4. With 5 members it gets only 4, since 3 is already taken. If
  // both sides ran out, every candidate is taken and wrapping would list members twice.
  if (beforeOut && !afterOut) {
    const int stop = w.after.empty() ? b - 1 : w.after.back();
    for (int k = len - 1; k > stop && int(w.before.size()) < h; --k) w.before.push_back(k);
  } else if (afterOut && !beforeOut) {
    const int stop = w.before.empty() ? b : w.before.back();
    for (int k = 0; k < stop && int(w.after.size()) < rest; ++k) w.after.push_back(k);
  }
  // Turns places in the candidate list back into ring positions.
  for (int &k : w.before) k = cand[size_t(k)];
  for (int &k : w.after) k = cand[size_t(k)];
  return w;
}

// Whether ring position pos lies in the window of n around centre.
bool CPGClassGroup::inWindow(const Group &g, int centre, int pos, unsigned int n, unsigned int skip) const {
  if (pos < 0 || centre < 0 || pos == centre) return false;
  const Window w = window(g, centre, n, skip);
  return std::find(w.before.begin(), w.before.end(), pos) != w.before.end() ||
         std::find(w.after.begin(), w.after.end(), pos) != w.after.end();
}

// Moves the member at pos to its place after a change of address (after
// every member with an equal address); its new position.
int CPGClassGroup::reSort(Group &g, int pos) {
  // Taken out first, so that the search runs over a ring that is still sorted. Positions and
  // references to members held by the caller may be wrong afterwards.
  Member m = std::move(g.ring[size_t(pos)]);
  g.ring.erase(g.ring.begin() + pos);
  auto at = std::upper_bound(g.ring.begin(), g.ring.end(), m, [](const Member &a, const Member &b) {
    return pgAddrCompare(&a.addr, &b.addr) < 0;
  });
  const int idx = int(at - g.ring.begin());
  g.ring.insert(at, std::move(m));
  return idx;
}

// From the centre outwards: for even n nearest before, nearest after, second
// before, ...; for odd n nearest after, second after, nearest before, third
// after, ...
std::vector<int> CPGClassGroup::walkOrder(const Window &w, unsigned int n) {
  std::vector<int> out;
  // A side may be shorter than its share; -1 stands for the missing place and is erased at the
  // end. With full sides, n 6 gives b0 a0 b1 a1 b2 a2 and n 5 gives a0 a1 b0 a2 b1, b and a being
  // before and after.
  auto at = [](const std::vector<int> &v, size_t i) { return i < v.size() ? v[i] : -1; };
  if (n % 2 == 0) {
    for (size_t i = 0; i < n / 2; ++i) {
      out.push_back(at(w.before, i));
      out.push_back(at(w.after, i));
    }
  } else {
    out.push_back(at(w.after, 0));
    for (size_t i = 0; i < n / 2; ++i) {
      out.push_back(at(w.after, i + 1));
      out.push_back(at(w.before, i));
    }
  }
  std::erase(out, -1);
  return out;
}

unsigned int CPGClassGroup::MemberListNear(unsigned int index, unsigned int *handles, unsigned int count) {
  Group *g = group(index);
  const unsigned int n = std::min(count, kNearMax);
  if (!g || !handles || n < 2) return 0;
  const int self = selfPos(*g);
  if (self < 0) return 0;
  unsigned int written = 0;
  for (int pos : walkOrder(window(*g, self, n, 0), n)) {
    // A member without a handle still uses up a place in the window, so fewer than n handles may
    // be written.
    if (g->ring[size_t(pos)].peer) handles[written++] = g->ring[size_t(pos)].peer;
  }
  return written;
}

unsigned int CPGClassGroup::MemberIsNear(unsigned int index, unsigned int peer, unsigned int n) {
  Group *g = group(index);
  if (!g || !peer || peer == m_self) return 0;
  const int self = selfPos(*g);
  if (self < 0) return 0;
  const Window w = window(*g, self, std::min(n, kMemberMax), 0);
  for (const auto *side : {&w.before, &w.after}) {
    for (int pos : *side) {
      if (g->ring[size_t(pos)].peer == peer) return 1;
    }
  }
  return 0;
}

// Made for two calls: with null handles it answers the member count, and with an array it takes
// the room from count and writes back how many it filled. A bad index also returns 1, with a count
// of 0.
unsigned int CPGClassGroup::MemberListGet(unsigned int index, unsigned int *handles, unsigned int *count) {
  Group *g = group(index);
  if (!count) return 0;
  if (!g) {
    *count = 0;
    return 1;
  }
  if (!handles) {
    *count = memberCount(*g);
    return 1;
  }
  const unsigned int max = std::min(*count, memberCount(*g));
  unsigned int n = 0;
  for (Member &m : g->ring) {
    if (n >= max) break;
    // Looks up a missing handle by name and keeps it in the ring. A member still unknown is
    // skipped, so the count can end below the one the first call gave.
    if (!m.peer) m.peer = m_proc->ObjectGetByName(m.name.c_str());
    if (!m.peer || m.peer == m_self) continue;
    handles[n++] = m.peer;
  }
  *count = n;
  return 1;
}

unsigned int CPGClassGroup::GroupOptionGet(unsigned int index) {
  const Group *g = group(index);
  // The answer is the handle of the group's named peer, 0 when there is none or the index is bad.
  return g ? g->namedPeer : 0;
}

unsigned int CPGClassGroup::AttachObject(unsigned int index, PGNodeLink *link) {
  Group *g = group(index);
  if (!g || !link) return 0;
  // A link already in a list stays where it is, but the syncs and the notice below are still done
  // again.
  if (!link->pList) pgNodeListPushTail(&g->attached, link);
  const unsigned int object = m_proc->ObjectHandle(static_cast<const PGNodeObject *>(link->pOwner));
  for (const Member &m : g->ring) {
    if (m.peer && m.peer != m_self) syncObject(*g, object, m.peer, 1);
  }
  m_proc->ObjectNotify(object, kPGNotifyByPeerClass, g->namedPeer, 0);
  return 1;
}

void CPGClassGroup::DetachObject(unsigned int index, PGNodeLink *link) {
  Group *g = group(index);
  if (!g || !link) return;
  const unsigned int object = m_proc->ObjectHandle(static_cast<const PGNodeObject *>(link->pOwner));
  m_proc->ObjectNotify(object, kPGNotifyByPeerClass, 0, 0);
  for (const Member &m : g->ring) {
    if (m.peer && m.peer != m_self) m_proc->ObjectSync(object, m.peer, 0);
  }
  // Only unlinked if it is in this group's list; a link held by another list is left there.
  if (link->pList == &g->attached) pgNodeListRemove(link);
}

void CPGClassGroup::syncObject(Group &g, unsigned int object, unsigned int peer, unsigned int action) {
  // Object 0 stands for the group object itself.
  if (!object) object = g.object;
  if (m_proc->ObjectSync(object, peer, action)) return;
  const int pos = findByPeer(g, peer);
  // The failed sync is owed on the member it concerns; for a peer not in the ring nothing is
  // stored. Only the member's own list grows, so callers may be looping over the ring.
  if (pos >= 0) g.ring[size_t(pos)].syncs.emplace_back(object, action);
}

// The group object and every attached object, with one peer.
void CPGClassGroup::syncAll(Group &g, unsigned int peer, unsigned int action) {
  if (!peer || peer == m_self) return;
  syncObject(g, g.object, peer, action);
  for (PGNodeLink *l = g.attached.pHead; l; l = l->pNext) {
    syncObject(g, m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), peer, action);
  }
}

void CPGClassGroup::RefPeerSet(unsigned int index, unsigned int peer) {
  Group *g = group(index);
  if (!g || (g->options & kOptRefServer) || g->refPeer == peer) return;
  // The leave goes out while the group still holds the old reference peer and its ring; both are
  // replaced right after.
  if (g->refPeer) sendRefRequest(*g, 0);
  g->ring.clear();
  g->refPeer = peer;
  g->refKnown = false;
  // Drops a join or leave still owed under the old reference peer; a join that cannot be sent now
  // is then owed anew.
  g->pending &= ~3u;
  if (peer && !sendRefRequest(*g, 1)) g->pending |= 0x1;
}

void CPGClassGroup::PeerObjectSync(unsigned int peer, unsigned int value) {
  char name[kNameMax] = {};
  if (!m_proc->ObjectGetName(peer, name, sizeof name)) return;
  for (Group &g : m_groups) {
    if (!g.used || findByName(g, name) < 0) continue;
    // Reaches the attached objects only, not the group object.
    for (PGNodeLink *l = g.attached.pHead; l; l = l->pNext) {
      m_proc->ObjPeerSync(m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), peer, value);
    }
  }
}

// Makes the group object known at its reference peer (a sync report) while
// that peer is up and has not recorded it.
void CPGClassGroup::refSync(Group &g) {
  if ((g.options & kOptRefServer) || !g.refPeer || g.refKnown || m_proc->PeerGetStatus(g.refPeer) != 3)
    return;
  trace(g, "CPGClassGroup::RefSync, uPrivID=%u", indexOf(g));
  m_proc->ObjectSync(g.object, g.refPeer, 1);
}

void CPGClassGroup::MemberPeerChange(unsigned int peer, unsigned int up, unsigned int del) {
  // Runs before the name lookup, which can end the method, and compares handles, because a
  // reference peer need not be in the ring. A peer that went down or was deleted must record the
  // group object again.
  for (Group &g : m_groups) {
    if (!g.used || g.refPeer != peer) continue;
    if (!up || del) g.refKnown = false;
    if (up && !del) refSync(g);
  }
  char name[kNameMax] = {};
  if (!m_proc->ObjectGetName(peer, name, sizeof name)) return;
  for (unsigned int i = 0; i < m_groups.size(); ++i) {
    Group &g = m_groups[i];
    const int pos = g.used ? findByName(g, name) : -1;
    if (pos < 0) continue;
    // The member was found by name, so its handle may be 0 or out of date.
    g.ring[size_t(pos)].peer = peer;
    if (up && !del) {
      // The peer may have come back on another address.
      PGAddr addr{};
      m_proc->PeerGetAddr(peer, &addr);
      const bool changed = pgAddrCompare(&addr, &g.ring[size_t(pos)].addr) != 0;
      g.ring[size_t(pos)].addr = addr;
      // The re-sort runs for any changed address, but only a near group whose member really
      // changed place announces it, since that shifts the windows. pos is not used after this.
      if (changed && reSort(g, pos) != pos && (g.options & kOptNear)) announce(g, name, 1);
      syncAll(g, peer, 1);
      continue;
    }
    const bool offRemove = (g.options & kOptOfflineRemove) != 0;
    const bool joined = (g.ring[size_t(pos)].origin & kOriginJoined) != 0;
    // True for any loss under option 0x40, otherwise only when a joined member's peer is deleted.
    // Both calls get just the name, so they come before the member is freed.
    if ((del || offRemove) && (offRemove || joined)) {
      announce(g, name, 0);
      tellOthers(g, name, 0);
    }
    m_proc->ObjPeerSetID(g.object, 0, peer);
    for (PGNodeLink *l = g.attached.pHead; l; l = l->pNext) {
      m_proc->ObjPeerSetID(m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), 0, peer);
    }
    // A peer that is merely down, without option 0x40, keeps its member and handle for its return.
    if (!(del || offRemove)) continue;
    if (offRemove || joined) {
      // Copies what the report needs, because memberFree destroys the member.
      Item it{name, peer, g.ring[size_t(pos)].value, true};
      memberFree(g, pos);
      report(g, {it}, 0, peer);
    } else {
      // A deleted peer that never joined keeps its place by name, and a later peer of that name
      // fills the handle again.
      g.ring[size_t(pos)].peer = 0;
    }
  }
}
