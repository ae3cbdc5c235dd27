#pragma once
// The decisions of the UDP4 driver's NAT clients as pure functions: NAT
// classification from the probe servers' mappings, the own port scan's gap
// analysis, the loop and connect intervals, the NAT age sequence, the
// candidate addresses offered to a peer, the pool sizing and the spray
// ports. No I/O, no clock: the clients feed them their state and the
// current time, so each rule is tested with a table of cases.
//
// Port arithmetic is done in 32 bits; every port handed back lies in
// 1..65535.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PGWireAddr.h"

// NAT type word: low byte the type, then flag bits.
enum : uint32_t {
  kPGNatUnknown = 0,
  kPGNatOpen = 1,
  kPGNatCone = 2,
  kPGNatSymmetric = 3,
  kPGNatFullCone = 256,
  kPGNatServerBit = 512,
  kPGNatSeveralIps = 1024,
};

// Symmetric port rules.
enum : uint8_t {
  kPGNatRuleNone = 0,
  kPGNatRuleIncremental = 1,
  kPGNatRuleRange = 2,
  kPGNatRuleOffset = 3,
  kPGNatRuleTwoRanges = 4,
  kPGNatRuleScanned = 5,
};

inline constexpr uint32_t kPGNatKeepMin = 10;       // seconds
inline constexpr uint32_t kPGNatAgeStartKeep = 60;  // seconds
inline constexpr unsigned kPGNatProbeServers = 7;
inline constexpr unsigned kPGNatScanResults = 128;
inline constexpr unsigned kPGNatPoolMax = 256;

// ---- Classification ----

// What the probe servers' mappings say about this station's NAT.
struct PGNatClass {
  uint32_t typeWord = 0;  // 0, 2 or 3, plus kPGNatSeveralIps
  uint8_t rule = kPGNatRuleNone;
  uint8_t sameIp[4] = {};  // the reference IPv4 address
  uint32_t param1 = 0;     // rules 1, 2, 3: highest port; rule 4: low base
  uint32_t param2 = 0;     // rules 1, 2, 3: spread; rule 4: high base
  bool operator==(const PGNatClass &) const = default;
};

// Classifies from the public address (as the server sees this station),
// the known mappings of the probe servers in table order (at most 7 are
// used), the server's port and the port of the first probe server whose
// mapping is known. No mapping gives type 0.
PGNatClass pgNatClassify(const PGWireAddr4 &pub, const PGWireAddr4 *mapped, std::size_t count,
                         uint16_t serverPort, uint16_t firstProbePort);

// ---- Own port scan ----

enum class PGNatScanVerdict { More, Restart, Found, Fail };

struct PGNatScanOutcome {
  PGNatScanVerdict verdict = PGNatScanVerdict::More;
  uint8_t step = 0;        // 1, 31 or 62 when found
  uint8_t steps = 0;       // steps per probe (rule parameter 2)
  uint8_t multiplier = 0;  // 1 or 2
  bool operator==(const PGNatScanOutcome &) const = default;
};

// Reads the mapped ports gathered so far (at most 128; the order does not
// matter) and says whether to probe more, restart lower, or what rule the
// router follows. The caller turns a second restart into a failure.
PGNatScanOutcome pgNatScanAnalyse(std::vector<uint16_t> ports);

// ---- Intervals ----

// Seconds between loop requests: after a reply 60 for an open NAT, else the
// keep time; before any reply 1 while at most one request went out, then 3
// times the count of requests sent.
uint32_t pgNatLoopInterval(bool replySeen, uint32_t natType, uint32_t natKeep, uint32_t sent);

// The connect backoff of a peer that is not reached, in 100 ms units. Says
// whether an attempt is due now and, when it is, advances the backoff
// (0 -> 1, then doubling; capped at 30, or 1800 while forwarding is active).
bool pgNatAttemptDue(uint32_t &backoff, uint64_t lastMs, uint64_t nowMs, bool forwarding);

// The NAT age probe after a probe timed out: the next keep time to test, or
// 0 when the measurement ends without a result (60, 55, ..., 15, then 0).
uint32_t pgNatAgeNextKeep(uint32_t keep);

// ---- Candidate addresses ----

// This station's NAT state as the candidate list needs it.
struct PGNatSelf {
  uint32_t typeWord = 0;
  uint8_t rule = kPGNatRuleNone;
  PGWireAddr4 pub;
  uint8_t sameIp[4] = {};
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint16_t serverPort = 0;
};

// Up to three address records to offer a peer (kinds 143 and 145); each
// record's flag word counts the consecutive ports to try. stepCounter is
// the per-peer counter of rules 1 and 4; peerPort the peer's port as the
// server relays it (rule 3); mapped the probe servers' mappings, offered
// when they lie on other IPv4 addresses and the word has kPGNatSeveralIps.
unsigned pgNatCandidates(const PGNatSelf &self, uint32_t stepCounter, uint16_t peerPort,
                         const PGWireAddr4 *mapped, std::size_t mappedCount, PGWireAddr4 out[3]);

// The rule-1/4 step counter: starts at 1, grows by 10 when at least 3 s
// passed since its last step (lastStep is updated).
uint32_t pgNatStepCounter(uint32_t counter, uint32_t &lastStep, uint32_t now);

// The constant-offset port: (pub - (server - peer)) mod 65536, raised by
// 1024 when below 1024.
uint16_t pgNatOffsetPort(uint16_t pubPort, uint16_t serverPort, uint16_t peerPort);

// ---- Port socket pool and spray ----

struct PGNatPoolPlan {
  unsigned sockets = 0;  // 0: no pool
  unsigned perPeer = 0;
  bool operator==(const PGNatPoolPlan &) const = default;
};

// The pool for a scanned rule (step, multiplier). fdRoom is how many more
// descriptors this process may hold: a pool that would not leave the
// transport and the session layer their own descriptors is not opened.
PGNatPoolPlan pgNatPoolPlan(uint32_t step, uint32_t multiplier, unsigned fdRoom);

// The ports of one spray (cone side towards a symmetric peer): range index
// within min(ranges, 64), round number (even rounds upwards, odd downwards),
// the peer's step, range count and sockets per peer. Empty when a parameter
// is zero.
std::vector<uint16_t> pgNatSprayPorts(uint32_t range, uint32_t round, uint32_t step, uint32_t ranges,
                                      uint32_t perPeer);

// The spray timer period in ms: 5 * (63488 / (perPeer * ranges * step)),
// at least 1 (0 when a parameter is zero).
uint32_t pgNatSprayPeriodMs(uint32_t step, uint32_t ranges, uint32_t perPeer);
