#pragma once
// Transport path messages ('A'..'J', 'P', 'Q'): registration, connect
// through the servers, direct connect and keep-alive.
//
// Common 84-byte head (integers BE, addresses as 20-byte wire records):
//
//    0  1  version 0
//    1  1  kind letter
//    2  1  flag byte, per kind
//    3  1  relay code ('D'..'G' short form: 1 IPv4, 5 IPv6, 6 other) or 0
//    4 20  AddrSrcMain    the requester's main address
//   24 20  AddrSrcTunnel  another address of the requester's side
//   44 20  AddrDstMain    the main address of the side the message is for
//   64 20  AddrDstTunnel  another address of the destination side
//   84 ..  kind-specific tail
//
// Kinds and lengths:
//   'A' 65 CnntProbe, 'B' 66 CnntRequest, 'C' 67 CnntReply, 'J' 74 CnntDrop: 84
//   'D' 68 CnntPxyRequest, 'E' 69 CnntRequestDown, 'F' 70 CnntPxyReply,
//   'G' 71 CnntReplyDown: 84 (short form) or 324 (long form: 12 address
//       records at 84, filled from the front, the first empty one ends the
//       list, the rest zero)
//   'H' 72 CnntMainRequest: 212 (84..211 the station name, at most 127
//       characters, zero-terminated and zero-padded)
//   'I' 73 CnntMainReply: 84, or 124 with a redirect IPv4 server at 84 and a
//       redirect IPv6 server at 104
//   'P' 80 CnntActive, 'Q' 81 CnntActiveReply: 100 (84..99 zero)
//
// A path message shorter than 84 bytes and the other kinds of 65..127 are
// refused. Lengths decide the forms: 'D'..'G' of 324 bytes or more are long,
// 'H' of 212 or more carries the name (refused when the name has no zero),
// 'I' of 124 or more carries the redirects.

#include <cstddef>
#include <cstdint>
#include <string>

#include "PGWireAddr.h"

enum : uint8_t {
  kPGPathProbe = 'A',
  kPGPathRequest = 'B',
  kPGPathReply = 'C',
  kPGPathPxyRequest = 'D',
  kPGPathRequestDown = 'E',
  kPGPathPxyReply = 'F',
  kPGPathReplyDown = 'G',
  kPGPathMainRequest = 'H',
  kPGPathMainReply = 'I',
  kPGPathDrop = 'J',
  kPGPathActive = 'P',
  kPGPathActiveReply = 'Q',
};

inline constexpr std::size_t kPGPathHeadSize = 84;
inline constexpr std::size_t kPGPathLongSize = 324;
inline constexpr std::size_t kPGPathMainRequestSize = 212;
inline constexpr std::size_t kPGPathRedirectSize = 124;
inline constexpr std::size_t kPGPathActiveSize = 100;
inline constexpr unsigned kPGPathListMax = 12;
inline constexpr std::size_t kPGPathNameMax = 127;

struct PGPathMsg {
  uint8_t kind = kPGPathRequest;
  uint8_t flag = 0;
  uint8_t relay = 0;
  PGAddr srcMain{};
  PGAddr srcTunnel{};
  PGAddr dstMain{};
  PGAddr dstTunnel{};
  // 'D'..'G' long form.
  bool longForm = false;
  unsigned listCount = 0;
  PGAddr list[kPGPathListMax]{};
  // 'H': the station name; present when the message carries it.
  bool hasName = false;
  std::string name;
  // 'I' of 124 bytes.
  bool hasRedirect = false;
  PGAddr redirect4{};
  PGAddr redirect6{};
  bool operator==(const PGPathMsg &) const = default;
};

// True for the kinds above.
bool pgPathKindKnown(uint8_t kind);
// Bytes the message takes when encoded.
std::size_t pgPathMsgSize(const PGPathMsg &msg);
// 0 for an unknown kind, a list of more than 12 or with an empty entry, a
// name above 127 characters, or a short room.
std::size_t pgPathMsgEncode(const PGPathMsg &msg, void *buf, std::size_t room);
bool pgPathMsgDecode(const void *data, std::size_t size, PGPathMsg &out);
