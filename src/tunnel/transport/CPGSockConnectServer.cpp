// The connect protocol's dispatch, the server side ('H' -> 'I', 'D' -> 'E',
// 'F' -> 'G') and the client's registration with its servers.
#include <cstring>

#include "CPGSockConnect.h"
#include "PGSockConnectLog.h"
#include "pgUtil.h"

namespace {

// The offsets are 20 bytes apart, so four address fields follow the four leading bytes. The server
// handlers patch messages at these places without decoding the whole message.
constexpr size_t kOffKind = 1, kOffFlag = 2, kOffRelay = 3;
constexpr size_t kOffSrcMain = 4, kOffSrcTunnel = 24, kOffDstMain = 44, kOffDstTunnel = 64;

// The result starts zeroed and the decoder's return value is not looked at. The caller must know
// that the buffer reaches past off by a full wire address.
PGAddr addrAt(const uint8_t *data, size_t off) {
  PGAddr a{};
  pgWireAddrDecode(data + off, kPGWireAddrSize, a);
  return a;
}

void addrPut(uint8_t *data, size_t off, const PGAddr &a) {
  pgWireAddrEncode(a, data + off, kPGWireAddrSize);
}

// Picks the UDP driver that fits the destination's family if it is enabled, else the driver the
// message came in on. A request that arrives over TCP for an IPv4 destination therefore leaves
// over UDP4 when that driver is up, and over TCP when it is not.
uint32_t familyDriver(CPGSocketProc &proc, const PGAddr &dst, uint32_t arrival) {
  const unsigned type = pgAddrType(&dst);
  if (type == kPgAddrIPv6 && (proc.Station().drivFlag[kPGDrivUDP6] & kPGDrivEnabled)) return kPGDrivUDP6;
  if (type == kPgAddrIPv4 && (proc.Station().drivFlag[kPGDrivUDP4] & kPGDrivEnabled)) return kPGDrivUDP4;
  return arrival;
}

}  // namespace

// Adds the port and the four address words, so the same words in another order give the same sum.
// Such collisions cost only lookup time, because the map still compares whole keys.
size_t CPGSockConnect::AddrKey::operator()(const PGAddr &a) const {
  uint32_t sum = a.usPort;
  for (unsigned i = 0; i < 4; ++i) sum += pgAddrWord(a, i);
  return sum;
}

// Splits messages by role: a server patches the raw bytes and sends them on, a client decodes them
// first. The drivType check comes here because handlers use the value as an index into per-driver
// tables such as drivFlag.
void CPGSockConnect::OnPathMsg(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf) {
  if (buf.uLength < kPGPathHeadSize || drivType >= kPGDrivCount) return;
  uint8_t *data = buf.pData + buf.uOffset;
  const uint8_t kind = data[kOffKind];
  if (proc.ServerMode()) {
    // kind is a copy taken before a handler rewrites that byte in the buffer, so the tests that
    // follow still judge the message as it arrived.
    if (kind == kPGPathPxyRequest) onPxyRequest(proc, drivType, src, buf);
    if (kind == kPGPathPxyReply) onPxyReply(proc, drivType, buf);
    if (kind == kPGPathMainRequest) onMainRequest(proc, drivType, src, buf);
    return;
  }
  // These kinds are for a server to answer, so a client drops them before spending a decode on
  // them.
  if (kind == kPGPathPxyRequest || kind == kPGPathPxyReply || kind == kPGPathMainRequest) return;
  PGPathMsg msg;
  if (!pgPathMsgDecode(data, buf.uLength, msg)) return;
  switch (kind) {
    case kPGPathProbe:
      onProbe(proc, drivType, src, msg);
      break;
    case kPGPathRequest:
      onRequest(proc, drivType, src, msg);
      break;
    case kPGPathReply:
      onReply(proc, drivType, src, msg);
      break;
    case kPGPathDrop:
      onDrop(proc, src, msg);
      break;
    case kPGPathRequestDown:
      onRequestDown(proc, drivType, src, buf, msg);
      break;
    case kPGPathReplyDown:
      onReplyDown(proc, drivType, src, msg);
      break;
    case kPGPathMainReply:
      onMainReply(proc, drivType, src, msg);
      break;
    case kPGPathActive:
      onActive(proc, drivType, src, msg);
      break;
    case kPGPathActiveReply:
      onActiveReply(proc, drivType, src, msg);
      break;
    default:
      break;
  }
}

// ---- Server side ----

int CPGSockConnect::serverSend(CPGSocketProc &proc, uint32_t arrival, const PGAddr &dst, uint8_t *data,
                               uint32_t length) {
  // data already points past the buffer's offset, which is why the outgoing buffer starts at
  // offset 0. The driver's result is passed back so that callers can count the bytes sent.
  const uint32_t drivType = familyDriver(proc, dst, arrival);
  IPGSocketDriv *driv = proc.Driver(drivType);
  if (!driv) return -1;
  PGSocketBuf out{data, 0, length, length};
  return driv->Send(0, &dst, &out, nullptr, 1);
}

// Turns the request into its "down" form in the same buffer and forwards it to the address in the
// DstMain field. The way back for the reply is kept either inside the message or in m_return, and
// onPxyReply has to make the same choice from the same flag and length.
void CPGSockConnect::onPxyRequest(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                  PGSocketBuf &buf) {
  // A limit of 0 means no budget. The test runs before the send and the bytes are added after it,
  // so with a limit of 1000 and 999 bytes used one more message still goes out whole.
  const uint32_t limit = proc.RelayLimit();
  if (limit && proc.RelayBytes() >= limit) return;
  uint8_t *data = buf.pData + buf.uOffset;
  data[kOffKind] = kPGPathRequestDown;
  uint32_t length = kPGPathHeadSize;
  if (buf.uLength < kPGPathLongSize) {
    // With this flag set on a short message, the SrcTunnel field stays as the requester sent it.
    // The address to answer through is therefore remembered in m_return under the requester's main
    // address.
    if (data[kOffFlag] & 0x02) {
      const PGAddr requester = addrAt(data, kOffSrcMain);
      auto it = m_return.find(requester);
      // A known requester is refreshed even when the table is full; only new ones are held to the
      // size cap. A request that finds no room is still forwarded, but its reply can then go to
      // the requester's main address alone.
      if (it != m_return.end()) {
        it->second = Return{proc.Second(), src};
      } else if (m_return.size() < kListMax * 64) {
        m_return.emplace(requester, Return{proc.Second(), src});
      }
    } else {
      addrPut(data, kOffSrcTunnel, src);
    }
  } else {
    addrPut(data, kOffSrcTunnel, src);
    // Fixed lengths are sent, not buf.uLength, so bytes beyond the long form are cut off.
    length = kPGPathLongSize;
  }
  const int sent = serverSend(proc, drivType, addrAt(data, kOffDstMain), data, length);
  if (limit && sent > 0) proc.RelayBytesAdd(uint32_t(sent));
}

// Sends the reply towards the requester on up to two ways: the address its request came from and
// its own main address. The original sender of the reply is not needed, so it is not a parameter.
void CPGSockConnect::onPxyReply(CPGSocketProc &proc, uint32_t drivType, PGSocketBuf &buf) {
  uint8_t *data = buf.pData + buf.uOffset;
  data[kOffKind] = kPGPathReplyDown;
  const bool longForm = buf.uLength >= kPGPathLongSize;
  const uint32_t length = longForm ? kPGPathLongSize : kPGPathHeadSize;
  const PGAddr requester = addrAt(data, kOffSrcMain);
  PGAddr back{};
  // Mirrors the branches of onPxyRequest. If the entry has been swept or was not stored, back
  // stays empty and that copy is skipped.
  if (!longForm && (data[kOffFlag] & 0x02)) {
    auto it = m_return.find(requester);
    if (it != m_return.end()) back = it->second.from;
  } else {
    back = addrAt(data, kOffSrcTunnel);
  }
  // Replies are counted against the relay budget but never held back by it.
  auto relay = [&](const PGAddr &dst) {
    const int sent = serverSend(proc, drivType, dst, data, length);
    if (proc.RelayLimit() && sent > 0) proc.RelayBytesAdd(uint32_t(sent));
  };
  // Comparing the two addresses keeps the requester from getting the same reply twice when it was
  // reached at its main address.
  if (!pgWireAddrEmpty(back) && !pgSockAddrEqual(back, requester)) relay(back);
  if (!pgWireAddrEmpty(requester)) relay(requester);
}

// Answers a client's registration by turning its own message into the reply. The reply goes to the
// address the datagram came from, whatever the message says about its source.
void CPGSockConnect::onMainRequest(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                   PGSocketBuf &buf) {
  if (!proc.MainRequestAdmit()) return;
  uint8_t *data = buf.pData + buf.uOffset;
  // A registration must come with the relay byte zero and both tunnel addresses empty; anything
  // else gets no answer. The SrcTunnel field is filled in below.
  if (data[kOffRelay] != 0 || !pgWireAddrEmpty(addrAt(data, kOffSrcTunnel)) ||
      !pgWireAddrEmpty(addrAt(data, kOffDstTunnel)))
    return;
  data[kOffKind] = kPGPathMainReply;
  // The bit is added with OR, so the other flag bits return to the client as it sent them.
  data[kOffFlag] |= 0x02;
  // Tells the client which address the server sees it at; onMainReply logs this field as AddrPub
  // and passes it on as msg.srcTunnel.
  addrPut(data, kOffSrcTunnel, src);
  uint32_t length = kPGPathHeadSize;
  if (buf.uLength >= kPGPathMainRequestSize) {
    const PGSockStation &st = proc.Station();
    const char *name = reinterpret_cast<const char *>(data + kPGPathHeadSize);
    // The terminator must lie within the first kPGPathNameMax + 1 bytes, because the name is
    // hashed and logged as a C string below.
    const bool named = name[0] != 0 && std::memchr(name, 0, kPGPathNameMax + 1) != nullptr;
    if (st.redirectCount > 1 && named) {
      const uint32_t hash = PGSockStation::PeerNameHash(name);
      pgLogDebug("CPGSocketProc::SockCnntMainRequest: szPeer=%s, uHash=%u", name, hash);
      // The mask acts as a modulo as long as kPGRedirectSlots is a power of two: with 16 slots,
      // hash 37 would give slot 5. The same name leads to the same slot while the table is
      // unchanged.
      const unsigned slot = hash & (kPGRedirectSlots - 1);
      // The two addresses overwrite the start of the name, which lives in this same buffer.
      // Hashing and logging must therefore be finished before this point.
      addrPut(data, kPGPathHeadSize, st.redirectTable[slot][0]);
      addrPut(data, kPGPathHeadSize + kPGWireAddrSize, st.redirectTable[slot][1]);
    } else {
      // The reply keeps its longer form without a redirect, so both address fields are cleared.
      // Otherwise the client would read bytes of the name as addresses.
      std::memset(data + kPGPathHeadSize, 0, 2 * kPGWireAddrSize);
    }
    length = kPGPathRedirectSize;
  }
  serverSend(proc, drivType, src, data, length);
}

// Ages out m_return a few entries per call. It walks a copied list of keys by index, since a map
// iterator kept between calls could be invalidated by inserts and erases. With a quota of 100, a
// list of 250 keys would take three calls before a new one is copied.
void CPGSockConnect::ServerSweep(CPGSocketProc &proc) {
  if (m_sweepPos >= m_sweepKeys.size()) {
    m_sweepKeys.clear();
    m_sweepPos = 0;
    for (const auto &entry : m_return) m_sweepKeys.push_back(entry.first);
  }
  const uint32_t now = proc.Second();
  for (unsigned n = 0; n < kSweepPerSecond && m_sweepPos < m_sweepKeys.size(); ++n, ++m_sweepPos) {
    // The key may have gone since the copy was made, and an entry refreshed meanwhile is judged by
    // its current time. Entries added later wait for the next copy.
    auto it = m_return.find(m_sweepKeys[m_sweepPos]);
    if (it != m_return.end() && now - it->second.uSec > kReturnKeepSec) m_return.erase(it);
  }
}

// Clears the client's lists along with the server's table, so one call serves both roles. The key
// list and its position are reset together because one indexes the other.
void CPGSockConnect::Clean(CPGSocketProc &) {
  m_pend.clear();
  m_altMain.clear();
  m_return.clear();
  m_sweepKeys.clear();
  m_sweepPos = 0;
}

// ---- Registration (client) ----

bool CPGSockConnect::enableDriv(CPGSocketProc &proc, uint32_t drivType) {
  // The enabled flag and the start time are set only after the driver has really started. mainSend
  // relies on that time to leave a fresh driver alone for a while.
  PGSockStation &st = proc.Station();
  if (st.drivFlag[drivType] & kPGDrivEnabled) return true;
  IPGSocketDriv *driv = proc.Driver(drivType);
  if (!driv || !driv->Enable(1)) return false;
  st.drivFlag[drivType] |= kPGDrivEnabled;
  st.drivSec[drivType] = proc.Second();
  return true;
}

// True means that the request was handed to sendMsg, not that it went out or was answered. False
// means that the entry has no address or an unknown family.
bool CPGSockConnect::mainSendMsg(CPGSocketProc &proc, PGServerEntry &entry, bool tryRelay) {
  if (pgWireAddrEmpty(entry.addr) || entry.uFamily >= kPGDrivCount) return false;
  PGSockStation &st = proc.Station();
  char text[64];
  pgAddrToStr(&entry.addr, text, sizeof(text));
  pgCnntLog(1, "SockCnntMainSendMsg: AddrStaPxy=%s, uDrivType=%u, uTryRelay=%u", text, entry.uFamily,
            tryRelay ? 1u : 0u);
  PGPathMsg msg;
  msg.kind = kPGPathMainRequest;
  msg.srcMain = st.mainAddr;
  msg.dstMain = entry.addr;
  msg.hasName = true;
  msg.name = st.Name();
  sendMsg(proc, entry.uFamily, 0, entry.addr, msg, nullptr, 1);
  // The TCP copy goes out in addition to the one on the entry's own driver, and it is skipped
  // while TCP is down.
  if (tryRelay && (st.drivFlag[kPGDrivTCP] & kPGDrivEnabled))
    sendMsg(proc, kPGDrivTCP, 0, entry.addr, msg, nullptr, 0);
  return true;
}

void CPGSockConnect::mainSend(CPGSocketProc &proc, uint32_t filter, uint32_t mainState) {
  PGSockStation &st = proc.Station();
  const unsigned count = st.ActiveCount();
  if (st.Name().empty() || count == 0) return;
  const uint32_t now = proc.Second();
  // With a current server only that one is asked. Otherwise all entries are walked from a random
  // start, which spreads clients over the servers: with 4 entries and start 3 the order is 3, 0,
  // 1, 2.
  const bool single = st.curServer < count;
  const unsigned start = single ? st.curServer : pgOsRand32() % count;
  for (unsigned i = 0; i < (single ? 1u : count); ++i) {
    PGServerEntry *entry = st.ActiveEntry((start + i) % count);
    if (!entry) continue;
    const uint32_t family = entry->uFamily;
    // Filters 0, 1 and 3 keep only entries of exactly that family, while any other filter takes
    // every family up to 3. Filter 1 thus skips family 0, and filter 2 lets both through.
    if ((filter <= 1 || filter == 3) ? filter != family : family > 3) continue;
    if (family >= kPGDrivCount) continue;
    // Both ages must pass 299 seconds. The driver's own age keeps a driver that has just been
    // restarted from being torn down again while the server stays silent.
    if ((st.drivFlag[family] & kPGDrivEnabled) && now != 0 && now - entry->uAnswerSec > 299 &&
        now - st.drivSec[family] > 299) {
      // The server stopped answering: the driver starts over.
      if (IPGSocketDriv *driv = proc.Driver(family)) driv->Enable(0);
      st.DrivAddrRemove(family, now);
      st.drivFlag[family] &= ~(kPGDrivEnabled | kPGDrivHasAddr);
      proc.PostMsg3(kPGProcMsgReEnable, 0, 0, 0);
    }
    // After the restart above the enabled flag is clear, so this call brings the driver up again
    // in the same pass.
    if (!enableDriv(proc, family)) continue;
    // Holds an entry to one request per second, however often callers ask.
    if (now != 0 && entry->uRegSec >= now) continue;
    // The first attempt starts the clock by which the five-second and 299-second waits are
    // measured.
    if (entry->uAnswerSec == 0) entry->uAnswerSec = now;
    bool tryRelay = false;
    if (mainState == 2 || now - entry->uAnswerSec < 5) {
      entry->uRegSec = now;
    } else if (st.drivFlag[kPGDrivTCP] & kPGDrivEnabled) {
      entry->uRegSec = now;
      tryRelay = true;
    } else {
      // TCP is only being started here, so uRegSec is set one second back. At now = 100 it becomes
      // 99, and a second call within the same second can pass the check above.
      enableDriv(proc, kPGDrivTCP);
      if (now != 0) entry->uRegSec = now - 1;
      tryRelay = true;
    }
    mainSendMsg(proc, *entry, tryRelay);
  }
}

// Keeps the registration alive and returns the server peer's handle once it has a path, else 0.
// Without a current server it backs off on its own timer; with one, the peer's state decides
// whether to ask again.
uint32_t CPGSockConnect::CnntMainCheck(CPGSocketProc &proc, uint32_t filter, uint32_t restart) {
  PGSockStation &st = proc.Station();
  const uint32_t now = proc.Second();
  PGServerEntry *cur = st.CurrentServer();
  if (!cur) {
    if (restart) {
      st.regValue[0] = now;
      // A restart sends at once and drops the waiting time, except for TCP, where the interval
      // reached so far is kept.
      if (filter != kPGDrivTCP) st.regValue[1] = 0;
    } else {
      if (now - st.regValue[0] < st.regValue[1]) return 0;
      st.regValue[0] = now;
      // The wait doubles up to a cap: 1, 2, 4 and so on to 256, then 300 seconds.
      st.regValue[1] = st.regValue[1] == 0 ? 1 : std::min<uint32_t>(st.regValue[1] * 2, 300);
    }
    mainSend(proc, filter, 0);
    return 0;
  }
  PGSockPeer *peer = peerOf(proc, cur->addr);
  if (!peer) return 0;
  const uint32_t direct = kPGPeerPathUdp4 | kPGPeerPathUdp6;
  const uint32_t relay = kPGPeerPathTcp | kPGPeerPathRelay;
  if (!peer->HasPath()) {
    mainSend(proc, filter, 0);
  } else if (!(peer->uStaMask & direct) && (peer->uStaMask & relay) && peer->uDrivSel != kPGDrivSelRelay) {
    // The server is reachable only by TCP or relay here, so requests go on in the hope of a direct
    // path. With a base of 10 the waits are 10, 20, 40, 80, 160 and then 180 seconds.
    bool send = true;
    if (restart) {
      peer->uPxyRetryInterval = 0;
    } else if (now - peer->uPxyRetrySec < peer->uPxyRetryInterval) {
      send = false;
    } else {
      peer->uPxyRetrySec = now;
      const uint32_t base = std::max<uint32_t>(proc.PxyRetryBase(), 1);
      peer->uPxyRetryInterval =
          peer->uPxyRetryInterval == 0 ? base : std::min<uint32_t>(peer->uPxyRetryInterval * 2, 180);
    }
    if (send) mainSend(proc, filter, 2);
  }
  return peer->HasPath() ? peer->uHandle : 0;
}

void CPGSockConnect::onMainReply(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                 const PGPathMsg &msg) {
  PGSockStation &st = proc.Station();
  char text[64], pub[64];
  pgAddrToStr(&src, text, sizeof(text));
  pgAddrToStr(&msg.srcTunnel, pub, sizeof(pub));
  pgCnntLog(1, "SockCnntMainReply: uDrivType=%u, Addr=%s, AddrPub=%s", drivType, text, pub);
  // dstMain is the server address that mainSendMsg put into the request, and the server sends it
  // back untouched. A reply naming an address outside the active list is dropped.
  if (st.ActiveFind(msg.dstMain) < 0) {
    pgAddrToStr(&msg.dstMain, text, sizeof(text));
    pgCnntLog(1, "SockCnntMainReply: DstMain not in pxy list, AddrPxy=%s", text);
    return;
  }
  if (proc.MainNat64CheckLocked(drivType, src, msg.srcTunnel) == 2) return;
  const PGAddr *r4 = nullptr, *r6 = nullptr;
  if (msg.hasRedirect) {
    // Over TCP a redirect may change the port but not the IP address. The comparison is made only
    // where the redirect has the same family as the sender.
    if (drivType == kPGDrivTCP) {
      const bool v4 = pgAddrType(&src) == kPgAddrIPv4 && pgAddrType(&msg.redirect4) == kPgAddrIPv4;
      const bool v6 = pgAddrType(&src) == kPgAddrIPv6 && pgAddrType(&msg.redirect6) == kPgAddrIPv6;
      if ((v4 && std::memcmp(src.ucAddr, msg.redirect4.ucAddr, 16) != 0) ||
          (v6 && std::memcmp(src.ucAddr, msg.redirect6.ucAddr, 16) != 0)) {
        pgCnntLog(1, "SockCnntMainReply: Can not redirect to diff ip, AddrPxy=%s", text);
        return;
      }
    }
    // When the redirect is taken, this server is not recorded as main; the posted message starts
    // the connect instead.
    if (proc.MainRedirectLocked(src, msg.redirect4, msg.redirect6)) {
      proc.PostMsg3(kPGProcMsgMainConnect, 0, 0, 0);
      return;
    }
    r4 = &msg.redirect4;
    r6 = &msg.redirect6;
  }
  bool changed = false;
  if (proc.MainAddrSetLocked(drivType, src, r4, r6, msg.srcTunnel, &changed) ==
      PGSockStation::MainSet::Refused)
    return;
  if (PGSockPeer *peer = peerOf(proc, src)) {
    pgLogDebug("CPGSocketProc::SockCnntMainReply: uDrivType=%u, Main peer exist!", drivType);
    PGCnntAddr *c = peer->CnntFind(src);
    // A server address unknown to the peer means its old paths no longer apply, so they are all
    // cleaned before the new one is added.
    if (!c) {
      proc.PeerCnntCleanLocked(*peer, kPGDrivAll);
      c = cnntAdd(proc, *peer, src);
      if (!c) {
        pgCnntLog(0, "SockCnntMainReply. CnntAddrAdd failed, uDrivType=%u, AddrMain=%s", drivType, text);
      }
    }
    if (c && !st.HasMain()) {
      pgCnntLog(0, "SockCnntMainReply. invalid main, uDrivTypeTun=%u", st.mainDriv);
    } else if (c) {
      // The old mask must be read before confirm changes the state, since peerStatusUp is given it
      // to compare with.
      const uint32_t oldMask = peer->uStaMask;
      for (PGCnntBlock &b : c->block) b = PGCnntBlock{};
      c->uFlag = 0;
      c->uRecvSec = proc.Second();
      confirm(proc, *peer, *c, st.mainDriv, st.mainAddr, false);
      // The main peer is reported every time (type 4), never as a connect.
      const uint32_t kick = peer->uStaMask & kPGPeerCnntKick;
      // The bit is set only around the call and then put back to its saved value, so the forced
      // report leaves no trace in the peer's mask.
      peer->uStaMask |= kPGPeerCnntKick;
      peerStatusUp(proc, *peer, c->addr, oldMask);
      peer->uStaMask = (peer->uStaMask & ~kPGPeerCnntKick) | kick;
      proc.PostMsg3(kPGProcMsgMainEvent, peer->uSockId, 1, 0);
    }
  }
  if (changed) proc.PostMsg3(kPGProcMsgMainChanged, 0, 0, 0);
  pgAddrToStr(&msg.srcTunnel, pub, sizeof(pub));
  pgCnntLog(1, "SockCnntMainReply. uDrivType=%u, AddrMain=%s, uMainChanged=%u", drivType, pub,
            changed ? 1u : 0u);
}
