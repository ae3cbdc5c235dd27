// Feeds arbitrary bytes to the engine's codecs and text readers: the wire
// reader and writer, wire string fields, Base64, hexadecimal, zero-run packing, UTF-8 and double-byte
// checks, the text holder, address texts, date texts, OML templates and
// the log's secret scrubber.
// Every pair round-trips (encode then decode gives back the input) and
// every reader either fails cleanly or stays inside the room it was given;
// buffers are sized exactly, so a byte past the end is an ASan report.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CPGOMLParser.h"
#include "PGAddr.h"
#include "PGLog.h"
#include "PGWire.h"
#include "pgUtil.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

using Bytes = std::vector<unsigned char>;

// A zero-terminated copy in a buffer of exactly its size.
std::vector<char> textOf(const uint8_t *data, size_t size) {
  std::vector<char> t(size + 1, 0);
  if (size) std::memcpy(t.data(), data, size);
  return t;
}

void fieldCodec(const uint8_t *data, size_t size, const char *text) {
  // Reading arbitrary bytes: a field found lies wholly inside them.
  unsigned int used = 0, len = 0;
  if (const char *got = pgStrFieldRead(data, unsigned(size), &used, &len)) {
    check(used >= 4 && used % 4 == 0 && used <= size);
    check(len + 5 <= used && got == reinterpret_cast<const char *>(data) + 4);
    check(std::strlen(got) <= len);
  }
  // Writing the text then reading it back, with exactly the room it needs
  // and with one byte less.
  const size_t n = std::strlen(text) + 1;
  const size_t need = (4 + n + 3) & ~size_t(3);
  Bytes room(need);
  check(pgStrFieldWrite(room.data(), unsigned(need), text) == need);
  const char *back = pgStrFieldRead(room.data(), unsigned(need), &used, &len);
  check(back && std::strcmp(back, text) == 0 && used == need && len == n - 1);
  Bytes tight(need - 1);
  check(pgStrFieldWrite(tight.data(), unsigned(tight.size()), text) == 0);
  check(!pgStrFieldRead(room.data(), unsigned(need - 1), &used, &len));
}

void base64Codec(const uint8_t *data, size_t size, const char *text) {
  // Round trip with the exact room: 4 characters per 3 bytes and a zero.
  const size_t encLen = (size + 2) / 3 * 4 + 1;
  std::vector<char> enc(encLen);
  check(pgBase64Encode(data, unsigned(size), enc.data(), unsigned(encLen)) == 1);
  check(std::strlen(enc.data()) == encLen - 1);
  if (size) {
    std::vector<char> small(encLen - 1);
    check(pgBase64Encode(data, unsigned(size), small.data(), unsigned(small.size())) == 0);
  }
  Bytes dec(size);
  unsigned int decSize = unsigned(size);
  check(pgBase64Decode(enc.data(), dec.data(), &decSize) == 1);
  check(decSize == size && (size == 0 || std::memcmp(dec.data(), data, size) == 0));

  // Decoding arbitrary text into rooms of several sizes.
  const size_t textLen = std::strlen(text);
  for (size_t roomSize : {size_t(0), size_t(1), textLen / 2, textLen * 3 / 4, textLen}) {
    Bytes out(roomSize);
    unsigned int got = unsigned(roomSize);
    if (pgBase64Decode(text, roomSize ? out.data() : nullptr, &got)) check(got <= roomSize);
  }
  unsigned char v32[32];
  unsigned int n32 = sizeof v32;
  if (pgBase64Decode32(text, v32, &n32)) {
    check(n32 == 32);
    char again[64];
    check(pgBase64Encode32(v32, 0, again, sizeof again) == 1);
    unsigned char back[32];
    unsigned int nBack = sizeof back;
    check(pgBase64Decode32(again, back, &nBack) == 1 && std::memcmp(back, v32, 32) == 0);
  }
}

void hexCodec(const uint8_t *data, size_t size, const char *text) {
  std::vector<char> enc(size * 2 + 1);
  check(pgHexEncode(data, unsigned(size), enc.data(), unsigned(enc.size())) == 1);
  check(pgHexEncode(data, unsigned(size), enc.data(), unsigned(enc.size() - 1)) == 0);
  Bytes dec(size);
  unsigned int decSize = unsigned(size);
  check(pgHexDecode(enc.data(), dec.data(), &decSize) == 1);
  check(decSize == size && (size == 0 || std::memcmp(dec.data(), data, size) == 0));

  const size_t textLen = std::strlen(text);
  for (size_t roomSize : {size_t(0), textLen / 2}) {
    Bytes out(roomSize);
    unsigned int got = unsigned(roomSize);
    if (pgHexDecode(text, roomSize ? out.data() : nullptr, &got)) check(got <= roomSize && textLen % 2 == 0);
  }
}

void zeroRunCodec(const uint8_t *data, size_t size) {
  // Worst case: every zero byte a run of its own, two bytes each.
  Bytes packed(size * 2);
  unsigned int packedLen = unsigned(packed.size());
  check(pgZeroRunPack(data, unsigned(size), packed.empty() ? nullptr : packed.data(), &packedLen) == 1);
  check(packedLen <= packed.size());
  Bytes exact(packed.begin(), packed.begin() + packedLen);
  Bytes unpacked(size);
  unsigned int unpackedLen = unsigned(size);
  check(pgZeroRunUnpack(exact.data(), packedLen, unpacked.empty() ? nullptr : unpacked.data(),
                        &unpackedLen) == 1);
  check(unpackedLen == size && (size == 0 || std::memcmp(unpacked.data(), data, size) == 0));
  if (packedLen) {
    Bytes less(packedLen - 1);
    unsigned int lessLen = unsigned(less.size());
    check(pgZeroRunPack(data, unsigned(size), less.empty() ? nullptr : less.data(), &lessLen) == 0);
  }

  // Unpacking arbitrary bytes into a bounded room.
  for (size_t roomSize : {size_t(0), size, size * 4}) {
    Bytes out(roomSize);
    unsigned int got = unsigned(roomSize);
    if (pgZeroRunUnpack(data, unsigned(size), roomSize ? out.data() : nullptr, &got)) check(got <= roomSize);
  }
}

void textChecks(const char *text) {
  const size_t len = std::strlen(text);
  CPGStringConv::IsUtf8(text);
  pgStrIsDbcs(text);
  CPGStringConv conv(text, CPGStringConv::kLocal, true);
  check(std::strcmp(conv.Get(CPGStringConv::kUtf8), text) == 0);
  check(std::strcmp(conv.Get(CPGStringConv::kLocal), text) == 0);
  check(conv.Get(CPGStringConv::kWide)[0] == 0);
  std::vector<char> dst(len + 1);
  unsigned int dstSize = unsigned(dst.size());
  check(pgTextConvCopy(1, 2, text, unsigned(len), dst.data(), &dstSize) == 1);
  check(dstSize == len && std::strcmp(dst.data(), text) == 0);
  dstSize = unsigned(len);
  if (len) check(pgTextConvCopy(1, 2, text, unsigned(len), dst.data(), &dstSize) == 0);

  unsigned int y, mo, d, h, mi, s;
  pgTimeTextParse(text, &y, &mo, &d, &h, &mi, &s);
  pgStrNCaseCmp(text, "Option", 8);
  pgMemRChr(text, '.', unsigned(len));
}

void addrTexts(const uint8_t *data, size_t size, const char *text) {
  char host[kPgHostSize], port[kPgPortSize];
  if (pgPaserDomainIPnPort(text, host, port)) {
    check(std::strlen(host) < kPgHostSize && std::strlen(port) < kPgPortSize);
  }
  pgAddrStrType(text);
  pgAddrIsLiteral(text);
  PGAddr parsed;
  if (pgAddrFromHex(text, &parsed)) {
    char hex[80];
    check(pgAddrToHex(&parsed, hex, sizeof hex));
    PGAddr again;
    check(pgAddrFromHex(hex, &again) && std::memcmp(&again, &parsed, sizeof parsed) == 0);
  }
  // Any record reads back from its hexadecimal text, and its display text
  // fits the buffers the engine uses or fails cleanly.
  PGAddr rec{};
  std::memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
  char hex[80];
  check(pgAddrToHex(&rec, hex, sizeof hex));
  PGAddr back;
  check(pgAddrFromHex(hex, &back) && std::memcmp(&back, &rec, sizeof rec) == 0);
  char shown[64];
  check(pgAddrToStr(&rec, shown, sizeof shown));
  char tiny[8];
  pgAddrToStr(&rec, tiny, sizeof tiny);
  pgAddrScopeClass(&rec);
  pgAddrIsPublic(&rec);
  pgAddrScopeMatch(&rec, &parsed);
}

void omlTexts(const char *text) {
  CPGStringValue esc;
  check(pgOMLEscape(text, esc));
  for (const char *p = esc.Str(); *p; ++p) check(!std::strchr("()[]{}", *p));
  pgOMLUnescape(esc);
  check(std::strcmp(esc.Str(), text) == 0);

  CPGStringValue out;
  if (pgOMLFormat(out, "(Peer){(ID){%s}(Addr){%s}(Port){%u}}", text, text, 7u)) {
    CPGStringValue tmp(out);
    pgOMLUnescape(tmp);
  }
  // A template from the input, with widths kept small so that a run is fast.
  bool shortWidths = true;
  for (const char *p = text, *run = text; *p; ++p) {
    if (*p < '0' || *p > '9') run = p + 1;
    if (p - run >= 3) shortWidths = false;
  }
  if (shortWidths) {
    CPGStringValue any;
    pgOMLFormat(any, text, "v", 1u, -2, 3.5);
    pgOMLFormat(any, text, PGOmlRaw{"(A){1}"}, 'c');
  }
}

// The wire reader driven by the input itself: each input byte in turn picks
// the next read. A read stays inside the buffer; a failed one consumes
// nothing and every later one fails; every string found is written back by
// the writer and reads back the same.
void wireCodec(const uint8_t *data, size_t size) {
  PGWireReader r(data, size);
  std::vector<std::string> texts;
  for (size_t op = 0; op < size && r.ok(); ++op) {
    const size_t before = r.offset();
    const size_t n = data[op] >> 3;
    bool good = false;
    switch (data[op] & 7) {
      case 0: {
        uint8_t v;
        good = r.u8(v);
        break;
      }
      case 1: {
        uint16_t v;
        good = r.u16(v);
        break;
      }
      case 2: {
        uint32_t v;
        good = r.u32(v);
        break;
      }
      case 3: {
        uint64_t v;
        good = r.u64(v);
        break;
      }
      case 4:
        good = r.skip(n);
        break;
      case 5: {
        std::string text;
        good = r.str(text, n * 8);
        if (good) {
          check(text.size() <= n * 8 && text.find('\0') == std::string::npos);
          texts.push_back(text);
        } else {
          check(text.empty());
        }
        break;
      }
      case 6: {
        const uint8_t *p = nullptr;
        good = r.view(p, n);
        if (good) check(p == data + before);
        break;
      }
      default: {
        uint8_t buf[32];
        good = r.bytes(buf, n);
        break;
      }
    }
    check(r.offset() <= size);
    if (good) {
      check(r.ok() && r.offset() + r.remaining() == size);
    } else {
      check(!r.ok() && r.offset() == before && r.remaining() == 0);
      uint8_t v = 1;
      check(!r.u8(v) && v == 0);
    }
  }
  size_t need = 0;
  for (const auto &t : texts) need += PGWireWriter::strFieldSize(t);
  std::vector<uint8_t> room(need);
  PGWireWriter w(room.data(), room.size());
  for (const auto &t : texts) check(w.str(t));
  check(w.ok() && w.size() == need && !w.u8(0) && !w.ok());
  PGWireReader back(room.data(), need);
  for (const auto &t : texts) {
    std::string text;
    check(back.str(text, t.size()) && text == t);
  }
  check(back.remaining() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const std::vector<char> text = textOf(data, size);
  wireCodec(data, size);
  fieldCodec(data, size, text.data());
  base64Codec(data, size, text.data());
  hexCodec(data, size, text.data());
  zeroRunCodec(data, size);
  textChecks(text.data());
  addrTexts(data, size, text.data());
  omlTexts(text.data());
  // Log lines carry peer texts: the scrubber reads them by length, not to a
  // terminator.
  pgLogRedact(std::string_view(reinterpret_cast<const char *>(data), size));
  return 0;
}
