#include <gtest/gtest.h>

#include "PGSessionTypes.h"

TEST(PGTQueTest, RingCountsWrapsAndRefusesOutsideItsSize) {
  PGTQue<int> q;
  EXPECT_FALSE(q.push(1));  // not created
  EXPECT_FALSE(q.Create(0));
  ASSERT_TRUE(q.Create(3));
  EXPECT_FALSE(q.Create(4));  // only once
  for (int round = 0; round < 4; ++round) {
    EXPECT_TRUE(q.push(1));
    EXPECT_TRUE(q.push(2));
    EXPECT_TRUE(q.push(3));
    EXPECT_FALSE(q.push(4));
    EXPECT_EQ(q.count(), 3u);
    EXPECT_EQ(q.freeCount(), 0u);
    EXPECT_EQ(q.at(2), 3);
    EXPECT_EQ(q.pop(), 1);
    EXPECT_TRUE(q.push(5));
    EXPECT_EQ(q.pop(), 2);
    EXPECT_EQ(q.pop(), 3);
    EXPECT_EQ(q.pop(), 5);
    EXPECT_EQ(q.count(), 0u);
    EXPECT_EQ(q.pop(), 0);
  }
}
