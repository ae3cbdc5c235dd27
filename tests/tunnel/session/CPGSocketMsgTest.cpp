// Message send and receive queues: cutting into blocks, reading back,
// filters, gathering, duplicate check and drops.

#include <thread>

#include "PGSessionBufPool.h"
#include "PGWireSession.h"
#include "SessionTestKit.h"

using namespace sesstest;

namespace {

class CPGSocketMsgTest : public Pair {
 protected:
  PGSocketConfig *cfgA() override {
    m_cfg = PGSocketConfig{};
    for (auto &s : m_cfg.usSendSize) s = 64;
    for (auto &w : m_cfg.usInitWnd) w = 64;  // the whole queue may be in flight
    return &m_cfg;
  }
  PGSocketConfig *cfgB() override {
    m_cfgB = PGSocketConfig{};
    for (auto &s : m_cfgB.usRecvSize) s = 64;
    return &m_cfgB;
  }
  // Sends and carries one message; the payload sizes and flags of its blocks.
  std::vector<std::pair<std::size_t, uint8_t>> sendAndTap(unsigned id, PGSocketMsg m, unsigned flags,
                                                          int expect) {
    a.tap.clear();
    EXPECT_EQ(a.layer->Send(id, &m, flags), expect);
    step(3);
    std::vector<std::pair<std::size_t, uint8_t>> out;
    for (auto &d : a.tap.sent(kPGSessData)) out.emplace_back(d.size() - 24, d[2] & 0x3E);
    return out;
  }
  PGSocketConfig m_cfg{}, m_cfgB{};
};

using Blocks = std::vector<std::pair<std::size_t, uint8_t>>;

TEST_F(CPGSocketMsgTest, AMessageIsCutIntoBlocksOfTheMduWithTheLastOneMarked) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<uint8_t> data(2500, 1);
  EXPECT_EQ(sendAndTap(idA, msg(data, 0), 0, 2500), (Blocks{{1024, 0}, {1024, 0}, {452, 0x02}}));
  EXPECT_EQ(sendAndTap(idA, msg(data, 0), kPGSendSingle, 2500), (Blocks{{1024, 4}, {1024, 4}, {452, 4}}));
  ASSERT_EQ(a.layer->SetPeerMDU(idA, 1000), 1u);
  EXPECT_EQ(sendAndTap(idA, msg(data, 0), kPGSendEncrypt | kPGSendUser, 2500).size(), 3u);
  std::vector<uint8_t> none;
  PGSocketMsg empty = msg(none, 0);
  EXPECT_EQ(a.layer->Send(idA, &empty, 0), 0);
  std::vector<uint8_t> small(10, 2);
  PGSocketMsg high = msg(small, 7);
  EXPECT_EQ(a.layer->Send(idA, &high, 0), 10);
  EXPECT_EQ(high.uPrio, 3u);
  EXPECT_EQ(high.uWord, 63u);
}

TEST_F(CPGSocketMsgTest, AFullQueueRefusesAWholeMessageButTakesSingleBlocksThatFit) {
  PGAddr to = b.addr;
  b.tap.blackhole = true;
  const unsigned id = a.layer->Add(&to, 0, 1, 0);
  std::vector<uint8_t> fill(1024 * 62, 3);
  PGSocketMsg f = msg(fill, 1);
  ASSERT_EQ(a.layer->Send(id, &f, 0), int(fill.size()));
  ASSERT_EQ(a.layer->SendQueueFree(id, 1), 2);
  std::vector<uint8_t> data(2500, 1);
  PGSocketMsg m = msg(data, 1);
  EXPECT_EQ(a.layer->Send(id, &m, 0), 0);
  EXPECT_EQ(a.layer->SendQueueFree(id, 1), 2);
  EXPECT_EQ(a.layer->Send(id, &m, kPGSendSingle), 2048);
  EXPECT_EQ(a.layer->SendQueueFree(id, 1), 0);
  EXPECT_EQ(a.layer->Send(id, &m, kPGSendSingle), 0);
}

TEST_F(CPGSocketMsgTest, ReceiveFindsPrioritiesFiltersAndRefusesSmallAreas) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<uint8_t> p2(100, 2), p1(50, 1), big(300, 9), after(20, 8);
  PGSocketMsg m2 = msg(p2, 2, 5), m1 = msg(p1, 1, 5), mb = msg(big, 0, 6), ma = msg(after, 0, 6);
  ASSERT_EQ(a.layer->Send(idA, &m2, 0), 100);
  ASSERT_EQ(a.layer->Send(idA, &m1, 0), 50);
  ASSERT_EQ(a.layer->Send(idA, &mb, 0), 300);
  ASSERT_EQ(a.layer->Send(idA, &ma, 0), 20);
  step(4);
  std::vector<uint8_t> out(200);
  // Priority 0 first: the 300-byte message does not fit and is dropped.
  PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), -6);
  r = msg(out, 0, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 20);
  // Any priority: priority 1 before 2.
  r = msg(out, 4, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 50);
  EXPECT_EQ(r.uPrio, 1u);
  // A filter that does not match reports the head and leaves the message.
  r = msg(out, 2, 77, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0x1), -3);
  EXPECT_EQ(r.uObject, 5u);
  EXPECT_EQ(r.usMethod, 3u);
  r = msg(out, 2, 0, 4);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), -2);
  unsigned prio = 2;
  EXPECT_EQ(b.layer->ReceiveCheck(idB, &prio, 5, 3), 100);
  prio = 4;
  EXPECT_EQ(b.layer->ReceiveCheck(idB, &prio, 0, 0xFFFF), 100);
  EXPECT_EQ(prio, 2u);
}

// ReceiveCheck and SendQueueFree take no lock: they read what the last
// release of the section lock published. Every change of the queues has to
// show there: a message whose last block came, a take, a drop, the acks
// that free send slots, a deleted session, a stopped layer.
TEST_F(CPGSocketMsgTest, AsksWithoutTheLockSeeEveryChangeOfTheQueues) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  const auto check = [&](unsigned prio, unsigned object, unsigned method) {
    return b.layer->ReceiveCheck(idB, &prio, object, method);
  };
  a.tap.blackhole = true;
  a.tap.clear();
  std::vector<uint8_t> big(2500, 1), small(30, 2);
  PGSocketMsg m = msg(big, 1, 9, 3);
  ASSERT_EQ(a.layer->Send(idA, &m, 0), 2500);
  m = msg(small, 1, 8, 3);
  ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 30);
  a.layer->RunDispatch();
  const auto blocks = a.tap.sent(kPGSessData);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(a.layer->SendQueueFree(idA, 1), 60);
  EXPECT_EQ(check(4, 0, 0xFFFF), 0);

  feedB(idB, blocks[0]);
  feedB(idB, blocks[1]);
  EXPECT_EQ(check(4, 0, 0xFFFF), 0) << "a message is announced only once its last block is in";
  feedB(idB, blocks[2]);
  feedB(idB, blocks[3]);
  EXPECT_EQ(check(4, 0, 0xFFFF), 2500);
  EXPECT_EQ(check(1, 9, 3), 2500);
  EXPECT_EQ(check(1, 8, 3), 0);
  EXPECT_EQ(check(1, 9, 4), 0);
  EXPECT_EQ(check(2, 0, 0xFFFF), 0);

  std::vector<uint8_t> out(100);
  PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), -6);  // dropped: the single block heads now
  EXPECT_EQ(check(4, 0, 0xFFFF), 30);
  EXPECT_EQ(check(1, 8, 3), 30);
  r = msg(out, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 30);
  EXPECT_EQ(check(4, 0, 0xFFFF), 0);

  a.tap.blackhole = false;
  step(4);  // beta's acks reach alpha (its ring may have grown meanwhile)
  unsigned freeBytes = 0, pend = 1;
  ASSERT_EQ(a.layer->SendQueueStat(idA, 1, &freeBytes, &pend), 0);  // read under the lock
  EXPECT_EQ(pend, 0u);
  EXPECT_EQ(unsigned(a.layer->SendQueueFree(idA, 1)) * kPGSockMduDefault, freeBytes);

  b.layer->Delete(idB);
  b.layer->RunDispatch();
  EXPECT_EQ(check(4, 0, 0xFFFF), -4);
  a.layer->Delete(idA);
  a.layer->RunDispatch();
  EXPECT_EQ(a.layer->SendQueueFree(idA, 1), -4);
  unsigned again = 0;
  reconnect(again, idB);
  EXPECT_NE(again, idA);
  EXPECT_EQ(a.layer->SendQueueFree(idA, 1), -4) << "the old id names no session";
  EXPECT_EQ(a.layer->SendQueueFree(again, 1), 64);  // a new session's ring
  a.layer->Clean();
  EXPECT_EQ(a.layer->SendQueueFree(again, 1), -5);
}

// Another thread asks while messages come and go: every answer is whole,
// the size of the message whose object it matched, never a size of one
// message with the object of another (the reader waits for nothing; the
// test waits until it saw each message before taking it).
TEST_F(CPGSocketMsgTest, AsksFromAnotherThreadSeeWholeAnswers) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  constexpr unsigned kObjects = 4, kRounds = 40;
  std::atomic<bool> stop{false};
  std::atomic<unsigned> seen[kObjects + 1] = {};
  std::atomic<unsigned> torn{0}, negative{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (unsigned o = 1; o <= kObjects; ++o) {
        unsigned prio = 4;
        const int size = b.layer->ReceiveCheck(idB, &prio, o, 3);
        if (size > 0 && (unsigned(size) != 100 * o || prio != o % 4)) torn.fetch_add(1);
        if (size > 0) seen[o].fetch_add(1);
        if (a.layer->SendQueueFree(idA, 1) < 0) negative.fetch_add(1);
      }
    }
  });
  // Stops the reader however the test ends (a failed assertion returns).
  struct Join {
    std::atomic<bool> &stop;
    std::thread &t;
    ~Join() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } join{stop, reader};
  std::vector<uint8_t> out(1000);
  for (unsigned round = 0; round < kRounds; ++round) {
    const unsigned o = round % kObjects + 1;
    std::vector<uint8_t> d(100 * o, uint8_t(o));
    PGSocketMsg m = msg(d, o % 4, o, 3);
    ASSERT_EQ(a.layer->Send(idA, &m, 0), int(d.size()));
    unsigned prio = o % 4;
    for (int i = 0; i < 20 && b.layer->ReceiveCheck(idB, &prio, o, 3) <= 0; ++i) step();
    ASSERT_EQ(b.layer->ReceiveCheck(idB, &prio, o, 3), int(d.size()));
    const unsigned before = seen[o].load();
    while (seen[o].load() == before) std::this_thread::yield();
    PGSocketMsg r = msg(out, o % 4, 0, 0xFFFF);
    ASSERT_EQ(b.layer->Receive(idB, &r, 0), int(d.size()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(d.size())), d);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(negative.load(), 0u);
}

TEST_F(CPGSocketMsgTest, SingleBlocksAreReadTogetherAndGatheredPastOthers) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<uint8_t> s(100, 4), other(30, 5);
  auto sendSingle = [&](std::vector<uint8_t> &d, unsigned object) {
    PGSocketMsg m = msg(d, 1, object);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), int(d.size()));
  };
  sendSingle(s, 9);
  sendSingle(s, 9);
  sendSingle(s, 9);
  step(4);
  std::vector<uint8_t> out(200);
  PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 200);  // room for two of three
  r = msg(out, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 100);

  sendSingle(s, 9);
  sendSingle(other, 8);
  sendSingle(s, 9);
  sendSingle(other, 8);
  sendSingle(s, 9);
  step(4);
  std::vector<uint8_t> wide(1000);
  r = msg(wide, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0x2), 300);
  r = msg(wide, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 60);  // the others, still in order
  EXPECT_EQ(r.uObject, 8u);
}

// A gathering read whose area fills up part way: the blocks it took come
// out whole and in order, and every block it passed (those of another
// message, and those of its own from the first that did not fit on) stays
// in the queue in its order.
TEST_F(CPGSocketMsgTest, AGatheringReadThatFillsUpLeavesThePassedBlocksInOrder) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<uint8_t> s1(100, 1), s2(100, 2), s3(100, 3), s4(40, 4), o1(30, 5), o2(30, 6);
  const std::pair<std::vector<uint8_t> *, unsigned> sends[] = {{&s1, 9}, {&o1, 8}, {&s2, 9},
                                                               {&o2, 8}, {&s3, 9}, {&s4, 9}};
  for (auto [d, object] : sends) {
    PGSocketMsg m = msg(*d, 1, object);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), int(d->size()));
  }
  step(4);
  struct Read {
    std::size_t room;
    unsigned mode;
    int bytes;
    unsigned object;
    std::vector<uint8_t> data;
  };
  auto cat = [](std::initializer_list<const std::vector<uint8_t> *> parts) {
    std::vector<uint8_t> out;
    for (auto *p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
  };
  const Read reads[] = {
      // s3 does not fit: the gathering stops there, the smaller s4 behind
      // it stays behind it.
      {250, 0x2, 200, 9, cat({&s1, &s2})},
      {1000, 0, 60, 8, cat({&o1, &o2})},
      {1000, 0, 140, 9, cat({&s3, &s4})},
  };
  for (const Read &want : reads) {
    std::vector<uint8_t> out(want.room);
    PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
    ASSERT_EQ(b.layer->Receive(idB, &r, want.mode), want.bytes);
    EXPECT_EQ(r.uObject, want.object);
    out.resize(std::size_t(want.bytes));
    EXPECT_EQ(out, want.data);
  }
  std::vector<uint8_t> out(1000);
  PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 0);
}

// The transfers of a peer share a queue and their runs of blocks
// interleave: a gathering read takes its kind's blocks however many others
// lie between them (here more than the queue's first 32 positions), and the
// others stay in their order.
TEST_F(CPGSocketMsgTest, AGatheringReadReachesPastEveryOtherBlockOfTheQueue) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<std::vector<uint8_t>> mine, others;
  auto sendSingle = [&](std::vector<uint8_t> d, unsigned object) {
    PGSocketMsg m = msg(d, 1, object);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), int(d.size()));
    (object == 9 ? mine : others).push_back(std::move(d));
  };
  sendSingle(std::vector<uint8_t>(50, 1), 9);
  for (int i = 0; i < 40; ++i) sendSingle(std::vector<uint8_t>(10, uint8_t(100 + i)), 8);
  sendSingle(std::vector<uint8_t>(50, 2), 9);
  sendSingle(std::vector<uint8_t>(50, 3), 9);
  step(4);
  std::vector<uint8_t> out(1000);
  PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
  ASSERT_EQ(b.layer->Receive(idB, &r, 0x2), 150);
  EXPECT_EQ(r.uObject, 9u);
  std::vector<uint8_t> want;
  for (const auto &d : mine) want.insert(want.end(), d.begin(), d.end());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 150), want);
  want.clear();
  for (const auto &d : others) want.insert(want.end(), d.begin(), d.end());
  r = msg(out, 1, 0, 0xFFFF);
  ASSERT_EQ(b.layer->Receive(idB, &r, 0), 400);  // the others' run, in order
  EXPECT_EQ(r.uObject, 8u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 400), want);
  r = msg(out, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 0);
}

// A gathering read that takes blocks past others which an event named
// already, and past others not yet named: each message still queued is
// named by one event, none twice (a second event for a message finds
// nothing, or drops a later message of its kind when declined).
TEST_F(CPGSocketMsgTest, AGatheringReadPastNamedMessagesLeavesEachNamedOnce) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  a.tap.blackhole = true;
  a.tap.clear();
  std::vector<uint8_t> d(20, 7);
  for (unsigned object : {9u, 8u, 8u, 9u, 8u, 9u}) {
    PGSocketMsg m = msg(d, 1, object);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 20);
  }
  a.layer->RunDispatch();
  const auto blocks = a.tap.sent(kPGSessData);
  ASSERT_EQ(blocks.size(), 6u);
  b.node.clear();
  feedB(idB, blocks[0]);
  feedB(idB, blocks[1]);
  b.layer->RunDispatch();  // 9 and the first 8 are named
  for (std::size_t k = 2; k < blocks.size(); ++k) feedB(idB, blocks[k]);
  std::vector<uint8_t> out(1000);
  PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
  ASSERT_EQ(b.layer->Receive(idB, &r, 0x2), 60);  // the three of 9
  b.layer->RunDispatch();
  unsigned named[10] = {};
  for (const Event &e : b.node.events(kPGSockEvMessage)) ++named[e.v2 % 10];
  EXPECT_EQ(named[9], 1u) << "9's later messages went before they were named";
  EXPECT_EQ(named[8], 3u) << "each message of 8 named once";
  r = msg(out, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 60);  // 8's three, still queued
  EXPECT_EQ(r.uObject, 8u);
}

TEST_F(CPGSocketMsgTest, DuplicateCheckIgnoresTheBytesBetweenCompareLengthAndResumeOffset) {
  PGAddr to = b.addr;
  b.tap.blackhole = true;
  const unsigned id = a.layer->Add(&to, 0, 1, 0);
  std::vector<uint8_t> queued(16), probe(16);
  for (int i = 0; i < 16; ++i) queued[i] = probe[i] = uint8_t(i);
  PGSocketMsg q = msg(queued, 2);
  ASSERT_EQ(a.layer->Send(id, &q, 0), 16);
  for (int i = 4; i < 8; ++i) probe[i] = 0xEE;
  PGSocketMsg p = msg(probe, 2);
  EXPECT_EQ(a.layer->SendCheckDup(id, &p, 0, 4, 8), 0);
  EXPECT_EQ(a.layer->SendCheckDup(id, &p, 0, 16, 16), -4);
  EXPECT_EQ(a.layer->SendCheckDup(id, &p, 0, 8, 4), -4);  // resume below compare
  EXPECT_EQ(a.layer->SendCheckDup(id, &p, kPGSendSingle, 4, 8), -4);
}

TEST_F(CPGSocketMsgTest, DropsLeaveBlocksAlreadyOnTheWire) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  b.tap.blackhole = true;
  a.tap.blackhole = true;
  std::vector<uint8_t> d(100, 1);
  PGSocketMsg wired = msg(d, 1, 5, 3, 70);
  ASSERT_EQ(a.layer->Send(idA, &wired, 0), 100);
  step(1);  // on the wire, never acknowledged
  PGSocketMsg held5 = msg(d, 1, 5, 3, 71), held6 = msg(d, 1, 6, 3, 72);
  ASSERT_EQ(a.layer->Send(idA, &held5, kPGSendEncrypt), 100);  // held for a key
  ASSERT_EQ(a.layer->Send(idA, &held6, kPGSendEncrypt), 100);
  step(1);
  ASSERT_EQ(a.layer->SendQueueFree(idA, 1), 61);
  EXPECT_EQ(a.layer->SendDropByObject(idA, 1, 5), 0);
  EXPECT_EQ(a.layer->SendQueueFree(idA, 1), 62);
  EXPECT_EQ(a.layer->SendDropByHandle(idA, 1, 72), 0);
  EXPECT_EQ(a.layer->SendQueueFree(idA, 1), 63);
  EXPECT_EQ(a.layer->SendDropByHandle(idA, 1, 0), -4);
  EXPECT_EQ(a.layer->SendDropByObject(idA, 4, 5), -4);
  // Deleting the socket reports the block still queued by its handle.
  a.layer->Delete(idA);
  a.layer->RunDispatch();
  auto dropped = a.node.events(kPGSockEvTimeout);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].v3, 70u);
  EXPECT_EQ(a.node.deletes, 1u);
}

TEST_F(CPGSocketMsgTest, QueueStatisticsCountSlotsTimesTheLayersMdu) {
  PGAddr to = b.addr;
  const unsigned id = a.layer->Add(&to, 0, 1, 0);
  ASSERT_EQ(a.layer->SetPeerMDU(id, 512), 1u);
  unsigned freeBytes = 0, pend = 0;
  ASSERT_EQ(a.layer->SendQueueStat(id, 0, &freeBytes, &pend), 0);
  EXPECT_EQ(freeBytes, 64u * 1024u);
  EXPECT_EQ(pend, 0u);
  EXPECT_EQ(a.layer->SendQueueStat(id, 4, &freeBytes, &pend), -4);
  EXPECT_EQ(a.layer->RecvQueueStat(id, 0, &freeBytes, nullptr), 0);
  EXPECT_EQ(freeBytes, 16u * 1024u);
}

TEST(PGSessionBufPoolTest, SizeClassesAndLimits) {
  PGSessionBufPool pool;
  EXPECT_EQ(pool.Alloc(nullptr, 1313, false), nullptr);  // 1337 > 1336
  PGSocketBlock *b = pool.Alloc(nullptr, 1024, false);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 1280u);
  EXPECT_EQ(b->offset, 88u);
  PGSocketBlock *h = pool.Alloc(nullptr, 10, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->capacity, 256u);
  EXPECT_EQ(h->offset, 64u);
  EXPECT_TRUE(pool.Free(b));
  EXPECT_FALSE(pool.Free(b));                      // already free
  EXPECT_EQ(pool.Alloc(nullptr, 1000, false), b);  // reused from its pool
  EXPECT_EQ(pool.Made(), 2u);
}

// Receive hands the blocks it took back with no lock held: they are free at
// once (a later Free of one is refused) and Alloc takes them in again.
TEST(PGSessionBufPoolTest, ReturnedBlocksAreFreeOnceAndMadeAgainNever) {
  PGSessionBufPool pool;
  PGSocketBlock *b1 = pool.Alloc(nullptr, 1000, true);
  PGSocketBlock *b2 = pool.Alloc(nullptr, 1000, true);
  ASSERT_TRUE(b1 && b2);
  PGSocketBlock *const taken[] = {b1, b2, nullptr};
  pool.Return(taken, 3);
  EXPECT_FALSE(pool.Free(b1));
  pool.Return(taken, 2);  // twice: ignored
  PGSocketBlock *again1 = pool.Alloc(nullptr, 1000, true);
  PGSocketBlock *again2 = pool.Alloc(nullptr, 1000, true);
  EXPECT_TRUE((again1 == b1 && again2 == b2) || (again1 == b2 && again2 == b1));
  EXPECT_EQ(pool.Made(), 2u);
  EXPECT_NE(pool.Alloc(nullptr, 1000, true), b1);
  EXPECT_EQ(pool.Made(), 3u);
}

}  // namespace
