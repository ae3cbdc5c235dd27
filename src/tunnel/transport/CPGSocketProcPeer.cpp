// The transport manager's peer records, datagram intake and send path.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CPGSocketProc.h"

#include "PGLog.h"
#include "PGSockOutbox.h"
#include "PGWireFrame.h"
#include "pgOsRand.h"
#include "pgUtil.h"

namespace {
// Back-off for sends to a peer without a path: the count goes 1, 2, 4, 8, 16, 25 and is multiplied
// by the step below, so the waits between kicks are 100, 200, 400, 800, 1600 and then 2500 ms.
constexpr uint32_t kNoPathCountMax = 25;
constexpr uint32_t kNoPathStepMs = 100;
// Seconds without a received datagram before ctrlTimeoutLocked also asks the UDP drivers for a
// TryConnect.
constexpr uint32_t kSilentTryConnect = 30;
constexpr uint32_t kTcpHeardSec = 4;
// As a requested connect id this behaves like 0: sendClientLocked skips the single-address attempt
// and goes straight to the scan.
constexpr uint32_t kCnntIdAny = 0x7fffffff;
constexpr uint32_t kReorderEvery = 10;

// A port alone is enough to count as set, so an address with an empty type and port 5000 still
// passes.
bool addrSet(const PGAddr &addr) {
  return pgAddrType(&addr) != kPgAddrEmpty || addr.usPort != 0;
}
}  // namespace

// The pointer refers to a record owned by m_peers, so use it only while m_mutex is held. Callers
// must handle null for a handle that is no longer known.
PGSockPeer *CPGSocketProc::peerLocked(uint32_t handle) {
  return m_peers.Get(handle);
}

// ---- Records ----

void CPGSocketProc::initPeerLocked(PGSockPeer &peer, uint32_t sockId) {
  peer.uSockId = sockId;
  // The clocks start at the present time so that a new peer does not look silent, or overdue for a
  // retry, from its first second.
  peer.uLastRecvSec = peer.uCnntStartSec = peer.uPxyRetrySec = now();
  peer.uAltKind = kPGDrivNone;
  if (m_serverMode) {
    // Server mode builds no connect addresses: the path bits are set in full at once, and
    // uMainKind alone picks the driver in sendLocked.
    peer.uMainKind = pgSockAddrKind(peer.main);
    peer.uStaMask = kPGPeerPathMask;
    peer.uKeepAliveSec = now();
    return;
  }
  PGServerEntry *cur = m_station.CurrentServer();
  // For the current server the family comes from its server entry; for other peers it is derived
  // from the form of the address.
  peer.uMainKind = cur && pgSockAddrEqual(cur->addr, peer.main) ? cur->uFamily : pgSockAddrKind(peer.main);
  if (IPGSocketLANPriv *lan = lanPriv(); lan && lan->PrivIsLanPeer(peer.main)) {
    peer.uStaMask |= kPGPeerLan;
    PostMsg3(kPGProcMsgPathChanged, sockId, 0, 0);
  }
}

// Returns the existing handle if the address is already known, so a repeated call keeps the record
// but replaces sockId and the driver selection. Returns 0 when the address is null, the manager is
// stopped or no record can be created.
uint32_t CPGSocketProc::SetPeerAddr(const PGAddr *mainAddr, uint32_t sockId) {
  if (!mainAddr || !m_running.load()) return 0;
  std::lock_guard lock(m_mutex);
  uint32_t handle = m_peers.Find(*mainAddr);
  if (!handle) {
    handle = m_peers.Create(*mainAddr);
    if (!handle) return 0;
    initPeerLocked(*m_peers.Get(handle), sockId);
  }
  PGSockPeer &peer = *m_peers.Get(handle);
  peer.uSockId = sockId;
  PGServerEntry *cur = m_station.CurrentServer();
  const bool isServer = cur && pgSockAddrEqual(cur->addr, peer.main);
  // The server is reached over whichever driver works, whatever the default selection is.
  // PeerOptSet keeps to the same rule by leaving the server's selection alone.
  if (isServer) {
    peer.uDrivSel = kPGDrivSelAny;
  } else {
    peer.uDrivSel = m_drivSelDefault;
    if (peer.uDrivSel == kPGDrivSelRelay) peer.uStaMask |= kPGPeerRelayWanted;
  }
  if (!peer.HasPath() && !(peer.uStaMask & kPGPeerLan)) {
    PeerCnntStartLocked(peer);
    // The server is its own connect address, so its path can be set up directly. Other peers are
    // handed to the protocol object first.
    if (isServer) {
      PeerCnntSetPxyLocked(peer, peer.main);
    } else {
      m_proto->PeerAdopt(*this, peer);
    }
    // Without a proxy address no step is posted here; SetPeerProxy can post one when an address
    // arrives later.
    if (addrSet(peer.pxy4) || addrSet(peer.pxy6)) PostMsg3(kPGProcMsgPeerStep, handle, kPGDrivAll, 1);
  }
  return handle;
}

void CPGSocketProc::SockPeerDelete(uint32_t handle) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!m_running.load() || !peer) return;
  // The reset has to come before the delete, because it still needs the record to tell the drivers
  // and to decide whether the TCP driver can be switched off.
  PeerResetLocked(*peer, false);
  m_peers.Delete(handle);
}

uint32_t CPGSocketProc::SockPeerGet(const PGAddr &mainAddr, uint32_t *sockId) {
  std::lock_guard lock(m_mutex);
  const uint32_t handle = m_peers.Find(mainAddr);
  // On an unknown address the caller's sockId is left untouched, so the returned handle must be
  // checked first.
  if (handle && sockId) *sockId = m_peers.Get(handle)->uSockId;
  return handle;
}

int CPGSocketProc::SockPeerSetParam(uint32_t handle, uint32_t sockId) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!peer) return 0;
  peer->uSockId = sockId;
  return 1;
}

// A null argument leaves that family's proxy as it is. Setting the same address again still
// restarts the connect attempt if the peer has no path.
int CPGSocketProc::SetPeerProxy(uint32_t handle, const PGAddr *pxy4, const PGAddr *pxy6) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!m_running.load() || !peer) return 0;
  bool changed = false;
  if (pxy4 && !pgSockAddrEqual(*pxy4, peer->pxy4)) {
    peer->pxy4 = *pxy4;
    changed = true;
  }
  if (pxy6 && !pgSockAddrEqual(*pxy6, peer->pxy6)) {
    peer->pxy6 = *pxy6;
    changed = true;
  }
  if (changed || !peer->HasPath()) {
    PeerCnntStartLocked(*peer);
    // A step needs a current server and a main address. Until both exist, only the retry state is
    // reset here.
    if (m_station.CurrentServer() && m_station.HasMain()) PostMsg3(kPGProcMsgPeerStep, handle, kPGDrivAll, 1);
  }
  char text4[64], text6[64];
  pgAddrToStr(&peer->pxy4, text4, sizeof(text4));
  pgAddrToStr(&peer->pxy6, text6, sizeof(text6));
  // The upper half of the handle is logged as the index: handle 0x00030001 appears as uInd=3.
  pgLogPrint(1, "SocketProc: SetPeerProxy: uInd=%u, szAddrPxy=%s, szAddrPxy6=%s", handle >> 16, text4, text6);
  return 1;
}

int CPGSocketProc::PeerOptSet(uint32_t handle, uint32_t option, const char *value) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!m_running.load() || !peer || !value) return 0;
  // The value is decimal text, and text without leading digits yields 0 rather than an error.
  const uint32_t number = uint32_t(std::strtoul(value, nullptr, 10));
  if (option == 1) {
    if (!m_serverMode) peer->uMultiMode = number;
    return 1;
  }
  if (option != 0) return 0;
  // Server mode accepts the option and reports success without storing it.
  if (m_serverMode) return 1;
  char text[64];
  pgAddrToStr(&peer->main, text, sizeof(text));
  pgLogPrint(1, "SocketProc: SockPeerOptDrivSel, AddrMain=%s, uDrivSelOld=%u, uDrivSel=%u", text,
             peer->uDrivSel, number);
  PGServerEntry *cur = m_station.CurrentServer();
  if (cur && pgSockAddrEqual(cur->addr, peer->main)) return 1;
  if (number == peer->uDrivSel) return 1;
  peer->uDrivSel = number;
  // The notices must go out before the reset, because PeerResetLocked empties the connect address
  // list they refer to.
  for (PGCnntAddr &c : peer->cnnt) m_proto->CnntDropNotice(*this, *peer, c);
  PeerResetLocked(*peer, true);
  // This bit is set after the reset, which zeroes uStaMask and would otherwise wipe it.
  if (number == kPGDrivSelRelay) peer->uStaMask |= kPGPeerRelayWanted;
  PostMsg3(kPGProcMsgPeerStep, handle, kPGDrivAll, 1);
  return 1;
}

int CPGSocketProc::PeerIsLan(uint32_t handle, uint32_t *isLan) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!peer || !isLan) return 0;
  *isLan = (peer->uStaMask & kPGPeerLan) ? 1 : 0;
  return 1;
}

int CPGSocketProc::PeerMainAddrGet(uint32_t handle, PGAddr *out) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!peer || !out) return 0;
  *out = peer->main;
  return 1;
}

int CPGSocketProc::PeerStaMaskGet(uint32_t handle, uint32_t *mask) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!peer || !mask) return 0;
  *mask = peer->uStaMask;
  return 1;
}

// Writes at most count items in list order and returns how many were written, so a result equal to
// count may mean that the list was cut short.
unsigned CPGSocketProc::CnntAddrList(uint32_t handle, CnntItem *items, unsigned count) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!peer || !items || m_serverMode) return 0;
  unsigned n = 0;
  for (const PGCnntAddr &c : peer->cnnt) {
    if (n == count) break;
    items[n++] = CnntItem{c.uCnntID, pgThroughCost(c.uThrough)};
  }
  return n;
}

// Picks the one connect address that best describes the current path, in three passes: direct UDP,
// relayed UDP, then TCP. Returns false when no block is up, and GetPeerAddrInfo then tries the LAN
// driver.
bool CPGSocketProc::addrInfoCandidateLocked(PGSockPeer &peer, AddrInfo &info) {
  auto localOf = [&](const PGCnntBlock &b) {
    // The block's cookie identifies the local driver address it was made with. If that record is
    // gone, or the block belongs to the main address, the station's main address is reported
    // instead.
    const PGDrivAddr *d = m_station.DrivAddrFindCookie(b.uCookie);
    return (b.uFlag & kPGBlockMain) || !d ? m_station.mainAddr : d->addr;
  };
  auto kindOr = [&](const PGCnntAddr &c, uint32_t fallback) {
    // Order of preference: the driver's own answer, the peer's best value, the value of this
    // connect address, and last the fixed fallback for the pass.
    if (info.through == 0) info.through = peer.uBestThrough ? peer.uBestThrough : c.uThrough;
    if (info.through == 0) info.through = fallback;
  };
  // The first direct UDP block, IPv4 before IPv6: the driver describes it.
  for (uint32_t drv : {kPGDrivUDP4, kPGDrivUDP6}) {
    // The driver loop is the outer one, so UDP4 on the second address wins over UDP6 on the first.
    for (PGCnntAddr &c : peer.cnnt) {
      const PGCnntBlock &b = c.block[drv];
      if (!(b.uFlag & kPGBlockUp) || (b.uFlag & kPGBlockRelay)) continue;
      m_driv[drv]->GetAddrInfo(peer.uHandle, &c.addr, &info.through, &info.local, &info.remote, &info.relay);
      // The driver's return value is not checked; whatever it left unset is filled in from the
      // block and the connect address.
      if (!addrSet(info.local)) info.local = localOf(b);
      if (!addrSet(info.remote)) info.remote = c.addr;
      kindOr(c, drv == kPGDrivUDP4 ? 7 : 32);
      return true;
    }
  }
  // Else the first UDP block through a relay, without asking the driver.
  for (PGCnntAddr &c : peer.cnnt) {
    // Here the address loop is the outer one: a relayed UDP6 block on the first address wins over
    // a relayed UDP4 block on the second, unlike in the direct pass.
    for (uint32_t drv : {kPGDrivUDP4, kPGDrivUDP6}) {
      const PGCnntBlock &b = c.block[drv];
      if (!(b.uFlag & kPGBlockUp) || !(b.uFlag & kPGBlockRelay)) continue;
      info.local = localOf(b);
      info.remote = c.addr;
      kindOr(c, drv == kPGDrivUDP4 ? 16 : 40);
      return true;
    }
  }
  // Else the first TCP relay block.
  for (PGCnntAddr &c : peer.cnnt) {
    const PGCnntBlock &b = c.block[kPGDrivTCP];
    if (!(b.uFlag & kPGBlockUp)) continue;
    m_driv[kPGDrivTCP]->GetAddrInfo(peer.uHandle, &c.addr, &info.through, &info.local, &info.remote,
                                    &info.relay);
    if (!addrSet(info.local)) info.local = localOf(b);
    if (!addrSet(info.remote)) info.remote = c.addr;
    // The same two fallback values as in the relayed UDP pass, chosen here by the kind of the
    // address because TCP is one driver for both kinds.
    kindOr(c, pgSockAddrKind(c.addr) == 1 ? 40 : 16);
    return true;
  }
  return false;
}

int CPGSocketProc::GetPeerAddrInfo(uint32_t handle, uint32_t *through, PGAddr *self, PGAddr *peerAddr,
                                   PGAddr *localEnd, PGAddr *remoteEnd, PGAddr *proxy, PGAddr *relayEnd) {
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!m_running.load() || !peer) return 0;
  AddrInfo info;
  // In server mode this is the only field filled in; the others keep their initial values and the
  // call still succeeds.
  info.peer = peer->main;
  if (!m_serverMode) {
    if (addrInfoCandidateLocked(*peer, info)) {
      info.self = m_station.mainAddr;
      PGServerEntry *cur = m_station.CurrentServer();
      if (cur && pgSockAddrEqual(cur->addr, peer->main)) {
        // For the server itself there is no separate proxy, so its own address is reported. A
        // relay end given by the driver replaces the local end.
        info.proxy = cur->addr;
        if (addrSet(info.relay)) info.local = info.relay;
      } else {
        info.proxy = addrSet(peer->pxy4) ? peer->pxy4 : peer->pxy6;
      }
    } else if (!(peer->uStaMask & kPGPeerLan) ||
               !m_driv[kPGDrivLAN]->GetAddrInfo(handle, &peer->main, &info.through, &info.local, &info.remote,
                                                &info.relay)) {
      return 0;
    } else {
      // On the LAN the two ends of the link are also the addresses of the two parties, so they
      // replace the main addresses.
      info.self = info.local;
      info.peer = info.remote;
    }
  }
  if (info.through == 0)
    pgLogPrint(3, "SocketProc: GetPeerAddrInfo: uInd=%u, through is unknown", handle >> 16);
  if (through) *through = info.through;
  if (self) *self = info.self;
  if (peerAddr) *peerAddr = info.peer;
  if (localEnd) *localEnd = info.local;
  if (remoteEnd) *remoteEnd = info.remote;
  if (proxy) *proxy = info.proxy;
  if (relayEnd) *relayEnd = info.relay;
  return 1;
}

int CPGSocketProc::Ctrl(uint32_t handle, uint32_t type, uint32_t value) {
  if (!m_running.load()) return 0;
  if (m_serverMode) return 1;
  // This request concerns no single peer, so it is posted before the lock and the handle lookup,
  // and works with any handle.
  if (type == 2) {
    PostMsg3(kPGProcMsgBatch, 0, 0, 0);
    return 1;
  }
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = peerLocked(handle);
  if (!peer) return 0;
  if (type == 0) return ctrlTimeoutLocked(*peer);
  if (type == 1) return ctrlDropLocked(*peer, value);
  return 0;
}

// The first call starts a clock and later calls measure against it. OnReceive sets the clock back
// to 0 when a datagram arrives on a path, so only an unanswered stretch reaches the limit.
int CPGSocketProc::ctrlTimeoutLocked(PGSockPeer &peer) {
  if (!peer.HasPath()) return 1;
  if (peer.uCtrlTimeoutStart == 0) peer.uCtrlTimeoutStart = now();
  // The limit is m_relayDelay but at least 6 seconds. With a delay of 10 the half-timeout bit is
  // set from 5 seconds and the reconnect comes at 10; with a delay of 0 these become 3 and 6.
  const uint32_t limit = m_relayDelay > 6 ? m_relayDelay : 6;
  const uint32_t elapsed = now() - peer.uCtrlTimeoutStart;
  if (elapsed < limit) {
    if (elapsed * 2 >= limit) peer.uStaMask |= kPGPeerHalfTimeout;
    return 1;
  }
  pgLogDebug("CPGSocketProc::CtrlTimeout, Reconnect, uParam=%u", peer.uSockId);
  if (now() - peer.uLastRecvSec >= kSilentTryConnect) {
    PGAddr addr;
    // An attempt needs the peer's address in the same family as the proxy. If peerAddrFamily has
    // none, that family is skipped.
    if (addrSet(peer.pxy4) && peerAddrFamily(peer, peer.pxy4, &addr)) {
      m_driv[kPGDrivUDP4]->TryConnect(peer.uHandle, &addr, &peer.pxy4, 0);
    }
    if (addrSet(peer.pxy6) && peerAddrFamily(peer, peer.pxy6, &addr)) {
      m_driv[kPGDrivUDP6]->TryConnect(peer.uHandle, &addr, &peer.pxy6, 0);
    }
  }
  peer.uStaMask &= ~(kPGPeerHalfTimeout | kPGPeerMultiWanted | kPGPeerMultiA);
  peer.uCurCnntId = 0;
  peer.uMultiChangeSec = peer.uMultiStartSec = 0;
  // The list is emptied before the path bits are recomputed, so that they reflect the loss of the
  // old paths before the new step runs.
  PeerCnntCleanLocked(peer, kPGDrivAll);
  peer.PathBitsRecompute();
  PostMsg3(kPGProcMsgPeerStep, peer.uHandle, kPGDrivAll, 1);
  return 1;
}

int CPGSocketProc::ctrlDropLocked(PGSockPeer &peer, uint32_t force) {
  PGServerEntry *cur = m_station.CurrentServer();
  // Only the current server can be dropped this way. For another peer the call does nothing and
  // still reports success.
  if (!cur || !pgSockAddrEqual(cur->addr, peer.main)) return 1;
  // Read before MainResetLocked, because the driver that carried the old main address is needed
  // below to request its report.
  const uint32_t oldMain = m_station.mainDriv;
  MainResetLocked(true);
  for (PGServerEntry &e : m_station.servers) {
    e.uRegSec = 0;
    pgNat64Init(&e.nat64);
  }
  if (force) {
    m_recompute = true;
    for (uint32_t t : {kPGDrivUDP4, kPGDrivUDP6, kPGDrivTCP}) PostMsg3(kPGProcMsgDrivReport, t, 0, 0);
    pgLogDebug("CPGSocketProc::CtrlDrop, force all, uInd=%u", peer.uHandle >> 16);
  } else if (oldMain < kPGDrivCount) {
    // A value of kPGDrivCount or more means there was no main driver, so there is nothing to
    // report. The forced branch does not depend on it and asks all three drivers.
    PostMsg3(kPGProcMsgDrivReport, oldMain, 0, 0);
  }
  return 1;
}

// Finds the peer's address of the same kind as the given one, trying the main address before the
// alternative. Kinds above 1 have no UDP driver and are refused; on false, out is not written.
bool CPGSocketProc::peerAddrFamily(const PGSockPeer &peer, const PGAddr &like, PGAddr *out) const {
  const uint32_t kind = pgSockAddrKind(like);
  if (kind > 1) return false;
  if (peer.uMainKind == kind) {
    *out = peer.main;
    return true;
  }
  if (peer.uAltKind == kind) {
    *out = peer.altMain;
    return true;
  }
  return false;
}

// Restarts the timing and retry state only; connect addresses and path bits stay, so callers that
// want a clean start also call PeerCnntCleanLocked.
void CPGSocketProc::PeerCnntStartLocked(PGSockPeer &peer) {
  PGServerEntry *cur = m_station.CurrentServer();
  const bool isServer =
      m_station.ActiveFind(peer.main) >= 0 || (cur && pgSockAddrEqual(cur->addr, peer.main));
  // With no delay configured the relay is wanted from the start, except for a server, which is not
  // reached through itself.
  if (m_relayDelay == 0 && !isServer) peer.uStaMask |= kPGPeerRelayWanted;
  peer.uCnntStartSec = peer.uPxyRetrySec = now();
  // Zeroing uNoPathCount ends the back-off, so the next send without a path may kick at once.
  peer.uRelayTryCount = peer.uNoPathKickMs = peer.uNoPathCount = 0;
  peer.uPxyRetryInterval = peer.uDrivCursor = 0;
  if (m_serverMode) {
    peer.uKeepAliveSec = now();
  } else {
    peer.uCurCnntId = peer.uMultiChangeSec = peer.uMultiStartSec = 0;
  }
}

// Makes the address the peer's working path without waiting for an answer. If it is new, the other
// connect addresses are dropped first; if it is already listed, they stay.
void CPGSocketProc::PeerCnntSetPxyLocked(PGSockPeer &peer, const PGAddr &addr) {
  PGCnntAddr *c = peer.CnntFind(addr);
  if (!c) {
    PeerCnntCleanLocked(peer, kPGDrivAll);
    c = m_peers.CnntAdd(peer, addr, now(), nullptr);
    if (!c) {
      pgLogPrint(0, "SocketProc: SockPeerCnntSetPxy. CnntAddrAdd failed");
      return;
    }
  }
  c->uRecvSec = now();
  // Without a main address the entry stays in the list with its blocks untouched, and the path
  // bits are not changed here.
  if (!m_station.HasMain()) return;
  // Old blocks are cleared first, so that the main driver's block is the only one up on this
  // address.
  for (PGCnntBlock &b : c->block) b = PGCnntBlock{};
  c->uFlag = 0;
  // The server is reached from this station's main address over the main driver.
  PGCnntBlock &block = c->block[m_station.mainDriv];
  const PGDrivAddr *mainRec = m_station.DrivAddrFind(m_station.mainAddr);
  block.uFlag = kPGBlockUp | kPGBlockSeen | kPGBlockMain;
  block.uRecvSec = now();
  block.uCookie = mainRec ? mainRec->uCookie : 0;
  // The reorder can move list entries, so c and block must not be used after this call.
  m_proto->CnntReorder(*this, peer);
  peer.uPxyRetrySec = now();
  peer.uPxyRetryInterval = 0;
  peer.uStaMask &= ~kPGPeerRelayWanted;
  peer.uLastRecvSec = now();
  peer.uNoPathCount = peer.uRelayTryCount = 0;
  peer.PathBitsRecompute();
  if (peer.uStaMask & kPGPeerPathTcp) peer.uStaMask &= ~kPGPeerTcpReachable;
  m_proto->ThroughCheck(*this, peer);
}

// Brings a peer back to its starting state but keeps its record and handle. With keepRelay false
// it also switches off the TCP driver if no other active peer uses or wants it. In server mode it
// only logs.
void CPGSocketProc::PeerResetLocked(PGSockPeer &peer, bool keepRelay) {
  pgLogDebug("CPGSocketProc::SockPeerReset, uInd=%u, uParam=%u", peer.uHandle >> 16, peer.uSockId);
  if (m_serverMode) return;
  m_peers.ConnectRemove(peer.uHandle);
  // This test reads uStaMask and so must run before the mask is zeroed below.
  if (!keepRelay && (peer.uStaMask & kPGPeerPathTcp)) {
    bool other = false;
    for (uint32_t h : m_peers.Active()) {
      const PGSockPeer *p = m_peers.Get(h);
      other = other || (h != peer.uHandle && p && (p->uStaMask & (kPGPeerPathTcp | kPGPeerRelayWanted)));
    }
    if (!other) {
      m_station.DrivAddrRemove(kPGDrivTCP, now());
      m_station.drivFlag[kPGDrivTCP] = 0;
      m_driv[kPGDrivTCP]->Enable(0);
    }
  }
  peer.uStaMask = 0;
  peer.uCtrlTimeoutStart = 0;
  peer.uLastRecvSec = now();
  peer.uBestThrough = 0;
  m_station.CursorRemove(peer.main);
  // Runs after the mask is zeroed, because it may set the relay-wanted bit again.
  PeerCnntStartLocked(peer);
  PeerCnntCleanLocked(peer, kPGDrivAll);
}

// A drivType of kPGDrivCount or more empties the whole list; a smaller one clears only that
// driver's blocks. The path bits are left to the caller, which recomputes them or has zeroed them.
void CPGSocketProc::PeerCnntCleanLocked(PGSockPeer &peer, uint32_t drivType) {
  auto gone = [&](PGCnntAddr &c) { PostMsg3(kPGProcMsgPathGone, peer.uSockId, c.uCnntID, 0); };
  if (drivType >= kPGDrivCount) {
    for (PGCnntAddr &c : peer.cnnt) {
      for (uint32_t t = 0; t < kPGDrivCount; ++t) {
        if (c.BlockUp(t)) m_driv[t]->PeerAddrNotify(peer.uHandle, &c.addr);
      }
      gone(c);
    }
    peer.cnnt.clear();
    return;
  }
  for (PGCnntAddr &c : peer.cnnt) {
    if (!c.BlockUp(drivType)) continue;
    c.block[drivType] = PGCnntBlock{};
    m_driv[drivType]->PeerAddrNotify(peer.uHandle, &c.addr);
  }
  std::erase_if(peer.cnnt, [&](PGCnntAddr &c) {
    // An address survives while another driver still has a block up: one with UDP4 and TCP stays
    // after UDP4 is cleaned, while one with UDP4 alone is erased and reported as gone.
    if (c.AnyBlockUp()) return false;
    gone(c);
    return true;
  });
}

void CPGSocketProc::peerDrivResetLocked(uint32_t drivType) {
  // The loop works on its own copy of the handles, so it does not depend on the active list
  // staying unchanged while peers are reset.
  const std::vector<uint32_t> active = m_peers.Active();
  for (uint32_t h : active) {
    PGSockPeer *peer = m_peers.Get(h);
    if (!peer) continue;
    if (drivType >= kPGDrivCount) {
      // The relay is kept during the loop because the TCP driver is switched off once, after all
      // peers are done.
      PeerResetLocked(*peer, true);
      continue;
    }
    peer->uStaMask &= ~(kPGPeerHalfTimeout | kPGPeerMultiWanted | kPGPeerMultiA);
    peer->uCurCnntId = peer->uMultiStartSec = 0;
    PeerCnntCleanLocked(*peer, drivType);
    peer->PathBitsRecompute();
  }
  if (drivType >= kPGDrivCount && (m_station.drivFlag[kPGDrivTCP] & kPGDrivEnabled)) {
    m_station.DrivAddrRemove(kPGDrivTCP, now());
    m_driv[kPGDrivTCP]->Enable(0);
    m_station.drivFlag[kPGDrivTCP] = 0;
  }
}

void CPGSocketProc::peersRecomputeLocked() {
  for (uint32_t h : m_peers.Active()) {
    PGSockPeer *peer = m_peers.Get(h);
    // LAN peers are skipped because they are reached without connect addresses, so there are no
    // blocks to derive bits from.
    if (peer && !(peer->uStaMask & kPGPeerLan)) peer->PathBitsRecompute();
  }
}

void CPGSocketProc::drivAddrLostRelayLocked() {
  PGServerEntry *cur = m_station.CurrentServer();
  for (uint32_t h : m_peers.Active()) {
    PGSockPeer *peer = m_peers.Get(h);
    if (!peer || (peer->uStaMask & kPGPeerLan) || (cur && pgSockAddrEqual(cur->addr, peer->main))) continue;
    bool changed = false;
    for (PGCnntAddr &c : peer->cnnt) {
      PGCnntBlock &b = c.block[kPGDrivTCP];
      // A TCP block is dropped when its cookie matches no current driver address. Learned blocks
      // are exempt from this test.
      if (!(b.uFlag & kPGBlockUp) || (b.uFlag & kPGBlockLearned) || m_station.DrivAddrFindCookie(b.uCookie))
        continue;
      b = PGCnntBlock{};
      if (!c.AnyBlockUp()) c.uFlag = 0;
      changed = true;
    }
    if (changed) {
      peer->PathBitsRecompute();
      // Only peers that lost a block get a new step; the others keep their paths undisturbed.
      PostMsg3(kPGProcMsgPeerStep, h, kPGDrivAll, 1);
    }
  }
}

void CPGSocketProc::peerStepLocked(uint32_t handle, uint32_t drivFilter, uint32_t restart) {
  PGSockPeer *peer = peerLocked(handle);
  if (!peer) return;
  peer->uStaMask &= ~kPGPeerCnntKick;
  // A result of 0 means the peer needs further attempts, so it joins the connect list that
  // peerCnntRetryLocked works through.
  if (m_proto->PeerCnntStep(*this, *peer, drivFilter, restart) == 0) m_peers.ConnectAdd(handle);
}

void CPGSocketProc::peerCnntRetryLocked(uint32_t drivFilter, uint32_t restart) {
  if (m_serverMode) return;
  // The main check returns the handle it has dealt with itself, and the loop below skips that peer
  // so that it is not stepped twice in one round.
  const uint32_t server = m_proto->CnntMainCheck(*this, drivFilter, restart);
  // A copy, because ConnectRemove changes the list while the loop runs. A peer leaves it once its
  // step returns 1.
  const std::vector<uint32_t> list = m_peers.ConnectList();
  for (uint32_t h : list) {
    PGSockPeer *peer = m_peers.Get(h);
    if (!peer || h == server) continue;
    if (m_proto->PeerCnntStep(*this, *peer, drivFilter, restart) == 1) m_peers.ConnectRemove(h);
  }
}

// Handles a driver's word that an address came up or went down. Going down clears the blocks and
// may look for a new path; coming up is used only to gain a direct UDP path where there is none.
void CPGSocketProc::OnPeerAddr(uint32_t drivType, const PGAddr *addr, uint32_t up) {
  if (!addr || !m_running.load() || m_serverMode) return;
  std::lock_guard lock(m_mutex);
  PGSockPeer *peer = m_peers.Get(m_peers.Find(*addr));
  if (!peer) return;
  const uint32_t direct = kPGPeerPathUdp4 | kPGPeerPathUdp6;
  if (!up) {
    if (PGCnntAddr *c = peer->CnntFind(*addr)) {
      if (drivType >= kPGDrivCount) {
        for (PGCnntBlock &b : c->block) b = PGCnntBlock{};
      } else {
        c->block[drivType] = PGCnntBlock{};
      }
      if (!c->AnyBlockUp()) c->uFlag = 0;
      m_proto->CnntReorder(*this, *peer);
    }
    // Another address may still be up on the same driver. The multi state and the path bits are
    // reset only when the last one is gone.
    const bool still = std::any_of(peer->cnnt.begin(), peer->cnnt.end(), [&](const PGCnntAddr &c) {
      return drivType >= kPGDrivCount ? c.AnyBlockUp() : c.BlockUp(drivType);
    });
    if (!still) {
      peer->uStaMask &= ~(kPGPeerHalfTimeout | kPGPeerMultiWanted | kPGPeerMultiA);
      peer->uCurCnntId = peer->uMultiStartSec = 0;
      PeerCnntCleanLocked(*peer, drivType);
      peer->PathBitsRecompute();
    }
    // Losing the last direct path restarts the search at once under the lock already held, unless
    // the peer is restricted to relays.
    if (peer->uDrivSel != kPGDrivSelRelay && !(peer->uStaMask & direct))
      peerStepLocked(peer->uHandle, kPGDrivAll, 1);
    return;
  }
  if (drivType > kPGDrivUDP6 || peer->uDrivSel == kPGDrivSelRelay) return;
  if (!(peer->uStaMask & kPGPeerProbeAnswer)) {
    if (PGCnntAddr *c = peer->CnntFind(*addr)) {
      // Direct means an up UDP block without the relay flag, or an up LAN block. An address that
      // lacks both is asked again, since the driver has just reported it reachable.
      const bool directUp = [&] {
        for (uint32_t t : {kPGDrivUDP4, kPGDrivUDP6}) {
          if (c->BlockUp(t) && !(c->block[t].uFlag & kPGBlockRelay)) return true;
        }
        return c->BlockUp(kPGDrivLAN);
      }();
      if (!directUp) m_proto->CnntAddrRequest(*this, *peer, *c);
    }
  }
  if (!(peer->uStaMask & direct)) {
    peer->uPxyRetryInterval = 0;
    PostMsg3(kPGProcMsgPeerStep, peer->uHandle, drivType, 1);
  }
}

// ---- Intake ----

PGCnntAddr *CPGSocketProc::cnntAddrStatLocked(PGSockPeer &peer, const PGAddr &src, uint32_t drivType,
                                              uint32_t length) {
  // Null tells OnReceive not to pass the datagram up: the path conflicts with the driver
  // selection, the source is the current server's unlisted address, or no entry could be added.
  PGCnntAddr *c = peer.CnntFind(src);
  if (c) {
    if (!m_serverMode && drivType < kPGDrivCount) {
      const bool relayBlock = (c->block[drivType].uFlag & kPGBlockRelay) != 0;
      // A direct-only peer refuses TCP and relayed blocks; a relay-only peer refuses UDP unless
      // its block is marked as relayed.
      if (peer.uDrivSel == kPGDrivSelDirect && (drivType >= kPGDrivTCP || relayBlock)) return nullptr;
      if (peer.uDrivSel == kPGDrivSelRelay && drivType != kPGDrivTCP && !relayBlock) return nullptr;
    }
    c->uRecvBytes += length;
    c->uRecvSec = now();
    if (drivType < kPGDrivCount) c->block[drivType].uRecvSec = now();
    if (!(peer.uStaMask & kPGPeerProbeAnswer) && drivType < kPGDrivCount) {
      if (c->BlockUp(drivType)) {
        // The latest address to receive on an up block becomes the current one, and
        // sendClientLocked uses it for replies.
        peer.uCurCnntId = c->uCnntID;
      } else {
        m_proto->CnntAddrRequest(*this, peer, *c);
      }
    }
    if (now() - c->uReorderSec >= kReorderEvery) {
      const uint32_t id = c->uCnntID;
      // Stamped before the reorder, because c may no longer be valid afterwards; the saved id
      // finds the entry again.
      c->uReorderSec = now();
      m_proto->CnntReorder(*this, peer);
      c = peer.CnntFindId(id);  // the list may have moved
    }
    return c;
  }
  PGServerEntry *cur = m_station.CurrentServer();
  // The server gets its entry through PeerCnntSetPxyLocked, not by being learned from incoming
  // traffic.
  if (cur && pgSockAddrEqual(cur->addr, src)) {
    char text[64];
    pgAddrToStr(&src, text, sizeof(text));
    pgLogPrint(3, "SocketProc: SockPeerCnntAddrStat: add skip main, uInd=%u, szAddr=%s, uDrivType=%u",
               peer.uHandle >> 16, text, drivType);
    return nullptr;
  }
  uint32_t dropped = 0;
  c = m_peers.CnntAdd(peer, src, now(), &dropped);
  // Adding an entry can push out an older one. The session layer is told its id so that it stops
  // using it.
  if (dropped) PostMsg3(kPGProcMsgPathGone, peer.uSockId, dropped, 0);
  if (c) c->uRecvBytes = length;
  return c;
}

// Checks, unwraps and attributes one datagram, then passes it up. The result is not a delivery
// status: 1 means only that a server-mode peer is due for a keep-alive, and 0 covers both dropped
// and delivered.
uint32_t CPGSocketProc::OnReceive(uint32_t drivType, const PGAddr *from, PGSocketBuf *buf, uint32_t keepSec) {
  if (!m_running.load() || m_recvOff.load() || !from || !buf || !buf->pData) return 0;
  // Two bytes are needed for the version and kind read below. The sum is taken in 64 bits, so a
  // large offset cannot wrap round and pass the capacity test.
  if (buf->uLength < 2 || uint64_t(buf->uOffset) + buf->uLength > buf->uCapacity) return 0;
  const uint8_t *data = buf->pData + buf->uOffset;
  if (data[0] > kPGFrameVersionMax) return 0;
  if (data[1] >= kPGFrameKindControl) {
    // Only a server-mode driver hands control kinds up, for the server side.
    if (!m_serverMode) return 0;
    std::lock_guard lock(m_mutex);
    m_proto->OnServerControl(*this, drivType, *from, *buf);
    return 0;
  }
  PGAddr source = *from;
  const bool wrapped = data[1] == kPGFrameKindFwd;
  // On success source becomes the address named in the wrapper, while from stays the outer address
  // the datagram came from.
  if (wrapped && !pgFwdUnwrap(*buf, source)) return 0;
  // Read again through the buffer, because unwrapping leaves a different frame at its offset.
  const uint8_t kind = buf->pData[buf->uOffset + 1];

  uint32_t sockId = 0, cnntId = 0, result = 0;
  {
    std::lock_guard lock(m_mutex);
    if (kind >= kPGFrameKindPathFirst) {
      // Path messages end here and are not passed up; those shorter than 84 bytes are ignored.
      if (buf->uLength >= 84) m_proto->OnPathMsg(*this, drivType, source, *buf);
      return 0;
    }
    PGSockPeer *peer = m_peers.Get(m_peers.Find(source));
    if (peer) {
      sockId = peer->uSockId;
      peer->uLastRecvSec = now();
      if (m_serverMode) {
        // A keepSec of 0 turns this off. With 30, the result is 1 for the first datagram at least
        // 30 seconds after the previous mark, and the clock then starts again.
        if (keepSec && now() - peer->uKeepAliveSec >= keepSec) {
          result = 1;
          peer->uKeepAliveSec = now();
        }
      } else if (drivType == kPGDrivLAN) {
        if (!(peer->uStaMask & kPGPeerLan)) {
          peer->uStaMask |= kPGPeerLan;
          PostMsg3(kPGProcMsgPathChanged, sockId, 0, 0);
        }
        peer->uStaMask &= ~kPGPeerHalfTimeout;
        peer->uCtrlTimeoutStart = 0;
      } else {
        // A wrapped datagram names its sender in its head: it counts only on
        // a connect address the peer already has at its outer source.
        PGCnntAddr *c = wrapped ? peer->CnntFind(*from) : nullptr;
        if (wrapped) {
          c = c ? cnntAddrStatLocked(*peer, *from, drivType, buf->uLength) : nullptr;
        } else {
          c = cnntAddrStatLocked(*peer, source, drivType, buf->uLength);
        }
        peer->uStaMask &= ~kPGPeerHalfTimeout;
        // Hearing from a peer without a path shows that it can be reached, so requests go out now
        // instead of at the next retry. The branch below does the same when UDP arrives but the
        // peer has no UDP or relay path yet.
        if (!peer->HasPath()) {
          if (drivType == kPGDrivTCP) peer->uStaMask |= kPGPeerTcpReachable;
          m_proto->PeerCnntSendAll(*this, *peer);
        } else if (drivType <= kPGDrivUDP6 &&
                   !(peer->uStaMask & (kPGPeerPathUdp4 | kPGPeerPathUdp6 | kPGPeerPathRelay)) &&
                   peer->uDrivSel != kPGDrivSelRelay) {
          m_proto->PeerCnntSendAll(*this, *peer);
        }
        peer->uCtrlTimeoutStart = 0;
        // The datagram is dropped only here, after the timeout state is cleared: even on a refused
        // path it shows that the peer is alive.
        if (!c) return 0;
        cnntId = c->uCnntID;
      }
    } else if (!m_serverMode) {
      // An unknown sender is noted, yet its datagram still goes up, with sockId and cnntId both 0.
      m_proto->NoteIncoming(*this, source, *from);
    }
  }
  // Called after the lock is released so that the session layer does not run under m_mutex. This
  // is why sockId and cnntId were copied out of the peer record.
  m_up->SockEventData(&source, buf, sockId, cnntId, drivType);
  return result;
}

// ---- Send path ----

int CPGSocketProc::Send(uint32_t handle, PGSocketBuf *buf, uint32_t cnntId, uint32_t flags,
                        uint32_t *usedCnnt) {
  if (usedCnnt) *usedCnnt = 0;
  if (!m_running.load() || !buf) return kPGSockSendFailed;
  // The datagrams are prepared under the locks and leave after them.
  PGSockOutbox::Scope scope;
  if (PGSockOutbox *box = scope.Box(); box && buf->pData)
    box->SetItem(0, buf->pData + buf->uOffset, buf->uLength);
  int result;
  {
    std::lock_guard lock(m_mutex);
    result = sendLocked(handle, buf, cnntId, flags, usedCnnt);
  }
  PGSockOutbox *box = scope.Box();
  if (!box || box->Queued() == 0) return result;
  box->Flush();
  // While datagrams are queued, the result of sendLocked is provisional; Settle combines it with
  // what the flush achieved.
  return PGSockOutbox::Settle(box->Outcomes(1)[0], result);
}

void CPGSocketProc::SendBatch(PGSockSendItem *items, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    items[i].usedCnnt = 0;
    items[i].result = kPGSockSendFailed;
  }
  if (!m_running.load() || !items) return;
  PGSockOutbox::Scope scope;
  PGSockOutbox *box = scope.Box();
  {
    // One lock covers the preparation of the whole batch, and it is released before the flush.
    std::lock_guard lock(m_mutex);
    for (unsigned i = 0; i < count; ++i) {
      PGSockSendItem &it = items[i];
      // The item's datagram stays as it is until the flush: sent from it.
      if (box && it.buf && it.buf->pData)
        box->SetItem(i, it.buf->pData + it.buf->uOffset, it.buf->uLength);
      else if (box)
        box->SetItem(i);
      // An item without a buffer is not sent and keeps its failed result, but it still takes an
      // outbox slot so that outcomes and items share one index.
      if (it.buf) it.result = sendLocked(it.peer, it.buf, it.cnntId, it.flags, &it.usedCnnt);
    }
  }
  if (!box || box->Queued() == 0) return;
  box->Flush();
  const PGSockOutcome *outcomes = box->Outcomes(count);
  for (unsigned i = 0; i < count; ++i) items[i].result = PGSockOutbox::Settle(outcomes[i], items[i].result);
}

int CPGSocketProc::sendLocked(uint32_t handle, PGSocketBuf *buf, uint32_t cnntId, uint32_t flags,
                              uint32_t *usedCnnt) {
  PGSockPeer *peer = peerLocked(handle);
  if (!peer) return kPGSockSendFailed;
  if (m_serverMode) {
    if (peer->uMainKind > 1) return kPGSockSendFailed;
    const int sent = m_driv[peer->uMainKind]->Send(handle, &peer->main, buf, nullptr, 0);
    return sent >= 1 ? sent : kPGSockSendFailed;
  }
  // Client mode needs a path bit to send over connect addresses. Without one only the LAN is
  // tried, and otherwise the send starts a connect attempt.
  if (peer->HasPath()) return sendClientLocked(*peer, buf, cnntId, flags, usedCnnt);
  return sendNoPathLocked(*peer, buf);
}

int CPGSocketProc::sendClientLocked(PGSockPeer &peer, PGSocketBuf *buf, uint32_t cnntId, uint32_t flags,
                                    uint32_t *usedCnnt) {
  if (cnntId != 0 && cnntId != kCnntIdAny) {
    // The caller's id is used as it is only for a peer with the probe-answer bit. Otherwise the
    // address last heard from is used, whatever id was asked for.
    const uint32_t tryId = (peer.uStaMask & kPGPeerProbeAnswer) ? cnntId : peer.uCurCnntId;
    if (tryId != 0) {
      PGCnntAddr *c = peer.CnntFindId(tryId);
      if (c && c->AnyBlockUp()) {
        const int sent = sendSelectLocked(peer, *c, buf, flags);
        if (sent >= 1 || sent == kPGSockSendBlocked) {
          // The requested id is reported back even if another carried the datagram: asked for 5
          // with current id 9, it goes over 9 and 5 is returned.
          if (usedCnnt) *usedCnnt = cnntId;
          return sent;
        }
      } else if (!c && (peer.uStaMask & kPGPeerProbeAnswer)) {
        // The id the caller holds no longer exists, so the session layer is told before the scan
        // tries the remaining addresses.
        PostMsg3(kPGProcMsgPathGone, peer.uSockId, cnntId, 0);
      } else if (!c) {
        peer.uCurCnntId = 0;
      }
    }
  }
  int best = kPGSockSendFailed;
  uint32_t bestId = 0;
  // Normally a probe-answer peer gets one copy. Once half the timeout has passed, or without that
  // bit, the datagram goes out on each usable address to raise the chance that one arrives.
  const bool firstWins = (peer.uStaMask & kPGPeerProbeAnswer) && !(peer.uStaMask & kPGPeerHalfTimeout);
  for (size_t i = 0; i < peer.cnnt.size(); ++i) {
    if (!peer.cnnt[i].AnyBlockUp()) continue;
    const int sent = sendSelectLocked(peer, peer.cnnt[i], buf, flags);
    if (sent == kPGSockSendBlocked) {
      // The drivers' sockets are shared by every path: none would take it.
      if (usedCnnt) *usedCnnt = peer.cnnt[i].uCnntID;
      return sent;
    }
    // The strict comparison keeps the earlier address when two results are equal, so list order
    // decides.
    if (sent > best) {
      best = sent;
      bestId = peer.cnnt[i].uCnntID;
    }
    if (firstWins && sent >= 1) break;
  }
  const bool want = (flags & 1) != 0;
  // The caller's wish is compared with the stored bit, and the time is stamped only when it
  // changes. Repeating the same flag leaves uMultiChangeSec alone.
  if (want != ((peer.uStaMask & kPGPeerMultiWanted) != 0)) {
    peer.uStaMask ^= kPGPeerMultiWanted;
    peer.uMultiChangeSec = now();
  }
  if (usedCnnt) *usedCnnt = best >= 1 ? bestId : 0;
  return best >= 1 ? best : kPGSockSendFailed;
}

// Sends over one connect address by the first driver that fits the peer's selection, in the order
// UDP4, UDP6, TCP. Bit 2 of flags asks for an extra copy over TCP beside the UDP one.
int CPGSocketProc::sendSelectLocked(PGSockPeer &peer, PGCnntAddr &c, PGSocketBuf *buf, uint32_t flags) {
  const uint32_t sel = peer.uDrivSel;
  auto usable = [&](uint32_t drv) {
    if (!c.BlockUp(drv)) return false;
    const bool relay = (c.block[drv].uFlag & kPGBlockRelay) != 0;
    return sel == kPGDrivSelAny || (sel == kPGDrivSelDirect && !relay) || (sel == kPGDrivSelRelay && relay);
  };
  int sent;
  bool udp = true;
  if (usable(kPGDrivUDP4)) {
    sent = sendDataLocked(peer, c, kPGDrivUDP4, buf);
  } else if (usable(kPGDrivUDP6)) {
    sent = sendDataLocked(peer, c, kPGDrivUDP6, buf);
  } else if (c.BlockUp(kPGDrivTCP) && sel != kPGDrivSelDirect) {
    sent = sendDataLocked(peer, c, kPGDrivTCP, buf);
    udp = false;
  } else {
    return kPGSockSendFailed;
  }
  // The extra copy is sent only if TCP was heard from less than kTcpHeardSec ago: 3 seconds
  // qualifies, 4 does not.
  if (udp && (flags & 2) && sel != kPGDrivSelDirect && c.BlockUp(kPGDrivTCP) &&
      now() - c.block[kPGDrivTCP].uRecvSec < kTcpHeardSec) {
    const int viaTcp = sendDataLocked(peer, c, kPGDrivTCP, buf);
    // A failed or blocked TCP copy does not spoil the result of the UDP send.
    if (viaTcp >= 1) sent = viaTcp;
  }
  return sent >= 1 || sent == kPGSockSendBlocked ? sent : kPGSockSendFailed;
}

int CPGSocketProc::sendDataLocked(PGSockPeer &peer, PGCnntAddr &c, uint32_t drivType, PGSocketBuf *buf) {
  // Each driver gets the datagram as the session layer built it: the
  // wrapper goes into a copy of the buffer record, so a second send of the
  // same datagram is not wrapped twice.
  PGSocketBuf out = *buf;
  c.uSendSec = now();
  // The wrapper carries this station's main address, by which the receiver finds the peer record.
  // A main block needs none, as its outer source already is that address.
  if (!(c.block[drivType].uFlag & kPGBlockMain) && !pgFwdWrap(out, m_station.mainAddr))
    return kPGSockSendFailed;
  const PGAddr *proxy = nullptr;
  if (drivType == kPGDrivUDP4) {
    proxy = &peer.pxy4;
  } else if (drivType == kPGDrivUDP6) {
    proxy = &peer.pxy6;
  } else if (drivType == kPGDrivTCP) {
    // With both proxies known, the low bit of a random number picks one, spreading the load: an
    // odd value takes pxy4, an even one pxy6.
    proxy = addrSet(peer.pxy4) && addrSet(peer.pxy6) ? ((pgOsRand32() & 1) ? &peer.pxy4 : &peer.pxy6)
            : addrSet(peer.pxy4)                     ? &peer.pxy4
                                                     : &peer.pxy6;
  }
  if (proxy && !addrSet(*proxy)) proxy = nullptr;
  uint32_t sendFlags = 1;
  // The flag is cleared only when a UDP driver sends to one of the peer's own addresses of its
  // family. Other destinations, and TCP, keep 1.
  if (drivType <= kPGDrivUDP6 && ((peer.uMainKind == drivType && pgSockAddrEqual(c.addr, peer.main)) ||
                                  (peer.uAltKind == drivType && pgSockAddrEqual(c.addr, peer.altMain)))) {
    sendFlags = 0;
  }
  const int sent = m_driv[drivType]->Send(peer.uHandle, &c.addr, &out, proxy, sendFlags);
  // Blocked is handed back separately from failure and without a log line, because
  // sendClientLocked ends its scan on it.
  if (sent == kPGSockSendBlocked) return sent;
  if (sent < 1) {
    char text[64];
    pgAddrToStr(&c.addr, text, sizeof(text));
    pgLogDebug("CPGSocketProc::SendAtClientData: send to driver failed, uInd=%u, uCnntID=%u, szAddr=%s",
               peer.uHandle >> 16, c.uCnntID, text);
    return kPGSockSendFailed;
  }
  return sent;
}

int CPGSocketProc::sendNoPathLocked(PGSockPeer &peer, PGSocketBuf *buf) {
  auto lanSend = [&] {
    const int sent = m_driv[kPGDrivLAN]->Send(peer.uHandle, &peer.main, buf, nullptr, 0);
    return sent >= 1 ? sent : kPGSockSendFailed;
  };
  if (peer.uStaMask & kPGPeerLan) return lanSend();
  // A peer may turn up on the LAN after its record was made, so this is checked again before
  // starting a connect attempt.
  if (IPGSocketLANPriv *lan = lanPriv(); lan && lan->PrivIsLanPeer(peer.main)) {
    peer.uStaMask |= kPGPeerLan;
    PostMsg3(kPGProcMsgPathChanged, peer.uSockId, 0, 0);
    return lanSend();
  }
  const uint32_t ms = nowMs();
  // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
  // 0x10 it gives 32.
  if (peer.uNoPathCount != 0 && ms - peer.uNoPathKickMs < peer.uNoPathCount * kNoPathStepMs) {
    return kPGSockSendFailed;
  }
  peer.uNoPathKickMs = ms;
  peer.uNoPathCount = peer.uNoPathCount == 0 ? 1 : std::min(peer.uNoPathCount * 2, kNoPathCountMax);
  // A peer step relies on a server and a main address. If either is missing, the main connection
  // is requested first.
  if (m_station.CurrentServer() && m_station.HasMain()) {
    PostMsg3(kPGProcMsgPeerStep, peer.uHandle, kPGDrivAll, 1);
  } else {
    PostMsg3(kPGProcMsgMainConnect, 0, 0, 0);
  }
  // The datagram is not kept for later, so the caller has to send it again once a path exists.
  return kPGSockSendFailed;
}

// Server mode only: sends to an address without needing a peer record, passing handle 0 to the
// driver. Results below 1, blocked included, are reported as a plain failure.
int CPGSocketProc::SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) {
  if (!m_running.load() || !m_serverMode || !dst || !buf || drivType >= kPGDrivCount)
    return kPGSockSendFailed;
  std::lock_guard lock(m_mutex);
  const int sent = m_driv[drivType]->Send(0, dst, buf, nullptr, 0);
  return sent >= 1 ? sent : kPGSockSendFailed;
}
