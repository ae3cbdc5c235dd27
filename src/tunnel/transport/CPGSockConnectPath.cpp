// The connect protocol's path upkeep: the once-a-second timer, keep-alives
// 'P'/'Q', drop times, multipath extra connects and the through check.
#include "CPGSockConnect.h"
#include "PGSockConnectLog.h"
#include "pgUtil.h"

namespace {

// Both masks select path bits of a peer's uStaMask. CnntTimer folds them into a class with bit 0
// for direct and bit 1 for relayed, the same numbering recordPath uses for a single address
// record.
constexpr uint32_t kDirectBits = kPGPeerPathUdp4 | kPGPeerPathUdp6;
constexpr uint32_t kRelayBits = kPGPeerPathTcp | kPGPeerPathRelay;

bool udpDirectUp(const PGCnntAddr &c, uint32_t t) {
  return c.BlockUp(t) && !(c.block[t].uFlag & kPGBlockRelay);
}

// Bit 0: a UDP path without relay or a LAN path; bit 1: a relayed UDP or a TCP path.
uint32_t recordPath(const PGCnntAddr &c) {
  uint32_t path = 0;
  // One record can carry both bits: a direct UDP block plus a TCP block gives 3. PeerCnntCheck
  // therefore tests path == 2 for "relayed only" and treats 3 as direct.
  if (udpDirectUp(c, kPGDrivUDP4) || udpDirectUp(c, kPGDrivUDP6) || c.BlockUp(kPGDrivLAN)) path |= 1;
  if ((c.BlockUp(kPGDrivUDP4) && !udpDirectUp(c, kPGDrivUDP4)) ||
      (c.BlockUp(kPGDrivUDP6) && !udpDirectUp(c, kPGDrivUDP6)) || c.BlockUp(kPGDrivTCP))
    path |= 2;
  return path;
}

}  // namespace

// A zero result from the main check ends the tick, so no peer is stepped, no path ages and the
// relay driver stays as it is until there is a main peer handle.
void CPGSockConnect::CnntTimer(CPGSocketProc &proc) {
  const uint32_t mainPeer = CnntMainCheck(proc, kPGDrivAll, 0);
  if (mainPeer == 0) return;
  PGSockStation &st = proc.Station();
  bool relayNeeded = false;
  // The handles are copied and each one is looked up again, so a peer that went away during an
  // earlier step is skipped instead of being reached through a stale pointer.
  const std::vector<uint32_t> active = proc.Peers().Active();
  for (uint32_t h : active) {
    PGSockPeer *peer = proc.Peers().Get(h);
    if (!peer) continue;
    if (h == mainPeer) {
      // The main peer gets no path check in this loop. It only keeps the TCP driver from being
      // shut down while one of its addresses uses it.
      for (const PGCnntAddr &c : peer->cnnt) relayNeeded |= c.BlockUp(kPGDrivTCP);
      continue;
    }
    if (peer->onConnectList) {
      // Zero means the connect is still open, so the relay driver must stay available to it. Any
      // other value takes the peer off the connect list.
      if (PeerCnntStep(proc, *peer, kPGDrivAll, 0) == 0) {
        relayNeeded = true;
      } else {
        proc.Peers().ConnectRemove(h);
      }
    }
    // The step above may have changed the peer table, so the pointer is fetched afresh before the
    // path checks use it.
    peer = proc.Peers().Get(h);
    if (!peer || !peer->HasPath()) continue;
    // The class is taken before PeerCnntCheck, which may drop paths, so every record of the peer
    // is judged against the same starting state.
    const uint32_t pathClass =
        ((peer->uStaMask & kDirectBits) ? 1u : 0u) | ((peer->uStaMask & kRelayBits) ? 2u : 0u);
    if (PeerCnntCheck(proc, *peer, pathClass)) relayNeeded = true;
    if (PeerMultiPathCnnt(proc, *peer)) relayNeeded = true;
  }
  const uint32_t now = proc.Second();
  // The idle relay driver closes only when no peer needed it in this tick and its stored second is
  // more than 14 s old: with 100 stored, that is from second 115 on.
  if (!relayNeeded && (st.drivFlag[kPGDrivTCP] & kPGDrivEnabled) && now != 0 &&
      now - st.drivSec[kPGDrivTCP] > 14) {
    pgLogDebug("CPGSocketProc::SockDrivAddrClean: uDrivType=%u", 2u);
    st.DrivAddrRemove(kPGDrivTCP, now);
    st.drivFlag[kPGDrivTCP] &= ~(kPGDrivHasAddr | kPGDrivEnabled);
    if (IPGSocketDriv *driv = proc.Driver(kPGDrivTCP)) driv->Enable(0);
    st.drivSec[kPGDrivTCP] = 0;
  }
}

namespace {

// Drops driver blocks whose local driver address is gone; true when one was.
bool addrDrivCheck(PGSockStation &st, PGCnntAddr &c) {
  bool cleared = false;
  const uint32_t udp = c.BlockUp(kPGDrivUDP4) ? kPGDrivUDP4 : kPGDrivUDP6;
  for (uint32_t t : {udp, uint32_t(kPGDrivTCP)}) {
    PGCnntBlock &b = c.block[t];
    // A block is tied to its local driver address by cookie. Learned blocks and blocks with cookie
    // 0 are left alone, since the lookup cannot judge them.
    if ((b.uFlag & kPGBlockUp) && !(b.uFlag & kPGBlockLearned) && b.uCookie &&
        !st.DrivAddrFindCookie(b.uCookie)) {
      b = PGCnntBlock{};
      cleared = true;
    }
  }
  // With no block up the record's flags go too. Bit 2 would otherwise keep the address out of the
  // extra UDP sends in PeerMultiPathCnnt.
  if (!c.AnyBlockUp()) c.uFlag = 0;
  return cleared;
}

}  // namespace

// Judges each record in one pass and only collects the addresses to remove, because freeing
// records inside the loop would change the list being walked. The result is 1 whenever no path
// survives, so the relay driver stays up for a reconnect.
uint32_t CPGSockConnect::PeerCnntCheck(CPGSocketProc &proc, PGSockPeer &peer, uint32_t pathClass) {
  const uint32_t now = proc.Second();
  const bool answersP = peer.uStaMask & kPGPeerProbeAnswer;
  bool changed = false, alive = false;
  uint32_t relayNeeded = 0;
  PGAddr direct{}, relayed{};
  bool haveDirect = false, haveRelayed = false;
  std::vector<PGAddr> drop, free;
  for (PGCnntAddr &c : peer.cnnt) {
    changed |= addrDrivCheck(proc.Station(), c);
    const uint32_t path = recordPath(c);
    bool dropIt = false;
    // For peers never seen to use 'P' or 'Q', silence counts only while this side is sending. Last
    // send at 100, last receive at 80: at 106 the ages are 6 and 26, so the path drops. An idle
    // path, 10 s or more without a send, is kept.
    auto silentDrop = [&] {
      return now - c.uSendSec >= 5 && now - c.uSendSec <= 9 && now - c.uRecvSec >= 26;
    };
    if (path == 2) {
      // A relayed path beside a working direct one gets no keep-alive here and ages out after 15 s
      // without a send or 16 s without a receive. Relay-only selection and multipath mode 2 are
      // exempt.
      if ((pathClass & 1) && peer.uDrivSel != kPGDrivSelRelay && peer.uMultiMode != 2) {
        dropIt = now - c.uSendSec > 14 || now - c.uRecvSec > 15;
      } else if (answersP) {
        // activeSend stamps uSendSec when it sends, which spaces the probes at least 5 s apart. A
        // path last heard at 100 is dropped at 116.
        if (now - c.uSendSec >= 5) activeSend(proc, peer, c, false);
        dropIt = now - c.uRecvSec >= 16;
      } else {
        dropIt = silentDrop();
      }
      if (!dropIt && c.BlockUp(kPGDrivTCP)) relayNeeded = 1;
    } else if (path & 1) {
      if (answersP) {
        if (now - c.uSendSec >= 5) activeSend(proc, peer, c, false);
        dropIt = now - c.uRecvSec >= 16;
      } else {
        dropIt = silentDrop();
      }
      if (!dropIt && peer.uDrivSel == kPGDrivSelRelay && c.BlockUp(kPGDrivTCP)) relayNeeded = 1;
    } else {
      // Records without a path are failed or untried candidates. They are freed 30 s after the
      // last send and never count as alive.
      if (now - c.uSendSec >= 30) free.push_back(c.addr);
      continue;
    }
    if (dropIt) {
      // The notice must precede cnntFree, as it reads the driver blocks and cookies of this
      // record.
      drivAddrChangeSend(proc, peer, c);
      drop.push_back(c.addr);
      continue;
    }
    alive = true;
    if ((path & 1) && !haveDirect) {
      direct = c.addr;
      haveDirect = true;
    } else if ((path & 2) && !haveRelayed) {
      relayed = c.addr;
      haveRelayed = true;
    }
  }
  for (const PGAddr &a : drop) cnntFree(proc, peer, a);
  for (const PGAddr &a : free) cnntFree(proc, peer, a);
  changed |= !drop.empty();
  if (changed) {
    // The bits are rebuilt after the frees so that they describe the surviving records. Freed
    // candidates alone do not set changed, since they carried no path.
    peer.PathBitsRecompute();
    proc.PostMsg3(kPGProcMsgPeerStep, peer.uHandle, kPGDrivAll, alive ? 0 : 1);
    if (haveDirect || haveRelayed) PeerCheckThrough(proc, peer, haveDirect ? direct : relayed, false);
  }
  return alive ? relayNeeded : 1;
}

uint32_t CPGSockConnect::PeerMultiPathCnnt(CPGSocketProc &proc, PGSockPeer &peer) {
  if (peer.uMultiMode == 0) return 0;
  const uint32_t now = proc.Second();
  const uint32_t wanted = peer.uStaMask & kPGPeerMultiWanted, on = peer.uStaMask & kPGPeerMultiA;
  // Switching waits until the last change of the wanted state is 10 s old, in both directions: a
  // change at 100 takes effect at 110 at the earliest, so brief flips have no effect.
  if (wanted && !on && now - peer.uMultiChangeSec > 9) {
    peer.uStaMask |= kPGPeerMultiA;
    peer.uMultiStartSec = now;
    pgCnntLog(3, "SockPeerMultiPathCnnt, MultiPath On, uInd=%u", peer.uHandle >> 16);
  } else if (!wanted && on && now - peer.uMultiChangeSec > 9) {
    peer.uStaMask &= ~kPGPeerMultiA;
    peer.uMultiStartSec = 0;
    pgCnntLog(3, "SockPeerMultiPathCnnt, MultiPath Off, uInd=%u", peer.uHandle >> 16);
  }
  // Extra connects run for 30 s after switching on: with a start at 100, the last round is at 129.
  // Multipath itself stays on afterwards.
  if (!(peer.uStaMask & kPGPeerMultiA) || now - peer.uMultiStartSec > 29) return 0;
  const uint32_t mask = peer.uStaMask;
  const bool both = (mask & kDirectBits) && (mask & kRelayBits);
  const bool tcpWanted =
      !(mask & kPGPeerPathRelay) && peer.uMultiMode == 2 && peer.uDrivSel != kPGDrivSelDirect;
  uint32_t result = 0;
  auto extraUdp = [&](uint32_t drivType, uint32_t bit) {
    // A family that already has a path needs no more UDP requests. It is also the only place that
    // sets result, so the TCP round below starts only once some UDP path is up.
    if (mask & bit) {
      if (tcpWanted) result = 1;
      return;
    }
    if (peer.uDrivSel == kPGDrivSelRelay) return;
    // Bit 1 becomes 0x20 in the request, which keeps the peer from probing back and makes
    // onReplyDown ignore the listed addresses. Bit 0 asks for a relay and is left out when a
    // relayed path exists.
    const uint32_t flags = (mask & kPGPeerPathRelay) ? 2 : 3;
    if (peer.uStaMask & kPGPeerShortForm) {
      pxySendEach(proc, peer, drivType, flags);
    } else if (!both) {
      const bool ask = !peer.HasPath() && now - peer.uCnntStartSec >= proc.RelayAskDelay();
      pxySendMsg(proc, peer, drivType, flags | (ask ? 1 : 0));
    }
    const unsigned family = drivType == kPGDrivUDP4 ? kPgAddrIPv4 : kPgAddrIPv6;
    for (PGCnntAddr &c : peer.cnnt) {
      if (!c.AnyBlockUp() && !(c.uFlag & 2) && pgAddrType(&c.addr) == family)
        cnntSendMsg(proc, peer, drivType, c, false);
    }
  };
  extraUdp(kPGDrivUDP4, kPGPeerPathUdp4);
  extraUdp(kPGDrivUDP6, kPGPeerPathUdp6);
  if (result == 0) return 0;
  // Even when the driver cannot be enabled the result stays 1, so CnntTimer does not count the
  // relay as unneeded.
  if (!enableDriv(proc, kPGDrivTCP)) return result;
  if (peer.uStaMask & kPGPeerShortForm) {
    pxySendEach(proc, peer, kPGDrivTCP, 3);
  } else if (!both) {
    pxySendMsg(proc, peer, kPGDrivTCP, 3);
  }
  for (PGCnntAddr &c : peer.cnnt) {
    if (!c.AnyBlockUp()) cnntSendMsg(proc, peer, kPGDrivTCP, c, true);
  }
  return result;
}

// Private addresses are classified by the address alone. For others the UDP driver is asked first,
// and if it leaves kind at 0 the value follows from which block is up: for UDP4, 16 when relayed,
// 7 for the peer's main address and 8 for another.
void CPGSockConnect::PeerCheckThrough(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr, bool force) {
  PGCnntAddr *c = peer.CnntFind(addr);
  if (!c || !c->AnyBlockUp()) return;
  uint32_t kind = 0;
  const unsigned type = pgAddrType(&addr);
  if (type == kPgAddrIPv6 && !pgAddrIsPublic(&addr)) {
    kind = 36;
  } else if (type == kPgAddrIPv4 && !pgAddrIsPublic(&addr)) {
    kind = 12;
  } else {
    PGAddr local{}, remote{}, relay{};
    if (udpDirectUp(*c, kPGDrivUDP4))
      proc.Driver(kPGDrivUDP4)->GetAddrInfo(peer.uHandle, &addr, &kind, &local, &remote, &relay);
    if (kind == 0 && udpDirectUp(*c, kPGDrivUDP6))
      proc.Driver(kPGDrivUDP6)->GetAddrInfo(peer.uHandle, &addr, &kind, &local, &remote, &relay);
    if (kind == 0) {
      if (c->BlockUp(kPGDrivUDP4)) {
        kind = !udpDirectUp(*c, kPGDrivUDP4) ? 16 : isFamilyMain(peer, addr) ? 7 : 8;
      } else if (c->BlockUp(kPGDrivUDP6)) {
        kind = udpDirectUp(*c, kPGDrivUDP6) ? 32 : 40;
      } else if (c->BlockUp(kPGDrivTCP)) {
        kind = type == kPgAddrIPv6 ? 40 : type == kPgAddrIPv4 ? 16 : 0;
        if (kind == 0) pgCnntLog(3, "SockPeerCheckThrough: uInd=%u, no relay ip ver", peer.uHandle >> 16);
      } else {
        pgCnntLog(3, "SockPeerCheckThrough: uInd=%u, CnntAddr not enable", peer.uHandle >> 16);
      }
    }
  }
  // An unclassified path keeps its stored kind and reports nothing, even when force is set.
  if (kind == 0) return;
  bool bestChanged = false;
  if (kind != c->uThrough) {
    c->uThrough = kind;
    proc.PostMsg3(kPGProcMsgPathAdd, peer.uSockId, c->uCnntID, pgThroughCost(kind));
    uint32_t best = 0, bestCost = 0;
    bool first = true;
    for (const PGCnntAddr &r : peer.cnnt) {
      // The cheapest record wins, and on equal cost the earlier one stays, so the result depends
      // on list order only for ties.
      const uint32_t cost = pgThroughCost(r.uThrough);
      if (first || cost < bestCost) {
        best = r.uThrough;
        bestCost = cost;
        first = false;
      }
    }
    if (best != peer.uBestThrough) {
      peer.uBestThrough = best;
      bestChanged = true;
    }
  }
  if (force || bestChanged) proc.PostMsg3(kPGProcMsgPathChanged, peer.uSockId, 0, 0);
}

void CPGSockConnect::activeSend(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &c, bool forced) {
  const uint32_t now = proc.Second();
  // A path heard within the last 4 s needs no probe. uSendSec is left untouched then, so the
  // caller tries again at the next tick.
  if (!forced && now - c.uRecvSec <= 4) return;
  const uint32_t flags = isFamilyMain(peer, c.addr) ? 0 : 1;
  PGPathMsg msg;
  msg.kind = kPGPathActive;
  msg.flag = uint8_t(flags);
  msg.srcMain = proc.Station().mainAddr;
  msg.dstMain = peer.main;
  for (uint32_t t = 0; t < kPGDrivCount; ++t) {
    if (!c.BlockUp(t)) continue;
    if (sendMsg(proc, t, peer.uHandle, c.addr, msg, peerProxy(peer, t), flags) < 0) {
      pgLogDebug("CPGSocketProc::SockCnntActiveSend: send to driver failed, uDrivType=%u", t);
      // A failed TCP send clears the block only if the driver is disabled. Other failures leave
      // the path to the silence timeout in PeerCnntCheck.
      if (t == kPGDrivTCP && !(proc.Station().drivFlag[kPGDrivTCP] & kPGDrivEnabled)) {
        c.block[t].uFlag &= ~kPGBlockUp;
        c.block[t].uCookie = 0;
      }
    }
  }
  c.uSendSec = now;
}

void CPGSockConnect::drivAddrChangeSend(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &c) {
  const uint32_t now = proc.Second();
  for (uint32_t t = 0; t < kPGDrivCount; ++t) {
    const PGCnntBlock &b = c.block[t];
    if (!(b.uFlag & (kPGBlockUp | kPGBlockSeen))) continue;
    const PGDrivAddr *d = proc.Station().DrivAddrFindCookie(b.uCookie);
    if (!b.uCookie || !d) continue;
    // The notice is withheld while another record of this peer uses the same local address and was
    // heard less than 15 s ago, because that address still serves the peer.
    bool shared = false;
    for (const PGCnntAddr &o : peer.cnnt) {
      if (&o == &c) continue;
      const PGCnntBlock &ob = o.block[t];
      if (ob.uCookie == b.uCookie && (ob.uFlag & (kPGBlockUp | kPGBlockSeen)) && now - ob.uRecvSec < 15)
        shared = true;
    }
    if (shared) continue;
    const PGAddr local = d->addr;
    // The notice goes out twice because a datagram can be lost and PeerCnntCheck frees the record
    // right after, leaving nothing to retry from.
    dropSend(proc, peer, t, c, local);
    dropSend(proc, peer, t, c, local);
  }
}

void CPGSockConnect::onActive(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                              const PGPathMsg &msg) {
  PGSockPeer *peer = peerOf(proc, msg.srcMain);
  if (!peer) return;
  // Receiving a 'P' proves the peer knows these messages, so PeerCnntCheck changes from its
  // silence rule to active probing.
  peer->uStaMask |= kPGPeerProbeAnswer;
  bool sendB = false;
  uint32_t id = 0;
  if (PGCnntAddr *c = peer->CnntFind(src)) {
    c->uRecvSec = c->block[drivType].uRecvSec = proc.Second();
    id = c->uCnntID;
    if (!c->AnyBlockUp()) {
      sendB = !peer->onConnectList;
    } else {
      // The reply below counts as traffic on this path, so the next probe of this side is put off.
      c->uSendSec = proc.Second();
    }
    CnntReorder(proc, *peer);
  }
  PGPathMsg reply;
  reply.kind = kPGPathActiveReply;
  // The requester's main address stays in srcMain and this station's goes into dstMain, which is
  // the field onActiveReply uses to find the peer.
  reply.srcMain = msg.srcMain;
  reply.dstMain = proc.Station().mainAddr;
  sendMsg(proc, drivType, 0, src, reply, nullptr, msg.flag & 0x01);
  if (sendB) {
    // The record is found again by ID, because the pointer from before CnntReorder may no longer
    // refer to it.
    if (PGCnntAddr *c = peer->CnntFindId(id)) cnntAddrSend(proc, *peer, *c);
  }
}

void CPGSockConnect::onActiveReply(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                   const PGPathMsg &msg) {
  PGSockPeer *peer = peerOf(proc, msg.dstMain);
  if (!peer) return;
  peer->uStaMask |= kPGPeerProbeAnswer;
  if (PGCnntAddr *c = peer->CnntFind(src)) {
    // Only receive times move here. uSendSec was already set when the 'P' went out.
    c->uRecvSec = c->block[drivType].uRecvSec = proc.Second();
    CnntReorder(proc, *peer);
  }
}
