/*
 * Keeps the tables behind this station's identity: driver addresses with their cookies, the server
 * list and the main address. MainAddrSet ties them together: it looks up the answering server in
 * the active set, records the reported address as a driver address, then stores it as main and
 * makes that server current. The active set is the listed servers or, after Redirect, entries 8
 * and 9. curServer is an index into whichever is in force, so after a switch it means nothing
 * until ResetMain clears it. Ages are unsigned differences, which stay right when the seconds
 * counter wraps.
 */
#include "PGSockStation.h"

#include <algorithm>
#include <cstring>

#include "PGLog.h"
#include "PGSockPeer.h"
#include "pgOsRand.h"

uint32_t PGSockStation::DrivAddrAdd(const PGAddr &addr, uint32_t drivType, uint32_t mask, uint32_t now) {
  if (drivType >= kPGDrivCount) return 0;
  // Zero is reserved: callers read it as "no address" and a new cursor starts with it. Starting
  // from 0 also makes the loop draw at least once, and it draws again on 0 or on a cookie already
  // in the list.
  uint32_t cookie = 0;
  while (cookie == 0 || DrivAddrFindCookie(cookie)) cookie = pgOsRand32();
  try {
    m_drivAddrs.push_back(PGDrivAddr{cookie, drivType, mask, addr});
  } catch (...) {
    pgLogPrint(0, "SocketProc: SockDrivAddrAdd: alloc failed");
    return 0;
  }
  drivFlag[drivType] |= kPGDrivHasAddr;
  if (drivType == kPGDrivTCP) tcpAddrChangeSec = now;
  // An address with the outside bit is logged without its text; the cookie is enough to match it
  // to later lines.
  if (mask & kPGDrivAddrOutside) {
    pgLogPrint(1, "SocketProc: SockDrivAddrAdd: uDrivType=%u, uMask=%u, uCookie=%u", drivType, mask, cookie);
  } else {
    char text[64];
    pgAddrToStr(&addr, text, sizeof(text));
    pgLogPrint(1, "SocketProc: SockDrivAddrAdd: szAddr=%s, uDrivType=%u, uMask=%u, uCookie=%u", text,
               drivType, mask, cookie);
  }
  return cookie;
}

// The pointer goes into the vector, so it holds only until the next add or removal. Copy what is
// needed before changing the list.
PGDrivAddr *PGSockStation::DrivAddrFind(const PGAddr &addr) {
  for (PGDrivAddr &d : m_drivAddrs) {
    if (pgSockAddrEqual(d.addr, addr)) return &d;
  }
  return nullptr;
}

PGDrivAddr *PGSockStation::DrivAddrFindCookie(uint32_t cookie) {
  for (PGDrivAddr &d : m_drivAddrs) {
    if (d.uCookie == cookie) return &d;
  }
  return nullptr;
}

// Erases the first record equal to addr. The type is read before the erase because the iterator is
// dead afterwards, and the flag update still needs it.
bool PGSockStation::DrivAddrDelete(const PGAddr &addr, uint32_t now) {
  auto it = std::find_if(m_drivAddrs.begin(), m_drivAddrs.end(),
                         [&](const PGDrivAddr &d) { return pgSockAddrEqual(d.addr, addr); });
  if (it == m_drivAddrs.end()) return false;
  const uint32_t type = it->uDrivType;
  m_drivAddrs.erase(it);
  const bool left = std::any_of(m_drivAddrs.begin(), m_drivAddrs.end(),
                                [&](const PGDrivAddr &d) { return d.uDrivType == type; });
  // The flag describes the type, not one record, so it falls only with the last address of that
  // type. Deleting one of two TCP addresses leaves both the flag and tcpAddrChangeSec alone.
  if (!left) {
    drivFlag[type] &= ~kPGDrivHasAddr;
    if (type == kPGDrivTCP) tcpAddrChangeSec = now;
  }
  return true;
}

// Any drivType of kPGDrivCount or more acts as a wildcard, in the erase and in the flag loop
// alike. The TCP change time is stamped whenever TCP is covered, even if it had no address to
// remove.
void PGSockStation::DrivAddrRemove(uint32_t drivType, uint32_t now) {
  std::erase_if(m_drivAddrs,
                [&](const PGDrivAddr &d) { return drivType >= kPGDrivCount || d.uDrivType == drivType; });
  for (uint32_t t = 0; t < kPGDrivCount; ++t) {
    if (drivType < kPGDrivCount && t != drivType) continue;
    drivFlag[t] &= ~kPGDrivHasAddr;
    if (t == kPGDrivTCP) tcpAddrChangeSec = now;
  }
}

// Purges before adding, so the list stays limited to recent drops. An entry noted at second 100
// survives a call at 105 and goes at 106. The list is only a short memory, so a failed allocation
// loses the note and nothing else.
void PGSockStation::NoteDroppedTcp(const PGAddr &addr, uint32_t now) {
  std::erase_if(m_droppedTcp, [&](const PGDroppedTcp &d) { return now - d.uSec > kPGDroppedTcpKeep; });
  try {
    m_droppedTcp.push_back(PGDroppedTcp{now, addr});
  } catch (...) {
  }
}

// The cursor stores the cookie last handed out rather than an index, so it survives changes to the
// list. With cookies 7, 9, 4 a requester gets 7, 9, 4, then 7 again.
uint32_t PGSockStation::CursorNext(const PGAddr &requester) {
  if (m_drivAddrs.empty()) return 0;
  auto it = std::find_if(m_cursors.begin(), m_cursors.end(),
                         [&](const Cursor &c) { return pgSockAddrEqual(c.requester, requester); });
  if (it == m_cursors.end()) {
    // New cursors are appended, so the front one is the oldest by creation, not by last use. A
    // requester that loses its cursor simply starts again at the first address.
    if (m_cursors.size() >= kPGCursorMax) m_cursors.erase(m_cursors.begin());
    m_cursors.push_back(Cursor{0, requester});
    it = m_cursors.end() - 1;
  }
  // Stays 0 when the stored cookie matches no record, which covers both a new cursor and an
  // address deleted since the last call.
  size_t next = 0;
  for (size_t i = 0; i < m_drivAddrs.size(); ++i) {
    if (m_drivAddrs[i].uCookie == it->uCookie) {
      next = (i + 1) % m_drivAddrs.size();
      break;
    }
  }
  it->uCookie = m_drivAddrs[next].uCookie;
  return it->uCookie;
}

void PGSockStation::CursorRemove(const PGAddr &requester) {
  std::erase_if(m_cursors, [&](const Cursor &c) { return pgSockAddrEqual(c.requester, requester); });
}

bool PGSockStation::SetServers(const PGAddr *addrs, unsigned count) {
  if (!addrs || count == 0) return false;
  // Order does not matter: the same servers in another order count as unchanged, so the caller has
  // no reason to drop a working main address.
  if (count == serverCount) {
    bool all = true;
    for (unsigned i = 0; i < count && all; ++i) {
      bool found = false;
      for (unsigned j = 0; j < serverCount && !found; ++j) found = pgSockAddrEqual(servers[j].addr, addrs[i]);
      all = found;
    }
    if (all) return false;
  }
  for (unsigned i = 0; i < kPGServerMax; ++i) servers[i] = PGServerEntry{};
  serverCount = 0;
  // Entries that are neither IPv4 nor IPv6, or have port 0, are skipped and the rest close up.
  // serverCount can therefore be lower than count, and it stops at kPGServerMax to keep clear of
  // the redirect entries.
  for (unsigned i = 0; i < count && serverCount < kPGServerMax; ++i) {
    const uint32_t kind = pgSockAddrKind(addrs[i]);
    if (kind > 1 || addrs[i].usPort == 0) continue;
    servers[serverCount].addr = addrs[i];
    servers[serverCount].uFamily = kind;
    ++serverCount;
  }
  redirectMode = false;
  servers[8] = PGServerEntry{};
  servers[9] = PGServerEntry{};
  return true;
}

// Index 0 and 1 mean entries 8 and 9 in redirect mode. The bounds check also turns kPGServerNone
// into null, which is how CurrentServer reports that there is none.
PGServerEntry *PGSockStation::ActiveEntry(unsigned i) {
  if (i >= ActiveCount()) return nullptr;
  return redirectMode ? &servers[8 + i] : &servers[i];
}

int PGSockStation::ActiveFind(const PGAddr &addr) {
  for (unsigned i = 0; i < ActiveCount(); ++i) {
    if (pgSockAddrEqual(ActiveEntry(i)->addr, addr)) return int(i);
  }
  return -1;
}

void PGSockStation::ResetMain(bool full) {
  if (HasMain()) {
    char text[64];
    pgAddrToStr(&mainAddr, text, sizeof(text));
    pgLogPrint(1, "SocketProc: ThisStaMainReset: uDrivType=%u, szAddr=%s", mainDriv, text);
  }
  mainAddr = PGAddr{};
  mainDriv = kPGDrivNone;
  curServer = kPGServerNone;
  mainSetSec = 0;
  regValue[0] = regValue[1] = 0;
  for (unsigned i = 0; i < kPGServerMax; ++i) {
    PGServerEntry &e = servers[i];
    e.uRegSec = e.uAnswerSec = 0;
    // A NAT64 entry holds the stripped IPv4 address, so the IPv6 form is rebuilt from the record
    // first and the record cleared after. Detection can then start afresh, perhaps on another
    // network.
    if (full && e.nat64.valid) {
      pgNat64PrefixGet(&e.nat64, &e.addr);
      e.uFamily = 1;
      pgNat64Init(&e.nat64);
    }
  }
  servers[8].uRegSec = servers[8].uAnswerSec = 0;
  if (!full) servers[9].uRegSec = servers[9].uAnswerSec = 0;
  if (full) {
    servers[8] = PGServerEntry{};
    servers[9] = PGServerEntry{};
    redirectMode = false;
  }
}

// Only a server of the active set can set the main address, and once one is current the others are
// refused. Changing server therefore takes a ResetMain first. A refusal can still leave traces:
// newMain may already be in the driver list and uAnswerSec updated.
PGSockStation::MainSet PGSockStation::MainAddrSet(uint32_t drivType, const PGAddr &server, const PGAddr *alt4,
                                                  const PGAddr *alt6, const PGAddr &newMain, uint32_t now,
                                                  bool *changed, PGServerHandOut *handOut) {
  if (changed) *changed = false;
  const int index = ActiveFind(server);
  if (index < 0 || drivType >= kPGDrivCount) return MainSet::Refused;
  if (!DrivAddrFind(newMain)) DrivAddrAdd(newMain, drivType, 0, now);
  if (curServer != kPGServerNone && CurrentServer() && unsigned(index) != curServer) return MainSet::Refused;
  PGServerEntry *entry = ActiveEntry(unsigned(index));
  entry->uAnswerSec = now;
  // A TCP answer may not displace a fresh UDP main address. With UDP set at second 100, TCP is
  // refused up to 102 and accepted from 103.
  if (drivType == kPGDrivTCP && (mainDriv == kPGDrivUDP4 || mainDriv == kPGDrivUDP6) &&
      now - mainSetSec <= 2) {
    pgLogPrint(1, "SocketProc: ThisStaMainAddrSet: uDrivType=%u, update reject!", drivType);
    return MainSet::Refused;
  }
  if (changed) *changed = !HasMain() || !pgSockAddrEqual(mainAddr, newMain);
  mainAddr = newMain;
  mainDriv = drivType;
  mainSetSec = now;
  regValue[0] = regValue[1] = 0;
  // A repeat answer from the current server ends here with handOut untouched; servers are handed
  // out only when the current one changes.
  if (unsigned(index) == curServer) return MainSet::Taken;
  curServer = unsigned(index);

  auto firstOf = [&](uint32_t family, PGAddr &out) {
    for (unsigned i = 0; i < ActiveCount(); ++i) {
      if (ActiveEntry(i)->uFamily == family) {
        out = ActiveEntry(i)->addr;
        return true;
      }
    }
    return false;
  };
  // The answering server fills its own family. For the other family the alternative sent along
  // wins if it really is of that family, otherwise the first active entry of that family is used.
  if (handOut) {
    *handOut = PGServerHandOut{};
    handOut->valid = true;
    handOut->tcp = entry->addr;
    if (entry->uFamily == 0) {
      handOut->udp4 = entry->addr;
      handOut->has4 = true;
      if (alt6 && pgSockAddrKind(*alt6) == 1) {
        handOut->udp6 = *alt6;
        handOut->has6 = true;
      } else {
        handOut->has6 = firstOf(1, handOut->udp6);
      }
    } else if (entry->uFamily == 1) {
      handOut->udp6 = entry->addr;
      handOut->has6 = true;
      if (alt4 && pgSockAddrKind(*alt4) == 0) {
        handOut->udp4 = *alt4;
        handOut->has4 = true;
      } else {
        handOut->has4 = firstOf(0, handOut->udp4);
      }
    } else {
      handOut->has6 = firstOf(1, handOut->udp6);
      handOut->has4 = firstOf(0, handOut->udp4);
    }
  }
  char text[64];
  pgAddrToStr(&entry->addr, text, sizeof(text));
  pgLogPrint(1, "SocketProc: ThisStaMainAddrSet: uDrivType=%u, szAddr=%s", drivType, text);
  return MainSet::TakenNewCurrent;
}

// Accepts a redirect only if each address given has the right family and the target differs from
// where the station already is. Without that last test, a repeated redirect would cause a reset
// each time.
bool PGSockStation::Redirect(const PGAddr &source, const PGAddr &r4, const PGAddr &r6, uint32_t now) {
  const bool has4 = pgAddrType(&r4) != kPgAddrEmpty, has6 = pgAddrType(&r6) != kPgAddrEmpty;
  if (!has4 && !has6) return false;
  if (has4 && pgSockAddrKind(r4) != 0) return false;
  if (has6 && pgSockAddrKind(r6) != 1) return false;
  // In redirect mode only the current server's family is compared: r6 against entry 9, or r4
  // against entry 8. With no current server the redirect is refused until a registration answer
  // makes one current.
  if (redirectMode) {
    if (curServer == 1) {
      if (pgSockAddrEqual(r6, servers[9].addr)) return false;
    } else if (curServer == 0) {
      if (pgSockAddrEqual(r4, servers[8].addr)) return false;
    } else {
      return false;
    }
  } else if (CurrentServer()) {
    bool listed = false;
    for (unsigned i = 0; i < serverCount; ++i) listed = listed || pgSockAddrEqual(servers[i].addr, source);
    // Gives a new main address time to settle: if it was set at second 100, a listed server's
    // redirect is refused at 102 and considered from 103.
    if (listed && now - mainSetSec < 3) return false;
    const PGAddr &cur = CurrentServer()->addr;
    if (pgSockAddrEqual(r4, cur) || pgSockAddrEqual(r6, cur)) return false;
  } else if (pgSockAddrEqual(r4, source) || pgSockAddrEqual(r6, source)) {
    return false;
  }
  servers[8] = PGServerEntry{};
  servers[8].addr = r4;
  servers[8].uFamily = 0;
  servers[9] = PGServerEntry{};
  servers[9].addr = r6;
  servers[9].uFamily = 1;
  // If the IPv4 target has the same address as a listed server already known to be behind NAT64,
  // its record is carried over, so the prefix need not be detected again. Ports are not compared.
  for (unsigned i = 0; i < serverCount; ++i) {
    if (servers[i].nat64.valid && std::memcmp(servers[i].addr.ucAddr, r4.ucAddr, 16) == 0) {
      servers[8].nat64 = servers[i].nat64;
    }
  }
  redirectMode = true;
  return true;
}

int PGSockStation::Nat64Check(uint32_t drivType, const PGAddr &source, const PGAddr &seen,
                              std::vector<PGNat64> *routes) {
  PGServerEntry *entry = nullptr;
  bool stripped = false;
  for (unsigned i = 0; i < ActiveCount() && !entry; ++i) {
    PGServerEntry *e = ActiveEntry(i);
    if (pgSockAddrEqual(e->addr, source)) {
      entry = e;
    } else if (e->nat64.valid) {
      // Works on a copy, since stripping rewrites the address. A match means the packet came from
      // the translated IPv6 form of an entry already stored as IPv4.
      PGAddr plain = source;
      if (pgNat64AddrStrip(&e->nat64, &plain) && pgSockAddrEqual(e->addr, plain)) {
        entry = e;
        stripped = true;
      }
    }
  }
  if (!entry) return 0;
  if (entry->nat64.valid) return stripped ? 1 : 0;
  if (drivType != kPGDrivUDP6 || entry->uFamily != 1) return 0;
  // Detection compares the entry's IPv6 address with the one seen. On failure the record is reset,
  // so the entry stays plain IPv6 and a later answer can try again.
  if (!pgNat64Detect(&entry->nat64, &entry->addr, &seen)) {
    pgNat64Init(&entry->nat64);
    return 0;
  }
  pgNat64AddrStrip(&entry->nat64, &entry->addr);
  entry->uFamily = 0;
  pgLogPrint(1, "SocketProc: ThisStaMainNat64Check: Nat64 is enable.");
  // Several servers can share one prefix, so records are compared by prefix and each prefix is
  // listed once.
  if (routes) {
    routes->clear();
    for (unsigned i = 0; i < ActiveCount(); ++i) {
      const PGNat64 &n = ActiveEntry(i)->nat64;
      if (!n.valid) continue;
      const bool seenBefore = std::any_of(routes->begin(), routes->end(), [&](const PGNat64 &r) {
        return std::memcmp(r.prefix, n.prefix, sizeof(n.prefix)) == 0;
      });
      if (!seenBefore) routes->push_back(n);
    }
  }
  return 2;
}

// Repeats the pairs until all slots are full, so any slot index below redirectCount is valid. With
// 3 pairs, slots 0, 3 and 63 hold pair 0. Beyond 64 pairs the rest are not stored.
void PGSockStation::SetRedirectTable(const PGAddr *pairs, unsigned count, bool serverMode) {
  if (!serverMode || !pairs || count == 0) {
    redirectCount = 0;
    return;
  }
  for (unsigned k = 0; k < kPGRedirectSlots; ++k) {
    redirectTable[k][0] = pairs[(k % count) * 2];
    redirectTable[k][1] = pairs[(k % count) * 2 + 1];
  }
  redirectCount = kPGRedirectSlots;
}

bool PGSockStation::SetName(const char *name, bool *changed) {
  if (changed) *changed = false;
  if (!name) return false;
  const size_t len = std::strlen(name);
  if (len > kPGStationNameMax) return false;
  if (m_name != name) {
    m_name.assign(name, len);
    if (changed) *changed = true;
  }
  return true;
}

// Multiplies by 31 and adds each byte, modulo 2^32: "ab" gives 97 * 31 + 98 = 3105. Bytes are read
// unsigned so that non-ASCII names hash alike on every platform. Null hashes to 0, like an empty
// name.
uint32_t PGSockStation::PeerNameHash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); p && *p; ++p) h = h * 31 + *p;
  return h;
}

// Everything returns to its default except the name, which is copied out first because the
// assignment overwrites it.
void PGSockStation::Clear() {
  const std::string name = m_name;
  *this = PGSockStation{};
  m_name = name;
}
