/*
 * Keeps two in-memory tables, relay candidates and the pairs assigned to them, and answers the
 * forwarding datagrams of UDP4 stations from them. Station reports fill the candidate table,
 * requests draw on it and add assignments, and notices and pair reports are accepted only if they
 * match an assignment. So a relay has to report before a request can get it, and a request has to
 * succeed before its notices or pair reports count. The once-a-second pass ages both tables.
 */
#include "RendezvousFwdLayer.h"

#include <cstring>

#include "CPGSocketProc.h"

namespace pgrendezvous {

namespace {

bool same(const PGWireAddr4 &a, const PGWireAddr4 &b) {
  return std::memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
}

uint64_t key(const PGWireAddr4 &a) {
  uint64_t k = 0;
  for (uint8_t b : a.ip) k = (k << 8) | b;
  return (k << 16) | a.port;
}

}  // namespace

// The payload is copied behind kPGSocketBufHeadroom free bytes, which the buffer's offset skips.
// An empty payload or one over 64 bytes is not sent.
void RendezvousFwdLayer::sendTo(CPGSocketProc &proc, const PGWireAddr4 &dst, const void *data,
                                std::size_t size) {
  uint8_t frame[kPGSocketBufHeadroom + 64];
  if (size > 64 || size == 0) return;
  std::memcpy(frame + kPGSocketBufHeadroom, data, size);
  PGSocketBuf buf{frame, kPGSocketBufHeadroom, uint32_t(sizeof(frame)), uint32_t(size)};
  const PGAddr to = pgWireAddr4To(dst);
  if (IPGSocketDriv *d = proc.Driver(0)) d->Send(0, &to, &buf, nullptr, 1);
}

bool RendezvousFwdLayer::OnDatagram(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                    PGSocketBuf &buf) {
  // Two bytes are the least that lets data[1], the kind, be read. Kinds handled here return true
  // even when their handler drops the datagram.
  if (drivType != 0 || buf.uLength < 2) return false;
  const uint8_t *data = buf.pData + buf.uOffset;
  const PGWireAddr4 from = pgWireAddr4From(src);
  switch (data[1]) {
    case kPGUdp4FwdRequest:
      onRequest(proc, from, data, buf.uLength);
      return true;
    case kPGUdp4FwdNotify:
      onNotify(proc, from, data, buf.uLength);
      return true;
    case kPGUdp4RelayReport:
      onReport(proc, from, data, buf.uLength);
      return true;
    default:
      return false;
  }
}

std::size_t RendezvousFwdLayer::pairsOf(const PGWireAddr4 &relay) const {
  std::size_t n = 0;
  for (const Assignment &a : m_assign) n += same(a.relay, relay);
  return n;
}

const RendezvousFwdLayer::Relay *RendezvousFwdLayer::pickRelay(const PGUdp4FwdRequest &req,
                                                               const PGWireAddr4 &src) const {
  const Relay *best = nullptr;
  for (const auto &[k, r] : m_relays) {
    if (same(r.addr, src) || same(r.addr, req.peer) || same(r.addr, req.relay)) continue;
    if (!m_config.overbook && pairsOf(r.addr) >= r.maxPairs) continue;
    // The strict comparison leaves a tie with the earlier map entry: spares 5, 9, 9 pick the
    // second candidate.
    if (!best || r.spare > best->spare) best = &r;
  }
  return best;
}

const RendezvousFwdLayer::Assignment *RendezvousFwdLayer::findAssignment(const PGWireAddr4 &a,
                                                                         const PGWireAddr4 &b,
                                                                         const PGWireAddr4 &relay) const {
  for (const Assignment &s : m_assign) {
    if (!same(s.relay, relay)) continue;
    // Either order matches, so both stations of a pair share one entry whichever of them asked.
    if ((same(s.a, a) && same(s.b, b)) || (same(s.a, b) && same(s.b, a))) return &s;
  }
  return nullptr;
}

void RendezvousFwdLayer::onRequest(CPGSocketProc &proc, const PGWireAddr4 &src, const uint8_t *data,
                                   uint32_t size) {
  PGUdp4FwdRequest req;
  if (!pgUdp4FwdRequestDecode(data, size, req)) {
    ++m_dropped;
    return;
  }
  PGUdp4FwdReply rep;
  rep.peer = req.peer;
  rep.handle = req.handle;
  const Relay *relay = nullptr;
  if (same(req.pub, src) && req.peer.isSet() && !same(req.peer, src)) {
    // A pair keeps the relay it has while that relay is still fine.
    for (const Assignment &s : m_assign) {
      // A relay kept here skips pickRelay's limit, which would count this very pair against it:
      // with maxPairs 1 and this pair assigned, pairsOf is already 1 and the relay would be passed
      // over.
      if (same(s.a, src) && same(s.b, req.peer) && !same(s.relay, req.relay)) {
        const auto it = m_relays.find(key(s.relay));
        if (it != m_relays.end()) relay = &it->second;
      }
    }
    if (!relay) relay = pickRelay(req, src);
  }
  if (relay) {
    rep.relay = relay->addr;
    rep.relayClass = relay->natClass;
    // A repeated request, or one from the other side that gets the same relay, adds no second
    // entry, so pairsOf counts a pair once per relay. The counter below counts answers, not
    // entries.
    if (!findAssignment(src, req.peer, relay->addr) && m_assign.size() < m_config.maxAssignments)
      m_assign.push_back({src, req.peer, relay->addr, Clock::now()});
    ++m_assigned;
  } else {
    ++m_refused;
  }
  uint8_t out[48];
  sendTo(proc, src, out, pgUdp4FwdReplyEncode(rep, out, sizeof(out)));
}

void RendezvousFwdLayer::onNotify(CPGSocketProc &proc, const PGWireAddr4 &src, const uint8_t *data,
                                  uint32_t size) {
  PGUdp4FwdNotify note;
  if (!pgUdp4FwdNotifyDecode(data, size, note) || !same(note.notifier, src) ||
      !findAssignment(note.notifier, note.notified, note.relay)) {
    ++m_dropped;
    return;
  }
  ++m_notified;
  sendTo(proc, note.notified, data, size);
}

void RendezvousFwdLayer::onReport(CPGSocketProc &proc, const PGWireAddr4 &src, const uint8_t *data,
                                  uint32_t size) {
  PGUdp4RelayReport rep;
  if (!pgUdp4RelayReportDecode(data, size, rep)) {
    ++m_dropped;
    return;
  }
  PGUdp4FwdConfirm conf;
  conf.result = 1;
  if (rep.reportKind == 0) {
    if ((rep.status == 1 || rep.status == 3) && rep.spareRate > 0) {
      Relay &r = m_relays[key(src)];
      r.addr = src;
      r.natClass = rep.natClass;
      r.maxPairs = rep.maxPairs;
      r.spare = rep.spareRate;
      r.seen = Clock::now();
    } else {
      // Only the candidate goes; its assignments stay until they expire.
      m_relays.erase(key(src));
    }
    m_relayCount = m_relays.size();
  } else {
    if (!findAssignment(rep.a, rep.b, src)) {
      ++m_dropped;
      return;
    }
    // A pair report also keeps the candidate from expiring, but does not renew the assignment's
    // own time.
    if (auto it = m_relays.find(key(src)); it != m_relays.end()) it->second.seen = Clock::now();
    conf.a = rep.a;
    conf.b = rep.b;
    ++m_confirmed;
  }
  uint8_t out[24];
  sendTo(proc, src, out, pgUdp4FwdConfirmEncode(conf, out, sizeof(out)));
}

void RendezvousFwdLayer::OnSecond(CPGSocketProc &) {
  const auto now = Clock::now();
  const auto relayTtl = std::chrono::seconds(m_config.relayTtlSec);
  const auto assignTtl = std::chrono::seconds(m_config.assignTtlSec);
  // An entry goes only once its age exceeds the limit.
  std::erase_if(m_relays, [&](const auto &kv) { return now - kv.second.seen > relayTtl; });
  std::erase_if(m_assign, [&](const Assignment &a) { return now - a.at > assignTtl; });
  m_relayCount = m_relays.size();
}

}  // namespace pgrendezvous
