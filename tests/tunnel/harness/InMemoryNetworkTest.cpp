// The in-memory network as the session layer sees it: peer handles, sends,
// deliveries with socket ids, impairment and batch flushes.
#include "InMemoryNetwork.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PGWireAddr.h"

using pgharness::ImpairConfig;
using pgharness::InMemoryNetwork;

namespace {

// Puts 10, 0, 0, last into bytes 12 to 15 and leaves the rest zero.
PGAddr addr(uint8_t last, uint16_t port) {
  PGAddr a{};
  a.ucAddr[12] = 10;
  a.ucAddr[15] = last;
  a.usPort = port;
  return a;
}

// Keeps what tick() hands over. The payload is copied into a string because the network reuses its
// buffer for the next delivery.
class RecordingSink : public IPGSockTransportSink {
 public:
  struct Got {
    PGAddr from;
    uint32_t sockId;
    std::string bytes;
    uint32_t offset;
    uint32_t cnnt;
  };
  struct Notice {
    uint32_t sockId, add, id, cost;
    bool operator==(const Notice &) const = default;
  };
  void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnnt, uint32_t) override {
    got.push_back({*src, sockId,
                   std::string(reinterpret_cast<const char *>(buf->pData + buf->uOffset), buf->uLength),
                   buf->uOffset, cnnt});
  }
  void SockEventConnect(uint32_t, uint32_t) override {}
  void SockEventReport(uint32_t, uint32_t) override {}
  void SockEventPath(uint32_t sockId, uint32_t add, uint32_t id, uint32_t cost) override {
    notices.push_back({sockId, add, id, cost});
  }
  std::vector<Notice> notices;
  void BatchFlush() override { ++flushes; }
  std::vector<Got> got;
  int flushes = 0;
};

// Lays the text behind 64 bytes of headroom and returns what Send returns. The path used reads 0
// when Send fails before choosing one.
int send(IPGSockTransport &t, uint32_t peer, const std::string &text, uint32_t cnnt = 0,
         uint32_t *usedOut = nullptr) {
  std::vector<uint8_t> mem(64 + text.size());
  std::memcpy(mem.data() + 64, text.data(), text.size());
  PGSocketBuf buf{mem.data(), 64, uint32_t(mem.size()), uint32_t(text.size())};
  uint32_t used = 0;
  const int r = t.Send(peer, &buf, cnnt, 0, &used);
  if (usedOut) *usedOut = used;
  return r;
}

}  // namespace

TEST(InMemoryNetworkTest, DeliversToThePeerWithItsSocketId) {
  InMemoryNetwork net;
  RecordingSink sa, sb;
  auto &a = net.attach(addr(1, 100), &sa);
  auto &b = net.attach(addr(2, 200), &sb);
  const uint32_t toB = a.SetPeerAddr(&b.addr(), 7);
  ASSERT_NE(toB, 0u);
  // The handle stays the same but the socket id becomes 8, which the delivery to a at the end
  // shows.
  EXPECT_EQ(a.SetPeerAddr(&b.addr(), 8), toB) << "one record per main address";
  EXPECT_EQ(send(a, toB, "hello"), 5);
  EXPECT_TRUE(sb.got.empty()) << "nothing arrives before the tick";
  // The default config neither loses nor delays here, so a tick at the time of the send is enough.
  EXPECT_EQ(net.tick(0), 1u);
  ASSERT_EQ(sb.got.size(), 1u);
  EXPECT_EQ(sb.got[0].bytes, "hello");
  EXPECT_TRUE(sb.got[0].from == a.addr());
  EXPECT_EQ(sb.got[0].sockId, 0u) << "b has no record of a yet";
  EXPECT_EQ(sb.got[0].offset, kPGSocketBufHeadroom);

  // From now on b has a record of a, so the next delivery carries 33 where the first carried 0.
  const uint32_t toA = b.SetPeerAddr(&a.addr(), 33);
  send(a, toB, "again");
  net.tick(1);
  EXPECT_EQ(sb.got.back().sockId, 33u);
  send(b, toA, "back");
  net.tick(2);
  ASSERT_EQ(sa.got.size(), 1u);
  EXPECT_EQ(sa.got[0].sockId, 8u);
}

TEST(InMemoryNetworkTest, RefusesStaleHandlesAndOversizedDatagrams) {
  InMemoryNetwork net;
  RecordingSink sa, sb;
  auto &a = net.attach(addr(1, 100), &sa);
  auto &b = net.attach(addr(2, 200), &sb);
  const uint32_t toB = a.SetPeerAddr(&b.addr(), 1);
  a.SockPeerDelete(toB);
  EXPECT_EQ(send(a, toB, "x"), kPGSockSendFailed);
  // Slot 0 is reused with stamp 2, so the handle goes from 1 to 2.
  const uint32_t again = a.SetPeerAddr(&b.addr(), 1);
  EXPECT_NE(again, toB) << "a reused slot gets a new stamp";
  // Adding 0x10000 raises the index to 1, past the only record, while the stamp still fits.
  EXPECT_EQ(send(a, again + 0x10000, "x"), kPGSockSendFailed);
  // One byte over the limit of 1984 is refused and counted; the next line sends exactly the limit.
  EXPECT_EQ(send(a, again, std::string(2048 - 64 + 1, 'x')), kPGSockSendFailed);
  EXPECT_EQ(send(a, again, std::string(2048 - 64, 'x')), 2048 - 64);
  PGAddr nowhere = addr(9, 9);
  EXPECT_NE(a.SetPeerAddr(&nowhere, 2), 0u);
  // The result is the accepted length, not proof of arrival: the missing endpoint is noticed only
  // in tick().
  EXPECT_EQ(send(a, a.SetPeerAddr(&nowhere, 2), "lost"), 4);
  net.tick(0);
  EXPECT_EQ(sb.got.size(), 1u);
  // The oversized datagram and the one to nowhere. The sends with bad handles are refused before
  // they could count.
  EXPECT_EQ(net.undeliverable(), 2u);
  PGAddr empty{};
  EXPECT_EQ(a.SetPeerAddr(&empty, 1), 0u);
}

TEST(InMemoryNetworkTest, SeededImpairmentIsRepeatable) {
  ImpairConfig c;
  c.seed = 99;
  c.loss = 0.2;
  c.duplicate = 0.1;
  c.reorder = 0.2;
  c.delayMs = 20;
  c.jitterMs = 15;
  // Builds a fresh network for each run, so the seed and the same sequence of calls are all that
  // decide the outcome.
  auto runOnce = [&] {
    InMemoryNetwork net(c);
    RecordingSink sa, sb;
    auto &a = net.attach(addr(1, 100), &sa);
    auto &b = net.attach(addr(2, 200), &sb);
    const uint32_t toB = a.SetPeerAddr(&b.addr(), 1);
    std::vector<std::string> order;
    for (uint64_t now = 0; now < 400; ++now) {
      // One datagram per millisecond, with its send time as the text, so the order of arrival can
      // be checked below.
      if (now < 300) send(a, toB, std::to_string(now));
      net.tick(now);
    }
    // Far past the last send at 299, to empty the queue; the sum below holds only when nothing is
    // pending.
    net.tick(1000);
    for (const auto &g : sb.got) order.push_back(g.bytes);
    const auto s = net.stats();
    EXPECT_EQ(order.size(), s.pushed - s.dropped + s.duplicated);
    EXPECT_GE(s.delayMinMs, 20u);
    return order;
  };
  const auto first = runOnce();
  EXPECT_EQ(first, runOnce());
  // At 0.2 loss about 60 of 300 go missing, and 0.1 duplication adds back only about half of that.
  EXPECT_LT(first.size(), 300u);
  bool outOfOrder = false;
  // A number below the one before it was sent earlier but arrived later.
  for (std::size_t i = 1; i < first.size(); ++i) outOfOrder |= std::stoi(first[i]) < std::stoi(first[i - 1]);
  EXPECT_TRUE(outOfOrder);
}

TEST(InMemoryNetworkTest, BatchFlushRunsOnTheNextTick) {
  InMemoryNetwork net;
  RecordingSink sa;
  auto &a = net.attach(addr(1, 100), &sa);
  EXPECT_EQ(a.Ctrl(0, 2, 0), 1);
  EXPECT_EQ(sa.flushes, 0);
  net.tick(0);
  EXPECT_EQ(sa.flushes, 1);
  // A second tick without a new request must not flush again, which shows that the flag was
  // cleared.
  net.tick(1);
  EXPECT_EQ(sa.flushes, 1);
  EXPECT_EQ(a.Ctrl(0, 3, 0), 0);
}

TEST(InMemoryNetworkTest, DeclaredPathsAreListedAnnouncedAndFallenBackFrom) {
  InMemoryNetwork net;
  RecordingSink sa, sb;
  const PGAddr pa = addr(1, 100), pb = addr(2, 200);
  auto &a = net.attach(pa, &sa);
  auto &b = net.attach(pb, &sb);
  const uint32_t toB = a.SetPeerAddr(&pb, 7);
  // Both sides need a record with a socket id, or the path notices would not reach them.
  b.SetPeerAddr(&pa, 9);
  PGSockCnntItem items[4] = {};
  ASSERT_EQ(a.CnntAddrList(toB, items, 4), 1u);  // the shared default path
  EXPECT_EQ(items[0].uCnntID, InMemoryNetwork::kDefaultPath);
  net.addPath(pa, pb, 5, 48);
  // Path 6 is neither listed nor announced, so the checks below see path 5 alone, yet Send can use
  // it.
  net.addPath(pa, pb, 6, 16, nullptr, false, false);
  net.tick(1);
  EXPECT_EQ(sa.notices, (std::vector<RecordingSink::Notice>{{7, 1, 5, 48}}));
  EXPECT_EQ(sb.notices, (std::vector<RecordingSink::Notice>{{9, 1, 5, 48}}));
  ASSERT_EQ(a.CnntAddrList(toB, items, 4), 1u);
  EXPECT_EQ(items[0].uCnntID, 5u);
  struct Case {
    uint32_t asked;
    bool failFive;
    int result;
    uint32_t used;
  } cases[] = {
      {6, false, 1, 6},           // the path asked for
      {0, false, 1, 5},           // no wish: the first path
      {0x7FFFFFFF, false, 1, 5},  // no wish either
      {9, false, 1, 5},           // an unknown path: the first that works
      {5, true, 1, 6},            // a failing path: the next
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    // Set for every case, so path 5 fails only in the last one, where the unlisted path 6 takes
    // over.
    net.setPathFailing(pa, pb, 5, c.failFive);
    uint32_t used = 0;
    EXPECT_EQ(send(a, toB, "x", c.asked, &used), c.result);
    EXPECT_EQ(used, c.used);
    // Leaves just this case's datagram to check. Ticking at 2 each time works because nothing is
    // delayed.
    sb.got.clear();
    net.tick(2);
    ASSERT_EQ(sb.got.size(), 1u);
    EXPECT_EQ(sb.got[0].cnnt, c.used);
  }
  // Path 5 is still failing from the last case, so now no path is left to fall back to.
  net.setPathFailing(pa, pb, 6, true);
  EXPECT_EQ(send(a, toB, "x", 5), kPGSockSendFailed);
  net.removePath(pa, pb, 5);
  net.tick(3);
  // Removal is announced with add 0 and the cost the path had, under a's socket id 7.
  EXPECT_EQ(sa.notices.back(), (RecordingSink::Notice{7, 0, 5, 48}));
}
