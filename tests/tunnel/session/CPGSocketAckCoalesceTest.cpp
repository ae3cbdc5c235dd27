// Acknowledgements coalesced over a burst of datagrams: the owed list on its
// own (which ack says all another did, what is never replaced, the order
// they go in), and a layer taking a held batch of blocks: fewer acks that
// together report every block and every missing run, the ack a block asked
// for going as built, a lone block acked at the burst's end, and a lossy
// stream whose acks are partly lost still carried byte-exact.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPGSocketAckCoalesce.h"
#include "PGWire.h"
#include "PGWireSession.h"
#include "SessionTestKit.h"

using namespace sesstest;

namespace {

PGSessAck gapAck(uint32_t ackNo, uint16_t span, uint16_t start, uint16_t length) {
  PGSessAck a;
  a.gap = 1;
  a.prio = 2;
  a.recvCookie = 77;
  a.ackNo = ackNo;
  a.freeSlots = 40;
  a.span = span;
  a.longForm = true;
  a.rangeStart = start;
  a.rangeLen = length;
  return a;
}

TEST(CPGSocketAckCoalesceTest, ALaterAckCoversAnEarlierOnlyWithTheSameMissingRunAndNothingGoingBack) {
  const PGSessAck earlier = gapAck(100, 10, 5, 1);  // 100 and 105 missing, 109 the highest held
  struct Case {
    const char *name;
    PGSessAck later;
    bool covers;
  } cases[] = {
      {"the run grew behind the same hole", gapAck(100, 14, 5, 1), true},
      {"the same ack again", earlier, true},
      {"the in-order number moved, the same hole counted anew", gapAck(103, 9, 2, 1), true},
      {"another missing run", gapAck(100, 14, 11, 1), false},
      {"the run is longer", gapAck(100, 14, 5, 2), false},
      {"the highest block went back", gapAck(100, 9, 5, 1), false},
      {"the in-order number went back", gapAck(99, 12, 6, 1), false},
  };
  for (const Case &c : cases) EXPECT_EQ(CPGSocketAckCoalesce::Covers(c.later, earlier), c.covers) << c.name;
  PGSessAck other = gapAck(100, 14, 5, 1);
  other.prio = 1;
  EXPECT_FALSE(CPGSocketAckCoalesce::Covers(other, earlier)) << "another priority";
  other = gapAck(100, 14, 5, 1);
  other.recvCookie = 78;
  EXPECT_FALSE(CPGSocketAckCoalesce::Covers(other, earlier)) << "another session cookie";
  other = gapAck(100, 14, 5, 1);
  other.gap = 0;
  EXPECT_FALSE(CPGSocketAckCoalesce::Covers(other, earlier)) << "the gap closed";
  // Near the wrap of the block numbers.
  EXPECT_TRUE(CPGSocketAckCoalesce::Covers(gapAck(2, 40, 0, 1), gapAck(0xFFFFFFF0u, 20, 18, 1)));
  EXPECT_FALSE(CPGSocketAckCoalesce::Covers(gapAck(0xFFFFFFF0u, 20, 18, 1), gapAck(2, 40, 0, 1)));
}

struct Sent {
  uint32_t sockId, path;
  PGSessAck ack;
};

TEST(CPGSocketAckCoalesceTest, OwedAcksGoInOrderAtTheLastReleaseAndPinnedOnesAreNeverReplaced) {
  CPGSocketAckCoalesce c;
  std::vector<Sent> sent;
  const CPGSocketAckCoalesce::SendFn send = [&](uint32_t id, uint32_t path, const PGSessAck &a) {
    sent.push_back({id, path, a});
  };
  c.Hold();
  c.Hold();
  c.Owe(1, 3, gapAck(100, 2, 0, 1), false, send);
  c.Owe(1, 3, gapAck(100, 3, 0, 1), false, send);  // replaces the first
  c.Owe(2, 3, gapAck(50, 2, 0, 1), false, send);   // another session
  c.Owe(1, 3, gapAck(100, 4, 0, 1), true, send);   // asked for: pinned
  c.Owe(1, 3, gapAck(100, 5, 0, 1), false, send);  // the pinned one goes first
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(c.Owed(), 2u);
  c.Release(send);
  EXPECT_EQ(sent.size(), 1u) << "an inner hold ends: nothing more goes";
  c.Release(send);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].ack.span, 4);
  EXPECT_EQ(sent[1].sockId, 2u);
  EXPECT_EQ(sent[2].ack.span, 5);
  EXPECT_EQ(c.Owed(), 0u);
  EXPECT_FALSE(c.Holding());

  // Another path, another run: each goes; at most kPGSockAckCoalesceMax fold.
  sent.clear();
  c.Hold();
  c.Owe(1, 3, gapAck(100, 2, 0, 1), false, send);
  c.Owe(1, 4, gapAck(100, 3, 0, 1), false, send);
  c.Owe(1, 4, gapAck(100, 4, 2, 1), false, send);
  EXPECT_EQ(sent.size(), 2u);
  sent.clear();
  for (uint16_t k = 0; k < 3 * kPGSockAckCoalesceMax; ++k) c.Owe(1, 4, gapAck(100, 5 + k, 2, 1), false, send);
  EXPECT_EQ(sent.size(), 3u);
  c.Release(send);
  EXPECT_EQ(sent.size(), 4u);

  // Take sends what a session's priority owes; Forget drops a session's.
  sent.clear();
  c.Hold();
  c.Owe(1, 3, gapAck(100, 2, 0, 1), false, send);
  c.Owe(2, 3, gapAck(50, 2, 0, 1), false, send);
  c.Take(1, 1, send);
  EXPECT_TRUE(sent.empty()) << "another priority owes nothing";
  c.Take(1, 2, send);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sockId, 1u);
  c.Forget(2);
  c.Release(send);
  EXPECT_EQ(sent.size(), 1u);
}

// Beta takes datagrams in held batches (the layer's batch option): the
// blocks alpha sends are caught and fed to beta by hand, the acks beta sends
// counted.
class CPGSocketAckBatchTest : public Pair {
 protected:
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(64, 64, 32)); }
  PGSocketConfig *cfgB() override {
    m_b = windowConfig(64, 64, 32);
    if (batch()) m_b.uOption = 0x0100;
    return &m_b;
  }
  virtual bool batch() const { return true; }
  void SetUp() override {
    Pair::SetUp();
    connect(m_idA, m_idB);
  }
  // count blocks alpha would send (their ack requests taken off).
  std::vector<std::vector<uint8_t>> catchBlocks(unsigned count) {
    a.tap.blackhole = true;
    a.tap.clear();
    std::vector<uint8_t> d(8, 1);
    for (unsigned i = 0; i < count; ++i) {
      PGSocketMsg m = msg(d, 0);
      EXPECT_EQ(a.layer->Send(m_idA, &m, kPGSendSingle), 8);
    }
    a.layer->RunDispatch();
    auto blocks = a.tap.sent(kPGSessData);
    for (auto &dg : blocks) dg[2] &= ~kPGBlockAckReq;
    b.tap.clear();
    return blocks;
  }
  void feed(const std::vector<uint8_t> &dg) {
    std::vector<uint8_t> mem(2048);
    std::memcpy(mem.data() + 64, dg.data(), dg.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(dg.size())};
    b.layer->SockEventData(&a.addr, &buf, m_idB, 1, 0);
  }
  void feedAll(const std::vector<std::vector<uint8_t>> &blocks, std::initializer_list<unsigned> skip) {
    for (unsigned i = 0; i < blocks.size(); ++i) {
      if (std::find(skip.begin(), skip.end(), i) == skip.end()) feed(blocks[i]);
    }
  }
  std::vector<PGSessAck> acks() {
    std::vector<PGSessAck> out;
    for (const auto &dg : b.tap.sent(kPGSessAck)) {
      PGSessAck a;
      EXPECT_TRUE(pgSessAckDecode(dg.data(), dg.size(), a));
      out.push_back(a);
    }
    return out;
  }
  PGSocketConfig m_a{}, m_b{};
  unsigned m_idA = 0, m_idB = 0;
};

TEST_F(CPGSocketAckBatchTest, ABurstBehindOneHoleDrawsOneAckThatReportsItAll) {
  auto blocks = catchBlocks(16);
  ASSERT_EQ(blocks.size(), 16u);
  feedAll(blocks, {3});
  EXPECT_TRUE(acks().empty()) << "plain blocks wait in the batch";
  b.layer->BatchFlush();
  // One at a time, blocks 4..15 would each have drawn an ack.
  const auto got = acks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ackNo, 3u);
  EXPECT_EQ(got[0].gap, 1);
  EXPECT_EQ(got[0].span, 13) << "up to block 15, the highest held";
  ASSERT_TRUE(got[0].longForm);
  EXPECT_EQ(got[0].rangeStart, 0);
  EXPECT_EQ(got[0].rangeLen, 1);
  // The hole filled by a resend asking for an ack: one ack for everything.
  b.tap.clear();
  std::vector<uint8_t> resend = blocks[3];
  resend[kPGSessDataHeadFlagsAt] |= kPGBlockAckReq;
  feed(resend);
  b.layer->BatchFlush();
  a.tap.blackhole = false;
  const auto after = acks();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().ackNo, 16u);
  EXPECT_EQ(after.back().gap, 0);
}

TEST_F(CPGSocketAckBatchTest, EveryMissingRunOfABurstIsReportedAndTheSenderMarksEach) {
  auto blocks = catchBlocks(16);
  ASSERT_EQ(blocks.size(), 16u);
  feedAll(blocks, {3, 9});
  b.layer->BatchFlush();
  const auto got = acks();
  ASSERT_EQ(got.size(), 2u);
  // Blocks 4..8 behind the first hole, then 10..15 behind the second.
  EXPECT_EQ(got[0].ackNo, 3u);
  EXPECT_EQ(got[0].span, 6);
  EXPECT_EQ(got[0].rangeStart, 0);
  EXPECT_EQ(got[0].rangeLen, 1);
  EXPECT_EQ(got[1].ackNo, 3u);
  EXPECT_EQ(got[1].span, 13);
  EXPECT_EQ(got[1].rangeStart, 6);
  EXPECT_EQ(got[1].rangeLen, 1);
  // Handed to alpha, the two acks have it resend exactly the two missing
  // blocks on its next resend walk.
  a.tap.clear();
  a.tap.blackhole = true;
  for (const auto &dg : b.tap.sent(kPGSessAck)) {
    std::vector<uint8_t> mem(2048);
    std::memcpy(mem.data() + 64, dg.data(), dg.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(dg.size())};
    a.layer->SockEventData(&b.addr, &buf, m_idA, 1, 0);
  }
  a.layer->RunDispatch();
  std::vector<uint32_t> resent;
  for (const auto &dg : a.tap.sent(kPGSessData)) resent.push_back(pgWireGet32(dg.data() + 8));
  EXPECT_EQ(resent, (std::vector<uint32_t>{3, 9}));
}

TEST_F(CPGSocketAckBatchTest, TheAckABlockAskedForGoesAsBuiltAndALoneBlockIsAckedAtTheBurstsEnd) {
  auto blocks = catchBlocks(16);
  ASSERT_EQ(blocks.size(), 16u);
  // 4..7 plain, 8 asking (it ends the batch at once), 9..12 plain.
  for (unsigned i = 4; i < 8; ++i) feed(blocks[i]);
  EXPECT_TRUE(acks().empty());
  std::vector<uint8_t> asking = blocks[8];
  asking[kPGSessDataHeadFlagsAt] |= kPGBlockAckReq;
  feed(asking);
  auto got = acks();
  ASSERT_EQ(got.size(), 1u) << "the batch went when the asking block came";
  EXPECT_EQ(got[0].ackNo + got[0].span - 1, 8u) << "it answers block 8: the sender may time it";
  for (unsigned i = 9; i < 13; ++i) feed(blocks[i]);
  EXPECT_EQ(acks().size(), 1u);
  b.layer->BatchFlush();
  got = acks();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].ackNo + got[1].span - 1, 12u);
  // A lone block behind the hole: no ack while it is held, one when the
  // timer takes the batch (the transport's flush comes on its next tick).
  b.tap.clear();
  feed(blocks[14]);
  EXPECT_TRUE(acks().empty());
  step(2);
  got = acks();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].ackNo, 0u);
  EXPECT_EQ(got[0].ackNo + got[0].span - 1, 14u);
}

// A wider window: a read burst of more blocks than the batch queue holds.
class CPGSocketAckBatchWideTest : public CPGSocketAckBatchTest {
 protected:
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(64, 64, 64)); }
  PGSocketConfig *cfgB() override {
    m_b = windowConfig(64, 64, 64);
    m_b.uOption = 0x0100;
    return &m_b;
  }
};

TEST_F(CPGSocketAckBatchWideTest, WithinAReadBurstWhatATakeOfTheFullQueueQueuedLeavesAtTheBurstsClose) {
  const unsigned count = kPGSockBatchCount + 8;
  auto blocks = catchBlocks(count);
  ASSERT_EQ(blocks.size(), count);
  // 3 missing; 8 and 20 ask for an ack (pinned: each goes as built). The
  // queue fills at its last entry and is taken within the burst.
  blocks[8][kPGSessDataHeadFlagsAt] |= kPGBlockAckReq;
  blocks[20][kPGSessDataHeadFlagsAt] |= kPGBlockAckReq;
  b.layer->SockEventBurst(true);
  feedAll(blocks, {3});
  EXPECT_TRUE(acks().empty()) << "nothing leaves while the burst is read";
  b.layer->SockEventBurst(false);
  const auto got = acks();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].ackNo + got[0].span - 1, 8u);
  EXPECT_EQ(got[1].ackNo + got[1].span - 1, 20u);
  EXPECT_EQ(got.back().ackNo + got.back().span - 1, count - 1) << "the burst's last block, behind the hole";
  for (const PGSessAck &a : got) EXPECT_EQ(a.ackNo, 3u);
}

// Beta takes each datagram as it comes, within the transport's read bursts.
class CPGSocketAckBurstTest : public CPGSocketAckBatchTest {
 protected:
  bool batch() const override { return false; }
};

TEST_F(CPGSocketAckBurstTest, WhatOneReadBurstDrawsGoesAtItsCloseAndAStrayOpenIsMadeGoodByTheNextClose) {
  auto blocks = catchBlocks(16);
  ASSERT_EQ(blocks.size(), 16u);
  // Outside a burst every block behind the hole draws its own ack.
  feedAll(blocks, {3, 8, 9, 10, 11, 12, 13, 14, 15});
  EXPECT_EQ(acks().size(), 4u);
  b.tap.clear();
  b.layer->SockEventBurst(true);
  for (unsigned i = 8; i < 12; ++i) feed(blocks[i]);
  EXPECT_TRUE(acks().empty());
  b.layer->SockEventBurst(false);
  auto got = acks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ackNo, 3u);
  EXPECT_EQ(got[0].ackNo + got[0].span - 1, 11u);
  // An open whose close went astray: the next burst's close sends all.
  b.tap.clear();
  b.layer->SockEventBurst(true);
  feed(blocks[12]);
  b.layer->SockEventBurst(true);
  feed(blocks[13]);
  b.layer->SockEventBurst(false);
  got = acks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ackNo + got[0].span - 1, 13u);
  // A close with no open sends nothing and holds nothing back.
  b.tap.clear();
  b.layer->SockEventBurst(false);
  EXPECT_TRUE(acks().empty());
  feed(blocks[14]);
  EXPECT_EQ(acks().size(), 1u);
}

// Over a lossy, reordering wire with half the acks lost as well, both sides
// taking held batches: the stream arrives byte-exact, with fewer acks than
// blocks.
class CPGSocketAckBatchLossTest : public LossyPair {};

TEST_F(CPGSocketAckBatchLossTest, ALossyStreamWithHalfItsAcksLostArrivesByteExact) {
  pgharness::ImpairConfig ic = lossy(56);
  PGSocketConfig cfg = windowConfig(128, 160, 64);
  cfg.uOption = 0x0100;
  open(ic, cfg);
  unsigned acks = 0, blocks = 0;
  b.tap.drop = [&](const uint8_t *dg, uint32_t len) {
    if (len < 2 || dg[1] != kPGSessAck) return false;
    return ++acks % 2 == 0;
  };
  a.tap.drop = [&](const uint8_t *dg, uint32_t len) {
    if (len >= 2 && dg[1] == kPGSessData) ++blocks;
    return false;
  };
  campaign(96u << 10);
  EXPECT_GT(blocks, 0u);
  EXPECT_LT(acks, blocks);
}

}  // namespace
