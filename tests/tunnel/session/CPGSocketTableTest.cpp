// The session table: ids are checked handles, so an id kept past its
// session's free names nothing, also once its slot is taken again.

#include "CPGSocketTable.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

PGAddr addrOf(uint8_t last, uint16_t port) {
  PGAddr a{};
  a.ucAddr[10] = a.ucAddr[11] = 0xFF;
  a.ucAddr[12] = 127;
  a.ucAddr[15] = last;
  a.usPort = port;
  return a;
}

unsigned take(CPGSocketTable &t) {
  PGSocketUnit *u = t.Alloc();
  if (!u) return 0;
  u->used = true;
  return CPGSocketTable::IdOf(*u);
}

void release(CPGSocketTable &t, unsigned id) {
  PGSocketUnit *u = t.Unit(id);
  ASSERT_NE(u, nullptr);
  u->used = false;
  t.Free(*u);
}

TEST(SessionTableTest, AStaleIdOfAReusedSlotIsRefused) {
  CPGSocketTable t;
  ASSERT_TRUE(t.Init(2, 8));
  const unsigned first = take(t);
  const unsigned other = take(t);
  ASSERT_NE(first, 0u);
  ASSERT_NE(other, 0u);
  EXPECT_EQ(take(t), 0u);  // full
  EXPECT_EQ(t.Unit(first), &t.At(pgHandleIndex(first)));
  EXPECT_EQ(t.Unit(first)->index, pgHandleIndex(first));

  release(t, first);
  EXPECT_EQ(t.Unit(first), nullptr);
  EXPECT_TRUE(t.Released(first));   // put back, not taken again
  EXPECT_FALSE(t.Released(other));  // live
  const unsigned again = take(t);   // the only free slot: the same index
  ASSERT_EQ(pgHandleIndex(again), pgHandleIndex(first));
  EXPECT_NE(again, first);
  // The old id (same slot, older stamp) names nothing, not even a unit
  // put back.
  EXPECT_EQ(t.Unit(first), nullptr);
  EXPECT_FALSE(t.Released(first));
  EXPECT_FALSE(t.Released(first));
  EXPECT_EQ(t.Unit(again), &t.At(pgHandleIndex(first)));
  EXPECT_EQ(CPGSocketTable::IdOf(*t.Unit(again)), again);

  // Ids that never named a session: zero, out of range, a wrong stamp.
  for (unsigned bad : {0u, pgHandleMake(2, 1), pgHandleMake(70000 & 0xFFFF, pgHandleCookie(other)),
                       pgHandleMake(pgHandleIndex(other), pgHandleCookie(other) ^ 0x5A5A)}) {
    if (bad == other || bad == again) continue;
    EXPECT_EQ(t.Unit(bad), nullptr) << bad;
    EXPECT_FALSE(t.Released(bad)) << bad;
  }
}

TEST(SessionTableTest, SlotsAreTakenInTheOrderTheyWereFreedAndIdsDoNotRepeatSoon) {
  CPGSocketTable t;
  ASSERT_TRUE(t.Init(4, 8));
  std::vector<unsigned> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(take(t));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pgHandleIndex(ids[i]), unsigned(i));  // index order at the start
  release(t, ids[2]);
  release(t, ids[0]);
  EXPECT_EQ(pgHandleIndex(take(t)), 2u);
  EXPECT_EQ(pgHandleIndex(take(t)), 0u);

  // One slot freed and taken again many times never hands out the id it
  // just had.
  std::set<unsigned> seen;
  unsigned id = ids[1];
  for (int i = 0; i < 200; ++i) {
    release(t, id);
    const unsigned next = take(t);
    ASSERT_EQ(pgHandleIndex(next), 1u);
    EXPECT_NE(next, id);
    id = next;
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 100u);
}

TEST(SessionTableTest, StagedUnitsAreCheckedHandlesAndFoundByAddress) {
  CPGSocketTable t;
  ASSERT_TRUE(t.Init(2, 2));
  const unsigned a = t.NewAlloc(), b = t.NewAlloc();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(t.NewAlloc(), 0u);
  PGSocketNewUnit *na = t.New(a);
  ASSERT_NE(na, nullptr);
  na->used = true;
  na->addr = addrOf(5, 500);
  EXPECT_EQ(t.NewFindByAddr(addrOf(5, 500)), int(pgHandleIndex(a)));
  EXPECT_EQ(t.NewFindByAddr(addrOf(5, 501)), -1);
  EXPECT_EQ(t.NewIdAt(pgHandleIndex(a)), a);
  na->used = false;
  t.NewFree(a);
  EXPECT_EQ(t.New(a), nullptr);
  EXPECT_EQ(t.NewIdAt(pgHandleIndex(a)), 0u);
  const unsigned c = t.NewAlloc();
  EXPECT_EQ(pgHandleIndex(c), pgHandleIndex(a));
  EXPECT_NE(c, a);
  EXPECT_EQ(t.New(a), nullptr);
  EXPECT_NE(t.New(c), nullptr);
}

TEST(SessionTableTest, FindByAddressSkipsUnitsWithoutPeerRecordOrParameter) {
  CPGSocketTable t;
  ASSERT_TRUE(t.Init(3, 8));
  struct Case {
    uint32_t peer, param;
    bool found;
  };
  const Case cases[] = {{0, 1, false}, {7, kPGSockNoParam, false}, {7, 1, true}};
  for (const Case &c : cases) {
    PGSocketUnit *u = t.Alloc();
    ASSERT_NE(u, nullptr);
    u->used = true;
    u->peer = c.peer;
    u->param = c.param;
    u->addr = addrOf(9, 900);
    const int at = t.FindByAddr(addrOf(9, 900));
    EXPECT_EQ(at == int(u->index), c.found) << c.peer << " " << c.param;
    u->addr = addrOf(8, 800);  // out of the next case's way
  }
  EXPECT_EQ(t.FindByAddr(addrOf(1, 1)), -1);
  t.Clean();
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_EQ(t.Unit(pgHandleMake(0, 1)), nullptr);
}

TEST(SessionTableTest, ATableOverTheHandleRangeIsRefused) {
  CPGSocketTable t;
  EXPECT_FALSE(t.Init(PGHandleTable<PGSocketUnit>::kMaxUnits + 1, 8));
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_EQ(t.NewSize(), 0u);
}

}  // namespace
