/*
 * Encodes and decodes the LAN scan messages and the peer-list record. Scan messages go through the
 * shared wire reader and writer in network order, while the peer record is copied at fixed offsets
 * in host order, so the two sets of helpers are not interchangeable. Both decoders change their
 * output only after the input has passed.
 */
#include "PGWireLan.h"

#include <cstring>

#include "PGWire.h"

std::size_t pgLanScanEncode(const PGLanScan &msg, void *buf, std::size_t room) {
  if (msg.kind != kPGLanScanRequest && msg.kind != kPGLanScanReply) return 0;
  // 247 characters and the zero make 248, and the 4-byte length brings the field to 252. An
  // embedded zero is refused because the text is zero-terminated on the wire.
  if (msg.text.size() > kPGLanTextMax || msg.text.find('\0') != std::string::npos) return 0;
  PGWireWriter out(buf, room);
  out.u8(0);
  out.u8(msg.kind);
  out.zeros(2);
  out.str(msg.text);
  return out.written();
}

bool pgLanScanDecode(const void *data, std::size_t size, PGLanScan &out) {
  if (size < 8) return false;
  PGWireReader in(data, size);
  uint8_t version = 0, kind = 0;
  std::string text;
  in.u8(version);
  in.u8(kind);
  in.skip(2);
  in.str(text, kPGLanTextMax);
  if (!in.ok() || version > 3 || (kind != kPGLanScanRequest && kind != kPGLanScanReply)) return false;
  out.kind = kind;
  out.text = std::move(text);
  return true;
}

std::size_t pgLanPeerRecordEncode(const PGLanPeerRecord &rec, void *buf, std::size_t room) {
  if (rec.name.size() > kPGLanPeerNameMax || rec.name.find('\0') != std::string::npos) return 0;
  if (!buf || room < kPGLanPeerRecordSize) return 0;
  auto *p = static_cast<uint8_t *>(buf);
  // Clearing the record first supplies the name's terminator and padding: a name of 127 characters
  // still leaves one zero.
  std::memset(p, 0, kPGLanPeerRecordSize);
  std::memcpy(p, rec.addr.ucAddr, 16);
  std::memcpy(p + 16, &rec.addr.usPort, 2);
  std::memcpy(p + 18, &rec.addr.usFlag, 2);
  std::memcpy(p + 20, rec.name.data(), rec.name.size());
  return kPGLanPeerRecordSize;
}

bool pgLanPeerRecordDecode(const void *data, std::size_t size, PGLanPeerRecord &out) {
  if (!data || size < kPGLanPeerRecordSize) return false;
  const auto *p = static_cast<const uint8_t *>(data);
  // The search stops at the end of the name field, so an unterminated name is refused without
  // reading past the record.
  const void *zero = std::memchr(p + 20, 0, 128);
  if (!zero) return false;
  PGLanPeerRecord r;
  std::memcpy(r.addr.ucAddr, p, 16);
  std::memcpy(&r.addr.usPort, p + 16, 2);
  std::memcpy(&r.addr.usFlag, p + 18, 2);
  r.name.assign(reinterpret_cast<const char *>(p + 20), static_cast<const uint8_t *>(zero) - (p + 20));
  out = std::move(r);
  return true;
}
