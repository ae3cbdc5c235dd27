/*
 * Converts addresses between their structs and the 20-byte and 8-byte wire records. Read and Write
 * work on a reader or writer the caller can go on using for the rest of a message; Encode and
 * Decode wrap them for a record that stands alone in a buffer.
 */
#include "PGWireAddr.h"

bool pgWireAddrEmpty(const PGAddr &addr) {
  static const uint8_t zero[16] = {};
  // The flag word is left out, so a record with only a flag set still counts as empty.
  return addr.usPort == 0 && std::memcmp(addr.ucAddr, zero, 16) == 0;
}

PGWireAddr4 pgWireAddr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port, uint16_t flag) {
  PGWireAddr4 r;
  r.ip[0] = a;
  r.ip[1] = b;
  r.ip[2] = c;
  r.ip[3] = d;
  r.port = port;
  r.flag = flag;
  return r;
}

PGWireAddr4 pgWireAddr4From(const PGAddr &addr) {
  PGWireAddr4 r;
  // Bytes 0..11 are dropped unchecked, so an address that is not IPv4 is cut to its last four
  // bytes.
  std::memcpy(r.ip, addr.ucAddr + 12, 4);
  r.port = addr.usPort;
  r.flag = addr.usFlag;
  return r;
}

PGAddr pgWireAddr4To(const PGWireAddr4 &addr) {
  PGAddr r{};
  std::memcpy(r.ucAddr + 12, addr.ip, 4);
  r.usPort = addr.port;
  r.usFlag = addr.flag;
  return r;
}

bool pgWireAddrRead(PGWireReader &in, PGAddr &out) {
  PGAddr a{};
  in.bytes(a.ucAddr, 16);
  in.u16(a.usPort);
  in.u16(a.usFlag);
  // Failure sticks in the reader, so one check covers the three reads, and out is untouched on
  // failure.
  if (!in.ok()) return false;
  out = a;
  return true;
}

bool pgWireAddrWrite(PGWireWriter &out, const PGAddr &addr) {
  out.bytes(addr.ucAddr, 16);
  out.u16(addr.usPort);
  return out.u16(addr.usFlag);
}

bool pgWireAddr4Read(PGWireReader &in, PGWireAddr4 &out) {
  PGWireAddr4 a;
  in.bytes(a.ip, 4);
  in.u16(a.port);
  in.u16(a.flag);
  if (!in.ok()) return false;
  out = a;
  return true;
}

bool pgWireAddr4Write(PGWireWriter &out, const PGWireAddr4 &addr) {
  out.bytes(addr.ip, 4);
  out.u16(addr.port);
  return out.u16(addr.flag);
}

std::size_t pgWireAddrEncode(const PGAddr &addr, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  return pgWireAddrWrite(out, addr) ? out.size() : 0;
}

bool pgWireAddrDecode(const void *data, std::size_t size, PGAddr &out) {
  PGWireReader in(data, size);
  return pgWireAddrRead(in, out);
}

std::size_t pgWireAddr4Encode(const PGWireAddr4 &addr, void *buf, std::size_t room) {
  PGWireWriter out(buf, room);
  return pgWireAddr4Write(out, addr) ? out.size() : 0;
}

bool pgWireAddr4Decode(const void *data, std::size_t size, PGWireAddr4 &out) {
  PGWireReader in(data, size);
  return pgWireAddr4Read(in, out);
}
