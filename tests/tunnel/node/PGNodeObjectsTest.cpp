// The node's object table and its multicast/waiter part on their own.
#include <gtest/gtest.h>

#include "tunnel/node/PGNodeMCast.h"
#include "tunnel/node/PGNodeObjects.h"

namespace {

// Takes a unit, fills it in and only then links it, so the table never lists an object without its
// name, class and flags. Take's result is not checked, so a caller must stay within the size it
// gave Init.
unsigned int addObject(PGNodeObjects &table, const char *name, unsigned int cls, unsigned int flags = 0) {
  const unsigned int h = table.Take();
  PGNodeObject *obj = table.At(h);
  obj->name.Assign(name);
  obj->uClass = cls;
  obj->uFlags = flags;
  obj->uIdKind = kPGIdList;
  table.Link(obj);
  return h;
}

TEST(PGNodeObjectsTest, FindsEnumeratesRenamesAndUnlinks) {
  PGNodeObjects table;
  ASSERT_TRUE(table.Init(8));
  const unsigned int a = addObject(table, "alpha", 2);
  const unsigned int b = addObject(table, "beta", 2, kPGObjHidden);
  const unsigned int c = addObject(table, "gamma", 2);
  EXPECT_EQ(table.Find("beta"), b);
  EXPECT_EQ(table.Find("delta"), 0u);
  // Enum takes the handle it returned last: 0 starts the walk, and a result of 0 ends it.
  EXPECT_EQ(table.Enum(0, 2), a);
  EXPECT_EQ(table.Enum(a, 2), c) << "hidden objects are skipped";
  EXPECT_EQ(table.Enum(c, 2), 0u);
  // All three objects carry kPGIdList, and the first one linked is still the head, so later ones
  // do not go in front of it.
  EXPECT_EQ(table.PeerIdObjects().pHead, &table.Get(a)->peerIdLink);

  EXPECT_EQ(table.Rename(table.Get(a), "omega"), 1u);
  EXPECT_EQ(table.Find("alpha"), 0u);
  EXPECT_EQ(table.Find("omega"), a);

  table.Unlink(table.Get(c), c);
  EXPECT_EQ(table.Get(c), nullptr);
  EXPECT_EQ(table.Find("gamma"), 0u);
  EXPECT_EQ(table.HandleOfUnit(table.Get(a)), a);
  // This unit lives on the stack, outside the table's own storage, so it has no handle and the
  // answer is 0.
  PGNodeObject outside;
  EXPECT_FALSE(table.Contains(&outside));
  EXPECT_EQ(table.HandleOfUnit(&outside), 0u);
}

TEST(PGNodeObjectsTest, DispatchListAndGroupCache) {
  PGNodeObjects table;
  ASSERT_TRUE(table.Init(4));
  const unsigned int a = addObject(table, "a", 2);
  table.MarkDisp(table.Get(a));
  table.MarkDisp(table.Get(a));  // listed once
  PGNodeList work;
  table.TakeDisp(work);
  ASSERT_NE(work.pHead, nullptr);
  EXPECT_EQ(work.pHead->pNext, nullptr);
  PGNodeList none;
  // The result tells whether the list passed in held anything: false for the empty one, true for
  // the one still holding a.
  EXPECT_FALSE(table.KeepDisp(none));
  EXPECT_TRUE(table.KeepDisp(work));

  table.CacheAdd(a, "peer1");
  table.CacheAdd(a + 1, "peer2");
  bool found = false;
  // The match needs both name and handle, since a bucket may also hold entries of other names.
  for (const auto &e : table.CacheBucket("peer1")) found |= e.name == "peer1" && e.uObject == a;
  EXPECT_TRUE(found);
  table.CacheRemove(a);
  for (const auto &e : table.CacheBucket("peer1")) EXPECT_NE(e.uObject, a);
}

TEST(PGNodeMCastsTest, PendingUnitsAndWaitersTimeOutInSteps) {
  PGNodeMCasts mcasts;
  ASSERT_TRUE(mcasts.Init(2) && mcasts.InitWaiters(2));
  const unsigned int h = mcasts.Take();
  ASSERT_NE(h, 0u);
  PGNodeMCast *mc = mcasts.At(h);
  mcasts.Start(mc, 7, 4, 1, 0);  // 1 s = 10 steps
  // This call must not use up a step: after MarkPending it still takes nine quiet steps and a
  // tenth to expire.
  EXPECT_FALSE(mcasts.StepTimeout(h)) << "not pending";
  mcasts.MarkPending(mc);
  EXPECT_EQ(mcasts.PendingHandles(), std::vector<unsigned int>{h});
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(mcasts.StepTimeout(h));
  EXPECT_TRUE(mcasts.StepTimeout(h));
  // Expiry ends only the pending state; the unit itself is given back by Free.
  EXPECT_TRUE(mcasts.PendingHandles().empty());
  mcasts.Free(h);
  EXPECT_EQ(mcasts.Get(h), nullptr);

  EXPECT_EQ(mcasts.WaiterAlloc(0, 1, 0, 0), 0u) << "a waiter needs a key";
  const unsigned int w = mcasts.WaiterAlloc(42, 1, 5, 6);
  // A time-out of 0xFFFFFFFF never runs out, as the 100 steps below check.
  const unsigned int forever = mcasts.WaiterAlloc(43, 0xFFFFFFFF, 0, 0);
  EXPECT_EQ(mcasts.WaiterFind(0, 43, nullptr, nullptr), forever);
  PGNodeMCasts::Expired expired{};
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(mcasts.WaiterStep(w, expired));
  ASSERT_TRUE(mcasts.WaiterStep(w, expired));
  EXPECT_EQ(expired.key, 42u);
  EXPECT_EQ(expired.v0, 5u);
  EXPECT_EQ(expired.v1, 6u);
  // The step that reported the expiry also released the waiter, so a second free finds nothing.
  EXPECT_EQ(mcasts.WaiterFree(w, nullptr, nullptr), 0u) << "already freed";
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(mcasts.WaiterStep(forever, expired));
  EXPECT_EQ(mcasts.WaiterHandles(), std::vector<unsigned int>{forever});
}

}  // namespace
