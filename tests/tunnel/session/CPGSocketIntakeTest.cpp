// The batch receive queue and the transport's read bursts: within a burst
// every data block waits for the burst's close (or a full queue), so the
// session takes the burst in one go; outside one a block asking for an ack
// is taken at once.

#include <cstring>

#include "SessionTestKit.h"

using namespace sesstest;

namespace {

class CPGSocketIntakeTest : public BatchPair {
 protected:
  // Alpha's data blocks of count one-block messages (byte i of message k
  // is k), kept from the wire: beta gets them only as the test feeds them.
  std::vector<std::vector<uint8_t>> blocks(unsigned count) {
    a.tap.blackhole = true;
    a.tap.clear();
    for (unsigned k = 0; k < count; ++k) {
      std::vector<uint8_t> d(8, uint8_t(k));
      PGSocketMsg m = msg(d, 0);
      EXPECT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
    }
    a.layer->RunDispatch();
    return a.tap.sent(kPGSessData);
  }
  void feed(std::vector<uint8_t> dg, bool askAck) {
    dg[2] = askAck ? dg[2] | 0x01 : dg[2] & ~0x01;
    std::vector<uint8_t> mem(2048);
    std::memcpy(mem.data() + 64, dg.data(), dg.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(dg.size())};
    b.layer->SockEventData(&a.addr, &buf, idB, 1, 0);
  }
  // The messages beta's session holds now (a receive gathers several),
  // each checked to be the next.
  unsigned take() {
    b.layer->RunDispatch();
    unsigned n = 0;
    std::vector<uint8_t> out(4096);
    for (;;) {
      PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
      const int got = b.layer->Receive(idB, &r, 0);
      if (got <= 0) return n;
      EXPECT_EQ(got % 8, 0);
      for (int i = 0; i < got; ++i)
        EXPECT_EQ(out[i], uint8_t(m_next + i / 8)) << "message " << m_next + i / 8;
      m_next += unsigned(got / 8);
      n += unsigned(got / 8);
    }
  }
  unsigned idA = 0, idB = 0, m_next = 0;
};

TEST_F(CPGSocketIntakeTest, ABurstsDataBlocksReachTheSessionAtItsCloseOrWhenTheQueueIsFull) {
  ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
  const auto dgs = blocks(60);
  ASSERT_EQ(dgs.size(), 60u);
  ASSERT_EQ(b.layer->TableSizes().batch, 32u);
  struct Case {
    const char *name;
    bool burst;
    bool askAck;
    unsigned count;
    unsigned beforeClose;  // messages the session has before the burst closes
  } const cases[] = {
      {"in a burst, blocks asking for acks wait for the close", true, true, 10, 0},
      {"in a burst, blocks in order asking for none too", true, false, 5, 0},
      {"a burst over the queue's size: a full queue is taken at once", true, true, 40, 32},
      {"outside a burst, a block asking for an ack is taken at once", false, true, 5, 5},
  };
  std::size_t at = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(at + c.count, dgs.size());
    const std::size_t acksBefore = b.tap.sent(kPGSessAck).size();
    if (c.burst) b.layer->SockEventBurst(true);
    for (unsigned i = 0; i < c.count; ++i) feed(dgs[at + i], c.askAck);
    at += c.count;
    EXPECT_EQ(take(), c.beforeClose);
    if (c.burst) {
      // Nothing taken yet, so nothing acknowledged either.
      if (!c.beforeClose) {
        EXPECT_EQ(b.tap.sent(kPGSessAck).size(), acksBefore);
      }
      b.layer->SockEventBurst(false);
    }
    EXPECT_EQ(take(), c.count - c.beforeClose);
    // Blocks in order that asked for none owe none.
    EXPECT_EQ(b.tap.sent(kPGSessAck).size() > acksBefore, c.askAck);
    EXPECT_EQ(b.layer->TimerAssist() & 0x2, 0u) << "nothing is left held for the tick";
  }
  EXPECT_EQ(b.layer->DropCount(), 0u);
}

}  // namespace
