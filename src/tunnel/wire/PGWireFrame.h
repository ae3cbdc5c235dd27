#pragma once
// Engine datagram framing, the forwarded wrapper and the transport's queue
// message.
//
// Every datagram two engines exchange begins with:
//
//   byte 0  version: 0 when sent; a receiver drops any datagram above 3
//   byte 1  kind
//   byte 2  flag byte, per kind
//   byte 3  per kind, 0 unless stated
//
// Kinds and who handles them:
//    0..63   peer session packets (1..8 defined)        session layer
//    64      forwarded wrapper (24-byte head + datagram) the transport's intake
//    65..127 transport path messages ('A'..'J', 'P', 'Q') connect protocol
//    128..255 driver control messages                    the receiving driver only
//
// Forwarded wrapper (kind 64), 24-byte head then the inner datagram:
//
//    0  1  version 0
//    1  1  64
//    2  2  0
//    4 16  the sender's main address, as stored in PGAddr
//   20  2  its port, BE
//   22  2  its PGAddr flag word, BE
//   24  ..  inner datagram, itself framed as above
//
// The receiver takes the address in the head as the sender. A sender adds
// the wrapper in the headroom of a datagram it sends on a path whose local
// end is not its main address.

#include <cstddef>
#include <cstdint>

#include "PGAddr.h"
#include "PGSocketDriv.h"

inline constexpr uint8_t kPGFrameVersionMax = 3;
inline constexpr uint8_t kPGFrameKindFwd = 64;
inline constexpr uint8_t kPGFrameKindPathFirst = 65;
inline constexpr uint8_t kPGFrameKindControl = 128;
inline constexpr std::size_t kPGFrameHeadSize = 4;
inline constexpr std::size_t kPGFwdHeadSize = 24;

enum class PGFrameRoute { Drop, Session, Forwarded, Path, Control };

// Where a received datagram goes, from bytes 0 and 1: Drop for fewer than
// two bytes or a version above 3.
PGFrameRoute pgFrameRoute(const void *data, std::size_t size);

// A decoded forwarded wrapper: the sender from the head and the inner
// datagram (pointing into the decoded bytes).
struct PGFwdWrapper {
  PGAddr sender{};
  const uint8_t *inner = nullptr;
  std::size_t innerLen = 0;
};

// Head and inner datagram into buf: 24 + innerLen bytes, 0 when the room is
// short or the inner datagram would itself be refused by the decoder.
std::size_t pgFwdEncode(const PGFwdWrapper &msg, void *buf, std::size_t room);
// Needs byte 1 = 64, a version of at most 3, and an inner datagram of at
// least two bytes whose version is at most 3 and whose kind is a session
// (0..63) or path (65..127) kind: a wrapper inside a wrapper and a driver
// control message are refused.
bool pgFwdDecode(const void *data, std::size_t size, PGFwdWrapper &out);

// In place on a transport buffer: Wrap writes the head into the 24 bytes of
// headroom in front of the datagram (false when the offset is below 24);
// Unwrap checks the wrapper as pgFwdDecode and moves the buffer onto the
// inner datagram.
bool pgFwdWrap(PGSocketBuf &buf, const PGAddr &sender);
bool pgFwdUnwrap(PGSocketBuf &buf, PGAddr &sender);

// The transport's queue message: five 32-bit words in host order, exactly
// 20 bytes (written to and read from the loopback queue socket).
inline constexpr std::size_t kPGSocketProcMsgSize = 20;
std::size_t pgProcMsgEncode(const PGSocketProcMsg &msg, void *buf, std::size_t room);
bool pgProcMsgDecode(const void *data, std::size_t size, PGSocketProcMsg &out);
