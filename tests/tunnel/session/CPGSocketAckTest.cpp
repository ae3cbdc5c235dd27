// Reliable delivery: acknowledgements of the receive ring (in order, out of
// order, duplicates), a lossy, duplicating and reordering network carrying
// every priority byte-exact, and the give-up of a session whose peer went
// silent.

#include <cstdlib>
#include <cstring>

#include "PGWireSession.h"
#include "SessionTestKit.h"

using namespace sesstest;

namespace {

class CPGSocketAckTest : public Pair {
 protected:
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(64, 64, 32)); }
  PGSocketConfig *cfgB() override { return &(m_b = windowConfig(64, 64, 32)); }

  // The last ack beta sent.
  PGSessAck lastAck() {
    auto acks = b.tap.sent(kPGSessAck);
    PGSessAck out;
    if (acks.empty()) return out;
    EXPECT_TRUE(pgSessAckDecode(acks.back().data(), acks.back().size(), out));
    return out;
  }
  // Hands alpha an ack as if beta had sent it.
  void feedAck(unsigned idA, const PGSessAck &ack) {
    std::vector<uint8_t> wire(kPGSessAckLongSize), mem(2048);
    ASSERT_GT(pgSessAckEncode(ack, wire.data(), wire.size()), 0u);
    std::memcpy(mem.data() + 64, wire.data(), wire.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(wire.size())};
    a.layer->SockEventData(&b.addr, &buf, idA, 1, 0);
    a.layer->RunDispatch();
  }
  // A long gap ack with beta's cookie for alpha (after a real ack).
  PGSessAck gapAck(uint32_t ackNo, uint16_t span, uint16_t start, uint16_t length) {
    PGSessAck ack;
    ack.recvCookie = m_cookieA;
    ack.gap = 1;
    ack.ackNo = ackNo;
    ack.freeSlots = 32;
    ack.span = span;
    ack.longForm = true;
    ack.rangeStart = start;
    ack.rangeLen = length;
    return ack;
  }
  // Two blocks go and are acknowledged, so the unit knows its path; then
  // the probe spacing has passed.
  void warmUp(unsigned idA) {
    std::vector<uint8_t> d(8, 1);
    for (int i = 0; i < 2; ++i) {
      PGSocketMsg m = msg(d, 0);
      ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
    }
    step(15);
    ASSERT_EQ(lastAck().ackNo, 2u);
    m_cookieA = lastAck().recvCookie;
  }
  std::vector<uint32_t> sentNumbers() {
    std::vector<uint32_t> out;
    for (const auto &dg : a.tap.sent(kPGSessData)) out.push_back(pgWireGet32(dg.data() + 8));
    return out;
  }
  void closeBoth(unsigned idA, unsigned idB) {
    a.tap.blackhole = b.tap.blackhole = false;
    a.layer->Delete(idA);
    b.layer->Delete(idB);
    a.layer->RunDispatch();
    b.layer->RunDispatch();
    a.node.clear();
    b.node.clear();
  }
  PGSocketConfig m_a{}, m_b{};
  uint32_t m_cookieA = 0;
};

TEST_F(CPGSocketAckTest, AcksReportTheReadyRunTheGapAndTheMissingRange) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  auto blocks = catchBlocks(idA, 8);
  ASSERT_EQ(blocks.size(), 8u);
  auto withReq = [](std::vector<uint8_t> dg) {
    dg[2] |= 0x01;
    return dg;
  };
  b.tap.clear();
  for (int i = 0; i < 6; ++i) feedB(idB, withReq(blocks[i]));
  PGSessAck ack = lastAck();
  EXPECT_EQ(ack.ackNo, 6u);
  EXPECT_EQ(ack.gap, 0);
  EXPECT_EQ(ack.span, 0);
  feedB(idB, blocks[7]);  // 6 is missing
  ack = lastAck();
  EXPECT_EQ(ack.ackNo, 6u);
  EXPECT_EQ(ack.gap, 1);
  EXPECT_EQ(ack.span, 2);
  ASSERT_TRUE(ack.longForm);
  EXPECT_EQ(ack.rangeStart, 0);
  EXPECT_EQ(ack.rangeLen, 1);
  // A duplicate of a ready block is acknowledged only when it asks for it.
  const std::size_t before = b.tap.sent(kPGSessAck).size();
  std::vector<uint8_t> plain = blocks[2];
  plain[2] &= ~0x01;
  feedB(idB, plain);
  EXPECT_EQ(b.tap.sent(kPGSessAck).size(), before);
  feedB(idB, withReq(blocks[2]));
  EXPECT_EQ(b.tap.sent(kPGSessAck).size(), before + 1);
  // The missing block closes the gap: everything up to 8 is ready.
  feedB(idB, blocks[6]);
  ack = lastAck();
  EXPECT_EQ(ack.ackNo, 8u);
  EXPECT_EQ(ack.gap, 0);
  EXPECT_EQ(ack.span, 0);
}

TEST_F(CPGSocketAckTest, AFullRingClosesTheWindowAndTakingAMessageReopensIt) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  fillRing(idA);
  EXPECT_EQ(lastAck().freeSlots, 0);
  b.tap.clear();
  std::vector<uint8_t> out(8);
  PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
  ASSERT_EQ(b.layer->Receive(idB, &r, 0), 8);
  b.layer->RunDispatch();
  EXPECT_EQ(lastAck().freeSlots, 1);
  // The reopened window repeats on the delayed-ack timer until data comes.
  a.tap.blackhole = true;
  step(80);  // 16 passes: three repeats
  EXPECT_GE(b.tap.sent(kPGSessAck).size(), 4u);
}

// A ring its owner does not empty closes the window, and the blocks the
// sender had on their way meanwhile are refused. Once the owner takes and
// the window opens again, those blocks go again at once: they waited for
// resend time-outs backed off to seconds, one block each, and with 32
// forwarded connections on one peer their transfers stalled for seconds at
// a time.
class CPGSocketWindowReopenTest : public Pair {
 protected:
  // Alpha's send ring far beyond beta's 64-block ring, its first window
  // within it.
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(512, 64, 32)); }
  PGSocketConfig *cfgB() override { return &(m_b = windowConfig(64, 64, 64)); }
  PGSocketConfig m_a{}, m_b{};
};

TEST_F(CPGSocketWindowReopenTest, BlocksRefusedByAFullRingComeAgainOnceItsOwnerTakes) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<uint8_t> d(8, 1);
  for (uint8_t i = 0; i < 200; ++i) {
    d[0] = i;
    PGSocketMsg m = msg(d, 0);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
  }
  // Beta's node takes nothing for two seconds: its ring fills and stays full.
  step(200);
  // Then it takes everything, in order: the rest comes within ten seconds
  // of steps.
  std::vector<uint8_t> out(8);
  unsigned taken = 0;
  for (unsigned steps = 0; taken < 200 && steps < 1000;) {
    PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
    const int got = b.layer->Receive(idB, &r, 0);
    if (got == 0) {
      step();
      ++steps;
      continue;
    }
    ASSERT_EQ(got, 8);
    ASSERT_EQ(out[0], uint8_t(taken));
    ++taken;
  }
  EXPECT_EQ(taken, 200u);
}

TEST_F(CPGSocketAckTest, ASilentPeerDropsTheSessionAtTheTryLimitOrTheSocketTimeout) {
  for (const unsigned timeout : {0u, 2u}) {
    SCOPED_TRACE(timeout);
    unsigned idA = 0, idB = 0;
    a.node.clear();
    b.node.clear();
    connect(idA, idB);
    if (timeout) {
      ASSERT_EQ(a.layer->SetSockTimeout(idA, timeout), 0);
    }
    b.tap.blackhole = true;
    a.tap.blackhole = true;
    std::vector<uint8_t> d(100, 1);
    PGSocketMsg m = msg(d, 1);
    ASSERT_EQ(a.layer->Send(idA, &m, 0), 100);
    const unsigned passes = timeout ? timeout * 20 : a.layer->TryLimit();
    step(passes * 5 - 10);
    EXPECT_EQ(a.layer->SockState(idA), 2);
    step(20);
    EXPECT_EQ(a.layer->SockState(idA), 0);
    EXPECT_FALSE(a.node.events(kPGSockEvReport).empty());
    a.layer->Delete(idA);
    b.layer->Delete(idB);
    a.tap.blackhole = b.tap.blackhole = false;
    a.layer->RunDispatch();
    b.layer->RunDispatch();
  }
}

TEST_F(CPGSocketAckTest, AcksOutsideTheSentSpanRestartTheHandshakePastTheirLimits) {
  // The peer speaks the multipath flag, so the below limit is the send ring
  // (64) and the above limit min(4, sent count).
  struct Case {
    int32_t offset;  // from the first unsent number (above) or the base (below)
    unsigned limit;
  } cases[] = {{-1, 64}, {1, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    unsigned idA = 0, idB = 0;
    a.node.clear();
    b.node.clear();
    connect(idA, idB);
    std::vector<uint8_t> d(8, 1);
    for (int i = 0; i < 6; ++i) {
      PGSocketMsg m = msg(d, 0);
      ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
    }
    step(5);
    auto acks = b.tap.sent(kPGSessAck);
    ASSERT_FALSE(acks.empty());
    PGSessAck ack;
    ASSERT_TRUE(pgSessAckDecode(acks.back().data(), acks.back().size(), ack));
    ASSERT_EQ(ack.ackNo, 6u);
    // Six more blocks go out but never arrive.
    b.tap.clear();
    a.tap.blackhole = true;
    for (int i = 0; i < 6; ++i) {
      PGSocketMsg m = msg(d, 0);
      ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
    }
    a.layer->RunDispatch();
    ack.ackNo = c.offset < 0 ? 6u + uint32_t(c.offset) : 12u + uint32_t(c.offset);
    ack.gap = 0;
    std::vector<uint8_t> wire(kPGSessAckLongSize);
    ASSERT_GT(pgSessAckEncode(ack, wire.data(), wire.size()), 0u);
    std::vector<uint8_t> mem(2048);
    auto feedAck = [&] {
      std::memcpy(mem.data() + 64, wire.data(), wire.size());
      PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(wire.size())};
      a.layer->SockEventData(&b.addr, &buf, idA, 1, 0);
    };
    for (unsigned i = 0; i < c.limit; ++i) feedAck();
    a.layer->RunDispatch();
    EXPECT_EQ(a.layer->SockState(idA), 2);
    feedAck();
    EXPECT_EQ(a.layer->SockState(idA), 0);
    a.tap.blackhole = false;
    a.layer->Delete(idA);
    b.layer->Delete(idB);
    a.layer->RunDispatch();
    b.layer->RunDispatch();
  }
}

TEST_F(CPGSocketAckTest, ARangeAckMarksOnlyTheBlocksItNamesMissing) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<uint8_t> d(8, 1);
  for (int i = 0; i < 2; ++i) {
    PGSocketMsg m = msg(d, 0);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
  }
  step(5);
  PGSessAck ack = lastAck();
  ASSERT_EQ(ack.ackNo, 2u);
  // Blocks 2 to 11 go out and are lost; the peer then reports holding
  // everything below 5 and some of what follows.
  auto blocks = catchBlocks(idA, 10);
  ASSERT_EQ(blocks.size(), 10u);
  struct Case {
    uint16_t start, length;
    std::vector<uint32_t> resent;
  } cases[] = {
      {2, 0, {}},      // 6 arrived right behind a run of held blocks: nothing is missing
      {0, 1, {5}},     // 5 is missing
      {3, 2, {8, 9}},  // 7 arrived, 8 and 9 are missing
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start * 100 + c.length);
    ack.ackNo = 5;
    ack.gap = 1;
    ack.longForm = true;
    ack.rangeStart = c.start;
    ack.rangeLen = c.length;
    std::vector<uint8_t> wire(kPGSessAckLongSize), mem(2048);
    ASSERT_GT(pgSessAckEncode(ack, wire.data(), wire.size()), 0u);
    std::memcpy(mem.data() + 64, wire.data(), wire.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(wire.size())};
    a.tap.clear();
    a.layer->SockEventData(&b.addr, &buf, idA, 1, 0);
    a.layer->RunDispatch();
    std::vector<uint32_t> resent;
    for (const auto &dg : a.tap.sent(kPGSessData)) resent.push_back(pgWireGet32(dg.data() + 8));
    EXPECT_EQ(resent, c.resent);
  }
}

TEST_F(CPGSocketAckTest, ABlockWithNoGapBelowItReportsTheNearestMissingRunAgain) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  auto blocks = catchBlocks(idA, 12);
  ASSERT_EQ(blocks.size(), 12u);
  // Ready run 0-1; 2 and 5 are missing.
  struct Feed {
    uint32_t no;
    uint16_t start, length;
  } feeds[] = {
      {0, 0, 0}, {1, 0, 0}, {3, 0, 1},  // opens the run at 2
      {4, 0, 1},                        // nothing missing right below: 2 again
      {6, 3, 1},                        // opens the run at 5
      {7, 3, 1},                        // the nearest run, 5
      {8, 3, 1},
  };
  b.tap.clear();
  for (const Feed &f : feeds) {
    SCOPED_TRACE(f.no);
    std::vector<uint8_t> dg = blocks[f.no];
    dg[2] |= 0x01;
    feedB(idB, dg);
    const PGSessAck ack = lastAck();
    ASSERT_TRUE(ack.longForm);
    EXPECT_EQ(ack.rangeStart, f.start);
    EXPECT_EQ(ack.rangeLen, f.length);
  }
  EXPECT_EQ(lastAck().ackNo, 2u);
  EXPECT_EQ(lastAck().span, 7u);
}

TEST_F(CPGSocketAckTest, AGapAckTimesTheProbeButNeverOneThatWasResent) {
  for (const bool resent : {false, true}) {
    SCOPED_TRACE(resent);
    unsigned idA = 0, idB = 0;
    connect(idA, idB);
    ASSERT_NO_FATAL_FAILURE(warmUp(idA));
    const uint32_t srtt = a.layer->LinkOf(idA).srtt;
    auto blocks = catchBlocks(idA, 6);
    ASSERT_EQ(blocks.size(), 6u);
    ASSERT_EQ(a.layer->LinkOf(idA).probeNo, 2u);
    if (resent) {
      feedAck(idA, gapAck(2, 2, 0, 1));  // 2 is missing: it goes again
      ASSERT_EQ(sentNumbers().back(), 2u);
      EXPECT_EQ(a.layer->LinkOf(idA).probeNo, kPGSockNoNumber);
    }
    step(30);
    // 2 arrived and ends the in-order run; 3 and 4 are missing.
    feedAck(idA, gapAck(3, 3, 0, 2));
    const PGSocketLink l = a.layer->LinkOf(idA);
    EXPECT_EQ(l.probeNo, kPGSockNoNumber);
    if (resent) {
      EXPECT_EQ(l.srtt, srtt);
    } else {
      EXPECT_EQ(l.srtt, 30u);  // a longer sample is taken as it is
    }
    closeBoth(idA, idB);
  }
}

TEST_F(CPGSocketAckTest, AResendIsSentAgainOnceBlocksSentAfterItHaveArrived) {
  // Block 2 is resent while 2-9 are out; 10-13 follow. The peer's highest
  // block says whether the resend should have arrived.
  struct Case {
    uint16_t span;  // from 2: the peer holds block 2 + span - 1
    bool again;
  } cases[] = {{9, false}, {10, false}, {11, true}, {12, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.span);
    unsigned idA = 0, idB = 0;
    connect(idA, idB);
    ASSERT_NO_FATAL_FAILURE(warmUp(idA));
    ASSERT_EQ(catchBlocks(idA, 8).size(), 8u);
    feedAck(idA, gapAck(2, 2, 0, 1));
    ASSERT_EQ(sentNumbers().back(), 2u);
    std::vector<uint8_t> d(8, 1);
    for (int i = 0; i < 4; ++i) {
      PGSocketMsg m = msg(d, 0);
      ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
    }
    a.layer->RunDispatch();
    a.tap.clear();
    feedAck(idA, gapAck(2, c.span, 0, 1));
    const std::vector<uint32_t> resent = sentNumbers();
    EXPECT_EQ(!resent.empty() && resent.front() == 2u, c.again);
    // Everything up to the peer's highest block has left the flight (held
    // or lost); what stays are the blocks sent after it (up to 13), and
    // block 2 when it went again at once.
    const uint32_t top = 2u + c.span - 1;
    EXPECT_EQ(a.layer->PathsOf(idA).paths.at(0).inFlight, 13u - top + (c.again ? 1u : 0u));
    closeBoth(idA, idB);
  }
}

// Wide rings: one acknowledgement can confirm more messages than the event
// queue holds.
class CPGSocketSendResultTest : public Pair {
 protected:
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(256, 256, 256)); }
  PGSocketConfig *cfgB() override { return &(m_b = windowConfig(256, 256, 256)); }
  PGSocketConfig m_a{}, m_b{};
};

// The owner counts its confirmed bytes from the send results: every message
// an acknowledgement confirms gets its result, however many one ack covers
// (a full event queue holds the rest back for the next cycle; dropping them
// left a transfer waiting for bytes that had long arrived).
TEST_F(CPGSocketSendResultTest, OneAckConfirmingMoreMessagesThanTheEventQueueHoldsReportsEachOne) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  const unsigned queue = a.layer->TableSizes().events;
  const unsigned count = queue * 2 + 22;
  ASSERT_LE(count, 256u);
  b.tap.blackhole = true;  // beta's acks are kept, not sent
  a.node.clear();
  std::vector<uint8_t> d(8, 1);
  for (unsigned i = 0; i < count; ++i) {
    PGSocketMsg m = msg(d, 3, 9, 3, 700 + i);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
  }
  std::vector<uint8_t> last;
  for (int i = 0; i < 50; ++i) {
    step();
    const auto acks = b.tap.sent(kPGSessAck);
    PGSessAck ack;
    if (!acks.empty() && pgSessAckDecode(acks.back().data(), acks.back().size(), ack) && ack.ackNo == count) {
      last = acks.back();
      break;
    }
  }
  ASSERT_FALSE(last.empty()) << "beta never held every block";
  ASSERT_TRUE(a.node.events(kPGSockEvSendResult).empty());
  std::vector<uint8_t> mem(2048);
  std::memcpy(mem.data() + 64, last.data(), last.size());
  PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(last.size())};
  a.layer->SockEventData(&b.addr, &buf, idA, 1, 0);
  a.layer->RunDispatch();
  const std::vector<Event> results = a.node.events(kPGSockEvSendResult);
  ASSERT_EQ(results.size(), count);
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(results[i].v2, 8u);       // the message's payload bytes
    EXPECT_EQ(results[i].v3, 700 + i);  // its send handle, in order
  }
}

// A handshake restart whose reply shows the peer holds more messages than
// the event queue takes reports each of them too: they leave the queue the
// way acknowledged blocks do (the results were pushed at once and those
// beyond the queue's room were lost).
TEST_F(CPGSocketSendResultTest, ARestartFindingMoreMessagesHeldThanTheEventQueueHoldsReportsEachOne) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  const unsigned queue = a.layer->TableSizes().events;
  const unsigned count = queue * 2 + 22;
  ASSERT_LE(count, 256u);
  b.tap.blackhole = true;  // beta's acks never reach alpha
  a.node.clear();
  std::vector<uint8_t> d(8, 1);
  for (unsigned i = 0; i < count; ++i) {
    PGSocketMsg m = msg(d, 3, 9, 3, 700 + i);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
  }
  bool held = false;
  for (int i = 0; i < 50 && !held; ++i) {
    step();
    const auto acks = b.tap.sent(kPGSessAck);
    PGSessAck ack;
    held =
        !acks.empty() && pgSessAckDecode(acks.back().data(), acks.back().size(), ack) && ack.ackNo == count;
  }
  ASSERT_TRUE(held) << "beta never held every block";
  ASSERT_TRUE(a.node.events(kPGSockEvSendResult).empty());
  b.tap.blackhole = false;
  ASSERT_EQ(a.layer->Reconnect(idA), 0);
  for (int i = 0; i < 100 && a.node.events(kPGSockEvSendResult).size() < count; ++i) step();
  const std::vector<Event> results = a.node.events(kPGSockEvSendResult);
  ASSERT_EQ(results.size(), count);
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(results[i].v2, 8u);       // the message's payload bytes
    EXPECT_EQ(results[i].v3, 700 + i);  // its send handle, in order
  }
}

TEST(CPGSocketResendIntervalTest, TheResendIntervalFollowsTheRoundTrip) {
  const std::pair<uint32_t, uint32_t> table[] = {{0, 3},  {1, 3},   {5, 3},   {6, 3},   {20, 6},
                                                 {30, 9}, {59, 16}, {60, 17}, {100, 25}};
  for (const auto &[rtt, passes] : table) EXPECT_EQ(CPGSocket::ResendIntervalFor(rtt), passes) << rtt;
}

class CPGSocketDeliveryTest : public LossyPair {};

TEST_F(CPGSocketDeliveryTest, LossDuplicatesAndReorderingLoseNothingInAnyPriority) {
  // CI runs a bounded sample of seeds and bytes; PG_LONG_CAMPAIGN=1 carries
  // 20 MB.
  const bool full = std::getenv("PG_LONG_CAMPAIGN") != nullptr;
  for (const uint32_t seed : {38u, 7u}) {
    SCOPED_TRACE(seed);
    open(lossy(seed), wide());
    campaign(full ? 5ull << 20 : 256u << 10);
    const pgharness::ImpairStats st = m_net->stats();
    EXPECT_GT(st.dropped, 0u);
    EXPECT_GT(st.duplicated, 0u);
    EXPECT_GT(st.reordered, 0u);
    TearDown();
  }
}

TEST_F(CPGSocketDeliveryTest, LossOnALongPathNeverHoldsDeliveryForLong) {
  // 5 % loss each way, 20 ms each way: lost blocks, lost resends and lost
  // range reports are all repaired within a few round trips, not on the
  // resend timer.
  pgharness::ImpairConfig ic;
  ic.seed = 38;
  ic.loss = 0.05;
  ic.delayMs = 20;
  open(ic, windowConfig(1024, 1280, 512));
  unsigned idA = 0, idB = 0;
  ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
  std::vector<uint8_t> buf(64 << 10, 0x5A), out(64 << 10);
  const uint64_t total = 2u << 20;
  uint64_t sent = 0, got = 0;
  uint32_t last = now, longest = 0;
  for (int i = 0; i < 10000 && got < total; ++i) {
    while (sent < total) {
      PGSocketMsg m = msg(buf, 2, 9, 2);
      if (a.layer->Send(idA, &m, 0) <= 0) break;
      sent += m.uLen;
    }
    step();
    for (;;) {
      PGSocketMsg r = msg(out, 2, 0, 0xFFFF);
      const int n = b.layer->Receive(idB, &r, 0);
      if (n <= 0) break;
      got += uint64_t(n);
      longest = std::max(longest, now - last);
      last = now;
    }
  }
  EXPECT_EQ(got, total);
  EXPECT_LE(longest, 200u) << "ms without a message";
  EXPECT_GT(m_net->stats().dropped, 100u);
}

TEST_F(CPGSocketDeliveryTest, AHandshakeRestartMidwayResumesWithNothingLostOrTwice) {
  open(lossy(11), wide());
  campaign(128u << 10, 100u << 10);
}

TEST_F(CPGSocketDeliveryTest, TheRoundTripSetsTheResendIntervalAndThePacedWindow) {
  struct Case {
    uint32_t oneWayMs;
  } cases[] = {{0}, {100}, {500}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.oneWayMs);
    pgharness::ImpairConfig ic;
    ic.delayMs = c.oneWayMs;
    open(ic, wide());
    unsigned idA = 0, idB = 0;
    ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
    std::vector<uint8_t> d(3000, 4);
    for (int i = 0; i < 4; ++i) {
      PGSocketMsg m = msg(d, 1);
      ASSERT_EQ(a.layer->Send(idA, &m, 0), 3000);
      step(2 * c.oneWayMs / 10 + 30);
    }
    const PGSocketLink l = a.layer->LinkOf(idA);
    const uint32_t rtt = 2 * c.oneWayMs / 10;
    EXPECT_GE(l.srtt, std::max<uint32_t>(rtt, 2) - 1);
    EXPECT_LE(l.srtt, rtt + 2);
    EXPECT_EQ(l.resendInterval, CPGSocket::ResendIntervalFor(l.srtt));
    EXPECT_EQ(l.sendWnd, std::max<uint32_t>(std::min<uint32_t>(64 / l.srtt, 112), 64));
    PGSocketStat st[4];
    ASSERT_EQ(a.layer->GetSockStat(idA, st), 0);
    EXPECT_EQ(st[1].rttMs, l.srtt * 10);
    TearDown();
  }
}

}  // namespace
