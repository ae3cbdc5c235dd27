// The own port scan and the port socket pool on fake sockets: a scripted
// router answers the scan's probes with the ports it would map, and the
// pool's sizing, binding and compaction are checked slot by slot.
#include "PGHolePorts.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>

#include "HoleTestKit.h"
#include "PGWireUdp4.h"

using holetest::FakeSockets;

namespace {

const PGWireAddr4 kTarget = pgWireAddr4(198, 18, 0, 2, 7790);
const PGWireAddr4 kPub = pgWireAddr4(203, 0, 113, 5, 40000);

// The router behind the scan: answers each probe socket's 141 with the port
// it maps that socket to (mapping(n) for the n-th socket it sees).
struct Router {
  void answer(FakeSockets &s) {
    for (const auto &d : s.sent) {
      if (d.data.size() < 2 || d.data[1] != 141 || answered.count(d.fd)) continue;
      answered.insert(d.fd);
      if (!mapping) continue;
      PGUdp4AddrMsg r;
      r.kind = 142;
      r.addr[0] = kPub;
      r.addr[0].port = mapping(count++);
      std::vector<uint8_t> out(12);
      pgUdp4AddrMsgEncode(r, out.data(), out.size());
      s.inbox[d.fd].push_back({kTarget, out});
    }
    s.sent.clear();
  }
  std::function<uint16_t(unsigned)> mapping;
  std::set<int> answered;
  unsigned count = 0;
};

}  // namespace

TEST(PGHolePortScanTest, ScanFindsTheRoutersPatternOrGivesUp) {
  struct Case {
    const char *name;
    std::function<uint16_t(unsigned)> mapping;
    PGHolePortScan::State end;
    PGNatScanOutcome rule;
  };
  const Case cases[] = {
      {"one port after the other",
       [](unsigned n) { return uint16_t(20000 + n); },
       PGHolePortScan::State::Done,
       {PGNatScanVerdict::Found, 1, 16, 1}},
      {"scattered ports",
       [](unsigned n) { return uint16_t(1024 + (n * 7919u) % 60000u); },
       PGHolePortScan::State::Failed,
       {}},
      {"a router that never answers", nullptr, PGHolePortScan::State::Failed, {}},
  };
  for (const Case &c : cases) {
    FakeSockets sockets;
    Router router;
    router.mapping = c.mapping;
    PGHolePortScan scan(&sockets);
    scan.Start(kTarget, kPub, 5000, 100);
    ASSERT_EQ(scan.state(), PGHolePortScan::State::Running) << c.name;
    PGNatScanOutcome got;
    // Ten steps a second on the scan's own seconds; bounded.
    for (unsigned step = 0; step < 400 && scan.state() == PGHolePortScan::State::Running; ++step) {
      scan.Step(100 + step / 10, &got);
      EXPECT_LE(sockets.open.size(), PGHolePortScan::kSockets) << c.name;
      router.answer(sockets);
    }
    EXPECT_EQ(scan.state(), c.end) << c.name;
    if (c.end == PGHolePortScan::State::Done) {
      EXPECT_EQ(got, c.rule) << c.name;
    }
    EXPECT_TRUE(sockets.open.empty()) << c.name << ": probe sockets closed at the end";
    // The probe sockets sat on consecutive ports right above the driver's.
    ASSERT_GE(sockets.opened.size(), 8u) << c.name;
    EXPECT_EQ(sockets.opened[0], 5002) << c.name;
    EXPECT_EQ(sockets.opened[7], 5009) << c.name;
  }
  // A finished scan does not start again by itself; Close makes it idle.
  FakeSockets sockets;
  PGHolePortScan scan(&sockets);
  scan.Start(kTarget, kPub, 5000, 1);
  for (uint32_t t = 1; t < 20; ++t) scan.Step(t, nullptr);
  EXPECT_EQ(scan.state(), PGHolePortScan::State::Failed);
  scan.Start(kTarget, kPub, 5000, 30);
  EXPECT_EQ(scan.state(), PGHolePortScan::State::Failed);
  scan.Close();
  EXPECT_EQ(scan.state(), PGHolePortScan::State::Idle);
  EXPECT_EQ(pgHoleFirstPort(5000), 5002);
  EXPECT_EQ(pgHoleFirstPort(57342), 57342 - 8190);
}

TEST(PGHolePortPoolTest, PoolIsSizedByItsRuleAndTheDescriptorsLeft) {
  struct Case {
    const char *name;
    uint32_t step, multiplier;
    unsigned room;
    unsigned sockets, perPeer;
  };
  const Case cases[] = {
      {"step 1", 1, 1, 10000, 160, 128},
      {"step 31", 31, 1, 10000, 160, 4},
      {"step 31, twice", 31, 2, 10000, 160, 2},
      {"step 62", 62, 1, 10000, 190, 2},
      {"too few descriptors left", 1, 1, PGHolePortPool::kFdReserve + 100, 0, 0},
      {"no step", 0, 1, 10000, 0, 0},
  };
  for (const Case &c : cases) {
    FakeSockets sockets;
    sockets.room = c.room;
    PGHolePortPool pool(&sockets);
    EXPECT_EQ(pool.Allocate(c.step, c.multiplier, 5000), c.sockets != 0) << c.name;
    EXPECT_EQ(pool.Count(), c.sockets) << c.name;
    EXPECT_EQ(pool.PerPeer(), c.perPeer) << c.name;
    EXPECT_EQ(sockets.open.size(), c.sockets) << c.name;
  }
  // Taken ports are skipped; when sockets run out the whole pool closes.
  FakeSockets sockets;
  sockets.taken = {5002, 5003};
  PGHolePortPool pool(&sockets);
  ASSERT_TRUE(pool.Allocate(1, 1, 5000));
  EXPECT_EQ(sockets.open.begin()->second, 5004);
  pool.Close();
  sockets.limit = 40;
  EXPECT_FALSE(pool.Allocate(1, 1, 5000));
  EXPECT_FALSE(pool.Open());
  EXPECT_TRUE(sockets.open.empty());
}

TEST(PGHolePortPoolTest, ReferencesCompactionAndStaleHandles) {
  FakeSockets sockets;
  PGHolePortPool pool(&sockets);
  ASSERT_TRUE(pool.Allocate(1, 1, 5000));
  const uint32_t h0 = pool.HandleAt(0), h5 = pool.HandleAt(5), h9 = pool.HandleAt(9);
  const int fd9 = pool.FdOf(h9);
  EXPECT_TRUE(pool.AddRef(h5)) << "the first reference registers";
  EXPECT_FALSE(pool.AddRef(h5));
  EXPECT_TRUE(pool.AddRef(h9));
  EXPECT_FALSE(pool.Release(h5));
  // A datagram waiting on an idle socket is found; on a referenced one not.
  sockets.inbox[pool.FdOf(pool.HandleAt(3))].push_back({kTarget, {0, 147}});
  sockets.inbox[fd9].push_back({kTarget, {0, 147}});
  EXPECT_EQ(pool.Readable(256), (std::vector<int>{pool.FdOf(pool.HandleAt(3))}));
  // Compaction closes idle sockets and moves the two referenced ones down.
  std::map<uint32_t, uint32_t> moved;
  pool.Compact([&](uint32_t from, uint32_t to) { moved[from] = to; });
  EXPECT_EQ(sockets.open.size(), 2u);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[h5] >> 16, 0u);
  EXPECT_EQ(moved[h9] >> 16, 1u);
  EXPECT_EQ(pool.FdOf(moved[h9]), fd9);
  EXPECT_EQ(pool.FdOf(h9), -1) << "the old handle is stale";
  EXPECT_FALSE(pool.AddRef(h9));
  EXPECT_TRUE(pool.Release(moved[h5])) << "the last reference unregisters";
  // Slot 0 now holds the moved socket: the closed socket's handle there
  // names nothing.
  EXPECT_EQ(pool.FdOf(h0), -1) << "stale handle of a reused slot";
  EXPECT_FALSE(pool.AddRef(h0));
  EXPECT_FALSE(pool.Release(h0));
  // A refill reopens closed slots above the highest bound port.
  pool.Refill();
  EXPECT_EQ(sockets.open.size(), 160u);
  ASSERT_NE(pool.HandleAt(9), 0u);
  EXPECT_NE(pool.HandleAt(9), h9) << "a reopened slot gets a new handle";
  EXPECT_EQ(pool.FdOf(h9), -1) << "stale handle of a reopened slot";
  EXPECT_EQ(pool.SendFrom(h9, "x", 1, kTarget), -1);
  EXPECT_EQ(pool.HandleOf(pool.FdOf(pool.HandleAt(9))), pool.HandleAt(9));
  // Reads only from the pool's own descriptors.
  uint8_t buf[16];
  PGWireAddr4 from;
  EXPECT_EQ(pool.Read(fd9, buf, sizeof(buf), &from), 2);
  EXPECT_EQ(pool.Read(12345, buf, sizeof(buf), &from), -1);
}
