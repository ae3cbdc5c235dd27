// Golden vectors of the framing, the forwarded wrapper, the queue message,
// both address records and the string field, typed from their layouts.
#include "PGWireFrame.h"

#include <cstring>

#include "PGWire.h"
#include "PGWireAddr.h"
#include "WireTestKit.h"
#include "pgUtil.h"

using namespace wiretest;

// The record is sixteen address bytes, then port and flag, both high byte first: 7781 is 0x1e65
// and goes out as 1e 65. In the vector text z12 stands for twelve zero bytes, so 12 + 4 + 2 + 2
// makes 20.
TEST(PGWireAddrTest, TwentyByteRecordGoldenVectors) {
  struct Row {
    PGAddr addr;
    const char *vec;
  } rows[] = {
      {v4(192, 168, 1, 20, 7781, 0x0001), "z12 c0 a8 01 14 | 1e 65 | 00 01"},
      {v4(0, 0, 0, 0, 0), "z20"},
  };
  for (const Row &r : rows) golden(r.addr, hex(r.vec), 20, pgWireAddrEncode, pgWireAddrDecode);

  // A full IPv6 address uses all sixteen bytes. Flag 0x0200 here and 0x0001 above put the set bit
  // in different bytes, so a swapped flag would show.
  PGAddr six{};
  const uint8_t ip6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(six.ucAddr, ip6, 16);
  six.usPort = 443;
  six.usFlag = 0x0200;
  golden(six, hex("20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 | 01 bb | 02 00"), 20, pgWireAddrEncode,
         pgWireAddrDecode);
}

// The short record holds four address bytes, two of port and two of flag; 40000 is 0x9c40.
TEST(PGWireAddrTest, EightByteRecordGoldenVectorAndConversions) {
  const PGWireAddr4 a = pgWireAddr4(198, 51, 100, 7, 40000, 3);
  golden(a, hex("c6 33 64 07 | 9c 40 | 00 03"), 8, pgWireAddr4Encode, pgWireAddr4Decode);
  EXPECT_TRUE(a.isSet());
  EXPECT_FALSE(pgWireAddr4(0, 0, 0, 0, 80).isSet());
  EXPECT_FALSE(pgWireAddr4(1, 2, 3, 4, 0).isSet());
  // Widening to the 20-byte form and narrowing again must lose nothing, the flag included.
  const PGAddr full = pgWireAddr4To(a);
  EXPECT_TRUE(full == v4(198, 51, 100, 7, 40000, 3));
  EXPECT_EQ(pgWireAddr4From(full), a);
  // Emptiness ignores the flag, so flag 7 alone is still empty, while a port alone is enough to
  // make the address non-empty. This differs from isSet, which wants host and port together.
  EXPECT_TRUE(pgWireAddrEmpty(v4(0, 0, 0, 0, 0, 7)));
  EXPECT_FALSE(pgWireAddrEmpty(v4(0, 0, 0, 0, 1)));
}

// The field is a four-byte count, high byte first, then the text with its zero, padded to a
// multiple of four. The count includes the zero but not the padding: "abcd" counts 5, takes 8
// bytes and makes a 12-byte field, and the empty text still counts 1 and takes 4.
TEST(PGWireStrFieldTest, GoldenVectorsOfBothWriters) {
  struct Row {
    const char *text;
    const char *vec;
  } rows[] = {
      {"", "00 00 00 01 | 00 00 00 00"},
      {"abc", "00 00 00 04 | 61 62 63 00"},
      {"abcd", "00 00 00 05 | 61 62 63 64 00 00 00 00"},
  };
  for (const Row &r : rows) {
    const Bytes vec = hex(r.vec);
    uint8_t buf[64];
    PGWireWriter w(buf, sizeof buf);
    ASSERT_TRUE(w.str(r.text));
    EXPECT_EQ(Bytes(buf, buf + w.size()), vec);
    EXPECT_EQ(pgStrFieldWrite(buf, sizeof buf, r.text), vec.size());
    EXPECT_EQ(Bytes(buf, buf + vec.size()), vec);
    std::string back;
    PGWireReader rd(vec.data(), vec.size());
    ASSERT_TRUE(rd.str(back, 127));
    EXPECT_EQ(back, r.text);
    EXPECT_EQ(rd.remaining(), 0u);
    // One byte less must fail even where only padding is lost, as with "abcd".
    EXPECT_FALSE(PGWireReader(vec.data(), vec.size() - 1).str(back, 127));
  }
}

TEST(PGWireStrFieldTest, MalformedFieldsAreRefused) {
  // Each row breaks one rule of the field. The count ff ff ff ff also guards the rounding: raised
  // to a multiple of four in 32 bits it wraps to 0, which would look as if it fitted.
  const char *rows[] = {
      "00 00 00 00",                   // count 0
      "00 00 00 04 | 61 62 63 64",     // no zero inside the count
      "00 00 00 05 | 61 62 63 64 00",  // padding runs past the end
      "ff ff ff ff | 00 00 00 00",     // a count far beyond the bytes
      "00 00 00",                      // no count
  };
  for (const char *row : rows) {
    const Bytes vec = hex(row);
    std::string text;
    EXPECT_FALSE(PGWireReader(vec.data(), vec.size()).str(text, 1000)) << row;
    EXPECT_EQ(pgStrFieldRead(vec.data(), unsigned(vec.size()), nullptr, nullptr), nullptr) << row;
  }
}

// The first byte is the version, and 0 to 3 pass. The second is the kind: below 0x40 goes to the
// session, 0x40 is a forwarded datagram, 0x41 to 0x7f are path messages and 0x80 upward is driver
// control. The rows sit on both sides of these borders; fewer than two bytes cannot be routed and
// are dropped.
TEST(PGWireFrameTest, RouteByVersionAndKind) {
  struct Row {
    const char *vec;
    PGFrameRoute route;
  } rows[] = {
      {"", PGFrameRoute::Drop},         {"00", PGFrameRoute::Drop},         {"04 01", PGFrameRoute::Drop},
      {"ff 41", PGFrameRoute::Drop},    {"00 00", PGFrameRoute::Session},   {"03 01", PGFrameRoute::Session},
      {"00 3f", PGFrameRoute::Session}, {"00 40", PGFrameRoute::Forwarded}, {"00 41", PGFrameRoute::Path},
      {"00 7f", PGFrameRoute::Path},    {"00 80", PGFrameRoute::Control},   {"03 ff", PGFrameRoute::Control},
  };
  for (const Row &r : rows) {
    const Bytes vec = hex(r.vec);
    EXPECT_EQ(pgFrameRoute(vec.data(), vec.size()), r.route) << r.vec;
  }
  // A null pointer is dropped even when the length claims four bytes.
  EXPECT_EQ(pgFrameRoute(nullptr, 4), PGFrameRoute::Drop);
}

namespace {

const char *kWrapped =
    "00 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00"
    "| 00 05 01 02";

// inner is a pointer, so the bytes it points to are compared; two equal wrappers may keep them in
// different places.
bool sameWrapper(const PGFwdWrapper &a, const PGFwdWrapper &b) {
  return a.sender == b.sender && Bytes(a.inner, a.inner + a.innerLen) == Bytes(b.inner, b.inner + b.innerLen);
}

}  // namespace

TEST(PGWireFrameTest, ForwardedWrapperGoldenVector) {
  const Bytes inner = hex("00 05 01 02");
  PGFwdWrapper msg;
  msg.sender = v4(10, 0, 0, 5, 4000);
  // msg only borrows these bytes, so the vector must outlive its use below.
  msg.inner = inner.data();
  msg.innerLen = inner.size();
  // 26 is the 24 bytes of wrapper plus the two bytes an inner datagram needs for its version and
  // kind.
  goldenWith(msg, hex(kWrapped), 26, pgFwdEncode, pgFwdDecode, sameWrapper);
}

// The version rule holds for the inner datagram as well as the outer one. Inside, kind 0x40 is
// refused so that wrappers cannot nest, and so is 0x80, so that driver control cannot arrive by
// forwarding.
TEST(PGWireFrameTest, ForwardedWrapperRefusesWhatRoutingWouldDrop) {
  struct Row {
    const char *what;
    const char *vec;
  } rows[] = {
      {"inner version 4", "00 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00 | 04 01"},
      {"outer version 4", "04 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00 | 00 01"},
      {"not kind 64", "00 41 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00 | 00 01"},
      {"wrapper in a wrapper", "00 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00 | 00 40"},
      {"driver control inside", "00 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00 | 00 80"},
      {"one inner byte", "00 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00 | 00"},
      {"no inner datagram", "00 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00"},
  };
  for (const Row &r : rows) {
    const Bytes vec = hex(r.vec);
    PGFwdWrapper out;
    EXPECT_FALSE(pgFwdDecode(vec.data(), vec.size(), out)) << r.what;
  }
  // Inner version 3 and a path kind are routed.
  const Bytes ok = hex("00 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00 | 03 41");
  PGFwdWrapper out;
  EXPECT_TRUE(pgFwdDecode(ok.data(), ok.size(), out));
}

// Wrapping writes its 24 bytes in front of the datagram and leaves the payload where it is: the
// offset goes from 64 to 40 and the length from 6 to 30. Unwrapping moves both back.
TEST(PGWireFrameTest, WrapInHeadroomAndUnwrap) {
  uint8_t mem[128] = {};
  const Bytes inner = hex("00 01 0f 00 aa bb");
  std::memcpy(mem + 64, inner.data(), inner.size());
  PGSocketBuf buf{mem, 64, sizeof mem, uint32_t(inner.size())};
  ASSERT_TRUE(pgFwdWrap(buf, v4(10, 0, 0, 5, 4000)));
  EXPECT_EQ(buf.uOffset, 40u);
  EXPECT_EQ(Bytes(mem + buf.uOffset, mem + buf.uOffset + buf.uLength),
            cat({hex("00 40 00 00 | z12 0a 00 00 05 | 0f a0 | 00 00"), inner}));
  PGAddr sender{};
  ASSERT_TRUE(pgFwdUnwrap(buf, sender));
  EXPECT_TRUE(sender == v4(10, 0, 0, 5, 4000));
  EXPECT_EQ(buf.uOffset, 64u);
  EXPECT_EQ(buf.uLength, inner.size());

  // The wrapper needs 24 bytes before the datagram, so an offset of 23 is the largest that must
  // fail.
  PGSocketBuf tight{mem, 23, sizeof mem, 4};
  EXPECT_FALSE(pgFwdWrap(tight, sender)) << "23 bytes of headroom";
  // 120 + 16 is 136, past the 128 bytes of mem, so the unwrap must refuse before it reads there.
  PGSocketBuf outside{mem, 120, sizeof mem, 16};
  EXPECT_FALSE(pgFwdUnwrap(outside, sender)) << "a datagram past the buffer's capacity";
}

TEST(PGWireFrameTest, QueueMessageIsFiveHostOrderWords) {
  const PGSocketProcMsg msg{4, 2, 0x01020304, 7, 9};
  uint8_t buf[32];
  ASSERT_EQ(pgProcMsgEncode(msg, buf, sizeof buf), 20u);
  // Copying into native words checks host order on a machine of either endianness, which a fixed
  // byte vector could not do.
  uint32_t words[5];
  std::memcpy(words, buf, 20);
  EXPECT_EQ(words[0], 4u);
  EXPECT_EQ(words[2], 0x01020304u);
  EXPECT_EQ(words[4], 9u);
  PGSocketProcMsg back{};
  ASSERT_TRUE(pgProcMsgDecode(buf, 20, back));
  // Comparing raw memory works because the message is five 32-bit words, leaving no padding to
  // differ.
  EXPECT_EQ(std::memcmp(&back, &msg, 20), 0);
  // The size must be exactly 20: a longer message is refused just like a shorter one.
  EXPECT_FALSE(pgProcMsgDecode(buf, 19, back));
  EXPECT_FALSE(pgProcMsgDecode(buf, 21, back));
  EXPECT_EQ(pgProcMsgEncode(msg, buf, 19), 0u);
}
