// The folder history: repair rule, opening folders and the back and forward
// buttons.
#include "ui/model/space/PathHistory.h"

#include <gtest/gtest.h>

namespace {

// Builds a history with the given entries and position. The first path is written into the default
// entry, because entering it would leave an empty entry in front. enter() moves the index to the
// end, so setIndex() must come last; the index may be out of range on purpose.
PathHistory historyOf(const QStringList &paths, int index) {
  PathHistory h;
  h.current().path = paths.value(0);
  for (qsizetype i = 1; i < paths.size(); ++i) h.enter(paths[i]);
  h.setIndex(index);
  return h;
}

// Nothing was entered, so the one entry must come from the class itself, with -1 in both share
// fields and page 0 of 1.
TEST(PathHistoryTest, FreshHistoryGetsOneDefaultEntry) {
  PathHistory h;
  EXPECT_EQ(h.current().path, QString());
  ASSERT_EQ(h.items().size(), 1);
  EXPECT_EQ(h.items()[0].page, 0);
  EXPECT_EQ(h.items()[0].pages, 1);
  EXPECT_EQ(h.items()[0].shareType, -1);
  EXPECT_EQ(h.items()[0].innershareRecordSid, -1);
  EXPECT_EQ(h.index(), 0);
}

// With two entries, both 3 and -2 lead to entry 0; the index is not moved to the nearest valid
// one.
TEST(PathHistoryTest, IndexPastTheEndFallsBackToTheFirstEntry) {
  PathHistory h = historyOf({"/a", "/b"}, 3);
  h.current();
  EXPECT_EQ(h.index(), 0);
  EXPECT_EQ(h.current().path, "/a");
  PathHistory negative = historyOf({"/a", "/b"}, -2);
  EXPECT_EQ(negative.current().path, "/a");
}

struct EnterCase {
  const char *name;
  QStringList before;
  int index;
  QString open;
  QStringList after;
  int afterIndex;
  // The expected return value of enter(): false when the path was already last and nothing was
  // added.
  bool appended;
};

void PrintTo(const EnterCase &c, std::ostream *os) {
  *os << c.name;
}

class PathHistoryEnterTest : public ::testing::TestWithParam<EnterCase> {};

TEST_P(PathHistoryEnterTest, CutsForwardAndAppends) {
  const EnterCase &c = GetParam();
  PathHistory h = historyOf(c.before, c.index);
  EXPECT_EQ(h.enter(c.open), c.appended);
  EXPECT_EQ(h.paths(), c.after);
  EXPECT_EQ(h.index(), c.afterIndex);
}

// The forward entries are cut before the path is compared with the last one. In
// AfterBackSameAsNext, index 0 of three entries leaves only /r, so /r/a is new and is appended:
// two entries, index 1, true.
INSTANTIATE_TEST_SUITE_P(
    Table, PathHistoryEnterTest,
    ::testing::Values(
        EnterCase{"Append", {"/r"}, 0, "/r/a", {"/r", "/r/a"}, 1, true},
        EnterCase{"SameAsLast", {"/r", "/r/a"}, 1, "/r/a", {"/r", "/r/a"}, 1, false},
        EnterCase{"AfterTwoBacks", {"/r", "/r/a", "/r/a/b"}, 0, "/r/c", {"/r", "/r/c"}, 1, true},
        EnterCase{"AfterBackSameAsNext", {"/r", "/r/a", "/r/a/b"}, 0, "/r/a", {"/r", "/r/a"}, 1, true},
        EnterCase{"SameAsCurrentRoot", {"/r"}, 0, "/r", {"/r"}, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct ButtonCase {
  const char *name;
  int entries;
  int index;
  bool back;
  bool forward;
};

void PrintTo(const ButtonCase &c, std::ostream *os) {
  *os << c.name;
}

class PathHistoryButtonTest : public ::testing::TestWithParam<ButtonCase> {};

// Back needs an entry before the index and forward one after it: with 3 entries, index 1 has both.
TEST_P(PathHistoryButtonTest, BackAndForwardButtons) {
  const ButtonCase &c = GetParam();
  QStringList paths;
  for (int i = 0; i < c.entries; ++i) paths.append(QStringLiteral("/p%1").arg(i));
  PathHistory h = historyOf(paths, c.index);
  EXPECT_EQ(h.backEnabled(), c.back);
  EXPECT_EQ(h.forwardEnabled(), c.forward);
}

INSTANTIATE_TEST_SUITE_P(Table, PathHistoryButtonTest,
                         ::testing::Values(ButtonCase{"One", 1, 0, false, false},
                                           ButtonCase{"TwoAtLast", 2, 1, true, false},
                                           ButtonCase{"TwoAtFirst", 2, 0, false, true},
                                           ButtonCase{"ThreeInMiddle", 3, 1, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A refused step returns false and leaves the index where it was.
TEST(PathHistoryTest, BackAndForwardStopAtTheEnds) {
  PathHistory h = historyOf({"/a", "/b"}, 0);
  EXPECT_FALSE(h.back());
  EXPECT_TRUE(h.forward());
  EXPECT_FALSE(h.forward());
  EXPECT_EQ(h.index(), 1);
  EXPECT_TRUE(h.back());
  EXPECT_EQ(h.index(), 0);
}

}  // namespace
