// The connect protocol's direct exchanges: probes 'A', connect requests 'B'
// and replies 'C', drop notices 'J', and the connect address records.
#include "CPGSockConnect.h"

#include <algorithm>
#include <cstring>

#include "PGSockConnectLog.h"
#include "pgUtil.h"

namespace {

// Local-address rank of the list order (lower first).
unsigned addrRank(const PGAddr &addr, const PGAddr &main) {
  const unsigned type = pgAddrType(&addr);
  // An empty address gets 255, so it sorts behind every other result of this function, whose
  // highest real rank is 4.
  if (type == kPgAddrEmpty) return 255;
  if (type == kPgAddrIPv4) {
    // Loopback (first byte 127) comes before private IPv4, which comes before public addresses.
    // The IPv4 bytes are read from offset 12 of the 16-byte address field.
    if (addr.ucAddr[12] == 127) return 0;
    if (!pgAddrIsPublic(&addr)) return 1;
  } else {
    // The mask keeps the top two bits of the second byte, so fe80 to febf (link-local) share rank
    // 1 with private IPv4: 0xb0 & 0xc0 is 0x80 and matches, while 0xc0 & 0xc0 is 0xc0 and does
    // not.
    if (addr.ucAddr[0] == 0xfe && (addr.ucAddr[1] & 0xc0) == 0x80) return 1;
    // Three zero leading words cover the IPv6 loopback ::1, which ranks with 127.x.
    if (pgAddrWord(addr, 0) == 0 && pgAddrWord(addr, 1) == 0 && pgAddrWord(addr, 2) == 0) return 0;
  }
  return pgSockAddrEqual(addr, main) ? 3 : 4;
}

// Main sort key of CnntReorder: 0 when a UDP block is up without the relay flag or the LAN block
// is up, 1 when something else is up, such as TCP or relayed UDP, and 2 when nothing is up.
unsigned pathClass(const PGCnntAddr &c) {
  const bool udpDirect = (c.BlockUp(kPGDrivUDP4) && !(c.block[kPGDrivUDP4].uFlag & kPGBlockRelay)) ||
                         (c.BlockUp(kPGDrivUDP6) && !(c.block[kPGDrivUDP6].uFlag & kPGBlockRelay)) ||
                         c.BlockUp(kPGDrivLAN);
  if (udpDirect) return 0;
  return c.AnyBlockUp() ? 1 : 2;
}

}  // namespace

// ---- Helpers ----

PGSockPeer *CPGSockConnect::peerOf(CPGSocketProc &proc, const PGAddr &main) {
  // An empty main address never reaches the table lookup; handlers treat the null result as an
  // unknown peer.
  if (pgWireAddrEmpty(main)) return nullptr;
  return proc.Peers().Get(proc.Peers().Find(main));
}

// Picks the peer's main address of the same kind as addr. If neither main nor altMain has that
// kind, it falls back to main, so the result can be of another family than addr.
const PGAddr &CPGSockConnect::familyMain(const PGSockPeer &peer, const PGAddr &addr) const {
  const uint32_t kind = pgSockAddrKind(addr);
  if (peer.uMainKind == kind) return peer.main;
  if (peer.uAltKind == kind) return peer.altMain;
  return peer.main;
}

bool CPGSockConnect::isFamilyMain(const PGSockPeer &peer, const PGAddr &addr) const {
  return pgSockAddrEqual(familyMain(peer, addr), addr);
}

// Counterpart of isFamilyMain for a sender without a peer record: the alternate main comes from
// m_altMain instead. The first entry for this main decides, and only when addr is of the other
// kind than main.
bool CPGSockConnect::isRequesterMain(const PGAddr &main, const PGAddr &addr) {
  if (pgSockAddrEqual(main, addr)) return true;
  for (const AltMain &a : m_altMain) {
    if (pgSockAddrEqual(a.main, main) && pgSockAddrKind(main) != pgSockAddrKind(addr))
      return pgSockAddrEqual(a.alt, addr);
  }
  return false;
}

const PGAddr *CPGSockConnect::peerProxy(const PGSockPeer &peer, uint32_t drivType) {
  const bool has4 = !pgWireAddrEmpty(peer.pxy4), has6 = !pgWireAddrEmpty(peer.pxy6);
  if (drivType == kPGDrivUDP4) return has4 ? &peer.pxy4 : nullptr;
  if (drivType == kPGDrivUDP6) return has6 ? &peer.pxy6 : nullptr;
  // Drivers other than the two UDP ones can use either proxy. With both known, the shared counter
  // alternates them: an odd count gives pxy6, the next call pxy4. The counter is shared by all
  // peers, so one peer does not necessarily see a strict alternation.
  if (has4 && has6) return (++m_sendCount & 1) ? &peer.pxy6 : &peer.pxy4;
  return has4 ? &peer.pxy4 : has6 ? &peer.pxy6 : nullptr;
}

bool CPGSockConnect::driverReaches(CPGSocketProc &proc, uint32_t drivType, const PGAddr &addr) const {
  for (const PGDrivAddr &d : proc.Station().DrivAddrs()) {
    if (d.uDrivType == drivType && pgAddrScopeMatch(&d.addr, &addr)) return true;
  }
  return false;
}

// True if a local address of some driver matches addr in scope. TCP addresses do not count for a
// direct-only peer, because such a peer may not use that driver.
bool CPGSockConnect::reachable(CPGSocketProc &proc, const PGAddr &addr, uint32_t drivSel) const {
  for (const PGDrivAddr &d : proc.Station().DrivAddrs()) {
    if (d.uDrivType == kPGDrivTCP && drivSel == kPGDrivSelDirect) continue;
    if (pgAddrScopeMatch(&d.addr, &addr)) return true;
  }
  return false;
}

int CPGSockConnect::sendMsg(CPGSocketProc &proc, uint32_t drivType, uint32_t peer, const PGAddr &dst,
                            const PGPathMsg &msg, const PGAddr *proxy, uint32_t flags) {
  IPGSocketDriv *driv = proc.Driver(drivType);
  if (!driv) return -1;
  // The message is encoded at offset 64, leaving 64 free bytes in front of it, and the buffer
  // descriptor states that offset and the encoded size. The storage is on the stack, so it is gone
  // once this function returns. A missing driver or an encoded size of 0 gives -1.
  uint8_t raw[64 + kPGPathLongSize] = {};
  const size_t size = pgPathMsgEncode(msg, raw + 64, sizeof(raw) - 64);
  if (size == 0) return -1;
  PGSocketBuf buf{raw, 64, uint32_t(sizeof(raw)), uint32_t(size)};
  return driv->Send(peer, &dst, &buf, proxy, flags);
}

// ---- Connect addresses ----

PGCnntAddr *CPGSockConnect::cnntAdd(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr) {
  uint32_t dropped = 0;
  PGCnntAddr *c = proc.Peers().CnntAdd(peer, addr, proc.Second(), &dropped);
  // Adding an address can push out an older entry, whose id comes back in dropped. The path-gone
  // message is posted even if the add itself returned null.
  if (dropped) proc.PostMsg3(kPGProcMsgPathGone, peer.uSockId, dropped, 0);
  if (!c) pgCnntLog(1, "SockPeerCnntAddrAdd, CnntAddr full, uInd=%u", peer.uHandle >> 16);
  return c;
}

PGCnntAddr *CPGSockConnect::cnntFindOrAdd(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr) {
  if (PGCnntAddr *c = peer.CnntFind(addr)) return c;
  return cnntAdd(proc, peer, addr);
}

void CPGSockConnect::cnntFree(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr) {
  auto it = std::find_if(peer.cnnt.begin(), peer.cnnt.end(),
                         [&](const PGCnntAddr &c) { return pgSockAddrEqual(c.addr, addr); });
  if (it == peer.cnnt.end()) return;
  // Drivers with an up block are notified, and the id is posted, before the erase, since both read
  // from the entry that the erase destroys. An address not in the list is a no-op.
  for (uint32_t t = 0; t < kPGDrivCount; ++t) {
    if (it->BlockUp(t)) proc.Driver(t)->PeerAddrNotify(peer.uHandle, &it->addr);
  }
  proc.PostMsg3(kPGProcMsgPathGone, peer.uSockId, it->uCnntID, 0);
  peer.cnnt.erase(it);
}

void CPGSockConnect::cnntTry(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr, bool send) {
  if (pgWireAddrEmpty(addr) || !reachable(proc, addr, peer.uDrivSel)) return;
  // Bit 0 of usFlag means the address is behind a relay. It is stripped so the list holds the bare
  // address, and is kept instead as a relay flag on the UDP block of its family and on the TCP
  // block.
  PGAddr bare = addr;
  bare.usFlag = 0;
  PGCnntAddr *c = cnntFindOrAdd(proc, peer, bare);
  if (!c) return;
  if (addr.usFlag & 1) {
    c->block[pgAddrType(&addr) == kPgAddrIPv6 ? kPGDrivUDP6 : kPGDrivUDP4].uFlag |= kPGBlockRelay;
    c->block[kPGDrivTCP].uFlag |= kPGBlockRelay;
  }
  if (send) cnntAddrSend(proc, peer, *c);
}

// Records that a message came over this driver, without setting the block up; confirm does that.
// Returns true if a flag or cookie of some block differs from before. A new receive time alone
// does not count, so an identical repeat returns false.
bool CPGSockConnect::blockMark(CPGSocketProc &proc, PGCnntAddr &c, uint32_t drivType, const PGAddr &local,
                               bool relay) {
  const PGCnntAddr before = c;
  PGSockStation &st = proc.Station();
  // An entry holds at most one UDP family: marking one clears the other's block entirely,
  // including its up flag.
  if (drivType == kPGDrivUDP4) c.block[kPGDrivUDP6] = PGCnntBlock{};
  if (drivType == kPGDrivUDP6) c.block[kPGDrivUDP4] = PGCnntBlock{};
  PGCnntBlock &b = c.block[drivType];
  b.uFlag |= kPGBlockSeen;
  if (!pgWireAddrEmpty(local) && pgSockAddrEqual(local, st.mainAddr)) {
    b.uFlag |= kPGBlockMain;
  } else {
    b.uFlag &= ~kPGBlockMain;
  }
  b.uFlag = relay ? (b.uFlag | kPGBlockRelay) : (b.uFlag & ~kPGBlockRelay);
  b.uRecvSec = proc.Second();
  if (!pgWireAddrEmpty(local)) {
    PGDrivAddr *d = st.DrivAddrFind(local);
    // A local address the station does not know yet is registered as learned from the peer. If
    // that fails, the block keeps its earlier cookie and learned flag.
    if (!d) {
      const uint32_t cookie = st.DrivAddrAdd(local, drivType, kPGDrivAddrFromPeer, proc.Second());
      d = cookie ? st.DrivAddrFindCookie(cookie) : nullptr;
    }
    if (d) {
      b.uCookie = d->uCookie;
      b.uFlag = (d->uMask & (kPGDrivAddrOutside | kPGDrivAddrFromPeer)) ? (b.uFlag | kPGBlockLearned)
                                                                        : (b.uFlag & ~kPGBlockLearned);
    }
  }
  for (uint32_t t = 0; t < kPGDrivCount; ++t) {
    if (c.block[t].uFlag != before.block[t].uFlag || c.block[t].uCookie != before.block[t].uCookie)
      return true;
  }
  return false;
}

// Sorting moves entries, so a pointer or reference taken before this call may afterwards name a
// different path. Callers save uCnntID first and look the entry up again with CnntFindId.
void CPGSockConnect::CnntReorder(CPGSocketProc &proc, PGSockPeer &peer) {
  const PGAddr main = proc.Station().mainAddr;
  std::stable_sort(peer.cnnt.begin(), peer.cnnt.end(), [&](const PGCnntAddr &a, const PGCnntAddr &b) {
    const unsigned ca = pathClass(a), cb = pathClass(b);
    if (ca != cb) return ca < cb;
    const unsigned ra = addrRank(a.addr, main), rb = addrRank(b.addr, main);
    if (ra != rb) return ra < rb;
    // Most recently received first. The signed difference survives a wrap of the seconds counter:
    // 2 minus 0xFFFFFFFE is 4, so the entry stamped 2 counts as newer.
    return int32_t(a.uRecvSec - b.uRecvSec) > 0;
  });
}

void CPGSockConnect::confirm(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &c, uint32_t drivType,
                             const PGAddr &local, bool relay) {
  blockMark(proc, c, drivType, local, relay);
  c.block[drivType].uFlag |= kPGBlockUp;
  const uint32_t id = c.uCnntID;
  if (drivType == kPGDrivTCP) {
    for (const PGDroppedTcp &d : proc.Station().DroppedTcp()) {
      // A TCP confirmation also passes on recently dropped local TCP addresses, each notice sent
      // twice. At second 100, a drop at 95 is 5 seconds old and is sent, one at 94 is not. This
      // runs before the reorder, while c still names the confirmed entry.
      if (proc.Second() - d.uSec < 6) {
        dropSend(proc, peer, kPGDrivTCP, c, d.addr);
        dropSend(proc, peer, kPGDrivTCP, c, d.addr);
      }
    }
  }
  CnntReorder(proc, peer);
  PGCnntAddr *moved = peer.CnntFindId(id);
  proc.PostMsg3(kPGProcMsgPathAdd, peer.uSockId, id, pgThroughCost(moved ? moved->uThrough : 0));
}

void CPGSockConnect::peerStatusUp(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &pathAddr,
                                  uint32_t oldMask) {
  // oldMask holds the status from before the reply. If a UDP path already existed then, the proxy
  // retry timing starts over.
  if (oldMask & (kPGPeerPathUdp4 | kPGPeerPathUdp6)) {
    peer.uPxyRetrySec = proc.Second();
    peer.uPxyRetryInterval = 0;
  }
  peer.uStaMask &= ~kPGPeerRelayWanted;
  peer.uLastRecvSec = proc.Second();
  peer.uRelayTryCount = 0;
  peer.uNoPathCount = 0;
  // The path bits must be recomputed before PeerCheckThrough, whose last argument tells whether
  // they changed against oldMask.
  peer.PathBitsRecompute();
  PeerCheckThrough(proc, peer, pathAddr, (peer.uStaMask & kPGPeerPathMask) != (oldMask & kPGPeerPathMask));
  peer.uCurCnntId = 0;
  peer.uCtrlTimeoutStart = 0;
  // The flag limits the connect message to one post until something clears kPGPeerCnntKick.
  if (!(peer.uStaMask & kPGPeerCnntKick)) {
    peer.uStaMask |= kPGPeerCnntKick;
    proc.PostMsg3(kPGProcMsgConnect, peer.uSockId, 1, 0);
  }
}

// ---- Senders ----

void CPGSockConnect::cnntSendMsg(CPGSocketProc &proc, PGSockPeer &peer, uint32_t drivType, PGCnntAddr &c,
                                 bool extra) {
  PGPathMsg msg;
  msg.kind = kPGPathRequest;
  msg.flag = uint8_t((drivType == kPGDrivTCP ? 0x01 : 0) | (extra ? 0x10 : 0));
  msg.srcMain = proc.Station().mainAddr;
  msg.dstMain = peer.main;
  // The target is named in the message only when it is not the peer's main address. The receiver
  // echoes it as dstTunnel in its reply, which lets onReply find the entry this request was sent
  // to.
  if (!pgSockAddrEqual(c.addr, peer.main)) {
    msg.dstTunnel = c.addr;
    msg.flag |= 0x08;
  }
  uint32_t flags = 0;
  if (!isFamilyMain(peer, c.addr) || (c.block[drivType].uFlag & kPGBlockRelay)) flags |= 1;
  // Bit 1 of the send flags is set only for a public address whose entry has bit 0 of uFlag clear.
  // That bit is set right after the send, so later requests to the same entry go without it.
  if (!(c.uFlag & 1) && pgAddrIsPublic(&c.addr)) flags |= 2;
  sendMsg(proc, drivType, peer.uHandle, c.addr, msg, peerProxy(peer, drivType), flags);
  c.uFlag |= 1;
  c.uSendSec = proc.Second();
  char text[64];
  pgAddrToStr(&peer.main, text, sizeof(text));
  pgCnntLog(2, "SockCnntSendMsg: AddrDstMain=%s", text);
}

void CPGSockConnect::cnntAddrSend(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &c) {
  const PGSockStation &st = proc.Station();
  // Bit 1 of uFlag is set when the peer's request carried 0x10, and it holds back UDP requests
  // here. TCP below is unaffected, but needs kPGPeerTcpReachable, which the handlers set once a
  // message has arrived over TCP.
  if (!(c.uFlag & 2)) {
    const unsigned type = pgAddrType(&c.addr);
    if (type == kPgAddrIPv6 && (st.drivFlag[kPGDrivUDP6] & kPGDrivEnabled)) {
      cnntSendMsg(proc, peer, kPGDrivUDP6, c, false);
    } else if (type == kPgAddrIPv4 && (st.drivFlag[kPGDrivUDP4] & kPGDrivEnabled)) {
      cnntSendMsg(proc, peer, kPGDrivUDP4, c, false);
    }
  }
  if (peer.uDrivSel != kPGDrivSelDirect && (peer.uStaMask & kPGPeerTcpReachable) &&
      (st.drivFlag[kPGDrivTCP] & kPGDrivEnabled))
    cnntSendMsg(proc, peer, kPGDrivTCP, c, false);
}

// A drivType above 3 selects UDP4, UDP6 and TCP together. Unlike cnntAddrSend, this does not look
// at bit 1 of uFlag, so UDP requests also go to entries that carry it.
void CPGSockConnect::sendAll(CPGSocketProc &proc, PGSockPeer &peer, uint32_t drivType) {
  const PGSockStation &st = proc.Station();
  for (PGCnntAddr &c : peer.cnnt) {
    const unsigned type = pgAddrType(&c.addr);
    if ((drivType == kPGDrivUDP4 || drivType > 3) && type == kPgAddrIPv4 &&
        (st.drivFlag[kPGDrivUDP4] & kPGDrivEnabled))
      cnntSendMsg(proc, peer, kPGDrivUDP4, c, false);
    if ((drivType == kPGDrivUDP6 || drivType > 3) && type == kPgAddrIPv6 &&
        (st.drivFlag[kPGDrivUDP6] & kPGDrivEnabled))
      cnntSendMsg(proc, peer, kPGDrivUDP6, c, false);
    if ((drivType == kPGDrivTCP || drivType > 3) && peer.uDrivSel != kPGDrivSelDirect &&
        (peer.uStaMask & kPGPeerTcpReachable) && (st.drivFlag[kPGDrivTCP] & kPGDrivEnabled))
      cnntSendMsg(proc, peer, kPGDrivTCP, c, false);
  }
}

void CPGSockConnect::PeerCnntSendAll(CPGSocketProc &proc, PGSockPeer &peer) {
  sendAll(proc, peer, kPGDrivAll);
}

void CPGSockConnect::CnntAddrRequest(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &cnnt) {
  cnntAddrSend(proc, peer, cnnt);
}

void CPGSockConnect::probeSend(CPGSocketProc &proc, const PGAddr &main, const PGAddr *list, unsigned count,
                               uint32_t flags) {
  const PGSockPeer *peer = peerOf(proc, main);
  const uint32_t drivSel = peer ? peer->uDrivSel : kPGDrivSelAny;
  const PGSockStation &st = proc.Station();
  auto probe = [&](uint32_t drivType, const PGAddr &target) {
    PGPathMsg msg;
    msg.kind = kPGPathProbe;
    // In probes and replies, srcMain is the far end's main address and dstMain is this station's
    // own, the reverse of requests and drop notices. That is why onProbe and onReply look up the
    // peer by dstMain.
    msg.srcMain = main;
    msg.dstMain = st.mainAddr;
    if (drivType == kPGDrivTCP) msg.flag |= 0x04;
    PGAddr dst = target;
    dst.usFlag = 0;
    if (!pgSockAddrEqual(dst, main)) {
      // The probed address is included when it differs from main. The receiver takes it as the
      // local address it was reached on and hands it to blockMark.
      msg.flag |= 0x02;
      msg.srcTunnel = dst;
    }
    const bool isMain = peer ? isFamilyMain(*peer, dst) : isRequesterMain(main, dst);
    sendMsg(proc, drivType, 0, dst, msg, nullptr, flags | (isMain ? 0u : 1u));
  };
  for (unsigned i = 0; i < count; ++i) {
    const unsigned type = pgAddrType(&list[i]);
    if (type == kPgAddrIPv4 && (st.drivFlag[kPGDrivUDP4] & kPGDrivEnabled) &&
        driverReaches(proc, kPGDrivUDP4, list[i]))
      probe(kPGDrivUDP4, list[i]);
    if (type == kPgAddrIPv6 && (st.drivFlag[kPGDrivUDP6] & kPGDrivEnabled) &&
        driverReaches(proc, kPGDrivUDP6, list[i]))
      probe(kPGDrivUDP6, list[i]);
  }
  if (drivSel == kPGDrivSelDirect || !(st.drivFlag[kPGDrivTCP] & kPGDrivEnabled)) return;
  // TCP probes follow in a second pass, after every UDP probe is out. An unknown peer was given
  // kPGDrivSelAny above, so it is not kept from TCP by the driver selection.
  for (unsigned i = 0; i < count; ++i) {
    if (driverReaches(proc, kPGDrivTCP, list[i])) probe(kPGDrivTCP, list[i]);
  }
}

void CPGSockConnect::dropSend(CPGSocketProc &proc, PGSockPeer &peer, uint32_t drivType, PGCnntAddr &c,
                              const PGAddr &local) {
  PGPathMsg msg;
  msg.kind = kPGPathDrop;
  msg.flag = 0x02;
  msg.srcMain = proc.Station().mainAddr;
  // srcTunnel names the local address that is gone. The receiving onDrop finds this station by
  // srcMain and removes that entry from its list.
  msg.srcTunnel = local;
  msg.dstMain = peer.main;
  sendMsg(proc, drivType, 0, c.addr, msg, nullptr, isFamilyMain(peer, c.addr) ? 0 : 1);
}

// ---- Handlers ----

namespace {

// The driver-selection admission of a path message.
bool admitted(uint32_t drivSel, uint32_t drivType, bool relayed) {
  // TCP counts as relayed whatever the message flag says. Direct-only admits unrelayed UDP but not
  // LAN, relay-only admits TCP or relayed messages, and other selections admit everything.
  const bool viaRelay = drivType == kPGDrivTCP || relayed;
  if (drivSel == kPGDrivSelDirect) return !(drivType == kPGDrivTCP || drivType == kPGDrivLAN || relayed);
  if (drivSel == kPGDrivSelRelay) return viaRelay;
  return true;
}

}  // namespace

void CPGSockConnect::onProbe(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                             const PGPathMsg &msg) {
  PGSockPeer *peer = peerOf(proc, msg.dstMain);
  if (!peer || !admitted(peer->uDrivSel, drivType, msg.flag & 0x04)) return;
  if (drivType == kPGDrivTCP) peer->uStaMask |= kPGPeerTcpReachable;
  PGCnntAddr *c = cnntFindOrAdd(proc, *peer, src);
  if (!c) return;
  c->uRecvSec = proc.Second();
  const uint32_t id = c->uCnntID;
  // A probe only marks the block as seen. It gets a connect request in return instead of a reply,
  // and the path comes up when the reply to that request arrives.
  blockMark(proc, *c, drivType, (msg.flag & 0x02) ? msg.srcTunnel : PGAddr{}, msg.flag & 0x04);
  CnntReorder(proc, *peer);
  if (PGCnntAddr *moved = peer->CnntFindId(id)) cnntAddrSend(proc, *peer, *moved);
}

void CPGSockConnect::onRequest(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                               const PGPathMsg &msg) {
  char main[64], text[64];
  pgAddrToStr(&msg.srcMain, main, sizeof(main));
  pgAddrToStr(&src, text, sizeof(text));
  pgCnntLog(1, "SockCnntRequest: uDrivType=%u, szAddrSrcMain=%s, szAddr=%s", drivType, main, text);
  PGSockPeer *peer = peerOf(proc, msg.srcMain);
  if (peer && !admitted(peer->uDrivSel, drivType, msg.flag & 0x01)) return;
  PGPathMsg reply;
  reply.kind = kPGPathReply;
  reply.srcMain = msg.srcMain;
  reply.srcTunnel = src;
  reply.dstMain = proc.Station().mainAddr;
  // The flags tell the requester which fields count: 0x02 means srcTunnel holds the address its
  // request came from, and 0x08 that its own dstTunnel is echoed.
  if (!pgSockAddrEqual(src, msg.srcMain)) reply.flag |= 0x02;
  if (drivType == kPGDrivTCP) reply.flag |= 0x04;
  if (msg.flag & 0x08) {
    reply.dstTunnel = msg.dstTunnel;
    reply.flag |= 0x08;
  }
  const bool isMain = peer ? isFamilyMain(*peer, src) : isRequesterMain(msg.srcMain, src);
  sendMsg(proc, drivType, 0, src, reply, nullptr, (msg.flag & 0x01) | (isMain ? 0u : 1u));
  const PGAddr tunnel = (msg.flag & 0x08) ? msg.dstTunnel : PGAddr{};
  // The reply has gone out even though the requester is unknown. The details are parked in m_pend
  // until PeerAdopt moves them to a peer record.
  if (!peer) {
    pendAdd(proc, msg.srcMain, src, drivType, tunnel, msg.flag & 0x01, msg.flag & 0x10);
    return;
  }
  if (drivType == kPGDrivTCP) peer->uStaMask |= kPGPeerTcpReachable;
  PGCnntAddr *c = cnntFindOrAdd(proc, *peer, src);
  if (!c) return;
  c->uRecvSec = proc.Second();
  c->uFlag = (msg.flag & 0x10) ? (c->uFlag | 2) : (c->uFlag & ~2u);
  const bool changed = blockMark(proc, *c, drivType, tunnel, msg.flag & 0x01);
  const uint32_t id = c->uCnntID;
  CnntReorder(proc, *peer);
  c = peer->CnntFindId(id);
  if (!c) return;
  // While no path is up, a request is answered with our own if it changed something or the peer is
  // not on the connect list. Once a path is up only a change does so, which keeps identical
  // requests from being traded back and forth.
  if (!c->AnyBlockUp()) {
    if (changed || !peer->onConnectList) cnntAddrSend(proc, *peer, *c);
  } else {
    c->uSendSec = proc.Second();
    if (changed) cnntAddrSend(proc, *peer, *c);
  }
}

void CPGSockConnect::onReply(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                             const PGPathMsg &msg) {
  char dm[64], st[64], dt[64], text[64];
  pgAddrToStr(&msg.dstMain, dm, sizeof(dm));
  pgAddrToStr(&msg.srcTunnel, st, sizeof(st));
  pgAddrToStr(&msg.dstTunnel, dt, sizeof(dt));
  pgAddrToStr(&src, text, sizeof(text));
  pgCnntLogAs(1, "CPGSocketProc: ",
              "SockCnntReply. uDrivType=%u, AddrDstMain=%s, AddrSrcTunnel=%s, AddrDstTunnel=%s, szAddr=%s",
              drivType, dm, st, dt, text);
  PGSockPeer *peer = peerOf(proc, msg.dstMain);
  if (!peer || !admitted(peer->uDrivSel, drivType, msg.flag & 0x04)) return;
  if (drivType == kPGDrivTCP && peer->uDrivSel != kPGDrivSelDirect) peer->uStaMask |= kPGPeerTcpReachable;
  const PGAddr local = (msg.flag & 0x02) ? msg.srcTunnel : PGAddr{};
  const bool relay = msg.flag & 0x04;
  PGAddr path = src;
  // When this station's main address is public but a UDP4 reply comes from a private source, the
  // path is credited to the address the request was sent to, not to that source.
  if (drivType == kPGDrivUDP4 && pgAddrType(&src) == kPgAddrIPv4 && !pgAddrIsPublic(&src) &&
      pgAddrIsPublic(&proc.Station().mainAddr) && !pgWireAddrEmpty(msg.dstTunnel) &&
      !pgSockAddrEqual(msg.dstTunnel, src))
    path = msg.dstTunnel;
  // Taken before any entry is confirmed, so that peerStatusUp can compare old and new path bits.
  const uint32_t oldMask = peer->uStaMask;
  auto confirmOne = [&](PGCnntAddr &c) {
    c.uRecvSec = proc.Second();
    const uint32_t id = c.uCnntID;
    confirm(proc, *peer, c, drivType, local, relay);
    if (PGCnntAddr *moved = peer->CnntFindId(id)) {
      activeSend(proc, *peer, *moved, true);
      activeSend(proc, *peer, *moved, true);
    }
  };
  // The echoed target is confirmed too if it differs from path, but only if already listed; it is
  // never added here. This can reorder the list, so the entry for path is looked up afterwards.
  if (!pgWireAddrEmpty(msg.dstTunnel) && !pgSockAddrEqual(msg.dstTunnel, path)) {
    if (PGCnntAddr *c = peer->CnntFind(msg.dstTunnel)) confirmOne(*c);
  }
  PGCnntAddr *c = cnntFindOrAdd(proc, *peer, path);
  if (!c) return;
  confirmOne(*c);
  peerStatusUp(proc, *peer, path, oldMask);
  pgAddrToStr(&peer->main, dm, sizeof(dm));
  pgCnntLog(3, "SockCnntReply: uInd=%u, uDrivType=%u, uStaMask=%u, szAddr=%s", peer->uHandle >> 16, drivType,
            peer->uStaMask, dm);
}

void CPGSockConnect::onDrop(CPGSocketProc &proc, const PGAddr &src, const PGPathMsg &msg) {
  PGSockPeer *peer = peerOf(proc, msg.srcMain);
  // Only the peer itself, from one of its addresses, drops its paths.
  if (!peer || !peer->CnntFind(msg.srcTunnel) || !peer->CnntFind(src)) return;
  cnntFree(proc, *peer, msg.srcTunnel);
  // The removed entry may have carried the last path of its kind, so the status bits are rebuilt
  // from what remains.
  peer->PathBitsRecompute();
}

// ---- Pending incoming connects and alternate mains ----

void CPGSockConnect::pendAdd(CPGSocketProc &proc, const PGAddr &main, const PGAddr &from, uint32_t drivType,
                             const PGAddr &tunnel, bool relay, bool extra) {
  const uint32_t now = proc.Second();
  // Expired entries go first to make room. An entry exactly kPendKeepSec old stays, as the test is
  // strictly greater.
  std::erase_if(m_pend, [&](const Pending &p) { return now - p.uSec > kPendKeepSec; });
  auto it = std::find_if(m_pend.begin(), m_pend.end(), [&](const Pending &p) {
    return pgSockAddrEqual(p.main, main) && pgSockAddrEqual(p.from, from);
  });
  if (it == m_pend.end()) {
    // A full list refuses new main and from pairs, while known pairs are still refreshed.
    if (m_pend.size() >= kListMax) return;
    it = m_pend.insert(m_pend.end(), Pending{});
    it->main = main;
    it->from = from;
  }
  it->uSec = now;
  it->uFlag = extra ? 2 : 0;
  // NoteIncoming passes kPGDrivCount, which stores the addresses without marking a driver.
  // Otherwise bit 0 means seen and 8 means relayed, so a relayed request stores 9.
  if (drivType < kPGDrivCount) {
    it->drivFlag[drivType] = 1 | (relay ? 8 : 0);
    it->tunnel[drivType] = tunnel;
  }
}

void CPGSockConnect::NoteIncoming(CPGSocketProc &proc, const PGAddr &mainAddr, const PGAddr &from) {
  pendAdd(proc, mainAddr, from, kPGDrivCount, PGAddr{}, false, false);
}

void CPGSockConnect::PeerAdopt(CPGSocketProc &proc, PGSockPeer &peer) {
  const uint32_t now = proc.Second();
  for (auto it = m_pend.begin(); it != m_pend.end();) {
    if (now - it->uSec > kPendKeepSec) {
      it = m_pend.erase(it);
      continue;
    }
    if (!pgSockAddrEqual(it->main, peer.main)) {
      ++it;
      continue;
    }
    // The pending entry is erased below even if the connect list has no room for its address.
    // Blocks replayed through blockMark are seen but not up.
    if (PGCnntAddr *c = cnntFindOrAdd(proc, peer, it->from)) {
      c->uFlag |= it->uFlag & 2;
      for (uint32_t t = 0; t < kPGDrivCount; ++t) {
        if (it->drivFlag[t] & 1) blockMark(proc, *c, t, it->tunnel[t], it->drivFlag[t] & 8);
      }
    }
    it = m_pend.erase(it);
  }
  if (const PGAddr *alt = altMainFind(proc, peer.main)) {
    // The address is copied because altMainFind returns a pointer into m_altMain, which later
    // pruning may invalidate.
    peer.altMain = *alt;
    peer.uAltKind = pgSockAddrKind(*alt);
  }
  proc.Station().CursorRemove(peer.main);
  CnntReorder(proc, peer);
}

void CPGSockConnect::altMainNote(CPGSocketProc &proc, const PGAddr &main, const PGAddr &alt) {
  const uint32_t now = proc.Second();
  for (AltMain &a : m_altMain) {
    if (pgSockAddrEqual(a.main, main) && pgSockAddrEqual(a.alt, alt)) {
      a.uSec = now;
      return;
    }
  }
  // The front is the entry inserted longest ago, not the one refreshed longest ago, since a
  // refresh above changes only the time and not the position.
  if (m_altMain.size() >= kListMax) m_altMain.pop_front();
  m_altMain.push_back(AltMain{now, main, alt});
}

const PGAddr *CPGSockConnect::altMainFind(CPGSocketProc &proc, const PGAddr &main) {
  const uint32_t now = proc.Second();
  std::erase_if(m_altMain, [&](const AltMain &a) { return now - a.uSec > kAltMainKeepSec; });
  for (const AltMain &a : m_altMain) {
    if (pgSockAddrEqual(a.main, main)) return &a.alt;
  }
  return nullptr;
}

// Applies the same age limits as the lookups do, so stale entries also go when no new connect or
// adoption triggers pruning.
void CPGSockConnect::AddrCheck(CPGSocketProc &proc) {
  const uint32_t now = proc.Second();
  std::erase_if(m_altMain, [&](const AltMain &a) { return now - a.uSec > kAltMainKeepSec; });
  std::erase_if(m_pend, [&](const Pending &p) { return now - p.uSec > kPendKeepSec; });
}

void CPGSockConnect::CnntDropNotice(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &cnnt) {
  drivAddrChangeSend(proc, peer, cnnt);
}

void CPGSockConnect::ThroughCheck(CPGSocketProc &proc, PGSockPeer &peer) {
  for (const PGCnntAddr &c : peer.cnnt) {
    if (c.AnyBlockUp()) {
      // The address is copied so it stays valid if the call changes the list, and the loop ends
      // right after for the same reason. After CnntReorder, the first entry that is up is the
      // best-ranked one.
      const PGAddr addr = c.addr;
      PeerCheckThrough(proc, peer, addr, false);
      return;
    }
  }
}
