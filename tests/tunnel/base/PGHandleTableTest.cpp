#include "PGHandleTable.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <set>
#include <vector>

namespace {

struct Unit {
  int value = 0;
};

class PGHandleTableTest : public ::testing::TestWithParam<PGReuse> {};

TEST_P(PGHandleTableTest, HandlesAreIndexAndCookieAndCheckedOnUse) {
  PGHandleTable<Unit> table(GetParam());
  ASSERT_TRUE(table.Init(4));
  std::vector<unsigned int> handles;
  for (int i = 0; i < 4; ++i) {
    const unsigned int h = table.Alloc();
    ASSERT_NE(h, 0u);
    ASSERT_NE(pgHandleCookie(h), 0u);
    handles.push_back(h);
    table.Get(h)->value = i + 1;
  }
  EXPECT_EQ(table.Alloc(), 0u) << "a full table gives 0";
  std::set<unsigned int> indexes;
  for (unsigned int h : handles) indexes.insert(pgHandleIndex(h));
  EXPECT_EQ(indexes, (std::set<unsigned int>{0, 1, 2, 3}));

  EXPECT_EQ(table.Get(0), nullptr);
  EXPECT_EQ(table.Get(pgHandleMake(4, pgHandleCookie(handles[0]))), nullptr) << "index beyond the table";
  EXPECT_EQ(table.Get(handles[1] ^ 1), nullptr) << "wrong cookie";
  EXPECT_EQ(table.Get(handles[2])->value, 3);

  // A freed unit's old handle stays bad, also after the unit is reused.
  ASSERT_TRUE(table.Free(handles[2]));
  EXPECT_EQ(table.Get(handles[2]), nullptr);
  EXPECT_FALSE(table.Free(handles[2])) << "a second free of the same handle does nothing";
  const unsigned int again = table.Alloc();
  EXPECT_EQ(pgHandleIndex(again), pgHandleIndex(handles[2]));
  EXPECT_NE(again, handles[2]);
  EXPECT_EQ(table.Get(handles[2]), nullptr);
  EXPECT_EQ(table.Get(again)->value, 3) << "the owner, not the table, clears a unit";
  EXPECT_EQ(table.UsedCount(), 4u);
}

TEST_P(PGHandleTableTest, ReusingAUnitNeverGivesBackTheFreedHandle) {
  // A 16-bit cookie repeats by chance once in 65535 draws: a unit freed and
  // taken again many times shows whether a draw can land on the freed one.
  PGHandleTable<Unit> table(GetParam());
  ASSERT_TRUE(table.Init(1));
  unsigned int handle = table.Alloc();
  for (int i = 0; i < 200000; ++i) {
    ASSERT_TRUE(table.Free(handle));
    const unsigned int again = table.Alloc();
    ASSERT_NE(again, handle) << "round " << i;
    handle = again;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, PGHandleTableTest,
                         ::testing::Values(PGReuse::LowestFirst, PGReuse::LastFreedFirst,
                                           PGReuse::FirstFreedFirst),
                         [](const auto &info) {
                           switch (info.param) {
                             case PGReuse::LowestFirst:
                               return "LowestFirst";
                             case PGReuse::LastFreedFirst:
                               return "LastFreedFirst";
                             default:
                               return "FirstFreedFirst";
                           }
                         });

// Frees units 3, 1, 2 (in that order) of a full 5-unit table and returns the
// indexes the next three allocations take.
std::vector<unsigned int> reuseOrder(PGReuse reuse) {
  PGHandleTable<Unit> table(reuse);
  table.Init(5);
  std::vector<unsigned int> h;
  for (int i = 0; i < 5; ++i) h.push_back(table.Alloc());
  table.Free(h[3]);
  table.Free(h[1]);
  table.Free(h[2]);
  std::vector<unsigned int> order;
  for (int i = 0; i < 3; ++i) order.push_back(pgHandleIndex(table.Alloc()));
  return order;
}

TEST(PGHandleTableOrderTest, ReusesUnitsInTheTablesOrder) {
  EXPECT_EQ(reuseOrder(PGReuse::LowestFirst), (std::vector<unsigned int>{1, 2, 3}));
  EXPECT_EQ(reuseOrder(PGReuse::LastFreedFirst), (std::vector<unsigned int>{2, 1, 3}));
  EXPECT_EQ(reuseOrder(PGReuse::FirstFreedFirst), (std::vector<unsigned int>{3, 1, 2}));
}

TEST(PGHandleTableOrderTest, FreshTableHandsOutIndexOrderAndPutBackIsNextAgain) {
  PGHandleTable<Unit> table(PGReuse::FirstFreedFirst);
  ASSERT_TRUE(table.Init(3));
  const unsigned int a = table.Alloc();
  EXPECT_EQ(pgHandleIndex(a), 0u);
  const unsigned int b = table.Alloc();
  EXPECT_EQ(pgHandleIndex(b), 1u);
  ASSERT_TRUE(table.PutBack(b));
  const unsigned int c = table.Alloc();
  EXPECT_EQ(pgHandleIndex(c), 1u);
  EXPECT_NE(c, b);
}

TEST(PGHandleTableOrderTest, WalksUsedUnitsAndRefusesOversizeTables) {
  PGHandleTable<Unit> table;
  ASSERT_TRUE(table.Init(6));
  std::vector<unsigned int> h;
  for (int i = 0; i < 4; ++i) h.push_back(table.Alloc());
  table.Free(h[1]);
  std::vector<unsigned int> walked;
  for (unsigned int x = table.Next(0); x; x = table.Next(x)) walked.push_back(x);
  EXPECT_EQ(walked, (std::vector<unsigned int>{h[0], h[2], h[3]}));
  EXPECT_EQ(table.HandleAt(1), 0u);
  EXPECT_EQ(table.HandleAt(2), h[2]);

  EXPECT_FALSE(table.Init(PGHandleTable<Unit>::kMaxUnits + 1));
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.Get(h[0]), nullptr);
  ASSERT_TRUE(table.Init(PGHandleTable<Unit>::kMaxUnits));
  unsigned int last = 0;
  for (unsigned int i = 0; i < PGHandleTable<Unit>::kMaxUnits; ++i) last = table.Alloc();
  EXPECT_EQ(pgHandleIndex(last), 0xFFFFu);
  EXPECT_NE(table.Get(last), nullptr);
}

// A unit that can be neither copied nor moved (a lock, a condition variable
// a caller waits on) lives in the table, and stays at one address from Init
// to Clean however units are taken and handed back.
TEST(PGHandleTableOrderTest, UnitsStayInPlaceAndMayBeNeitherCopiedNorMoved) {
  struct Pinned {
    std::mutex lock;
    std::condition_variable wake;
    int value = 0;
  };
  PGHandleTable<Pinned> table(PGReuse::FirstFreedFirst);
  ASSERT_TRUE(table.Init(4));
  const unsigned int a = table.Alloc(), b = table.Alloc();
  Pinned *at = table.Get(a);
  ASSERT_NE(at, nullptr);
  at->value = 7;
  for (int round = 0; round < 8; ++round) {
    const unsigned int c = table.Alloc();
    ASSERT_NE(c, 0u);
    table.Free(c);
  }
  EXPECT_TRUE(table.Free(b));
  EXPECT_EQ(table.Get(a), at);
  EXPECT_EQ(at->value, 7);
  EXPECT_TRUE(table.Free(a));
  EXPECT_EQ(table.Get(a), nullptr) << "a freed unit's handle names nothing";
  unsigned int again = table.Alloc();
  for (int i = 1; i < 4 && pgHandleIndex(again) != pgHandleIndex(a); ++i) again = table.Alloc();
  ASSERT_NE(again, 0u);
  ASSERT_EQ(pgHandleIndex(again), pgHandleIndex(a));
  EXPECT_EQ(table.Get(again), at) << "the slot is reused in place";
  EXPECT_EQ(table.Get(a), nullptr) << "the old handle of the reused slot is refused";
}

// Cookies must not follow the C library's generator: any code in the
// process may seed it (the engine's threads do, with the time), and a peer
// that knows the seed would know every handle.
TEST(PGHandleTableCookieTest, CookiesDoNotRepeatAfterTheSameSrand) {
  const auto handlesAfterSeed = [] {
    std::srand(1234);
    PGHandleTable<Unit> table(PGReuse::LowestFirst);
    EXPECT_TRUE(table.Init(16));
    std::vector<unsigned int> handles;
    for (int i = 0; i < 16; ++i) handles.push_back(table.Alloc());
    return handles;
  };
  EXPECT_NE(handlesAfterSeed(), handlesAfterSeed());
}

}  // namespace
