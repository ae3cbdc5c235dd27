// Encrypted blocks arriving out of order, twice, or across the receive
// ring's wrap are put back into messages byte for byte; a taker with less
// room than a message loses that message only.

#include <algorithm>
#include <numeric>

#include "PGWireSession.h"
#include "SessionTestKit.h"

using namespace sesstest;

namespace {

class CPGSocketRecvDecryptTest : public Pair {
 protected:
  PGSocketConfig *cfgA() override {
    m_cfg = windowConfig(64, 64, 64);
    return &m_cfg;
  }
  PGSocketConfig *cfgB() override { return cfgA(); }

  // Bytes that differ at every offset and across messages and blocks.
  static std::vector<uint8_t> pattern(unsigned msgNo, std::size_t size) {
    std::vector<uint8_t> d(size);
    for (std::size_t i = 0; i < size; ++i) d[i] = uint8_t(msgNo * 131 + i * 7 + i / 1024);
    return d;
  }

  PGSocketConfig m_cfg{};
};

enum class Order { InOrder, Reversed, EvensThenOdds, EachTwice };

struct Round {
  std::vector<std::size_t> sizes;  // the messages of the round
  Order order;
  std::size_t shortTaker;  // index of a message read with one byte too few (or none)
};

TEST_F(CPGSocketRecvDecryptTest, BlocksInAnyOrderMakeExactMessagesAcrossTheRingsWrap) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  // A first encrypted message agrees the key.
  std::vector<uint8_t> first = pattern(0, 100);
  PGSocketMsg m0 = msg(first, 0);
  ASSERT_EQ(a.layer->Send(idA, &m0, kPGSendEncrypt), 100);
  step(20);
  std::vector<uint8_t> out(64 * 1024);
  PGSocketMsg r0 = msg(out, 0, 0, 0xFFFF);
  ASSERT_EQ(b.layer->Receive(idB, &r0, 0), 100);
  ASSERT_TRUE(std::equal(first.begin(), first.end(), out.begin()));

  const std::size_t none = ~std::size_t(0);
  // 40 blocks or so per round: the ring of 64 wraps in the second round and
  // again later, with messages lying across the wrap.
  const Round rounds[] = {
      {{5000, 1, 1024, 1025, 20000, 3000}, Order::Reversed, none},
      {{9000, 16, 2048, 7000, 15000}, Order::EvensThenOdds, 1},
      {{1023, 30000, 100, 4096}, Order::EachTwice, none},
      {{12345, 12345, 5, 2047}, Order::Reversed, 2},
      {{20000, 10000}, Order::InOrder, 0},
  };
  unsigned msgNo = 1;
  for (std::size_t ri = 0; ri < std::size(rounds); ++ri) {
    const Round &rd = rounds[ri];
    SCOPED_TRACE(ri);
    a.tap.blackhole = true;
    a.tap.clear();
    std::vector<std::vector<uint8_t>> sent;
    for (std::size_t size : rd.sizes) {
      sent.push_back(pattern(msgNo++, size));
      PGSocketMsg m = msg(sent.back(), 0);
      ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), int(size));
    }
    a.layer->RunDispatch();
    std::vector<std::vector<uint8_t>> blocks = a.tap.sent(kPGSessData);
    ASSERT_FALSE(blocks.empty());
    for (const auto &dg : blocks) ASSERT_EQ(dg[kPGSessDataHeadFlagsAt] & kPGBlockCrypt, kPGBlockCrypt);
    std::vector<std::size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    switch (rd.order) {
      case Order::InOrder:
        break;
      case Order::Reversed:
        std::reverse(order.begin(), order.end());
        break;
      case Order::EvensThenOdds:
        std::stable_partition(order.begin(), order.end(), [](std::size_t k) { return k % 2 == 0; });
        break;
      case Order::EachTwice: {
        std::vector<std::size_t> twice;
        for (std::size_t k : order) twice.insert(twice.end(), {k, k});
        order = twice;
        break;
      }
    }
    for (std::size_t k : order) feedB(idB, blocks[k]);
    // Every block fed in order again: each one is a duplicate now.
    for (const auto &dg : blocks) feedB(idB, dg);
    a.tap.blackhole = false;
    step(5);
    for (std::size_t k = 0; k < sent.size(); ++k) {
      SCOPED_TRACE(k);
      std::fill(out.begin(), out.end(), 0xEE);
      const bool shortTaker = k == rd.shortTaker;
      PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
      r.uLen = uint32_t(shortTaker ? sent[k].size() - 1 : out.size());
      const int got = b.layer->Receive(idB, &r, 0);
      if (shortTaker) {
        EXPECT_EQ(got, -6);
        continue;
      }
      ASSERT_EQ(got, int(sent[k].size()));
      EXPECT_TRUE(std::equal(sent[k].begin(), sent[k].end(), out.begin()));
      EXPECT_EQ(out[sent[k].size()], 0xEE);  // nothing written past the message
    }
    PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
    EXPECT_EQ(b.layer->Receive(idB, &r, 0), 0);
  }
}

}  // namespace
