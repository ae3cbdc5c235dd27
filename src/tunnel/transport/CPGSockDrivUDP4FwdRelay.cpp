// The forwarding client's relay side: relay control and its reports to the
// server, the relayed pairs, their confirmation and the forwarding of kinds
// 165 and 166 between the two endpoints of a confirmed pair.
#include <algorithm>
#include <cstring>

#include "CPGSockDrivUDP4FwdClt.h"
#include "CPGSockDrivUDP4FwdShared.h"
#include "PGLog.h"
#include "PGWireUdp4.h"
#include "pgUtil.h"

using namespace pgfwd;

namespace {
// In seconds and compared with ">", so a pair last active at second 100 survives the sweep at 129
// and goes at 130.
constexpr uint32_t kPairIdle = 29;
constexpr uint32_t kRejectGap = 3;
constexpr uint32_t kRateWindowMs = 200;
// The count must exceed this, so a change of status takes eight checks in a row out of range, not
// seven.
constexpr uint32_t kRateSeconds = 7;

// An address of a confirmation matches a pair's endpoint; a loose match
// also takes a field whose port (or address) is missing.
bool confirmMatch(const PGWireAddr4 &field, const PGWireAddr4 &endpoint, bool loose) {
  if (sameAddr(field, endpoint)) return true;
  if (!loose) return false;
  // In a loose match a zero IP or zero port stands for anything, so a field with both zero matches
  // whichever endpoint it is compared with.
  const bool ipZero = (field.ip[0] | field.ip[1] | field.ip[2] | field.ip[3]) == 0;
  return (ipZero || sameIp(field, endpoint)) && (field.port == 0 || field.port == endpoint.port);
}
}  // namespace

void CPGSockDrivUDP4FwdClt::Clean() {
  m_pairs.clear();
  m_peers.clear();
  m_sentBytes = m_recvBytes = m_relayBytes = 0;
  m_windowBytes = m_windowMs = 0;
  m_rate = m_rateCount = 0;
  // Set directly, not through RelayCtlStatus, so no report goes to the server. Settings, NAT class
  // and addresses stay as they are.
  m_relayStatus = kRelayOff;
  m_confirmed = false;
}

// ---- Relay control ----

void CPGSockDrivUDP4FwdClt::relayReset(uint32_t status) {
  // Only a full stop drops the pairs; a change to offer or paused keeps them along with their
  // confirmations and learned addresses.
  if (status == kRelayOff) m_pairs.clear();
  m_rate = m_rateCount = 0;
  // A zero m_windowMs means that no rate window is open: the next one starts without a rate being
  // computed from a meaningless elapsed time.
  m_windowBytes = m_windowMs = 0;
  m_relayStatus = status;
}

void CPGSockDrivUDP4FwdClt::RelayCtlStatus(uint32_t status, uint32_t now) {
  pgLogDebug("CPGSockDrivUDP4FwdClt::RelayCtlStatus, uStatus=%u, RelayCtl.uStatus=%u", status, m_relayStatus);
  pgLogPrint(3, "SockDrivUDP4FwdClt: RelayCtlStatus, uStatus=%u, RelayCtl.uStatus=%u", status, m_relayStatus);
  const uint32_t before = m_relayStatus;
  switch (status) {
    case kRelayOff:
      if (m_relayStatus != kRelayOff) relayReset(kRelayOff);
      break;
    case kRelayOffer: {
      // Offering needs a nonzero rate and pair limit and a NAT class from 1 to 3. If one is
      // missing, the request for an offer turns into a stop, which also drops the pairs.
      const bool qualifies =
          m_opt[kOptSpeed] != 0 && m_opt[kOptMaxSess] != 0 && m_natClass >= 1 && m_natClass <= 3;
      if (!qualifies) {
        if (m_relayStatus != kRelayOff) relayReset(kRelayOff);
      } else if (m_relayStatus != kRelayOffer) {
        relayReset(kRelayOffer);
      }
      break;
    }
    case kRelayPaused:
      // Pausing is ignored while relaying is off, otherwise the later return from paused to offer
      // would switch on a relay that had been stopped.
      if (m_relayStatus != kRelayOff && m_relayStatus != kRelayPaused) relayReset(kRelayPaused);
      break;
    case kRelayActive:
      // No relayReset here: the station becomes active because a first pair was just added, and
      // the measurement simply carries on.
      if (m_relayStatus == kRelayOffer) m_relayStatus = kRelayActive;
      break;
    default:
      return;
  }
  // A change is told to the server at once, a stop included.
  relayReport(nullptr, now, m_relayStatus != before);
}

void CPGSockDrivUDP4FwdClt::relayReport(Pair *pair, uint32_t now, bool force) {
  if (!m_server.isSet()) return;
  PGUdp4RelayReport msg;
  if (pair) {
    const uint32_t gap = pair->confirmed ? 10 : 60;
    // The gap holds back only a pair that a confirmation has marked. Until then each call sends a
    // report, so a lost report or confirmation is made good by the next sweep.
    if (pair->marker && pair->reported && now - pair->lastReport < gap) return;
    // The kind tells the server whether both endpoints have activated through this relay (7) or at
    // least one address is still unlearned (3).
    msg.reportKind = pair->aAt.isSet() && pair->bAt.isSet() ? 7 : 3;
    msg.a = pair->a;
    msg.b = pair->b;
    pair->lastReport = now;
    pair->reported = true;
    pgLogDebug("CPGSockDrivUDP4FwdClt::RelayReport, pRelay.uStatus=%u, RelayCtl.uStatus=%u",
               unsigned(pair->confirmed), m_relayStatus);
  } else {
    if (!force) {
      // Once off, the station stays silent; the stop itself still gets out because RelayCtlStatus
      // forces that one report.
      if (m_relayStatus == kRelayOff) return;
      const uint32_t gap = m_relayStatus == kRelayActive ? 10 : 60;
      // Until the server has confirmed something, the gap does not apply and the station's report
      // repeats on every call.
      if (m_confirmed && m_relayReported && now - m_relayReport < gap) return;
    }
    m_relayReport = now;
    m_relayReported = true;
    pgLogDebug("CPGSockDrivUDP4FwdClt::RelayReport, RelayCtl.uStatus=%u", m_relayStatus);
  }
  msg.status = m_relayStatus;
  msg.natClass = uint8_t(m_natClass);
  // Clamped before narrowing, since a setting of 65536 would otherwise be cast to 0 pairs.
  msg.maxPairs = uint16_t(std::min<uint32_t>(m_opt[kOptMaxSess], 0xffff));
  // Stops at 0 instead of wrapping to a huge unsigned value: with a speed of 524288, a rate of
  // 124288 leaves 400000 and a rate of 600000 leaves 0.
  msg.spareRate = m_opt[kOptSpeed] > m_rate ? m_opt[kOptSpeed] - m_rate : 0;
  uint8_t out[52];
  m_link.Send(out, unsigned(pgUdp4RelayReportEncode(msg, out, sizeof(out))), m_server);
}

void CPGSockDrivUDP4FwdClt::rateCheck(uint32_t now, uint32_t bytes) {
  // The two thresholds lie an eighth either side of the gate so that the status does not flap.
  // With 262144, relaying pauses above 294912 bytes and is offered again below 229376.
  const uint32_t gate = m_opt[kOptGate];
  bool out = false;
  uint32_t next = m_relayStatus;
  if (m_relayStatus == kRelayPaused) {
    out = bytes < gate - gate / 8;
    next = kRelayOffer;
  } else if (m_relayStatus == kRelayOffer || m_relayStatus == kRelayActive) {
    out = bytes > gate + gate / 8;
    next = kRelayPaused;
  }
  if (!out) {
    // One check back within range starts the count again, so short bursts never change the status.
    m_rateCount = 0;
    return;
  }
  if (++m_rateCount > kRateSeconds) {
    m_rateCount = 0;
    RelayCtlStatus(next, now);
    m_link.PostMsg(kMsgReport4, 0, 0);
  }
}

void CPGSockDrivUDP4FwdClt::pairSweep(uint32_t now) {
  const std::size_t before = m_pairs.size();
  // Idle pairs go before the reports, so the server is not told of a pair that is about to vanish.
  // Erasing moves the elements, so no Pair pointer may be held across a sweep.
  std::erase_if(m_pairs, [&](const Pair &p) { return now - p.lastActive > kPairIdle; });
  for (Pair &p : m_pairs) relayReport(&p, now);
  if (m_pairs.size() != before) {
    m_link.PostMsg(kMsgReport4, 0, 0);
    // With the last pair gone the station returns from active to merely offering. A paused station
    // stays paused, as only rateCheck lifts that.
    if (m_pairs.empty() && m_relayStatus == kRelayActive) RelayCtlStatus(kRelayOffer, now);
  }
  relayReport(nullptr, now);
}

// ---- Pairs ----

CPGSockDrivUDP4FwdClt::Pair *CPGSockDrivUDP4FwdClt::pairFind(const PGWireAddr4 &a, const PGWireAddr4 &b) {
  for (Pair &p : m_pairs) {
    // Endpoints match in either order, because each of the two names itself as the sender. The
    // result points into m_pairs and holds only until a pair is added or removed.
    if ((sameAddr(p.a, a) && sameAddr(p.b, b)) || (sameAddr(p.a, b) && sameAddr(p.b, a))) return &p;
  }
  return nullptr;
}

bool CPGSockDrivUDP4FwdClt::PairConfirmed(const PGWireAddr4 &a, const PGWireAddr4 &b) const {
  for (const Pair &p : m_pairs) {
    if ((sameAddr(p.a, a) && sameAddr(p.b, b)) || (sameAddr(p.a, b) && sameAddr(p.b, a))) return p.confirmed;
  }
  return false;
}

// The actual sender of a datagram that claims to come from one endpoint of
// the pair: it must come from where that endpoint's activation came from.
// Only an activation (learn) may set or move that address, and only from
// the endpoint's own IPv4 address, so nobody else can take a side over.
bool CPGSockDrivUDP4FwdClt::senderIs(Pair &pair, bool sideA, const PGWireAddr4 &from, bool learn) {
  const PGWireAddr4 &endpoint = sideA ? pair.a : pair.b;
  PGWireAddr4 &at = sideA ? pair.aAt : pair.bAt;
  if (at.isSet() && sameAddr(at, from)) return true;
  // Only the IP is compared, so the port may differ from the endpoint's public one and may move
  // with a later activation, as happens when a NAT maps the path to the relay separately.
  if (learn && sameIp(from, endpoint)) {
    at = from;
    at.flag = 0;
    return true;
  }
  ++m_dropped;
  return false;
}

void CPGSockDrivUDP4FwdClt::rejectTo(const PGWireAddr4 &dst, const PGWireAddr4 &wanted) {
  PGUdp4FwdReject rej;
  rej.wanted = wanted;
  rej.rejecter = m_pub;
  uint8_t out[32];
  m_link.Send(out, unsigned(pgUdp4FwdRejectEncode(rej, out, sizeof(out))), dst);
}

void CPGSockDrivUDP4FwdClt::onActiveRelay(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                          uint32_t now) {
  PGUdp4FwdActive msg;
  if (!pgUdp4FwdActiveDecode(data, size, msg)) return;
  if (!msg.full) {
    // The short form only asks whether this station relays: it does not.
    if (!m_pub.isSet() || !sameAddr(msg.other, m_pub)) return;
    PGUdp4FwdReject rej;
    rej.full = false;
    rej.wanted = msg.sender;
    rej.rejecter = m_pub;
    uint8_t out[20];
    m_link.Send(out, unsigned(pgUdp4FwdRejectEncode(rej, out, sizeof(out))), from);
    return;
  }
  if (!m_pub.isSet() || !sameAddr(msg.relay, m_pub)) {
    // The relay named is another station, so this one is being addressed as an endpoint.
    onActiveEndpoint(from, msg, now);
    return;
  }
  // Equal addresses would make both sides of the pair the same station and send its datagrams back
  // to it.
  if (!msg.sender.isSet() || !msg.other.isSet() || sameAddr(msg.sender, msg.other)) return;
  Pair *pair = pairFind(msg.sender, msg.other);
  if (!pair) {
    // Tested only for a new pair, so lowering the setting leaves existing pairs in place.
    const std::size_t limit = std::min<std::size_t>(m_opt[kOptMaxSess], kMaxPairs);
    if (m_relayStatus == kRelayOff || m_pairs.size() >= limit) {
      ++m_pairsRefused;
      rejectTo(from, msg.other);
      return;
    }
    Pair fresh;
    fresh.a = msg.sender;
    fresh.b = msg.other;
    fresh.a.flag = fresh.b.flag = 0;
    fresh.lastActive = now;
    m_pairs.push_back(fresh);
    pair = &m_pairs.back();
    // The change to active neither adds nor removes pairs, so the pointer taken above stays valid
    // across this call.
    if (m_pairs.size() == 1 && m_relayStatus == kRelayOffer) RelayCtlStatus(kRelayActive, now);
    m_link.PostMsg(kMsgReport4, 0, 0);
  }
  // The side is worked out afresh for each datagram, since the pair keeps the order of whichever
  // endpoint activated first.
  const bool sideA = sameAddr(msg.other, pair->b);
  if (!sideA && !sameAddr(msg.other, pair->a)) return;
  if (!senderIs(*pair, sideA, from, true)) return;
  pair->lastActive = now;
  if (!pair->confirmed) {
    // The activation is not passed on yet, but its address has been learned. The endpoint has to
    // send again after the confirmation for the other side to receive it.
    relayReport(pair, now);
    return;
  }
  // The destination is the address the other side's activation really came from, not the one
  // written in the message; it is unset until that side has activated.
  const PGWireAddr4 &dst = sideA ? pair->bAt : pair->aAt;
  if (!dst.isSet()) return;
  m_link.Send(data, unsigned(size), dst);
  pgLogDebug(
      "CPGSockDrivUDP4FwdClt::ActFwdActive, Forward, AddrSrc=%u.%u.%u.%u:%u, AddrDst=%u.%u.%u.%u:%u, "
      "AddrHole=%u.%u.%u.%u:%u",
      IP4(msg.sender), IP4(msg.other), IP4(dst));
  pgLogPrint(3,
             "SockDrivUDP4FwdClt: ActFwdActive, Forward, AddrSrc=%u.%u.%u.%u:%u, AddrDst=%u.%u.%u.%u:%u, "
             "AddrHole=%u.%u.%u.%u:%u",
             IP4(msg.sender), IP4(msg.other), IP4(dst));
}

void CPGSockDrivUDP4FwdClt::onDataRelay(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                        uint32_t now, uint64_t nowMs) {
  PGUdp4FwdData msg;
  if (!pgUdp4FwdDataDecode(data, size, msg)) return;
  if (!m_pub.isSet() || !sameAddr(msg.relay, m_pub)) {
    if (m_opt[kOptUse]) onDataEndpoint(from, msg, now);
    return;
  }
  Pair *pair = pairFind(msg.sender, msg.receiver);
  if (!pair || sameAddr(msg.sender, msg.receiver)) return;
  if (!pair->confirmed) {
    relayReport(pair, now);
    return;
  }
  const bool sideA = sameAddr(msg.sender, pair->a);
  // Data may not teach an address, so a side has to activate before its data is accepted.
  if (!senderIs(*pair, sideA, from, false)) return;
  // Windows close lazily, on the first accepted datagram more than 200 ms after the last one
  // opened, hence the division by the real elapsed time.
  if (nowMs - m_windowMs > kRateWindowMs) {
    const uint64_t elapsed = nowMs - m_windowMs;
    // A moving average that gives the new window a quarter of the weight: 100000 bytes in 250 ms
    // is 400000 bytes/s, and with an old rate of 200000 the result is 250000.
    if (m_windowMs != 0) m_rate = uint32_t((m_windowBytes * 1000 / elapsed + 3ull * m_rate) / 4);
    if (m_statOn) {
      m_relayBytes += m_windowBytes;
      if (m_relayBytes >= m_statBytes || now - m_relayStatReport >= m_statSecs) {
        m_link.PostMsg(kMsgReport5, 0, 0);
        m_relayStatReport = now;
      }
    }
    m_windowMs = nowMs;
    m_windowBytes = 0;
  }
  // Refreshed before the rate test, so a pair whose datagrams are being dropped for rate does not
  // also expire as idle.
  pair->lastActive = now;
  const PGWireAddr4 &dst = sideA ? pair->bAt : pair->aAt;
  // Dropped bytes are not added to the window, so the average falls until forwarding resumes:
  // 600000 becomes 450000 after one empty window, below the default 524288.
  if (m_rate > m_opt[kOptSpeed] || !dst.isSet()) {
    ++m_dropped;
    return;
  }
  m_link.Send(data, unsigned(size), dst);
  m_windowBytes += size;
}

void CPGSockDrivUDP4FwdClt::onConfirm(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  pgLogDebug("CPGSockDrivUDP4FwdClt::ActFwdConfirm");
  PGUdp4FwdConfirm msg;
  if (!pgUdp4FwdConfirmDecode(data, size, msg)) return;
  // Only the server confirms pairs: anyone else could make this station an
  // open relay between two addresses of its choice.
  if (!m_server.isSet() || !sameAddr(from, m_server)) {
    ++m_dropped;
    return;
  }
  pgLogDebug(
      "CPGSockDrivUDP4FwdClt::ActFwdConfirm, uResult=%u, AddrSrc=%u.%u.%u.%u:%u, AddrDst=%u.%u.%u.%u:%u",
      msg.result, IP4(msg.a), IP4(msg.b));
  pgLogPrint(3,
             "SockDrivUDP4FwdClt: ActFwdConfirm, uResult=%u, AddrSrc=%u.%u.%u.%u:%u, AddrDst=%u.%u.%u.%u:%u",
             msg.result, IP4(msg.a), IP4(msg.b));
  if (msg.result == 0) {
    // Uses relayReset rather than RelayCtlStatus, so the server's refusal is not answered with
    // another report.
    relayReset(kRelayOff);
    return;
  }
  m_confirmed = true;
  const bool loose = msg.full && (msg.option & 1);
  // An exact match needs both addresses; only the full form with option bit 0 set may leave parts
  // blank.
  if (!loose && !(msg.a.isSet() && msg.b.isSet())) return;
  for (Pair &p : m_pairs) {
    const bool ab = confirmMatch(msg.a, p.a, loose) && confirmMatch(msg.b, p.b, loose);
    const bool ba = confirmMatch(msg.a, p.b, loose) && confirmMatch(msg.b, p.a, loose);
    if (ab || ba) {
      // Confirms only the first pair that fits, in either order. From here on 165 and 166 are
      // forwarded for it and its reports keep their gap.
      p.confirmed = p.marker = true;
      break;
    }
  }
}
