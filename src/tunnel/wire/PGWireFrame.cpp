/*
 * Sorts received datagrams by their first two bytes and adds or removes the 24-byte forwarding
 * head. One check on the inner datagram serves encoding, decoding and wrapping, so what this side
 * wraps passes the same test when it is unwrapped. Wrapping and unwrapping in place move only the
 * buffer's offset and length, never the inner bytes. The queue message at the end is a plain
 * memory copy, apart from the framing.
 */
#include "PGWireFrame.h"

#include <cstring>

#include "PGWire.h"
#include "PGWireAddr.h"

namespace {

// Of the kinds below 128 only 64 is refused, which stops wrappers from nesting.
bool innerRoutable(const uint8_t *inner, std::size_t len) {
  if (len < 2 || inner[0] > kPGFrameVersionMax) return false;
  return inner[1] < kPGFrameKindFwd || (inner[1] >= kPGFrameKindPathFirst && inner[1] < kPGFrameKindControl);
}

}  // namespace

PGFrameRoute pgFrameRoute(const void *data, std::size_t size) {
  if (!data || size < 2) return PGFrameRoute::Drop;
  const auto *p = static_cast<const uint8_t *>(data);
  if (p[0] > kPGFrameVersionMax) return PGFrameRoute::Drop;
  // The tests rise through the kinds, so each needs only its upper bound: 70 passes the first two
  // and lands in Path. Reordering them would misroute.
  if (p[1] < kPGFrameKindFwd) return PGFrameRoute::Session;
  if (p[1] == kPGFrameKindFwd) return PGFrameRoute::Forwarded;
  if (p[1] < kPGFrameKindControl) return PGFrameRoute::Path;
  return PGFrameRoute::Control;
}

std::size_t pgFwdEncode(const PGFwdWrapper &msg, void *buf, std::size_t room) {
  if (!msg.inner || !innerRoutable(msg.inner, msg.innerLen)) return 0;
  PGWireWriter out(buf, room);
  out.u8(0);
  out.u8(kPGFrameKindFwd);
  out.zeros(2);
  pgWireAddrWrite(out, msg.sender);
  out.bytes(msg.inner, msg.innerLen);
  return out.written();
}

bool pgFwdDecode(const void *data, std::size_t size, PGFwdWrapper &out) {
  PGWireReader in(data, size);
  uint8_t version = 0, kind = 0;
  PGAddr sender{};
  in.u8(version);
  in.u8(kind);
  in.skip(2);
  pgWireAddrRead(in, sender);
  if (!in.ok() || version > kPGFrameVersionMax || kind != kPGFrameKindFwd) return false;
  const uint8_t *inner = nullptr;
  // Whatever follows the head is the inner datagram. The view points into data, so out.inner lasts
  // only as long as those bytes.
  const std::size_t innerLen = in.remaining();
  if (!in.view(inner, innerLen) || !innerRoutable(inner, innerLen)) return false;
  out.sender = sender;
  out.inner = inner;
  out.innerLen = innerLen;
  return true;
}

bool pgFwdWrap(PGSocketBuf &buf, const PGAddr &sender) {
  if (!buf.pData || buf.uOffset < kPGFwdHeadSize) return false;
  // Summed in 64 bits so that a large offset and length cannot wrap to a small value and pass.
  if (uint64_t(buf.uOffset) + buf.uLength > buf.uCapacity) return false;
  if (!innerRoutable(buf.pData + buf.uOffset, buf.uLength)) return false;
  PGWireWriter out(buf.pData + buf.uOffset - kPGFwdHeadSize, kPGFwdHeadSize);
  out.u8(0);
  out.u8(kPGFrameKindFwd);
  out.zeros(2);
  if (!pgWireAddrWrite(out, sender)) return false;
  // The buffer moves only once the head is written: offset 64 and length 100 become 40 and 124.
  buf.uOffset -= kPGFwdHeadSize;
  buf.uLength += kPGFwdHeadSize;
  return true;
}

bool pgFwdUnwrap(PGSocketBuf &buf, PGAddr &sender) {
  if (!buf.pData || uint64_t(buf.uOffset) + buf.uLength > buf.uCapacity) return false;
  PGFwdWrapper msg;
  if (!pgFwdDecode(buf.pData + buf.uOffset, buf.uLength, msg)) return false;
  sender = msg.sender;
  buf.uOffset += kPGFwdHeadSize;
  // Cannot go below zero, since the decoder has already required the head and at least two inner
  // bytes.
  buf.uLength -= kPGFwdHeadSize;
  return true;
}

std::size_t pgProcMsgEncode(const PGSocketProcMsg &msg, void *buf, std::size_t room) {
  if (!buf || room < kPGSocketProcMsgSize) return 0;
  std::memcpy(buf, &msg, kPGSocketProcMsgSize);
  return kPGSocketProcMsgSize;
}

bool pgProcMsgDecode(const void *data, std::size_t size, PGSocketProcMsg &out) {
  if (!data || size != kPGSocketProcMsgSize) return false;
  std::memcpy(&out, data, kPGSocketProcMsgSize);
  return true;
}
