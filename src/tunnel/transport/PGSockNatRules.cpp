/*
 * Turns observed port mappings into a NAT type and port rule, and turns that rule into addresses,
 * sockets and ports to try. The type word, rule and two parameters that pgNatClassify yields have
 * matching fields in PGNatSelf, from which pgNatCandidates works, so the meaning of the parameters
 * per rule must agree in both. The scan analysis yields a step and multiplier of the kind that the
 * pool and spray functions take. State such as a backoff or step counter belongs to the caller and
 * is passed in.
 */
#include "PGSockNatRules.h"

#include <algorithm>
#include <cstring>

namespace {

bool sameIpBytes(const uint8_t *a, const uint8_t *b) {
  return std::memcmp(a, b, 4) == 0;
}

// Ports above 65535 wrap into the unprivileged range rather than truncating.
uint16_t foldPort(uint32_t port) {
  while (port > 65535) port -= 65536 - 1024;
  // For example, 65540 has become 1028 by now, and 65536 has become 1024.
  return static_cast<uint16_t>(port);
}

// The range rule's clustering of the sorted ports on the reference address:
// two clusters split by exactly one jump of 64 or more.
bool twoRanges(std::vector<uint32_t> ports, uint32_t &lowBase, uint32_t &highBase) {
  std::sort(ports.begin(), ports.end());
  if (ports.size() < 3) return false;
  unsigned jumps = 0, low = 1, high = 0;
  uint32_t lowTop = ports[0], highTop = 0;
  for (std::size_t i = 1; i < ports.size(); ++i) {
    // Differences of 0 to 3 extend the current cluster, while 4 to 63 neither extend nor split it.
    // Ports 5000, 5001, 5100, 5102 give one jump and the bases 5001 and 5102, the top port of each
    // cluster.
    const uint32_t d = ports[i] - ports[i - 1];
    if (d >= 64) {
      ++jumps;
      high = 1;
      highTop = ports[i];
    } else if (d <= 3) {
      if (jumps == 0) {
        ++low;
        lowTop = ports[i];
      } else {
        ++high;
        highTop = ports[i];
      }
    }
  }
  // At least one side needs two ports close together; two lone ports don't make a pattern.
  if (jumps != 1 || low == 0 || high == 0 || (low < 2 && high < 2)) return false;
  lowBase = lowTop;
  highBase = highTop;
  return true;
}

}  // namespace

// The reference is the first address whose IP occurs at least twice, with the public address tried
// first. The ports seen on that IP, in collection order, then decide the type, and for a symmetric
// NAT the rules are tried from the most specific to the plain range.
PGNatClass pgNatClassify(const PGWireAddr4 &pub, const PGWireAddr4 *mapped, std::size_t count,
                         uint16_t serverPort, uint16_t firstProbePort) {
  PGNatClass out;
  PGWireAddr4 all[1 + kPGNatProbeServers];
  std::size_t n = 0;
  all[n++] = pub;
  for (std::size_t i = 0; i < count && n < 1 + kPGNatProbeServers; ++i) all[n++] = mapped[i];
  if (n < 2) return out;

  std::size_t ref = 0;
  unsigned refShared = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned shared = 0;
    for (std::size_t j = 0; j < n; ++j) shared += sameIpBytes(all[i].ip, all[j].ip) ? 1 : 0;
    // The count includes the address itself, so 2 means one other address agrees.
    if (shared >= 2) {
      ref = i;
      refShared = shared;
      break;
    }
  }
  if (refShared < 2) return out;  // every address on its own IP: unknown

  // Walk the ports on the reference address in collection order.
  const uint8_t *refIp = all[ref].ip;
  std::vector<uint32_t> refPorts;
  unsigned smallSteps = 0;
  uint32_t spread = 0, highest = pub.port;
  bool other = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!sameIpBytes(all[i].ip, refIp)) {
      other = true;
      continue;
    }
    const uint32_t t = all[i].port;
    if (!refPorts.empty()) {
      const uint32_t p = refPorts.back();
      if (p < t && t - p < 11) {
        ++smallSteps;
        spread = std::max(spread, t - p);
      } else if (t <= p && t < 9216 && (t > pub.port ? t - pub.port : pub.port - t) > 1024) {
        // A drop to a low port far from the public one is no small step; it sets the spread to 5,
        // even over a larger value found earlier.
        spread = 5;
      }
    }
    highest = std::max(highest, t);
    refPorts.push_back(t);
  }
  const auto [lo, hi] = std::minmax_element(refPorts.begin(), refPorts.end());
  // Cone needs the public address on the reference IP and one single port throughout.
  const bool symmetric = ref != 0 || *lo != *hi;
  out.typeWord = uint32_t{symmetric ? kPGNatSymmetric : kPGNatCone} | uint32_t{other ? kPGNatSeveralIps : 0u};
  std::memcpy(out.sameIp, refIp, 4);
  if (!symmetric) return out;

  // The highest port starts from the public port, so the subtraction below can't go under zero
  // even when the public address lies on another IP.
  out.param1 = highest;
  out.param2 = spread;
  // Every neighbouring pair must be a small step. Ports 40000, 40001, 40002 give 2 steps for 3
  // addresses, so the rule is incremental with highest port 40002 and spread 1.
  if (smallSteps + 1 >= refShared && 10 * refShared >= highest - pub.port) {
    out.rule = kPGNatRuleIncremental;
    return out;
  }
  out.param2 = std::max<uint32_t>(spread, 10);
  // The second collected address is the first known mapping, the one firstProbePort belongs to, so
  // the caller must pass the two in step.
  if (ref == 0 && pgNatOffsetPort(pub.port, serverPort, firstProbePort) == all[1].port) {
    out.rule = kPGNatRuleOffset;
    return out;
  }
  uint32_t lowBase = 0, highBase = 0;
  if (twoRanges(refPorts, lowBase, highBase)) {
    out.rule = kPGNatRuleTwoRanges;
    out.param1 = lowBase;
    out.param2 = highBase;
    return out;
  }
  out.rule = kPGNatRuleRange;
  return out;
}

namespace {

// The gap runs from start, the last port before it, to start + size, the first port after it.
struct Gap {
  int32_t start;
  int32_t size;
};

bool multipleOf(int32_t v, int32_t m) {
  return v % m == 0;
}

PGNatScanOutcome runTest(const std::vector<uint16_t> &ports) {
  unsigned ones = 0, run = 0, longest = 0;
  for (std::size_t i = 1; i < ports.size(); ++i) {
    if (ports[i] - ports[i - 1] == 1) {
      ++ones;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  }
  // The ports arrive sorted; a repeated port breaks a run just as a gap does. With 96 neighbouring
  // pairs required, fewer than 97 ports can't pass.
  if (ones >= 96 && longest >= 32) return {PGNatScanVerdict::Found, 1, 16, 1};
  return {PGNatScanVerdict::Fail, 0, 0, 0};
}

}  // namespace

PGNatScanOutcome pgNatScanAnalyse(std::vector<uint16_t> ports) {
  // The cut comes before the sort, so it keeps the first 128 in the caller's order, not the
  // lowest.
  if (ports.size() > kPGNatScanResults) ports.resize(kPGNatScanResults);
  std::sort(ports.begin(), ports.end());
  std::vector<Gap> gaps;
  for (std::size_t i = 1; i < ports.size() && gaps.size() < 4; ++i) {
    const int32_t d = ports[i] - ports[i - 1];
    if (d > 29) gaps.push_back({ports[i - 1], d});
  }
  const bool partial = ports.size() < kPGNatScanResults;
  if (partial && gaps.empty()) return {};
  if (partial && gaps.size() == 1) {
    // With a single gap so far, only a huge one ending on the 31-port grid above 2048 asks for a
    // restart; otherwise more ports are needed.
    if (gaps[0].size < 32768) return {};
    if (multipleOf(gaps[0].start + gaps[0].size - 2048, 31)) return {PGNatScanVerdict::Restart, 0, 0, 0};
    return {};
  }
  if (gaps.size() >= 2) {
    const Gap &a = gaps[0], &b = gaps[1];
    // A multiple of 62 is one of 31 as well: one test covers both steps.
    if (multipleOf(a.start + a.size - 2048, 31) || multipleOf(b.start + b.size - 2048, 31)) {
      if (a.size >= 32768 || b.size >= 32768) return {PGNatScanVerdict::Restart, 0, 0, 0};
      // The width of the block between the two gaps selects the step: up to 45 means 31, more
      // means 62. Gaps 2140 to 2172 and 2202 to 2234 give width 30, step 31 and k = l = 2. Were
      // the second gap 63 wide, l would be 3, giving 5 steps with multiplier 2.
      const int32_t j = b.start - a.start - a.size;
      const int32_t step = std::abs(j - 30) < std::abs(j - 61) ? 31 : 62;
      const int32_t s = step == 31 ? 1 : 0;
      const int32_t k = std::max(0, (a.size - 31 * s + 61) / step);
      const int32_t l = std::max(0, (b.size - 31 * s + 61) / step);
      const bool twice = step == 31 && k != l;
      const int32_t steps = std::min(255, twice ? k + l : k);
      return {PGNatScanVerdict::Found, static_cast<uint8_t>(step), static_cast<uint8_t>(steps),
              static_cast<uint8_t>(twice ? 2 : 1)};
    }
  }
  return runTest(ports);
}

uint32_t pgNatLoopInterval(bool replySeen, uint32_t natType, uint32_t natKeep, uint32_t sent) {
  if (replySeen) return (natType & 0xff) == kPGNatOpen ? 60 : natKeep;
  return sent <= 1 ? 1 : 3 * sent;
}

bool pgNatAttemptDue(uint32_t &backoff, uint64_t lastMs, uint64_t nowMs, bool forwarding) {
  if (backoff == 0) {
    backoff = 1;
    return true;
  }
  // The cap is applied before the test, so a long wait built up while forwarding shrinks to 3
  // seconds as soon as forwarding ends. Waits run 100, 200, 400 ms and so on; the caller must
  // record the attempt time itself.
  backoff = std::min<uint32_t>(backoff, forwarding ? 1800 : 30);
  if (nowMs < lastMs || nowMs - lastMs < uint64_t{backoff} * 100) return false;
  backoff *= 2;
  return true;
}

uint32_t pgNatAgeNextKeep(uint32_t keep) {
  // This test also keeps the unsigned subtraction from wrapping for values below 5.
  if (keep < 11) return 0;
  const uint32_t next = keep - 5;
  return next > kPGNatKeepMin ? next : 0;
}

uint16_t pgNatOffsetPort(uint16_t pubPort, uint16_t serverPort, uint16_t peerPort) {
  // The mask makes the unsigned wrap harmless: public 65530, server 3000 and peer 3010 give 65540,
  // masked to 4 and raised to 1028.
  const uint32_t port = (uint32_t{pubPort} - (uint32_t{serverPort} - peerPort)) & 0xffff;
  return static_cast<uint16_t>(port < 1024 ? port + 1024 : port);
}

uint32_t pgNatStepCounter(uint32_t counter, uint32_t &lastStep, uint32_t now) {
  if (counter == 0) {
    lastStep = now;
    return 1;
  }
  // The unsigned difference stays right when the clock value wraps. Calls less than 3 seconds
  // apart get the same counter, so they lead to the same candidate ports.
  if (now - lastStep >= 3) {
    lastStep = now;
    return counter + 10;
  }
  return counter;
}

unsigned pgNatCandidates(const PGNatSelf &self, uint32_t stepCounter, uint16_t peerPort,
                         const PGWireAddr4 *mapped, std::size_t mappedCount, PGWireAddr4 out[3]) {
  unsigned n = 0;
  auto onSame = [&](uint32_t port, uint16_t ports) {
    PGWireAddr4 a;
    std::memcpy(a.ip, self.sameIp, 4);
    a.port = foldPort(port);
    a.flag = ports;
    out[n++] = a;
  };
  // Every type other than symmetric, unknown included, offers the public address with its flag
  // unchanged.
  if ((self.typeWord & 0xff) != kPGNatSymmetric) {
    out[n++] = self.pub;
  } else {
    switch (self.rule) {
      case kPGNatRuleIncremental:
        onSame(self.param1 + stepCounter, 20);
        break;
      case kPGNatRuleOffset: {
        PGWireAddr4 a = self.pub;
        a.port = pgNatOffsetPort(self.pub.port, self.serverPort, peerPort);
        a.flag = 1;
        out[n++] = a;
        break;
      }
      case kPGNatRuleTwoRanges:
        onSame(self.param1 + stepCounter, 20);
        onSame(self.param2 + stepCounter, 20);
        break;
      case kPGNatRuleScanned: {
        PGWireAddr4 a = self.pub;
        a.flag = 1;
        out[n++] = a;
        break;
      }
      default:
        onSame(self.param1, static_cast<uint16_t>(std::min<uint32_t>(self.param2, 0xffff)));
        break;
    }
  }
  if (self.typeWord & kPGNatSeveralIps) {
    for (std::size_t i = 0; i < mappedCount && n < 3; ++i) {
      const PGWireAddr4 &m = mapped[i];
      // Addresses on the public or reference IP are skipped, as is an IP already offered. The
      // rules above fill at most two slots, so one is left for these.
      if (!m.isSet() || sameIpBytes(m.ip, self.pub.ip) || sameIpBytes(m.ip, self.sameIp)) continue;
      bool dup = false;
      for (unsigned k = 0; k < n; ++k) dup = dup || sameIpBytes(out[k].ip, m.ip);
      if (dup) continue;
      out[n] = m;
      out[n].flag = 1;
      ++n;
    }
  }
  return n;
}

PGNatPoolPlan pgNatPoolPlan(uint32_t step, uint32_t multiplier, unsigned fdRoom) {
  if (step == 0) return {};
  // Step 31 with multiplier 2 gives 160 sockets and 128 / 31 / 2 = 2 per peer. Steps above 128
  // would exceed the pool limit and yield no pool.
  const unsigned sockets = step <= 32 ? 160 : step + 128;
  if (sockets > kPGNatPoolMax || sockets > fdRoom) return {};
  const uint32_t mult = multiplier == 0 ? 1 : multiplier;
  const unsigned perPeer = step < 2 ? 128 : std::max<unsigned>(1, 128 / step / mult);
  return {sockets, perPeer};
}

std::vector<uint16_t> pgNatSprayPorts(uint32_t range, uint32_t round, uint32_t step, uint32_t ranges,
                                      uint32_t perPeer) {
  std::vector<uint16_t> out;
  if (step == 0 || ranges == 0 || perPeer == 0) return out;
  // The range index shifts the start by one step inside the stride, so different ranges
  // interleave. With step 31, 2 ranges and 2 per peer the stride is 124: range 0 sends to 2063,
  // 2187 and so on, range 1 to 2094, 2218.
  const uint64_t stride = uint64_t{perPeer} * ranges * step;
  const uint64_t offset = uint64_t{range} * step;
  if (round % 2 == 0) {
    for (uint64_t p = offset + 2048 + step / 2; p <= 65535; p += stride)
      out.push_back(static_cast<uint16_t>(p));
  } else {
    // Chosen so that the downward walk lands on the same ports as the upward one while the offset
    // is below the stride. The first value may exceed 65535 and is then skipped; the signed
    // counter lets the loop step below zero and end.
    const uint64_t base = offset > 63488 ? 0 : (63488 - offset) % stride;
    for (int64_t p = static_cast<int64_t>(65536 - base + step / 2); p >= 2048;
         p -= static_cast<int64_t>(stride))
      if (p <= 65535) out.push_back(static_cast<uint16_t>(p));
  }
  return out;
}

uint32_t pgNatSprayPeriodMs(uint32_t step, uint32_t ranges, uint32_t perPeer) {
  const uint64_t per = uint64_t{step} * ranges * perPeer;
  if (per == 0) return 0;
  // Step 31, 2 ranges and 2 per peer give 63488 / 124 = 512, so 2560 ms. The division drops to 0
  // for products above 63488, hence the minimum of 1.
  return static_cast<uint32_t>(std::max<uint64_t>(1, 5 * (63488 / per)));
}
