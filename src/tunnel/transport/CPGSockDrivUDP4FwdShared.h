#pragma once
// Small helpers the two halves of the forwarding client share (endpoint
// side and relay side); not part of any interface.

#include <cstdint>
#include <cstring>

#include "PGWireAddr.h"

namespace pgfwd {

// The UDP4 driver's queue messages the forwarding client posts.
enum : uint32_t { kMsgProbe = 5, kMsgReport4 = 8, kMsgReport5 = 9, kMsgReport6 = 10 };
// Byte 2 of kind 165.
enum : uint8_t { kActiveBit = 1, kKeepAliveBit = 2, kStopBit = 4 };

using pgwire::sameAddr;
using pgwire::sameIp;
inline uint64_t addrKey(const PGWireAddr4 &a) {
  uint64_t k = 0;
  for (uint8_t b : a.ip) k = (k << 8) | b;
  return (k << 16) | a.port;
}
// The address bytes as one big-endian word (the driver's message 5).
inline uint32_t addrWord(const PGWireAddr4 &a) {
  return uint32_t(a.ip[0]) << 24 | uint32_t(a.ip[1]) << 16 | uint32_t(a.ip[2]) << 8 | a.ip[3];
}

}  // namespace pgfwd

#define IP4(a) \
  unsigned((a).ip[0]), unsigned((a).ip[1]), unsigned((a).ip[2]), unsigned((a).ip[3]), unsigned((a).port)
