// The outbox of a transport send call and the batched socket reads, on real
// loopback sockets (127.0.0.5 .. 127.0.0.7): datagrams queued under the
// caller's locks leave only at the flush, in order and byte-exact, in as few
// system calls as batching and segmentation offload allow, with the offload
// off by the switch as on a kernel without it; a failing datagram settles its
// own item only; a socket closed before the flush is not written to; a send
// item's own bytes go uncopied.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <vector>

#include "PGSockOutbox.h"
#include "PGSockPeer.h"
#include "PGSockTransport.h"
#include "PGSockUdpSocket.h"
#include "TransportTestKit.h"

using namespace transporttest;

namespace {

std::vector<uint8_t> datagram(unsigned length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (unsigned i = 0; i < length; ++i) bytes[i] = uint8_t(seed * 31 + i * 7);
  return bytes;
}

// Reads n datagrams (waiting for each) from sock.
std::vector<std::vector<uint8_t>> readAll(PGSockUdpSocket &sock, unsigned n) {
  std::vector<std::vector<uint8_t>> got;
  std::vector<uint8_t> in(70000);
  while (got.size() < n && readable(sock.Fd())) {
    PGAddr from{};
    const int len = sock.Receive(in.data(), unsigned(in.size()), &from);
    if (len >= 0) got.emplace_back(in.begin(), in.begin() + len);
  }
  return got;
}

class PGSockOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tx.Open(0, v4(127, 0, 0, 5, 0), 0, 1,
                          [this](int err, const PGAddr &) { m_errors.push_back(err); }));
    ASSERT_TRUE(m_rxA.Open(0, v4(127, 0, 0, 6, 0), 1 << 20, 1, nullptr));
    ASSERT_TRUE(m_rxB.Open(0, v4(127, 0, 0, 7, 0), 1 << 20, 1, nullptr));
  }
  void TearDown() override { pgSockOffloadAllow(true); }

  PGSockUdpSocket m_tx, m_rxA, m_rxB;
  std::vector<int> m_errors;
};

TEST_F(PGSockOutboxTest, QueuedDatagramsLeaveAtTheFlushInOrderInOneCall) {
  pgSockOffloadAllow(false);
  std::vector<std::vector<uint8_t>> toA, toB;
  PGSockOutbox::Scope scope;
  PGSockOutbox *box = scope.Box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(PGSockOutbox::Current(), box);
  {
    PGSockOutbox::Scope inner;
    EXPECT_EQ(inner.Box(), nullptr) << "an inner scope keeps the outer outbox";
  }
  EXPECT_EQ(PGSockOutbox::Current(), box);
  for (unsigned i = 0; i < 40; ++i) {
    auto bytes = datagram(100 + i * 13, uint8_t(i));
    box->SetItem(i);
    PGSockUdpSocket &rx = i % 2 ? m_rxB : m_rxA;
    ASSERT_EQ(m_tx.Send(bytes.data(), unsigned(bytes.size()), rx.Local(), 0), int(bytes.size()));
    (i % 2 ? toB : toA).push_back(std::move(bytes));
  }
  EXPECT_EQ(box->Queued(), 40u);
  EXPECT_FALSE(readable(m_rxA.Fd(), 0)) << "a datagram left before the flush";
  box->Flush();
  EXPECT_EQ(box->LastMessages(), 40u);
  EXPECT_EQ(box->LastCalls(), 1u);
  const PGSockOutcome *outcomes = box->Outcomes(41);
  for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(outcomes[i], PGSockOutcome::Sent) << i;
  EXPECT_EQ(outcomes[40], PGSockOutcome::None);
  EXPECT_EQ(readAll(m_rxA, 20), toA);
  EXPECT_EQ(readAll(m_rxB, 20), toB);

  // After the flush a send goes out at once.
  auto late = datagram(50, 99);
  ASSERT_EQ(m_tx.Send(late.data(), unsigned(late.size()), m_rxA.Local(), 0), 50);
  EXPECT_EQ(readAll(m_rxA, 1), std::vector<std::vector<uint8_t>>{late});
}

// Runs of equal datagrams to one address go as offloaded messages where the
// kernel offers it; the receiver still reads each datagram as it was sent.
// With the offload switched off every datagram is its own message.
TEST_F(PGSockOutboxTest, EqualRunsGoOffloadedAndTheFallbackSendsThemSingly) {
  ASSERT_TRUE(m_tx.Gso()) << "this kernel does not offer UDP segmentation offload";
  for (const bool gso : {true, false}) {
    SCOPED_TRACE(gso ? "offload" : "fallback");
    pgSockOffloadAllow(gso);
    std::vector<std::vector<uint8_t>> sent;
    PGSockOutbox::Scope scope;
    PGSockOutbox *box = scope.Box();
    ASSERT_NE(box, nullptr);
    // 70 of 1000 bytes (more than a message's segments) and a short last one.
    for (unsigned i = 0; i < 71; ++i) {
      sent.push_back(datagram(i == 70 ? 300 : 1000, uint8_t(i)));
      ASSERT_EQ(m_tx.Send(sent.back().data(), unsigned(sent.back().size()), m_rxA.Local(), 0),
                int(sent.back().size()));
    }
    box->Flush();
    EXPECT_EQ(box->LastMessages(), gso ? 2u : 71u);
    EXPECT_EQ(box->Outcomes(1)[0], PGSockOutcome::Sent);
    EXPECT_EQ(readAll(m_rxA, 71), sent);
  }
}

// A send item's own bytes (unchanged until the flush) go from where they
// are, also after a head a driver wrote before them: that head is copied
// when queued, since the next path writes its own there before the flush.
// Any other datagram is copied whole: a part of the item's bytes, and the
// same bytes once the next item began.
TEST_F(PGSockOutboxTest, AnItemsOwnBytesGoUncopiedAndEverythingElseIsCopiedWhenQueued) {
  for (const bool gso : {true, false}) {
    SCOPED_TRACE(gso ? "offload" : "single");
    pgSockOffloadAllow(gso);
    constexpr unsigned kHead = 4, kLength = 600;
    std::vector<uint8_t> mem = datagram(kHead + kLength, 7);
    const uint8_t *own = mem.data() + kHead;
    const std::vector<uint8_t> payload(own, own + kLength);
    auto wrapped = [&](uint8_t tag) {
      std::vector<uint8_t> bytes(kHead, tag);
      bytes.insert(bytes.end(), payload.begin(), payload.end());
      return bytes;
    };
    std::vector<std::vector<uint8_t>> expected;
    PGSockOutbox::Scope scope;
    PGSockOutbox *box = scope.Box();
    ASSERT_NE(box, nullptr);
    box->SetItem(0, own, kLength);
    auto send = [&](const uint8_t *data, unsigned length) {
      ASSERT_EQ(m_tx.Send(data, length, m_rxA.Local(), 0), int(length));
      expected.emplace_back(data, data + length);
    };
    send(own, kLength);
    EXPECT_EQ(box->Copied(), 0u) << "the item's own bytes were copied";
    for (const uint8_t tag : {0xA1, 0xB2}) {
      std::memset(mem.data(), tag, kHead);
      send(mem.data(), kHead + kLength);
    }
    EXPECT_EQ(box->Copied(), 0u) << "a wrapped datagram's own bytes were copied";
    send(own, kLength / 2);
    box->SetItem(1);
    send(own, kLength);
    EXPECT_EQ(box->Copied(), 2u);
    box->Flush();
    const PGSockOutcome *outcomes = box->Outcomes(2);
    EXPECT_EQ(outcomes[0], PGSockOutcome::Sent);
    EXPECT_EQ(outcomes[1], PGSockOutcome::Sent);
    ASSERT_EQ(expected[1], wrapped(0xA1)) << "the fixture's first wrapped datagram";
    EXPECT_EQ(readAll(m_rxA, 5), expected);
  }
}

TEST_F(PGSockOutboxTest, AFailingDatagramSettlesOnlyItsItemAndIsReportedByTheNextSend) {
  pgSockOffloadAllow(false);
  const auto first = datagram(200, 1), tooBig = datagram(66000, 2), last = datagram(200, 3);
  {
    PGSockOutbox::Scope scope;
    PGSockOutbox *box = scope.Box();
    ASSERT_NE(box, nullptr);
    const std::vector<uint8_t> *items[] = {&first, &tooBig, &last};
    for (unsigned i = 0; i < 3; ++i) {
      box->SetItem(i);
      ASSERT_EQ(m_tx.Send(items[i]->data(), unsigned(items[i]->size()), m_rxA.Local(), 0),
                int(items[i]->size()));
    }
    box->Flush();
    const PGSockOutcome *outcomes = box->Outcomes(3);
    EXPECT_EQ(outcomes[0], PGSockOutcome::Sent);
    EXPECT_EQ(outcomes[1], PGSockOutcome::Failed);
    EXPECT_EQ(outcomes[2], PGSockOutcome::Sent);
    EXPECT_EQ(PGSockOutbox::Settle(outcomes[1], 66000), kPGSockSendFailed);
    EXPECT_EQ(PGSockOutbox::Settle(PGSockOutcome::Blocked, 200), kPGSockSendBlocked);
    EXPECT_EQ(PGSockOutbox::Settle(outcomes[0], 200), 200);
    EXPECT_EQ(PGSockOutbox::Settle(PGSockOutcome::Failed, kPGSockSendBlocked), kPGSockSendBlocked);
  }
  EXPECT_EQ(readAll(m_rxA, 2), (std::vector<std::vector<uint8_t>>{first, last}));
  EXPECT_TRUE(m_errors.empty()) << "an error was reported outside the owner's call";
  ASSERT_EQ(m_tx.Send(first.data(), unsigned(first.size()), m_rxA.Local(), 0), 200);
  EXPECT_EQ(m_errors, std::vector<int>{EMSGSIZE});
}

TEST_F(PGSockOutboxTest, ASocketClosedBeforeTheFlushIsNotWrittenTo) {
  const auto bytes = datagram(100, 4);
  PGSockOutbox::Scope scope;
  PGSockOutbox *box = scope.Box();
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(m_tx.Send(bytes.data(), 100, m_rxA.Local(), 0), 100);
  m_tx.Close();
  // A descriptor opened now may take the closed one's number.
  PGSockUdpSocket other;
  ASSERT_TRUE(other.Open(0, v4(127, 0, 0, 5, 0), 0, 1, nullptr));
  box->Flush();
  EXPECT_EQ(box->Outcomes(1)[0], PGSockOutcome::Failed);
  EXPECT_FALSE(readable(m_rxA.Fd(), 100));
}

TEST_F(PGSockOutboxTest, ABatchReadTakesManyDatagramsAndCutsOversizedOnes) {
  std::vector<std::vector<uint8_t>> sent;
  for (unsigned i = 0; i < 20; ++i) {
    sent.push_back(datagram(i == 3 ? 600 : 64 + i, uint8_t(i)));
    ASSERT_EQ(m_tx.Send(sent.back().data(), unsigned(sent.back().size()), m_rxA.Local(), 0),
              int(sent.back().size()));
  }
  ASSERT_TRUE(readable(m_rxA.Fd()));
  std::vector<uint8_t> space(16 * 512);
  PGSockUdpSocket::Slot slots[16];
  std::vector<std::vector<uint8_t>> got;
  for (int round = 0; round < 4 && got.size() < 20; ++round) {
    for (unsigned i = 0; i < 16; ++i) slots[i] = {space.data() + i * 512, 512, 0, PGAddr{}, 0};
    const unsigned n = m_rxA.ReceiveBatch(slots, 16);
    if (round == 0) {
      EXPECT_EQ(n, 16u) << "one call reads as many as it has slots";
    }
    for (unsigned i = 0; i < n; ++i) {
      EXPECT_TRUE(pgSockAddrEqual(slots[i].from, m_tx.Local()));
      got.emplace_back(slots[i].buffer, slots[i].buffer + slots[i].length);
    }
    if (got.size() < 20) readable(m_rxA.Fd());
  }
  ASSERT_EQ(got.size(), 20u);
  for (unsigned i = 0; i < 20; ++i) {
    if (i == 3) {
      EXPECT_EQ(got[i], std::vector<uint8_t>(sent[i].begin(), sent[i].begin() + 512)) << "cut to its slot";
    } else {
      EXPECT_EQ(got[i], sent[i]) << i;
    }
  }
  EXPECT_EQ(m_rxA.ReceiveBatch(slots, 16), 0u) << "nothing waits";
  m_rxA.Close();
  EXPECT_EQ(m_rxA.ReceiveBatch(slots, 16), 0u);
}

// A socket with coalesced reads takes an offloaded run in one slot and says
// the datagrams' size; with the offload switched off it reads them singly.
TEST_F(PGSockOutboxTest, CoalescedReadsTakeARunInOneSlot) {
  ASSERT_TRUE(m_tx.Gso()) << "this kernel does not offer UDP segmentation offload";
  for (const bool gro : {true, false}) {
    SCOPED_TRACE(gro ? "coalesced" : "single");
    pgSockOffloadAllow(true, gro);
    PGSockUdpSocket rx;
    ASSERT_TRUE(rx.Open(0, v4(127, 0, 0, 8, 0), 1 << 20, 1, nullptr));
    EXPECT_EQ(rx.EnableGro(), gro);
    std::vector<uint8_t> sent;
    {
      PGSockOutbox::Scope scope;
      ASSERT_NE(scope.Box(), nullptr);
      for (unsigned i = 0; i < 11; ++i) {
        const auto bytes = datagram(i == 10 ? 300 : 1000, uint8_t(i));
        ASSERT_EQ(m_tx.Send(bytes.data(), unsigned(bytes.size()), rx.Local(), 0), int(bytes.size()));
        sent.insert(sent.end(), bytes.begin(), bytes.end());
      }
      scope.Box()->Flush();
      EXPECT_EQ(scope.Box()->LastMessages(), 1u);
    }
    std::vector<uint8_t> space(4 * PGSockUdpSocket::kGroSlotBytes);
    PGSockUdpSocket::Slot slots[4];
    std::vector<uint8_t> got;
    unsigned reads = 0, runs = 0;
    while (got.size() < sent.size() && readable(rx.Fd())) {
      for (unsigned i = 0; i < 4; ++i) {
        slots[i] = {space.data() + i * PGSockUdpSocket::kGroSlotBytes, PGSockUdpSocket::kGroSlotBytes, 0,
                    PGAddr{}, 0};
      }
      const unsigned n = rx.ReceiveBatch(slots, 4);
      for (unsigned i = 0; i < n; ++i, ++reads) {
        if (slots[i].segment) {
          ++runs;
          EXPECT_EQ(slots[i].segment, 1000u);
        } else {
          EXPECT_LE(slots[i].length, 1000u);
        }
        got.insert(got.end(), slots[i].buffer, slots[i].buffer + slots[i].length);
      }
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(reads, gro ? 1u : 11u);
    EXPECT_EQ(runs, gro ? 1u : 0u);
  }
}

}  // namespace
