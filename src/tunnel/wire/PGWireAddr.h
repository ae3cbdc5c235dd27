#pragma once
// The two address records of engine datagrams.
//
// Wire address record, 20 bytes (transport path messages, forwarded
// wrapper, TCP relay record heads):
//
//   +-------------------------+---------+---------+
//   | 16 address bytes        | port    | flag    |
//   | as stored in PGAddr     | BE16    | BE16    |
//   +-------------------------+---------+---------+
//    0                        16        18        20
//
// An IPv4 address sits in bytes 12..15 with bytes 0..11 zero. A record is
// empty when its 16 address bytes and its port are zero. Flag bits of the
// transport: 0x0001 reached through the TCP relay driver; in address lists
// 0x0002 equals the other family's server, 0x0200 alternate main.
//
// IPv4 address record, 8 bytes (UDP over IPv4 control messages):
//
//   +-----------+---------+---------+
//   | 4 address | port    | flag    |
//   | bytes     | BE16    | BE16    |
//   +-----------+---------+---------+
//    0          4         6         8
//
// The address bytes are as carried in the IP header. In candidate lists the
// flag word counts consecutive ports to try (0 taken as 1).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PGAddr.h"
#include "PGWire.h"

inline constexpr std::size_t kPGWireAddrSize = 20;
inline constexpr std::size_t kPGWireAddr4Size = 8;

// PGAddr compared field by field (address bytes, port and flag word).
inline bool pgAddrSame(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort && a.usFlag == b.usFlag;
}
// Equality of whole records, so wire structs can default their ==.
inline bool operator==(const PGAddr &a, const PGAddr &b) {
  return pgAddrSame(a, b);
}
// True when the 16 address bytes and the port are zero.
bool pgWireAddrEmpty(const PGAddr &addr);

// The 8-byte IPv4 record as the drivers keep it: address bytes in network
// order, port and flag in host order.
struct PGWireAddr4 {
  uint8_t ip[4] = {};
  uint16_t port = 0;
  uint16_t flag = 0;
  bool operator==(const PGWireAddr4 &) const = default;
  // Set when both the address and the port are non-zero.
  bool isSet() const { return (ip[0] | ip[1] | ip[2] | ip[3]) != 0 && port != 0; }
};

namespace pgwire {
// The same address and port, the flag aside.
inline bool sameAddr(const PGWireAddr4 &a, const PGWireAddr4 &b) {
  return std::memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
}
// The same address, whatever the ports.
inline bool sameIp(const PGWireAddr4 &a, const PGWireAddr4 &b) {
  return std::memcmp(a.ip, b.ip, 4) == 0;
}
}  // namespace pgwire

// A PGWireAddr4 from dotted bytes (tests and fakes).
PGWireAddr4 pgWireAddr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port, uint16_t flag = 0);
// The IPv4 form of a PGAddr (last four bytes) and back (first twelve zero).
PGWireAddr4 pgWireAddr4From(const PGAddr &addr);
PGAddr pgWireAddr4To(const PGWireAddr4 &addr);

// Readers and writers on the shared wire reader and writer (sticky failure).
bool pgWireAddrRead(PGWireReader &in, PGAddr &out);
bool pgWireAddrWrite(PGWireWriter &out, const PGAddr &addr);
bool pgWireAddr4Read(PGWireReader &in, PGWireAddr4 &out);
bool pgWireAddr4Write(PGWireWriter &out, const PGWireAddr4 &addr);

// Whole-record codecs: encode returns the bytes written (20 or 8), 0 when
// the room is short; decode needs at least the record's size and reads
// exactly that many bytes.
std::size_t pgWireAddrEncode(const PGAddr &addr, void *buf, std::size_t room);
bool pgWireAddrDecode(const void *data, std::size_t size, PGAddr &out);
std::size_t pgWireAddr4Encode(const PGWireAddr4 &addr, void *buf, std::size_t room);
bool pgWireAddr4Decode(const void *data, std::size_t size, PGWireAddr4 &out);
