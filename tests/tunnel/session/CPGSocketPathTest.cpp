// Session paths over the in-memory network: the stand-in record of a peer
// without announced paths, the choice of the current path, the back-off of
// a failing path, multipath switching, the relay-to-direct switch, and a
// lossy campaign spread over two paths.

#include <algorithm>
#include <cstdlib>

#include "SessionTestKit.h"

using namespace sesstest;
using pgharness::ImpairConfig;
using pgharness::InMemoryNetwork;

namespace {

const PGSocketPath *pathIn(const PGSocketPathView &v, uint32_t id) {
  for (const PGSocketPath &p : v.paths) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::vector<uint32_t> order(const PGSocketPathView &v) {
  std::vector<uint32_t> ids;
  for (const PGSocketPath &p : v.paths) ids.push_back(p.id);
  return ids;
}

class CPGSocketPathTest : public LossyPair {
 protected:
  // Queues single-block messages in a priority until the ring is full.
  unsigned fill(unsigned id, unsigned prio, unsigned most = 1000) {
    std::vector<uint8_t> d(1000, uint8_t(prio));
    unsigned n = 0;
    for (; n < most; ++n) {
      PGSocketMsg m = msg(d, prio);
      if (a.layer->Send(id, &m, kPGSendSingle) <= 0) break;
    }
    return n;
  }
  // Takes every message beta holds.
  unsigned drain(unsigned idB) {
    std::vector<uint8_t> out(4096);
    unsigned n = 0;
    for (;;) {
      PGSocketMsg r = msg(out, 4, 0, 0xFFFF);
      if (b.layer->Receive(idB, &r, 0) <= 0) return n;
      ++n;
    }
  }
  const PGAddr pa = loopAddr(1, 4001), pb = loopAddr(2, 4002);
};

TEST_F(CPGSocketPathTest, TheStandInRecordCarriesTheFirstSendUntilTheTransportNamesItsPath) {
  // The transport knows path 1 but has not listed it when the unit is made.
  open({}, windowConfig(64, 64, 8), [](InMemoryNetwork &net, const PGAddr &x, const PGAddr &y) {
    net.addPath(x, y, 1, 16, nullptr, false, false);
  });
  unsigned idA = 0, idB = 0;
  ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
  PGSocketPathView v = a.layer->PathsOf(idA);
  ASSERT_EQ(order(v), std::vector<uint32_t>{0});
  EXPECT_EQ(v.paths[0].cost, kPGSockDefaultPathCost);
  EXPECT_EQ(v.current, 0u);

  m_net->setPathListed(pa, pb, 1, true);
  std::vector<uint8_t> data(2000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
  PGSocketMsg m = msg(data, 1);
  ASSERT_EQ(a.layer->Send(idA, &m, 0), 2000);
  step(10);
  std::vector<uint8_t> out(4096);
  PGSocketMsg r = msg(out, 4, 0, 0xFFFF);
  ASSERT_EQ(b.layer->Receive(idB, &r, 0), 2000);
  out.resize(2000);
  EXPECT_EQ(out, data);
  // The ack came on path 1: the unit read its paths again and sends there.
  v = a.layer->PathsOf(idA);
  EXPECT_EQ(v.current, 1u);
  ASSERT_NE(pathIn(v, 1), nullptr);
  EXPECT_EQ(pathIn(v, 1)->cost, 16u);
  EXPECT_EQ(pathIn(v, 0)->inFlight, 0u);

  a.tap.blackhole = true;
  ASSERT_EQ(fill(idA, 1, 5), 5u);
  step();
  v = a.layer->PathsOf(idA);
  EXPECT_EQ(v.prioPath[1], 1u);
  EXPECT_EQ(pathIn(v, 1)->inFlight, 5u);
  EXPECT_EQ(pathIn(v, 0)->inFlight, 0u);
}

TEST_F(CPGSocketPathTest, TheCheapestPathIsCurrentAndASilentPeerMovesToTheNewestOfThatCost) {
  struct Case {
    const char *name;
    uint32_t secondCost;  // path 2, announced at second 3; path 1 costs 16
    bool silent;          // the peer stops answering with data in flight
    uint32_t current;
    std::vector<uint32_t> order;
  } cases[] = {
      {"cheaper wins", 8, false, 2, {1, 2}},
      {"first of equals stays", 16, false, 1, {1, 2}},
      {"silence takes the newer of equals", 16, true, 2, {2, 1}},
      {"silence keeps a cheaper older path", 24, true, 1, {1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open({}, windowConfig(64, 64, 8),
         [](InMemoryNetwork &net, const PGAddr &x, const PGAddr &y) { net.addPath(x, y, 1, 16); });
    unsigned idA = 0, idB = 0;
    ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
    step(300);
    m_net->addPath(pa, pb, 2, c.secondCost);
    step(10);
    if (c.silent) {
      a.tap.blackhole = b.tap.blackhole = true;
      ASSERT_EQ(fill(idA, 0, 3), 3u);
      step(900);  // the try timeout (6 s) + 1 passes, then the next check
      ASSERT_EQ(a.layer->SockState(idA), 2);
    }
    const PGSocketPathView v = a.layer->PathsOf(idA);
    EXPECT_EQ(v.current, c.current);
    EXPECT_EQ(order(v), c.order);
    TearDown();
  }
}

TEST_F(CPGSocketPathTest, AFailingPathBacksOffFiveTicksMoreAfterEachFailure) {
  open({}, windowConfig(128, 160, 64), [](InMemoryNetwork &net, const PGAddr &x, const PGAddr &y) {
    net.addPath(x, y, 1, 8);
    net.addPath(x, y, 2, 16);
  });
  unsigned idA = 0, idB = 0;
  ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
  m_net->setPathFailing(pa, pb, 1, true);
  a.tap.clear();
  std::vector<unsigned> failSteps;
  std::vector<uint32_t> backoffs;
  std::size_t seen = 0;
  for (unsigned i = 0; i < 40; ++i) {
    fill(idA, 2, 4);
    step();
    drain(idB);
    const std::vector<uint32_t> asked = a.tap.paths();
    const bool tried = std::find(asked.begin() + std::ptrdiff_t(seen), asked.end(), 1u) != asked.end();
    seen = asked.size();
    if (!tried) continue;
    failSteps.push_back(i);
    backoffs.push_back(pathIn(a.layer->PathsOf(idA), 1)->backoff);
  }
  ASSERT_GE(failSteps.size(), 3u);
  EXPECT_EQ(backoffs[0], 5u);
  EXPECT_EQ(backoffs[1], 10u);
  EXPECT_EQ(backoffs[2], 15u);
  EXPECT_EQ(failSteps[1] - failSteps[0], 5u);
  EXPECT_EQ(failSteps[2] - failSteps[1], 10u);
  // Meanwhile everything went on path 2; once path 1 works again it is
  // used and its back-off ends.
  EXPECT_GT(m_net->carried(pa, pb, 2), 0u);
  m_net->setPathFailing(pa, pb, 1, false);
  const uint64_t before = m_net->carried(pa, pb, 1);
  for (unsigned i = 0; i < 30; ++i) {
    fill(idA, 2, 4);
    step();
    drain(idB);
  }
  EXPECT_GT(m_net->carried(pa, pb, 1), before);
  EXPECT_EQ(pathIn(a.layer->PathsOf(idA), 1)->backoff, 0u);
  EXPECT_EQ(a.layer->PathsOf(idA).prioPath[2], 1u);
}

TEST_F(CPGSocketPathTest, AWindowLimitedPriorityTurnsMultipathOnOnlyOnARelayWithBothSidesWillingToo) {
  struct Case {
    const char *name;
    uint32_t cost;
    bool option;
    bool multi;
  } cases[] = {
      {"relayed path, option set", 48, true, true},
      {"LAN path", 4, true, false},
      {"option not set", 48, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t cost = c.cost;
    open({}, windowConfig(64, 64, 8), [cost](InMemoryNetwork &net, const PGAddr &x, const PGAddr &y) {
      ImpairConfig slow;
      slow.delayMs = 50;
      net.addPath(x, y, 1, cost, &slow);
      net.addPath(x, y, 2, cost + 1, &slow);
    });
    unsigned idA = 0, idB = 0;
    ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
    if (c.option) {
      ASSERT_EQ(a.layer->MultiPathOptSet(idA, 1), 1u);
    }
    EXPECT_EQ(m_net->carried(pa, pb, 2), 0u);
    unsigned got = 0;
    for (unsigned i = 0; i < 800; ++i) {  // 8 s window-limited
      fill(idA, 1);
      step();
      got += drain(idB);
    }
    const PGSocketPathView v = a.layer->PathsOf(idA);
    EXPECT_EQ(v.multiPath[1], c.multi);
    EXPECT_EQ(m_net->carried(pa, pb, 2) > 0, c.multi);
    EXPECT_GT(got, 0u);
    if (c.multi) {
      // Each path measured its own round trip: 100 ms, 10 ticks.
      for (uint32_t id : {1u, 2u}) {
        EXPECT_GE(pathIn(v, id)->srtt, 9u) << id;
        EXPECT_LE(pathIn(v, id)->srtt, 12u) << id;
      }
    }
    TearDown();
  }
}

TEST_F(CPGSocketPathTest, MovingFromARelayToADirectPathStopsWaitingForTheRelayedBlocks) {
  struct Case {
    const char *name;
    bool multi;
    uint32_t relayInFlight;
  } cases[] = {{"single path", false, 0}, {"multipath", true, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open({}, windowConfig(64, 64, 16),
         [](InMemoryNetwork &net, const PGAddr &x, const PGAddr &y) { net.addPath(x, y, 1, 50); });
    unsigned idA = 0, idB = 0;
    ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
    if (c.multi) {
      ASSERT_EQ(a.layer->MultiPathOptSet(idA, 1), 1u);
    }
    a.tap.blackhole = true;
    ASSERT_EQ(fill(idA, 0, 6), 6u);
    step();
    ASSERT_EQ(pathIn(a.layer->PathsOf(idA), 1)->inFlight, 6u);
    m_net->addPath(pa, pb, 2, 16);
    step();
    const PGSocketPathView v = a.layer->PathsOf(idA);
    EXPECT_EQ(v.current, 2u);
    EXPECT_EQ(pathIn(v, 1)->inFlight, c.relayInFlight);
    TearDown();
  }
}

TEST_F(CPGSocketPathTest, PathNoticesAddUpdateAndRemoveRecords) {
  open({}, windowConfig(64, 64, 8),
       [](InMemoryNetwork &net, const PGAddr &x, const PGAddr &y) { net.addPath(x, y, 1, 16); });
  unsigned idA = 0, idB = 0;
  ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
  m_net->addPath(pa, pb, 2, 24);
  step();
  EXPECT_EQ(order(a.layer->PathsOf(idA)), (std::vector<uint32_t>{1, 2}));
  m_net->addPath(pa, pb, 2, 8);  // its route got cheaper
  step();
  PGSocketPathView v = a.layer->PathsOf(idA);
  EXPECT_EQ(pathIn(v, 2)->cost, 8u);
  EXPECT_EQ(v.current, 2u);
  m_net->removePath(pa, pb, 2);
  step();
  v = a.layer->PathsOf(idA);
  EXPECT_EQ(order(v), std::vector<uint32_t>{1});
  EXPECT_EQ(v.current, 1u);
  // Traffic goes on over the path left.
  std::vector<uint8_t> d(500, 9);
  PGSocketMsg m = msg(d, 3);
  ASSERT_EQ(a.layer->Send(idA, &m, 0), 500);
  step(5);
  EXPECT_EQ(drain(idB), 1u);
}

// A window of one block would carry one block per round trip for ever:
// every acknowledged block opens the path's window by one, up to half the
// priority's send queue, and never past it.
TEST_F(CPGSocketPathTest, ThePathWindowOpensWithTheAcksUpToHalfTheSendQueue) {
  open({}, windowConfig(64, 80, 1),
       [](InMemoryNetwork &net, const PGAddr &x, const PGAddr &y) { net.addPath(x, y, 1, 16); });
  unsigned idA = 0, idB = 0;
  ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
  ASSERT_NE(pathIn(a.layer->PathsOf(idA), 1), nullptr);
  EXPECT_EQ(pathIn(a.layer->PathsOf(idA), 1)->pathWnd, 1u);

  // Rounds of 60 blocks, one step (a tick, and a round trip on this
  // network) at a time: the flight doubles until the bound holds it.
  std::vector<uint32_t> flights;
  std::vector<uint8_t> out(4096);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(fill(idA, 2, 60), 60u);
    uint64_t bytes = 0;
    for (int i = 0; i < 100 && bytes < 60 * 1000; ++i) {
      step();
      flights.push_back(pathIn(a.layer->PathsOf(idA), 1)->inFlight);
      for (;;) {
        PGSocketMsg r = msg(out, 4, 0, 0xFFFF);
        const int n = b.layer->Receive(idB, &r, 0);
        if (n <= 0) break;
        bytes += uint64_t(n);
      }
    }
    ASSERT_EQ(bytes, 60u * 1000);
    step(5);  // the last acks free the queue
  }
  EXPECT_EQ(flights[0], 1u);
  EXPECT_EQ(*std::max_element(flights.begin(), flights.end()), 32u);
  EXPECT_EQ(pathIn(a.layer->PathsOf(idA), 1)->pathWnd, 32u);
  // 180 blocks at one a round trip would take 180 steps.
  EXPECT_LT(flights.size(), 40u);

  // With the peer silent a full queue puts the whole window in flight, and
  // no more (paced over two ticks once a round trip measured two).
  a.tap.blackhole = true;
  ASSERT_EQ(fill(idA, 2, 60), 60u);
  step(3);
  EXPECT_EQ(pathIn(a.layer->PathsOf(idA), 1)->inFlight, 32u);
}

class CPGSocketMultiPathDeliveryTest : public CPGSocketPathTest {};

TEST_F(CPGSocketMultiPathDeliveryTest, TwoLossyPathsOfDifferentDelayLoseNothingInAnyPriority) {
  const bool full = std::getenv("PG_LONG_CAMPAIGN") != nullptr;
  multiPath = true;
  // Send queues twice the window keep the window at 16 blocks (it opens up
  // to half the queue), so a priority stays window-limited.
  open(lossy(3), windowConfig(32, 160, 16), [](InMemoryNetwork &net, const PGAddr &x, const PGAddr &y) {
    ImpairConfig fast = lossy(21), slow = lossy(22);
    slow.loss = 0.05;
    slow.delayMs = 30;
    net.addPath(x, y, 1, 48, &fast);
    net.addPath(x, y, 2, 50, &slow);
  });
  // Long enough that a priority stays window-limited past the 5 s that
  // turn multipath on.
  campaign(full ? 4ull << 20 : 2u << 20);
  EXPECT_GT(m_net->carried(pa, pb, 1), 0u);
  EXPECT_GT(m_net->carried(pa, pb, 2), 0u);
}

}  // namespace
