// Golden vectors of the transport path messages.
#include "PGWirePath.h"

#include <cstring>

#include "WireTestKit.h"

using namespace wiretest;

namespace {

// 20-byte records of the vectors.
#define SRC "z12 c6 12 00 02 | 1e 65 | 00 00"  // 198.18.0.2:7781
// These are macros because adjacent string literals join at compile time, which lets each vector
// be spelled from named records.
#define DST "z12 c6 12 00 09 | 1e 65 | 00 00"  // 198.18.0.9:7781
#define LCL "z12 0a 00 00 01 | 03 e8 | 00 00"  // 10.0.0.1:1000

// Sets what the vectors here share. The tunnel addresses stay empty and encode as z20 until a test
// fills them.
PGPathMsg head(uint8_t kind, uint8_t flag) {
  PGPathMsg m;
  m.kind = kind;
  m.flag = flag;
  m.srcMain = v4(198, 18, 0, 2, 7781);
  m.dstMain = v4(198, 18, 0, 9, 7781);
  return m;
}

}  // namespace

// A message starts with version, kind, flag and relay, one byte each. Four 20-byte addresses
// follow: source main, source tunnel, destination main, destination tunnel. That makes the 84
// bytes common to the kinds tested here.
TEST(PGWirePathTest, ConnectRequestAndReply) {
  PGPathMsg b = head(kPGPathRequest, 0x08);
  b.dstTunnel = v4(10, 0, 0, 1, 1000);
  golden(b, hex("00 42 08 00 |" SRC "| z20 |" DST "|" LCL), 84, pgPathMsgEncode, pgPathMsgDecode);
  PGPathMsg c = head(kPGPathReply, 0x02 | 0x08);
  c.srcTunnel = v4(198, 51, 100, 5, 40000);
  c.dstTunnel = v4(10, 0, 0, 1, 1000);
  golden(c, hex("00 43 0a 00 |" SRC "| z12 c6 33 64 05 | 9c 40 | 00 00 |" DST "|" LCL), 84, pgPathMsgEncode,
         pgPathMsgDecode);
  for (uint8_t kind : {kPGPathProbe, kPGPathDrop}) {
    PGPathMsg m = head(kind, 0x02);
    Bytes vec = hex("00 00 02 00 |" SRC "| z20 |" DST "| z20");
    // The two kinds share this layout, so only the kind byte is patched.
    vec[1] = kind;
    golden(m, vec, 84, pgPathMsgEncode, pgPathMsgDecode);
  }
}

// The long form adds room for twelve addresses, 240 bytes, giving 324 in all. Two entries take 40
// of them and z200 fills the rest. The count is not sent; the reader finds it from the first empty
// entry.
TEST(PGWirePathTest, ProxyMessagesLongAndShort) {
  PGPathMsg d = head(kPGPathPxyRequest, 0x01);
  d.srcMain.usFlag = 1;
  d.longForm = true;
  d.listCount = 2;
  d.list[0] = v4(10, 0, 0, 1, 1000, 0x0200);
  d.list[1] = v4(198, 18, 0, 2, 7781, 0x0001);
  golden(d,
         hex("00 44 01 00 | z12 c6 12 00 02 | 1e 65 | 00 01 | z20 |" DST "| z20"
             "| z12 0a 00 00 01 | 03 e8 | 02 00 | z12 c6 12 00 02 | 1e 65 | 00 01 | z200"),
         84, pgPathMsgEncode, pgPathMsgDecode);

  PGPathMsg e = head(kPGPathRequestDown, 0x10);
  e.relay = 1;
  e.srcTunnel = v4(198, 51, 100, 5, 40000);
  golden(e, hex("00 45 10 01 |" SRC "| z12 c6 33 64 05 | 9c 40 | 00 00 |" DST "| z20"), 84, pgPathMsgEncode,
         pgPathMsgDecode);

  // 323 bytes is still the short form; a list ends at its first empty entry.
  Bytes vec = encode(d, pgPathMsgEncode);
  PGPathMsg out;
  ASSERT_TRUE(pgPathMsgDecode(vec.data(), 323, out));
  EXPECT_FALSE(out.longForm);
  // Clearing the first entry gives a count of 0 although the second is still filled.
  std::memset(vec.data() + 84, 0, 20);
  ASSERT_TRUE(pgPathMsgDecode(vec.data(), vec.size(), out));
  EXPECT_EQ(out.listCount, 0u);
  // The encoder refuses this because a reader would stop at the gap and lose the entry behind it.
  d.list[0] = PGAddr{};
  EXPECT_EQ(encode(d, pgPathMsgEncode).size(), 0u) << "an empty entry inside the list";
  d.listCount = 13;
  EXPECT_EQ(encode(d, pgPathMsgEncode).size(), 0u);
}

// The name takes a fixed 128 bytes, zero-filled: "station-1" is 9 and z119 the rest, so the whole
// request is 212 bytes.
TEST(PGWirePathTest, RegistrationRequestAndReply) {
  PGPathMsg h = head(kPGPathMainRequest, 0);
  h.hasName = true;
  h.name = "station-1";
  golden(h, hex("00 48 00 00 |" SRC "| z20 |" DST "| z20 | 73 74 61 74 69 6f 6e 2d 31 | z119"), 84,
         pgPathMsgEncode, pgPathMsgDecode);
  Bytes vec = encode(h, pgPathMsgEncode);
  PGPathMsg out;
  ASSERT_TRUE(pgPathMsgDecode(vec.data(), 211, out));
  EXPECT_FALSE(out.hasName) << "an 'H' below 212 bytes carries no name";
  std::memset(vec.data() + 84, 'n', 128);
  EXPECT_FALSE(pgPathMsgDecode(vec.data(), vec.size(), out)) << "a name without its zero";

  PGPathMsg i = head(kPGPathMainReply, 0x02);
  i.srcTunnel = v4(198, 51, 100, 5, 40000);
  // A redirect adds two address records after the common 84 bytes; the second stays empty here,
  // for 124 in all.
  i.hasRedirect = true;
  i.redirect4 = v4(198, 18, 0, 7, 7781);
  golden(i,
         hex("00 49 02 00 |" SRC "| z12 c6 33 64 05 | 9c 40 | 00 00 |" DST "| z20"
             "| z12 c6 12 00 07 | 1e 65 | 00 00 | z20"),
         84, pgPathMsgEncode, pgPathMsgDecode);
}

// Sixteen zero bytes after the common 84 make up the 100.
TEST(PGWirePathTest, KeepAliveIs100Bytes) {
  PGPathMsg p = head(kPGPathActive, 0x01);
  golden(p, hex("00 50 01 00 |" SRC "| z20 |" DST "| z20 | z16"), 84, pgPathMsgEncode, pgPathMsgDecode);
  PGPathMsg q = head(kPGPathActiveReply, 0);
  golden(q, hex("00 51 00 00 |" SRC "| z20 |" DST "| z20 | z16"), 84, pgPathMsgEncode, pgPathMsgDecode);
}

TEST(PGWirePathTest, UnknownKindsAndShortMessagesAreRefused) {
  Bytes vec(100, 0);
  PGPathMsg out;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int kind = 0; kind < 256; ++kind) {
    vec[1] = uint8_t(kind);
    // At 100 bytes an 'H' is too short for a name and a 'D' too short for a list, yet both still
    // decode.
    const bool known = (kind >= 'A' && kind <= 'J') || kind == 'P' || kind == 'Q';
    EXPECT_EQ(pgPathMsgDecode(vec.data(), vec.size(), out), known) << kind;
    EXPECT_EQ(pgPathKindKnown(uint8_t(kind)), known) << kind;
  }
  vec[1] = 'B';
  // 84 bytes is the least that decodes, and 83 cuts into the last address.
  EXPECT_FALSE(pgPathMsgDecode(vec.data(), 83, out));
  EXPECT_TRUE(pgPathMsgDecode(vec.data(), 84, out));
  vec[0] = 4;
  EXPECT_FALSE(pgPathMsgDecode(vec.data(), 84, out));
}
