#pragma once
// Small pieces the tunnel's commands, node callbacks and handlers share: the
// text form of a peer's path information and the table of peers a LAN scan
// found. (The push list and the event queue live in PGTunnelEvents.h.)
//
// Threading: the path-information text is built on the node's dispatch
// thread from the record it was given; the LAN-scan table belongs to the
// tunnel thread and has no lock.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "PGAddr.h"

// The path-information record the peer class hands over (128 bytes): a
// word, the path kind, then six addresses: proxy, local, remote, local
// tunnel, remote tunnel, remote private.
struct PGTunnelPathRecord {
  uint32_t reserved = 0;
  uint32_t through = 0;
  PGAddr addr[6] = {};
};
constexpr unsigned kPGTunnelPathRecordSize = 128;
static_assert(sizeof(PGTunnelPathRecord) == kPGTunnelPathRecordSize, "the record's layout");
// The callers' buffer for the text; a longer text is not built.
constexpr size_t kPGTunnelPathTextMax = 768;

// "(<name>){(Through){%u}(Proxy){..}(AddrLcl){..}(AddrRmt){..}(TunnelLcl){..}
// (TunnelRmt){..}(PrivateRmt){..}}" with the name and addresses OML-escaped;
// an address whose bytes and port are all zero is empty. False (text
// emptied) when the record is short or the text would not fit maxLen bytes
// with its terminator.
bool pgTunnelPathInfoBuild(const std::string &name, const void *record, unsigned len, std::string &text,
                           size_t maxLen = kPGTunnelPathTextMax);

// The peers found on the local network: 16 slots, refreshed by each scan
// reply, the oldest replaced when full.
class PGTunnelLanPeers {
 public:
  static constexpr unsigned kSlots = 16;
  struct Slot {
    unsigned seen = 0, generation = 0;
    std::string peer, addr;
  };
  // A scan reply starts: the generation grows.
  void NextGeneration() { ++m_generation; }
  // true when the peer is new or its address changed (and was stored).
  bool Update(const std::string &peer, const std::string &addr, unsigned now);
  // Empties the slots this generation did not refresh, telling each.
  void Purge(const std::function<void(const std::string &peer)> &gone);
  const std::array<Slot, kSlots> &Slots() const { return m_slots; }
  unsigned Generation() const { return m_generation; }

 private:
  std::array<Slot, kSlots> m_slots;
  unsigned m_generation = 0;
};
