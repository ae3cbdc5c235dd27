// The connect protocol's exchanges through the servers: the connect step,
// the proxy requests 'D' (long and short form) and, at the peer and back at
// the requester, the relayed 'E' and 'G'.
#include <algorithm>
#include <cstring>

#include "CPGSockConnect.h"
#include "PGSockConnectLog.h"

namespace {

// Ports and flags are ignored. The short form uses this to tell whether the peer's server is the
// same host as the current one.
bool sameIp(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0;
}

// Walks the station's driver addresses after the one whose cookie is
// cursor (from the head when 0 or gone), moving the cursor along; at the
// end of the list the cursor goes back to 0 and the walk stops. visit
// returns true to stop early.
template <typename Visit>
void drivWalk(const std::vector<PGDrivAddr> &addrs, uint32_t &cursor, Visit visit) {
  size_t i = 0;
  if (cursor != 0) {
    for (size_t k = 0; k < addrs.size(); ++k) {
      if (addrs[k].uCookie == cursor) {
        i = k + 1;
        break;
      }
    }
  }
  for (; i < addrs.size(); ++i) {
    // The cursor moves before the visit, so the address that stops the walk counts as done. With
    // cookies 5, 8, 9 and a stop at 8, the next walk starts at 9 and then resets to 0.
    cursor = addrs[i].uCookie;
    if (visit(addrs[i])) return;
  }
  cursor = 0;
}

// onRequestDown takes codes 1 and 5 as a wish for a relay; 6 stands for no usable family and does
// not count as one.
uint8_t relayCode(const PGDrivAddr &d) {
  if (d.uDrivType == kPGDrivUDP4) return 1;
  if (d.uDrivType == kPGDrivUDP6) return 5;
  if (d.uDrivType == kPGDrivTCP) {
    const unsigned type = pgAddrType(&d.addr);
    return type == kPgAddrIPv4 ? 1 : type == kPgAddrIPv6 ? 5 : 6;
  }
  return 6;
}

}  // namespace

// Finds the active server of the UDP family the main driver does not use. The list builders mark
// the local address equal to it with flag 2. With any other main driver the result is empty and
// nothing gets marked.
PGAddr CPGSockConnect::compareAddr(CPGSocketProc &proc) const {
  PGSockStation &st = proc.Station();
  uint32_t other = kPGDrivNone;
  if (st.mainDriv == kPGDrivUDP4) other = kPGDrivUDP6;
  if (st.mainDriv == kPGDrivUDP6) other = kPGDrivUDP4;
  PGAddr out{};
  if (other == kPGDrivNone) return out;
  for (unsigned i = 0; i < st.ActiveCount(); ++i) {
    const PGServerEntry *e = st.ActiveEntry(i);
    if (e && e->uFamily == other) return e->addr;
  }
  return out;
}

// ---- Requester side ----

void CPGSockConnect::pxyDeliver(CPGSocketProc &proc, PGSockPeer &peer, const PGPathMsg &msg, bool tcpOffered,
                                bool ipOnly) {
  // Picks the driver for each of the peer's server addresses. The family of the station's main
  // address goes over the main driver, the other over its own UDP driver, and a second copy may go
  // over TCP.
  PGSockStation &st = proc.Station();
  const bool p4 = pgAddrType(&peer.pxy4) == kPgAddrIPv4, p6 = pgAddrType(&peer.pxy6) == kPgAddrIPv6;
  uint32_t d4 = p4 ? kPGDrivUDP4 : kPGDrivNone, d6 = p6 ? kPGDrivUDP6 : kPGDrivNone;
  if (st.mainDriv < kPGDrivCount) {
    if (pgAddrType(&st.mainAddr) == kPgAddrIPv4) d4 = st.mainDriv;
    if (pgAddrType(&st.mainAddr) == kPgAddrIPv6) d6 = st.mainDriv;
  }
  uint32_t e4 = kPGDrivNone, e6 = kPGDrivNone;
  const PGServerEntry *cur = st.CurrentServer();
  // The TCP copy is considered only for a peer server other than the current one. The long form
  // compares the full address, the short form just the IP bytes.
  if ((st.drivFlag[kPGDrivTCP] & kPGDrivEnabled) && cur) {
    auto differs = [&](const PGAddr &p) {
      return ipOnly ? !sameIp(p, cur->addr) : !pgSockAddrEqual(p, cur->addr);
    };
    if (p4 && differs(peer.pxy4)) e4 = kPGDrivTCP;
    if (p6 && differs(peer.pxy6)) e6 = kPGDrivTCP;
  }
  auto send = [&](uint32_t drivType, const PGAddr &dst, uint32_t flags) {
    if (drivType >= kPGDrivCount) return;
    // The bit is set only if a request listing a TCP address really left. onReplyDown later trades
    // it for kPGPeerTcpReachable.
    if (sendMsg(proc, drivType, 0, dst, msg, nullptr, flags) > 0 && tcpOffered)
      peer.uStaMask |= kPGPeerPxyTcpSent;
  };
  if (p4) {
    send(d4, peer.pxy4, 1);
    // When the main driver is TCP both choices can be the same driver, and this test avoids
    // sending the request twice.
    if (e4 != d4) send(e4, peer.pxy4, 0);
  }
  if (p6 && d6 != d4) {
    send(d6, peer.pxy6, 0);
    if (e6 != d6) send(e6, peer.pxy6, 0);
  }
}

uint32_t CPGSockConnect::pxySendMsg(CPGSocketProc &proc, PGSockPeer &peer, uint32_t filter, uint32_t flags) {
  PGSockStation &st = proc.Station();
  if (pgAddrType(&peer.pxy4) != kPgAddrIPv4 && pgAddrType(&peer.pxy6) != kPgAddrIPv6) return 0;
  // With a main driver chosen but no main address known yet, the request would carry an empty
  // sender, so nothing is sent.
  if (st.mainDriv < kPGDrivCount && pgWireAddrEmpty(st.mainAddr)) return 0;
  PGPathMsg msg;
  msg.kind = kPGPathPxyRequest;
  msg.longForm = true;
  // Bit 0 of flags becomes 0x10, the relay wish, unless the peer is set to direct only. Bit 1
  // becomes 0x20, which suppresses probing at the other end.
  if ((flags & 1) && peer.uDrivSel != kPGDrivSelDirect) msg.flag |= 0x10;
  if (flags & 2) msg.flag |= 0x20;
  msg.srcMain = st.mainAddr;
  if (st.mainDriv == kPGDrivTCP) {
    msg.flag |= 0x01;
    msg.srcMain.usFlag |= 1;
  }
  msg.dstMain = peer.main;
  const PGAddr cmp = compareAddr(proc);
  bool tcp = false;
  // The cursor lives in the peer, so a long address list is spread over several requests. With 15
  // usable addresses and room for 12, the first request carries 12 and the next the other 3.
  drivWalk(st.DrivAddrs(), peer.uDrivCursor, [&](const PGDrivAddr &d) {
    // The main address already travels in srcMain and would only waste a slot.
    if (pgSockAddrEqual(d.addr, st.mainAddr)) return false;
    if (d.uDrivType == kPGDrivTCP &&
        (peer.uDrivSel == kPGDrivSelDirect || !(peer.uStaMask & kPGPeerRelayWanted)))
      return false;
    // Values up to 3 select a single driver; anything larger lets all drivers through.
    if (filter <= 3 && filter != d.uDrivType) return false;
    PGAddr entry = d.addr;
    // Local flag bits must not reach the wire, so the copy starts from zero and gets only the
    // marks set here.
    entry.usFlag = 0;
    if (d.uDrivType == kPGDrivTCP) {
      entry.usFlag |= 1;
      msg.flag |= 0x01;
      tcp = true;
    } else if (!pgWireAddrEmpty(cmp) && pgSockAddrEqual(cmp, d.addr)) {
      entry.usFlag |= 2;
    }
    msg.list[msg.listCount++] = entry;
    return msg.listCount >= kPGPathListMax;
  });
  pxyDeliver(proc, peer, msg, tcp, false);
  char text[64];
  pgAddrToStr(&peer.main, text, sizeof(text));
  pgCnntLog(2, "SockCnntPxySendMsg: AddrDstMain=%s", text);
  return 1;
}

// The short form has room for one address besides the main one, so pxySendEach calls this once per
// local address.
void CPGSockConnect::pxySendOne(CPGSocketProc &proc, PGSockPeer &peer, const PGDrivAddr &local,
                                uint32_t flags) {
  PGSockStation &st = proc.Station();
  if (pgAddrType(&peer.pxy4) != kPgAddrIPv4 && pgAddrType(&peer.pxy6) != kPgAddrIPv6) return;
  PGPathMsg msg;
  msg.kind = kPGPathPxyRequest;
  if (flags & 1) {
    msg.flag |= 0x10;
    msg.relay = relayCode(local);
  }
  if (flags & 2) msg.flag |= 0x20;
  msg.srcMain = st.mainAddr;
  if (st.mainDriv == kPGDrivTCP) {
    msg.flag |= 0x01;
    msg.srcMain.usFlag |= 1;
  }
  msg.dstMain = peer.main;
  bool tcp = false;
  // If the local address is the main one, the request goes without a tunnel address and 0x02 stays
  // clear.
  if (!pgSockAddrEqual(local.addr, st.mainAddr)) {
    msg.flag |= 0x02;
    msg.srcTunnel = local.addr;
    if (local.uDrivType == kPGDrivTCP) {
      msg.srcTunnel.usFlag |= 1;
      msg.flag |= 0x01;
      tcp = true;
    }
  }
  pxyDeliver(proc, peer, msg, tcp, true);
}

void CPGSockConnect::pxySendEach(CPGSocketProc &proc, PGSockPeer &peer, uint32_t filter, uint32_t flags) {
  const uint32_t now = proc.Second();
  // After 5 s without a path every short-form request also asks for a relay: for a connect begun
  // at 100, from 105 on.
  if (!peer.HasPath() && now - peer.uCnntStartSec >= 5) flags |= 1;
  const std::vector<PGDrivAddr> addrs = proc.Station().DrivAddrs();
  auto each = [&](uint32_t drivType, bool (*extra)(const PGDrivAddr &, uint32_t)) {
    for (const PGDrivAddr &d : addrs) {
      if (d.uDrivType == drivType && extra(d, flags)) pxySendOne(proc, peer, d, flags);
    }
  };
  // Bit 4 limits the UDP requests to public local addresses. PeerCnntStep sets it once the first
  // tries have brought no path.
  auto udpOk = [](const PGDrivAddr &d, uint32_t f) { return pgAddrIsPublic(&d.addr) || !(f & 4); };
  if (!(peer.uStaMask & kPGPeerPathUdp4) && (filter == kPGDrivUDP4 || filter > 3)) each(kPGDrivUDP4, udpOk);
  if (!(peer.uStaMask & kPGPeerPathUdp6) && (filter == kPGDrivUDP6 || filter > 3)) each(kPGDrivUDP6, udpOk);
  // TCP addresses are offered only when a relay is allowed and wanted and no TCP path exists. Bit
  // 8, set while retrying from a relayed path, holds them back as well.
  if (peer.uDrivSel != kPGDrivSelDirect && !(flags & 8) && (peer.uStaMask & kPGPeerRelayWanted) &&
      !(peer.uStaMask & kPGPeerPathTcp) && (filter == kPGDrivTCP || filter > 3))
    each(kPGDrivTCP, [](const PGDrivAddr &, uint32_t) { return true; });
}

uint32_t CPGSockConnect::PeerCnntStep(CPGSocketProc &proc, PGSockPeer &peer, uint32_t filter,
                                      uint32_t restart) {
  // A result of 1 means nothing is left to do, and CnntTimer then takes the peer off the connect
  // list. Zero keeps it there, also when this call sent nothing.
  if (proc.ServerMode()) return 1;
  PGSockStation &st = proc.Station();
  const uint32_t now = proc.Second();
  const uint32_t direct = kPGPeerPathUdp4 | kPGPeerPathUdp6, relay = kPGPeerPathTcp | kPGPeerPathRelay;
  // The floor of 1 matters because the interval is doubled: a base of 0 would stay 0 and retry on
  // every tick.
  const uint32_t base = std::max<uint32_t>(proc.PxyRetryBase(), 1);
  uint32_t flags = 0;
  if ((peer.uStaMask & direct) && (peer.uStaMask & relay)) return 1;
  // With only a relayed path the step keeps looking for a direct one, at growing intervals. A base
  // of 10 gives 10, 20, 40, 80, 160 and then 180 s.
  if (peer.uStaMask & relay) {
    if (peer.uDrivSel == kPGDrivSelRelay) return 1;
    // Clearing the interval lets this call send at once and makes the next timer step pass the
    // wait as well.
    if (restart) {
      peer.uPxyRetryInterval = 0;
    } else {
      if (now - peer.uPxyRetrySec < peer.uPxyRetryInterval) return 0;
      peer.uPxyRetrySec = now;
      peer.uPxyRetryInterval =
          peer.uPxyRetryInterval == 0 ? base : std::min<uint32_t>(peer.uPxyRetryInterval * 2, 180);
      // Hole punch toward every public IPv4 candidate through the peer's server.
      if (pgAddrType(&peer.pxy4) == kPgAddrIPv4) {
        for (const PGCnntAddr &c : peer.cnnt) {
          if (pgAddrType(&c.addr) != kPgAddrIPv4 || !pgAddrIsPublic(&c.addr)) continue;
          for (int i = 0; i < 3; ++i) {
            uint8_t poke[4] = {0, 127, 0, 0};
            PGSocketBuf buf{poke, 0, sizeof(poke), sizeof(poke)};
            proc.Driver(kPGDrivUDP4)->Send(peer.uHandle, &c.addr, &buf, &peer.pxy4, 0);
          }
        }
      }
      // Bit 8 leaves out TCP, since a relay already works. Bit 4 joins once the interval exceeds
      // twice the base: with a base of 10, intervals 10 and 20 give 8, and 40 gives 12.
      flags = 2 * base < peer.uPxyRetryInterval ? 12 : 8;
    }
    if (filter == kPGDrivTCP && proc.RelayDelay() && now - peer.uCnntStartSec >= proc.RelayDelay())
      peer.uStaMask |= kPGPeerRelayWanted;
  } else if (peer.uStaMask & direct) {
    // A direct path ends the connect unless the peer is set to relay only. In that case requests
    // go on until a relayed path is up as well.
    if (peer.uDrivSel != kPGDrivSelRelay) return 1;
  } else if (restart) {
    peer.uRelayTryCount = 0;
    peer.uPxyRetryInterval = 0;
  } else {
    // After 29 tries without a path the step goes quiet but still returns 0, so the peer stays on
    // the connect list until a restart resets the count. From the fifth try on, flag 4 is passed.
    if (++peer.uRelayTryCount > 29) return 0;
    flags = peer.uRelayTryCount > 4 ? 4 : 0;
    // A delay of 0 turns this timer off, and the relay wish then has to come from elsewhere.
    if (proc.RelayDelay() && now - peer.uCnntStartSec >= proc.RelayDelay())
      peer.uStaMask |= kPGPeerRelayWanted;
  }
  if (peer.uDrivSel != kPGDrivSelDirect && (peer.uStaMask & kPGPeerRelayWanted)) enableDriv(proc, kPGDrivTCP);
  (void)st;
  if (peer.uStaMask & kPGPeerShortForm) {
    pxySendEach(proc, peer, filter, flags);
  } else {
    // The relay request waits for RelayAskDelay seconds without a path, which gives direct paths a
    // chance first.
    const bool ask = !peer.HasPath() && now - peer.uCnntStartSec >= proc.RelayAskDelay();
    pxySendMsg(proc, peer, filter, ask ? 1 : 0);
  }
  return 0;
}

// ---- At the peer: the request relayed down ----

void CPGSockConnect::fillList(CPGSocketProc &proc, PGSockPeer *peer, const PGAddr &requester, PGPathMsg &msg,
                              uint32_t max, const bool *families, uint8_t tcpFlag) {
  PGSockStation &st = proc.Station();
  const PGAddr cmp = compareAddr(proc);
  const uint32_t drivSel = peer ? peer->uDrivSel : kPGDrivSelAny;
  auto take = [&](const PGDrivAddr &d) {
    if (pgSockAddrEqual(d.addr, st.mainAddr)) return false;
    const unsigned type = pgAddrType(&d.addr);
    // Only families the requester itself offered are answered, as it could not use the others.
    if (type > kPgAddrIPv6 || !families[type]) return false;
    if (d.uDrivType == kPGDrivTCP && drivSel == kPGDrivSelDirect) return false;
    PGAddr entry = d.addr;
    entry.usFlag = 0;
    if (d.uDrivType == kPGDrivTCP) {
      entry.usFlag |= 1;
      msg.flag |= tcpFlag;
    } else if (!pgWireAddrEmpty(cmp) && pgSockAddrEqual(cmp, d.addr)) {
      entry.usFlag |= 2;
    }
    msg.list[msg.listCount++] = entry;
    // The limit is 1 for a short-form reply and the full list size for a long one. The walk stops
    // there and the cursor resumes behind it next time.
    return msg.listCount >= max;
  };
  if (peer) {
    drivWalk(st.DrivAddrs(), peer->uDrivCursor, take);
    return;
  }
  // A requester without a peer record: its own round-robin cursor.
  const size_t n = st.DrivAddrs().size();
  // The count bounds the loop to one turn, so it ends even if no address qualifies.
  for (size_t i = 0; i < n; ++i) {
    const uint32_t cookie = st.CursorNext(requester);
    const PGDrivAddr *d = st.DrivAddrFindCookie(cookie);
    if (d && take(*d)) return;
  }
}

void CPGSockConnect::onRequestDown(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                   PGSocketBuf &buf, PGPathMsg &msg) {
  PGSockStation &st = proc.Station();
  char text[64];
  pgAddrToStr(&msg.srcMain, text, sizeof(text));
  pgCnntLog(1, "SockCnntRequestDown: uDrivType=%u, szAddrSrcMain=%s", drivType, text);
  // Requests are accepted only on the driver that holds the main path, since the reply goes back
  // the same way.
  if (drivType != st.mainDriv) return;
  // Only a server of this station relays requests down: a stranger's 'E'
  // would have the station probe addresses of its choosing.
  if (st.ActiveFind(src) < 0) return;
  PGSockPeer *peer = peerOf(proc, msg.srcMain);
  const uint32_t drivSel = peer ? peer->uDrivSel : kPGDrivSelAny;
  bool families[2] = {false, false};
  auto note = [&](const PGAddr &a) {
    const unsigned type = pgAddrType(&a);
    if (type <= kPgAddrIPv6) families[type] = true;
  };
  auto enableRelay = [&] {
    pgCnntLog(3, "SockCnntRequestDown: Enable relay by flag");
    if (drivSel != kPGDrivSelDirect) enableDriv(proc, kPGDrivTCP);
  };
  const bool probe = !(msg.flag & 0x20);
  // Starting from a copy keeps the sender's main address and the message form, so the answer can
  // be matched to its request.
  PGPathMsg reply = msg;
  reply.kind = kPGPathPxyReply;
  // Clears 0x10 and 0x01, which describe the requester, and keeps 0x20 so that onReplyDown can see
  // it: 0x31 becomes 0x20.
  reply.flag &= 0xEE;
  reply.dstMain = st.mainAddr;
  if (st.mainDriv == kPGDrivTCP) {
    reply.flag |= 0x04;
    reply.dstMain.usFlag |= 1;
  }
  if (msg.longForm) {
    if (msg.flag & 0x10) enableRelay();
    // Candidates are recorded only for a known peer. An unknown requester still gets its probes
    // and an answer.
    if (peer) cnntTry(proc, *peer, msg.srcMain, false);
    if (probe) probeSend(proc, msg.srcMain, &msg.srcMain, 1, 1);
    PGAddr alt{};
    for (unsigned i = 0; i < msg.listCount; ++i) {
      if (msg.list[i].usFlag & 0x0200) alt = msg.list[i];
      if (peer) cnntTry(proc, *peer, msg.list[i], false);
      note(msg.list[i]);
    }
    if (probe && msg.listCount) probeSend(proc, msg.srcMain, msg.list, msg.listCount, 1);
    alt.usFlag = 0;
    reply.listCount = 0;
    // The copied list still holds the requester's own addresses. It is emptied so that fillList
    // can put this station's addresses there.
    std::fill(std::begin(reply.list), std::end(reply.list), PGAddr{});
    if (peer) {
      peer->altMain = alt;
      peer->uAltKind = pgWireAddrEmpty(alt) ? kPGDrivNone : pgSockAddrKind(alt);
      // A known peer uses the cursor in its own record, so the one kept for the requester's
      // address is no longer needed.
      st.CursorRemove(msg.srcMain);
    } else {
      altMainNote(proc, msg.srcMain, alt);
    }
    fillList(proc, peer, msg.srcMain, reply, kPGPathListMax, families, 0x04);
  } else {
    // Receiving a short-form request settles how later requests to this peer are sent:
    // PeerCnntStep then uses pxySendEach.
    if (peer) peer->uStaMask |= kPGPeerShortForm;
    if (msg.relay == 1 || msg.relay == 2 || msg.relay == 4 || msg.relay == 5 || (msg.flag & 0x10))
      enableRelay();
    PGAddr main = msg.srcMain;
    // The short form has a single TCP bit for the request, so it marks the main address here and
    // the tunnel address below alike.
    if (msg.flag & 0x01) main.usFlag |= 1;
    if (peer) cnntTry(proc, *peer, main, false);
    if (probe) probeSend(proc, msg.srcMain, &main, 1, 1);
    note(main);
    if (msg.flag & 0x02) {
      PGAddr tunnel = msg.srcTunnel;
      if (msg.flag & 0x01) tunnel.usFlag |= 1;
      if (peer) cnntTry(proc, *peer, tunnel, false);
      if (probe) probeSend(proc, msg.srcMain, &tunnel, 1, 1);
      note(tunnel);
    }
    if (peer) st.CursorRemove(msg.srcMain);
    reply.listCount = 0;
    fillList(proc, peer, msg.srcMain, reply, 1, families, 0x04);
    if (reply.listCount) {
      // The one address found moves from the list into the tunnel field, with 0x08 to announce it,
      // and the list is emptied again because the short form does not use it.
      reply.dstTunnel = reply.list[0];
      reply.flag |= 0x08;
      reply.listCount = 0;
      reply.list[0] = PGAddr{};
    }
  }
  // The reply is encoded over the received datagram, so everything needed from the request must
  // have been decoded before this point. If it does not fit, size is 0 and nothing is sent.
  uint8_t *data = buf.pData + buf.uOffset;
  const size_t room = buf.uCapacity - buf.uOffset;
  const size_t size = pgPathMsgEncode(reply, data, room);
  if (size) {
    PGSocketBuf out{data, 0, uint32_t(size), uint32_t(size)};
    proc.Driver(drivType)->Send(0, &src, &out, nullptr, 1);
  }
  // A peer that asks again while its path here has been silent for 30 s has probably lost it. With
  // the last receive at 100, a request at 130 starts the reconnect.
  if (peer && peer->HasPath() && proc.Second() - peer->uLastRecvSec > 29) {
    pgCnntLog(3, "SockCnntRequestDown: uDrivType=%u, Reconnect peer", drivType);
    peer->uStaMask &= ~(kPGPeerHalfTimeout | kPGPeerMultiWanted | kPGPeerMultiA);
    peer->uMultiStartSec = 0;
    peer->uCurCnntId = 0;
    // The order matters: the old paths go first, then the bits are rebuilt, and only then does the
    // peer join the connect list, so that PeerCnntStep does not take it for connected.
    proc.PeerCnntCleanLocked(*peer, kPGDrivAll);
    peer->PathBitsRecompute();
    proc.Peers().ConnectAdd(peer->uHandle);
    proc.PostMsg3(kPGProcMsgPeerStep, peer->uHandle, kPGDrivAll, 1);
  }
}

// ---- Back at the requester ----

void CPGSockConnect::onReplyDown(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                 const PGPathMsg &msg) {
  PGSockStation &st = proc.Station();
  char text[64];
  pgAddrToStr(&msg.dstMain, text, sizeof(text));
  pgCnntLog(1, "SockCnntReplyDown: uDrivType=%u, szAddrDstMain=%s", drivType, text);
  if (st.mainDriv >= kPGDrivCount) {
    pgCnntLog(1, "SockCnntReplyDown: This main drivtype invalid");
    return;
  }
  PGSockPeer *peer = peerOf(proc, msg.dstMain);
  if (!peer) {
    pgCnntLog(1, "SockCnntReplyDown: Search peer no find. DstMain.Port=%u", msg.dstMain.usPort);
    return;
  }
  // The answer comes from the peer's server (or one of this station's).
  if (!pgSockAddrEqual(src, peer->pxy4) && !pgSockAddrEqual(src, peer->pxy6) && st.ActiveFind(src) < 0)
    return;
  if (peer->uStaMask & kPGPeerPxyTcpSent) {
    peer->uStaMask = (peer->uStaMask & ~kPGPeerPxyTcpSent) | kPGPeerTcpReachable;
  }
  // The reply to a 0x20 request still updates the TCP state above, but its addresses are not
  // tried.
  if (msg.flag & 0x20) return;
  if (msg.longForm) {
    peer->uStaMask &= ~kPGPeerShortForm;
    PGAddr main = msg.dstMain;
    // Only the TCP mark survives, so other wire flags do not end up in the candidate's address.
    main.usFlag &= 1;
    cnntTry(proc, *peer, main, true);
    PGAddr alt{};
    for (unsigned i = 0; i < msg.listCount; ++i) {
      if (msg.list[i].usFlag & 0x0200) alt = msg.list[i];
      cnntTry(proc, *peer, msg.list[i], true);
    }
    alt.usFlag = 0;
    // The alternate main is replaced by every long reply, also with an empty address when none was
    // marked, so an outdated one does not linger.
    peer->altMain = alt;
    peer->uAltKind = pgWireAddrEmpty(alt) ? kPGDrivNone : pgSockAddrKind(alt);
    return;
  }
  PGAddr main = msg.dstMain;
  // In the reply 0x04 says that the peer's main address is on TCP, where a request uses 0x01.
  main.usFlag = (msg.flag & 0x04) ? 1 : 0;
  cnntTry(proc, *peer, main, true);
  if (msg.flag & 0x08) cnntTry(proc, *peer, msg.dstTunnel, true);
  // The first short reply shows that the peer does not answer the long form, so the short requests
  // go out at once instead of at the next step. The bit is set first, so later short replies do
  // not trigger another round.
  if (!(peer->uStaMask & kPGPeerShortForm)) {
    peer->uStaMask |= kPGPeerShortForm;
    pxySendEach(proc, *peer, kPGDrivAll, 0);
  }
}
