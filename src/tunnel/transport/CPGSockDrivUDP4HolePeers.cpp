/*
 * Finds direct UDP paths to remote stations through the NATs on both sides, in a table keyed by
 * public address. Check starts an attempt with a 147 straight to the peer and a proxy request
 * through its server; answers arrive in OnControl, whose handlers store the working address in fwd
 * for Send. Where one NAT is symmetric and the other cone, the predict functions agree parameters
 * inside the proxy messages, then Step paces pool sockets on one side and port spraying on the
 * other. A peer's poolHandle is a counted reference, so peerRelease must run before an entry is
 * erased or overwritten.
 */
#include "CPGSockDrivUDP4HolePeers.h"

#include <algorithm>
#include <cstring>

#include "CPGSockDrivUDP4HoleClt.h"
#include "PGHoleWire.h"
#include "PGLog.h"
#include "PGSockNatRules.h"
#include "PGWireUdp4.h"
#include "pgOsRand.h"
#include "pgUtil.h"

// The message kind sits in the second byte, hence the two-byte minimum. True means the kind
// belongs to this class, not that the message was valid: a handler drops a malformed or unwanted
// one silently and the result is still true.
bool CPGSockDrivUDP4HolePeers::OnControl(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                         int poolFd) {
  if (size < 2) return false;
  switch (data[1]) {
    case 132:
    case 134:
      onProxyDown(from, data, size);
      return true;
    case 137:
    case 138:
      onCnnt(from, data, size);
      return true;
    case 144:
    case 146:
      onExtProxy(from, data, size);
      return true;
    case 147:
    case 148:
      onExtCnnt(from, data, size, poolFd);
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

// Returns true when a path can be used right now. False covers the rest, including the call that
// has just sent an attempt, so a caller has to ask again later to see the outcome.
bool CPGSockDrivUDP4HolePeers::Check(const PGWireAddr4 &addr, const PGWireAddr4 *peerServer, uint64_t nowMs,
                                     bool forwarding) {
  HolePeer *peer = peerFind(addr, true);
  if (!peer) return false;
  // The first server learned for a peer is kept; later calls do not replace it. The pending flag
  // set here is dropped once a request from that peer arrives (132, 137, 144, 147 or 151).
  if (peerServer && peerServer->isSet() && !peer->server.isSet()) {
    peer->server = *peerServer;
    peer->flags |= kPeerServerPending;
  }
  if (peer->fwd.isSet() && (peer->flags & (kPeerServerPending | kPeerReached))) return true;
  if (!pgNatAttemptDue(peer->backoff, peer->lastMs, nowMs, forwarding)) return false;
  peer->lastMs = nowMs;
  // Until the peer's NAT data is known a short TTL only opens this side's
  // mapping without upsetting the peer's router.
  sendExtCnnt(*peer, nullptr, 0, (peer->flags & kPeerExtDone) ? 0 : 1);
  // The direct 147 opens this side's mapping, while the request through the server asks the peer
  // to punch from its side. Without a server the first half is all that can be done.
  if (peer->server.isSet()) sendExtProxy(*peer, peer->server, nullptr, 0);
  return false;
}

// Returns the payload bytes sent, or -1 when there is no usable path or the head cannot be
// written. The head goes into the memory just before data, so headroom must count writable bytes
// there.
int CPGSockDrivUDP4HolePeers::Send(const PGWireAddr4 &addr, uint8_t *data, unsigned length,
                                   unsigned headroom) {
  const auto it = m_peers.find(pghole::key(addr));
  if (it == m_peers.end()) return -1;
  HolePeer &peer = it->second;
  if (!peer.fwd.isSet() || !(peer.flags & (kPeerServerPending | kPeerReached))) return -1;
  const PGWireAddr4 &pub = m_owner.PubAddr();
  const int head = int(kPGHoleWrapBytes);
  if (peer.ownSockets && m_pool.FdOf(peer.poolHandle) >= 0) {
    // From the pool socket the peer's router let through: wrapped, so the
    // peer knows this station by its public address.
    if (headroom < kPGHoleWrapBytes || !pub.isSet() || !pghole::wrap(data, pub)) return -1;
    const int sent = m_pool.SendFrom(peer.poolHandle, data - head, length + head, peer.fwd);
    // The caller counts payload only, so the head is taken off again: with a head of h bytes, a
    // 1000-byte payload sent whole comes back from the socket as 1000 + h and is returned as 1000.
    // Errors and zero pass through unchanged.
    return sent > head ? sent - head : sent;
  }
  // A datagram without room for the head goes as it is.
  if (!(peer.flags & kPeerWrap) || headroom < kPGHoleWrapBytes) return m_link.Send(data, length, peer.fwd, 0);
  if (!pub.isSet() || !pghole::wrap(data, pub)) return -1;
  const int sent = m_link.Send(data - head, length + head, peer.fwd, 0);
  return sent > head ? sent - head : sent;
}

bool CPGSockDrivUDP4HolePeers::AddrInfo(const PGWireAddr4 &remote, PGHolePath *out) const {
  const auto it = m_peers.find(pghole::key(remote));
  if (!out || it == m_peers.end() || !(it->second.flags & kPeerReached)) return false;
  const HolePeer &peer = it->second;
  // A peer known by a public address is classed by its NAT type; one with a non-public address
  // gets 13 or 12, depending on whether it was seen behind the same router address.
  out->through = pghole::isPublic(peer.addr)    ? pghole::pubKind(peer.natType)
                 : (peer.flags & kPeerLocalNat) ? 13
                                                : 12;
  out->local = peer.seenAs;
  out->remote = peer.fwd;
  out->relay = peer.priv;
  return true;
}

// Hands the owner this peer's own step counters, so the port guesses for one peer advance apart
// from those for another.
unsigned CPGSockDrivUDP4HolePeers::candidates(HolePeer &peer, PGWireAddr4 out[3]) {
  return m_owner.Candidates(peer.stepCounter, peer.lastStep, peer.addr.port, out);
}

// Gives the pool sockets back but keeps the entries with their learned paths; Clear drops the
// entries as well.
void CPGSockDrivUDP4HolePeers::ReleaseAll() {
  for (auto &[key, peer] : m_peers) peerRelease(peer);
}

void CPGSockDrivUDP4HolePeers::ResendExtProxy() {
  for (auto &[key, peer] : m_peers) {
    // Peers behind the same public IP are passed over, as are those that already have a forward
    // address.
    if (peer.server.isSet() && !peer.fwd.isSet() && !pghole::sameIp(peer.addr, m_owner.PubAddr()))
      sendExtProxy(peer, peer.server, nullptr, 0);
  }
}

// A period of 0 becomes 100 ms. The request stays in force until Step, stepPool or stepSpray finds
// nothing left to do and clears it.
void CPGSockDrivUDP4HolePeers::wantTimer(unsigned periodMs) {
  m_timerWanted = true;
  m_period = periodMs ? periodMs : 100;
}

bool CPGSockDrivUDP4HolePeers::TimerWanted(unsigned *periodMs) const {
  if (periodMs) *periodMs = m_period;
  return m_timerWanted;
}

void CPGSockDrivUDP4HolePeers::Step() {
  // The low byte of the word is the NAT type and the higher bits are flags, so the type is
  // compared under a mask. A cone NAT carrying the full-cone or server flag has nothing to spray,
  // and the timer stops.
  const uint32_t word = m_owner.NatTypeWord();
  if ((word & 0xff) == kPGNatSymmetric)
    stepPool();
  else if ((word & 0xff) == kPGNatCone && !(word & (kPGNatFullCone | kPGNatServerBit)))
    stepSpray();
  else
    m_timerWanted = false;
}

std::vector<int> CPGSockDrivUDP4HolePeers::TakePollFds() {
  std::vector<int> out;
  // Swapping with an empty vector hands over the list and clears it in one go, so a descriptor is
  // reported once per poolPoll that finds it readable.
  out.swap(m_pollFds);
  return out;
}

// Returns null for an unset address, for an unknown peer when create is false, and when the table
// already holds kMaxPeers entries. Callers must be ready for null even when they ask for creation.
CPGSockDrivUDP4HolePeers::HolePeer *CPGSockDrivUDP4HolePeers::peerFind(const PGWireAddr4 &addr, bool create) {
  if (!addr.isSet()) return nullptr;
  const auto it = m_peers.find(pghole::key(addr));
  if (it != m_peers.end()) return &it->second;
  if (!create || m_peers.size() >= kMaxPeers) return nullptr;
  HolePeer &peer = m_peers[pghole::key(addr)];
  peer.addr = addr;
  // The flag of an address doubles as a port-run count in candidate lists, so it is cleared
  // wherever an address is stored as an identity or a destination.
  peer.addr.flag = 0;
  peer.lastPunch = peer.lastActive = m_owner.Now();
  // Stations sharing this public IP sit behind the same router, so there is no outside mapping to
  // open towards them.
  if (!pghole::sameIp(addr, m_owner.PubAddr())) {
    // Short-lived pokes open this side's mapping towards the peer without
    // reaching it.
    static const uint8_t kPoke[4] = {0, 255, 0, 0};
    for (int i = 0; i < 3; ++i) m_link.Send(kPoke, sizeof(kPoke), peer.addr, 4);
  }
  return &peer;
}

bool CPGSockDrivUDP4HolePeers::Path(const PGWireAddr4 &peer, PGWireAddr4 *fwd) const {
  const auto it = m_peers.find(pghole::key(peer));
  if (it == m_peers.end() || !(it->second.flags & kPeerReached) || !it->second.fwd.isSet()) return false;
  if (fwd) *fwd = it->second.fwd;
  return true;
}

void CPGSockDrivUDP4HolePeers::Reset(const PGWireAddr4 &addr) {
  const auto it = m_peers.find(pghole::key(addr));
  if (it == m_peers.end()) return;
  // The pool reference has to go first: the assignment at the end overwrites poolHandle, and the
  // socket could then no longer be released. Address and server survive the reset, so a new
  // attempt can start at once.
  peerRelease(it->second);
  HolePeer fresh;
  fresh.addr = it->second.addr;
  fresh.server = it->second.server;
  fresh.lastPunch = fresh.lastActive = m_owner.Now();
  if (fresh.server.isSet()) fresh.flags |= kPeerServerPending;
  it->second = fresh;
}

bool CPGSockDrivUDP4HolePeers::mayRedirect(const HolePeer &peer, const PGWireAddr4 &sender) const {
  // Anyone can claim to speak for a peer; once a path is known only the
  // peer's own router (any port: mappings move) or its private address may
  // move it.
  if (!(peer.flags & kPeerReached) || !peer.fwd.isSet()) return true;
  // The first two tests compare the IP alone, the private address must match with its port. A peer
  // reached on port 4000 may thus move to port 4777 of the same IP, while a sender at some
  // unrelated IP is turned away.
  return pghole::sameIp(sender, peer.addr) || pghole::sameIp(sender, peer.fwd) ||
         pghole::sameAddr(sender, peer.priv);
}

// Here src is the address a peer is known by and fwd the one its datagram really came from.
// Datagrams from the server are ignored, since they say nothing about a path to a peer; remember
// decides whether an unknown src gets an entry.
void CPGSockDrivUDP4HolePeers::Recv(const PGWireAddr4 &src, const PGWireAddr4 &fwd, bool remember) {
  if (pghole::sameAddr(src, m_owner.Server())) return;
  HolePeer *peer = peerFind(src, remember);
  if (!peer || !mayRedirect(*peer, fwd)) return;
  peer->fwd = fwd;
  peer->fwd.flag = 0;
  // When the two addresses differ, a src on this station's own public IP marks the peer as reached
  // privately, behind the same router.
  if (remember && !pghole::sameAddr(src, fwd))
    peer->flags |= pghole::sameIp(src, m_owner.PubAddr()) ? kPeerPrivate : kPeerReached;
  peer->flags |= kPeerReached;
  peer->lastActive = m_owner.Now();
}

// The argument must come from the same clock as m_owner.Now(): idle time is an unsigned
// difference, so a now behind lastActive would wrap to a huge value and drop the peer.
void CPGSockDrivUDP4HolePeers::Tick(uint32_t now) {
  m_needSocket = false;
  for (auto it = m_peers.begin(); it != m_peers.end();) {
    HolePeer &peer = it->second;
    if (now - peer.lastActive > kPeerIdleSec) {
      peerRelease(peer);
      // erase returns the next entry, which is why the loop header has no increment and the
      // advance below is skipped for removed peers.
      it = m_peers.erase(it);
      continue;
    }
    ++it;
    // Such a peer uses pool sockets for prediction but none has been bound yet, so the pool must
    // stay whole and be polled for the datagram that shows which socket works.
    if (peer.ownSockets && m_pool.FdOf(peer.poolHandle) < 0) m_needSocket = true;
    const uint32_t type = peer.natType & 0xff;
    const bool fullCone = type == kPGNatCone && (peer.natType & kPGNatFullCone);
    // No echo is needed behind the same router or without a path, nor for open and full-cone
    // peers, which do not depend on a mapping kept alive by this station.
    if (pghole::sameIp(peer.addr, m_owner.PubAddr()) || !peer.fwd.isSet() || type == kPGNatOpen || fullCone)
      continue;
    if (int32_t(peer.lastPunch - peer.lastActive) < 0 || now - peer.lastActive < m_owner.NatKeep()) continue;
    peer.lastPunch = now;
    PGUdp4AddrMsg echo;
    echo.kind = 149;
    echo.addr[0] = m_owner.PubAddr();
    echo.addr[1] = peer.addr;
    const auto out = pghole::encodeAddrMsg(echo);
    m_link.Send(out.data(), unsigned(out.size()), peer.fwd, 0);
  }
  if (m_needSocket)
    poolPoll();
  else
    poolCompact();
}

void CPGSockDrivUDP4HolePeers::sendExtCnnt(HolePeer &peer, const PGWireAddr4 *list, std::size_t count,
                                           unsigned ttl) {
  peer.lastPunch = m_owner.Now();
  PGUdp4AddrMsg msg;
  msg.kind = 147;
  msg.addr[1] = m_owner.PubAddr();
  msg.addr[2] = peer.addr;
  msg.addr[3] = m_owner.Local();
  uint8_t out[36];
  // The order of the pair matters: onEcho at the other end looks the sender up by addr[0], and its
  // reply keeps addr[1], by which this station finds the peer again.
  auto sendTo = [&](const PGWireAddr4 &dst) {
    // The destination travels inside the message, so the receiver learns under which address it
    // was reached and can compare it with the public address it believes it has.
    msg.addr[0] = dst;
    msg.addr[0].flag = 0;
    m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(msg, out, sizeof(out))), msg.addr[0], ttl);
  };
  // Once a path other than the main address is known, one datagram there is enough and the
  // candidate list is ignored.
  if (peer.fwd.isSet() && !pghole::sameAddr(peer.fwd, peer.addr)) {
    sendTo(peer.fwd);
    return;
  }
  if (!list || count == 0) {
    list = &peer.addr;
    count = 1;
  }
  // Guessed candidates come in addition to the main address, which is tried first unless it
  // already heads the list.
  if (!pghole::sameAddr(list[0], peer.addr)) {
    sendTo(peer.addr);
    pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendExtCnnt, main addr. AddrPub=%u.%u.%u.%u:%u",
               PGHOLE_IP4(peer.addr));
    pgLogPrint(3, "SockDrivUDP4HoleClt: HoleSendExtCnnt, main addr. AddrPub=%u.%u.%u.%u:%u",
               PGHOLE_IP4(peer.addr));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!list[i].isSet()) continue;
    // A candidate's flag says how many consecutive ports to try from its port upwards; 0 counts as
    // 1, and kMaxPortRun limits what a received message can ask for.
    const uint32_t run = std::min<uint32_t>(list[i].flag ? list[i].flag : 1, kMaxPortRun);
    // The sum is computed in 32 bits, so the port cannot wrap to 0: a flag of 3 at port 65534
    // covers 65534 and 65535 at most, then the loop ends.
    for (uint32_t k = 0; k < run && list[i].port + k <= 65535; ++k) {
      PGWireAddr4 dst = list[i];
      dst.port = uint16_t(list[i].port + k);
      sendTo(dst);
    }
  }
}

void CPGSockDrivUDP4HolePeers::sendCnnt(HolePeer &peer, bool toAddr) {
  peer.lastPunch = m_owner.Now();
  PGUdp4AddrMsg msg;
  msg.kind = 137;
  // The receiver's onCnnt tests this bit in a request and turns on wrapping for its datagrams to
  // this station; in a 138 the corresponding bit is 2.
  msg.flag = 1;
  msg.addr[0] = m_owner.PubAddr();
  msg.addr[1] = m_owner.Local();
  msg.addr[3] = peer.addr;
  auto sendTo = [&](const PGWireAddr4 &dst) {
    msg.addr[2] = dst;
    msg.addr[2].flag = 0;
    const auto out = pghole::encodeAddrMsg(msg);
    m_link.Send(out.data(), unsigned(out.size()), msg.addr[2], 0);
    pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendCnnt, Addr=%u.%u.%u.%u:%u", PGHOLE_IP4(msg.addr[2]));
  };
  // Tries up to three routes, leaving out the private and main address when they equal the path
  // already tried. The peer's reply shows which one works.
  if (peer.fwd.isSet()) sendTo(peer.fwd);
  if (peer.priv.isSet() && !pghole::sameAddr(peer.priv, peer.fwd)) sendTo(peer.priv);
  if (toAddr && !pghole::sameAddr(peer.addr, peer.fwd)) sendTo(peer.addr);
}

// The layout is that of a 147, but addr[0] stays empty. A receiver whose public address is set
// therefore finds a difference in wrapRule and turns wrapping on, which a path over private
// addresses needs to keep the stations recognisable.
void CPGSockDrivUDP4HolePeers::sendLclCnnt(HolePeer &peer, const PGWireAddr4 &dst) {
  if (!dst.isSet()) return;
  peer.lastPunch = m_owner.Now();
  PGUdp4AddrMsg msg;
  msg.kind = 151;
  msg.addr[1] = m_owner.PubAddr();
  msg.addr[2] = peer.addr;
  msg.addr[3] = m_owner.Local();
  uint8_t out[36];
  PGWireAddr4 to = dst;
  to.flag = 0;
  m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(msg, out, sizeof(out))), to, 0);
  pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendExtLclCnnt, AddrDst=%u.%u.%u.%u:%u", PGHOLE_IP4(to));
}

void CPGSockDrivUDP4HolePeers::sendExtProxy(HolePeer &peer, const PGWireAddr4 &dst, const PGWireAddr4 *list,
                                            std::size_t count) {
  PGUdp4ExtProxy msg;
  msg.kind = kPGUdp4ExtProxyRequest;
  msg.reqPub = m_owner.PubAddr();
  msg.target = peer.addr;
  candidates(peer, msg.reqCand);
  // The list names the peer addresses this request is aimed at. The peer's main address stands in
  // when the caller has no better guess, and entries beyond the third are dropped.
  if (list && count > 0) {
    for (std::size_t i = 0; i < 3 && i < count; ++i) msg.list[i] = list[i];
  } else {
    msg.list[0] = peer.addr;
  }
  msg.reqNatType = uint16_t(m_owner.NatTypeWord());
  msg.reqRule = m_owner.Rule();
  // The keep time travels in one byte, so larger values are held at 255: 300 seconds goes out as
  // 255 instead of wrapping to 44.
  msg.reqKeep = uint8_t(std::min<uint32_t>(m_owner.NatKeep(), 255));
  msg.reqLocal = m_owner.Local();
  // The pool is filled before predictSend, which announces its sockets-per-peer figure in the
  // message.
  m_pool.Refill();
  predictSend(peer, msg);
  uint8_t out[180];
  const std::size_t len = pgUdp4ExtProxyEncode(msg, out, sizeof(out));
  m_link.Send(out, unsigned(len), dst, 0);
  pgLogDebug("CPGSockDrivUDP4HoleClt::HoleSendExtProxy, AddrPxy=%u.%u.%u.%u:%u, uSize=%u", PGHOLE_IP4(dst),
             unsigned(len));
}

void CPGSockDrivUDP4HolePeers::onExtProxy(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4ExtProxy msg;
  if (!pgUdp4ExtProxyDecode(data, size, msg)) return;
  // Despite its name this covers this station alone; the peer's type is tested next to it wherever
  // both matter.
  const bool bothSymmetric = (m_owner.NatTypeWord() & 0xff) == kPGNatSymmetric;
  if (msg.kind == 144) {
    // Only this station's server relays requests to it: from anyone else a
    // request would make it punch (or spray) towards addresses a stranger
    // names.
    if (!pghole::sameAddr(from, m_owner.Server())) return;
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActExtPxyRequestDown, AddrSrc=%u.%u.%u.%u:%u, NatType=%u, NatFlag=%u, "
        "uSymmetRuteSrc=%u",
        PGHOLE_IP4(msg.reqPub), msg.reqNatType & 0xffu, msg.reqNatType & 0xff00u, unsigned(msg.reqRule));
    pgLogPrint(3,
               "SockDrivUDP4HoleClt: ActExtPxyRequestDown, AddrSrc=%u.%u.%u.%u:%u, NatType=%u, NatFlag=%u, "
               "uSymmetRuteSrc=%u",
               PGHOLE_IP4(msg.reqPub), msg.reqNatType & 0xffu, msg.reqNatType & 0xff00u,
               unsigned(msg.reqRule));
    HolePeer *peer = peerFind(msg.reqPub, true);
    if (!peer) return;
    peer->flags &= ~kPeerServerPending;
    peer->natType = msg.reqNatType;
    peer->rule = msg.reqRule;
    peer->keep = msg.reqKeep;
    // Two symmetric routers whose ports cannot be guessed from each other
    // are not punched: the 147s would only open useless mappings.
    bool withhold = false, mismatch = false;
    // With both sides on the offset rule neither can guess the other, so punching is withheld. If
    // only the requester is, it must aim at a port this station will really use: with Param1 =
    // 40000 and Param2 = 200, port 40199 fits and 40200 does not. A miss also asks the requester,
    // through flag bit 1, to try again with better targets.
    if (bothSymmetric && (msg.reqNatType & 0xff) == kPGNatSymmetric) {
      if (m_owner.Rule() == kPGNatRuleOffset && msg.reqRule == kPGNatRuleOffset) {
        withhold = true;
      } else if (m_owner.Rule() != kPGNatRuleOffset && msg.reqRule == kPGNatRuleOffset) {
        const PGWireAddr4 &asked = msg.list[0];
        const bool fits = std::memcmp(asked.ip, m_owner.SameIp(), 4) == 0 && asked.port >= m_owner.Param1() &&
                          asked.port < m_owner.Param1() + m_owner.Param2();
        if (!fits) withhold = mismatch = true;
      }
    }
    if (!withhold) sendExtCnnt(*peer, msg.reqCand, 3, 0);
    if (mismatch) {
      pgLogDebug(
          "CPGSockDrivUDP4HoleClt::ActExtPxyRequestDown, Dest connect port not match, need to resend proxy "
          "request.");
      pgLogPrint(
          3,
          "SockDrivUDP4HoleClt: ActExtPxyRequestDown, Dest connect port not match, need to resend proxy "
          "request.");
    }
    if (msg.full) sendLclCnnt(*peer, msg.reqLocal);
    peer->flags |= kPeerExtDone;
    // Runs before the answer is encoded because it writes the agreed state into msg, which travels
    // back in the 145.
    predictRecv(*peer, msg);
    PGWireAddr4 own[3];
    const unsigned n = candidates(*peer, own);
    // The requester's target list is replaced by this station's own candidates, so the port test
    // above has to be finished by now. Unused places are emptied to keep the requester's guesses
    // from being echoed back.
    for (unsigned i = 0; i < 3; ++i) msg.list[i] = i < n ? own[i] : PGWireAddr4{};
    msg.kind = 145;
    msg.flag |= 4;
    if (mismatch) msg.flag |= 1;
    msg.tgtNatType = uint16_t(m_owner.NatTypeWord());
    msg.tgtRule = m_owner.Rule();
    msg.tgtKeep = uint8_t(std::min<uint32_t>(m_owner.NatKeep(), 255));
    if (msg.full) msg.tgtLocal = m_owner.Local();
    uint8_t out[180];
    m_link.Send(out, unsigned(pgUdp4ExtProxyEncode(msg, out, sizeof(out))), from, 0);
    return;
  }
  // 146: the target's answer, relayed back by the server.
  pgLogDebug(
      "CPGSockDrivUDP4HoleClt::ActExtPxyReplyDown, AddrDst=%u.%u.%u.%u:%u, NatType=%u, NatFlag=%u, "
      "uSymmetRuteDst=%u",
      PGHOLE_IP4(msg.target), msg.tgtNatType & 0xffu, msg.tgtNatType & 0xff00u, unsigned(msg.tgtRule));
  pgLogPrint(3,
             "SockDrivUDP4HoleClt::ActExtPxyReplyDown, AddrDst=%u.%u.%u.%u:%u, NatType=%u, NatFlag=%u, "
             "uSymmetRuteDst=%u",
             PGHOLE_IP4(msg.target), msg.tgtNatType & 0xffu, msg.tgtNatType & 0xff00u, unsigned(msg.tgtRule));
  HolePeer *peer = peerFind(msg.target, false);
  // The answer comes back through the server the request went to.
  if (!peer || !(pghole::sameAddr(from, m_owner.Server()) ||
                 (peer->server.isSet() && pghole::sameAddr(from, peer->server))))
    return;
  // These are stored before predictReply because the request it may send goes through predictSend,
  // which takes part only when peer.natType is already known to be cone.
  peer->natType = msg.tgtNatType;
  peer->rule = msg.tgtRule;
  peer->keep = msg.tgtKeep;
  const bool peerSymmetric = (msg.tgtNatType & 0xff) == kPGNatSymmetric;
  if (predictReply(*peer, msg, from)) {
    // The 143 went again, now with the prediction parameters.
  } else if (bothSymmetric && peerSymmetric && msg.tgtRule == kPGNatRuleOffset &&
             m_owner.Rule() == kPGNatRuleOffset) {
    // Neither side can predict the other, so the link is told 0 for this peer, where markReached
    // reports 1.
    m_link.OnPeerAddr(peer->addr, 0);
  } else if (bothSymmetric && peerSymmetric && m_owner.Rule() == kPGNatRuleOffset && (msg.flag & 1)) {
    // The peer found the requested port outside its range. Its reply carries its real candidates,
    // and the new request names those as targets.
    sendExtProxy(*peer, from, msg.list, 3);
  } else {
    sendExtCnnt(*peer, msg.list, 3, 0);
  }
  if (msg.full) sendLclCnnt(*peer, msg.tgtLocal);
  // From here on Check sends its 147s with the normal TTL, since the peer has been told to expect
  // them.
  peer->flags |= kPeerExtDone;
  m_owner.TrackOwnPort(msg.server);
}

// If the peer sees this station under an address other than the public one, plain datagrams would
// not be recognised, so the head with the public address is needed. The flag is only switched on
// here; Reset clears it with the rest of the state.
void CPGSockDrivUDP4HolePeers::wrapRule(HolePeer &peer, const PGWireAddr4 &seenAs) {
  if (!pghole::sameAddr(seenAs, m_owner.PubAddr())) peer.flags |= kPeerWrap;
}

void CPGSockDrivUDP4HolePeers::takePath(HolePeer &peer, const PGWireAddr4 &from, const PGWireAddr4 &seenAs,
                                        const PGWireAddr4 &priv) {
  peer.fwd = from;
  peer.fwd.flag = 0;
  peer.seenAs = seenAs;
  peer.seenAs.flag = 0;
  peer.priv = priv;
  peer.priv.flag = 0;
}

// Clearing the backoff lets a later attempt start without the delay built up by earlier failures.
void CPGSockDrivUDP4HolePeers::markReached(HolePeer &peer) {
  peer.flags |= kPeerReached;
  peer.backoff = 0;
  peer.lastActive = m_owner.Now();
  m_link.OnPeerAddr(peer.addr, 1);
}

void CPGSockDrivUDP4HolePeers::onExtCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                         int poolFd) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  if (msg.kind == 147) {
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActExtCnntRequest, AddrSrc=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
        "AddrPrivRmt=%u.%u.%u.%u:%u",
        PGHOLE_IP4(msg.addr[1]), PGHOLE_IP4(from), PGHOLE_IP4(msg.addr[3]));
    pgLogPrint(3,
               "SockDrivUDP4HoleClt: ActExtCnntRequest, AddrSrc=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
               "AddrPrivRmt=%u.%u.%u.%u:%u",
               PGHOLE_IP4(msg.addr[1]), PGHOLE_IP4(from), PGHOLE_IP4(msg.addr[3]));
    // A request creates the entry and may set a path, but does not mark the peer as reached: it
    // proves one direction, and the 148 proves the other. The answer below goes out even when the
    // table is full.
    if (HolePeer *peer = peerFind(msg.addr[1], true)) {
      peer->flags &= ~kPeerServerPending;
      wrapRule(*peer, msg.addr[0]);
      if (mayRedirect(*peer, from)) takePath(*peer, from, msg.addr[0], msg.addr[3]);
      if (poolFd >= 0) bindPoolSocket(*peer, poolFd);
    }
    m_owner.TrackOwnPort(msg.addr[0]);
    msg.kind = 148;
    // Tells the peer the address its request came from. addr[1] and addr[2] are left alone, since
    // the requester finds its entry by addr[2].
    msg.addr[0] = from;
    msg.addr[3] = m_owner.Local();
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
      PGHOLE_IP4(msg.addr[2]), PGHOLE_IP4(from), PGHOLE_IP4(msg.addr[3]));
  pgLogPrint(3,
             "SockDrivUDP4HoleClt: ActExtCnntReply, AddrDst=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
             "AddrPrivRmt=%u.%u.%u.%u:%u",
             PGHOLE_IP4(msg.addr[2]), PGHOLE_IP4(from), PGHOLE_IP4(msg.addr[3]));
  HolePeer *peer = peerFind(msg.addr[2], false);
  if (!peer) return;
  wrapRule(*peer, msg.addr[0]);
  takePath(*peer, from, msg.addr[0], msg.addr[3]);
  // A reply through a pool socket: that socket is the way to the peer.
  if (poolFd >= 0) bindPoolSocket(*peer, poolFd);
  markReached(*peer);
  // State 2 ends the prediction: stepPool and stepSpray pass this peer over, so no further ports
  // are tried once one has worked.
  if (peer->predicting) peer->exchange = 2;
  m_owner.TrackOwnPort(msg.addr[0]);
}

void CPGSockDrivUDP4HolePeers::onProxyDown(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  // Only the server relays proxy exchanges: from anyone else they would make
  // this station send connect requests wherever a stranger asks.
  if (!pgUdp4AddrMsgDecode(data, size, msg) || !pghole::sameAddr(from, m_owner.Server())) return;
  if (msg.kind == 132) {
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActProxyRequestDown, AddrSrc=%u.%u.%u.%u:%u, AddrSrcPriv=%u.%u.%u.%u:%u",
        PGHOLE_IP4(msg.addr[0]), PGHOLE_IP4(msg.addr[1]));
    pgLogPrint(3,
               "SockDrivUDP4HoleClt: ActProxyRequestDown, AddrSrc=%u.%u.%u.%u:%u, AddrSrcPriv=%u.%u.%u.%u:%u",
               PGHOLE_IP4(msg.addr[0]), PGHOLE_IP4(msg.addr[1]));
    // Only the IP is compared with this station's public address, since the port under which the
    // requester knows it may have changed.
    if (!m_owner.PubAddr().isSet() || !pghole::sameIp(msg.addr[3], m_owner.PubAddr())) return;
    PGUdp4AddrMsg answer = msg;
    answer.kind = 133;
    answer.addr[4] = m_owner.Local();
    const auto out = pghole::encodeAddrMsg(answer);
    // The answer leaves before the peer lookup, so the requester learns this station's private
    // address even when the table is full and no punching follows from here.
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
             PGHOLE_IP4(msg.addr[3]), PGHOLE_IP4(msg.addr[4]));
  pgLogPrint(3, "SockDrivUDP4HoleClt: ActProxyReplyDown, AddrDst=%u.%u.%u.%u:%u, AddrDstPriv=%u.%u.%u.%u:%u",
             PGHOLE_IP4(msg.addr[3]), PGHOLE_IP4(msg.addr[4]));
  HolePeer *peer = peerFind(msg.addr[3], true);
  if (!peer) return;
  peer->priv = msg.addr[4];
  peer->priv.flag = 0;
  sendCnnt(*peer, false);
}

void CPGSockDrivUDP4HolePeers::onCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  const bool request = msg.kind == 137;
  // A request names its sender in addr[0], a reply in addr[3]. Replies never create an entry,
  // because they answer something this station sent to a known peer.
  HolePeer *peer = peerFind(request ? msg.addr[0] : msg.addr[3], request);
  if (peer) {
    if (request) peer->flags &= ~kPeerServerPending;
    // Coming from the peer's own public IP means the router turned the datagram around; a
    // non-public sender means the private network was crossed directly. The direct way wins: once
    // kPeerPrivate is set, a later datagram through the router leaves the path alone. peer->priv
    // is passed as its own value, so the address from the proxy exchange is kept.
    if (pghole::sameIp(from, peer->addr)) {
      peer->flags |= kPeerLocalNat;
      if (!(peer->flags & kPeerPrivate)) takePath(*peer, from, msg.addr[2], peer->priv);
    } else if (!pghole::isPublic(from)) {
      peer->flags |= kPeerPrivate;
      takePath(*peer, from, msg.addr[2], peer->priv);
    }
    if (msg.flag & (request ? 1 : 2)) peer->flags |= kPeerWrap;
    const char *what = request ? "ActCnntRequest" : "ActCnntReply";
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::%s. AddrPub=%u.%u.%u.%u:%u, Addr=%u.%u.%u.%u:%u, Private=%u, LocalNat=%u",
        what, PGHOLE_IP4(peer->addr), PGHOLE_IP4(from), peer->flags & kPeerPrivate ? 1u : 0u,
        peer->flags & kPeerLocalNat ? 1u : 0u);
    pgLogPrint(
        3, "SockDrivUDP4HoleClt: %s. AddrPub=%u.%u.%u.%u:%u, Addr=%u.%u.%u.%u:%u, Private=%u, LocalNat=%u",
        what, PGHOLE_IP4(peer->addr), PGHOLE_IP4(from), peer->flags & kPeerPrivate ? 1u : 0u,
        peer->flags & kPeerLocalNat ? 1u : 0u);
    if (!request) markReached(*peer);
  }
  if (!request) return;
  msg.kind = 138;
  msg.flag = 2;
  msg.addr[2] = from;
  msg.addr[3] = m_owner.PubAddr();
  msg.addr[4] = m_owner.Local();
  const auto out = pghole::encodeAddrMsg(msg);
  m_link.Send(out.data(), unsigned(out.size()), from, 0);
}

void CPGSockDrivUDP4HolePeers::onLclCnnt(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  if (msg.kind == 151) {
    pgLogDebug(
        "CPGSockDrivUDP4HoleClt::ActExtLclCnntRequest, AddrSrc=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
        "AddrPrivRmt=%u.%u.%u.%u:%u",
        PGHOLE_IP4(msg.addr[1]), PGHOLE_IP4(from), PGHOLE_IP4(msg.addr[3]));
    pgLogPrint(3,
               "SockDrivUDP4HoleClt: ActExtLclCnntRequest, AddrSrc=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
               "AddrPrivRmt=%u.%u.%u.%u:%u",
               PGHOLE_IP4(msg.addr[1]), PGHOLE_IP4(from), PGHOLE_IP4(msg.addr[3]));
    // Private address ranges repeat from one network to the next, so the datagram may have landed
    // on an unrelated station that happens to hold the same private address. The public address
    // inside shows whom it was meant for.
    if (!pghole::sameAddr(msg.addr[2], m_owner.PubAddr())) {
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
    msg.addr[3] = m_owner.Local();
    uint8_t out[36];
    m_link.Send(out, unsigned(pgUdp4AddrMsgEncode(msg, out, sizeof(out))), from, 0);
    return;
  }
  pgLogDebug(
      "CPGSockDrivUDP4HoleClt::ActExtLclCnntReply, AddrDst=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
      "AddrPrivRmt=%u.%u.%u.%u:%u",
      PGHOLE_IP4(msg.addr[2]), PGHOLE_IP4(from), PGHOLE_IP4(msg.addr[3]));
  pgLogPrint(3,
             "SockDrivUDP4HoleClt: ActExtLclCnntReply, AddrDst=%u.%u.%u.%u:%u, AddrHole=%u.%u.%u.%u:%u, "
             "AddrPrivRmt=%u.%u.%u.%u:%u",
             PGHOLE_IP4(msg.addr[2]), PGHOLE_IP4(from), PGHOLE_IP4(msg.addr[3]));
  HolePeer *peer = peerFind(msg.addr[2], false);
  if (!peer) return;
  wrapRule(*peer, msg.addr[0]);
  takePath(*peer, from, msg.addr[0], msg.addr[3]);
  markReached(*peer);
}

// Keeps a path alive from both ends: a sender whose port mapping moved is followed to its new port
// if mayRedirect agrees, and both the 149 and the 150 refresh lastActive. Unknown senders get an
// answer but no entry.
void CPGSockDrivUDP4HolePeers::onEcho(const PGWireAddr4 &from, const uint8_t *data, std::size_t size) {
  PGUdp4AddrMsg msg;
  if (!pgUdp4AddrMsgDecode(data, size, msg)) return;
  HolePeer *peer = peerFind(msg.kind == 149 ? msg.addr[0] : msg.addr[1], false);
  if (peer && mayRedirect(*peer, from)) {
    peer->fwd = from;
    peer->fwd.flag = 0;
    peer->lastActive = m_owner.Now();
  }
  if (msg.kind != 149) return;
  msg.kind = 150;
  msg.addr[0] = m_owner.PubAddr();
  const auto out = pghole::encodeAddrMsg(msg);
  m_link.Send(out.data(), unsigned(out.size()), from, 0);
}

uint8_t CPGSockDrivUDP4HolePeers::Exchange(const PGWireAddr4 &addr) const {
  const auto it = m_peers.find(pghole::key(addr));
  return it == m_peers.end() ? 0 : it->second.exchange;
}

void CPGSockDrivUDP4HolePeers::peerRelease(HolePeer &peer) {
  // The descriptor is read before the release, as the link needs it to stop reading the socket.
  // The link is told only when Release returns true, the counterpart of AddRef in bindPoolSocket;
  // a socket may serve several peers.
  const int fd = m_pool.FdOf(peer.poolHandle);
  if (fd >= 0 && m_pool.Release(peer.poolHandle)) m_link.PoolSocket(fd, false);
  peer.poolHandle = 0;
}

void CPGSockDrivUDP4HolePeers::Clear() {
  for (auto &[key, peer] : m_peers) peerRelease(peer);
  m_peers.clear();
}

// A poolFd of -1 sends through the shared socket. stepPool passes a pool descriptor, because for a
// symmetric NAT the sending socket decides the outside port.
void CPGSockDrivUDP4HolePeers::send147(HolePeer &peer, const PGWireAddr4 &dst, int poolFd) {
  PGUdp4AddrMsg msg;
  msg.kind = 147;
  msg.addr[0] = dst;
  msg.addr[0].flag = 0;
  msg.addr[1] = m_owner.PubAddr();
  msg.addr[2] = peer.addr;
  msg.addr[3] = m_owner.Local();
  uint8_t out[36];
  const std::size_t n = pgUdp4AddrMsgEncode(msg, out, sizeof(out));
  if (poolFd >= 0)
    m_pool.SendFrom(m_pool.HandleOf(poolFd), out, unsigned(n), msg.addr[0]);
  else
    m_link.Send(out, unsigned(n), msg.addr[0], 0);
}

void CPGSockDrivUDP4HolePeers::stepPool() {
  poolPoll();
  constexpr unsigned kPerStep = 16;
  bool running = false, lacking = false;
  const unsigned count = m_pool.Count();
  for (auto &[key, peer] : m_peers) {
    if (!peer.ownSockets) continue;
    // Counted before finished peers are skipped: while one of them still lacks a socket, a late
    // reply may arrive on any of the pool's, so compacting has to wait.
    if (m_pool.FdOf(peer.poolHandle) < 0) lacking = true;
    if (peer.exchange == 2 || count == 0) continue;
    running = true;
    // A socket is already bound, so one datagram through it is enough and the walk over the pool
    // is skipped.
    if (const int fd = m_pool.FdOf(peer.poolHandle); fd >= 0) {
      send147(peer, peer.addr, fd);
      peer.exchange = 2;
      continue;
    }
    // One step uses up to 16 sockets and remembers where it stopped. A pool of 40 takes three
    // steps: 0 to 15, 16 to 31 and 32 to 39. Then the exchange is marked done and toggle flips, so
    // the next one runs from 39 down to 0.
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
  // running is also true in the step that finishes the last peer, so the timer stops one step
  // later.
  if (!running) m_timerWanted = false;
  if (!lacking) poolCompact();
}

void CPGSockDrivUDP4HolePeers::stepSpray() {
  bool running = false;
  for (auto &[key, peer] : m_peers) {
    if (peer.predicting && !peer.ownSockets && peer.exchange == 1) {
      spray(peer);
      running = true;
    }
  }
  if (!running) m_timerWanted = false;
}

void CPGSockDrivUDP4HolePeers::spray(HolePeer &peer) {
  // rangesDone is a 64-bit mask with one bit per range, hence the limit of 64. Zero ranges end the
  // exchange before the modulo below could divide by zero.
  const uint32_t ranges = std::min<uint32_t>(peer.ranges, 64);
  if (ranges == 0) {
    peer.exchange = 2;
    return;
  }
  const uint32_t first = pgOsRand32() % ranges;
  uint32_t range = ranges;
  // Starts at a random range and takes the first one not yet done. With 4 ranges, 0 and 2 done and
  // first = 2, range 2 is skipped and 3 is taken, leaving 1 for the next step.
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
  // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is written out for that
  // case. For 4 ranges the mask is 15.
  const uint64_t all = ranges >= 64 ? ~uint64_t{0} : (uint64_t{1} << ranges) - 1;
  if ((peer.rangesDone & all) != all) return;
  peer.rangesDone = 0;
  // One range goes out per step and every range is sprayed twice before giving up, so 4 ranges
  // take 8 steps.
  if (++peer.round >= 2) peer.exchange = 2;
}

void CPGSockDrivUDP4HolePeers::poolPoll() {
  if (!m_pool.Open()) return;
  for (int fd : m_pool.Readable(m_pool.Count())) {
    // Descriptors may stay in the list over several polls until TakePollFds empties it, so
    // duplicates are left out here.
    if (std::find(m_pollFds.begin(), m_pollFds.end(), fd) == m_pollFds.end()) m_pollFds.push_back(fd);
  }
}

void CPGSockDrivUDP4HolePeers::poolCompact() {
  if (!m_pool.Open()) return;
  m_pool.Compact([this](uint32_t oldHandle, uint32_t newHandle) {
    // Compacting can give a socket a new handle. All peers are searched without stopping at the
    // first hit, because several may share one socket, and a stale handle would lose them their
    // path.
    for (auto &[key, peer] : m_peers)
      if (peer.poolHandle == oldHandle) peer.poolHandle = newHandle;
  });
}

void CPGSockDrivUDP4HolePeers::bindPoolSocket(HolePeer &peer, int fd) {
  const uint32_t handle = m_pool.HandleOf(fd);
  // A peer keeps the first live socket it was bound to; later datagrams through other pool sockets
  // do not move it. An fd the pool does not know is ignored.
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

// Adds the prediction offer to an outgoing proxy request. It takes a symmetric NAT here and a peer
// known to be cone, so a first request to an unknown peer goes out without it and predictReply
// sends another once the type has come back.
void CPGSockDrivUDP4HolePeers::predictSend(HolePeer &peer, PGUdp4ExtProxy &msg) {
  if ((m_owner.NatTypeWord() & 0xff) != kPGNatSymmetric || !m_pool.Open() ||
      (peer.natType & 0xff) != kPGNatCone)
    return;
  if (peer.flags & kPeerReached) {
    peer.exchange = 2;
    return;
  }
  peer.predicting = peer.ownSockets = true;
  // Flag bit 2 marks the prediction fields as filled in; predictRecv and predictReply ignore a
  // message without it. The state shows the peer how far this side has got.
  msg.flag |= 2;
  msg.state = peer.exchange;
  msg.portStep = uint8_t(m_owner.Param1());
  msg.rangeCount = uint8_t(m_owner.Param2());
  msg.sockPerPeer = uint8_t(std::min<unsigned>(m_pool.PerPeer(), 255));
  wantTimer(100);
}

// The cone side's half of the exchange: it checks the offer, starts the spray if it is a new one,
// and leaves in msg.state what the 145 reports. 0 refuses, 1 means spraying and 2 means finished.
void CPGSockDrivUDP4HolePeers::predictRecv(HolePeer &peer, PGUdp4ExtProxy &msg) {
  if (!(msg.flag & 2) || (m_owner.NatTypeWord() & 0xff) != kPGNatCone) return;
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
  // A repeated request with the same figures must not restart a spray in progress. A finished one
  // starts over when the requester reports state 0, which predictReply sets after both sides have
  // ended without success.
  const bool fresh = msg.portStep != peer.step || msg.rangeCount != peer.ranges ||
                     msg.sockPerPeer != peer.perPeer || (peer.exchange == 2 && msg.state == 0);
  if (fresh) {
    peer.exchange = 1;
    peer.sprayStart = m_owner.Now();
    peer.step = msg.portStep;
    peer.ranges = msg.rangeCount;
    peer.perPeer = msg.sockPerPeer;
    peer.round = 0;
    peer.rangesDone = 0;
    unsigned n = 0;
    peer.alt[0] = peer.alt[1] = PGWireAddr4{};
    // Keeps up to two other IPs the requester may appear under, as spray adds them to each port it
    // tries. Candidates that differ only in port are left out, because the ports are covered by
    // the spray itself.
    for (const PGWireAddr4 &c : msg.reqCand)
      if (n < 2 && c.isSet() && !pghole::sameIp(c, peer.addr)) peer.alt[n++] = c;
    wantTimer(pgNatSprayPeriodMs(peer.step, peer.ranges, peer.perPeer));
  }
  msg.state = peer.exchange;
}

// True means a new request has replaced the reaction to this reply, so the caller must not punch
// as well. False lets it carry on with its usual 147s, even while the prediction goes on.
bool CPGSockDrivUDP4HolePeers::predictReply(HolePeer &peer, const PGUdp4ExtProxy &msg,
                                            const PGWireAddr4 &from) {
  if ((m_owner.NatTypeWord() & 0xff) != kPGNatSymmetric || !m_pool.Open() ||
      (msg.tgtNatType & 0xff) != kPGNatCone) {
    return false;
  }
  // The first reply that shows a cone peer: the request is repeated, and predictSend can now add
  // its parameters because the peer's type is known.
  if (!peer.ownSockets) {
    sendExtProxy(peer, peer.server.isSet() ? peer.server : from, nullptr, 0);
    return true;
  }
  if (!(msg.flag & 2)) return false;
  peer.acceptance = msg.state;
  unsigned n = 0;
  for (const PGWireAddr4 &c : msg.list)
    if (n < 2 && c.isSet() && !pghole::sameIp(c, peer.addr)) peer.alt[n++] = c;
  const bool accepted = msg.state == 1;
  // The local state follows the peer's report: 0 moves to 1 if the peer sprays, otherwise to 2; 1
  // ends at 2 when the peer stops. If both stand at 2, it returns to 0, so the next request
  // carries state 0 and the peer begins a new spray.
  if (peer.exchange == 0)
    peer.exchange = accepted ? 1 : 2;
  else if (peer.exchange == 1 && !accepted)
    peer.exchange = 2;
  else if (peer.exchange == 2 && msg.state == 2)
    peer.exchange = 0;
  if (peer.exchange != 2) wantTimer(100);
  return false;
}
