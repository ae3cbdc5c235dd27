#pragma once
// LAN driver records: the scan messages on UDP ports 7654..7656 and the
// peer-list record the driver hands to its callers.
//
// Scan request (kind 128) and scan reply (kind 129):
//
//    0  1  version 0
//    1  1  128 scan request, 129 scan reply
//    2  2  zero
//    4  4  BE length n of the text including its zero
//    8  n  the text and its zero, zero-padded to a multiple of 4
//
// The text field is written with room 252, so a text has at most 247
// characters; the whole message is at most 256 bytes. In a request the
// text is the sender's label (empty: anyone may answer), in a reply the
// replier's peer name. A message shorter than 8 bytes or with a broken text
// field is refused. These kinds are the LAN driver's own: UDP4 uses the
// same numbers for other messages (PGWireUdp4.h).
//
// Peer-list record, 148 bytes, host byte order (not a network format: it
// crosses the driver's private interface):
//
//    0 16  address bytes of the PGAddr (IPv4 in bytes 12..15)
//   16  2  port, host order
//   18  2  PGAddr flag word, host order (0)
//   20 128 peer name, zero-terminated

#include <cstddef>
#include <cstdint>
#include <string>

#include "PGWireAddr.h"

inline constexpr uint8_t kPGLanScanRequest = 128;
inline constexpr uint8_t kPGLanScanReply = 129;
inline constexpr uint16_t kPGLanPortFirst = 7654;
inline constexpr uint16_t kPGLanPortCount = 3;
inline constexpr std::size_t kPGLanTextRoom = 252;
inline constexpr std::size_t kPGLanTextMax = 247;
inline constexpr std::size_t kPGLanScanMax = 4 + kPGLanTextRoom;

struct PGLanScan {
  uint8_t kind = kPGLanScanRequest;
  std::string text;
  bool operator==(const PGLanScan &) const = default;
};
// 0 for another kind, a text longer than 247 characters or holding a zero
// byte, or a short room.
std::size_t pgLanScanEncode(const PGLanScan &msg, void *buf, std::size_t room);
bool pgLanScanDecode(const void *data, std::size_t size, PGLanScan &out);

inline constexpr std::size_t kPGLanPeerRecordSize = 148;
inline constexpr std::size_t kPGLanPeerNameMax = 127;

struct PGLanPeerRecord {
  PGAddr addr{};
  std::string name;
};
// 0 for a name longer than 127 characters or holding a zero byte.
std::size_t pgLanPeerRecordEncode(const PGLanPeerRecord &rec, void *buf, std::size_t room);
// Needs 148 bytes and a zero inside the 128 name bytes.
bool pgLanPeerRecordDecode(const void *data, std::size_t size, PGLanPeerRecord &out);
