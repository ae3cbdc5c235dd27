/*
 * Encodes and decodes the path messages: a common head with four addresses, then a tail chosen by
 * kind. When encoding, the struct's longForm, hasName and hasRedirect pick the tail; when
 * decoding, the datagram's size picks it and sets those fields. The size function and the encoder
 * test the same conditions, so a change to one form must be made in both and in the decoder.
 */
#include "PGWirePath.h"

#include <cstring>

#include "PGWire.h"

namespace {

// Relies on 'D'..'G' being consecutive letters.
bool hasList(uint8_t kind) {
  return kind >= kPGPathPxyRequest && kind <= kPGPathReplyDown;
}

}  // namespace

bool pgPathKindKnown(uint8_t kind) {
  // 'A'..'J' form one run and 'P' and 'Q' stand apart, so 'K'..'O' are unknown.
  return (kind >= kPGPathProbe && kind <= kPGPathDrop) || kind == kPGPathActive || kind == kPGPathActiveReply;
}

std::size_t pgPathMsgSize(const PGPathMsg &msg) {
  if (hasList(msg.kind) && msg.longForm) return kPGPathLongSize;
  if (msg.kind == kPGPathMainRequest && msg.hasName) return kPGPathMainRequestSize;
  if (msg.kind == kPGPathMainReply && msg.hasRedirect) return kPGPathRedirectSize;
  if (msg.kind == kPGPathActive || msg.kind == kPGPathActiveReply) return kPGPathActiveSize;
  return kPGPathHeadSize;
}

std::size_t pgPathMsgEncode(const PGPathMsg &msg, void *buf, std::size_t room) {
  if (!pgPathKindKnown(msg.kind)) return 0;
  // These limits also keep the list index inside its array and the padding subtractions below from
  // wrapping.
  if (msg.listCount > kPGPathListMax || msg.name.size() > kPGPathNameMax) return 0;
  if (msg.name.find('\0') != std::string::npos) return 0;
  PGWireWriter out(buf, room);
  out.u8(0);
  out.u8(msg.kind);
  out.u8(msg.flag);
  out.u8(msg.relay);
  pgWireAddrWrite(out, msg.srcMain);
  pgWireAddrWrite(out, msg.srcTunnel);
  pgWireAddrWrite(out, msg.dstMain);
  pgWireAddrWrite(out, msg.dstTunnel);
  if (hasList(msg.kind) && msg.longForm) {
    for (unsigned i = 0; i < msg.listCount; ++i) {
      if (pgWireAddrEmpty(msg.list[i])) return 0;  // would end the list early
      pgWireAddrWrite(out, msg.list[i]);
    }
    // Keeps the long form at its fixed size: with 3 entries, 84 + 60 + 9 * 20 = 324.
    out.zeros((kPGPathListMax - msg.listCount) * kPGWireAddrSize);
  } else if (msg.kind == kPGPathMainRequest && msg.hasName) {
    out.bytes(msg.name.data(), msg.name.size());
    // At least one zero is written, as the name has at most 127 characters, and the decoder needs
    // it.
    out.zeros(128 - msg.name.size());
  } else if (msg.kind == kPGPathMainReply && msg.hasRedirect) {
    pgWireAddrWrite(out, msg.redirect4);
    pgWireAddrWrite(out, msg.redirect6);
  } else if (msg.kind == kPGPathActive || msg.kind == kPGPathActiveReply) {
    out.zeros(kPGPathActiveSize - kPGPathHeadSize);
  }
  return out.written();
}

bool pgPathMsgDecode(const void *data, std::size_t size, PGPathMsg &out) {
  if (size < kPGPathHeadSize) return false;
  PGWireReader in(data, size);
  PGPathMsg m;
  uint8_t version = 0;
  in.u8(version);
  in.u8(m.kind);
  in.u8(m.flag);
  in.u8(m.relay);
  if (!in.ok() || version > 3 || !pgPathKindKnown(m.kind)) return false;
  pgWireAddrRead(in, m.srcMain);
  pgWireAddrRead(in, m.srcTunnel);
  pgWireAddrRead(in, m.dstMain);
  pgWireAddrRead(in, m.dstTunnel);
  // Any size from 84 to 323 is taken as the short form, and the bytes after the head are ignored.
  if (hasList(m.kind) && size >= kPGPathLongSize) {
    m.longForm = true;
    for (unsigned i = 0; i < kPGPathListMax; ++i) {
      PGAddr a{};
      // Entries after the first empty one are not read. A failed read also ends the loop and is
      // caught by the final check.
      if (!pgWireAddrRead(in, a) || pgWireAddrEmpty(a)) break;
      m.list[m.listCount++] = a;
    }
  } else if (m.kind == kPGPathMainRequest && size >= kPGPathMainRequestSize) {
    const uint8_t *name = nullptr;
    if (!in.view(name, 128)) return false;
    const void *zero = std::memchr(name, 0, 128);
    if (!zero) return false;
    m.hasName = true;
    m.name.assign(reinterpret_cast<const char *>(name), static_cast<const uint8_t *>(zero) - name);
  } else if (m.kind == kPGPathMainReply && size >= kPGPathRedirectSize) {
    m.hasRedirect = true;
    pgWireAddrRead(in, m.redirect4);
    pgWireAddrRead(in, m.redirect6);
  }
  // The tail of 'P' and 'Q' is not read, so those kinds are accepted from 84 bytes up.
  if (!in.ok()) return false;
  out = std::move(m);
  return true;
}
