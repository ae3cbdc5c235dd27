/*
 * Covers the rest of pgUtil.h: wire string fields, zero-run packing, random stamps, text, bit and
 * buffer helpers, encodings, dates and the debug log. The field and packing tables are used in
 * both directions, so one row checks the writer and its matching reader. Their output buffers are
 * larger than the room they announce and are filled with 0xEE, which exposes a write past the
 * limit or by a call that failed. The log test turns on a switch that outlives the test and has to
 * turn it off again.
 */
#include "pgUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace pgUtilTestFile {  // own names in a unity batch

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Wire string fields ----

struct FieldCase {
  const char *text;
  unsigned int size;
  Bytes expected;  // empty: the write fails
  friend void PrintTo(const FieldCase &c, std::ostream *os) { *os << "'" << c.text << "'/" << c.size; }
};

class PgStrFieldWriteTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(PgStrFieldWriteTest, WritesCountTextZeroAndPadding) {
  const auto &c = GetParam();
  // Four bytes more than the call is told about, to catch an overrun.
  Bytes buf(c.size + 4, 0xEE);
  const unsigned int used = pgStrFieldWrite(buf.data(), c.size, c.text);
  // For the refused cases expected is empty, so this also demands a return value of 0.
  EXPECT_EQ(used, c.expected.size());
  if (c.expected.empty()) {
    EXPECT_EQ(buf, Bytes(c.size + 4, 0xEE)) << "a failed write touches nothing";
    return;
  }
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + used), c.expected);
  EXPECT_EQ(buf[used], 0xEE);
  unsigned int readUsed = 0, len = 0;
  // The reader gets exactly the bytes that were written, so it must manage without anything after
  // the padding.
  const char *back = pgStrFieldRead(buf.data(), used, &readUsed, &len);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, c.text);
  EXPECT_EQ(readUsed, used);
  // The length handed back leaves out the terminator, although the count stored in the field
  // includes it.
  EXPECT_EQ(len, std::strlen(c.text));
}

// A field is a four-byte count, high byte first, then the text with its terminator, then zeros up
// to a multiple of four. "abcd" has a count of 5; 4 + 5 = 9 is padded to 12. With room for 11 the
// text itself would fit but the padding would not, so the write is refused.
INSTANTIATE_TEST_SUITE_P(Vectors, PgStrFieldWriteTest,
                         ::testing::Values(FieldCase{"", 8, {0, 0, 0, 1, 0, 0, 0, 0}},
                                           FieldCase{"abc", 8, {0, 0, 0, 4, 'a', 'b', 'c', 0}},
                                           FieldCase{"ab", 8, {0, 0, 0, 3, 'a', 'b', 0, 0}},
                                           FieldCase{
                                               "abcd", 12, {0, 0, 0, 5, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
                                           FieldCase{"abc", 7, {}}, FieldCase{"abcd", 11, {}}));

struct FieldReadCase {
  const char *name;
  Bytes buf;
  bool ok;
  friend void PrintTo(const FieldReadCase &c, std::ostream *os) { *os << c.name; }
};

class PgStrFieldReadTest : public ::testing::TestWithParam<FieldReadCase> {};

TEST_P(PgStrFieldReadTest, RefusesShortOverlongAndUnterminatedFields) {
  const auto &c = GetParam();
  unsigned int used = 77, len = 77;
  const char *text = pgStrFieldRead(c.buf.data(), unsigned(c.buf.size()), &used, &len);
  EXPECT_EQ(text != nullptr, c.ok);
}

// A count of 9 needs 4 + 9 = 13 bytes and only 12 are there. For 0xFFFFFFFF the same sum would
// wrap to 3 in 32 bits, so the length check must not rely on it. The "good" case has two bytes of
// other data behind its field, which do no harm. "zero_inside" passes although its last counted
// byte is not zero: a zero anywhere within the count is enough to end the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, PgStrFieldReadTest,
    ::testing::Values(FieldReadCase{"three_bytes", {0, 0, 0}, false},
                      FieldReadCase{"count_zero", {0, 0, 0, 0, 0, 0, 0, 0}, false},
                      FieldReadCase{"no_zero_in_count", {0, 0, 0, 4, 'a', 'b', 'c', 'd'}, false},
                      FieldReadCase{
                          "count_9_in_12", {0, 0, 0, 9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, false},
                      FieldReadCase{"huge_count", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0}, false},
                      FieldReadCase{"good", {0, 0, 0, 2, 'a', 0, 0, 0, 9, 9}, true},
                      FieldReadCase{"zero_inside", {0, 0, 0, 4, 'a', 0, 'c', 'd'}, true}));

// ---- Zero-run packing ----

struct PackCase {
  const char *name;
  Bytes plain;
  Bytes packed;
  friend void PrintTo(const PackCase &c, std::ostream *os) { *os << c.name; }
};

class PgZeroRunTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PgZeroRunTest, PacksAndUnpacks) {
  const auto &c = GetParam();
  Bytes out(c.packed.size() + 8, 0xEE);
  unsigned int size = unsigned(out.size());
  ASSERT_EQ(pgZeroRunPack(c.plain.data(), unsigned(c.plain.size()), out.data(), &size), 1u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.packed);

  Bytes back(c.plain.size() + 8, 0xEE);
  size = unsigned(back.size());
  // Unpacks the table's bytes and not the output of the call above, so an error in one direction
  // cannot hide the same error in the other.
  ASSERT_EQ(pgZeroRunUnpack(c.packed.data(), unsigned(c.packed.size()), back.data(), &size), 1u);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + size), c.plain);

  // Exactly the room needed works; one byte less fails without writing past it.
  if (!c.packed.empty()) {
    // One byte more than the announced room, so that an overrun stays inside the vector.
    Bytes tight(c.packed.size() + 1, 0xEE);
    size = unsigned(c.packed.size());
    EXPECT_EQ(pgZeroRunPack(c.plain.data(), unsigned(c.plain.size()), tight.data(), &size), 1u);
    // Cannot wrap below zero, because the empty case is kept out by the condition above.
    size = unsigned(c.packed.size() - 1);
    // The successful call has just filled the buffer, so the marker bytes have to be put back.
    tight.assign(c.packed.size() + 1, 0xEE);
    EXPECT_EQ(pgZeroRunPack(c.plain.data(), unsigned(c.plain.size()), tight.data(), &size), 0u);
    // This is the first byte beyond the announced room.
    EXPECT_EQ(tight[c.packed.size() - 1], 0xEE);
  }
  if (!c.plain.empty()) {
    Bytes tight(c.plain.size() + 1, 0xEE);
    size = unsigned(c.plain.size() - 1);
    // With three hundred zeros the room is 299, so the first two runs fit and the last one, of 44,
    // has to be refused.
    EXPECT_EQ(pgZeroRunUnpack(c.packed.data(), unsigned(c.packed.size()), tight.data(), &size), 0u);
    EXPECT_EQ(tight[c.plain.size() - 1], 0xEE);
  }
}

Bytes zeros(size_t n) {
  return Bytes(n, 0);
}

// Other bytes are copied as they are, and a run of zeros becomes a 0 and its length, at most 128 a
// pair. 300 zeros are 128 + 128 + 44, the last count being 0x2C, and 129 are 128 + 1. A single
// zero takes two bytes, so packing can make data longer: "mixed" grows from 8 bytes to 9.
INSTANTIATE_TEST_SUITE_P(
    Vectors, PgZeroRunTest,
    ::testing::Values(PackCase{"short_run", {0, 0, 5}, {0, 2, 5}},
                      PackCase{"three_hundred_zeros", zeros(300), {0, 0x80, 0, 0x80, 0, 0x2C}},
                      PackCase{"exactly_128", zeros(128), {0, 0x80}},
                      PackCase{"run_129", zeros(129), {0, 0x80, 0, 1}},
                      PackCase{"no_zeros", {1, 2, 3}, {1, 2, 3}},
                      PackCase{"mixed", {7, 0, 8, 0, 0, 0, 9, 0}, {7, 0, 1, 8, 0, 3, 9, 0, 1}},
                      PackCase{"empty", {}, {}}));

TEST(PgZeroRunTest, UnpackRefusesHostileInput) {
  unsigned char out[4];
  unsigned int size = sizeof out;
  // A zero at the very end has no length byte after it, and the unpacker must not read on to look
  // for one.
  const unsigned char lone[] = {0};
  EXPECT_EQ(pgZeroRunUnpack(lone, 1, out, &size), 0u);
  const unsigned char longRun[] = {0, 0xFF};  // 255 zeros into 4 bytes
  size = sizeof out;
  EXPECT_EQ(pgZeroRunUnpack(longRun, 2, out, &size), 0u);
  const unsigned char zeroRun[] = {1, 0, 0, 2};  // a run of 0 yields nothing
  size = sizeof out;
  ASSERT_EQ(pgZeroRunUnpack(zeroRun, 4, out, &size), 1u);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
}

// ---- Random stamps ----

TEST(PgRandStampTest, NeverZeroNorThePrevious) {
  for (int i = 0; i < 2000; ++i) {
    // The argument is the previous stamp. A new one lies between 1 and 0xFFFF and differs from it,
    // so a caller can use 0 to mean that there is none.
    const unsigned int v = pgRandStamp(0x1234);
    ASSERT_NE(v, 0u);
    ASSERT_NE(v, 0x1234u);
    ASSERT_LE(v, 0xFFFFu);
    ASSERT_NE(pgRand32(), 0u);
  }
}

// ---- Small text helpers ----

TEST(PgStrNCaseCmpTest, ComparesWithoutCase) {
  EXPECT_EQ(pgStrNCaseCmp("Hello", "hELLO", 5), 0);
  // The strings differ at the fourth character, which a count of 3 leaves out.
  EXPECT_EQ(pgStrNCaseCmp("abcX", "ABCy", 3), 0);
  EXPECT_LT(pgStrNCaseCmp("abc", "abd", 3), 0);
  // The end of the shorter string compares as 0, so the result is 0 - 'c', and the other way round
  // below.
  EXPECT_EQ(pgStrNCaseCmp("ab", "abc", 5), -int('c'));
  EXPECT_EQ(pgStrNCaseCmp("abc", "ab", 5), int('c'));
  // An array and not a literal, because pgStrCase changes the text in place.
  char text[] = "MiXeD";
  EXPECT_STREQ(pgStrCase(text, 1), "MIXED");
  EXPECT_STREQ(pgStrCase(text, 0), "mixed");
}

TEST(PgBitFieldTest, ShiftsAndMasks) {
  // The arguments are the value, the shift and the width: 0xABCD1234 shifted right by 8 is
  // 0xABCD12, and its low 8 bits are 0x12.
  EXPECT_EQ(pgBitField(0xABCD1234u, 8, 8), 0x12u);
  // C++ leaves a shift by the full 32 bits undefined, so a width of 32, and a start of 32 further
  // down, cannot go through a plain shift and mask.
  EXPECT_EQ(pgBitField(0xABCD1234u, 0, 32), 0xABCD1234u);
  EXPECT_EQ(pgBitField(0xABCD1234u, 28, 4), 0xAu);
  EXPECT_EQ(pgBitField(0xFFFFFFFFu, 32, 4), 0u);
}

TEST(PgMemRChrTest, FindsTheLastOccurrenceWithinCount) {
  const char data[] = "a/b/c/d";
  EXPECT_EQ(pgMemRChr(data, '/', 7), data + 5);
  // The slashes are at 1, 3 and 5. A count of 5 covers indexes 0 to 4, so the one at 3 is the last
  // in reach.
  EXPECT_EQ(pgMemRChr(data, '/', 5), data + 3);
  EXPECT_EQ(pgMemRChr(data, 'x', 7), nullptr);
  EXPECT_EQ(pgMemRChr(data, 'a', 0), nullptr);
}

TEST(PgBufTest, AllocFreeAndReserve) {
  PGBuf buf{};
  ASSERT_EQ(pgBufAlloc(&buf, 100, 0), 1u);
  EXPECT_EQ(buf.uSize, 100u);
  EXPECT_EQ(buf.uLen, 0u);
  // Looking at the last byte shows that the whole block is zeroed and not just its start.
  EXPECT_EQ(buf.pucData[99], 0);
  pgBufFree(&buf);
  EXPECT_EQ(buf.pucData, nullptr);
  EXPECT_EQ(buf.uSize, 0u);

  unsigned char *data = nullptr;
  unsigned int size = 0;
  // The size is rounded up to a multiple of the step: 10 becomes 256, and 300 later becomes 512.
  ASSERT_NE(pgBufReserve(&data, &size, 10, 256, true), nullptr);
  EXPECT_EQ(size, 256u);
  data[0] = 42;
  unsigned char *same = pgBufReserve(&data, &size, 200, 256, true);
  // 200 bytes fit in the 256 already there, so the block must stay where it is.
  EXPECT_EQ(same, data);
  // Growing may move the block. The byte stored at the start has to survive, and only data, not
  // the older pointer, may be used from here on.
  ASSERT_NE(pgBufReserve(&data, &size, 300, 256, true), nullptr);
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(data[0], 42);
  pgMemFree(&data);
  EXPECT_EQ(data, nullptr);
}

// ---- Text holder and encodings ----

struct TextCase {
  const char *name;
  std::string text;
  unsigned int utf8;
  unsigned int dbcs;
  friend void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }
};

class CPGStringConvTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CPGStringConvTest, ClassifiesText) {
  const auto &c = GetParam();
  EXPECT_EQ(CPGStringConv::IsUtf8(c.text.c_str()), c.utf8);
  EXPECT_EQ(pgStrIsDbcs(c.text.c_str()), c.dbcs);
}

// Plain ASCII is not reported as UTF-8, since that takes at least one multi-byte sequence, but it
// does pass as double-byte text. The two tests are independent: C3 A9 passes both, being a UTF-8
// sequence and a valid byte pair. E4 B8 is a cut UTF-8 sequence yet a whole pair, while E4 B8 AD
// is complete UTF-8 but leaves one byte without a partner. The old six-byte form still counts as
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, CPGStringConvTest,
    ::testing::Values(TextCase{"ascii", "abc", 0, 1}, TextCase{"e_acute", "\xC3\xA9", 1, 1},
                      TextCase{"lead_alone", "\xC3", 0, 0}, TextCase{"continuation", "\x80", 0, 0},
                      TextCase{"three_byte", "x\xE4\xB8\xAD", 1, 0}, TextCase{"gbk", "ab\xB0\xA4", 0, 1},
                      TextCase{"gbk_cut", "\xB0", 0, 0}, TextCase{"bad_lead", "\x80\x41", 0, 0},
                      TextCase{"six_byte", "\xFC\x80\x80\x80\x80\x80", 1, 0},
                      TextCase{"cut_sequence", "\xE4\xB8", 0, 1}));

TEST(CPGStringConvTest, ConvertsBetweenLocalAndUtf8) {
  char text[] = "caf\xC3\xA9";
  CPGStringConv borrowed(text, CPGStringConv::kLocal, false);
  // With false as the last argument the holder keeps the caller's pointer and makes no copy, so
  // the array has to outlive it.
  EXPECT_EQ(borrowed.Get(CPGStringConv::kLocal), text);
  const char *utf8 = borrowed.Get(CPGStringConv::kUtf8);
  // Another encoding comes from a buffer of its own, even when the bytes turn out the same.
  EXPECT_NE(utf8, text);
  EXPECT_STREQ(utf8, text);
  // A form it cannot supply gives an empty string and not null, so the result can be used without
  // a check.
  EXPECT_STREQ(borrowed.Get(CPGStringConv::kWide), "");
  EXPECT_STREQ(borrowed.Get(7), "");

  CPGStringConv owned;
  EXPECT_EQ(owned.Set(text, 0, true), 0u);
  EXPECT_EQ(owned.Set(text, CPGStringConv::kUtf8, true), 1u);
  // Changing the source after Set proves that the holder took a copy.
  text[0] = 'C';
  EXPECT_STREQ(owned.Get(CPGStringConv::kUtf8), "caf\xC3\xA9");
}

TEST(PgTextConvCopyTest, NeedsRoomForTheTerminator) {
  char out[4];
  unsigned int size = 4;
  // Four characters need five bytes. The size is not set again afterwards, so the next call also
  // relies on this refusal leaving it usable.
  EXPECT_EQ(pgTextConvCopy(1, 2, "abcd", 4, out, &size), 0u);
  EXPECT_EQ(pgTextConvCopy(1, 2, "abc", 3, out, &size), 1u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(size, 3u);
}

// ---- Dates ----

struct TimeCase {
  const char *text;
  unsigned int ok;
  unsigned int v[6];
  friend void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.text; }
};

class PgTimeTextParseTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PgTimeTextParseTest, Parses) {
  const auto &c = GetParam();
  // The nines show whether parts missing from the text are really written as 0.
  unsigned int v[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(pgTimeTextParse(c.text, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), c.ok);
  if (c.ok) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], c.v[i]) << i;
  }
}

// A comma ends the date and the time follows it. Either may be absent and then reads as zeros,
// even both at once. A part that is present must have exactly three numbers, so "10:20" and
// "1-2-3-4" are refused.
INSTANTIATE_TEST_SUITE_P(Cases, PgTimeTextParseTest,
                         ::testing::Values(TimeCase{"2024-12-30,08:05:09", 1, {2024, 12, 30, 8, 5, 9}},
                                           TimeCase{"10:20:30", 1, {0, 0, 0, 10, 20, 30}},
                                           TimeCase{"2024-01-02,", 1, {2024, 1, 2, 0, 0, 0}},
                                           TimeCase{"", 1, {0, 0, 0, 0, 0, 0}},
                                           TimeCase{"2024-01,10:00:00", 0, {}}, TimeCase{"10:20", 0, {}},
                                           TimeCase{"1-2-3-4,1:2:3", 0, {}}));

TEST(PgDaysToDateTest, CountsFromYearOne) {
  // Day 1 is 1 January of year 1. Three years of 365 days make 1095, and 31 + 29 more reach 29
  // February of year 4 at 1155. The four years together have 1461 days.
  struct {
    unsigned int days, y, m, d;
  } cases[] = {{1, 1, 1, 1},   {31, 1, 1, 31},   {32, 1, 2, 1},   {365, 1, 12, 31},
               {366, 2, 1, 1}, {1155, 4, 2, 29}, {1156, 4, 3, 1}, {1461, 4, 12, 31}};
  for (const auto &c : cases) {
    unsigned int y = 0, m = 0, d = 0;
    // The day of the month is also the return value, and that is what gets compared here.
    EXPECT_EQ(pgDaysToDate(c.days, &y, &m, &d), c.d) << c.days;
    EXPECT_EQ(y, c.y) << c.days;
    EXPECT_EQ(m, c.m) << c.days;
  }
}

TEST(PgTimeStampTextTest, WritesTheLocalTimeWhenItFits) {
  char buf[32];
  const unsigned int n = pgTimeStampText(buf, sizeof buf);
  // The count leaves out the terminator, which is why 19 bytes of room are refused below.
  ASSERT_EQ(n, 19u);
  unsigned int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  EXPECT_EQ(pgTimeTextParse(buf, &y, &mo, &d, &h, &mi, &s), 1u);
  EXPECT_GE(y, 2024u);
  EXPECT_EQ(pgTimeStampText(buf, 19), 0u);
}

// ---- Console debug log ----

TEST(PgLogDebugTest, PrintsOnlyWhenSwitchedOn) {
  testing::internal::CaptureStdout();
  pgLogDebug("hidden %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  pgLogDebugEnable(1);
  testing::internal::CaptureStdout();
  pgLogDebug("shown %d", 2);
  // An empty message prints no line, and neither does the 1100-character one that follows; the
  // count of 3 further down depends on both.
  pgLogDebug("%s", "");
  pgLogDebug("%s", std::string(1100, 'x').c_str());
  // The 15 bytes not listed are zero. At 16 bytes a line, 18 bytes make one full line and one of
  // two.
  const unsigned char hex[18] = {0x00, 0xAB, 0x10};
  pgLogDebugHex(hex, sizeof hex);
  const std::string out = testing::internal::GetCapturedStdout();
  // Switched off ahead of the checks, since a failing ASSERT would leave the test with the log
  // still on.
  pgLogDebugEnable(0);

  std::vector<std::string> lines;
  // Collects only text that ends in CR LF, so a line without that ending would be missing from the
  // count.
  for (size_t p = 0, e; (e = out.find("\r\n", p)) != std::string::npos; p = e + 2)
    lines.push_back(out.substr(p, e - p));
  ASSERT_EQ(lines.size(), 3u) << out;
  // "YYYY-MM-DD,hh:mm:ss.<ms>: message"
  EXPECT_EQ(lines[0][10], ',');
  // The date takes 10 characters, the comma 1 and the time 8, which puts the dot at index 19.
  EXPECT_EQ(lines[0][19], '.');
  // The colons inside the time have no space after them, so the first ": " is the end of the
  // stamp.
  EXPECT_EQ(lines[0].substr(lines[0].find(": ") + 2), "shown 2");
  EXPECT_EQ(lines[1].substr(lines[1].find(": ") + 2), "00 AB 10 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
  EXPECT_EQ(lines[2].substr(lines[2].find(": ") + 2), "00 00 ");
}

}  // namespace

}  // namespace pgUtilTestFile
