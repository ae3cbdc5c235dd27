/*
 * Encodes and decodes the packets of a peer session: the opening exchange, key-exchange records,
 * data blocks, acknowledgements and name replies. Encoders check their fields first and then write
 * straight through, taking the result from the writer at the end. Decoders check the minimum size,
 * read into locals and assign the output only when everything has passed, so a refused packet
 * leaves the caller's values alone. Payloads are not copied: a decoded data block points into the
 * received bytes. Encryption itself happens elsewhere; here only its padding and lengths are
 * worked out.
 */
#include "PGWireSession.h"

#include <cstring>

#include "PGWire.h"

namespace {

// Reads the two bytes that start a packet and accepts kinds first..last. A mismatch is also marked
// in the reader, so callers may ignore the result and test in.ok() after their other reads.
bool readKind(PGWireReader &in, uint8_t first, uint8_t last, uint8_t &kind) {
  uint8_t version = 0;
  in.u8(version);
  in.u8(kind);
  if (!in.ok() || version > 3 || kind < first || kind > last) {
    in.fail();
    return false;
  }
  return true;
}

// The bound leaves room for a terminator in the 128-byte name fields and keeps the padding
// subtractions from wrapping.
bool validName(const std::string &name) {
  return name.size() <= kPGSessNameMax && name.find('\0') == std::string::npos;
}

}  // namespace

// ---- InitQ / InitR ----

std::size_t pgSessInitEncode(const PGSessInit &msg, void *buf, std::size_t room) {
  if ((msg.kind != kPGSessInitQ && msg.kind != kPGSessInitR) || !validName(msg.name)) return 0;
  // Only an InitR can carry resume positions, so asking for them in an InitQ is an error rather
  // than silently dropped.
  if (msg.hasResume && msg.kind != kPGSessInitR) return 0;
  PGWireWriter out(buf, room);
  out.u8(0);
  out.u8(msg.kind);
  out.u8(msg.caps);
  out.u8(0);
  out.u32(msg.recvCookie);
  out.u32(msg.sendCookie);
  out.bytes(msg.name.data(), msg.name.size());
  out.zeros(128 - msg.name.size());
  // The four words are written even when unused, as zeros, so the length stays 12 + 128 + 16 + 32
  // = 188.
  for (uint32_t r : msg.resume) out.u32(msg.hasResume ? r : 0);
  out.zeros(32);
  return out.written();
}

bool pgSessInitDecode(const void *data, std::size_t size, PGSessInit &out) {
  if (size < kPGSessInitMin) return false;
  PGWireReader in(data, size);
  PGSessInit m;
  readKind(in, kPGSessInitQ, kPGSessInitR, m.kind);
  in.u8(m.caps);
  in.skip(1);
  in.u32(m.recvCookie);
  in.u32(m.sendCookie);
  const uint8_t *name = nullptr;
  in.view(name, 128);
  if (!in.ok()) return false;
  const void *zero = std::memchr(name, 0, 127);  // byte 139 counts as zero
  // A name with no zero in its first 127 bytes is cut there, not refused, unlike in
  // pgSessNameReplyDecode.
  m.name.assign(reinterpret_cast<const char *>(name), zero ? static_cast<const uint8_t *>(zero) - name : 127);
  // The mask is flags 0x02 and 0x04 together. The encoder does not set them from hasResume, so a
  // sender must put one in caps or its positions are not read. An InitR of 140..187 bytes is still
  // accepted, without positions.
  if (m.kind == kPGSessInitR && size >= kPGSessInitSize && (m.caps & 0x06)) {
    m.hasResume = true;
    for (uint32_t &r : m.resume) in.u32(r);
  }
  if (!in.ok()) return false;
  out = std::move(m);
  return true;
}

// ---- EncQ / EncR ----

std::size_t pgSessEncEncode(const PGSessEnc &msg, void *buf, std::size_t room) {
  if ((msg.kind != kPGSessEncQ && msg.kind != kPGSessEncR) || msg.record.size() > kPGSessEncRecordMax)
    return 0;
  PGWireWriter out(buf, room);
  out.u8(0);
  out.u8(msg.kind);
  out.zeros(2);
  out.u32(msg.recvCookie);
  out.u16(msg.queryId);
  // The cast loses nothing, since the record has at most 436 bytes here.
  out.u16(uint16_t(msg.record.size()));
  out.bytes(msg.record.data(), msg.record.size());
  return out.written();
}

bool pgSessEncDecode(const void *data, std::size_t size, PGSessEnc &out) {
  if (size < kPGSessEncHeadSize) return false;
  PGWireReader in(data, size);
  PGSessEnc m;
  uint16_t n = 0;
  readKind(in, kPGSessEncQ, kPGSessEncR, m.kind);
  in.skip(2);
  in.u32(m.recvCookie);
  in.u16(m.queryId);
  in.u16(n);
  // Both a short and an overlong datagram are refused. Testing before the resize also means the
  // allocation never exceeds the bytes received.
  if (!in.ok() || in.remaining() != n) return false;
  m.record.resize(n);
  if (!in.bytes(m.record.data(), n)) return false;
  out = std::move(m);
  return true;
}

// ---- Data ----

namespace {

// Writes the 24-byte head for both the whole-block and the head-only encoder. The callers check
// the priority; this function does not.
void writeDataHead(PGWireWriter &out, const PGSessDataHead &h) {
  out.u8(0);
  out.u8(kPGSessData);
  out.u8(h.flags);
  out.u8(h.prio);
  out.u32(h.recvCookie);
  out.u32(h.blockNo);
  out.u32(h.object);
  out.u16(h.method);
  out.u16(h.msgFlag);
  out.u32(h.param);
}

// May leave h partly filled on failure, so callers pass a local and copy it afterwards.
bool readDataHead(PGWireReader &in, PGSessDataHead &h) {
  uint8_t kind = 0;
  readKind(in, kPGSessData, kPGSessData, kind);
  in.u8(h.flags);
  in.u8(h.prio);
  in.u32(h.recvCookie);
  in.u32(h.blockNo);
  in.u32(h.object);
  in.u16(h.method);
  in.u16(h.msgFlag);
  in.u32(h.param);
  return in.ok() && h.prio <= 3;
}

}  // namespace

std::size_t pgSessDataEncode(const PGSessData &msg, void *buf, std::size_t room) {
  // A null payload is allowed only with length 0, which gives a block of just the head.
  if (msg.head.prio > 3 || (msg.payloadLen && !msg.payload)) return 0;
  PGWireWriter out(buf, room);
  writeDataHead(out, msg.head);
  if (msg.payloadLen) out.bytes(msg.payload, msg.payloadLen);
  return out.written();
}

bool pgSessDataDecode(const void *data, std::size_t size, PGSessData &out) {
  if (size < kPGSessDataHeadSize) return false;
  PGWireReader in(data, size);
  PGSessData m;
  if (!readDataHead(in, m.head)) return false;
  m.payloadLen = in.remaining();
  // With no payload the pointer stays null, so users must go by payloadLen.
  if (m.payloadLen && !in.view(m.payload, m.payloadLen)) return false;
  out = m;
  return true;
}

std::size_t pgSessDataHeadEncode(const PGSessDataHead &head, void *buf, std::size_t room) {
  if (head.prio > 3 || room < kPGSessDataHeadSize) return 0;
  // The writer gets exactly the head's size, however large the room, so a payload already lying
  // behind the head is not touched.
  PGWireWriter out(buf, kPGSessDataHeadSize);
  writeDataHead(out, head);
  return out.written();
}

bool pgSessDataHeadDecode(const void *data, std::size_t size, PGSessDataHead &out) {
  if (size < kPGSessDataHeadSize) return false;
  PGWireReader in(data, kPGSessDataHeadSize);
  PGSessDataHead h;
  if (!readDataHead(in, h)) return false;
  out = h;
  return true;
}

std::size_t pgSessPadCount(std::size_t plainLen) {
  // The outer remainder turns 32 into 0 for lengths that already fit: 50 gives 14, 64 gives 0.
  return (32 - plainLen % 32) % 32;
}

std::size_t pgSessEncryptedSize(std::size_t plainLen) {
  // The last 1 is the pad count byte after the cipher text: for 50 plain bytes, 24 + 50 + 14 + 1 =
  // 89.
  return kPGSessDataHeadSize + plainLen + pgSessPadCount(plainLen) + 1;
}

bool pgSessEncryptedLengths(const void *data, std::size_t size, std::size_t &cipherLen,
                            std::size_t &plainLen) {
  if (!data || size < kPGSessDataHeadSize + 1) return false;
  // Reverses pgSessEncryptedSize from the final byte: size 89 ending in 14 gives cipher length 64
  // and plain length 50. That byte comes from the datagram, so it is tested before it is
  // subtracted. As it must be below the cipher length, an accepted block has at least one plain
  // byte.
  const std::size_t pad = static_cast<const uint8_t *>(data)[size - 1];
  const std::size_t cipher = size - kPGSessDataHeadSize - 1;
  // Padding only ever fills the last 32-byte unit, so a pad byte of 32 or
  // more is forged or corrupt, however long the block.
  if (pad >= cipher || pad >= 32) return false;
  cipherLen = cipher;
  plainLen = cipher - pad;
  return true;
}

// ---- Ack ----

std::size_t pgSessAckEncode(const PGSessAck &msg, void *buf, std::size_t room) {
  if (msg.prio > 3) return 0;
  PGWireWriter out(buf, room);
  out.u8(0);
  out.u8(kPGSessAck);
  out.u8(msg.gap);
  out.u8(msg.prio);
  out.u32(msg.recvCookie);
  out.u32(msg.ackNo);
  out.u16(msg.freeSlots);
  out.u16(msg.span);
  // The caller picks the form by what the peer can read; without it the range fields are not sent.
  // The tail is 2 + 2 + 12 bytes, giving 32 in all.
  if (msg.longForm) {
    out.u16(msg.rangeStart);
    out.u16(msg.rangeLen);
    out.zeros(12);
  }
  return out.written();
}

bool pgSessAckDecode(const void *data, std::size_t size, PGSessAck &out) {
  if (size < kPGSessAckSize) return false;
  PGWireReader in(data, size);
  PGSessAck m;
  uint8_t kind = 0;
  readKind(in, kPGSessAck, kPGSessAck, kind);
  in.u8(m.gap);
  in.u8(m.prio);
  in.u32(m.recvCookie);
  in.u32(m.ackNo);
  in.u16(m.freeSlots);
  in.u16(m.span);
  // The size decides the form. From 16 to 31 bytes the packet counts as short and the range fields
  // keep their zeros.
  if (size >= kPGSessAckLongSize) {
    m.longForm = true;
    in.u16(m.rangeStart);
    in.u16(m.rangeLen);
  }
  if (!in.ok() || m.prio > 3) return false;
  out = m;
  return true;
}

// ---- Name reply ----

std::size_t pgSessNameReplyEncode(const std::string &name, void *buf, std::size_t room) {
  if (!validName(name)) return 0;
  PGWireWriter out(buf, room);
  out.u8(0);
  out.u8(kPGSessNameReply);
  out.zeros(2);
  out.bytes(name.data(), name.size());
  // Pads to the full 164 bytes: a 3-character name is followed by 157 zeros, the first of which
  // ends it.
  out.zeros(kPGSessNameReplySize - 4 - name.size());
  return out.written();
}

bool pgSessNameReplyDecode(const void *data, std::size_t size, std::string &name) {
  if (size < kPGSessNameReplySize) return false;
  PGWireReader in(data, size);
  uint8_t kind = 0;
  const uint8_t *p = nullptr;
  readKind(in, kPGSessNameReply, kPGSessNameReply, kind);
  in.skip(2);
  in.view(p, 128);
  if (!in.ok()) return false;
  // Covers bytes 4..131 of the datagram. Without a zero there the reply is refused and name keeps
  // its old value.
  const void *zero = std::memchr(p, 0, 128);
  if (!zero) return false;
  name.assign(reinterpret_cast<const char *>(p), static_cast<const uint8_t *>(zero) - p);
  return true;
}
