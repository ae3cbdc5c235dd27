/*
 * Checks the string value class CPGStringValue and the string objects that pgStringNew returns.
 * Replace, find and split run from tables, and the remaining tests call the methods directly. Many
 * cases sit on the borders: empty text, positions at or just past the end, counts that reach too
 * far, and sources that point into the value's own buffer. The last test repeats the main
 * operations through the object interface, where Sub and Mid return new objects that the caller
 * must release.
 */
#include "CPGString.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// As a result this means no match. As a count or end it means up to the end of the text, and as
// the start of a reverse search it means from the end.
constexpr unsigned int npos = kPgNpos;

TEST(CPGStringValueTest, AssignKeepsNoBufferForEmptyText) {
  CPGStringValue v("abc");
  v.Assign("");
  // Empty text gives the buffer back instead of keeping a zero-length one, and Str() still returns
  // a readable empty string.
  EXPECT_FALSE(v.HasBuffer());
  EXPECT_STREQ(v.Str(), "");
  EXPECT_EQ(v.Length(), 0u);
  EXPECT_EQ(v.Capacity(), 0u);
  v.Assign("abc", 0);
  EXPECT_FALSE(v.HasBuffer());
  v.Assign(nullptr);
  EXPECT_FALSE(v.HasBuffer());
  EXPECT_TRUE(v.Equal(""));
}

TEST(CPGStringValueTest, AssignTakesAtMostLenCharacters) {
  CPGStringValue v;
  v.Assign("abc", 2);
  EXPECT_STREQ(v.Str(), "ab");
  v.Assign("abc", npos);
  EXPECT_STREQ(v.Str(), "abc");
  // The length is an upper limit: copying stops at the end of the text, so asking for 10 of 3
  // characters gives length 3.
  v.Assign("abc", 10);
  EXPECT_EQ(v.Length(), 3u);
}

TEST(CPGStringValueTest, CapacityGrowsInStepsOf32) {
  CPGStringValue v(std::string(31, 'x').c_str());
  // The terminator counts too: 31 characters and the zero fill 32 exactly, while 32 characters
  // need 33 and move up to 64.
  EXPECT_EQ(v.Capacity(), 32u);
  v.Append("y");
  EXPECT_EQ(v.Length(), 32u);
  EXPECT_EQ(v.Capacity(), 64u);
  CPGStringValue w(std::string(32, 'x').c_str());
  EXPECT_EQ(w.Capacity(), 64u);
}

TEST(CPGStringValueTest, AssignFromOwnBufferCopiesFirst) {
  CPGStringValue v("hello world");
  // The source points into the buffer that is being overwritten, so it has to be copied before the
  // old text goes.
  v.Assign(v.Str() + 6);
  EXPECT_STREQ(v.Str(), "world");
  // Appending may need a larger buffer, and the source must still be readable after the old one is
  // given up.
  v.Append(v.Str());
  EXPECT_STREQ(v.Str(), "worldworld");
  // Puts the second "world" over the first. The text looks the same afterwards, and a source
  // damaged during the move would show.
  v.Replace(0, 5, v.Str() + 5);
  EXPECT_STREQ(v.Str(), "worldworld");
}

struct ReplaceCase {
  const char *start;
  unsigned int pos, count;
  const char *text;
  const char *expected;
  friend void PrintTo(const ReplaceCase &c, std::ostream *os) {
    *os << c.start << "@" << c.pos << "+" << int(c.count) << "->" << c.expected;
  }
};

class CPGStringReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(CPGStringReplaceTest, Replaces) {
  const auto &c = GetParam();
  CPGStringValue v(c.start);
  v.Replace(c.pos, c.count, c.text);
  EXPECT_STREQ(v.Str(), c.expected);
  // Comparing the text stops at the first zero character, so the length is checked separately.
  EXPECT_EQ(v.Length(), std::string(c.expected).size());
}

// A range that runs past the end changes nothing instead of being cut: 2 + 5 is more than 4, so
// abcd stays. The one exception is a count of npos, which means the rest of the text. Position 4
// is the end of abcd and appends, while position 5 is outside and is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, CPGStringReplaceTest,
    ::testing::Values(ReplaceCase{"abcd", 2, 5, "x", "abcd"},  // pos + count beyond the end
                      ReplaceCase{"abcd", 1, 2, "xyz", "axyzd"}, ReplaceCase{"abcd", 0, 4, "", ""},
                      ReplaceCase{"abcd", 4, 0, "ef", "abcdef"}, ReplaceCase{"abcd", 1, npos, "Z", "aZ"},
                      ReplaceCase{"abcd", 5, 0, "x", "abcd"}, ReplaceCase{"", 0, 0, "", ""},
                      ReplaceCase{"", 0, 0, "q", "q"}));

TEST(CPGStringValueTest, ReplaceNothingOnEmptyValueKeepsNoBuffer) {
  CPGStringValue v;
  v.Replace(0, 0, "");
  EXPECT_FALSE(v.HasBuffer());
  v.ReplaceFill(0, 0, 0, 'x');
  EXPECT_FALSE(v.HasBuffer());
}

TEST(CPGStringValueTest, ReplaceFillInsertsAndDeletes) {
  CPGStringValue v("abcd");
  // The arguments are position, characters to remove, characters to insert and the fill character,
  // so bc gives way to three dashes.
  v.ReplaceFill(1, 2, 3, '-');
  EXPECT_STREQ(v.Str(), "a---d");
  // A fill count of 0 makes this a plain delete, and the fill character plays no part.
  v.ReplaceFill(1, 3, 0, 0);
  EXPECT_STREQ(v.Str(), "ad");
}

TEST(CPGStringValueTest, SetAtAppendsAndCountsAWrittenZero) {
  CPGStringValue v("ab");
  // The position just past the last character is allowed and lengthens the text by one.
  v.SetAt(v.Length(), 'x');
  EXPECT_STREQ(v.Str(), "abx");
  v.SetAt(0, 'A');
  EXPECT_STREQ(v.Str(), "Abx");
  // A written zero counts as a character, taking the length from 3 to 4, although Str() read as a
  // C string still ends after Abx.
  v.SetAt(v.Length(), 0);
  EXPECT_EQ(v.Length(), 4u);
  CPGStringValue gap;
  // Writing past the end of an empty value extends it to 4 characters, and the first reads as
  // zero.
  gap.SetAt(3, 'z');
  EXPECT_EQ(gap.Length(), 4u);
  EXPECT_EQ(gap.GetAt(0), 0);
  EXPECT_EQ(gap.GetAt(3), 'z');
}

struct FindCase {
  const char *value;
  enum Op { Find, ReverseFind, FindOneOf, ReverseFindOneOf } op;
  const char *arg;
  // For the reverse searches this is the last index where a match may begin, and the search runs
  // down from there.
  unsigned int start;
  unsigned int expected;
  friend void PrintTo(const FindCase &c, std::ostream *os) {
    *os << c.value << "/" << int(c.op) << "/" << c.arg << "@" << int(c.start);
  }
};

class CPGStringFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(CPGStringFindTest, Finds) {
  const auto &c = GetParam();
  CPGStringValue v(c.value);
  unsigned int got = 0;
  switch (c.op) {
    case FindCase::Find:
      got = v.Find(c.arg, c.start);
      break;
    case FindCase::ReverseFind:
      got = v.ReverseFind(c.arg, c.start);
      break;
    case FindCase::FindOneOf:
      got = v.FindOneOf(c.arg, c.start);
      break;
    case FindCase::ReverseFindOneOf:
      got = v.ReverseFindOneOf(c.arg, c.start);
      break;
  }
  EXPECT_EQ(got, c.expected) << c.value << " / " << c.arg << " @" << c.start;
}

// An empty text is found at the start position itself as long as that is not past the end: 4 works
// in abcb and 5 does not. An empty character set matches nothing. ReverseFind gives up when the
// text does not fit at its start: bc from 3 would need 5 characters, so the result is npos,
// although bc from 2 is found at 1. With npos as start the search begins at the last place where
// the text fits.
INSTANTIATE_TEST_SUITE_P(Cases, CPGStringFindTest,
                         ::testing::Values(FindCase{"abcb", FindCase::Find, "b", 0, 1},
                                           FindCase{"abcb", FindCase::Find, "b", 2, 3},
                                           FindCase{"abcb", FindCase::Find, "", 4, 4},
                                           FindCase{"abcb", FindCase::Find, "a", 4, npos},
                                           FindCase{"abcb", FindCase::Find, "a", 5, npos},
                                           FindCase{"abcb", FindCase::Find, "", 5, npos},
                                           FindCase{"abcb", FindCase::Find, "", 1, 1},
                                           FindCase{"", FindCase::Find, "", 0, 0},
                                           FindCase{"abcb", FindCase::ReverseFind, "b", npos, 3},
                                           FindCase{"abcb", FindCase::ReverseFind, "bc", 3, npos},
                                           FindCase{"abcb", FindCase::ReverseFind, "bc", 2, 1},
                                           FindCase{"abcb", FindCase::ReverseFind, "b", 2, 1},
                                           FindCase{"abcb", FindCase::ReverseFind, "abcbx", npos, npos},
                                           FindCase{"abcb", FindCase::ReverseFind, "", npos, 4},
                                           FindCase{"abcb", FindCase::ReverseFind, "", 2, 2},
                                           FindCase{"abcb", FindCase::ReverseFind, "", 5, npos},
                                           FindCase{"abcb", FindCase::FindOneOf, "", 0, npos},
                                           FindCase{"abcb", FindCase::FindOneOf, "cb", 0, 1},
                                           FindCase{"abcb", FindCase::FindOneOf, "x", 0, npos},
                                           FindCase{"abcb", FindCase::FindOneOf, "a", 4, npos},
                                           FindCase{"abcb", FindCase::ReverseFindOneOf, "ac", npos, 2},
                                           FindCase{"abcb", FindCase::ReverseFindOneOf, "ac", 1, 0},
                                           FindCase{"abcb", FindCase::ReverseFindOneOf, "", npos, npos},
                                           FindCase{"", FindCase::ReverseFindOneOf, "a", npos, npos}));

// A zero character acts like an empty string argument: Find and ReverseFind match it at a
// position, and the two one-of searches never match it.
TEST(CPGStringTest, CharacterFormsTreatZeroAsEmptyTextOrNoMatch) {
  CPGString s("abcb");
  EXPECT_EQ(s.Find('\0', 2), 2u);
  EXPECT_EQ(s.Find('\0', 4), 4u);
  EXPECT_EQ(s.Find('\0', 5), npos);
  EXPECT_EQ(s.FindOneOf('\0', 0), npos);
  EXPECT_EQ(s.ReverseFindOneOf('\0', npos), npos);
  EXPECT_EQ(s.ReverseFind('\0', npos), 4u);
  EXPECT_EQ(s.Find('c', 0), 2u);
  EXPECT_EQ(s.FindOneOf('b', 2), 3u);
  EXPECT_EQ(s.ReverseFind('b', 2), 1u);
  EXPECT_EQ(s.ReverseFindOneOf('a', npos), 0u);
}

TEST(CPGStringValueTest, CompareAt) {
  CPGStringValue v("abcd");
  // Position 4 is the end of the text, so the compared part is empty and equals the empty text.
  EXPECT_EQ(v.CompareAt(4, 3, ""), 0);
  EXPECT_EQ(v.CompareAt(4, 3, "x"), -1);
  // Past the end the result is -1 even against empty text, so a bad position cannot pass for a
  // match.
  EXPECT_EQ(v.CompareAt(5, 3, ""), -1);
  // At most two characters are compared on either side, so the X is not looked at.
  EXPECT_EQ(v.CompareAt(1, 2, "bcX"), 0);
  EXPECT_LT(v.CompareAt(1, 3, "bcz"), 0);
  // Case matters: a has a higher code than B.
  EXPECT_GT(v.CompareAt(0, 1, "B"), 0);
}

TEST(CPGStringValueTest, SubAndMidCutAtTheEnd) {
  CPGStringValue v("abcdef");
  // Sub takes a position and a count.
  EXPECT_STREQ(v.Sub(2, 3).Str(), "cde");
  EXPECT_STREQ(v.Sub(4, npos).Str(), "ef");
  EXPECT_FALSE(v.Sub(6, 1).HasBuffer());
  // Mid takes a start and an end index, the end not included: 1 and 3 give the characters at 1 and
  // 2. An end before the start gives empty text.
  EXPECT_STREQ(v.Mid(1, 3).Str(), "bc");
  EXPECT_STREQ(v.Mid(4, 100).Str(), "ef");
  EXPECT_STREQ(v.Mid(3, 2).Str(), "");
  EXPECT_STREQ(v.Mid(6, 9).Str(), "");
}

struct SplitCase {
  const char *value;
  // Each character in this text is a separator by itself.
  const char *set;
  unsigned int max;
  std::vector<std::string> expected;
  friend void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.value << "/" << c.max; }
};

class CPGStringSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CPGStringSplitTest, Splits) {
  const auto &c = GetParam();
  CPGStringValue v(c.value);
  // Split learns the size of this array from max alone, so no row may ask for more than 8.
  CPGStringValue out[8];
  const unsigned int n = v.Split(c.set, out, c.max);
  std::vector<std::string> got;
  for (unsigned int i = 0; i < n; ++i) got.emplace_back(out[i].Str());
  EXPECT_EQ(got, c.expected) << c.value;
}

// A run of separators counts as one, so a,,b gives two pieces. A separator at either end still
// yields an empty piece there, and a single comma gives two. Empty text gives no pieces. Pieces
// beyond max are dropped, not joined to the last: a,b,c with 2 gives a and b.
INSTANTIATE_TEST_SUITE_P(
    Cases, CPGStringSplitTest,
    ::testing::Values(SplitCase{"a,,b", ",", 8, {"a", "b"}}, SplitCase{",a", ",", 8, {"", "a"}},
                      SplitCase{"a,", ",", 8, {"a", ""}}, SplitCase{",", ",", 8, {"", ""}},
                      SplitCase{"a,b,c", ",", 2, {"a", "b"}}, SplitCase{"", ",", 8, {}},
                      SplitCase{"a", ",", 0, {}}, SplitCase{"a;b,c", ",;", 8, {"a", "b", "c"}},
                      SplitCase{"10-20", "-~", 2, {"10", "20"}}, SplitCase{"abc", ",", 8, {"abc"}}));

TEST(CPGStringValueTest, TrimRemovesSetCharactersAtBothEnds) {
  CPGStringValue v(" x y\t\r\n");
  v.Trim(" \t\r\n");
  // The space between x and y stays, because trimming stops at the first character outside the
  // set.
  EXPECT_STREQ(v.Str(), "x y");
  CPGStringValue all(" \t \n");
  all.Trim(" \t\r\n");
  EXPECT_STREQ(all.Str(), "");
  EXPECT_EQ(all.Length(), 0u);
}

TEST(CPGStringValueTest, ConcatReadsEmptyValuesAsEmptyText) {
  CPGStringValue a("ab"), empty;
  EXPECT_STREQ(CPGStringValue::Concat("x", a).Str(), "xab");
  EXPECT_STREQ(CPGStringValue::Concat(a, "y").Str(), "aby");
  EXPECT_STREQ(CPGStringValue::Concat(a, a).Str(), "abab");
  EXPECT_STREQ(CPGStringValue::Concat(empty, empty).Str(), "");
  EXPECT_STREQ(CPGStringValue::Copy(empty).Str(), "");
}

TEST(CPGStringTest, ObjectOperationsFollowTheValue) {
  std::unique_ptr<IPGString, PGReleaser> s(pgStringNew("hello"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Set("abcdef", 3), 1u);
  EXPECT_STREQ(s->Str(), "abc");
  EXPECT_EQ(s->Append("de"), 1u);
  EXPECT_EQ(s->Replace(0, 1, "A"), 1u);
  EXPECT_STREQ(s->Str(), "Abcde");
  EXPECT_EQ(s->GetAt(1), 'b');
  // Index 5 is the length, and reading there gives zero.
  EXPECT_EQ(s->GetAt(5), 0);
  std::unique_ptr<IPGString, PGReleaser> sub(s->Sub(1, 2));
  ASSERT_TRUE(sub);
  EXPECT_STREQ(sub->Str(), "bc");
  std::unique_ptr<IPGString, PGReleaser> mid(s->Mid(3, 99));
  ASSERT_TRUE(mid);
  EXPECT_STREQ(mid->Str(), "de");
  // A start outside the text gives an empty object, not null, so the caller still has something to
  // release.
  std::unique_ptr<IPGString, PGReleaser> none(s->Sub(9, 1));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Length(), 0u);
  std::unique_ptr<IPGString, PGReleaser> fromNull(pgStringNew(nullptr));
  ASSERT_TRUE(fromNull);
  EXPECT_STREQ(fromNull->Str(), "");
}

}  // namespace
