/*
 * Keeps peer records in a handle table and indexes them by a hash of the main address, with side
 * lists for active and connecting peers. Init must succeed before Create can hand out a record;
 * Create and Delete keep the hash and the lists in step with the table. Each record owns its
 * candidate addresses, whose per-driver block flags are rolled up into the peer's status mask by
 * PathBitsRecompute. That roll-up is not automatic: CnntAdd may drop an address that was up and
 * leaves the mask as it was.
 */
#include "PGSockPeer.h"

#include <algorithm>
#include <cstring>

#include "PGLog.h"
#include "pgOsRand.h"
#include "pgUtil.h"

bool PGCnntAddr::AnyBlockUp() const {
  for (const PGCnntBlock &b : block) {
    if (b.uFlag & kPGBlockUp) return true;
  }
  return false;
}

uint32_t PGCnntAddr::PathBits() const {
  uint32_t bits = 0;
  for (unsigned drv : {kPGDrivUDP4, kPGDrivUDP6}) {
    if (!BlockUp(drv)) continue;
    // A relayed block counts as a relay path whatever its address family, so it never sets the
    // UDP4 or UDP6 bit.
    if (block[drv].uFlag & kPGBlockRelay) {
      bits |= kPGPeerPathRelay;
    } else {
      bits |= drv == kPGDrivUDP4 ? kPGPeerPathUdp4 : kPGPeerPathUdp6;
    }
  }
  if (BlockUp(kPGDrivTCP)) bits |= kPGPeerPathTcp;
  // A LAN block gives none: the address's sends pick UDP or TCP blocks, and
  // a LAN peer without a path bit is sent to through the LAN driver.
  return bits;
}

// The pointer leads into the cnnt vector, so adding or recycling an address can invalidate it;
// keep uCnntID across such calls instead.
PGCnntAddr *PGSockPeer::CnntFind(const PGAddr &addr) {
  for (PGCnntAddr &c : cnnt) {
    if (pgSockAddrEqual(c.addr, addr)) return &c;
  }
  return nullptr;
}

PGCnntAddr *PGSockPeer::CnntFindId(uint32_t cnntId) {
  for (PGCnntAddr &c : cnnt) {
    if (c.uCnntID == cnntId) return &c;
  }
  return nullptr;
}

void PGSockPeer::PathBitsRecompute() {
  uint32_t bits = 0;
  for (const PGCnntAddr &c : cnnt) bits |= c.PathBits();
  // Old path bits go first, so a lost path disappears while unrelated bits stay. With mask 0x0023
  // and only TCP up, 0x0003 is kept, 0x0080 is added, and clearing the relay wish leaves 0x0081.
  uStaMask = (uStaMask & ~kPGPeerPathMask) | bits;
  // A path that is up answers the wish for a relay; a TCP path answers the
  // note that one could be had through the relay driver.
  if (bits) uStaMask &= ~kPGPeerRelayWanted;
  if (bits & kPGPeerPathTcp) uStaMask &= ~kPGPeerTcpReachable;
}

bool pgSockAddrEqual(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

std::string pgSockAddrText(const PGAddr &addr) {
  char text[64] = {};
  pgAddrToStr(&addr, text, sizeof(text));
  return text;
}

uint32_t pgSockAddrKind(const PGAddr &addr) {
  const unsigned type = pgAddrType(&addr);
  return type == kPgAddrIPv4 ? 0 : type == kPgAddrIPv6 ? 1 : 4;
}

// Lower is better; kinds not listed cost 1024, more than any listed one.
uint32_t pgThroughCost(uint32_t through) {
  switch (through) {
    case 12:
      return 1;
    case 13:
    case 36:
      return 2;
    case 4:
    case 32:
      return 8;
    case 5:
      return 16;
    case 6:
      return 17;
    case 7:
      return 18;
    case 8:
      return 24;
    case 24:
      return 32;
    case 16:
    case 17:
    case 18:
    case 40:
    case 41:
    case 42:
      return 48;
    case 0:
      return 128;
    case 0xffff:
      return 256;
    default:
      return 1024;
  }
}

// The power of two lets bucketOf mask instead of divide. For 5000 peers, 5000 / 16 = 312 is wanted
// and 512 results; up to 4096 peers get 256.
uint32_t PGSockPeerTable::BucketCount(uint32_t maxPeers) {
  const uint32_t want = std::max<uint32_t>(256, maxPeers / 16);
  uint32_t n = 1;
  while (n < want) n <<= 1;
  return n;
}

bool PGSockPeerTable::Init(uint32_t maxPeers) {
  Clean();
  if (maxPeers == 0 || !m_table.Init(maxPeers)) return false;
  try {
    m_hash.resize(BucketCount(maxPeers));
  } catch (...) {
    Clean();
    return false;
  }
  return true;
}

void PGSockPeerTable::Clean() {
  m_table.Clean();
  m_hash.clear();
  m_active.clear();
  m_connect.clear();
}

uint32_t PGSockPeerTable::bucketOf(const PGAddr &addr) const {
  uint32_t sum = addr.usPort;
  for (unsigned i = 0; i < 4; ++i) sum += pgAddrWord(addr, i);
  // The sum may wrap harmlessly, as only its low bits are used. The mask needs a non-empty table,
  // which is why Create and Find test m_hash first.
  return sum & uint32_t(m_hash.size() - 1);
}

uint32_t PGSockPeerTable::Create(const PGAddr &main) {
  if (m_hash.empty()) return 0;
  const uint32_t handle = m_table.Alloc();
  if (handle == 0) return 0;
  PGSockPeer *peer = m_table.Get(handle);
  *peer = PGSockPeer{};
  peer->uHandle = handle;
  peer->main = main;
  try {
    m_hash[bucketOf(main)].push_back(handle);
    m_active.push_back(handle);
  } catch (...) {
    // Either push_back may have thrown; erasing a handle that was not added does nothing, so one
    // cleanup serves both cases.
    std::erase(m_hash[bucketOf(main)], handle);
    m_table.PutBack(handle);
    return 0;
  }
  return handle;
}

uint32_t PGSockPeerTable::Find(const PGAddr &addr) const {
  if (m_hash.empty()) return 0;
  for (uint32_t handle : m_hash[bucketOf(addr)]) {
    const PGSockPeer *peer = m_table.Get(handle);
    if (peer && pgSockAddrEqual(peer->main, addr)) return handle;
  }
  return 0;
}

bool PGSockPeerTable::Delete(uint32_t handle) {
  PGSockPeer *peer = m_table.Get(handle);
  if (!peer) return false;
  // The bucket comes from peer->main, so this must precede the reset of the record, and main must
  // not change while the record is hashed.
  std::erase(m_hash[bucketOf(peer->main)], handle);
  std::erase(m_active, handle);
  std::erase(m_connect, handle);
  *peer = PGSockPeer{};
  return m_table.Free(handle);
}

void PGSockPeerTable::ConnectAdd(uint32_t handle) {
  PGSockPeer *peer = m_table.Get(handle);
  // The flag mirrors membership of m_connect, which keeps duplicates out without a search.
  if (!peer || peer->onConnectList) return;
  m_connect.push_back(handle);
  peer->onConnectList = true;
}

void PGSockPeerTable::ConnectRemove(uint32_t handle) {
  PGSockPeer *peer = m_table.Get(handle);
  if (!peer || !peer->onConnectList) return;
  std::erase(m_connect, handle);
  peer->onConnectList = false;
}

PGCnntAddr *PGSockPeerTable::CnntAdd(PGSockPeer &peer, const PGAddr &addr, uint32_t now, uint32_t *dropped) {
  if (dropped) *dropped = 0;
  bool slotUsed[kPGCnntAddrMax + 1] = {};
  // Bits 16 to 20 of the id hold the slot, so the index is at most 31 and fits the array.
  for (const PGCnntAddr &c : peer.cnnt) slotUsed[(c.uCnntID >> 16) & 0x1f] = true;
  PGCnntAddr *target = nullptr;
  uint32_t slot = 0;
  uint16_t oldStamp = 0;
  if (peer.cnnt.size() >= kPGCnntAddrMax) {
    // Recycle the address without a path that was tried longest ago, else
    // the connected one heard from longest ago; the first of equals.
    bool connected = false;
    for (PGCnntAddr &c : peer.cnnt) {
      if (!c.AnyBlockUp() && (!target || c.uSendSec < target->uSendSec)) target = &c;
    }
    if (!target) {
      connected = true;
      for (PGCnntAddr &c : peer.cnnt) {
        if (!target || c.uRecvSec < target->uRecvSec) target = &c;
      }
    }
    char text[64] = {};
    pgAddrToStr(&target->addr, text, sizeof(text));
    pgLogPrint(1, "SocketProc: SockPeerCnntAddrAdd, Recycle %s, uInd=%u, uCnntID=%u, szAddr=%s",
               connected ? "cnnted" : "trying", peer.uHandle >> 16, target->uCnntID, text);
    if (dropped) *dropped = target->uCnntID;
    // The id is read before the erase below, which shifts later elements over target. Id
    // 0x0005abcd gives slot 5 and old stamp 0xabcd; the new address reuses slot 5 with a stamp
    // drawn from pgOsRandStamp.
    slot = target->uCnntID >> 16;
    oldStamp = uint16_t(target->uCnntID & 0xffff);
    // Freed, and the new record goes to the tail like any other.
    peer.cnnt.erase(peer.cnnt.begin() + (target - peer.cnnt.data()));
  } else {
    // Takes the lowest free slot from 1 up; fewer than 31 addresses exist here, so one is free.
    // Slots 1, 2 and 4 in use give 3.
    for (slot = 1; slot <= kPGCnntAddrMax && slotUsed[slot]; ++slot) {
    }
  }
  try {
    peer.cnnt.emplace_back();
  } catch (...) {
    return nullptr;
  }
  target = &peer.cnnt.back();
  *target = PGCnntAddr{};
  target->uCnntID = slot << 16 | pgOsRandStamp(oldStamp);
  target->uRecvSec = now;
  target->uSendSec = now;
  target->addr = addr;
  return target;
}
