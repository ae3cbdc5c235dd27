#pragma once
// Peer session packets (kinds 1..8). All integers big-endian; offsets from
// the first byte of the datagram. Every kind starts {version 0, kind}.
//
// InitQ (1) / InitR (2), 188 bytes sent, 140 accepted:
//    2  1  capability flags (0x01 long acks, 0x02 multipath, 0x04 resume
//          positions, 0x08 out-of-window feedback)
//    3  1  0
//    4  4  receiver cookie (0 while unknown)
//    8  4  sender cookie
//   12 128 sender's station name, at most 127 characters; byte 139 is
//          forced to 0 before reading
//  140 16  InitR only: four resume positions, priorities 0..3 (read only
//          from an InitR of 188 bytes or more with flag 0x02 or 0x04)
//  156 32  zero
//
// EncQ (3) / EncR (4), 12 + n bytes, n exactly the rest:
//    2  2  0;  4 4 receiver cookie;  8 2 query id;  10 2 n
//   12  n  key-exchange record (at most 436 bytes when sent)
//
// Data (5), 24-byte block head then the payload:
//    2  1  block flags (0x01 ack request, 0x02 last, 0x04 single,
//          0x08 encrypted, 0x10 user, 0x40 resend without ack)
//    3  1  priority 0..3 (a higher one is refused)
//    4  4  receiver cookie;  8 4 block number;  12 4 object handle
//   16  2  method;  18 2 message flag;  20 4 message parameter
//   24 ..  payload. Encrypted: L plain bytes, p = (32 - L mod 32) mod 32
//          zero bytes, AES-256-CBC over L + p, then one byte p; a block
//          whose last byte is not below length - 25 is refused.
//
// Ack (6), 16 bytes, or 32 to a peer with capability 0x01:
//    2  1  gap indicator;  3 1 priority 0..3;  4 4 receiver cookie
//    8  4  acknowledged number (next block expected in order)
//   12  2  free receive slots;  14 2 out-of-order span
//   16  2  range start (from the acknowledged number);  18 2 range length
//   20 12  zero                                          (long form only)
//
// Name reply (8), 164 bytes: 2..3 zero, 4..130 this station's name (at
// most 127 characters), 131 zero, the rest zero. A name query (7) carries
// nothing that is read.
//
// A session datagram is accepted only when offset + length is at most 2048
// in its receive buffer (kPGSessBufMax).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint8_t {
  kPGSessInitQ = 1,
  kPGSessInitR = 2,
  kPGSessEncQ = 3,
  kPGSessEncR = 4,
  kPGSessData = 5,
  kPGSessAck = 6,
  kPGSessNameQuery = 7,
  kPGSessNameReply = 8,
};

inline constexpr std::size_t kPGSessInitSize = 188;
inline constexpr std::size_t kPGSessInitMin = 140;
inline constexpr std::size_t kPGSessEncHeadSize = 12;
inline constexpr std::size_t kPGSessEncRecordMax = 436;
inline constexpr std::size_t kPGSessDataHeadSize = 24;
inline constexpr std::size_t kPGSessAckSize = 16;
inline constexpr std::size_t kPGSessAckLongSize = 32;
inline constexpr std::size_t kPGSessNameReplySize = 164;
inline constexpr std::size_t kPGSessNameMax = 127;
inline constexpr std::size_t kPGSessBufMax = 2048;

// True when a received datagram at offset with length fits the 2048-byte
// receive buffer (offset + length at most 2048).
inline bool pgSessBufAccepted(uint32_t offset, uint32_t length) {
  return uint64_t(offset) + length <= kPGSessBufMax;
}

struct PGSessInit {
  uint8_t kind = kPGSessInitQ;
  uint8_t caps = 0;
  uint32_t recvCookie = 0;
  uint32_t sendCookie = 0;
  std::string name;
  bool hasResume = false;  // InitR with resume positions read
  uint32_t resume[4] = {};
  bool operator==(const PGSessInit &) const = default;
};
// 188 bytes; resume positions are written only for an InitR with hasResume.
std::size_t pgSessInitEncode(const PGSessInit &msg, void *buf, std::size_t room);
bool pgSessInitDecode(const void *data, std::size_t size, PGSessInit &out);

struct PGSessEnc {
  uint8_t kind = kPGSessEncQ;
  uint32_t recvCookie = 0;
  uint16_t queryId = 0;
  std::vector<uint8_t> record;
  bool operator==(const PGSessEnc &) const = default;
};
// 0 for a record above 436 bytes.
std::size_t pgSessEncEncode(const PGSessEnc &msg, void *buf, std::size_t room);
bool pgSessEncDecode(const void *data, std::size_t size, PGSessEnc &out);

struct PGSessDataHead {
  uint8_t flags = 0;
  uint8_t prio = 0;
  uint32_t recvCookie = 0;
  uint32_t blockNo = 0;
  uint32_t object = 0;
  uint16_t method = 0;
  uint16_t msgFlag = 0;
  uint32_t param = 0;
  bool operator==(const PGSessDataHead &) const = default;
};
struct PGSessData {
  PGSessDataHead head;
  const uint8_t *payload = nullptr;
  std::size_t payloadLen = 0;
};
std::size_t pgSessDataEncode(const PGSessData &msg, void *buf, std::size_t room);
bool pgSessDataDecode(const void *data, std::size_t size, PGSessData &out);
// The 24-byte head alone, at the start of a Data datagram: the bytes
// written (24), or 0 for a priority above 3 or a room below 24.
std::size_t pgSessDataHeadEncode(const PGSessDataHead &head, void *buf, std::size_t room);
// false for fewer than 24 bytes, another kind, a version above 3 or a
// priority above 3.
bool pgSessDataHeadDecode(const void *data, std::size_t size, PGSessDataHead &out);
// The flags byte alone of a head this side wrote (it follows the kind and
// version bytes), for the hot looks that need no other field.
inline constexpr std::size_t kPGSessDataHeadFlagsAt = 2;
inline uint8_t pgSessDataHeadFlags(const void *head) {
  return static_cast<const uint8_t *>(head)[kPGSessDataHeadFlagsAt];
}

// Padding of an encrypted payload of plainLen bytes (0..31).
std::size_t pgSessPadCount(std::size_t plainLen);
// Length of a Data datagram carrying plainLen payload bytes encrypted.
std::size_t pgSessEncryptedSize(std::size_t plainLen);
// For an encrypted Data datagram: the cipher length (length - 25) and the
// plain length (cipher - pad byte); false when the datagram is shorter than
// 25 bytes or its pad byte is not below length - 25 or not below 32.
bool pgSessEncryptedLengths(const void *data, std::size_t size, std::size_t &cipherLen,
                            std::size_t &plainLen);

struct PGSessAck {
  uint8_t gap = 0;
  uint8_t prio = 0;
  uint32_t recvCookie = 0;
  uint32_t ackNo = 0;
  uint16_t freeSlots = 0;
  uint16_t span = 0;
  bool longForm = false;
  uint16_t rangeStart = 0;
  uint16_t rangeLen = 0;
  bool operator==(const PGSessAck &) const = default;
};
std::size_t pgSessAckEncode(const PGSessAck &msg, void *buf, std::size_t room);
bool pgSessAckDecode(const void *data, std::size_t size, PGSessAck &out);

// 164 bytes; 0 for a name above 127 characters or holding a zero byte.
std::size_t pgSessNameReplyEncode(const std::string &name, void *buf, std::size_t room);
// Needs 164 bytes and a zero within bytes 4..131.
bool pgSessNameReplyDecode(const void *data, std::size_t size, std::string &name);
