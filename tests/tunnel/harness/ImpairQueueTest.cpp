// The impairment queue under a hand-stepped clock: each setting does what
// it says, and a seed always gives the same stream.
#include "ImpairQueue.h"

#include <gtest/gtest.h>

using pgharness::ImpairConfig;
using pgharness::ImpairQueue;

namespace {

// Pushes n numbered items at 1 ms steps, drains, returns the delivery order.
std::vector<int> run(const ImpairConfig &config, int n, pgharness::ImpairStats *stats = nullptr) {
  ImpairQueue<int> q(config);
  std::vector<int> out;
  uint64_t now = 0;
  for (int i = 0; i < n; ++i, ++now) {
    q.push(i, now);
    for (int v : q.pop(now)) out.push_back(v);
  }
  for (; q.pending(); ++now) {
    for (int v : q.pop(now)) out.push_back(v);
  }
  if (stats) *stats = q.stats();
  return out;
}

}  // namespace

TEST(ImpairQueueTest, PlainQueuePassesEverythingInOrder) {
  const std::vector<int> out = run({}, 100);
  ASSERT_EQ(out.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(out[std::size_t(i)], i);
}

TEST(ImpairQueueTest, SameSeedSameStreamOtherSeedOtherStream) {
  ImpairConfig c;
  c.loss = 0.2;
  c.duplicate = 0.1;
  c.reorder = 0.1;
  c.jitterMs = 5;
  c.seed = 42;
  EXPECT_EQ(run(c, 500), run(c, 500));
  ImpairConfig d = c;
  d.seed = 43;
  EXPECT_NE(run(c, 500), run(d, 500));
}

TEST(ImpairQueueTest, LossDuplicationAndReorderFigures) {
  ImpairConfig c;
  c.seed = 7;
  c.loss = 0.25;
  c.duplicate = 0.1;
  c.reorder = 0.1;
  c.reorderMs = 10;
  pgharness::ImpairStats s;
  const std::vector<int> out = run(c, 2000, &s);
  EXPECT_EQ(s.pushed, 2000u);
  EXPECT_EQ(out.size(), s.pushed - s.dropped + s.duplicated);
  EXPECT_EQ(s.delivered, out.size());
  // Binomial bands wide enough never to fail for a fixed seed, narrow
  // enough to catch a setting that does nothing or everything.
  EXPECT_GT(s.dropped, 400u);
  EXPECT_LT(s.dropped, 600u);
  EXPECT_GT(s.duplicated, 100u);
  EXPECT_LT(s.duplicated, 200u);
  EXPECT_GT(s.reordered, 100u);
  bool outOfOrder = false;
  for (std::size_t i = 1; i < out.size(); ++i) outOfOrder |= out[i] < out[i - 1];
  EXPECT_TRUE(outOfOrder);
}

TEST(ImpairQueueTest, DelayAndJitterBoundTheDueTime) {
  ImpairConfig c;
  c.delayMs = 30;
  c.jitterMs = 10;
  ImpairQueue<int> q(c);
  for (int i = 0; i < 200; ++i) q.push(i, 1000);
  EXPECT_TRUE(q.pop(1029).empty());
  const std::vector<int> first = q.pop(1030);
  std::size_t total = first.size();
  total += q.pop(1040).size();
  EXPECT_EQ(total, 200u);
  EXPECT_GE(q.stats().delayMinMs, 30u);
  EXPECT_LE(q.stats().delayMaxMs, 40u);
  EXPECT_LT(q.stats().delayMinMs, q.stats().delayMaxMs) << "jitter spreads the delays";
  uint64_t due = 0;
  EXPECT_FALSE(q.nextDue(due));
}

TEST(ImpairQueueTest, HeldBackDatagramIsOvertaken) {
  ImpairConfig c;
  c.reorder = 1.0;  // every datagram held back
  c.reorderMs = 5;
  ImpairQueue<int> q(c);
  q.push(1, 0);  // due at 5
  EXPECT_TRUE(q.pop(4).empty());
  EXPECT_EQ(q.pop(5), std::vector<int>{1});
  EXPECT_EQ(q.stats().reordered, 1u);
}
