/*
 * Keeps the service's tunnels in a handle table, with hash buckets for lookup by key and a linked
 * list, in order of creation, for the scans. An XML-like element is parsed by TunnelAdd, compared
 * with the entry already under its key, then passed to AddNew and, for a tunnel carried by another
 * peer, to AddOutgoing, which opens the local listener. The peer name decides the role: the node's
 * own name means the tunnel is served here, another name means it is outgoing. TunnelFree undoes
 * the buckets, list, listener and events together, so entries must leave through it. Init has to
 * succeed before tunnels can be added.
 */
#include "tunnel/service/CPGTunnelTable.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "CPGOMLParser.h"
#include "CPGString.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/service/PGTunnelCfg.h"

namespace {

// Indexed by tunnel type, so the order must follow the type values; TunnelAdd checks the type's
// range before using it.
constexpr const char *kSections[] = {"Tcp", "Proxy", "Forward"};

// A missing item arrives as null and reads as 0, so an absent option counts as off.
unsigned decimal(const char *text) {
  return static_cast<unsigned>(std::strtoul(text ? text : "", nullptr, 10));
}

}  // namespace

// One element read.
struct CPGTunnelTable::Parsed {
  // The name is the element's own; the key is what the buckets use, and the two differ in forward
  // mode.
  std::string name, key;
  unsigned type = 0, options = 0;
  std::string peerOut, addrSvr, addrIn, subDns;
};

// The signed cast gives the same hash for bytes above 127 whether or not plain char is signed. The
// mask works as a modulo only while kBuckets is a power of two.
unsigned CPGTunnelTable::KeyBucket(const std::string &key) {
  unsigned h = 0;
  for (char c : key) h = h * 31 + static_cast<unsigned>(static_cast<signed char>(c));
  return h & (kBuckets - 1);
}

bool CPGTunnelTable::Init(const PGTunnelTableCfg &cfg, IPGTunnelTableHost *host) {
  // Cleaning comes before the new host is stored, so closing listeners and removal events for old
  // tunnels go to the host they were made with.
  Clean();
  m_cfg = cfg;
  if (m_cfg.capacity < kMinCapacity) m_cfg.capacity = kMinCapacity;
  if (m_cfg.capacity > PGHandleTable<PGTunnelEntry>::kMaxUnits)
    m_cfg.capacity = PGHandleTable<PGTunnelEntry>::kMaxUnits;
  m_host = host;
  try {
    // Links are addressed by entry index, so there must be one for each unit of the clamped
    // capacity.
    m_links.assign(m_cfg.capacity, Links{});
    m_buckets.assign(kBuckets, {});
  } catch (...) {
    return false;
  }
  return m_entries.Init(m_cfg.capacity);
}

// Each TunnelFree moves the head on to the next entry. It needs the links and buckets, so these
// are cleared only after the list is empty.
void CPGTunnelTable::Clean() {
  while (m_usedHead != kPGTunnelNone) TunnelFree(m_usedHead);
  m_entries.Clean();
  m_links.clear();
  m_buckets.clear();
}

unsigned CPGTunnelTable::Now() const {
  return m_host ? m_host->TableNow() : 0;
}

PGTunnelEntry *CPGTunnelTable::Entry(unsigned index) {
  return index == kPGTunnelNone ? nullptr : m_entries.Get(m_entries.HandleAt(index));
}

const PGTunnelEntry *CPGTunnelTable::Entry(unsigned index) const {
  return index == kPGTunnelNone ? nullptr : m_entries.Get(m_entries.HandleAt(index));
}

// A stale handle fails the validity check, so its index, perhaps reused since, is not handed out.
unsigned CPGTunnelTable::IndexOf(unsigned handle) const {
  return m_entries.IsValid(handle) ? pgHandleIndex(handle) : kPGTunnelNone;
}

unsigned CPGTunnelTable::Next(unsigned index) const {
  return index < m_links.size() ? m_links[index].next : kPGTunnelNone;
}

bool CPGTunnelTable::IsServed(const PGTunnelEntry &e) const {
  return m_host && e.peerOut == m_host->TableOwnPeer();
}

// An entry whose peerOut has been cleared is not outgoing; AddFail relies on this to leave its own
// entry out of the count.
bool CPGTunnelTable::IsOutgoing(const PGTunnelEntry &e) const {
  return !e.peerOut.empty() && !IsServed(e);
}

// ---- Lookups ----

unsigned CPGTunnelTable::TunnelFind(const std::string &key) const {
  // The buckets are empty before Init and after Clean, and indexing them then would be out of
  // range.
  if (m_buckets.empty()) return kPGTunnelNone;
  for (unsigned index : m_buckets[KeyBucket(key)]) {
    const PGTunnelEntry *e = Entry(index);
    if (e && e->key == key) return index;
  }
  return kPGTunnelNone;
}

unsigned CPGTunnelTable::TunnelFindOut(const std::string &key) const {
  const unsigned index = TunnelFind(key);
  return index != kPGTunnelNone && IsOutgoing(*Entry(index)) ? index : kPGTunnelNone;
}

unsigned CPGTunnelTable::TunnelFindServed(const std::string &key) const {
  const unsigned index = TunnelFind(key);
  return index != kPGTunnelNone && IsServed(*Entry(index)) ? index : kPGTunnelNone;
}

unsigned CPGTunnelTable::TunnelFindByClientAddr(const std::string &addr) const {
  for (unsigned i = First(); i != kPGTunnelNone; i = Next(i)) {
    const PGTunnelEntry &e = *Entry(i);
    // An empty client address does not match, so tunnels without one are not taken for each other.
    if (e.type <= kPGTunnelProxy && IsOutgoing(e) && !e.addrIn.empty() && e.addrIn == addr) return i;
  }
  return kPGTunnelNone;
}

unsigned CPGTunnelTable::TunnelFindByAddrs(const std::string &peer, unsigned type,
                                           const std::string &listenAddr,
                                           const std::string &clientAddr) const {
  if (type > kPGTunnelProxy) return kPGTunnelNone;
  for (unsigned i = First(); i != kPGTunnelNone; i = Next(i)) {
    const PGTunnelEntry &e = *Entry(i);
    if (e.type != type || e.peerOut.empty() || e.peerOut != peer) continue;
    // The server address counts for TCP tunnels only; a proxy tunnel has none, and listenAddr is
    // ignored for it.
    if (type == kPGTunnelTcp && (e.addrSvr.empty() || e.addrSvr != listenAddr)) continue;
    // An empty clientAddr is a wildcard that accepts the first tunnel passing the tests above.
    if (clientAddr.empty() || (!e.addrIn.empty() && e.addrIn == clientAddr)) return i;
  }
  return kPGTunnelNone;
}

unsigned CPGTunnelTable::TunnelEnumOut(unsigned n) const {
  for (unsigned i = First(); i != kPGTunnelNone; i = Next(i)) {
    const PGTunnelEntry &e = *Entry(i);
    // The decrement runs only for entries that pass the other tests. With n = 1 the first match
    // lowers it to 0 and the second is returned.
    if (e.type <= kPGTunnelProxy && IsOutgoing(e) && n-- == 0) return i;
  }
  return kPGTunnelNone;
}

unsigned CPGTunnelTable::TunnelFindByPeerHandle(unsigned handle) const {
  for (unsigned i = First(); i != kPGTunnelNone; i = Next(i)) {
    const PGTunnelEntry &e = *Entry(i);
    if (IsOutgoing(e) && e.peerHandle == handle) return i;
  }
  return kPGTunnelNone;
}

unsigned CPGTunnelTable::TunnelFindForward(const std::string &name) const {
  for (unsigned i = First(); i != kPGTunnelNone; i = Next(i)) {
    const PGTunnelEntry &e = *Entry(i);
    if (e.type == kPGTunnelForward && e.fwdName == name) return i;
  }
  return kPGTunnelNone;
}

unsigned CPGTunnelTable::TunnelCountOut(const std::string &peer) const {
  unsigned count = 0;
  for (unsigned i = First(); i != kPGTunnelNone; i = Next(i)) {
    const PGTunnelEntry &e = *Entry(i);
    if (IsOutgoing(e) && e.peerOut == peer) ++count;
  }
  return count;
}

unsigned CPGTunnelTable::TunnelCountDirect(bool staticOnly) const {
  unsigned count = 0;
  for (unsigned i = First(); i != kPGTunnelNone; i = Next(i)) {
    const unsigned f = Entry(i)->flags;
    if ((f & kPGTunnelFlagDirect) && (!staticOnly || (f & kPGTunnelFlagStatic))) ++count;
  }
  return count;
}

// ---- Allocation ----

unsigned CPGTunnelTable::Alloc(const std::string &key, unsigned type, unsigned options, unsigned flags) {
  unsigned handle = m_entries.Alloc();
  // Recycling frees at most one tunnel, which is enough for the single retry.
  if (!handle && TunnelRecycle()) handle = m_entries.Alloc();
  if (!handle) return kPGTunnelNone;
  const unsigned index = pgHandleIndex(handle);
  PGTunnelEntry &e = *m_entries.Get(handle);
  // The unit may have held an earlier tunnel, so its fields are reset before new ones go in.
  e = PGTunnelEntry{};
  e.key = key;
  e.stamp = static_cast<uint16_t>(pgHandleCookie(handle));
  e.type = static_cast<uint16_t>(type);
  e.options = options;
  e.flags = flags;
  e.created = e.lastActive = e.statTime = Now();
  m_buckets[KeyBucket(key)].push_back(index);
  // New entries go to the tail, so scans that return the first match favour the oldest tunnel.
  m_links[index] = Links{m_usedTail, kPGTunnelNone};
  if (m_usedTail != kPGTunnelNone) {
    m_links[m_usedTail].next = index;
  } else {
    m_usedHead = index;
  }
  m_usedTail = index;
  return index;
}

// A missing neighbour means the list's own head or tail is updated instead. For a lone entry both
// ends therefore become kPGTunnelNone.
void CPGTunnelTable::Unlink(unsigned index) {
  Links &l = m_links[index];
  (l.prev != kPGTunnelNone ? m_links[l.prev].next : m_usedHead) = l.next;
  (l.next != kPGTunnelNone ? m_links[l.next].prev : m_usedTail) = l.prev;
  l = Links{};
}

// The order matters: events and the listener need the addresses and peer, and the bucket is found
// from the key, so each is used before it is cleared. The unit is given back last.
void CPGTunnelTable::TunnelFree(unsigned index) {
  PGTunnelEntry *e = Entry(index);
  if (!e) return;
  pgLogPrint(2, "Tunnel: TunnelFree, strName=%s", e->key.c_str());
  if (e->type == kPGTunnelForward) {
    e->fwdName.clear();
    e->addrSvr.clear();
  } else {
    // Entries with no client address, or with peerOut cleared by AddFail, skip the removal events
    // and the listener.
    if (IsOutgoing(*e) && !e->addrIn.empty()) {
      TunnelStateNotify(index, kPGTunnelRemoved);
      IPGTunnelListen *listen = m_host ? m_host->TableListen() : nullptr;
      if (e->listening && listen) listen->ListenDelete(e->listenAddr);
    }
    e->addrSvr.clear();
    e->addrIn.clear();
  }
  std::vector<unsigned> &bucket = m_buckets[KeyBucket(e->key)];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (*it == index) {
      bucket.erase(it);
      break;
    }
  }
  e->key.clear();
  e->peerOut.clear();
  e->peerHandle = 0;
  e->listening = false;
  Unlink(index);
  m_entries.Free(m_entries.HandleAt(index));
}

// Makes room by freeing the longest idle served tunnel. Strict ones are preferred, even if another
// kind has been idle longer; outgoing tunnels are not touched.
bool CPGTunnelTable::TunnelRecycle() {
  const unsigned now = Now();
  unsigned strict = kPGTunnelNone, other = kPGTunnelNone;
  for (unsigned i = First(); i != kPGTunnelNone; i = Next(i)) {
    const PGTunnelEntry &e = *Entry(i);
    // Skipping times at or after now keeps the unsigned subtractions below from wrapping: now 100
    // with lastActive 105 would look like a huge idle time.
    if (!IsServed(e) || e.lastActive >= now) continue;
    unsigned &slot = (e.flags & kPGTunnelFlagStrict) ? strict : other;
    if (slot == kPGTunnelNone || e.lastActive < Entry(slot)->lastActive) slot = i;
  }
  unsigned victim = kPGTunnelNone;
  // If the oldest strict tunnel has not been idle long enough, no other strict one has, so the
  // choice falls to the rest.
  if (strict != kPGTunnelNone && now - Entry(strict)->lastActive >= kRecycleIdle) {
    victim = strict;
  } else if (other != kPGTunnelNone && now - Entry(other)->lastActive >= kRecycleIdle) {
    victim = other;
  }
  if (victim == kPGTunnelNone) return false;
  pgLogPrint(2, "Tunnel: TunnelRecycle, Free tunnel, Name=%s", Entry(victim)->key.c_str());
  TunnelFree(victim);
  return true;
}

bool CPGTunnelTable::TunnelDelete(const std::string &element) {
  std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
  if (!parser) return false;
  CPGString doc(element.c_str());
  const char *key =
      m_cfg.forwardMode ? parser->GetContent(&doc, ".Forward.SubDNS") : parser->GetName(&doc, "");
  if (!key || !*key) return false;
  const unsigned index = TunnelFind(key);
  if (index == kPGTunnelNone) return false;
  TunnelFree(index);
  return true;
}

void CPGTunnelTable::TunnelFreeDirect() {
  for (unsigned i = First(); i != kPGTunnelNone;) {
    // Freeing resets the entry's links, so the next index has to be read first.
    const unsigned next = Next(i);
    if (Entry(i)->flags & kPGTunnelFlagDirect) TunnelFree(i);
    i = next;
  }
}

// ---- Adding ----

unsigned CPGTunnelTable::TunnelAdd(const std::string &element, unsigned flags, std::string *name,
                                   PGAddr *addrOut) {
  // Callers may set just these two flags; static, online and no-listener states are worked out by
  // the table.
  flags &= kPGTunnelFlagStrict | kPGTunnelFlagDirect;
  std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
  if (name) name->clear();
  if (!parser || !m_host || m_buckets.empty()) return kPGTunnelNone;
  CPGString doc(element.c_str());
  Parsed p;
  const char *n = parser->GetName(&doc, "");
  p.name = n ? n : "";
  // Set before the checks that follow, so the caller has the name even when the element is then
  // refused.
  if (name) *name = p.name;
  const char *typeText = parser->GetContent(&doc, ".Type");
  if (!typeText || !*typeText) return kPGTunnelNone;
  p.type = decimal(typeText);
  if (p.type > kPGTunnelForward) return kPGTunnelNone;
  // A forwarding node has no local listeners of its own.
  if (m_cfg.forwardMode && p.type != kPGTunnelForward) return kPGTunnelNone;
  const bool encrypt = decimal(parser->GetContent(&doc, ".Option.Encrypt")) != 0;
  const bool compress = decimal(parser->GetContent(&doc, ".Option.Compress")) != 0;
  p.options = (encrypt ? kPGTunnelOptEncrypt : 0) | (compress ? kPGTunnelOptCompress : 0);
  const std::string section = std::string(".") + kSections[p.type] + ".";
  auto item = [&](const char *what) {
    const char *v = parser->GetContent(&doc, (section + what).c_str());
    return std::string(v ? v : "");
  };
  p.peerOut = item("PeerOut");
  // Without a peer there is nothing to carry the tunnel.
  if (p.peerOut.empty()) return kPGTunnelNone;
  if (p.type != kPGTunnelProxy) p.addrSvr = item("AddrSvr");
  if (p.type != kPGTunnelForward) p.addrIn = item("AddrIn");
  if (p.type == kPGTunnelForward) {
    // Cut and brought to one case before the lookup, because keys are compared byte for byte.
    p.subDns = item("SubDNS").substr(0, kSubDnsMax);
    pgStrCase(p.subDns.data(), 0);
  }
  p.key = m_cfg.forwardMode ? p.subDns : p.name;

  const unsigned found = TunnelFind(p.key);
  if (found != kPGTunnelNone) {
    PGTunnelEntry &e = *Entry(found);
    // Options and flags are left out of the comparison. A tunnel that differs only there is
    // updated in place and keeps its listener.
    bool same = e.type == p.type && e.peerOut == p.peerOut;
    if (same && p.type == kPGTunnelTcp) same = e.addrSvr == p.addrSvr && e.addrIn == p.addrIn;
    if (same && p.type == kPGTunnelProxy) same = e.addrIn == p.addrIn;
    if (same && p.type == kPGTunnelForward) same = e.addrSvr == p.addrSvr && e.fwdName == p.name;
    if (same) {
      e.options = p.options;
      // Flags are only added here, so repeating an add without strict does not take strict away.
      e.flags |= flags;
      if (IsServed(e)) e.lastActive = Now();
      pgLogPrint(2, "Tunnel::TunnelAdd, Tunnel exist, pszNameTemp=%s", p.name.c_str());
      return found;
    }
    // The old definition goes first, which keeps the key unique and releases its listener before
    // the new one tries the address.
    TunnelFree(found);
  }
  return AddNew(p, flags, addrOut);
}

unsigned CPGTunnelTable::AddNew(const Parsed &p, unsigned flags, PGAddr *addrOut) {
  const bool served = p.peerOut == m_host->TableOwnPeer();
  // A non-strict add takes the client address over from the outgoing tunnel holding it. A strict
  // add leaves that tunnel alone.
  if (!(flags & kPGTunnelFlagStrict) && p.type != kPGTunnelForward) {
    const unsigned same = TunnelFindByClientAddr(p.addrIn);
    if (same != kPGTunnelNone) TunnelFree(same);
  }
  const unsigned index = Alloc(p.key, p.type, p.options, flags);
  if (index == kPGTunnelNone) {
    pgLogPrint(1, "Tunnel::TunnelAdd, Alloc tunnel failed, pszNameTemp=%s", p.name.c_str());
    return kPGTunnelNone;
  }
  unsigned peer = 0;
  // A served tunnel needs no peer object, and in on-demand mode none is created here, so
  // peerHandle stays 0.
  if (!served && !m_cfg.onDemand) {
    bool isStatic = false;
    if (!m_host->TablePeerCreate(p.peerOut, peer, isStatic)) {
      // The entry has neither peer nor client address yet, so freeing it raises no event.
      TunnelFree(index);
      return kPGTunnelNone;
    }
    PGTunnelEntry &e = *Entry(index);
    e.flags = isStatic ? (e.flags | kPGTunnelFlagStatic) : (e.flags & ~kPGTunnelFlagStatic);
  }
  PGTunnelEntry &e = *Entry(index);
  if (p.type == kPGTunnelForward) {
    if (!served) e.peerHandle = peer;
    e.peerOut = p.peerOut;
    e.addrSvr = p.addrSvr;
    e.fwdName = p.name;
    return index;
  }
  // Served tunnels open no local listener; the addresses are stored for lookups and for comparison
  // on a repeated add.
  if (served) {
    e.peerOut = p.peerOut;
    e.addrIn = p.addrIn;
    if (p.type == kPGTunnelTcp) e.addrSvr = p.addrSvr;
    return index;
  }
  e.peerHandle = peer;
  return AddOutgoing(index, p, flags, addrOut);
}

unsigned CPGTunnelTable::AddOutgoing(unsigned index, const Parsed &p, unsigned flags, PGAddr *addrOut) {
  PGTunnelEntry &e = *Entry(index);
  // The peer first: a failed add then frees the peer object only when no
  // other tunnel uses it.
  e.peerOut = p.peerOut;
  if (!m_host->TableResolve(p.addrIn, kResolveMs, e.listenAddr)) {
    pgLogPrint(1, "Tunnel::TunnelAdd, client address not resolved, AddrIn=%s", p.addrIn.c_str());
    AddFail(index);
    return kPGTunnelNone;
  }
  if (!ListenAllowed(e.listenAddr)) {
    pgLogPrint(1, "Tunnel::TunnelAdd, a listener beyond loopback is refused, AddrIn=%s", p.addrIn.c_str());
    AddFail(index);
    return kPGTunnelNone;
  }
  // The fields go in before the listener opens: the listener names the
  // tunnel by handle, and the session message it may post finds a whole entry.
  e.peerOut = p.peerOut;
  e.addrIn = p.addrIn;
  if (p.type == kPGTunnelTcp) e.addrSvr = p.addrSvr;
  const bool strict = flags & kPGTunnelFlagStrict;
  if (TunnelListenOpen(index, strict ? kListenTriesStrict : kListenTries)) {
    TunnelStateNotify(index, kPGTunnelAdded);
    return index;
  }
  // Sent for strict and non-strict adds alike, and after addrIn is filled, since the event text is
  // built from it.
  EventFor(kPGTunnelEventPortBusy, e);
  if (!strict) {
    // A non-strict tunnel is kept without its listener. The flag holds back online events until a
    // later TunnelListenOpen succeeds and clears it.
    e.flags |= kPGTunnelFlagNoListen;
    TunnelStateNotify(index, kPGTunnelAdded);
    return index;
  }
  // The free port is only a suggestion returned to the caller; this add still fails.
  if (m_cfg.idlePort && addrOut) PortSearch(e.listenAddr, addrOut, true);
  // The entry never listened: no removed event for it.
  e.addrIn.clear();
  AddFail(index);
  return kPGTunnelNone;
}

// Accepts loopback, or an address equal to one on the configured list. A listed name that does not
// resolve is skipped rather than ending the search.
bool CPGTunnelTable::ListenAllowed(const PGAddr &addr) {
  if (pgAddrIsLoopback(addr)) return true;
  for (const std::string &named : m_cfg.listenAllow) {
    PGAddr allowed{};
    if (m_host->TableResolve(named, 0, allowed) && pgAddrCompare(&allowed, &addr) == 0) return true;
  }
  return false;
}

void CPGTunnelTable::AddFail(unsigned index) {
  PGTunnelEntry &e = *Entry(index);
  const std::string peer = e.peerOut;
  const unsigned handle = e.peerHandle;
  // Cleared before counting so this entry does not count itself: with no other user the count is 0
  // and the peer object goes, with one other it is 1 and stays.
  e.peerOut.clear();
  if (handle && TunnelCountOut(peer) == 0) m_host->TablePeerDelete(handle);
  TunnelFree(index);
}

bool CPGTunnelTable::TunnelListenOpen(unsigned index, unsigned tries) {
  PGTunnelEntry *e = Entry(index);
  IPGTunnelListen *listen = m_host ? m_host->TableListen() : nullptr;
  if (!e || !listen || e->type > kPGTunnelProxy) return false;
  // An address already in the listener table fails at once, with no retries.
  if (listen->ListenExist(e->listenAddr)) return false;
  const unsigned mode = e->type == kPGTunnelTcp ? kPGTunnelListenTcp : kPGTunnelListenProxy;
  for (unsigned t = 0; t < tries; ++t) {
    if (listen->ListenAdd(e->listenAddr, mode, Handle(index))) {
      e->listening = true;
      e->flags &= ~kPGTunnelFlagNoListen;
      return true;
    }
    // Each failed try is followed by a sleep, so the calling thread can be held for tries times
    // kListenRetryMs.
    m_host->TableSleep(kListenRetryMs);
  }
  return false;
}

// ---- Events ----

void CPGTunnelTable::EventFor(unsigned event, const PGTunnelEntry &e) {
  m_host->TableEvent(event, "{\"clientaddr\":\"" + pgTunnelJsonEscape(e.addrIn) + "\"}", e.addrIn);
}

// Turns state changes into events without repeats. The online flag remembers what was last
// reported, so a second online, or an offline with no online before it, sends nothing.
void CPGTunnelTable::TunnelStateNotify(unsigned index, unsigned kind) {
  PGTunnelEntry *e = Entry(index);
  if (!e || !m_host || e->type > kPGTunnelProxy) return;
  const unsigned quiet = kPGTunnelFlagNoListen | kPGTunnelFlagOnline;
  switch (kind) {
    case kPGTunnelAdded:
      EventFor(kPGTunnelAdded, *e);
      if (!(e->flags & quiet)) {
        // The peer may be connected already when the tunnel is added, so a result of 0 reports
        // online straight after added.
        const int err = m_host->TablePeerCheck(e->peerHandle);
        if (err == 0) {
          TunnelStateNotify(index, kPGTunnelOnline);
        } else {
          pgLogPrint(3, "Tunnel: TunnelStateNotify, peer check, iErr=%d", err);
        }
      }
      break;
    case kPGTunnelRemoved:
      // An online tunnel is reported offline before it is reported removed; the flag makes this a
      // no-op for one that is not online.
      TunnelStateNotify(index, kPGTunnelOffline);
      EventFor(kPGTunnelRemoved, *e);
      break;
    case kPGTunnelOnline:
      if (!(e->flags & quiet)) {
        EventFor(kPGTunnelOnline, *e);
        e->flags |= kPGTunnelFlagOnline;
      }
      break;
    case kPGTunnelOffline:
      if (e->flags & kPGTunnelFlagOnline) {
        EventFor(kPGTunnelOffline, *e);
        e->flags &= ~kPGTunnelFlagOnline;
      }
      break;
    default:
      break;
  }
}

// ---- Port search ----

bool CPGTunnelTable::PortSearch(const PGAddr &addr, PGAddr *out, bool tcp) {
  // With nowhere to put a result there is nothing to search for, and this counts as success.
  if (!out) return true;
  const int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd < 0) {
    pgLogPrint(1, "Tunnel: PortSearch, socket failed, errno=%d", errno);
    return false;
  }
  // Linux has no per-socket no-SIGPIPE option; every send passes
  // MSG_NOSIGNAL instead, so there is nothing to set here.
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  // The IPv4 address sits in the last four of the address's 16 bytes.
  std::memcpy(&sin.sin_addr, addr.ucAddr + 12, 4);
  bool found = false;
  // Starts just above the busy port: 8080 begins at 8081, and 0 begins at 81. From 65535 the start
  // is 65536, so the loop does not run and the search fails.
  unsigned port = addr.usPort ? addr.usPort + 1u : 81u;
  for (; port <= 65535; ++port) {
    sin.sin_port = htons(static_cast<uint16_t>(port));
    // A failed bind leaves the socket unbound, so the same one can try the next port.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) == 0) {
      found = true;
      break;
    }
  }
  ::close(fd);
  if (!found) return false;
  pgLogPrint(2, "Tunnel: PortSearch: PortOld=%u, PortNew=%u", addr.usPort, port);
  *out = addr;
  // The probe socket is closed by now, so the port was free when tested but is not reserved for
  // the caller.
  out->usPort = static_cast<uint16_t>(port);
  return true;
}
