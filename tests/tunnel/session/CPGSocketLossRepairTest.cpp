// Loss repair of the session layer on the fake clock: a stream of blocks
// over a path of 20 ms each way, with chosen datagrams dropped (blocks, their
// resends, acknowledgements). Each loss pattern must cost only the round
// trips its repair needs, never a stalled window or a long time-out.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PGWire.h"
#include "PGWireSession.h"
#include "SessionTestKit.h"

namespace {

using sesstest::LossyPair;
using sesstest::msg;

constexpr uint32_t kOneWayMs = 20;
constexpr uint32_t kRttMs = 2 * kOneWayMs;
constexpr uint64_t kBytes = 600u << 10;
constexpr uint32_t kLastNo = uint32_t(kBytes / kPGSockMduDefault) - 1;  // blocks of the default MDU

// Which datagrams to drop: transmissions of blocks (number, 0 for the first
// send, 1 for the first resend, ...), every nth first transmission, the
// acknowledgements sent in a span of fake time or every nth of them.
struct Pattern {
  const char *name;
  std::set<std::pair<uint32_t, uint32_t>> blocks;
  uint32_t every = 0;  // every nth block's first transmission
  uint32_t ackFromMs = 0, ackToMs = 0;
  bool tail = false;      // the last block's first two transmissions
  uint32_t allowRtts;     // round trips above the loss-free run at most
  uint32_t ackEvery = 0;  // every nth acknowledgement
};

class CPGSocketLossRepairTest : public LossyPair {
 protected:
  // Streams kBytes from alpha to beta in priority 2; the fake milliseconds
  // until beta holds them all, or 0 when they never came.
  uint32_t run(const Pattern &p) {
    pgharness::ImpairConfig ic;
    ic.delayMs = kOneWayMs;
    open(ic, sesstest::windowConfig(128, 160, 64));
    unsigned idA = 0, idB = 0;
    connect(idA, idB);
    if (HasFatalFailure()) return 0;
    std::map<uint32_t, uint32_t> sends;
    a.tap.drop = [&](const uint8_t *dg, uint32_t len) {
      if (len < kPGSockBlockHead || dg[1] != kPGSessData || dg[3] != 2) return false;
      const uint32_t no = pgWireGet32(dg + 8);
      const uint32_t k = sends[no]++;
      if (p.blocks.count({no, k})) return true;
      if (p.every && k == 0 && no % p.every == p.every - 1) return true;
      return p.tail && no == kLastNo && k < 2;
    };
    const uint32_t start = now;
    uint32_t acks = 0;
    b.tap.drop = [&](const uint8_t *dg, uint32_t len) {
      if (len < 2 || dg[1] != kPGSessAck) return false;
      if (p.ackEvery && ++acks % p.ackEvery == 0) return true;
      return now - start >= p.ackFromMs && now - start < p.ackToMs;
    };
    std::vector<uint8_t> buf(8 << 10, 0x3C), out(8 << 10);
    uint64_t sent = 0, got = 0;
    for (int i = 0; i < 3000 && got < kBytes; ++i) {
      while (sent < kBytes) {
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
      }
    }
    a.tap.drop = nullptr;
    b.tap.drop = nullptr;
    EXPECT_EQ(got, kBytes);
    return got == kBytes ? now - start : 0;
  }
};

TEST_F(CPGSocketLossRepairTest, EachLossPatternCostsOnlyTheRoundTripsOfItsRepair) {
  const uint32_t clean = run({"none", {}, 0, 0, 0, false, 0});
  ASSERT_GT(clean, 0u);
  TearDown();
  const Pattern patterns[] = {
      {"single loss", {{200, 0}}, 0, 0, 0, false, 1},
      {"burst of 8",
       {{200, 0}, {201, 0}, {202, 0}, {203, 0}, {204, 0}, {205, 0}, {206, 0}, {207, 0}},
       0,
       0,
       0,
       false,
       1},
      {"resend lost too", {{200, 0}, {200, 1}}, 0, 0, 0, false, 2},
      {"resend lost twice", {{200, 0}, {200, 1}, {200, 2}}, 0, 0, 0, false, 3},
      {"5 % of the blocks", {}, 20, 0, 0, false, 6},
      {"acks lost for a round trip", {{200, 0}}, 0, 200, 200 + kRttMs, false, 4},
      {"the last block and its resend", {}, 0, 0, 0, true, 8},
      // Blocks that arrived behind a hole, whose acks were lost, must not
      // hold the window while the hole is repaired.
      {"5 % of the blocks, half the acks", {}, 20, 0, 0, false, 6, 2},
      {"5 % of the blocks, a third of the acks", {}, 20, 0, 0, false, 6, 3},
  };
  for (const Pattern &p : patterns) {
    SCOPED_TRACE(p.name);
    const uint32_t took = run(p);
    EXPECT_GT(took, 0u);
    EXPECT_LE(took, clean + p.allowRtts * kRttMs) << "loss-free: " << clean << " ms";
    TearDown();
  }
}

}  // namespace

// The resend time-out, the windows of a long path and a full send buffer,
// on the fake clock.
class CPGSocketResendTimerTest : public LossyPair {
 protected:
  // Streams bytes from alpha to beta in priority 2 (calling each() after
  // every step); the fake milliseconds until beta holds them all, or 0 when
  // they never came.
  uint32_t stream(unsigned idA, unsigned idB, uint64_t bytes, const std::function<void()> &each = {}) {
    std::vector<uint8_t> buf(8 << 10, 0x3C), out(8 << 10);
    uint64_t sent = 0, got = 0;
    const uint32_t start = now;
    for (int i = 0; i < 5000 && got < bytes; ++i) {
      while (sent < bytes) {
        PGSocketMsg m = msg(buf, 2, 9, 2);
        m.uLen = uint32_t(std::min<uint64_t>(buf.size(), bytes - sent));
        if (a.layer->Send(idA, &m, 0) <= 0) break;
        sent += m.uLen;
      }
      step();
      if (each) each();
      for (;;) {
        PGSocketMsg r = msg(out, 2, 0, 0xFFFF);
        const int n = b.layer->Receive(idB, &r, 0);
        if (n <= 0) break;
        got += uint64_t(n);
      }
    }
    EXPECT_EQ(got, bytes);
    return got == bytes ? now - start : 0;
  }
  static bool isData(const uint8_t *dg, uint32_t len) {
    return len >= kPGSockBlockHead && dg[1] == kPGSessData && dg[3] == 2;
  }
};

TEST(CPGSocketRtoTest, TheTimeOutIsTheRoundTripPlusItsVariationWithinBounds) {
  struct Case {
    uint32_t srtt, varX4, rto;
  } cases[] = {{0, 0, kPGSockRtoMin}, {1, 0, kPGSockRtoMin},    {4, 1, 6}, {4, 8, 12}, {20, 3, 23},
               {20, 40, 60},          {200, 400, kPGSockRtoMax}};
  for (const Case &c : cases)
    EXPECT_EQ(CPGSocket::RtoFor(c.srtt, c.varX4), c.rto) << c.srtt << " " << c.varX4;
}

// A lost last block has nothing behind it to show the gap: the probe goes
// after the time-out, which follows the path's round trip instead of a
// fixed number of 50 ms passes.
TEST_F(CPGSocketResendTimerTest, ALostLastBlockIsRepairedAfterATimeOutThatFollowsTheRoundTrip) {
  for (const uint32_t oneWay : {20u, 100u}) {
    SCOPED_TRACE(oneWay);
    pgharness::ImpairConfig ic;
    ic.delayMs = oneWay;
    open(ic, sesstest::windowConfig(128, 160, 64));
    unsigned idA = 0, idB = 0;
    ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
    // Enough traffic to time the round trip.
    for (int i = 0; i < 6; ++i) ASSERT_GT(stream(idA, idB, 20000), 0u);
    const PGSocketLink l = a.layer->LinkOf(idA);
    const uint32_t rtt = 2 * oneWay / 10;
    EXPECT_GE(l.srtt, rtt - 1);
    EXPECT_LE(l.srtt, rtt + 2);
    EXPECT_GE(l.rto, std::max(l.srtt + kPGSockRtoSlack, kPGSockRtoMin));
    EXPECT_LE(l.rto, 2 * l.srtt + 4);
    bool dropped = false;
    a.tap.drop = [&](const uint8_t *dg, uint32_t len) {
      if (!isData(dg, len) || dropped) return false;
      return dropped = true;
    };
    const uint32_t took = stream(idA, idB, 500);
    EXPECT_TRUE(dropped);
    // The block, the time-out, the probe and its repair: a round trip and a
    // half besides the time-out, and a tick of each step.
    EXPECT_LE(took, 10 * l.rto + 2 * 2 * oneWay + 30) << "time-out " << l.rto << " ticks";
    TearDown();
  }
}

// On a long path the window is not held at half the configured queue: it
// follows what the path delivers, random loss or not, and the rings grow
// with it (the receiver's while blocks wait behind a gap).
TEST_F(CPGSocketResendTimerTest, ALongPathsWindowGrowsWithItsBandwidthDespiteRandomLoss) {
  for (const double loss : {0.05, 0.10}) {
    SCOPED_TRACE(loss);
    pgharness::ImpairConfig ic;
    ic.seed = 45;
    ic.delayMs = 20;
    ic.loss = loss;
    open(ic, sesstest::windowConfig(128, 160, 64));
    unsigned idA = 0, idB = 0;
    ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
    const uint64_t bytes = 4u << 20;
    const uint32_t took = stream(idA, idB, bytes);
    ASSERT_GT(took, 0u);
    EXPECT_GT(a.layer->LinkOf(idA).pathWnd, 4 * 64u);
    // Held at 64 blocks in a round trip of 40 ms it would take 2.6 s.
    EXPECT_LT(took, 1600u);
    TearDown();
  }
}

// A full send buffer refuses a datagram: the block goes again from the next
// tick, without waiting for the resend time-out and without backing the path
// off. Blocks are sent after the section lock, so the blocks behind a refused
// one have already gone and the peer sees a hole; a few resends of refused
// blocks are then taken for lost before their acknowledgement comes, but far
// fewer than the refusals.
TEST_F(CPGSocketResendTimerTest, ABlockTheFullSendBufferRefusedGoesLaterAndIsNotRepaired) {
  pgharness::ImpairConfig ic;
  ic.delayMs = 20;
  open(ic, sesstest::windowConfig(128, 160, 64));
  unsigned idA = 0, idB = 0;
  ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
  const uint32_t clean = stream(idA, idB, 300u << 10);
  ASSERT_GT(clean, 0u);
  std::map<uint32_t, uint32_t> went;
  uint32_t refused = 0, steps = 0;
  a.tap.drop = [&](const uint8_t *dg, uint32_t len) {
    if (isData(dg, len)) ++went[pgWireGet32(dg + 8)];
    return false;
  };
  // Every second datagram is refused for 20 ticks, then none.
  a.tap.full = [&](const uint8_t *dg, uint32_t len) {
    if (!isData(dg, len) || steps < 2 || steps >= 22) return false;
    return ++refused % 2 == 0;
  };
  const uint32_t took = stream(idA, idB, 300u << 10, [&] { ++steps; });
  ASSERT_GT(took, 0u);
  EXPECT_GT(refused, 40u);
  uint32_t again = 0;
  for (const auto &[no, n] : went) again += n - 1;
  EXPECT_LE(again, refused / 4) << "blocks sent more than once";
  EXPECT_LE(took, clean + 2 * kRttMs);
}
