/*
 * Pins down one byte layout from both sides: big-endian integers, raw bytes, and strings stored as
 * a 32-bit count, the text, a closing zero and padding to a multiple of four. Hand-typed vectors
 * fix the layout first, so that a mistake shared by reader and writer cannot hide in the round
 * trip at the end. The two case tables then drive reads past the input and writes past the
 * capacity. On both sides the first failure is final: the position stays where it was and later
 * calls fail too.
 */
#include "PGWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Reader: hand-typed vectors ----

TEST(PGWireReaderTest, ReadsBigEndianIntegersStringsAndBytesInOrder) {
  // The count includes the closing zero, so "abc" has count 4 and needs no padding, while "x" has
  // count 2 and takes two pad bytes.
  const Bytes in = {0x7F,                                            // u8
                    0x12, 0x34,                                      // u16
                    0xDE, 0xAD, 0xBE, 0xEF,                          // u32
                    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // u64
                    0,    0,    0,    4,    'a',  'b',  'c',  0,     // "abc", no padding
                    0,    0,    0,    2,    'x',  0,    0,    0,     // "x", two pad bytes
                    0xAA, 0xBB, 0xCC};
  PGWireReader r(in.data(), in.size());
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
  uint64_t d = 0;
  std::string s1, s2;
  uint8_t two[2] = {};
  const uint8_t *last = nullptr;
  EXPECT_TRUE(r.u8(a) && r.u16(b) && r.u32(c) && r.u64(d));
  EXPECT_EQ(a, 0x7F);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 0xDEADBEEFu);
  EXPECT_EQ(d, 0x0102030405060708ull);
  // 1 + 2 + 4 + 8 bytes. The strings therefore start at an odd offset, which shows that padding
  // follows from the field's own count and not from the position in the buffer.
  EXPECT_EQ(r.offset(), 15u);
  EXPECT_TRUE(r.str(s1, 16) && r.str(s2, 16));
  EXPECT_EQ(s1, "abc");
  EXPECT_EQ(s2, "x");
  EXPECT_TRUE(r.bytes(two, 2));
  EXPECT_EQ(two[0], 0xAA);
  EXPECT_EQ(two[1], 0xBB);
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_TRUE(r.view(last, 1));
  // A view points into the input instead of copying it, so the input must outlive the pointer.
  EXPECT_EQ(last, in.data() + in.size() - 1);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(r.ok());
  // An empty skip at the very end succeeds as long as no read has failed; after a failure even
  // this is refused.
  EXPECT_TRUE(r.skip(0));
}

TEST(PGWireReaderTest, TextEndsAtTheFirstZeroAndTheFieldKeepsItsCount) {
  const Bytes in = {0, 0, 0, 5, 'a', 0, 'c', 'd', 0, 0, 0, 0, 9};
  PGWireReader r(in.data(), in.size());
  std::string s;
  ASSERT_TRUE(r.str(s, 8));
  EXPECT_EQ(s, "a");
  // The count, not the first zero, decides where the next field starts: 4 count bytes + 5 counted
  // + 3 padding = 12, which leaves the 9 unread.
  EXPECT_EQ(r.offset(), 12u);
}

// ---- Reader: truncated and huge inputs ----

struct BadCase {
  const char *name;
  Bytes in;
  // Must return false in the end; reads before the failing one may succeed, as in
  // skip_after_partial.
  std::function<bool(PGWireReader &)> read;
  friend void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }
};

class PGWireReaderBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(PGWireReaderBadTest, FailsStickyWithoutConsumingOrReadingPastTheEnd) {
  const auto &c = GetParam();
  // Exactly sized heap copy: a read past the end is an ASan report.
  auto *copy = new uint8_t[c.in.size()];
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!c.in.empty()) std::memcpy(copy, c.in.data(), c.in.size());
  PGWireReader r(copy, c.in.size());
  EXPECT_FALSE(c.read(r));
  EXPECT_FALSE(r.ok());
  // After a failure nothing counts as remaining, although the offset still tells where the failing
  // read began.
  EXPECT_EQ(r.remaining(), 0u);
  const std::size_t at = r.offset();
  // Sticky: even a read that would fit fails now.
  uint8_t b = 0x55;
  EXPECT_FALSE(r.u8(b));
  // A failed read overwrites its output with zero, so a caller never sees the old 0x55.
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(r.skip(0));
  EXPECT_EQ(r.offset(), at);
  delete[] copy;
}

// Several cases aim at arithmetic that could wrap. In skip_after_partial the offset is 1, and 1
// plus the largest size_t is 0, so a check on the sum would pass; the length has to be compared
// with what remains. In str_count_huge, rounding 0xFFFFFFFF up to a multiple of four gives 0 in 32
// bits, and the caller's limit is too large to catch it. A count of zero fails as well, since even
// an empty string counts its closing zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, PGWireReaderBadTest,
    ::testing::Values(
        BadCase{"u8_empty",
                {},
                [](PGWireReader &r) {
                  uint8_t v;
                  return r.u8(v);
                }},
        BadCase{"u16_one_byte",
                {1},
                [](PGWireReader &r) {
                  uint16_t v;
                  return r.u16(v);
                }},
        BadCase{"u32_three_bytes",
                {1, 2, 3},
                [](PGWireReader &r) {
                  uint32_t v;
                  return r.u32(v);
                }},
        BadCase{"u64_seven_bytes",
                {1, 2, 3, 4, 5, 6, 7},
                [](PGWireReader &r) {
                  uint64_t v;
                  return r.u64(v);
                }},
        BadCase{"bytes_past_end",
                {1, 2},
                [](PGWireReader &r) {
                  uint8_t v[3];
                  return r.bytes(v, 3);
                }},
        BadCase{"skip_huge",
                {1, 2},
                [](PGWireReader &r) { return r.skip(std::numeric_limits<std::size_t>::max()); }},
        BadCase{"skip_after_partial",
                {1, 2, 3},
                [](PGWireReader &r) { return r.skip(1) && r.skip(std::numeric_limits<std::size_t>::max()); }},
        BadCase{"view_past_end",
                {1},
                [](PGWireReader &r) {
                  const uint8_t *p = nullptr;
                  return r.view(p, 2);
                }},
        BadCase{"str_short_count",
                {0, 0, 4},
                [](PGWireReader &r) {
                  std::string s;
                  return r.str(s, 99);
                }},
        BadCase{"str_count_zero",
                {0, 0, 0, 0},
                [](PGWireReader &r) {
                  std::string s;
                  return r.str(s, 99);
                }},
        BadCase{"str_no_zero",
                {0, 0, 0, 4, 'a', 'b', 'c', 'd'},
                [](PGWireReader &r) {
                  std::string s;
                  return r.str(s, 99);
                }},
        BadCase{"str_padding_missing",
                {0, 0, 0, 2, 'a', 0},
                [](PGWireReader &r) {
                  std::string s;
                  return r.str(s, 99);
                }},
        BadCase{"str_count_past_end",
                {0, 0, 0, 9, 'a', 'b', 'c', 0},
                [](PGWireReader &r) {
                  std::string s;
                  return r.str(s, 99);
                }},
        BadCase{"str_count_huge",
                {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0},
                [](PGWireReader &r) {
                  std::string s;
                  return r.str(s, std::numeric_limits<std::size_t>::max());
                }},
        BadCase{"str_count_over_max",
                {0, 0, 0, 4, 'a', 'b', 'c', 0},
                [](PGWireReader &r) {
                  std::string s;
                  // The limit is for the text without its zero: three characters against a limit
                  // of 2.
                  return r.str(s, 2);
                }},
        BadCase{"u32_then_short_str", {0, 0, 0, 1, 0, 0, 0, 8, 'a', 0}, [](PGWireReader &r) {
                  uint32_t v;
                  std::string s;
                  return r.u32(v) && r.str(s, 99);
                }}));

TEST(PGWireReaderTest, FailedStringReadEmptiesTheOutputAndKeepsTheOffset) {
  const Bytes in = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0, 'a', 0};
  PGWireReader r(in.data(), in.size());
  uint32_t v = 0;
  ASSERT_TRUE(r.u32(v));
  std::string s = "before";
  EXPECT_FALSE(r.str(s, 1 << 20));
  EXPECT_TRUE(s.empty());
  // The offset is back at the start of the string field, not behind its count, so a failed string
  // consumes nothing at all.
  EXPECT_EQ(r.offset(), 4u);
}

TEST(PGWireReaderTest, NullBufferIsEmpty) {
  // The stated size of 100 is ignored when the pointer is null.
  PGWireReader r(nullptr, 100);
  EXPECT_EQ(r.remaining(), 0u);
  uint8_t v = 0;
  EXPECT_FALSE(r.u8(v));
}

// ---- Writer ----

TEST(PGWireWriterTest, WritesTheSameLayoutTheReaderReads) {
  uint8_t buf[64];
  std::memset(buf, 0xEE, sizeof buf);
  PGWireWriter w(buf, sizeof buf);
  const uint8_t raw[2] = {0xAA, 0xBB};
  EXPECT_TRUE(w.u8(0x7F) && w.u16(0x1234) && w.u32(0xDEADBEEF) && w.u64(0x0102030405060708ull));
  EXPECT_TRUE(w.str("abc") && w.str("x") && w.str("") && w.bytes(raw, 2) && w.zeros(1));
  const Bytes expected = {0x7F, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 1,   2,   3,   4, 5,
                          6,    7,    8,    0,    0,    0,    4,    'a', 'b', 'c', 0,  //
                          0,    0,    0,    2,    'x',  0,    0,    0,                 //
                          0,    0,    0,    1,    0,    0,    0,    0,                 //
                          0xAA, 0xBB, 0};
  ASSERT_EQ(w.size(), expected.size());
  EXPECT_EQ(Bytes(buf, buf + w.size()), expected);
  // The byte after the last one written still has its fill value: the writer touches nothing
  // beyond its size.
  EXPECT_EQ(buf[w.size()], 0xEE);
  // Four count bytes, then four characters and the zero, rounded up from 5 to 8.
  EXPECT_EQ(PGWireWriter::strFieldSize("abcd"), 12u);
}

TEST(PGWireWriterTest, TextWithAZeroIsWrittenUpToIt) {
  uint8_t buf[16] = {};
  PGWireWriter w(buf, sizeof buf);
  // The explicit length keeps the inner zero in the view; a plain literal would end at "ab" and
  // test nothing.
  ASSERT_TRUE(w.str(std::string_view("ab\0cd", 5)));
  EXPECT_EQ(Bytes(buf, buf + w.size()), (Bytes{0, 0, 0, 3, 'a', 'b', 0, 0}));
}

struct WriteCase {
  const char *name;
  std::size_t capacity;
  std::function<bool(PGWireWriter &)> write;
  friend void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }
};

class PGWireWriterFullTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PGWireWriterFullTest, FailsStickyAndWritesNothingPastTheCapacity) {
  const auto &c = GetParam();
  // Eight guard bytes behind the stated capacity show an overrun without leaving the allocation.
  Bytes buf(c.capacity + 8, 0xEE);
  PGWireWriter w(buf.data(), c.capacity);
  EXPECT_FALSE(c.write(w));
  EXPECT_FALSE(w.ok());
  const std::size_t at = w.size();
  EXPECT_LE(at, c.capacity);
  EXPECT_FALSE(w.u8(1));
  EXPECT_EQ(w.size(), at);
  // The check starts at the writer's size, not at the capacity, so a refused field must not leave
  // even its count behind. In str_after_u8 the string needs 8 bytes and 7 are left: only byte 0
  // may have changed.
  for (std::size_t i = at; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << "byte " << i;
}

// In str_padding_short the count, text and zero fill exactly 7 bytes, and only the pad byte has no
// room; the field is still refused whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, PGWireWriterFullTest,
    ::testing::Values(WriteCase{"u8_no_room", 0, [](PGWireWriter &w) { return w.u8(1); }},
                      WriteCase{"u16_one_byte", 1, [](PGWireWriter &w) { return w.u16(1); }},
                      WriteCase{"u32_three_bytes", 3, [](PGWireWriter &w) { return w.u32(1); }},
                      WriteCase{"u64_seven_bytes", 7, [](PGWireWriter &w) { return w.u64(1); }},
                      WriteCase{"str_padding_short", 7, [](PGWireWriter &w) { return w.str("ab"); }},
                      WriteCase{"str_after_u8", 8, [](PGWireWriter &w) { return w.u8(1) && w.str("abc"); }},
                      WriteCase{
                          "zeros_huge", 4,
                          [](PGWireWriter &w) { return w.zeros(std::numeric_limits<std::size_t>::max()); }},
                      WriteCase{"bytes_past_end", 2, [](PGWireWriter &w) {
                                  const uint8_t v[3] = {1, 2, 3};
                                  return w.bytes(v, 3);
                                }}));

TEST(PGWireWriterTest, RoundTripsThroughTheReader) {
  uint8_t buf[128];
  PGWireWriter w(buf, sizeof buf);
  // Lengths 0 to 4 go through every padding size: 3, 2, 1, 0 and 3 bytes.
  const std::string texts[] = {"", "a", "ab", "abc", "abcd", "peer-name.example"};
  // The number behind each string would be read wrongly if the two sides disagreed on the padding.
  for (const auto &t : texts) ASSERT_TRUE(w.str(t) && w.u16(uint16_t(t.size())));
  PGWireReader r(buf, w.size());
  for (const auto &t : texts) {
    std::string s;
    uint16_t n = 0;
    // The limit equals the text's length, so it is inclusive, and 0 still admits the empty string.
    ASSERT_TRUE(r.str(s, t.size()) && r.u16(n));
    EXPECT_EQ(s, t);
    EXPECT_EQ(n, t.size());
  }
  EXPECT_EQ(r.remaining(), 0u);
}

}  // namespace
