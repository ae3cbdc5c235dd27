// The NAT clients' decisions, case by case: classification, the port
// scan's gap analysis, intervals and backoff, the NAT age sequence,
// candidate addresses, pool sizing and spray ports.
#include "PGSockNatRules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

PGWireAddr4 at(uint8_t c, uint8_t d, uint16_t port, uint16_t flag = 0) {
  return pgWireAddr4(198, 18, c, d, port, flag);
}

// Both ends are included, so span(1000, 1007) holds 8 ports. The first port must not be above the
// last, or the computed size is wrong.
std::vector<uint16_t> span(uint16_t from, uint16_t to) {
  std::vector<uint16_t> out(to - from + 1);
  std::iota(out.begin(), out.end(), from);
  return out;
}

std::vector<uint16_t> join(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// When a mapping shares the public IP, equal ports give type 2 and differing ports type 3 with a
// rule drawn from their spread. Mappings that agree on some other IP still give type 3. The 1024
// bit joins a nonzero type once a mapping shows an IP other than the public one. If no IP is seen
// twice, the result stays 0.
TEST(PGSockNatRulesTest, ClassifiesFromProbeServerMappings) {
  struct Case {
    const char *name;
    PGWireAddr4 pub;
    std::vector<PGWireAddr4> mapped;
    uint16_t firstProbePort;
    uint32_t typeWord;
    uint8_t rule;
    PGWireAddr4 sameIp;  // port unused
    // Their meaning depends on the rule: for rule 1 the last port and the step (5002 and 1), for
    // rule 4 the last port of each range (10001 and 30002), for rules 2 and 3 the last port and
    // 10.
    uint32_t param1, param2;
  };
  const Case cases[] = {
      {"no mapping", at(0, 2, 5000), {}, 7790, 0, 0, {}, 0, 0},
      {"cone", at(0, 2, 5000), {at(0, 2, 5000), at(0, 2, 5000)}, 7790, 2, 0, at(0, 2, 0), 0, 0},
      {"cone, extra address",
       at(0, 2, 5000),
       {at(0, 2, 5000), at(9, 9, 5000)},
       7790,
       2 | 1024,
       0,
       at(0, 2, 0),
       0,
       0},
      {"every address alone", at(0, 2, 5000), {at(7, 7, 6000)}, 7790, 0, 0, {}, 0, 0},
      {"incremental", at(0, 2, 5000), {at(0, 2, 5001), at(0, 2, 5002)}, 7790, 3, 1, at(0, 2, 0), 5002, 1},
      {"constant offset",
       at(0, 2, 40000),
       {at(0, 2, 40010), at(0, 2, 52000)},
       7791,
       3,
       3,
       at(0, 2, 0),
       52000,
       10},
      {"two ranges",
       at(0, 2, 10000),
       {at(0, 2, 10001), at(0, 2, 30000), at(0, 2, 30002)},
       7790,
       3,
       4,
       at(0, 2, 0),
       10001,
       30002},
      {"range", at(0, 2, 10000), {at(0, 2, 20000), at(0, 2, 30000)}, 7790, 3, 2, at(0, 2, 0), 30000, 10},
      {"mappings agree on another address",
       at(0, 2, 5000),
       {at(7, 7, 6000), at(7, 7, 6000)},
       7790,
       3 | 1024,
       2,
       at(7, 7, 0),
       6000,
       10},
  };
  for (const Case &c : cases) {
    // A first probe port of 7791 lies 10 above the server port 7781, and the mapping 40010 lies 10
    // above the public port 40000; that match selects rule 3. The other cases pass 7790, a
    // distance of 9 that their mappings do not show.
    const PGNatClass got = pgNatClassify(c.pub, c.mapped.data(), c.mapped.size(), 7781, c.firstProbePort);
    EXPECT_EQ(got.typeWord, c.typeWord) << c.name;
    EXPECT_EQ(got.rule, c.rule) << c.name;
    EXPECT_EQ(0, std::memcmp(got.sameIp, c.sameIp.ip, 4)) << c.name;
    EXPECT_EQ(got.param1, c.param1) << c.name;
    EXPECT_EQ(got.param2, c.param2) << c.name;
  }
}

TEST(PGSockNatRulesTest, ClassificationUsesAtMostSevenMappings) {
  // Eight mappings: the eighth (another address) must not count.
  std::vector<PGWireAddr4> mapped(7, at(0, 2, 5000));
  // If this one were counted, the type word would be 2 | 1024, as in the cone case with an extra
  // address.
  mapped.push_back(at(9, 9, 5000));
  const PGNatClass got = pgNatClassify(at(0, 2, 5000), mapped.data(), mapped.size(), 7781, 7790);
  EXPECT_EQ(got.typeWord, 2u);
}

TEST(PGSockNatRulesTest, PortScanGapAnalysis) {
  using V = PGNatScanVerdict;
  struct Case {
    const char *name;
    std::vector<uint16_t> ports;
    PGNatScanOutcome want;
  };
  // With two gaps, the last two numbers of a Found outcome are the mean gap in steps, as a reduced
  // fraction. Gaps of 62 and 62 at step 31 are 4 steps over 2 gaps, hence 2 and 1; gaps of 62 and
  // 93 are 5 steps over 2 gaps, hence 5 and 2. The single wide gap restarts the scan at 32798 =
  // 1058 * 31, but not at 32800.
  const Case cases[] = {
      {"nothing yet", {}, {V::More, 0, 0, 0}},
      {"no gap", span(1000, 1007), {V::More, 0, 0, 0}},
      {"one small gap", join({span(1000, 1003), span(1100, 1103)}), {V::More, 0, 0, 0}},
      {"one wide gap on the 31 grid", {2047, 2048, 34846}, {V::Restart, 0, 0, 0}},
      {"one wide gap off the grid", {2047, 2048, 34848}, {V::More, 0, 0, 0}},
      {"step 31, equal ranges", join({{2048}, span(2110, 2140), {2202}}), {V::Found, 31, 2, 1}},
      {"step 31, unequal ranges", join({{2048}, span(2110, 2140), {2233}}), {V::Found, 31, 5, 2}},
      {"step 62", join({{2048}, span(2110, 2171), {2233}}), {V::Found, 62, 1, 1}},
      {"wide second gap on the grid", join({{2048}, span(2110, 2112), {42112}}), {V::Restart, 0, 0, 0}},
      {"two gaps off the grid, too few runs", join({{2049}, span(2111, 2141), {2204}}), {V::Fail, 0, 0, 0}},
      {"128 consecutive ports", span(1000, 1127), {V::Found, 1, 16, 1}},
      {"128 ports two apart",
       [] {
         std::vector<uint16_t> v;
         // Gives 1000, 1002 up to 1254: enough ports for a verdict, but no two of them adjacent.
         for (uint16_t p = 1000; v.size() < 128; p += 2) v.push_back(p);
         return v;
       }(),
       {V::Fail, 0, 0, 0}},
      {"128 ports, runs too short",
       [] {
         std::vector<uint16_t> v;
         // The increment sees the size after the push, so the first jump follows the 30th port:
         // 1029, then 1032. Three runs of 31 ports and a last one of 5 complete the 128.
         for (uint16_t p = 1000; v.size() < 128; p += (v.size() % 31 == 30) ? 3 : 1) v.push_back(p);
         return v;
       }(),
       {V::Fail, 0, 0, 0}},
  };
  for (const Case &c : cases) EXPECT_EQ(pgNatScanAnalyse(c.ports), c.want) << c.name;
  // The order of the results does not matter.
  std::vector<uint16_t> shuffled = join({{2202}, span(2110, 2140), {2048}});
  // These are the ports of the equal ranges case with the two ends swapped; gaps measured in list
  // order would not come out as 62.
  EXPECT_EQ(pgNatScanAnalyse(shuffled), (PGNatScanOutcome{V::Found, 31, 2, 1}));
}

TEST(PGSockNatRulesTest, LoopIntervals) {
  struct Case {
    bool replySeen;
    uint32_t natType, natKeep, sent, want;
  };
  // Until a reply is seen, the count of sends alone decides: 1 for the first two, then three times
  // the count, so 40 gives 120. After a reply, type 1 waits 60 and types 2 and 3 wait the keep
  // value; the bits 256 and 1024 make no difference.
  const Case cases[] = {
      {false, 0, 10, 0, 1}, {false, 0, 10, 1, 1},        {false, 0, 10, 2, 6},
      {false, 0, 10, 3, 9}, {false, 0, 10, 40, 120},     {true, 1, 25, 0, 60},
      {true, 2, 25, 0, 25}, {true, 3 | 1024, 10, 5, 10}, {true, 1 | 256, 10, 0, 60},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pgNatLoopInterval(c.replySeen, c.natType, c.natKeep, c.sent), c.want)
        << c.replySeen << " " << c.natType << " " << c.sent;
}

TEST(PGSockNatRulesTest, ConnectBackoffDoublesToItsCap) {
  // A sender that tries every 10 ms: the attempts it is allowed.
  for (const bool forwarding : {false, true}) {
    uint32_t backoff = 0;
    // Zero stands for no attempt yet, so the first attempt records no gap.
    uint64_t last = 0;
    std::vector<uint64_t> gaps;
    // The window is 1000 s because the gaps from 100 ms up to 102400 ms already add up to 204.7 s
    // before the forwarding cap of 180 s can show.
    for (uint64_t now = 1000; now < 1000 + 1000 * 1000; now += 10) {
      // The call raises the backoff through its reference when it allows an attempt; storing the
      // time of that attempt is left to the caller.
      if (!pgNatAttemptDue(backoff, last, now, forwarding)) continue;
      if (last) gaps.push_back(now - last);
      last = now;
    }
    // Stops here if there are too few gaps, since the lines below take five from the front and
    // read the last.
    ASSERT_GE(gaps.size(), 8u);
    const std::vector<uint64_t> first(gaps.begin(), gaps.begin() + 5);
    EXPECT_EQ(first, (std::vector<uint64_t>{100, 200, 400, 800, 1600}));
    EXPECT_EQ(gaps.back(), forwarding ? 180000u : 3000u);
  }
  // A clock that went back never makes an attempt due.
  uint32_t backoff = 4;
  // The times are unsigned, so a plain 4000 - 5000 would wrap to a huge elapsed time and look due.
  EXPECT_FALSE(pgNatAttemptDue(backoff, 5000, 4000, false));
  EXPECT_EQ(backoff, 4u);
}

TEST(PGSockNatRulesTest, NatAgeSequenceRunsFrom60To15) {
  std::vector<uint32_t> probed;
  // Zero ends the sequence, so the loop relies on the step below 15 returning 0.
  for (uint32_t keep = kPGNatAgeStartKeep; keep != 0; keep = pgNatAgeNextKeep(keep)) probed.push_back(keep);
  EXPECT_EQ(probed, (std::vector<uint32_t>{60, 55, 50, 45, 40, 35, 30, 25, 20, 15}));
  EXPECT_EQ(pgNatAgeNextKeep(10), 0u);
  // Subtracting 5 from an unsigned 0 would wrap and restart a nearly endless sequence.
  EXPECT_EQ(pgNatAgeNextKeep(0), 0u);
}

TEST(PGSockNatRulesTest, CandidateAddressesByRule) {
  struct Case {
    const char *name;
    uint32_t typeWord;
    uint8_t rule;
    uint32_t param1, param2;
    std::vector<PGWireAddr4> want;
  };
  // The flag 7 shows which rules pass the public address on unchanged; the offset and scanned
  // rules reuse its IP but set the flag to 1.
  const PGWireAddr4 pub = at(0, 2, 40000, 7);
  const Case cases[] = {
      {"cone: the public address as it is", 2, 0, 0, 0, {pub}},
      {"open", 1, 0, 0, 0, {pub}},
      {"incremental", 3, 1, 40100, 3, {at(5, 5, 40101, 20)}},
      {"offset", 3, 3, 0, 0, {at(0, 2, 39900, 1)}},
      {"two ranges", 3, 4, 10001, 30002, {at(5, 5, 10002, 20), at(5, 5, 30003, 20)}},
      {"scanned", 3, 5, 0, 0, {at(0, 2, 40000, 1)}},
      {"range", 3, 2, 40100, 12, {at(5, 5, 40100, 12)}},
      {"incremental near the top wraps", 3, 1, 65535, 3, {at(5, 5, 1024, 20)}},
      {"cone with other addresses", 2 | 1024, 0, 0, 0, {pub, at(9, 9, 6000, 1), at(8, 8, 6001, 1)}},
  };
  // In the last case 9.9:6000 and 8.8:6001 are added. The entries with the public IP, with the
  // shared IP 5.5 and with the repeated 9.9 are passed over, and 7.7 comes when three candidates
  // are already there.
  const PGWireAddr4 mapped[] = {at(0, 2, 40000), at(9, 9, 6000), at(9, 9, 6002),
                                at(5, 5, 1),     at(8, 8, 6001), at(7, 7, 6003)};
  for (const Case &c : cases) {
    PGNatSelf self;
    self.typeWord = c.typeWord;
    self.rule = c.rule;
    self.pub = pub;
    // Differs from the public IP on purpose, so the expected address shows which of the two a rule
    // builds on.
    const PGWireAddr4 same = at(5, 5, 0);
    std::memcpy(self.sameIp, same.ip, 4);
    self.param1 = c.param1;
    self.param2 = c.param2;
    self.serverPort = 7781;
    PGWireAddr4 out[3];
    // peer port 7681: offset 40000 - (7781 - 7681) = 39900
    const unsigned n = pgNatCandidates(self, 1, 7681, mapped, std::size(mapped), out);
    EXPECT_EQ(std::vector<PGWireAddr4>(out, out + n), c.want) << c.name;
  }
}

TEST(PGSockNatRulesTest, OffsetPortAndStepCounter) {
  // The public port moves by the distance between the two other ports: 40000 + (7791 - 7781) =
  // 40010.
  EXPECT_EQ(pgNatOffsetPort(40000, 7781, 7791), 40010);
  EXPECT_EQ(pgNatOffsetPort(100, 7781, 7681), 1024);    // 0 raised by 1024
  EXPECT_EQ(pgNatOffsetPort(50, 7781, 7791), 1084);     // 60 raised
  EXPECT_EQ(pgNatOffsetPort(65530, 7700, 7781), 1099);  // 65611 wraps to 75, raised
  uint32_t last = 0, counter = 0;
  // The call also updates the stored time, and only when the counter moves. At 102 the time stays
  // 100, so 103 is 3 later and adds 10; at 105 just 2 have passed since 103.
  counter = pgNatStepCounter(counter, last, 100);
  EXPECT_EQ(counter, 1u);
  counter = pgNatStepCounter(counter, last, 102);
  EXPECT_EQ(counter, 1u);
  counter = pgNatStepCounter(counter, last, 103);
  EXPECT_EQ(counter, 11u);
  counter = pgNatStepCounter(counter, last, 105);
  EXPECT_EQ(counter, 11u);
}

TEST(PGSockNatRulesTest, PoolSizingStaysWithinTheDescriptorRoom) {
  struct Case {
    uint32_t step, mult;
    unsigned room;
    PGNatPoolPlan want;
  };
  // The first number is the larger of 160 and 128 + step, so step 62 needs 190. The second is 128
  // / (step * mult) rounded down, so 31 and 2 give 2. Step 129 leaves 0 there and yields an empty
  // plan, as does a room one short of the need.
  const Case cases[] = {
      {1, 1, 1000, {160, 128}}, {31, 1, 1000, {160, 4}},  {31, 2, 1000, {160, 2}}, {62, 1, 1000, {190, 2}},
      {62, 2, 1000, {190, 1}},  {128, 1, 1000, {256, 1}}, {129, 1, 1000, {}},      {31, 1, 159, {}},
      {62, 1, 190, {190, 2}},   {0, 1, 1000, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pgNatPoolPlan(c.step, c.mult, c.room), c.want) << c.step << "/" << c.mult << " room " << c.room;
}

TEST(PGSockNatRulesTest, SprayPortsCoverTheRangeInBothDirections) {
  // step 31, 2 ranges, 4 sockets per peer: stride 248.
  const auto up = pgNatSprayPorts(0, 0, 31, 2, 4);
  ASSERT_EQ(up.size(), 256u);
  // 2063 is 2048 plus half a step of 31; 255 strides of 248 further is 65303.
  EXPECT_EQ(up.front(), 2063);
  EXPECT_EQ(up.back(), 65303);
  const auto down = pgNatSprayPorts(1, 1, 31, 2, 4);
  ASSERT_EQ(down.size(), 256u);
  // Index 1 moves the ports up by one step, so the lowest is 2048 + 31 + 15 = 2094, and the odd
  // round walks down to it.
  EXPECT_EQ(down.front(), 65334);
  EXPECT_EQ(down.back(), 2094);
  for (std::size_t i = 1; i < up.size(); ++i) EXPECT_EQ(up[i] - up[i - 1], 248);
  for (uint16_t p : down) EXPECT_GE(p, 2048);
  // This is 5 ms for each of the 256 ports.
  EXPECT_EQ(pgNatSprayPeriodMs(31, 2, 4), 1280u);
  // Missing parameters send nothing and arm no timer.
  EXPECT_TRUE(pgNatSprayPorts(0, 0, 0, 2, 4).empty());
  EXPECT_TRUE(pgNatSprayPorts(0, 1, 31, 0, 4).empty());
  EXPECT_EQ(pgNatSprayPeriodMs(31, 2, 0), 0u);
  // A huge stride still gives at most one port per direction and never
  // one above 65535.
  for (uint32_t round : {0u, 1u}) {
    const auto one = pgNatSprayPorts(63, round, 255, 255, 255);
    EXPECT_LE(one.size(), 1u);
  }
}
