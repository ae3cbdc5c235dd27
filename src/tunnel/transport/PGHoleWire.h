#pragma once
// Small helpers shared by the hole client's two halves (the server side in
// CPGSockDrivUDP4HoleClt, the peer side in CPGSockDrivUDP4HolePeers):
// address comparisons, the through kind of a path, and the kind-128 head
// written in front of a datagram.

#include <cstdint>
#include <cstring>
#include <vector>

#include "PGAddr.h"
#include "PGSockNatRules.h"
#include "PGWireUdp4.h"

// A wrapped datagram needs this many bytes in front of it (kind 128's head).
inline constexpr unsigned kPGHoleWrapBytes = 12;

namespace pghole {

using pgwire::sameAddr;
using pgwire::sameIp;

inline bool isPublic(const PGWireAddr4 &a) {
  uint32_t ip;
  std::memcpy(&ip, a.ip, 4);
  return pgAddrIsPublic4(ip) != 0;
}

// The through kind of a path to a station with this NAT type word on a
// public address.
inline uint32_t pubKind(uint32_t natType) {
  switch (natType & 0xff) {
    case kPGNatOpen:
      return 4;
    case kPGNatCone:
      return (natType & kPGNatFullCone) ? 5 : 7;
    case kPGNatSymmetric:
      return 8;
    default:
      return 0;
  }
}

inline std::vector<uint8_t> encodeAddrMsg(const PGUdp4AddrMsg &msg) {
  std::vector<uint8_t> out(44);
  out.resize(pgUdp4AddrMsgEncode(msg, out.data(), out.size()));
  return out;
}

inline uint64_t key(const PGWireAddr4 &a) {
  uint64_t k = 0;
  for (uint8_t b : a.ip) k = (k << 8) | b;
  return (k << 16) | a.port;
}

// Writes kind 128's head, naming pub as the source, into the 12 bytes in
// front of data (the caller checked the headroom). The head is encoded over
// a stand-in: the inner datagram is already in place behind it.
inline bool wrap(uint8_t *data, const PGWireAddr4 &pub) {
  static const uint8_t kStandIn[2] = {0, 0};
  PGUdp4Relayed head;
  head.src = pub;
  head.inner = kStandIn;
  head.innerLen = sizeof(kStandIn);
  uint8_t tmp[kPGHoleWrapBytes + 2];
  if (pgUdp4RelayedEncode(head, tmp, sizeof(tmp)) != sizeof(tmp)) return false;
  std::memcpy(data - kPGHoleWrapBytes, tmp, kPGHoleWrapBytes);
  return true;
}

}  // namespace pghole

#define PGHOLE_IP4(a) \
  unsigned((a).ip[0]), unsigned((a).ip[1]), unsigned((a).ip[2]), unsigned((a).ip[3]), unsigned((a).port)
