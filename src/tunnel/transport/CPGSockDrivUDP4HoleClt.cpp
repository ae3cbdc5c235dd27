#include "CPGSockDrivUDP4HoleClt.h"

#include <algorithm>
#include <cstring>

#include "PGLog.h"
#include "PGSockNatRules.h"
#include "PGWireUdp4.h"
#include "pgUtil.h"

namespace {

bool sameAddr(const PGWireAddr4 &a, const PGWireAddr4 &b) {
  return std::memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
}

uint64_t peerKey(const PGWireAddr4 &a) {
  uint64_t k = 0;
  for (uint8_t b : a.ip) k = (k << 8) | b;
  return (k << 16) | a.port;
}

#define IP4(a) \
  unsigned((a).ip[0]), unsigned((a).ip[1]), unsigned((a).ip[2]), unsigned((a).ip[3]), unsigned((a).port)

}  // namespace

void CPGSockDrivUDP4HoleClt::Enable(uint32_t now) {
  pgLogDebug("CPGSockDrivUDP4HoleClt::Enable");
  m_now = now;
  m_enabled = true;
  if (!m_replySeen) SendLoopRequest(true, false, now);
}

void CPGSockDrivUDP4HoleClt::Disable() {
  pgLogDebug("CPGSockDrivUDP4HoleClt::Disable");
  m_enabled = false;
  m_pub = {};
  m_lastLoop = m_cycleStart = m_loopCount = 0;
  m_loopSent = m_replySeen = false;
}

void CPGSockDrivUDP4HoleClt::SetInitProxy(const PGWireAddr4 &server, uint32_t now) {
  pgLogDebug("CPGSockDrivUDP4HoleClt::SetInitProxy: AddrPxy=%u.%u.%u.%u:%u", IP4(server));
  const bool changed = !m_server.isSet() || !sameAddr(server, m_server);
  if (!changed) return;
  m_pub = {};
  m_server = server;
  m_server.flag = 0;
  addRecentServer(m_server);
  if (m_age) m_age->SetServer(m_server);
  if (m_enabled) {
    m_replySeen = false;
    SendLoopRequest(true, false, now);
  }
}

void CPGSockDrivUDP4HoleClt::TakeNatKeep(uint32_t keep) {
  if (keep == m_natKeep) return;
  m_natKeep = keep;
  m_reportPending = true;
  SendLoopRequest(false, false, m_now);
}

void CPGSockDrivUDP4HoleClt::SendLoopRequest(bool restart, bool keepCount, uint32_t now) {
  if (!m_server.isSet()) return;
  if (restart && !keepCount) m_loopCount = 0;
  if (!restart && m_loopSent && m_lastLoop == now) return;  // one per second
  PGUdp4Loop req;
  req.kind = kPGUdp4LoopRequest;
  req.size = 136;
  req.local = m_local;
  for (unsigned i = 0; i < 7; ++i) req.probe[i] = m_probes[i].addr;
  if (m_reportPending) {
    req.flag = 1;
    req.natType = uint16_t(m_natType);
    req.natKeep = uint8_t(m_natKeep > 255 ? 255 : m_natKeep);
    req.rule = m_rule;
    std::memcpy(req.sameIp, m_sameIp, 4);
    if (m_rule == kPGNatRuleScanned) {
      const uint8_t p[4] = {0, uint8_t(m_param3), uint8_t(m_param2), uint8_t(m_param1)};
      std::memcpy(req.param, p, 4);
    } else {
      const uint8_t p[4] = {uint8_t(m_param2 >> 8), uint8_t(m_param2), uint8_t(m_param1 >> 8),
                            uint8_t(m_param1)};
      std::memcpy(req.param, p, 4);
    }
  }
  uint8_t out[136];
  const std::size_t len = pgUdp4LoopEncode(req, out, sizeof(out));
  m_link.Send(out, unsigned(len), m_server, 0);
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
  if (m_reportPending && m_loopCount <= 9) SendLoopRequest(false, false, now);
  const uint32_t interval = pgNatLoopInterval(m_replySeen, m_natType, m_natKeep, m_loopCount);
  if (now - m_lastLoop >= interval) SendLoopRequest(m_loopSent, true, now);
  if (!m_replySeen) return;
  const uint32_t type = m_natType & 0xff;
  if (type == kPGNatSymmetric && m_probeFlags) probeStep(now);
  if (type == kPGNatUnknown) {
    m_probeFlags |= kProbeNatUnknown;
    probeStep(now);
    checkNatInfo(now);
  }
}

bool CPGSockDrivUDP4HoleClt::OnControl(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                       uint32_t now) {
  m_now = now;
  if (size < 2) return false;
  switch (data[1]) {
    case kPGUdp4LoopReply:
      onLoopReply(from, data, size, now);
      return true;
    case 142:
      onNatReport(from, data, size, now);
      return true;
    case 139:
    case 140:
      onFullCone(from, data, size);
      return true;
    case 144:
    case 146:
      onExtProxy(from, data, size);
      return true;
    case 147:
    case 148:
      onExtCnnt(from, data, size);
      return true;
    default:
      return false;
  }
}

void CPGSockDrivUDP4HoleClt::onLoopReply(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                         uint32_t now) {
  PGUdp4Loop reply;
  if (!pgUdp4LoopDecode(data, size, reply) || reply.kind != kPGUdp4LoopReply) return;
  if (!sameAddr(from, m_server)) {
    pgLogPrint(1, "SockDrivUDP4HoleClt: ActLoopReply, Error proxy. AddrProxy=%u.%u.%u.%u:%u", IP4(from));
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
    if (oldPub.isSet()) m_link.OnAddr(oldPub, 0);
    if (m_age) m_age->RaiseRestart();
  }
  if (reply.size >= 56) {
    if (m_reportPending) {
      if (reply.flag & 1) m_reportPending = false;
    } else {
      if (reply.natKeep < 11) {
        if (reply.natKeep < m_natKeep && m_age) m_age->RaiseRestart();
        m_natKeep = kPGNatKeepMin;
      } else {
        m_natKeep = reply.natKeep;
        if (m_age) m_age->ClearRestart();
      }
      takeServerNat(reply);
    }
    pgLogDebug("CPGSockDrivUDP4HoleClt::ActLoopReply, NatType=%u, NatFlag=%u, NatKeep=%u, SymmetRute=%u",
               m_natType & 0xff, m_natType & ~0xffu, m_natKeep, unsigned(m_rule));
    pgLogPrint(3, "SockDrivUDP4HoleClt: ActLoopReply, NatType=%u, NatFlag=%u, NatKeep=%u, SymmetRute=%u",
               m_natType & 0xff, m_natType & ~0xffu, m_natKeep, unsigned(m_rule));
  }
  bool changed = false;
  const unsigned entries = reply.size >= 136 ? 7 : 3;
  for (unsigned i = 0; i < entries; ++i) {
    ProbeServer &p = m_probes[i];
    PGWireAddr4 next = reply.probe[i];
    next.flag = 0;
    if ((p.addr.flag & 1) || (p.addr.isSet() && !sameAddr(p.addr, next))) changed = true;
    p.addr = next;
  }
  const uint32_t type = m_natType & 0xff;
  uint32_t flags = 0;
  if (type == kPGNatUnknown) {
    flags = changed ? 3 : 1;
  } else if (firstReply && type == kPGNatSymmetric) {
    flags = ((m_natType & kPGNatSeveralIps) ? uint32_t{kProbeSeveralIps} : 0u) +
            (m_rule == kPGNatRuleIncremental ? (changed ? 6 : 4) : (changed ? 2 : 0));
  } else if (changed) {
    flags = kProbeListChanged;
  }
  if (flags) startProbing(flags, now);
  if (m_enabled) m_link.OnAddr(m_pub, 5);
  pgLogDebug("CPGSockDrivUDP4HoleClt::ActLoopReply, AddrPub=%u.%u.%u.%u:%u", IP4(m_pub));
  pgLogPrint(3, "SockDrivUDP4HoleClt: ActLoopReply, AddrPub=%u.%u.%u.%u:%u", IP4(m_pub));
  if (m_age) {
    if (m_natKeep > kPGNatKeepMin)
      m_age->ClearRestart();
    else
      m_age->Restart(now);
  }
}

void CPGSockDrivUDP4HoleClt::takeServerNat(const PGUdp4Loop &reply) {
  m_natType = reply.natType;
  const bool allParams = reply.param[1] && reply.param[2] && reply.param[3];
  if ((reply.natType & 0xff) == kPGNatSymmetric && reply.rule == kPGNatRuleScanned && allParams) {
    m_rule = kPGNatRuleScanned;
    m_param3 = reply.param[1];
    m_param2 = reply.param[2];
    m_param1 = reply.param[3];
    std::memcpy(m_sameIp, reply.sameIp, 4);
    return;
  }
  if (reply.rule == kPGNatRuleScanned) return;  // incomplete: the pool stays closed
  if (m_rule != 0 && reply.rule == m_rule) return;
  m_rule = reply.rule;
  std::memcpy(m_sameIp, reply.sameIp, 4);
  m_param2 = uint32_t(reply.param[0]) << 8 | reply.param[1];
  m_param1 = uint32_t(reply.param[2]) << 8 | reply.param[3];
  m_param3 = 0;
}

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
  if (gaveUp) SendLoopRequest(false, false, now);
}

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
  const bool fresh = !sameAddr(mapped, match->mapped);
  if (fresh) {
    match->mapped = mapped;
    m_link.OnAddr(mapped, 3);
  }
  match->firstProbe = now;
  match->count = 0;
  match->answered = true;
  if (fresh && (m_probeFlags & (kProbeNatUnknown | kProbeListChanged | kProbeRule1))) checkNatInfo(now);
  if (allProbesDone(now)) m_probeFlags = 0;
}

void CPGSockDrivUDP4HoleClt::checkNatInfo(uint32_t now) {
  if (!allProbesDone(now)) return;
  PGWireAddr4 mapped[7];
  std::size_t n = 0;
  uint16_t firstProbePort = 0;
  for (const ProbeServer &p : m_probes) {
    if (!p.mapped.isSet()) continue;
    if (n == 0) firstProbePort = p.addr.port;
    mapped[n++] = p.mapped;
  }
  if (n == 0) return;
  const PGNatClass got = pgNatClassify(m_pub, mapped, n, m_server.port, firstProbePort);
  bool changed = false;
  if (got.typeWord != m_natType) {
    m_natType = got.typeWord;
    changed = true;
  }
  if ((got.typeWord & 0xff) != kPGNatSymmetric) {
    m_rule = got.rule;
    std::memset(m_sameIp, 0, 4);
    m_param1 = m_param2 = m_param3 = 0;
  } else if (got.rule == kPGNatRuleRange) {
    std::memcpy(m_sameIp, got.sameIp, 4);
    if (m_rule != kPGNatRuleScanned) {
      m_param1 = got.param1;
      m_param2 = got.param2;
      if (m_rule != kPGNatRuleRange) changed = true;
      m_rule = kPGNatRuleRange;
    }
  } else {
    if (got.rule != m_rule) changed = true;
    m_rule = got.rule;
    std::memcpy(m_sameIp, got.sameIp, 4);
    m_param1 = got.param1;
    m_param2 = got.param2;
    m_param3 = 0;
  }
  if (!changed) return;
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
}

// ---- Peers ----

CPGSockDrivUDP4HoleClt::HolePeer *CPGSockDrivUDP4HoleClt::peerFind(const PGWireAddr4 &addr, bool create) {
  if (!addr.isSet()) return nullptr;
  const auto it = m_peers.find(peerKey(addr));
  if (it != m_peers.end()) return &it->second;
  if (!create || m_peers.size() >= kMaxPeers) return nullptr;
  HolePeer &peer = m_peers[peerKey(addr)];
  peer.addr = addr;
  peer.addr.flag = 0;
  return &peer;
}

bool CPGSockDrivUDP4HoleClt::PeerPath(const PGWireAddr4 &peer, PGWireAddr4 *fwd) const {
  const auto it = m_peers.find(peerKey(peer));
  if (it == m_peers.end() || !(it->second.flags & kPeerReached) || !it->second.fwd.isSet()) return false;
  if (fwd) *fwd = it->second.fwd;
  return true;
}

bool CPGSockDrivUDP4HoleClt::HoleCheck(const PGWireAddr4 &addr, const PGWireAddr4 *peerServer,
                                       uint64_t nowMs) {
  if (!m_replySeen) {
    SendLoopRequest(false, false, m_now);
    if (!sameAddr(addr, m_server)) return false;
  }
  if (sameAddr(addr, m_server)) return true;
  HolePeer *peer = peerFind(addr, true);
  if (!peer) return false;
  if (peerServer && peerServer->isSet() && !peer->server.isSet()) {
    peer->server = *peerServer;
    peer->flags |= kPeerServerPending;
  }
  if (peer->fwd.isSet() && (peer->flags & (kPeerServerPending | kPeerReached))) return true;
  if (!pgNatAttemptDue(peer->backoff, peer->lastMs, nowMs, false)) return false;
  peer->lastMs = nowMs;
  // Until the peer's NAT data is known a short TTL only opens this side's
  // mapping without upsetting the peer's router.
  sendExtCnnt(*peer, nullptr, 0, (peer->flags & kPeerExtDone) ? 0 : 1);
  if (peer->server.isSet()) sendExtProxy(*peer, peer->server);
  return false;
}

void CPGSockDrivUDP4HoleClt::sendExtCnnt(HolePeer &peer, const PGWireAddr4 *list, std::size_t count,
                                         unsigned ttl) {
  PGUdp4AddrMsg msg;
  msg.kind = 147;
  msg.addr[1] = m_pub;
  msg.addr[2] = peer.addr;
  msg.addr[3] = m_local;
  uint8_t out[36];
  auto sendTo = [&](const PGWireAddr4 &dst) {
    msg.addr[0] = dst;
    msg.addr[0].flag = 0;
    m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(msg, out, sizeof(out))), msg.addr[0], ttl);
  };
  if (peer.fwd.isSet() && !sameAddr(peer.fwd, peer.addr)) {
    sendTo(peer.fwd);
    return;
  }
  if (!list || count == 0) {
    list = &peer.addr;
    count = 1;
  }
  if (!sameAddr(list[0], peer.addr)) sendTo(peer.addr);
  for (std::size_t i = 0; i < count; ++i) {
    if (!list[i].isSet()) continue;
    const uint32_t run = std::min<uint32_t>(list[i].flag ? list[i].flag : 1, kMaxPortRun);
    for (uint32_t k = 0; k < run && list[i].port + k <= 65535; ++k) {
      PGWireAddr4 dst = list[i];
      dst.port = uint16_t(list[i].port + k);
      sendTo(dst);
    }
  }
}

unsigned CPGSockDrivUDP4HoleClt::ownCandidates(HolePeer &peer, PGWireAddr4 out[3]) {
  PGNatSelf self;
  self.typeWord = m_natType;
  self.rule = m_rule;
  self.pub = m_pub;
  std::memcpy(self.sameIp, m_sameIp, 4);
  self.param1 = m_param1;
  self.param2 = m_param2;
  self.serverPort = m_server.port;
  peer.stepCounter = pgNatStepCounter(peer.stepCounter, peer.lastStep, m_now);
  PGWireAddr4 mapped[7];
  std::size_t n = 0;
  for (const ProbeServer &p : m_probes)
    if (p.mapped.isSet()) mapped[n++] = p.mapped;
  return pgNatCandidates(self, peer.stepCounter, peer.addr.port, mapped, n, out);
}

void CPGSockDrivUDP4HoleClt::sendExtProxy(HolePeer &peer, const PGWireAddr4 &dst) {
  PGUdp4ExtProxy msg;
  msg.kind = kPGUdp4ExtProxyRequest;
  msg.reqPub = m_pub;
  msg.target = peer.addr;
  ownCandidates(peer, msg.reqCand);
  msg.list[0] = peer.addr;
  msg.reqNatType = uint16_t(m_natType);
  msg.reqRule = m_rule;
  msg.reqKeep = uint8_t(std::min<uint32_t>(m_natKeep, 255));
  msg.reqLocal = m_local;
  uint8_t out[180];
  const std::size_t len = pgUdp4ExtProxyEncode(msg, out, sizeof(out));
  m_link.Send(out, unsigned(len), dst, 0);
  pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendExtProxy, AddrPxy=%u.%u.%u.%u:%u, uSize=%u", IP4(dst),
             unsigned(len));
}

void CPGSockDrivUDP4HoleClt::onExtProxy(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4ExtProxy msg;
  if (!pgUdp4ExtProxyDecode(data, size, msg)) return;
  if (msg.kind == 144) {
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActExtPxyRequestDown, AddrSrc=%u.%u.%u.%u:%u, NatType=%u, NatFlag=%u, "
        "uSymmetRuteSrc=%u",
        IP4(msg.reqPub), msg.reqNatType & 0xffu, msg.reqNatType & 0xff00u, unsigned(msg.reqRule));
    HolePeer *peer = peerFind(msg.reqPub, true);
    if (!peer) return;
    peer->flags &= ~kPeerServerPending;
    peer->natType = msg.reqNatType;
    peer->rule = msg.reqRule;
    peer->keep = msg.reqKeep;
    sendExtCnnt(*peer, msg.reqCand, 3, 0);
    peer->flags |= kPeerExtDone;
    PGWireAddr4 own[3];
    const unsigned n = ownCandidates(*peer, own);
    for (unsigned i = 0; i < 3; ++i) msg.list[i] = i < n ? own[i] : PGWireAddr4{};
    msg.kind = 145;
    msg.flag |= 4;
    msg.tgtNatType = uint16_t(m_natType);
    msg.tgtRule = m_rule;
    msg.tgtKeep = uint8_t(std::min<uint32_t>(m_natKeep, 255));
    if (msg.full) msg.tgtLocal = m_local;
    uint8_t out[180];
    m_link.Send(out, unsigned(pgUdp4ExtProxyEncode(msg, out, sizeof(out))), from, 0);
    return;
  }
  // 146: the target's answer, relayed back by the server.
  pgLogDebug(
      "CPGSockDrivUDP4HoleClt::ActExtPxyReplyDown, AddrDst=%u.%u.%u.%u:%u, NatType=%u, NatFlag=%u, "
      "uSymmetRuteDst=%u",
      IP4(msg.target), msg.tgtNatType & 0xffu, msg.tgtNatType & 0xff00u, unsigned(msg.tgtRule));
  HolePeer *peer = peerFind(msg.target, false);
  if (!peer) return;
  peer->natType = msg.tgtNatType;
  peer->rule = msg.tgtRule;
  peer->keep = msg.tgtKeep;
  sendExtCnnt(*peer, msg.list, 3, 0);
  peer->flags |= kPeerExtDone;
}

void CPGSockDrivUDP4HoleClt::takePath(HolePeer &peer, const PGWireAddr4 &from, const PGWireAddr4 &seenAs,
                                      const PGWireAddr4 &priv) {
  peer.fwd = from;
  peer.fwd.flag = 0;
  peer.seenAs = seenAs;
  peer.priv = priv;
  if (!sameAddr(seenAs, m_pub)) peer.flags |= kPeerWrap;
}

void CPGSockDrivUDP4HoleClt::onExtCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  if (msg.kind == 147) {
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActExtCnntRequest, AddrSrc=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
        "AddrPrivRmt=%u.%u.%u.%u:%u",
        IP4(msg.addr[1]), IP4(from), IP4(msg.addr[3]));
    if (HolePeer *peer = peerFind(msg.addr[1], true)) {
      peer->flags &= ~kPeerServerPending;
      takePath(*peer, from, msg.addr[0], msg.addr[3]);
    }
    msg.kind = 148;
    msg.addr[0] = from;
    msg.addr[3] = m_local;
    uint8_t out[36];
    m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(msg, out, sizeof(out))), from, 0);
    return;
  }
  pgLogDebug(
      "CPGSockDrivUDP4HoleClt::ActExtCnntReply, AddrDst=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
      "AddrPrivRmt=%u.%u.%u.%u:%u",
      IP4(msg.addr[2]), IP4(from), IP4(msg.addr[3]));
  HolePeer *peer = peerFind(msg.addr[2], false);
  if (!peer) return;
  takePath(*peer, from, msg.addr[0], msg.addr[3]);
  peer->flags |= kPeerReached;
  peer->backoff = 0;
  m_link.OnPeerAddr(peer->addr, 1);
}

// ---- Full-cone test ----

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
    // Only the server may make this station send to an address it names;
    // anyone else could use it as a reflector.
    if (!sameAddr(from, m_server) || !msg.addr[1].isSet()) return;
    msg.kind = 140;
    msg.addr[0] = m_pub;
    const PGWireAddr4 dst = msg.addr[1];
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
      IP4(msg.addr[0]));
  pgLogPrint(
      3, "SockDrivUDP4HoleClt: ActExtFullConeNotify, The router is a FULL CONE NAT! AddrFwd=%u.%u.%u.%u:%u",
      IP4(msg.addr[0]));
  if (m_natType & kPGNatFullCone) return;
  m_natType |= kPGNatFullCone;
  m_reportPending = true;
  SendLoopRequest(false, false, m_now);
}
