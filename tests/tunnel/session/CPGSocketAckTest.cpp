// Reliable delivery: acknowledgements of the receive ring (in order, out of
// order, duplicates), a lossy, duplicating and reordering network carrying
// every priority byte-exact, and the give-up of a session whose peer went
// silent.

#include <cstdlib>

#include "PGWireSession.h"
#include "SessionTestKit.h"

using namespace sesstest;

namespace {

PGSocketConfig windowConfig(uint16_t send, uint16_t recv, uint16_t wnd) {
  PGSocketConfig c{};
  for (auto &s : c.usSendSize) s = send;
  for (auto &s : c.usRecvSize) s = recv;
  for (auto &w : c.usInitWnd) w = wnd;
  return c;
}

class CPGSocketAckTest : public Pair {
 protected:
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(64, 64, 32)); }
  PGSocketConfig *cfgB() override { return &(m_b = windowConfig(64, 64, 32)); }

  // The data blocks alpha would send, caught before they reach beta.
  std::vector<std::vector<uint8_t>> catchBlocks(unsigned idA, unsigned count) {
    a.tap.blackhole = true;
    a.tap.clear();
    std::vector<uint8_t> d(8, 1);
    for (unsigned i = 0; i < count; ++i) {
      PGSocketMsg m = msg(d, 0);
      EXPECT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
    }
    a.layer->RunDispatch();
    return a.tap.sent(kPGSessData);
  }
  void feed(unsigned idB, std::vector<uint8_t> dg) {
    std::vector<uint8_t> mem(2048);
    std::memcpy(mem.data() + 64, dg.data(), dg.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(dg.size())};
    b.layer->SockEventData(&a.addr, &buf, idB, 1, 0);
  }
  // The last ack beta sent.
  PGSessAck lastAck() {
    auto acks = b.tap.sent(kPGSessAck);
    PGSessAck out;
    if (acks.empty()) return out;
    EXPECT_TRUE(pgSessAckDecode(acks.back().data(), acks.back().size(), out));
    return out;
  }
  PGSocketConfig m_a{}, m_b{};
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
  for (int i = 0; i < 6; ++i) feed(idB, withReq(blocks[i]));
  PGSessAck ack = lastAck();
  EXPECT_EQ(ack.ackNo, 6u);
  EXPECT_EQ(ack.gap, 0);
  EXPECT_EQ(ack.span, 0);
  feed(idB, blocks[7]);  // 6 is missing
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
  feed(idB, plain);
  EXPECT_EQ(b.tap.sent(kPGSessAck).size(), before);
  feed(idB, withReq(blocks[2]));
  EXPECT_EQ(b.tap.sent(kPGSessAck).size(), before + 1);
  // The missing block closes the gap: everything up to 8 is ready.
  feed(idB, blocks[6]);
  ack = lastAck();
  EXPECT_EQ(ack.ackNo, 8u);
  EXPECT_EQ(ack.gap, 0);
  EXPECT_EQ(ack.span, 0);
}

TEST_F(CPGSocketAckTest, AFullRingClosesTheWindowAndTakingAMessageReopensIt) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<uint8_t> d(8, 1);
  for (int i = 0; i < 64; ++i) {
    PGSocketMsg m = msg(d, 0);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
  }
  step(20);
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

// Every priority carries a stream of messages of varied length; what
// arrives is compared byte for byte, in order.
class CPGSocketAckLossTest : public CPGSocketAckTest {
 protected:
  CPGSocketAckLossTest() {
    pgharness::ImpairConfig c;
    c.seed = 38;
    c.loss = 0.10;
    c.duplicate = 0.02;
    c.reorder = 0.05;
    c.delayMs = 10;
    c.jitterMs = 5;
    m_netHolder = std::make_unique<pgharness::InMemoryNetwork>(c);
  }
  void SetUp() override {
    a.start(*m_netHolder, loopAddr(1, 4001), "alpha", cfgA());
    b.start(*m_netHolder, loopAddr(2, 4002), "beta", cfgB());
  }
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(128, 160, 64)); }
  PGSocketConfig *cfgB() override { return &(m_b = windowConfig(128, 160, 64)); }
  static uint8_t byteAt(unsigned prio, unsigned k, unsigned i) { return uint8_t(prio * 31 + k * 7 + i * 13); }
  static unsigned lengthOf(unsigned prio, unsigned k) { return 1 + (k * 977 + prio * 131) % 5000; }
  void lossyStep() {
    now += 10;
    a.layer->Tick(now);
    b.layer->Tick(now);
    a.layer->RunDispatch();
    b.layer->RunDispatch();
    m_netHolder->tick(now);
    a.layer->RunDispatch();
    b.layer->RunDispatch();
  }
  std::unique_ptr<pgharness::InMemoryNetwork> m_netHolder;
};

TEST_F(CPGSocketAckLossTest, LossDuplicatesAndReorderingLoseNothingInAnyPriority) {
  // CI runs a bounded sample; PG_LONG_CAMPAIGN=1 carries 20 MB.
  const uint64_t total = std::getenv("PG_LONG_CAMPAIGN") ? 20ull << 20 : 1ull << 20;
  const uint64_t perPrio = total / 4;
  PGAddr to = b.addr;
  const unsigned idA = a.layer->Add(&to, 0, 11, 0);
  for (int i = 0; i < 200 && b.node.events(kPGSockEvConnect).empty(); ++i) lossyStep();
  ASSERT_FALSE(b.node.events(kPGSockEvConnect).empty());
  const unsigned idB = b.node.events(kPGSockEvConnect)[0].sockId;
  uint64_t sentBytes[4] = {}, gotBytes[4] = {};
  unsigned sentMsg[4] = {}, gotMsg[4] = {};
  std::vector<uint8_t> buf(8192), out(8192);
  uint64_t mismatches = 0;
  for (int round = 0; round < 400000; ++round) {
    bool done = true;
    for (unsigned p = 0; p < 4; ++p) {
      while (sentBytes[p] < perPrio) {
        const unsigned len = lengthOf(p, sentMsg[p]);
        for (unsigned i = 0; i < len; ++i) buf[i] = byteAt(p, sentMsg[p], i);
        PGSocketMsg m{};
        m.uPrio = p;
        m.uObject = 5;
        m.usMethod = 1;
        m.uLen = len;
        m.pData = buf.data();
        if (a.layer->Send(idA, &m, p == 3 ? unsigned(kPGSendEncrypt) : 0u) <= 0) break;
        sentBytes[p] += len;
        ++sentMsg[p];
      }
      if (gotBytes[p] < perPrio || gotMsg[p] < sentMsg[p]) done = false;
    }
    if (done) break;
    lossyStep();
    for (;;) {
      PGSocketMsg r = msg(out, 4, 0, 0xFFFF);
      const int n = b.layer->Receive(idB, &r, 0);
      if (n <= 0) break;
      const unsigned p = r.uPrio;
      ASSERT_LT(p, 4u);
      const unsigned k = gotMsg[p]++;
      ASSERT_EQ(unsigned(n), lengthOf(p, k)) << "prio " << p << " message " << k;
      for (int i = 0; i < n; ++i) mismatches += out[i] != byteAt(p, k, unsigned(i));
      gotBytes[p] += unsigned(n);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  for (unsigned p = 0; p < 4; ++p) {
    EXPECT_EQ(gotMsg[p], sentMsg[p]) << p;
    EXPECT_EQ(gotBytes[p], sentBytes[p]) << p;
  }
  const pgharness::ImpairStats st = m_netHolder->stats();
  EXPECT_GT(st.dropped, 0u);
  EXPECT_GT(st.duplicated, 0u);
  EXPECT_GT(st.reordered, 0u);
}

}  // namespace
