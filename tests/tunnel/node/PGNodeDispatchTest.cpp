// The node's dispatch queue on its own: work bits, the idle wait, the capped
// handle units and the two-step extension results.
#include "tunnel/node/PGNodeDispatch.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(PGNodeDispatchTest, BitsAreTakenOnceAndTheIdleWaitSeesTheThreadWait) {
  PGNodeDispatch disp;
  disp.WaitIdle();  // never started: returns at once
  disp.Started();
  disp.Raise(kPGDispStep | kPGDispNotify);
  EXPECT_TRUE(disp.Take(kPGDispStep));
  EXPECT_FALSE(disp.Take(kPGDispStep));
  EXPECT_TRUE(disp.AnyPending());
  EXPECT_TRUE(disp.Take(kPGDispNotify));
  EXPECT_FALSE(disp.AnyPending());

  std::thread worker([&] {
    disp.WaitForWork();  // the raise above
    disp.WaitForWork();  // waits until the test raises again
  });
  disp.WaitIdle();  // the worker waits in its second round with nothing raised
  disp.Raise(0);
  worker.join();
  disp.Stopped();
  disp.WaitIdle();
}

// The raise itself (a signal only to the waiting thread, once per burst)
// is the wake gate's, tested with it (PGWakeGateTest): here, that the bits
// ride on it.
TEST(PGNodeDispatchTest, RaisedBitsWakeTheWaitingThreadOnceAndABitRaisedBeforeTheWaitIsKept) {
  PGNodeDispatch disp;
  disp.Raise(kPGDispStep);
  EXPECT_EQ(disp.Signals(), 0u) << "nobody waits: no signal";
  disp.WaitForWork();  // returns at once: the raise before the wait counts
  EXPECT_TRUE(disp.Take(kPGDispStep));

  std::thread worker([&] { disp.WaitForWork(); });
  while (!disp.Waiting()) std::this_thread::yield();
  for (int i = 0; i < 100; ++i) disp.Raise(i % 2 ? kPGDispObject : kPGDispNotify);
  worker.join();
  EXPECT_EQ(disp.Signals(), 1u) << "one wake-up for the burst";
  EXPECT_TRUE(disp.Take(kPGDispObject));
  EXPECT_TRUE(disp.Take(kPGDispNotify));
}

TEST(PGNodeDispatchTest, HandleUnitsAreCappedRecycledAndScarceBelowAQuarter) {
  PGNodeDispatch disp;
  disp.HandleReset(4);
  std::unique_ptr<PGNodeHandleUnit> units[4];
  for (auto &u : units) ASSERT_TRUE(u = disp.HandleTake());
  EXPECT_FALSE(disp.HandleTake()) << "no fifth unit";
  EXPECT_FALSE(disp.HandleScarce());
  units[0]->uObject = 7;
  units[0]->buf.assign(kPGHandleBufKeep + 1, 'x');
  for (auto &u : units) disp.HandlePush(std::move(u));
  EXPECT_TRUE(disp.Take(kPGDispHandle));
  EXPECT_TRUE(disp.HandleScarce()) << "all four queued";
  auto first = disp.HandlePop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uObject, 7u) << "oldest first";
  disp.HandleGiveBack(std::move(first));
  auto again = disp.HandleTake();
  ASSERT_TRUE(again) << "the freed unit is taken again";
  EXPECT_TRUE(again->buf.empty()) << "a large buffer is not kept";
  disp.HandleReset(4);
  EXPECT_FALSE(disp.HandlePop());
}

TEST(PGNodeDispatchTest, ExtensionResultsMoveFromPostedToDelivery) {
  PGNodeDispatch disp;
  ASSERT_TRUE(disp.ExtPost({1, 2, 3, nullptr}));
  EXPECT_TRUE(disp.Take(kPGDispExtPost));
  EXPECT_TRUE(disp.ExtTakeDelivery().empty()) << "not moved yet";
  disp.ExtMovePosted();
  EXPECT_TRUE(disp.Take(kPGDispExtResult));
  const auto results = disp.ExtTakeDelivery();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].uInst, 1u);
  disp.ExtMovePosted();
  EXPECT_FALSE(disp.Take(kPGDispExtResult)) << "nothing moved, nothing raised";
}

}  // namespace
