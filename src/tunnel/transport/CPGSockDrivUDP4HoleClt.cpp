#include "CPGSockDrivUDP4HoleClt.h"

#include <algorithm>
#include <cstring>

#include "PGLog.h"
#include "PGSockNatRules.h"
#include "PGWireUdp4.h"
#include "pgOsRand.h"
#include "pgUtil.h"

namespace {

bool sameAddr(const PGWireAddr4 &a, const PGWireAddr4 &b) {
  return std::memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
}

bool sameIp(const PGWireAddr4 &a, const PGWireAddr4 &b) {
  return std::memcmp(a.ip, b.ip, 4) == 0;
}

bool isPublic(const PGWireAddr4 &a) {
  uint32_t ip;
  std::memcpy(&ip, a.ip, 4);
  return pgAddrIsPublic4(ip) != 0;
}

// The through kind of a path to a station with this NAT type word on a
// public address.
uint32_t pubKind(uint32_t natType) {
  switch (natType & 0xff) {
    case kPGNatOpen:
      return 4;
    case kPGNatCone:
      return (natType & kPGNatFullCone) ? 5 : 7;
    case kPGNatSymmetric:
      return 8;
    default:
      return 0;
  }
}

std::vector<uint8_t> encodeAddrMsg(const PGUdp4AddrMsg &msg) {
  std::vector<uint8_t> out(44);
  out.resize(pgUdp4AddrMsgEncode(msg, out.data(), out.size()));
  return out;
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
  peersClear();
  closeSymmetric();
  stepTimer(false);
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
  std::vector<int> out;
  out.swap(m_pollFds);
  return out;
}

void CPGSockDrivUDP4HoleClt::SetLocalAddr(const PGWireAddr4 &local) {
  if (sameAddr(local, m_local)) return;
  m_local = local;
  m_local.flag = 0;
  if (!m_enabled) return;
  m_replySeen = false;
  SendLoopRequest(true, false, m_now);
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
                                       uint32_t now, int poolFd) {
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
      onExtCnnt(from, data, size, poolFd);
      return true;
    case 132:
    case 134:
      onProxyDown(from, data, size);
      return true;
    case 137:
    case 138:
      onCnnt(from, data, size);
      return true;
    case 149:
    case 150:
      onEcho(from, data, size);
      return true;
    case 151:
    case 152:
      onLclCnnt(from, data, size);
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
    if (oldPub.isSet()) {
      // Every path was made for the old address.
      m_link.OnAddr(oldPub, 0);
      peersClear();
    }
    if (!sameIp(oldPub, m_pub)) closeSymmetric();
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
      // Peers still waiting for the extended exchange get it anew with
      // what the server now says about this station.
      for (auto &[key, peer] : m_peers) {
        if (peer.server.isSet() && !peer.fwd.isSet() && !sameIp(peer.addr, m_pub))
          sendExtProxy(peer, peer.server, nullptr, 0);
      }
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
  startScanIfDue(now);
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
    allocPool();
    return;
  }
  closePool();
  if (reply.rule == kPGNatRuleScanned) return;  // incomplete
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
    if ((got.typeWord & 0xff) != kPGNatSymmetric) closeSymmetric();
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
    closeSymmetric();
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
  startScanIfDue(now);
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
  peer.lastPunch = peer.lastActive = m_now;
  if (!sameIp(addr, m_pub)) {
    // Short-lived pokes open this side's mapping towards the peer without
    // reaching it.
    static const uint8_t kPoke[4] = {0, 255, 0, 0};
    for (int i = 0; i < 3; ++i) m_link.Send(kPoke, sizeof(kPoke), peer.addr, 4);
  }
  return &peer;
}

bool CPGSockDrivUDP4HoleClt::PeerPath(const PGWireAddr4 &peer, PGWireAddr4 *fwd) const {
  const auto it = m_peers.find(peerKey(peer));
  if (it == m_peers.end() || !(it->second.flags & kPeerReached) || !it->second.fwd.isSet()) return false;
  if (fwd) *fwd = it->second.fwd;
  return true;
}

void CPGSockDrivUDP4HoleClt::PeerReset(const PGWireAddr4 &addr) {
  const auto it = m_peers.find(peerKey(addr));
  if (it == m_peers.end()) return;
  peerRelease(it->second);
  HolePeer fresh;
  fresh.addr = it->second.addr;
  fresh.server = it->second.server;
  fresh.lastPunch = fresh.lastActive = m_now;
  if (fresh.server.isSet()) fresh.flags |= kPeerServerPending;
  it->second = fresh;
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
  if (peer->server.isSet()) sendExtProxy(*peer, peer->server, nullptr, 0);
  return false;
}

int CPGSockDrivUDP4HoleClt::HoleSend(const PGWireAddr4 &addr, uint8_t *data, unsigned length,
                                     unsigned headroom) {
  auto wrapped = [&](const PGWireAddr4 &dst) {
    if (headroom < kPGHoleWrapBytes) return m_link.Send(data, length, dst, 0);
    if (!m_pub.isSet()) return -1;
    // The head alone, encoded over a stand-in; the inner datagram is
    // already in place behind it.
    static const uint8_t kStandIn[2] = {0, 0};
    PGUdp4Relayed head;
    head.src = m_pub;
    head.inner = kStandIn;
    head.innerLen = sizeof(kStandIn);
    uint8_t *start = data - kPGHoleWrapBytes;
    uint8_t tmp[kPGHoleWrapBytes + 2];
    const std::size_t n = pgUdp4RelayedEncode(head, tmp, sizeof(tmp));
    if (n != kPGHoleWrapBytes + 2) return -1;
    std::memcpy(start, tmp, kPGHoleWrapBytes);
    const int sent = m_link.Send(start, length + kPGHoleWrapBytes, dst, 0);
    return sent > int(kPGHoleWrapBytes) ? sent - int(kPGHoleWrapBytes) : sent;
  };
  if (sameAddr(addr, m_server)) {
    const int sent = wrapped(m_server);
    // A datagram to the server keeps its mapping open like a loop request.
    if (sent > 0 && m_replySeen && !m_reportPending) m_lastLoop = m_now;
    return sent;
  }
  const auto it = m_peers.find(peerKey(addr));
  if (it == m_peers.end()) return -1;
  HolePeer &peer = it->second;
  if (!peer.fwd.isSet() || !(peer.flags & (kPeerServerPending | kPeerReached))) return -1;
  if (peer.ownSockets && m_pool.FdOf(peer.poolHandle) >= 0) {
    // From the pool socket the peer's router let through: wrapped, so the
    // peer knows this station by its public address.
    if (headroom < kPGHoleWrapBytes || !m_pub.isSet()) return -1;
    static const uint8_t kStandIn[2] = {0, 0};
    PGUdp4Relayed head;
    head.src = m_pub;
    head.inner = kStandIn;
    head.innerLen = sizeof(kStandIn);
    uint8_t tmp[kPGHoleWrapBytes + 2];
    if (pgUdp4RelayedEncode(head, tmp, sizeof(tmp)) != sizeof(tmp)) return -1;
    std::memcpy(data - kPGHoleWrapBytes, tmp, kPGHoleWrapBytes);
    const int sent =
        m_pool.SendFrom(peer.poolHandle, data - kPGHoleWrapBytes, length + kPGHoleWrapBytes, peer.fwd);
    return sent > int(kPGHoleWrapBytes) ? sent - int(kPGHoleWrapBytes) : sent;
  }
  if (!(peer.flags & kPeerWrap)) return m_link.Send(data, length, peer.fwd, 0);
  return wrapped(peer.fwd);
}

bool CPGSockDrivUDP4HoleClt::mayRedirect(const HolePeer &peer, const PGWireAddr4 &sender) const {
  // Anyone can claim to speak for a peer; once a path is known only the
  // peer's own router (any port: mappings move) or its private address may
  // move it.
  if (!(peer.flags & kPeerReached) || !peer.fwd.isSet()) return true;
  return sameIp(sender, peer.addr) || sameIp(sender, peer.fwd) || sameAddr(sender, peer.priv);
}

void CPGSockDrivUDP4HoleClt::HoleRecv(const PGWireAddr4 &src, const PGWireAddr4 &fwd, bool remember) {
  if (sameAddr(src, m_server)) return;
  HolePeer *peer = peerFind(src, remember);
  if (!peer || !mayRedirect(*peer, fwd)) return;
  peer->fwd = fwd;
  peer->fwd.flag = 0;
  if (remember && !sameAddr(src, fwd)) peer->flags |= sameIp(src, m_pub) ? kPeerPrivate : kPeerReached;
  peer->flags |= kPeerReached;
  peer->lastActive = m_now;
}

void CPGSockDrivUDP4HoleClt::PeerTick(uint32_t now) {
  m_now = now;
  m_needSocket = false;
  for (auto it = m_peers.begin(); it != m_peers.end();) {
    HolePeer &peer = it->second;
    if (now - peer.lastActive > kPeerIdleSec) {
      peerRelease(peer);
      it = m_peers.erase(it);
      continue;
    }
    ++it;
    if (peer.ownSockets && m_pool.FdOf(peer.poolHandle) < 0) m_needSocket = true;
    const uint32_t type = peer.natType & 0xff;
    const bool fullCone = type == kPGNatCone && (peer.natType & kPGNatFullCone);
    if (sameIp(peer.addr, m_pub) || !peer.fwd.isSet() || type == kPGNatOpen || fullCone) continue;
    if (int32_t(peer.lastPunch - peer.lastActive) < 0 || now - peer.lastActive < m_natKeep) continue;
    peer.lastPunch = now;
    PGUdp4AddrMsg echo;
    echo.kind = 149;
    echo.addr[0] = m_pub;
    echo.addr[1] = peer.addr;
    const auto out = encodeAddrMsg(echo);
    m_link.Send(out.data(), unsigned(out.size()), peer.fwd, 0);
  }
  if (m_needSocket)
    poolPoll();
  else
    poolCompact();
}

void CPGSockDrivUDP4HoleClt::ProbeNow(uint32_t now) {
  m_now = now;
  if (!(m_natType & kPGNatSeveralIps) || m_probeFlags) return;
  startProbing(kProbeNetChange, now);
}

bool CPGSockDrivUDP4HoleClt::AddrInfo(const PGWireAddr4 &remote, PathInfo *out) const {
  if (!out) return false;
  if (sameAddr(remote, m_server)) {
    if (!m_replySeen) return false;
    out->through = isPublic(m_server) ? pubKind(m_natType) : 12;
    out->local = m_pub;
    out->remote = m_server;
    out->relay = m_local;
    return true;
  }
  const auto it = m_peers.find(peerKey(remote));
  if (it == m_peers.end() || !(it->second.flags & kPeerReached)) return false;
  const HolePeer &peer = it->second;
  out->through = isPublic(peer.addr) ? pubKind(peer.natType) : (peer.flags & kPeerLocalNat) ? 13 : 12;
  out->local = peer.seenAs;
  out->remote = peer.fwd;
  out->relay = peer.priv;
  return true;
}

void CPGSockDrivUDP4HoleClt::sendExtCnnt(HolePeer &peer, const PGWireAddr4 *list, std::size_t count,
                                         unsigned ttl) {
  peer.lastPunch = m_now;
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
  if (!sameAddr(list[0], peer.addr)) {
    sendTo(peer.addr);
    pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendExtCnnt, main addr. AddrPub=%u.%u.%u.%u:%u", IP4(peer.addr));
  }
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

void CPGSockDrivUDP4HoleClt::sendCnnt(HolePeer &peer, bool toAddr) {
  peer.lastPunch = m_now;
  PGUdp4AddrMsg msg;
  msg.kind = 137;
  msg.flag = 1;
  msg.addr[0] = m_pub;
  msg.addr[1] = m_local;
  msg.addr[3] = peer.addr;
  auto sendTo = [&](const PGWireAddr4 &dst) {
    msg.addr[2] = dst;
    msg.addr[2].flag = 0;
    const auto out = encodeAddrMsg(msg);
    m_link.Send(out.data(), unsigned(out.size()), msg.addr[2], 0);
    pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendCnnt, Addr=%u.%u.%u.%u:%u", IP4(msg.addr[2]));
  };
  if (peer.fwd.isSet()) sendTo(peer.fwd);
  if (peer.priv.isSet() && !sameAddr(peer.priv, peer.fwd)) sendTo(peer.priv);
  if (toAddr && !sameAddr(peer.addr, peer.fwd)) sendTo(peer.addr);
}

void CPGSockDrivUDP4HoleClt::sendLclCnnt(HolePeer &peer, const PGWireAddr4 &dst) {
  if (!dst.isSet()) return;
  peer.lastPunch = m_now;
  PGUdp4AddrMsg msg;
  msg.kind = 151;
  msg.addr[1] = m_pub;
  msg.addr[2] = peer.addr;
  msg.addr[3] = m_local;
  uint8_t out[36];
  PGWireAddr4 to = dst;
  to.flag = 0;
  m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(msg, out, sizeof(out))), to, 0);
  pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendExtLclCnnt, AddrDst=%u.%u.%u.%u:%u", IP4(to));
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

void CPGSockDrivUDP4HoleClt::sendExtProxy(HolePeer &peer, const PGWireAddr4 &dst, const PGWireAddr4 *list,
                                          std::size_t count) {
  PGUdp4ExtProxy msg;
  msg.kind = kPGUdp4ExtProxyRequest;
  msg.reqPub = m_pub;
  msg.target = peer.addr;
  ownCandidates(peer, msg.reqCand);
  if (list && count > 0) {
    for (std::size_t i = 0; i < 3 && i < count; ++i) msg.list[i] = list[i];
  } else {
    msg.list[0] = peer.addr;
  }
  msg.reqNatType = uint16_t(m_natType);
  msg.reqRule = m_rule;
  msg.reqKeep = uint8_t(std::min<uint32_t>(m_natKeep, 255));
  msg.reqLocal = m_local;
  m_pool.Refill();
  predictSend(peer, msg);
  uint8_t out[180];
  const std::size_t len = pgUdp4ExtProxyEncode(msg, out, sizeof(out));
  m_link.Send(out, unsigned(len), dst, 0);
  pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendExtProxy, AddrPxy=%u.%u.%u.%u:%u, uSize=%u", IP4(dst),
             unsigned(len));
}

void CPGSockDrivUDP4HoleClt::ownRuleTrack(const PGWireAddr4 &seenAs) {
  if ((m_natType & 0xff) != kPGNatSymmetric || std::memcmp(seenAs.ip, m_sameIp, 4) != 0) return;
  const uint32_t port = seenAs.port;
  if (m_rule == kPGNatRuleIncremental || m_rule == kPGNatRuleRange) {
    if (port > m_param1) m_param1 = port;
  } else if (m_rule == kPGNatRuleTwoRanges) {
    if (port > m_param1 && port - m_param1 <= 10)
      m_param1 = port;
    else if (port > m_param2 && port - m_param2 <= 10)
      m_param2 = port;
  }
}

void CPGSockDrivUDP4HoleClt::onExtProxy(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4ExtProxy msg;
  if (!pgUdp4ExtProxyDecode(data, size, msg)) return;
  const bool bothSymmetric = (m_natType & 0xff) == kPGNatSymmetric;
  if (msg.kind == 144) {
    // Only this station's server relays requests to it: from anyone else a
    // request would make it punch (or spray) towards addresses a stranger
    // names.
    if (!sameAddr(from, m_server)) return;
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
    // Two symmetric routers whose ports cannot be guessed from each other
    // are not punched: the 147s would only open useless mappings.
    bool withhold = false, mismatch = false;
    if (bothSymmetric && (msg.reqNatType & 0xff) == kPGNatSymmetric) {
      if (m_rule == kPGNatRuleOffset && msg.reqRule == kPGNatRuleOffset) {
        withhold = true;
      } else if (m_rule != kPGNatRuleOffset && msg.reqRule == kPGNatRuleOffset) {
        const PGWireAddr4 &asked = msg.list[0];
        const bool fits = std::memcmp(asked.ip, m_sameIp, 4) == 0 && asked.port >= m_param1 &&
                          asked.port < m_param1 + m_param2;
        if (!fits) withhold = mismatch = true;
      }
    }
    if (!withhold) sendExtCnnt(*peer, msg.reqCand, 3, 0);
    if (mismatch)
      pgLogDebug(
          "CPGSockDrivUDP4HoleClt::ActExtPxyRequestDown, Dest connect port not match, need to resend proxy "
          "request.");
    if (msg.full) sendLclCnnt(*peer, msg.reqLocal);
    peer->flags |= kPeerExtDone;
    predictRecv(*peer, msg);
    PGWireAddr4 own[3];
    const unsigned n = ownCandidates(*peer, own);
    for (unsigned i = 0; i < 3; ++i) msg.list[i] = i < n ? own[i] : PGWireAddr4{};
    msg.kind = 145;
    msg.flag |= 4;
    if (mismatch) msg.flag |= 1;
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
  // The answer comes back through the server the request went to.
  if (!peer || !(sameAddr(from, m_server) || (peer->server.isSet() && sameAddr(from, peer->server)))) return;
  peer->natType = msg.tgtNatType;
  peer->rule = msg.tgtRule;
  peer->keep = msg.tgtKeep;
  const bool peerSymmetric = (msg.tgtNatType & 0xff) == kPGNatSymmetric;
  if (predictReply(*peer, msg, from)) {
    // The 143 went again, now with the prediction parameters.
  } else if (bothSymmetric && peerSymmetric && msg.tgtRule == kPGNatRuleOffset &&
             m_rule == kPGNatRuleOffset) {
    m_link.OnPeerAddr(peer->addr, 0);
  } else if (bothSymmetric && peerSymmetric && m_rule == kPGNatRuleOffset && (msg.flag & 1)) {
    sendExtProxy(*peer, from, msg.list, 3);
  } else {
    sendExtCnnt(*peer, msg.list, 3, 0);
  }
  if (msg.full) sendLclCnnt(*peer, msg.tgtLocal);
  peer->flags |= kPeerExtDone;
  ownRuleTrack(msg.server);
}

void CPGSockDrivUDP4HoleClt::wrapRule(HolePeer &peer, const PGWireAddr4 &seenAs) {
  if (!sameAddr(seenAs, m_pub)) peer.flags |= kPeerWrap;
}

void CPGSockDrivUDP4HoleClt::takePath(HolePeer &peer, const PGWireAddr4 &from, const PGWireAddr4 &seenAs,
                                      const PGWireAddr4 &priv) {
  peer.fwd = from;
  peer.fwd.flag = 0;
  peer.seenAs = seenAs;
  peer.seenAs.flag = 0;
  peer.priv = priv;
  peer.priv.flag = 0;
}

void CPGSockDrivUDP4HoleClt::markReached(HolePeer &peer) {
  peer.flags |= kPeerReached;
  peer.backoff = 0;
  peer.lastActive = m_now;
  m_link.OnPeerAddr(peer.addr, 1);
}

void CPGSockDrivUDP4HoleClt::onExtCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                       int poolFd) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  if (msg.kind == 147) {
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActExtCnntRequest, AddrSrc=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
        "AddrPrivRmt=%u.%u.%u.%u:%u",
        IP4(msg.addr[1]), IP4(from), IP4(msg.addr[3]));
    if (HolePeer *peer = peerFind(msg.addr[1], true)) {
      peer->flags &= ~kPeerServerPending;
      wrapRule(*peer, msg.addr[0]);
      if (mayRedirect(*peer, from)) takePath(*peer, from, msg.addr[0], msg.addr[3]);
      if (poolFd >= 0) bindPoolSocket(*peer, poolFd);
    }
    ownRuleTrack(msg.addr[0]);
    msg.kind = 148;
    msg.addr[0] = from;
    msg.addr[3] = m_local;
    uint8_t out[36];
    const std::size_t n = pgUdp4AddrMsgEncode(msg, out, sizeof(out));
    // Answered through the socket it came in on: only that one is let through.
    if (poolFd >= 0 && m_pool.HandleOf(poolFd))
      m_pool.SendFrom(m_pool.HandleOf(poolFd), out, unsigned(n), from);
    else
      m_link.Send(out, unsigned(n), from, 0);
    return;
  }
  pgLogDebug(
      "CPGSockDrivUDP4HoleClt::ActExtCnntReply, AddrDst=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
      "AddrPrivRmt=%u.%u.%u.%u:%u",
      IP4(msg.addr[2]), IP4(from), IP4(msg.addr[3]));
  HolePeer *peer = peerFind(msg.addr[2], false);
  if (!peer) return;
  wrapRule(*peer, msg.addr[0]);
  takePath(*peer, from, msg.addr[0], msg.addr[3]);
  // A reply through a pool socket: that socket is the way to the peer.
  if (poolFd >= 0) bindPoolSocket(*peer, poolFd);
  markReached(*peer);
  if (peer->predicting) peer->exchange = 2;
  ownRuleTrack(msg.addr[0]);
}

void CPGSockDrivUDP4HoleClt::onProxyDown(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  // Only the server relays proxy exchanges: from anyone else they would make
  // this station send connect requests wherever a stranger asks.
  if (!pgUdp4AddrMsgDecode(data, size, msg) || !sameAddr(from, m_server)) return;
  if (msg.kind == 132) {
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActProxyRequestDown, AddrSrc=%u.%u.%u.%u:%u, AddrSrcPriv=%u.%u.%u.%u:%u",
        IP4(msg.addr[0]), IP4(msg.addr[1]));
    if (!m_pub.isSet() || !sameIp(msg.addr[3], m_pub)) return;
    PGUdp4AddrMsg answer = msg;
    answer.kind = 133;
    answer.addr[4] = m_local;
    const auto out = encodeAddrMsg(answer);
    m_link.Send(out.data(), unsigned(out.size()), from, 0);
    HolePeer *peer = peerFind(msg.addr[0], true);
    if (!peer) return;
    peer->flags &= ~kPeerServerPending;
    peer->priv = msg.addr[1];
    peer->priv.flag = 0;
    sendCnnt(*peer, false);
    return;
  }
  pgLogDebug("CPGSockDrivUDP4HoleClt::ActProxyReplyDown, AddrDst=%u.%u.%u.%u:%u, AddrDstPriv=%u.%u.%u.%u:%u",
             IP4(msg.addr[3]), IP4(msg.addr[4]));
  HolePeer *peer = peerFind(msg.addr[3], true);
  if (!peer) return;
  peer->priv = msg.addr[4];
  peer->priv.flag = 0;
  sendCnnt(*peer, false);
}

void CPGSockDrivUDP4HoleClt::onCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  const bool request = msg.kind == 137;
  HolePeer *peer = peerFind(request ? msg.addr[0] : msg.addr[3], request);
  if (peer) {
    if (request) peer->flags &= ~kPeerServerPending;
    if (sameIp(from, peer->addr)) {
      peer->flags |= kPeerLocalNat;
      if (!(peer->flags & kPeerPrivate)) takePath(*peer, from, msg.addr[2], peer->priv);
    } else if (!isPublic(from)) {
      peer->flags |= kPeerPrivate;
      takePath(*peer, from, msg.addr[2], peer->priv);
    }
    if (msg.flag & (request ? 1 : 2)) peer->flags |= kPeerWrap;
    const char *what = request ? "ActCnntRequest" : "ActCnntReply";
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::%s. AddrPub=%u.%u.%u.%u:%u, Addr=%u.%u.%u.%u:%u, Private=%u, LocalNat=%u",
        what, IP4(peer->addr), IP4(from), peer->flags & kPeerPrivate ? 1u : 0u,
        peer->flags & kPeerLocalNat ? 1u : 0u);
    if (!request) markReached(*peer);
  }
  if (!request) return;
  msg.kind = 138;
  msg.flag = 2;
  msg.addr[2] = from;
  msg.addr[3] = m_pub;
  msg.addr[4] = m_local;
  const auto out = encodeAddrMsg(msg);
  m_link.Send(out.data(), unsigned(out.size()), from, 0);
}

void CPGSockDrivUDP4HoleClt::onLclCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  if (msg.kind == 151) {
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActExtLclCnntRequest, AddrSrc=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
        "AddrPrivRmt=%u.%u.%u.%u:%u",
        IP4(msg.addr[1]), IP4(from), IP4(msg.addr[3]));
    if (!sameAddr(msg.addr[2], m_pub)) {
      pgLogDebug("CPGSockDrivUDP4HoleClt::ActExtLclCnntRequest: dst addr no match!");
      return;
    }
    HolePeer *peer = peerFind(msg.addr[1], false);
    if (peer) {
      peer->flags &= ~kPeerServerPending;
      wrapRule(*peer, msg.addr[0]);
      if (mayRedirect(*peer, from)) takePath(*peer, from, msg.addr[0], msg.addr[3]);
    }
    msg.kind = 152;
    msg.addr[0] = from;
    msg.addr[3] = m_local;
    uint8_t out[36];
    m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(msg, out, sizeof(out))), from, 0);
    return;
  }
  pgLogDebug(
      "CPGSockDrivUDP4HoleClt::ActExtLclCnntReply, AddrDst=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
      "AddrPrivRmt=%u.%u.%u.%u:%u",
      IP4(msg.addr[2]), IP4(from), IP4(msg.addr[3]));
  HolePeer *peer = peerFind(msg.addr[2], false);
  if (!peer) return;
  wrapRule(*peer, msg.addr[0]);
  takePath(*peer, from, msg.addr[0], msg.addr[3]);
  markReached(*peer);
}

void CPGSockDrivUDP4HoleClt::onEcho(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  HolePeer *peer = peerFind(msg.kind == 149 ? msg.addr[0] : msg.addr[1], false);
  if (peer && mayRedirect(*peer, from)) {
    peer->fwd = from;
    peer->fwd.flag = 0;
    peer->lastActive = m_now;
  }
  if (msg.kind != 149) return;
  msg.kind = 150;
  msg.addr[0] = m_pub;
  const auto out = encodeAddrMsg(msg);
  m_link.Send(out.data(), unsigned(out.size()), from, 0);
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

// ---- Symmetric NAT: own port scan, port socket pool and spray ----

uint8_t CPGSockDrivUDP4HoleClt::PeerExchange(const PGWireAddr4 &addr) const {
  const auto it = m_peers.find(peerKey(addr));
  return it == m_peers.end() ? 0 : it->second.exchange;
}

void CPGSockDrivUDP4HoleClt::peerRelease(HolePeer &peer) {
  const int fd = m_pool.FdOf(peer.poolHandle);
  if (fd >= 0 && m_pool.Release(peer.poolHandle)) m_link.PoolSocket(fd, false);
  peer.poolHandle = 0;
}

void CPGSockDrivUDP4HoleClt::peersClear() {
  for (auto &[key, peer] : m_peers) peerRelease(peer);
  m_peers.clear();
}

void CPGSockDrivUDP4HoleClt::closePool() {
  for (auto &[key, peer] : m_peers) peerRelease(peer);
  m_pool.Close();
}

void CPGSockDrivUDP4HoleClt::closeSymmetric() {
  m_scan.Close();
  closePool();
}

void CPGSockDrivUDP4HoleClt::allocPool() {
  if (m_rule != kPGNatRuleScanned || (m_natType & 0xff) != kPGNatSymmetric || m_pool.Open()) return;
  if (!m_pool.Allocate(m_param1, m_param3, m_local.port))
    pgLogPrint(1, "SockDrivUDP4HoleClt: PoolAlloc, failed: step=%u", m_param1);
}

void CPGSockDrivUDP4HoleClt::startScanIfDue(uint32_t now) {
  if ((m_natType & 0xff) != kPGNatSymmetric || (m_rule != kPGNatRuleNone && m_rule != kPGNatRuleRange))
    return;
  if (m_scan.state() != PGHolePortScan::State::Idle || !m_pub.isSet()) return;
  // Against the probe server probed least whose mapping is known, else the
  // server as it saw this station.
  const ProbeServer *best = nullptr;
  for (const ProbeServer &p : m_probes)
    if (p.mapped.isSet() && (!best || p.count < best->count)) best = &p;
  m_scan.Start(best ? best->addr : m_server, m_pub, m_local.port, now);
  if (m_scan.state() == PGHolePortScan::State::Running) stepTimer(true);
}

void CPGSockDrivUDP4HoleClt::stepTimer(bool on, unsigned periodMs) {
  if (on == m_stepOn && (!on || periodMs == m_stepPeriod)) return;
  // A running scan keeps the 100 ms pace; the spray's slower pace waits.
  if (on && m_stepOn && m_scan.state() == PGHolePortScan::State::Running) return;
  m_stepOn = on;
  m_stepPeriod = on ? periodMs : 0;
  m_link.StepTimer(on, periodMs);
}

void CPGSockDrivUDP4HoleClt::StepTimer(uint32_t now) {
  m_now = now;
  if (m_scan.state() == PGHolePortScan::State::Running) {
    stepScan(now);
    return;
  }
  const uint32_t type = m_natType & 0xff;
  if (type == kPGNatSymmetric)
    stepPool();
  else if (type == kPGNatCone && !(m_natType & (kPGNatFullCone | kPGNatServerBit)))
    stepSpray();
  else
    stepTimer(false);
}

void CPGSockDrivUDP4HoleClt::stepScan(uint32_t now) {
  PGNatScanOutcome found;
  m_scan.Step(now, &found);
  switch (m_scan.state()) {
    case PGHolePortScan::State::Running:
      return;
    case PGHolePortScan::State::Done:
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
  stepTimer(false);
}

void CPGSockDrivUDP4HoleClt::send147(HolePeer &peer, const PGWireAddr4 &dst, int poolFd) {
  PGUdp4AddrMsg msg;
  msg.kind = 147;
  msg.addr[0] = dst;
  msg.addr[0].flag = 0;
  msg.addr[1] = m_pub;
  msg.addr[2] = peer.addr;
  msg.addr[3] = m_local;
  uint8_t out[36];
  const std::size_t n = pgUdp4AddrMsgEncode(msg, out, sizeof(out));
  if (poolFd >= 0)
    m_pool.SendFrom(m_pool.HandleOf(poolFd), out, unsigned(n), msg.addr[0]);
  else
    m_link.Send(out, unsigned(n), msg.addr[0], 0);
}

// This station symmetric with a pool: meet the cone peer from the pool.
void CPGSockDrivUDP4HoleClt::stepPool() {
  poolPoll();
  constexpr unsigned kPerStep = 16;
  bool running = false, lacking = false;
  const unsigned count = m_pool.Count();
  for (auto &[key, peer] : m_peers) {
    if (!peer.ownSockets) continue;
    if (m_pool.FdOf(peer.poolHandle) < 0) lacking = true;
    if (peer.exchange == 2 || count == 0) continue;
    running = true;
    if (const int fd = m_pool.FdOf(peer.poolHandle); fd >= 0) {
      send147(peer, peer.addr, fd);
      peer.exchange = 2;
      continue;
    }
    for (unsigned k = 0; k < kPerStep && peer.poolNext < count; ++k, ++peer.poolNext) {
      const unsigned index = peer.toggle ? count - 1 - peer.poolNext : peer.poolNext;
      const int fd = m_pool.FdOf(m_pool.HandleAt(index));
      if (fd < 0) continue;
      send147(peer, peer.addr, fd);
      if (peer.natType & kPGNatSeveralIps)
        for (const PGWireAddr4 &a : peer.alt)
          if (a.isSet()) send147(peer, a, fd);
    }
    if (peer.poolNext >= count) {
      peer.poolNext = 0;
      peer.toggle = !peer.toggle;
      peer.exchange = 2;
    }
  }
  if (!running) stepTimer(false);
  if (!lacking) poolCompact();
}

// This station cone, the peer symmetric: spray its likely ports.
void CPGSockDrivUDP4HoleClt::stepSpray() {
  bool running = false;
  for (auto &[key, peer] : m_peers) {
    if (peer.predicting && !peer.ownSockets && peer.exchange == 1) {
      spray(peer);
      running = true;
    }
  }
  if (!running) stepTimer(false);
}

void CPGSockDrivUDP4HoleClt::spray(HolePeer &peer) {
  const uint32_t ranges = std::min<uint32_t>(peer.ranges, 64);
  if (ranges == 0) {
    peer.exchange = 2;
    return;
  }
  const uint32_t first = pgOsRand32() % ranges;
  uint32_t range = ranges;
  for (uint32_t k = 0; k < ranges && range == ranges; ++k) {
    const uint32_t r = (first + k) % ranges;
    if (!(peer.rangesDone & (uint64_t{1} << r))) range = r;
  }
  if (range == ranges) return;
  for (uint16_t port : pgNatSprayPorts(range, peer.round, peer.step, peer.ranges, peer.perPeer)) {
    PGWireAddr4 dst = peer.addr;
    dst.port = port;
    send147(peer, dst, -1);
    for (const PGWireAddr4 &a : peer.alt) {
      if (!a.isSet()) continue;
      dst = a;
      dst.port = port;
      send147(peer, dst, -1);
    }
  }
  peer.rangesDone |= uint64_t{1} << range;
  const uint64_t all = ranges >= 64 ? ~uint64_t{0} : (uint64_t{1} << ranges) - 1;
  if ((peer.rangesDone & all) != all) return;
  peer.rangesDone = 0;
  if (++peer.round >= 2) peer.exchange = 2;
}

void CPGSockDrivUDP4HoleClt::poolPoll() {
  if (!m_pool.Open()) return;
  for (int fd : m_pool.Readable(m_pool.Count())) {
    if (std::find(m_pollFds.begin(), m_pollFds.end(), fd) == m_pollFds.end()) m_pollFds.push_back(fd);
  }
}

void CPGSockDrivUDP4HoleClt::poolCompact() {
  if (!m_pool.Open()) return;
  m_pool.Compact([this](uint32_t oldHandle, uint32_t newHandle) {
    for (auto &[key, peer] : m_peers)
      if (peer.poolHandle == oldHandle) peer.poolHandle = newHandle;
  });
}

void CPGSockDrivUDP4HoleClt::bindPoolSocket(HolePeer &peer, int fd) {
  const uint32_t handle = m_pool.HandleOf(fd);
  if (!handle || m_pool.FdOf(peer.poolHandle) >= 0) return;
  if (m_pool.AddRef(handle) && !m_link.PoolSocket(fd, true)) {
    // The transport's descriptor table is full: a socket it never reads
    // would lose the peer's data, so the peer stays on the shared socket.
    m_pool.Release(handle);
    pgLogPrint(1, "SockDrivUDP4HoleClt: PoolBind, no descriptor room, fd=%d", fd);
    return;
  }
  peer.poolHandle = handle;
}

// Sender side, in each 143: a symmetric station with a pool towards a cone
// peer not yet reached offers its prediction parameters.
void CPGSockDrivUDP4HoleClt::predictSend(HolePeer &peer, PGUdp4ExtProxy &msg) {
  if ((m_natType & 0xff) != kPGNatSymmetric || !m_pool.Open() || (peer.natType & 0xff) != kPGNatCone) return;
  if (peer.flags & kPeerReached) {
    peer.exchange = 2;
    return;
  }
  peer.predicting = peer.ownSockets = true;
  msg.flag |= 2;
  msg.state = peer.exchange;
  msg.portStep = uint8_t(m_param1);
  msg.rangeCount = uint8_t(m_param2);
  msg.sockPerPeer = uint8_t(std::min<unsigned>(m_pool.PerPeer(), 255));
  stepTimer(true);
}

// Receiver side, on a 144 with parameters: a cone station sprays.
void CPGSockDrivUDP4HoleClt::predictRecv(HolePeer &peer, PGUdp4ExtProxy &msg) {
  if (!(msg.flag & 2) || (m_natType & 0xff) != kPGNatCone) return;
  if (peer.flags & kPeerReached) {
    peer.exchange = 2;
    msg.state = 2;
    return;
  }
  peer.predicting = true;
  peer.ownSockets = false;
  // Parameters that would spray more than kSprayMaxPorts ports a step are
  // none a pool gives (its stride is at least 64): refused, like missing ones.
  const uint32_t stride = uint32_t(msg.portStep) * msg.rangeCount * msg.sockPerPeer;
  if (!msg.portStep || !msg.rangeCount || !msg.sockPerPeer || stride < kSprayMinStride) {
    msg.state = 0;
    return;
  }
  const bool fresh = msg.portStep != peer.step || msg.rangeCount != peer.ranges ||
                     msg.sockPerPeer != peer.perPeer || (peer.exchange == 2 && msg.state == 0);
  if (fresh) {
    peer.exchange = 1;
    peer.sprayStart = m_now;
    peer.step = msg.portStep;
    peer.ranges = msg.rangeCount;
    peer.perPeer = msg.sockPerPeer;
    peer.round = 0;
    peer.rangesDone = 0;
    unsigned n = 0;
    peer.alt[0] = peer.alt[1] = PGWireAddr4{};
    for (const PGWireAddr4 &c : msg.reqCand)
      if (n < 2 && c.isSet() && !sameIp(c, peer.addr)) peer.alt[n++] = c;
    stepTimer(true, pgNatSprayPeriodMs(peer.step, peer.ranges, peer.perPeer));
  }
  msg.state = peer.exchange;
}

// The symmetric side on a cone peer's 146. True when it sent the 143 again.
bool CPGSockDrivUDP4HoleClt::predictReply(HolePeer &peer, const PGUdp4ExtProxy &msg,
                                          const PGWireAddr4 &from) {
  if ((m_natType & 0xff) != kPGNatSymmetric || !m_pool.Open() || (msg.tgtNatType & 0xff) != kPGNatCone) {
    return false;
  }
  if (!peer.ownSockets) {
    sendExtProxy(peer, peer.server.isSet() ? peer.server : from, nullptr, 0);
    return true;
  }
  if (!(msg.flag & 2)) return false;
  peer.acceptance = msg.state;
  unsigned n = 0;
  for (const PGWireAddr4 &c : msg.list)
    if (n < 2 && c.isSet() && !sameIp(c, peer.addr)) peer.alt[n++] = c;
  const bool accepted = msg.state == 1;
  if (peer.exchange == 0)
    peer.exchange = accepted ? 1 : 2;
  else if (peer.exchange == 1 && !accepted)
    peer.exchange = 2;
  else if (peer.exchange == 2 && msg.state == 2)
    peer.exchange = 0;
  if (peer.exchange != 2) stepTimer(true);
  return false;
}
