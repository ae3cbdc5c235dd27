/*
 * Encodes and decodes UDP messages with kinds in the range 128 to 167, each starting with a 4-byte
 * head that writeHead writes and readHead checks. Encoders write the fields in wire order and
 * return the byte count, or 0 for a message they refuse. Decoders read the same fields in the same
 * order into a local struct and assign out only at the end, so a failed call leaves out as it was.
 * Where a kind has a short and a long form, the encoder goes by the message and the decoder by the
 * datagram size. Except in kinds that end in a payload, extra bytes are ignored.
 */
#include "PGWireUdp4.h"

#include "PGWire.h"

namespace {

// Byte 0 is the version, written as 0 although readHead takes up to 3; byte 3 is padding that
// readHead does not check.
void writeHead(PGWireWriter &out, uint8_t kind, uint8_t flag) {
  out.u8(0);
  out.u8(kind);
  out.u8(flag);
  out.u8(0);
}

// Reads the common head; fails on a version above 3 or a kind outside
// [first, last].
bool readHead(PGWireReader &in, uint8_t first, uint8_t last, uint8_t &kind, uint8_t &flag) {
  uint8_t version = 0, pad = 0;
  in.u8(version);
  in.u8(kind);
  in.u8(flag);
  in.u8(pad);
  if (!in.ok() || version > 3 || kind < first || kind > last) {
    // The decoders ignore the return value and rely on this mark: their later in.ok() or in.view()
    // test is what rejects the datagram. Without it a wrong kind would be decoded as if it
    // matched.
    in.fail();
    return false;
  }
  return true;
}

// The size and record count of the address-only kinds.
struct AddrKind {
  // 4 bytes of head plus 8 for each address: 5 addresses give 44, 2 give 20.
  uint8_t size;
  uint8_t count;
};
AddrKind addrKind(uint8_t kind) {
  if (kind >= 131 && kind <= 134) return {44, 5};
  if (kind == 137 || kind == 138) return {44, 5};
  if (kind == 139 || kind == 140) return {20, 2};
  if (kind == 141 || kind == 142) return {12, 1};
  if (kind == 147 || kind == 148) return {36, 4};
  if (kind == 149 || kind == 150) return {20, 2};
  if (kind == 151 || kind == 152) return {36, 4};
  // A count of 0 marks a kind that is not address-only, which the encoder and decoder refuse. 135,
  // 136 and 143 to 146 lie between the ranges above and end here because they have layouts of
  // their own.
  return {0, 0};
}

}  // namespace

// ---- 128 ----

std::size_t pgUdp4RelayedEncode(const PGUdp4Relayed &msg, void *buf, std::size_t room) {
  // The inner message must have at least a version and a kind byte of its own. Its kind has to be
  // below 128, so a relayed message cannot be wrapped in another one.
  if (!msg.inner || msg.innerLen < 2 || msg.inner[0] > 3 || msg.inner[1] >= 128) return 0;
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4Relayed, msg.flag);
  pgWireAddr4Write(out, msg.src);
  out.bytes(msg.inner, msg.innerLen);
  return out.written();
}

bool pgUdp4RelayedDecode(const void *data, std::size_t size, PGUdp4Relayed &out) {
  PGWireReader in(data, size);
  PGUdp4Relayed m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4Relayed, kPGUdp4Relayed, kind, m.flag);
  pgWireAddr4Read(in, m.src);
  // The inner length is not on the wire: it is whatever follows the 12 bytes of head and source
  // address, so a 50-byte datagram holds 38 inner bytes.
  m.innerLen = in.remaining();
  // view hands out a pointer into data, so m.inner can be used only while the caller's buffer
  // lives. With no in.ok() test here, this call is also what rejects a datagram whose head was
  // refused.
  if (m.innerLen < 2 || !in.view(m.inner, m.innerLen)) return false;
  if (m.inner[0] > 3 || m.inner[1] >= 128) return false;
  out = m;
  return true;
}

// ---- 129 / 130 ----

std::size_t pgUdp4LoopEncode(const PGUdp4Loop &msg, void *buf, std::size_t room) {
  if (msg.kind != kPGUdp4LoopRequest && msg.kind != kPGUdp4LoopReply) return 0;
  // Each size extends the one before: 4 + 5 x 8 = 44, then 12 bytes from natType to param make 56,
  // then four more probe addresses and 48 zero bytes make 136.
  if (msg.size != 44 && msg.size != 56 && msg.size != 136) return 0;
  PGWireWriter out(buf, room);
  writeHead(out, msg.kind, msg.flag);
  pgWireAddr4Write(out, msg.pub);
  pgWireAddr4Write(out, msg.local);
  for (int i = 0; i < 3; ++i) pgWireAddr4Write(out, msg.probe[i]);
  if (msg.size >= 56) {
    out.u16(msg.natType);
    out.u8(msg.natKeep);
    out.u8(msg.rule);
    out.bytes(msg.sameIp, 4);
    out.bytes(msg.param, 4);
  }
  if (msg.size == 136) {
    for (int i = 3; i < 7; ++i) pgWireAddr4Write(out, msg.probe[i]);
    out.zeros(48);
  }
  return out.written();
}

bool pgUdp4LoopDecode(const void *data, std::size_t size, PGUdp4Loop &out) {
  if (size < 44) return false;
  PGWireReader in(data, size);
  PGUdp4Loop m;
  readHead(in, kPGUdp4LoopRequest, kPGUdp4LoopReply, m.kind, m.flag);
  // Rounded down to the nearest layout: a datagram of 100 bytes is read as 56 and the other 44 are
  // ignored. Fields of a layout not reached stay as in a fresh PGUdp4Loop.
  m.size = size >= 136 ? 136 : size >= 56 ? 56 : 44;
  pgWireAddr4Read(in, m.pub);
  pgWireAddr4Read(in, m.local);
  for (int i = 0; i < 3; ++i) pgWireAddr4Read(in, m.probe[i]);
  if (m.size >= 56) {
    in.u16(m.natType);
    in.u8(m.natKeep);
    in.u8(m.rule);
    in.bytes(m.sameIp, 4);
    in.bytes(m.param, 4);
  }
  if (m.size == 136) {
    for (int i = 3; i < 7; ++i) pgWireAddr4Read(in, m.probe[i]);
  }
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- Address-only kinds ----

unsigned pgUdp4AddrMsgCount(uint8_t kind) {
  return addrKind(kind).count;
}

std::size_t pgUdp4AddrMsgSize(uint8_t kind) {
  return addrKind(kind).size;
}

std::size_t pgUdp4AddrMsgEncode(const PGUdp4AddrMsg &msg, void *buf, std::size_t room) {
  const AddrKind k = addrKind(msg.kind);
  if (k.count == 0) return 0;
  PGWireWriter out(buf, room);
  writeHead(out, msg.kind, msg.flag);
  for (unsigned i = 0; i < k.count; ++i) pgWireAddr4Write(out, msg.addr[i]);
  return out.written();
}

bool pgUdp4AddrMsgDecode(const void *data, std::size_t size, PGUdp4AddrMsg &out) {
  // The kind byte is read directly, before there is a reader, because it decides how much must be
  // present; hence the tests for null and for 2 bytes.
  if (!data || size < 2) return false;
  const AddrKind k = addrKind(static_cast<const uint8_t *>(data)[1]);
  if (k.count == 0 || size < k.size) return false;
  PGWireReader in(data, size);
  PGUdp4AddrMsg m;
  // This range also spans kinds with other layouts, but their count of 0 has already refused them.
  // What readHead adds here is the version test.
  readHead(in, 131, 152, m.kind, m.flag);
  for (unsigned i = 0; i < k.count; ++i) pgWireAddr4Read(in, m.addr[i]);
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 135 / 136 ----

std::size_t pgUdp4NatAgeEncode(const PGUdp4NatAge &msg, void *buf, std::size_t room) {
  if (msg.kind != kPGUdp4NatAgeProbe && msg.kind != kPGUdp4NatAgeAnswer) return 0;
  PGWireWriter out(buf, room);
  writeHead(out, msg.kind, 0);
  out.u32(msg.seq);
  out.u32(msg.keep);
  return out.written();
}

bool pgUdp4NatAgeDecode(const void *data, std::size_t size, PGUdp4NatAge &out) {
  PGWireReader in(data, size);
  PGUdp4NatAge m;
  // These kinds carry no flag: the encoder writes 0 and the byte read here is dropped.
  uint8_t flag = 0;
  readHead(in, kPGUdp4NatAgeProbe, kPGUdp4NatAgeAnswer, m.kind, flag);
  in.u32(m.seq);
  in.u32(m.keep);
  // With no size test up front, a datagram shorter than the 12 bytes of head, seq and keep is
  // caught here.
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 143..146 ----

std::size_t pgUdp4ExtProxyEncode(const PGUdp4ExtProxy &msg, void *buf, std::size_t room) {
  if (msg.kind < 143 || msg.kind > 146) return 0;
  PGWireWriter out(buf, room);
  writeHead(out, msg.kind, msg.flag);
  pgWireAddr4Write(out, msg.server);
  pgWireAddr4Write(out, msg.reqPub);
  pgWireAddr4Write(out, msg.target);
  // The three addresses above end at 28. reqCand and list together take 48 bytes, and the two
  // groups of NAT fields take 8, which ends the short form at 84.
  for (const PGWireAddr4 &a : msg.reqCand) pgWireAddr4Write(out, a);
  for (const PGWireAddr4 &a : msg.list) pgWireAddr4Write(out, a);
  out.u16(msg.reqNatType);
  out.u8(msg.reqRule);
  out.u8(msg.reqKeep);
  out.u16(msg.tgtNatType);
  out.u8(msg.tgtRule);
  out.u8(msg.tgtKeep);
  if (msg.full) {
    pgWireAddr4Write(out, msg.reqLocal);  // 84
    out.zeros(8);
    pgWireAddr4Write(out, msg.tgtLocal);  // 100
    out.zeros(8);
    out.u8(msg.state);  // 116
    out.u8(msg.portStep);
    out.u8(msg.rangeCount);
    out.u8(msg.sockPerPeer);
    out.zeros(60);  // 120..179
  }
  return out.written();
}

bool pgUdp4ExtProxyDecode(const void *data, std::size_t size, PGUdp4ExtProxy &out) {
  if (size < 84) return false;
  PGWireReader in(data, size);
  PGUdp4ExtProxy m;
  readHead(in, 143, 146, m.kind, m.flag);
  // Anything from 84 to 179 bytes counts as the short form, even if some of the long fields have
  // arrived; those stay as in a fresh PGUdp4ExtProxy.
  m.full = size >= 180;
  pgWireAddr4Read(in, m.server);
  pgWireAddr4Read(in, m.reqPub);
  pgWireAddr4Read(in, m.target);
  for (PGWireAddr4 &a : m.reqCand) pgWireAddr4Read(in, a);
  for (PGWireAddr4 &a : m.list) pgWireAddr4Read(in, a);
  in.u16(m.reqNatType);
  in.u8(m.reqRule);
  in.u8(m.reqKeep);
  in.u16(m.tgtNatType);
  in.u8(m.tgtRule);
  in.u8(m.tgtKeep);
  if (m.full) {
    pgWireAddr4Read(in, m.reqLocal);
    // Matches the zeros(8) of the encoder; without it tgtLocal would be read from 92 instead of
    // 100.
    in.skip(8);
    pgWireAddr4Read(in, m.tgtLocal);
    in.skip(8);
    in.u8(m.state);
    in.u8(m.portStep);
    in.u8(m.rangeCount);
    in.u8(m.sockPerPeer);
  }
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 160 ----

std::size_t pgUdp4FwdRequestEncode(const PGUdp4FwdRequest &msg, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4FwdRequest, msg.flag);
  pgWireAddr4Write(out, msg.pub);
  pgWireAddr4Write(out, msg.peer);
  pgWireAddr4Write(out, msg.relay);
  out.u32(msg.handle);
  out.u8(msg.peerClass);
  // 4 + 3 x 8 + 4 + 1 + 15 = 48, the size the decoder demands although it reads only the first 33
  // bytes.
  out.zeros(15);
  return out.written();
}

bool pgUdp4FwdRequestDecode(const void *data, std::size_t size, PGUdp4FwdRequest &out) {
  if (size < 48) return false;
  PGWireReader in(data, size);
  PGUdp4FwdRequest m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4FwdRequest, kPGUdp4FwdRequest, kind, m.flag);
  pgWireAddr4Read(in, m.pub);
  pgWireAddr4Read(in, m.peer);
  pgWireAddr4Read(in, m.relay);
  in.u32(m.handle);
  in.u8(m.peerClass);
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 161 ----

std::size_t pgUdp4FwdReplyEncode(const PGUdp4FwdReply &msg, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4FwdReply, msg.flag);
  // Puts peer at 12 and relay at 20; the decoder skips the same 8 bytes.
  out.zeros(8);
  pgWireAddr4Write(out, msg.peer);
  pgWireAddr4Write(out, msg.relay);
  out.u32(msg.handle);
  // 32 bytes without this tail, 48 with it. The decoder tells the forms apart by that size alone,
  // so the padding after relayClass is needed.
  if (msg.full) {
    out.u8(msg.relayClass);
    out.zeros(15);
  }
  return out.written();
}

bool pgUdp4FwdReplyDecode(const void *data, std::size_t size, PGUdp4FwdReply &out) {
  if (size < 32) return false;
  PGWireReader in(data, size);
  PGUdp4FwdReply m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4FwdReply, kPGUdp4FwdReply, kind, m.flag);
  in.skip(8);
  pgWireAddr4Read(in, m.peer);
  pgWireAddr4Read(in, m.relay);
  in.u32(m.handle);
  m.full = size >= 48;
  // The short form has no class byte, so its receiver gets 3; the long form overwrites it. A
  // relayClass set by the sender is lost when full is false.
  m.relayClass = 3;
  if (m.full) in.u8(m.relayClass);
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 162 ----

std::size_t pgUdp4FwdNotifyEncode(const PGUdp4FwdNotify &msg, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4FwdNotify, msg.flag);
  pgWireAddr4Write(out, msg.notifier);
  pgWireAddr4Write(out, msg.notified);
  pgWireAddr4Write(out, msg.relay);
  // Head and addresses take 28 bytes, so the key ends the short form at 44; the tail below makes
  // it 60.
  out.bytes(msg.key, 16);
  if (msg.full) {
    out.u8(msg.relayClass);
    out.zeros(15);
  }
  return out.written();
}

bool pgUdp4FwdNotifyDecode(const void *data, std::size_t size, PGUdp4FwdNotify &out) {
  if (size < 44) return false;
  PGWireReader in(data, size);
  PGUdp4FwdNotify m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4FwdNotify, kPGUdp4FwdNotify, kind, m.flag);
  pgWireAddr4Read(in, m.notifier);
  pgWireAddr4Read(in, m.notified);
  pgWireAddr4Read(in, m.relay);
  in.bytes(m.key, 16);
  m.full = size >= 60;
  // As in pgUdp4FwdReplyDecode, 3 is what the receiver gets when there is no class byte.
  m.relayClass = 3;
  if (m.full) in.u8(m.relayClass);
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 163 ----

std::size_t pgUdp4RelayReportEncode(const PGUdp4RelayReport &msg, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4RelayReport, msg.flag);
  out.u32(msg.status);
  out.u8(msg.reportKind);
  out.u8(msg.natClass);
  // The zero gaps fix the later offsets: maxPairs at 14, spareRate at 16 and the two addresses at
  // 36 and 44, for 52 bytes in all. The decoder's skips must stay equal to them.
  out.zeros(4);
  out.u16(msg.maxPairs);
  out.u32(msg.spareRate);
  out.zeros(16);
  pgWireAddr4Write(out, msg.a);
  pgWireAddr4Write(out, msg.b);
  return out.written();
}

bool pgUdp4RelayReportDecode(const void *data, std::size_t size, PGUdp4RelayReport &out) {
  if (size < 52) return false;
  PGWireReader in(data, size);
  PGUdp4RelayReport m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4RelayReport, kPGUdp4RelayReport, kind, m.flag);
  in.u32(m.status);
  in.u8(m.reportKind);
  in.u8(m.natClass);
  in.skip(4);
  in.u16(m.maxPairs);
  in.u32(m.spareRate);
  in.skip(16);
  pgWireAddr4Read(in, m.a);
  pgWireAddr4Read(in, m.b);
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 164 ----

std::size_t pgUdp4FwdConfirmEncode(const PGUdp4FwdConfirm &msg, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4FwdConfirm, msg.flag);
  pgWireAddr4Write(out, msg.a);
  pgWireAddr4Write(out, msg.b);
  out.u32(msg.result);
  if (msg.full) {
    out.u8(msg.option);
    out.zeros(15);
  }
  return out.written();
}

bool pgUdp4FwdConfirmDecode(const void *data, std::size_t size, PGUdp4FwdConfirm &out) {
  if (size < 24) return false;
  PGWireReader in(data, size);
  PGUdp4FwdConfirm m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4FwdConfirm, kPGUdp4FwdConfirm, kind, m.flag);
  pgWireAddr4Read(in, m.a);
  pgWireAddr4Read(in, m.b);
  in.u32(m.result);
  // 24 + 16 = 40. Between 24 and 39 bytes option is not read and stays as in a fresh
  // PGUdp4FwdConfirm.
  m.full = size >= 40;
  if (m.full) in.u8(m.option);
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 165 ----

std::size_t pgUdp4FwdActiveEncode(const PGUdp4FwdActive &msg, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4FwdActive, msg.flag);
  pgWireAddr4Write(out, msg.sender);
  pgWireAddr4Write(out, msg.other);
  pgWireAddr4Write(out, msg.relay);
  // Head and addresses make 28 bytes; two counters and 32 zero bytes bring the long form to 68,
  // the size the decoder tests for.
  if (msg.full) {
    out.u32(msg.sent);
    out.u32(msg.received);
    out.zeros(32);
  }
  return out.written();
}

bool pgUdp4FwdActiveDecode(const void *data, std::size_t size, PGUdp4FwdActive &out) {
  if (size < 28) return false;
  PGWireReader in(data, size);
  PGUdp4FwdActive m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4FwdActive, kPGUdp4FwdActive, kind, m.flag);
  pgWireAddr4Read(in, m.sender);
  pgWireAddr4Read(in, m.other);
  pgWireAddr4Read(in, m.relay);
  m.full = size >= 68;
  if (m.full) {
    in.u32(m.sent);
    in.u32(m.received);
  }
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 166 ----

std::size_t pgUdp4FwdDataEncode(const PGUdp4FwdData &msg, void *buf, std::size_t room) {
  // A null payload is fine when its length is 0; a length without a pointer is refused before
  // anything is written.
  if (!msg.payload && msg.payloadLen) return 0;
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4FwdData, msg.flag);
  pgWireAddr4Write(out, msg.sender);
  pgWireAddr4Write(out, msg.receiver);
  pgWireAddr4Write(out, msg.relay);
  out.zeros(12);
  if (msg.payloadLen) out.bytes(msg.payload, msg.payloadLen);
  return out.written();
}

bool pgUdp4FwdDataDecode(const void *data, std::size_t size, PGUdp4FwdData &out) {
  if (size < 40) return false;
  PGWireReader in(data, size);
  PGUdp4FwdData m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4FwdData, kPGUdp4FwdData, kind, m.flag);
  pgWireAddr4Read(in, m.sender);
  pgWireAddr4Read(in, m.receiver);
  pgWireAddr4Read(in, m.relay);
  in.skip(12);
  // Everything after the 40 fixed bytes is payload, so a 100-byte datagram carries 60.
  m.payloadLen = in.remaining();
  // An empty payload gives a null pointer, not one to the end of the buffer. Otherwise the pointer
  // leads into data and can be used only while the caller's buffer lives.
  m.payload = nullptr;
  if (m.payloadLen) in.view(m.payload, m.payloadLen);
  if (!in.ok()) return false;
  out = m;
  return true;
}

// ---- 167 ----

std::size_t pgUdp4FwdRejectEncode(const PGUdp4FwdReject &msg, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  writeHead(out, kPGUdp4FwdReject, msg.flag);
  pgWireAddr4Write(out, msg.wanted);
  pgWireAddr4Write(out, msg.rejecter);
  // The long form adds nothing but zeros, 20 + 12 = 32, so the decoder has only full to set from
  // the size.
  if (msg.full) out.zeros(12);
  return out.written();
}

bool pgUdp4FwdRejectDecode(const void *data, std::size_t size, PGUdp4FwdReject &out) {
  if (size < 20) return false;
  PGWireReader in(data, size);
  PGUdp4FwdReject m;
  uint8_t kind = 0;
  readHead(in, kPGUdp4FwdReject, kPGUdp4FwdReject, kind, m.flag);
  pgWireAddr4Read(in, m.wanted);
  pgWireAddr4Read(in, m.rejecter);
  m.full = size >= 32;
  if (!in.ok()) return false;
  out = m;
  return true;
}

// A list of kinds, not a rule on odd and even: 140 is on it and 139 is not, while 162 and 163 both
// are. Every other value, 128 and 166 among them, gives false, so a new kind counts as
// server-bound only once it is added here.
bool pgUdp4ServerBound(uint8_t kind) {
  switch (kind) {
    case 129:
    case 131:
    case 133:
    case 135:
    case 140:
    case 141:
    case 143:
    case 145:
    case 160:
    case 162:
    case 163:
      return true;
    default:
      return false;
  }
}
