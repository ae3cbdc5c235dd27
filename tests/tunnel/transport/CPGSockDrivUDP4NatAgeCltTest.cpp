// The NAT age probe stepped by hand against a fake socket whose "server"
// answers each probe after the requested delay, and whose "router" drops
// the answer when the mapping has been idle longer than its time-out.
#include "CPGSockDrivUDP4NatAgeClt.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <vector>

#include "PGWireUdp4.h"

namespace CPGSockDrivUDP4NatAgeCltTestFile {  // own names in a unity batch

namespace {

struct Probe {
  uint32_t sent, seq, keep;
  bool operator==(const Probe &) const = default;
};

class FakeLink final : public IPGNatAgeLink {
 public:
  bool Open() override {
    if (failOpen) return false;
    open = true;
    ++opens;
    return true;
  }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  int Send(const void *data, unsigned length, const PGAddr &dst) override {
    PGUdp4NatAge msg;
    EXPECT_TRUE(pgUdp4NatAgeDecode(data, length, msg));
    EXPECT_EQ(msg.kind, kPGUdp4NatAgeProbe);
    EXPECT_EQ(pgWireAddr4From(dst), server);
    probes.push_back({now, msg.seq, msg.keep});
    // The server answers after keep seconds; the router lets the answer in
    // only while the mapping is younger than its time-out.
    if (answerAll || msg.keep <= routerTimeout) {
      PGUdp4NatAge answer{kPGUdp4NatAgeAnswer, msg.seq, msg.keep};
      pending.push_back({now + (answerAll ? 0 : msg.keep), answer});
    }
    return int(length);
  }
  int Receive(void *buffer, unsigned size) override {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->first > now) continue;
      const std::size_t n = pgUdp4NatAgeEncode(it->second, buffer, size);
      pending.erase(it);
      return int(n);
    }
    return -1;
  }

  PGWireAddr4 server = pgWireAddr4(127, 0, 0, 1, 7781);
  uint32_t now = 0;
  bool answerAll = false;
  uint32_t routerTimeout = 0;  // seconds; 0 drops every answer
  bool failOpen = false;
  bool open = false;
  int opens = 0;
  std::vector<Probe> probes;
  std::deque<std::pair<uint32_t, PGUdp4NatAge>> pending;
};

struct Owner final : IPGNatKeepOwner {
  uint32_t NatKeep() const override { return keep; }
  void TakeNatKeep(uint32_t k) override {
    keep = k;
    taken.push_back(k);
  }
  uint32_t keep = 10;
  std::vector<uint32_t> taken;
};

struct Rig {
  Rig() {
    clt.Arm();
    clt.SetServer(link.server);
    clt.RaiseRestart();
  }
  // Ticks once a second until the measurement ends (or limit seconds).
  void runUntilIdle(uint32_t limit = 2000) {
    clt.Restart(link.now);
    for (; clt.Running() && link.now < limit; ++link.now) clt.TimerProc(link.now);
  }
  FakeLink link;
  Owner owner;
  CPGSockDrivUDP4NatAgeClt clt{link, owner};
};

}  // namespace

TEST(CPGSockDrivUDP4NatAgeCltTest, KeepTimeFollowsTheRoutersTimeout) {
  struct Case {
    const char *name;
    bool answerAll;
    uint32_t routerTimeout;
    std::vector<uint32_t> taken;
    unsigned pairs;  // probe pairs sent
  };
  const uint32_t kForever = std::numeric_limits<uint32_t>::max();
  const Case cases[] = {
      {"every probe answered at once", true, 0, {60}, 1},
      {"mapping outlives the longest probe", false, kForever, {60}, 1},
      {"mapping kept 32 s", false, 32, {30}, 7},
      {"mapping kept exactly 15 s", false, 15, {15}, 10},
      {"mapping kept 12 s: no result", false, 12, {}, 10},
      {"server silent", false, 0, {}, 10},
  };
  for (const Case &c : cases) {
    Rig rig;
    rig.link.answerAll = c.answerAll;
    rig.link.routerTimeout = c.routerTimeout;
    rig.runUntilIdle();
    EXPECT_FALSE(rig.clt.Running()) << c.name;
    EXPECT_FALSE(rig.link.open) << c.name;
    EXPECT_EQ(rig.owner.taken, c.taken) << c.name;
    ASSERT_EQ(rig.link.probes.size(), 2 * c.pairs) << c.name;
    for (unsigned i = 0; i < c.pairs; ++i) {
      const Probe &a = rig.link.probes[2 * i];
      EXPECT_EQ(rig.link.probes[2 * i + 1], a) << c.name << " pair " << i;
      EXPECT_EQ(a.keep, 60 - 5 * i) << c.name;
      EXPECT_EQ(a.seq, i + 1) << c.name;
      // Each step waits keep + 5 seconds for its answer.
      if (i > 0) {
        EXPECT_EQ(a.sent - rig.link.probes[2 * i - 2].sent, 60 - 5 * (i - 1) + 5) << c.name;
      }
    }
  }
}

TEST(CPGSockDrivUDP4NatAgeCltTest, LateAnswerToAnOlderProbeIsIgnored) {
  Rig rig;
  rig.clt.Restart(0);
  for (; rig.link.now <= 65; ++rig.link.now) rig.clt.TimerProc(rig.link.now);
  ASSERT_EQ(rig.clt.Seq(), 2u);  // the 55 s probe is out
  rig.link.pending.push_back({rig.link.now, {kPGUdp4NatAgeAnswer, 1, 60}});
  rig.clt.TimerProc(rig.link.now);
  EXPECT_TRUE(rig.clt.Running());
  EXPECT_TRUE(rig.owner.taken.empty());
  rig.link.pending.push_back({rig.link.now, {kPGUdp4NatAgeAnswer, 2, 55}});
  rig.clt.TimerProc(++rig.link.now);
  EXPECT_FALSE(rig.clt.Running());
  EXPECT_EQ(rig.owner.taken, (std::vector<uint32_t>{55}));
}

TEST(CPGSockDrivUDP4NatAgeCltTest, StartsOnlyWhenArmedWithAServerAndARestart) {
  {  // the same keep time as the owner's is not handed over again
    Rig rig;
    rig.owner.keep = 60;
    rig.link.answerAll = true;
    rig.runUntilIdle();
    EXPECT_TRUE(rig.owner.taken.empty());
  }
  {  // without a restart request nothing runs
    Rig rig;
    rig.clt.ClearRestart();
    rig.runUntilIdle();
    EXPECT_TRUE(rig.link.probes.empty());
  }
  {  // disarmed (the driver's Clean): the measurement stops for good
    Rig rig;
    rig.clt.Restart(0);
    ASSERT_EQ(rig.link.probes.size(), 2u);
    rig.clt.Disarm();
    EXPECT_FALSE(rig.link.open);
    for (uint32_t t = 0; t < 200; ++t) rig.clt.TimerProc(t);
    EXPECT_EQ(rig.link.probes.size(), 2u);
    EXPECT_FALSE(rig.clt.Running());
  }
  {  // the socket cannot be opened: idle until the next restart
    Rig rig;
    rig.link.failOpen = true;
    rig.clt.Restart(0);
    EXPECT_FALSE(rig.link.open);
    EXPECT_TRUE(rig.link.probes.empty());
    rig.link.failOpen = false;
    rig.clt.TimerProc(1);
    EXPECT_EQ(rig.link.probes.size(), 2u);  // still wanted: the next tick starts
  }
  {  // a new server asks for a new measurement; the first one does not
    FakeLink link;
    Owner owner;
    CPGSockDrivUDP4NatAgeClt clt(link, owner);
    clt.SetServer(link.server);
    EXPECT_FALSE(clt.RestartRaised());
    clt.SetServer(link.server);
    EXPECT_FALSE(clt.RestartRaised());
    clt.SetServer(pgWireAddr4(127, 0, 0, 1, 7782));
    EXPECT_TRUE(clt.RestartRaised());
  }
}

}  // namespace CPGSockDrivUDP4NatAgeCltTestFile
