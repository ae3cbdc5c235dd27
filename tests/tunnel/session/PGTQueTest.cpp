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

// Every head position of rings of odd and even sizes, full and partly
// filled: the k-th slot from the head is the k-th value pushed after it,
// across the wrap, and a write through it lands on that slot.
TEST(PGTQueTest, SlotsFromTheHeadFollowTheWrapAtEveryHeadPosition) {
  for (uint32_t size : {1u, 2u, 3u, 5u, 8u, 13u}) {
    for (uint32_t head = 0; head < size; ++head) {
      for (uint32_t fill : {1u, size / 2 + 1, size}) {
        PGTQue<int> q;
        ASSERT_TRUE(q.Create(size));
        for (uint32_t k = 0; k < head; ++k) {
          ASSERT_TRUE(q.push(-1));
          ASSERT_EQ(q.pop(), -1);
        }
        for (uint32_t k = 0; k < fill; ++k) ASSERT_TRUE(q.push(int(100 + k)));
        for (uint32_t k = 0; k < fill; ++k)
          EXPECT_EQ(q.at(k), int(100 + k)) << "size " << size << " head " << head << " k " << k;
        for (uint32_t k = 0; k < fill; ++k) q.at(k) += 1000;
        for (uint32_t k = 0; k < fill; ++k)
          EXPECT_EQ(q.pop(), int(1100 + k)) << "size " << size << " head " << head;
      }
    }
  }
}
