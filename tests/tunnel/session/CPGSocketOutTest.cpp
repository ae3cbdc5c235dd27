// The send-out queue: datagrams leave after the section lock is released (a
// transport may call the layer back from inside Send), in the order the
// session made them, encrypted outside the lock, and a send the transport
// refused or put on another path is set right afterwards.

#include <functional>

#include "SessionTestKit.h"

using namespace sesstest;

namespace {

class CPGSocketOutTest : public Pair {
 protected:
  PGSocketConfig *cfgA() override { return &m_cfg; }
  PGSocketConfig *cfgB() override { return &m_cfg; }
  void connect() { Pair::connect(idA, idB); }
  // Sends messages of the given sizes (encrypted or not) and takes them at
  // beta in order, stepping until all arrived; false when one is missing
  // or differs.
  ::testing::AssertionResult carry(const std::vector<uint32_t> &sizes, bool encrypt, unsigned steps = 200) {
    std::vector<std::vector<uint8_t>> sent;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      std::vector<uint8_t> d(sizes[k]);
      for (std::size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + k);
      PGSocketMsg m = msg(d, 2);
      const int r = a.layer->Send(idA, &m, encrypt ? unsigned(kPGSendEncrypt) : 0u);
      if (r != int(d.size())) return ::testing::AssertionFailure() << "send " << k << " gave " << r;
      sent.push_back(std::move(d));
    }
    std::size_t got = 0;
    std::vector<uint8_t> out(1 << 16);
    for (unsigned i = 0; i < steps && got < sent.size(); ++i) {
      step();
      for (;;) {
        PGSocketMsg r = msg(out, 4, 0, 0xFFFF);
        const int n = b.layer->Receive(idB, &r, 0);
        if (n <= 0) break;
        if (got >= sent.size() || std::vector<uint8_t>(out.begin(), out.begin() + n) != sent[got])
          return ::testing::AssertionFailure() << "message " << got << " differs";
        ++got;
      }
    }
    if (got != sent.size())
      return ::testing::AssertionFailure() << got << " of " << sent.size() << " arrived";
    return ::testing::AssertionSuccess();
  }

  PGSocketConfig m_cfg = windowConfig(64, 80, 16);
  unsigned idA = 0, idB = 0;
};

// Data blocks of alpha's session, in the order the transport got them.
std::vector<uint32_t> dataBlockNumbers(Tap &tap) {
  std::vector<uint32_t> out;
  for (const auto &d : tap.sent(5)) out.push_back(pgWireGet32(d.data() + 8));
  return out;
}

TEST_F(CPGSocketOutTest, TheTransportIsCalledWithoutTheSectionLockAndMayCallTheLayerBack) {
  // Were a lock of the layer held across Send, these calls would deadlock.
  unsigned calls = 0;
  auto back = [&](Station &s, unsigned &id) {
    return [&](const uint8_t *, uint32_t) {
      PGSocketStat st[4];
      if (id) s.layer->GetSockStat(id, st);
      s.layer->SockState(id);
      ++calls;
    };
  };
  a.tap.hook = back(a, idA);
  b.tap.hook = back(b, idB);
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_TRUE(carry({100, 5000, 1}, true));
  EXPECT_GT(calls, 10u);
}

TEST_F(CPGSocketOutTest, BlocksLeaveInTheOrderTheyWereNumberedAndEncryptedOnesArriveIntact) {
  ASSERT_NO_FATAL_FAILURE(connect());
  a.tap.clear();
  struct Case {
    const char *name;
    std::vector<uint32_t> sizes;
    bool encrypt;
  } const cases[] = {
      {"plain, one block each", {1, 10, 1024}, false},
      {"plain, many blocks", {12000, 3, 9000}, false},
      {"encrypted, pad edges", {1, 15, 16, 17, 1023, 1024}, true},
      {"encrypted, many blocks", {15000, 2048, 1}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    a.tap.clear();
    EXPECT_TRUE(carry(c.sizes, c.encrypt));
    // No loss here: every block went once, numbers rising by one.
    const std::vector<uint32_t> nos = dataBlockNumbers(a.tap);
    ASSERT_FALSE(nos.empty());
    for (std::size_t i = 1; i < nos.size(); ++i) EXPECT_EQ(nos[i], nos[i - 1] + 1) << "at " << i;
    if (c.encrypt) {
      for (const auto &d : a.tap.sent(5)) EXPECT_EQ((d.size() - kPGSockBlockHead - 1) % 16, 0u);
    }
  }
}

TEST_F(CPGSocketOutTest, ARefusedSendLeavesTheFlightAndTheBlockIsSentAgain) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The transport refuses the first two data blocks it is given.
  int refusals = 2;
  a.tap.fail = [&](const uint8_t *dg, uint32_t) { return dg[1] == 5 && refusals-- > 0; };
  EXPECT_TRUE(carry({3000, 2000}, true));
  EXPECT_LE(refusals, 0);
  // Nothing is left counted in flight once everything is acknowledged.
  step(10);
  for (const PGSocketPath &p : a.layer->PathsOf(idA).paths) EXPECT_EQ(p.inFlight, 0u) << "path " << p.id;
}

// A send the window allows leaves on the sender's own thread, and so does
// the ack of ring slots the owner freed: neither waits for a dispatch pass
// (this fixture runs none between the call and the check).
TEST_F(CPGSocketOutTest, ASendAndTheAckOfAFreedRingLeaveOnTheCallersThread) {
  ASSERT_NO_FATAL_FAILURE(connect());
  a.tap.clear();
  std::vector<uint8_t> d(3000, 7);
  PGSocketMsg m = msg(d, 2);
  ASSERT_EQ(a.layer->Send(idA, &m, 0), 3000);
  EXPECT_EQ(dataBlockNumbers(a.tap).size(), 3u);

  // Beta holds 40 single blocks, told alpha of the room left, and frees
  // them all: half its ring of 80, more than the quarter that is told.
  std::vector<uint8_t> small(8, 1);
  for (int k = 0; k < 40; ++k) {
    PGSocketMsg s = msg(small, 2);
    ASSERT_EQ(a.layer->Send(idA, &s, kPGSendSingle), 8);
    step();
  }
  step(20);
  b.tap.clear();
  std::vector<uint8_t> out(8192);
  int taken = 0;
  for (;;) {
    PGSocketMsg r = msg(out, 2, 0, 0xFFFF);
    const int n = b.layer->Receive(idB, &r, 0);
    if (n <= 0) break;
    taken += n;
  }
  EXPECT_EQ(taken, 3000 + 40 * 8);
  EXPECT_FALSE(b.tap.sent(kPGSessAck).empty());
}

}  // namespace
