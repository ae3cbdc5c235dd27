/*
 * Keeps a station reachable behind a NAT: it learns its public address from a server, works out
 * how the NAT assigns ports, and steers sends through the paths opened to peers. Loop requests go
 * out from LoopTick; a reply supplies the address and the probe servers, whose reports feed the
 * classification, and this in turn decides whether a port scan and a socket pool are needed. A
 * classification or keep time that changed locally stays marked as pending, and while it is, the
 * server's view is not adopted. Per-peer work is handed to m_peers, which shares the pool and the
 * single stepping timer with the scan, so calls that may alter either one's needs end in
 * syncTimer. m_now is refreshed by most entry points and serves those that receive no time.
 */
#include "CPGSockDrivUDP4HoleClt.h"

#include <algorithm>
#include <cstring>

#include "PGHoleWire.h"
#include "PGLog.h"
#include "PGSockNatRules.h"
#include "PGWireUdp4.h"
#include "pgUtil.h"

namespace {
using pghole::sameAddr;
using pghole::sameIp;
}  // namespace

void CPGSockDrivUDP4HoleClt::Enable(uint32_t now) {
  pgLogDebug("CPGSockDrivUDP4HoleClt::Enable");
  m_now = now;
  m_enabled = true;
  if (!m_replySeen) SendLoopRequest(true, false, now);
}

// Drops the peers, scan and pool before syncTimer, so that the timer is judged on what is left.
// The server, the probe list and the NAT classification survive for a later Enable; ClearNat
// resets the classification.
void CPGSockDrivUDP4HoleClt::Disable() {
  pgLogDebug("CPGSockDrivUDP4HoleClt::Disable");
  m_enabled = false;
  m_peers.Clear();
  closeSymmetric();
  syncTimer();
  m_pub = {};
  m_lastLoop = m_cycleStart = m_loopCount = 0;
  m_loopSent = m_replySeen = false;
}

void CPGSockDrivUDP4HoleClt::ClearNat() {
  m_reportPending = false;
  m_natType = 0;
  m_natKeep = kPGNatKeepMin;
  m_rule = 0;
  std::memset(m_sameIp, 0, 4);
  m_param1 = m_param2 = m_param3 = 0;
  m_probeFlags = 0;
}

int CPGSockDrivUDP4HoleClt::PoolRead(int fd, void *buf, unsigned size, PGWireAddr4 *from) {
  return m_pool.Read(fd, buf, size, from);
}

std::vector<int> CPGSockDrivUDP4HoleClt::TakePollFds() {
  return m_peers.TakePollFds();
}

void CPGSockDrivUDP4HoleClt::SetLocalAddr(const PGWireAddr4 &local) {
  // An unchanged address must not restart the exchange, since that would clear m_replySeen and
  // hold back peer traffic until the next reply.
  if (sameAddr(local, m_local)) return;
  m_local = local;
  m_local.flag = 0;
  if (!m_enabled) return;
  m_replySeen = false;
  SendLoopRequest(true, false, m_now);
}

// Setting the same server again is a no-op. A new one empties m_pub, because the address was
// learned from the former server, and the next reply is then handled as an address change.
void CPGSockDrivUDP4HoleClt::SetInitProxy(const PGWireAddr4 &server, uint32_t now) {
  pgLogDebug("CPGSockDrivUDP4HoleClt::SetInitProxy: AddrPxy=%u.%u.%u.%u:%u", PGHOLE_IP4(server));
  const bool changed = !m_server.isSet() || !sameAddr(server, m_server);
  if (!changed) return;
  m_pub = {};
  m_server = server;
  m_server.flag = 0;
  // Remembered so that a later kind 140 naming this server is not taken as proof of a full cone
  // NAT.
  addRecentServer(m_server);
  if (m_age) m_age->SetServer(m_server);
  if (m_enabled) {
    m_replySeen = false;
    SendLoopRequest(true, false, now);
  }
}

// If a request already went out this second, the send below is dropped by the throttle;
// m_reportPending stays set and LoopTick sends the value later.
void CPGSockDrivUDP4HoleClt::TakeNatKeep(uint32_t keep) {
  if (keep == m_natKeep) return;
  m_natKeep = keep;
  m_reportPending = true;
  SendLoopRequest(false, false, m_now);
}

// The flags give three uses: (true, false) starts a new cycle at once with the count at zero,
// (true, true) is a timed repeat that keeps the count, and (false, false) is an extra request
// limited to one per second. Without a server it does nothing.
void CPGSockDrivUDP4HoleClt::SendLoopRequest(bool restart, bool keepCount, uint32_t now) {
  if (!m_server.isSet()) return;
  if (restart && !keepCount) m_loopCount = 0;
  if (!restart && m_loopSent && m_lastLoop == now) return;  // one per second
  PGUdp4Loop req;
  req.kind = kPGUdp4LoopRequest;
  req.size = 136;
  req.local = m_local;
  // The copies keep their flags, so bit 0 of a probe server that was given up goes to the encoder
  // too.
  for (unsigned i = 0; i < 7; ++i) req.probe[i] = m_probes[i].addr;
  // NAT fields are filled in only while a report waits for its acknowledgement; otherwise they
  // keep their defaults and flag bit 0 stays unset by this code.
  if (m_reportPending) {
    req.flag = 1;
    req.natType = uint16_t(m_natType);
    req.natKeep = uint8_t(m_natKeep > 255 ? 255 : m_natKeep);
    req.rule = m_rule;
    std::memcpy(req.sameIp, m_sameIp, 4);
    if (m_rule == kPGNatRuleScanned) {
      // A scanned rule packs three one-byte values. Step 2, steps 5 and multiplier 1 become {0, 1,
      // 5, 2}; takeServerNat reads them back in the same positions, so both must change together.
      const uint8_t p[4] = {0, uint8_t(m_param3), uint8_t(m_param2), uint8_t(m_param1)};
      std::memcpy(req.param, p, 4);
    } else {
      // Other rules carry two 16-bit values, high byte first and m_param2 ahead of m_param1. With
      // m_param2 = 40000 and m_param1 = 40010 the bytes are 9C 40 9C 4A in hex.
      const uint8_t p[4] = {uint8_t(m_param2 >> 8), uint8_t(m_param2), uint8_t(m_param1 >> 8),
                            uint8_t(m_param1)};
      std::memcpy(req.param, p, 4);
    }
  }
  uint8_t out[136];
  const std::size_t len = pgUdp4LoopEncode(req, out, sizeof(out));
  m_link.Send(out, unsigned(len), m_server, 0);
  // Time and count advance whatever Send returned, so a failed send is retried at the same pace as
  // a lost datagram.
  m_lastLoop = now;
  if (m_loopCount == 0) m_cycleStart = now;
  ++m_loopCount;
  m_loopSent = true;
  pgLogDebug("CPGSockDrivUDP4HoleClt::SendLoopRequest");
  pgLogPrint(3, "SockDrivUDP4HoleClt: SendLoopRequest");
}

void CPGSockDrivUDP4HoleClt::LoopTick(uint32_t now) {
  m_now = now;
  if (!m_enabled) return;
  // A pending report is repeated every tick while the count is 0 to 9, then falls back to the
  // normal interval. A reply resets the count, so one that does not acknowledge the report allows
  // another fast series.
  if (m_reportPending && m_loopCount <= 9) SendLoopRequest(false, false, now);
  const uint32_t interval = pgNatLoopInterval(m_replySeen, m_natType, m_natKeep, m_loopCount);
  // A request sent just above makes the difference zero. The count is kept because
  // pgNatLoopInterval uses it to choose the interval.
  if (now - m_lastLoop >= interval) SendLoopRequest(m_loopSent, true, now);
  // Probing has to wait for a reply, which brings the public address that the probes carry and the
  // list of servers to probe.
  if (!m_replySeen) return;
  const uint32_t type = m_natType & 0xff;
  if (type == kPGNatSymmetric && m_probeFlags) probeStep(now);
  if (type == kPGNatUnknown) {
    // The flag is raised again on each tick because the end of a round clears it, and onNatReport
    // drops reports while no flag is set.
    m_probeFlags |= kProbeNatUnknown;
    probeStep(now);
    // Needed here besides onNatReport: a round can also end by probes timing out, with no report
    // arriving to trigger the classification.
    checkNatInfo(now);
  }
  syncTimer();
}

// For the kinds handled here, true means only that the kind belongs to this client; a malformed or
// rejected datagram still returns true. The kind is in byte 1, hence the minimum size of two.
bool CPGSockDrivUDP4HoleClt::OnControl(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                       uint32_t now, int poolFd) {
  m_now = now;
  if (size < 2) return false;
  switch (data[1]) {
    case kPGUdp4LoopReply:
      onLoopReply(from, data, size, now);
      syncTimer();
      return true;
    case 142:
      onNatReport(from, data, size, now);
      return true;
    case 139:
    case 140:
      onFullCone(from, data, size);
      return true;
    default: {
      const bool mine = m_peers.OnControl(from, data, size, poolFd);
      syncTimer();
      return mine;
    }
  }
}

void CPGSockDrivUDP4HoleClt::onLoopReply(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                         uint32_t now) {
  PGUdp4Loop reply;
  if (!pgUdp4LoopDecode(data, size, reply) || reply.kind != kPGUdp4LoopReply) return;
  // A late reply from a former server would otherwise install that server's address and probe
  // list.
  if (!sameAddr(from, m_server)) {
    pgLogPrint(1, "SockDrivUDP4HoleClt: ActLoopReply, Error proxy. AddrProxy=%u.%u.%u.%u:%u",
               PGHOLE_IP4(from));
    return;
  }
  const bool firstReply = !m_replySeen;
  const PGWireAddr4 oldPub = m_pub;
  m_pub = reply.pub;
  m_pub.flag = 0;
  m_cycleStart = now;
  m_loopCount = 0;
  m_replySeen = true;
  if (!sameAddr(oldPub, m_pub)) {
    if (oldPub.isSet()) {
      // Every path was made for the old address.
      m_link.OnAddr(oldPub, 0);
      m_peers.Clear();
    }
    // A change of port alone keeps the scan result and the pool; only a new IP discards them.
    if (!sameIp(oldPub, m_pub)) closeSymmetric();
    if (m_age) m_age->RaiseRestart();
  }
  // Shorter replies carry no NAT fields for this code to use, so the current classification stays.
  if (reply.size >= 56) {
    // While a report is pending, the server's view is older than the local one and must not
    // overwrite it. The acknowledging reply only clears the mark; the server's fields are taken
    // from the next reply on.
    if (m_reportPending) {
      if (reply.flag & 1) m_reportPending = false;
    } else {
      // Server values below 11 are replaced by the minimum. With a local keep of 40 and a server
      // value of 5, the age probe is told to restart and m_natKeep becomes kPGNatKeepMin.
      if (reply.natKeep < 11) {
        if (reply.natKeep < m_natKeep && m_age) m_age->RaiseRestart();
        m_natKeep = kPGNatKeepMin;
      } else {
        m_natKeep = reply.natKeep;
        if (m_age) m_age->ClearRestart();
      }
      takeServerNat(reply);
      // Peers still waiting for the extended exchange get it anew with
      // what the server now says about this station.
      m_peers.ResendExtProxy();
    }
    pgLogDebug("CPGSockDrivUDP4HoleClt::ActLoopReply, NatType=%u, NatFlag=%u, NatKeep=%u, SymmetRute=%u",
               m_natType & 0xff, m_natType & ~0xffu, m_natKeep, unsigned(m_rule));
    pgLogPrint(3, "SockDrivUDP4HoleClt: ActLoopReply, NatType=%u, NatFlag=%u, NatKeep=%u, SymmetRute=%u",
               m_natType & 0xff, m_natType & ~0xffu, m_natKeep, unsigned(m_rule));
  }
  bool changed = false;
  // A reply under 136 bytes updates the first three entries and leaves the other four as they
  // were.
  const unsigned entries = reply.size >= 136 ? 7 : 3;
  for (unsigned i = 0; i < entries; ++i) {
    ProbeServer &p = m_probes[i];
    PGWireAddr4 next = reply.probe[i];
    next.flag = 0;
    // Counts as a change when a given-up server is listed again or a known one is replaced.
    // Filling an empty slot does not. Storing the entry with flag 0 also lets a given-up server be
    // probed again.
    if ((p.addr.flag & 1) || (p.addr.isSet() && !sameAddr(p.addr, next))) changed = true;
    p.addr = next;
  }
  const uint32_t type = m_natType & 0xff;
  uint32_t flags = 0;
  if (type == kPGNatUnknown) {
    flags = changed ? 3 : 1;
  } else if (firstReply && type == kPGNatSymmetric) {
    // Symmetric NATs are probed on the first reply even when the list is unchanged, if the rule is
    // incremental or several IPs were seen. With both of these and a changed list the flags are 8
    // + 6 = 14.
    flags = ((m_natType & kPGNatSeveralIps) ? uint32_t{kProbeSeveralIps} : 0u) +
            (m_rule == kPGNatRuleIncremental ? (changed ? 6 : 4) : (changed ? 2 : 0));
  } else if (changed) {
    flags = kProbeListChanged;
  }
  if (flags) startProbing(flags, now);
  if (m_enabled) m_link.OnAddr(m_pub, 5);
  pgLogDebug("CPGSockDrivUDP4HoleClt::ActLoopReply, AddrPub=%u.%u.%u.%u:%u", PGHOLE_IP4(m_pub));
  pgLogPrint(3, "SockDrivUDP4HoleClt: ActLoopReply, AddrPub=%u.%u.%u.%u:%u", PGHOLE_IP4(m_pub));
  if (m_age) {
    if (m_natKeep > kPGNatKeepMin)
      m_age->ClearRestart();
    else
      m_age->Restart(now);
  }
  // Comes last because the scan depends on the type, rule, public address and probe mappings
  // settled above.
  startScanIfDue(now);
}

// Adopts the server's classification. The type is taken in every case; rule and parameters only
// when they are complete and differ in kind from the local ones.
void CPGSockDrivUDP4HoleClt::takeServerNat(const PGUdp4Loop &reply) {
  m_natType = reply.natType;
  // A zero in any of the three bytes marks the scanned parameters as incomplete.
  const bool allParams = reply.param[1] && reply.param[2] && reply.param[3];
  if ((reply.natType & 0xff) == kPGNatSymmetric && reply.rule == kPGNatRuleScanned && allParams) {
    m_rule = kPGNatRuleScanned;
    m_param3 = reply.param[1];
    m_param2 = reply.param[2];
    m_param1 = reply.param[3];
    std::memcpy(m_sameIp, reply.sameIp, 4);
    // allocPool checks the rule and reads the parameters, so it has to follow their assignment.
    allocPool();
    return;
  }
  closePool();
  if (reply.rule == kPGNatRuleScanned) return;  // incomplete
  // With the same rule the local parameters stay, since TrackOwnPort may have moved them beyond
  // what the server knows.
  if (m_rule != 0 && reply.rule == m_rule) return;
  m_rule = reply.rule;
  std::memcpy(m_sameIp, reply.sameIp, 4);
  m_param2 = uint32_t(reply.param[0]) << 8 | reply.param[1];
  m_param1 = uint32_t(reply.param[2]) << 8 | reply.param[3];
  m_param3 = 0;
}

// Begins a round by forgetting old mappings, so each answer counts as fresh and can trigger a
// classification. Servers marked as given up keep that mark and are skipped.
void CPGSockDrivUDP4HoleClt::startProbing(uint32_t flags, uint32_t now) {
  for (ProbeServer &p : m_probes) {
    p.mapped = {};
    p.lastProbe = p.firstProbe = p.count = 0;
    p.answered = false;
  }
  m_probeFlags |= flags;
  probeStep(now);
}

void CPGSockDrivUDP4HoleClt::probeStep(uint32_t now) {
  bool gaveUp = false;
  for (ProbeServer &p : m_probes) {
    if (!p.addr.isSet() || (p.addr.flag & 1) || p.mapped.isSet()) continue;
    // Ten unanswered probes are allowed: counts 0 to 9 send, and the visit that finds 10 gives the
    // server up.
    if (p.count > 9) {
      p.addr.flag |= 1;
      gaveUp = true;
      continue;
    }
    if (p.count != 0 && p.lastProbe == now) continue;
    PGUdp4AddrMsg probe;
    probe.kind = 141;
    probe.addr[0] = m_pub;
    uint8_t out[12];
    m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(probe, out, sizeof(out))), p.addr, 0);
    p.lastProbe = now;
    if (p.count == 0) p.firstProbe = now;
    ++p.count;
  }
  // One request after the loop tells the server about all servers given up in this pass.
  if (gaveUp) SendLoopRequest(false, false, now);
}

// Decides when a server no longer holds up the classification, which is well before it is given
// up. First probed at second 100, it is done on an answer, on its fourth probe, or at second 104
// however few probes were sent.
bool CPGSockDrivUDP4HoleClt::probeDone(const ProbeServer &p, uint32_t now) const {
  if (!p.addr.isSet() || (p.addr.flag & 1)) return true;
  return p.answered || p.count > 3 || (p.count > 0 && now - p.firstProbe > 3);
}

bool CPGSockDrivUDP4HoleClt::allProbesDone(uint32_t now) const {
  for (const ProbeServer &p : m_probes)
    if (!probeDone(p, now)) return false;
  return true;
}

void CPGSockDrivUDP4HoleClt::onNatReport(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                         uint32_t now) {
  PGUdp4AddrMsg report;
  if (!m_probeFlags || !pgUdp4AddrMsgDecode(data, size, report) || report.kind != 142) return;
  ProbeServer *match = nullptr;
  for (ProbeServer &p : m_probes)
    if (p.addr.isSet() && sameAddr(p.addr, from)) match = &p;
  if (!match) {
    // A stranger's report says nothing; it only closes a finished round.
    if (allProbesDone(now)) m_probeFlags = 0;
    return;
  }
  PGWireAddr4 mapped = report.addr[0];
  mapped.flag = 0;
  // Only a new or different mapping is announced and classified; a repeated one just renews the
  // confirmation time that IsOwnAddr checks.
  const bool fresh = !sameAddr(mapped, match->mapped);
  if (fresh) {
    match->mapped = mapped;
    m_link.OnAddr(mapped, 3);
  }
  match->firstProbe = now;
  match->confirmed = now;
  match->count = 0;
  match->answered = true;
  // Must run before the flags are cleared below, because checkNatInfo reads them to decide whether
  // to report.
  if (fresh && (m_probeFlags & (kProbeNatUnknown | kProbeListChanged | kProbeRule1))) checkNatInfo(now);
  if (allProbesDone(now)) m_probeFlags = 0;
}

// Classifies once every probe server is done, so that a partial set of mappings does not yield a
// premature type. It changes nothing when no mapping was obtained.
void CPGSockDrivUDP4HoleClt::checkNatInfo(uint32_t now) {
  if (!allProbesDone(now)) return;
  PGWireAddr4 mapped[7];
  std::size_t n = 0;
  uint16_t firstProbePort = 0;
  for (const ProbeServer &p : m_probes) {
    if (!p.mapped.isSet()) continue;
    // This port belongs to the server that produced mapped[0]; the two must stay paired for
    // pgNatClassify.
    if (n == 0) firstProbePort = p.addr.port;
    mapped[n++] = p.mapped;
  }
  if (n == 0) return;
  const PGNatClass got = pgNatClassify(m_pub, mapped, n, m_server.port, firstProbePort);
  bool changed = false;
  if (got.typeWord != m_natType) {
    m_natType = got.typeWord;
    changed = true;
    if ((got.typeWord & 0xff) != kPGNatSymmetric) closeSymmetric();
  }
  if ((got.typeWord & 0xff) != kPGNatSymmetric) {
    m_rule = got.rule;
    std::memset(m_sameIp, 0, 4);
    m_param1 = m_param2 = m_param3 = 0;
  } else if (got.rule == kPGNatRuleRange) {
    std::memcpy(m_sameIp, got.sameIp, 4);
    // A scanned rule is more precise than a range, so its step values are kept. Going from range
    // to range refreshes the ports without counting as a change, which avoids a report for each
    // port movement.
    if (m_rule != kPGNatRuleScanned) {
      m_param1 = got.param1;
      m_param2 = got.param2;
      if (m_rule != kPGNatRuleRange) changed = true;
      m_rule = kPGNatRuleRange;
    }
  } else {
    // Any other symmetric rule contradicts the pattern the scan and pool were built on, so both
    // are dropped.
    closeSymmetric();
    if (got.rule != m_rule) changed = true;
    m_rule = got.rule;
    std::memcpy(m_sameIp, got.sameIp, 4);
    m_param1 = got.param1;
    m_param2 = got.param2;
    m_param3 = 0;
  }
  if (!changed) return;
  // Rounds started for other reasons update the local state without reporting it to the server.
  if (m_probeFlags & (kProbeNatUnknown | kProbeListChanged)) {
    m_reportPending = true;
    SendLoopRequest(false, false, now);
  }
  pgLogDebug(
      "CPGSockDrivUDP4HoleClt::HelperCheckNatInfo, NatType=%u, NatFlag=%u, NatKeep=%u, SymmetRute=%u, "
      "SameIP=%u.%u.%u.%u",
      m_natType & 0xff, m_natType & ~0xffu, m_natKeep, unsigned(m_rule), m_sameIp[0], m_sameIp[1],
      m_sameIp[2], m_sameIp[3]);
  pgLogPrint(3,
             "SockDrivUDP4HoleClt: HelperCheckNatInfo, NatType=%u, NatFlag=%u, NatKeep=%u, SymmetRute=%u, "
             "SameIP=%u.%u.%u.%u",
             m_natType & 0xff, m_natType & ~0xffu, m_natKeep, unsigned(m_rule), m_sameIp[0], m_sameIp[1],
             m_sameIp[2], m_sameIp[3]);
  startScanIfDue(now);
}

void CPGSockDrivUDP4HoleClt::ProbeNow(uint32_t now) {
  m_now = now;
  // Starting during a running round would erase the answers already collected.
  if (!(m_natType & kPGNatSeveralIps) || m_probeFlags) return;
  startProbing(kProbeNetChange, now);
}

// Copies the NAT state into a PGNatSelf and lets pgNatCandidates fill out; the caller's
// stepCounter is brought up to date first, because the candidates are computed from it.
unsigned CPGSockDrivUDP4HoleClt::Candidates(uint32_t &stepCounter, uint32_t &lastStep, uint16_t peerPort,
                                            PGWireAddr4 out[3]) {
  PGNatSelf self;
  self.typeWord = m_natType;
  self.rule = m_rule;
  self.pub = m_pub;
  std::memcpy(self.sameIp, m_sameIp, 4);
  self.param1 = m_param1;
  self.param2 = m_param2;
  self.serverPort = m_server.port;
  stepCounter = pgNatStepCounter(stepCounter, lastStep, m_now);
  PGWireAddr4 mapped[7];
  std::size_t n = 0;
  for (const ProbeServer &p : m_probes)
    if (p.mapped.isSet()) mapped[n++] = p.mapped;
  return pgNatCandidates(self, stepCounter, peerPort, mapped, n, out);
}

// Follows the port the NAT handed out last, so that later candidates start from a current value.
// Ignored unless the NAT is symmetric and the address matches m_sameIp. A scanned rule is left
// alone, as its m_param1 is a step and not a port.
void CPGSockDrivUDP4HoleClt::TrackOwnPort(const PGWireAddr4 &seenAs) {
  if ((m_natType & 0xff) != kPGNatSymmetric || std::memcmp(seenAs.ip, m_sameIp, 4) != 0) return;
  const uint32_t port = seenAs.port;
  if (m_rule == kPGNatRuleIncremental || m_rule == kPGNatRuleRange) {
    // Moves upward only: from 40010, a sighting of 40013 is taken and one of 40005 is ignored.
    if (port > m_param1) m_param1 = port;
  } else if (m_rule == kPGNatRuleTwoRanges) {
    // A port belongs to the range it exceeds by at most 10. With 30000 and 50000, port 50004
    // advances the second, while 50020 matches neither.
    if (port > m_param1 && port - m_param1 <= 10)
      m_param1 = port;
    else if (port > m_param2 && port - m_param2 <= 10)
      m_param2 = port;
  }
}

// A ring of four without duplicates; a fifth address overwrites the oldest.
void CPGSockDrivUDP4HoleClt::addRecentServer(const PGWireAddr4 &addr) {
  for (const PGWireAddr4 &r : m_recent)
    if (sameAddr(r, addr)) return;
  m_recent[m_recentNext] = addr;
  m_recent[m_recentNext].flag = 0;
  m_recentNext = (m_recentNext + 1) % 4;
}

void CPGSockDrivUDP4HoleClt::onFullCone(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  if (msg.kind == 139) {
    // Only the server or one of the probe servers it named may make this
    // station send to an address it names; anyone else could use it as a
    // reflector.
    bool fromProbe = false;
    for (const ProbeServer &p : m_probes) fromProbe = fromProbe || (p.addr.isSet() && sameAddr(p.addr, from));
    if ((!sameAddr(from, m_server) && !fromProbe) || !msg.addr[1].isSet()) return;
    // The message is reused as the answer: addr[0] becomes this station, and addr[1] stays the
    // receiver's own address, which the receiver compares with its m_pub.
    msg.kind = 140;
    msg.addr[0] = m_pub;
    const PGWireAddr4 dst = msg.addr[1];
    // Sending to dst opens the NAT towards it, so datagrams from there no longer prove a full
    // cone.
    addRecentServer(dst);
    uint8_t out[20];
    m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(msg, out, sizeof(out))), dst, 0);
    return;
  }
  // 140: someone this station never contacted reached its public address.
  if (!sameAddr(msg.addr[1], m_pub) || !m_pub.isSet()) return;
  for (const ProbeServer &p : m_probes)
    if (p.addr.isSet() && sameAddr(p.addr, msg.addr[0])) return;
  for (const PGWireAddr4 &r : m_recent)
    if (r.isSet() && sameAddr(r, msg.addr[0])) return;
  pgLogDebug(
      "CPGSockDrivUDP4HoleClt::ActExtFullConeNotify, The router is a FULL CONE NAT! AddrFwd=%u.%u.%u.%u:%u",
      PGHOLE_IP4(msg.addr[0]));
  pgLogPrint(
      3, "SockDrivUDP4HoleClt: ActExtFullConeNotify, The router is a FULL CONE NAT! AddrFwd=%u.%u.%u.%u:%u",
      PGHOLE_IP4(msg.addr[0]));
  if (m_natType & kPGNatFullCone) return;
  m_natType |= kPGNatFullCone;
  m_reportPending = true;
  SendLoopRequest(false, false, m_now);
}

// A mapping confirmed at second 100 counts up to and including second 160.
bool CPGSockDrivUDP4HoleClt::IsOwnAddr(const PGWireAddr4 &addr) const {
  if (m_pub.isSet() && sameAddr(addr, m_pub)) return true;
  for (const ProbeServer &p : m_probes) {
    if (p.mapped.isSet() && sameAddr(addr, p.mapped) && m_now - p.confirmed <= kMappedLifeSec) return true;
  }
  return false;
}

void CPGSockDrivUDP4HoleClt::closePool() {
  // Peers let go of their pool sockets before the pool closes them.
  m_peers.ReleaseAll();
  m_pool.Close();
}

void CPGSockDrivUDP4HoleClt::closeSymmetric() {
  m_scan.Close();
  closePool();
}

// An already open pool is kept, so repeated server replies do not disturb it. A failed allocation
// is only logged; the next reply naming a scanned rule tries again.
void CPGSockDrivUDP4HoleClt::allocPool() {
  if (m_rule != kPGNatRuleScanned || (m_natType & 0xff) != kPGNatSymmetric || m_pool.Open()) return;
  if (!m_pool.Allocate(m_param1, m_param3, m_local.port))
    pgLogPrint(1, "SockDrivUDP4HoleClt: PoolAlloc, failed: step=%u", m_param1);
}

void CPGSockDrivUDP4HoleClt::startScanIfDue(uint32_t now) {
  if ((m_natType & 0xff) != kPGNatSymmetric || (m_rule != kPGNatRuleNone && m_rule != kPGNatRuleRange))
    return;
  // Only an idle scan may start, so neither a running nor a finished one is repeated by every loop
  // reply.
  if (m_scan.state() != PGHolePortScan::State::Idle || !m_pub.isSet()) return;
  // Against the probe server probed least whose mapping is known, else the
  // server as it saw this station.
  const ProbeServer *best = nullptr;
  for (const ProbeServer &p : m_probes)
    if (p.mapped.isSet() && (!best || p.count < best->count)) best = &p;
  m_scan.Start(best ? best->addr : m_server, m_pub, m_local.port, now);
}

void CPGSockDrivUDP4HoleClt::StepTimer(uint32_t now) {
  m_now = now;
  // The scan and the peers share one timer, and a running scan takes every step until it ends.
  if (m_scan.state() == PGHolePortScan::State::Running)
    stepScan(now);
  else
    m_peers.Step();
  syncTimer();
}

void CPGSockDrivUDP4HoleClt::syncTimer() {
  // A running scan keeps the 100 ms pace; the peers' pool or spray else.
  unsigned period = 100;
  const bool scanning = m_scan.state() == PGHolePortScan::State::Running;
  const bool on = m_peers.TimerWanted(&period) || scanning;
  if (scanning) period = 100;
  // The link is called only when the timer switches or its period changes; while off, the period
  // is irrelevant.
  if (on == m_stepOn && (!on || period == m_stepPeriod)) return;
  m_stepOn = on;
  m_stepPeriod = on ? period : 0;
  m_link.StepTimer(on, period);
}

void CPGSockDrivUDP4HoleClt::stepScan(uint32_t now) {
  PGNatScanOutcome found;
  m_scan.Step(now, &found);
  switch (m_scan.state()) {
    case PGHolePortScan::State::Running:
      return;
    case PGHolePortScan::State::Done:
      // Reached once per scan, since StepTimer stops calling when the state leaves Running. The
      // rule and values are set before allocPool, which needs them, and the pending mark leaves
      // the report to LoopTick. A scan that ends otherwise leaves the rule unchanged.
      m_rule = kPGNatRuleScanned;
      m_param1 = found.step;
      m_param2 = found.steps;
      m_param3 = found.multiplier;
      std::memcpy(m_sameIp, m_pub.ip, 4);
      m_reportPending = true;
      allocPool();
      pgLogPrint(3, "SockDrivUDP4HoleClt: PortScan, step=%u, steps=%u, multiplier=%u", m_param1, m_param2,
                 m_param3);
      break;
    default:
      break;
  }
}

bool CPGSockDrivUDP4HoleClt::HoleCheck(const PGWireAddr4 &addr, const PGWireAddr4 *peerServer, uint64_t nowMs,
                                       bool forwarding) {
  // Until the server has replied, only the server itself may be sent to; the request made here is
  // held to one per second.
  if (!m_replySeen) {
    SendLoopRequest(false, false, m_now);
    if (!sameAddr(addr, m_server)) return false;
  }
  if (sameAddr(addr, m_server)) return true;
  const bool through = m_peers.Check(addr, peerServer, nowMs, forwarding);
  syncTimer();
  return through;
}

// Expects an address that HoleCheck accepted. For the server, the wrapper is written into the
// headroom directly before data, so those bytes are overwritten; with too little headroom the
// datagram goes out bare.
int CPGSockDrivUDP4HoleClt::HoleSend(const PGWireAddr4 &addr, uint8_t *data, unsigned length,
                                     unsigned headroom) {
  if (!sameAddr(addr, m_server)) return m_peers.Send(addr, data, length, headroom);
  int sent;
  if (headroom < kPGHoleWrapBytes) {
    sent = m_link.Send(data, length, m_server, 0);
  } else {
    if (!m_pub.isSet() || !pghole::wrap(data, m_pub)) return -1;
    const int head = int(kPGHoleWrapBytes);
    sent = m_link.Send(data - head, length + head, m_server, 0);
    // The wrapper is subtracted so that the caller sees its own length: a 100-byte datagram sent
    // whole returns 100. Errors pass through unchanged.
    if (sent > head) sent -= head;
  }
  // A datagram to the server keeps its mapping open like a loop request.
  if (sent > 0 && m_replySeen && !m_reportPending) m_lastLoop = m_now;
  return sent;
}

void CPGSockDrivUDP4HoleClt::PeerTick(uint32_t now) {
  m_now = now;
  m_peers.Tick(now);
}

void CPGSockDrivUDP4HoleClt::PeerReset(const PGWireAddr4 &peer) {
  m_peers.Reset(peer);
  syncTimer();
}

// For the server, relay holds this station's private address and local its public one. Before the
// first reply there is no public address to give, so the result is false.
bool CPGSockDrivUDP4HoleClt::AddrInfo(const PGWireAddr4 &remote, PathInfo *out) const {
  if (!out) return false;
  if (!sameAddr(remote, m_server)) return m_peers.AddrInfo(remote, out);
  if (!m_replySeen) return false;
  out->through = pghole::isPublic(m_server) ? pghole::pubKind(m_natType) : 12;
  out->local = m_pub;
  out->remote = m_server;
  out->relay = m_local;
  return true;
}
