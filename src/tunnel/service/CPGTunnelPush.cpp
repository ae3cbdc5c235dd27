// Path-information texts, the LAN-scan peer table, and what the tunnel does
// with a LAN scan reply and with a server push.

#include <cstring>
#include <memory>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"

namespace {

// The text of an address for the path information; empty for no address.
std::string pathAddr(const PGAddr &addr) {
  static const unsigned char zero[16] = {};
  // Both the port and all 16 address bytes must be zero to count as no address; a zero address
  // with a port is still converted.
  if (addr.usPort == 0 && std::memcmp(addr.ucAddr, zero, sizeof zero) == 0) return {};
  char buf[64] = {};
  if (!pgAddrToStr(&addr, buf, sizeof buf)) return {};
  return buf;
}

}  // namespace

bool pgTunnelPathInfoBuild(const std::string &name, const void *record, unsigned len, std::string &text,
                           size_t maxLen) {
  text.clear();
  // A longer record is accepted and its tail ignored. Copying it into a local means the caller's
  // buffer needs no alignment.
  if (!record || len < kPGTunnelPathRecordSize) return false;
  PGTunnelPathRecord rec;
  std::memcpy(&rec, record, sizeof rec);
  CPGStringValue out;
  const std::string a[6] = {pathAddr(rec.addr[0]), pathAddr(rec.addr[1]), pathAddr(rec.addr[2]),
                            pathAddr(rec.addr[3]), pathAddr(rec.addr[4]), pathAddr(rec.addr[5])};
  if (!pgOMLFormat(out,
                   "(%s){(Through){%u}(Proxy){%s}(AddrLcl){%s}(AddrRmt){%s}(TunnelLcl){%s}(TunnelRmt){%s}"
                   "(PrivateRmt){%s}}",
                   name.c_str(), rec.through, a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(),
                   a[4].c_str(), a[5].c_str())) {
    return false;
  }
  // One more character is counted for the terminator: 99 characters need a maxLen of 100. On
  // failure the caller finds text empty, since it was cleared first.
  if (out.Length() + 1 > maxLen) return false;
  text = out.Str();
  return true;
}

// Returns true for a new peer or a changed address. In a full table the peer unseen for longest
// gives way: at now 100, slots seen at 90 and 60 have ages 10 and 40, so the second is replaced.
bool PGTunnelLanPeers::Update(const std::string &peer, const std::string &addr, unsigned now) {
  Slot *empty = nullptr, *oldest = nullptr;
  unsigned oldestAge = 0;
  for (Slot &s : m_slots) {
    if (s.peer == peer && !peer.empty()) {
      const bool changed = s.addr != addr;
      s.addr = addr;
      s.seen = now;
      s.generation = m_generation;
      return changed;
    }
    if (s.peer.empty()) {
      if (!empty) empty = &s;
    } else if (const unsigned age = now - s.seen; age > oldestAge) {
      oldestAge = age;
      oldest = &s;
    }
  }
  Slot *pick = empty ? empty : oldest;
  // Only an age above 0 makes a slot replaceable, so a full table whose peers were all seen at now
  // refuses another.
  if (!pick) return false;
  *pick = Slot{now, m_generation, peer, addr};
  return true;
}

void PGTunnelLanPeers::Purge(const std::function<void(const std::string &peer)> &gone) {
  for (Slot &s : m_slots) {
    if (s.peer.empty() || s.generation == m_generation) continue;
    // The name is copied because the slot is cleared before the callback gets it.
    const std::string peer = s.peer;
    s = Slot{};
    if (gone) gone(peer);
  }
}
