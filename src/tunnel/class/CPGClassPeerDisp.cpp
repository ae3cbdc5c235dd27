// The peer class's status replies and notices from the server, the clock
// offset, and the three entry points through which the node drives the
// class besides received messages: OnDisp (dispatch values set on a peer
// object), OnNotify (node events and the class's own waiters) and the
// one-second OnTimer.
//
// Status reply, method 8, server to client, answering the status request
// whose waiter handle is the message parameter; flag bit 0: the body is one
// 4-byte error code; flag bit 8: use the status interval. Otherwise more
// than 36 bytes: 4..7 the peer's Type, 16..35 its address (16 bytes, port,
// flag word), then string fields: proxy, optional agent name, optional IPv6
// proxy.
// Status notify, method 29, server to client, at least 17 bytes: 16-bit mask
// (0x0400 ask again, 0x0800 off line), 14 unused bytes, the peer's name.
// Both are taken only from the server peer's own session.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::getBE32;

constexpr unsigned int kNameSize = 128;
constexpr unsigned int kFieldMax = 127;
// Seconds a staged socket may wait for a peer to claim it before OnTimer drops it.
constexpr unsigned int kStagedMaxAge = 10;
constexpr unsigned int kCreateMaxIdle = 18;

constexpr unsigned int kFlagTrusted = kPGPeerAddServer;  // never asked, never dropped for silence
// Such peers do not depend on the server's word: PeerOffLine ignores them, and losing their sync
// takes them back to status 2, not 1.
constexpr unsigned int kFlagStatic = kPGPeerAddAllowed;
constexpr unsigned int kFlagServed = kPGPeerAddSpecial;  // reached through an agent

// The flag word is left out, so two addresses that differ in it alone count as the same.
bool sameAddr(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

}  // namespace

// ---- Clock offset ----

void CPGClassPeer::ClockOffsetUpdate(unsigned int i, uint32_t stamp, uint32_t peerClock) {
  if (!m_t.inUse(i)) return;
  // Unsigned subtraction survives a clock wrap: stamp 0xFFFFFFF0 and a clock of 0x10 give 32 ms. A
  // stamp slightly ahead of the clock turns into a huge value and is dropped by the next check.
  const uint32_t rtt = m_t.wallMs() - stamp;
  if (rtt > 500) return;
  // The peer's clock is taken as read half way through the round trip. With stamp 1000, a round
  // trip of 40 and a peer clock of 700 the estimate is 1000 + 20 - 700 = 320, this node's clock
  // minus the peer's.
  const int32_t est = int32_t(stamp + rtt / 2 - peerClock);
  int32_t &cur = m_t.units[i].extra.clockOffset;
  // Widened to 64 bits because the difference of two 32-bit offsets can overflow 32 bits.
  const int64_t gap = int64_t(est) - int64_t(cur);
  const int64_t d = gap < 0 ? -gap : gap;
  // A gap of 200 ms or more is taken over at once; a smaller one is halved to smooth out jitter.
  // From 300 towards 320 the offset becomes 310, and a gap of 1 changes nothing since 1 / 2 is 0.
  if (d > 199) {
    cur = est;
  } else if (gap > 0) {
    cur = int32_t(cur + d / 2);
  } else if (gap < 0) {
    cur = int32_t(cur - d / 2);
  }
}

// ---- Status replies ----

// The string fields of a status reply: the proxy, then optionally the agent
// name and the IPv6 proxy. False when one is malformed or too long.
bool CPGClassPeer::statusFields(const uint8_t *d, unsigned int len, const char *&proxy, const char *&agent,
                                const char *&proxy6) {
  const char **out[3] = {&proxy, &agent, &proxy6};
  unsigned int off = 36;
  // The proxy field must be present even if empty, while the other two are read only when bytes
  // remain. An optional field that is present but malformed still fails the whole reply, and
  // fields read before it stay set.
  for (unsigned int k = 0; k < 3 && (k == 0 || off < len); ++k) {
    unsigned int used = 0, n = 0;
    const char *t = off < len ? pgStrFieldRead(d + off, len - off, &used, &n) : nullptr;
    if (!t || n > kFieldMax) return false;
    *out[k] = t;
    off += used;
  }
  return true;
}

// Ties peer i to the agent that serves it, made when new. The index the rest
// of the reply applies to (the new agent), or none when done.
unsigned int CPGClassPeer::statusReplyAgent(unsigned int i, const char *agent) {
  PeerUnit &p = m_t.units[i];
  unsigned int agentObj = m_t.proc->ObjectGetByName(agent);
  const bool existed = agentObj != 0;
  if (!existed) agentObj = m_t.proc->ObjectAdd(agent, kPGClassPeer, 0, kPGPeerAddFromSession, nullptr);
  const unsigned int a = agentObj ? m_t.privOf(agentObj) : kPGPeerNotFound;
  // A peer cannot be its own agent; that case ends like an agent that could not be added.
  if (a == kPGPeerNotFound || a == i) {
    PeerOffLine(i, 6);
    return kPGPeerNotFound;
  }
  m_t.proc->ObjPeerListAlloc(p.uObject);
  p.uFlags |= kFlagServed;
  p.extra.agentObject = agentObj;
  p.specialTarget = agentObj;
  PeerStatusSet(i, 2);
  // A synced agent can carry the self sync now. Otherwise the served peer gets its report from
  // HelperObjectSync, once the agent's own object is synced.
  if (m_t.units[a].uStatus == 3) sendSelfSync(p);
  // Only an agent just made still needs the address and proxies in the reply; one that existed
  // keeps its own session.
  return existed ? kPGPeerNotFound : a;
}

void CPGClassPeer::RecvStatusReply(unsigned int sender, const PGSocketMsg &m, const uint8_t *d,
                                   unsigned int len) {
  if (sender != m_t.svr) {
    pgLogPrint(1, "ClassPeer: RecvStatusReply: not from the server, dropped. uPrivID=%u", sender);
    return;
  }
  // Freeing the waiter makes each request good for one reply: a repeated one finds no waiter and
  // is dropped. The key it returns is the object of the peer that was asked about, not of the
  // sender.
  const unsigned int key = m_t.proc->WaiterFree(m.uValue, nullptr, nullptr);
  if (!key) {
    pgLogPrint(1, "ClassPeer: RecvStatusReply: Waiter invalid. uPrivID=%u, uParam=%u", sender, m.uValue);
    return;
  }
  unsigned int i = m_t.privOf(key);
  if (i == kPGPeerNotFound) {
    pgLogPrint(1, "ClassPeer: RecvStatusReply: Get PrivStatus invalid. uPrivID=%u, uObjStatus=%u", sender,
               key);
    return;
  }
  PeerUnit *p = &m_t.units[i];
  // A late reply to an older request must not clear the waiter of a newer one.
  if (p->statusWaiter == m.uValue) p->statusWaiter = 0;
  // Restarts the interval that statusStep waits out before asking again, for error replies too.
  p->extra.statusTime = m_t.now();
  if ((m.usParam & 256) && (p->uFlags & kPGPeerAddStatusOne))
    p->extra.statusInterval = 2 * m_login.Rec().keepInterval;
  if (m.usParam & 1) {
    if (len < 4) return;
    pgLogPrint(1, "ClassPeer: RecvStatusReply: PeerOffLine, uPrivStatus=%u, ErrorCode=%u", i, getBE32(d));
    PeerOffLine(i, getBE32(d));
    return;
  }
  // The fixed part ends at byte 36 and the proxy field must follow, so 36 bytes or fewer cannot be
  // a complete reply.
  if (len <= 36) {
    PeerOffLine(i, 2);
    return;
  }
  const char *proxy = "", *agent = "", *proxy6 = "";
  if (!statusFields(d, len, proxy, agent, proxy6)) {
    PeerOffLine(i, 2);
    return;
  }
  const unsigned int type = getBE32(d + 4);
  PGAddr addr{};
  std::memcpy(addr.ucAddr, d + 16, 16);
  // The port is in network order: bytes 0x1F 0x90 give 8080.
  addr.usPort = uint16_t(d[32] << 8 | d[33]);
  if (agent[0]) {
    // From here on i and p stand for the new agent, so the address, the proxies and any error
    // below apply to it and not to the peer asked about.
    i = statusReplyAgent(i, agent);
    if (i == kPGPeerNotFound) return;  // the peer only joined its agent
    p = &m_t.units[i];
  }
  if (pgAddrType(&addr) == kPgAddrEmpty) {
    pgLogPrint(1, "ClassPeer: RecvStatusReply: PeerOffLine, check address invalid, uPrivStatus=%u", i);
    PeerOffLine(i, 2);
    return;
  }
  const std::string hex = CPGClassPeerResolve::AddrHex(addr);
  pgLogPrint(2, "ClassPeer: RecvStatusReply: uPrivStatus=%u, Peer=%u, szAddr=%s, pszProxy=%s, pszProxy6=%s",
             i, p->uObject, hex.c_str(), proxy, proxy6);
  m_resolve.Ensure();
  PGAddr pxy{}, pxy6{};
  // An empty name counts as resolved and leaves the address zeroed, which ResoluteRecvStatusReply
  // then does not use as a proxy.
  const bool ok4 = !proxy[0] || m_resolve.Lookup(proxy, 0, &pxy, 1, CPGClassPeerResolve::kWaitMs);
  const bool ok6 = !proxy6[0] || m_resolve.Lookup(proxy6, 1, &pxy6, 1, CPGClassPeerResolve::kWaitMs);
  if (!ok4 || !ok6) {
    // Both names must be resolved before the reply is applied. Until then the request keeps all it
    // needs, the peer's object, address, names and type, so nothing points back into this message.
    if (!m_resolve.Add(PGPeerResolveFor::StatusReply, p->uObject, hex.c_str(), proxy, proxy6, type,
                       CPGClassPeerResolve::kTries))
      PeerOffLine(i, 1);
    return;
  }
  // The names are known now, so a request still waiting for this same reply must not apply it a
  // second time.
  m_resolve.Delete(PGPeerResolveFor::StatusReply, p->uObject, hex.c_str(), proxy, proxy6);
  if (const unsigned int e = ResoluteRecvStatusReply(i, addr, pxy, pxy6, type, 1)) PeerOffLine(i, e);
}

unsigned int CPGClassPeer::ResoluteRecvStatusReply(unsigned int i, const PGAddr &addrIn, const PGAddr &proxy,
                                                   const PGAddr &proxy6, unsigned int type,
                                                   unsigned int success) {
  // PeerOffLine only logs code 11, so a proxy name that cannot be resolved leaves the peer's
  // status as it was.
  if (!success) return 11;
  if (pgAddrType(&addrIn) == kPgAddrEmpty) return 2;
  if (!m_t.inUse(i)) return 1;
  PeerUnit &p = m_t.units[i];
  PGAddr addr = addrIn;
  // Stripped before the comparisons below, so that one peer is not seen under two forms of its
  // address.
  if (m_t.sock->Nat64Detected()) m_t.sock->Nat64AddrStrip(&addr);
  p.extra.offLine = 0;
  bool direct = (p.uFlags & (kPGPeerAddFromSession | kPGPeerAddLanTaken)) != 0;
  // Looks for a staged socket from the peer's address. It becomes the peer's session when its
  // socket name equals the object name or, if it has no name, when the peer's recorded address is
  // empty or the same. Otherwise it is deleted, and the peer uses its own session.
  for (PGNodeLink *l = m_sockNewUsed.pHead; l; l = l->pNext) {
    PeerSockNew *n = pgNodeLinkOwner<PeerSockNew>(l);
    if (!sameAddr(n->addr, addr)) continue;
    const unsigned int u = unsigned(n - m_sockNew.data());
    char sockName[kNameSize] = {}, objName[kNameSize] = {};
    bool adopt;
    if (m_t.sock->GetName(n->sockId, sockName, sizeof(sockName)) && sockName[0]) {
      m_t.objectName(p.uObject, objName, sizeof(objName));
      adopt = std::strcmp(sockName, objName) == 0;
    } else {
      adopt = pgAddrType(&p.addr) == kPgAddrEmpty || sameAddr(p.addr, addr);
    }
    if (adopt) {
      sockNewPeerMove(u, i);
      direct = true;
    } else {
      SockNewDelete(u, 0);
    }
    // Both branches take the entry out of its staged place, so the walk cannot go on from l.
    break;
  }
  // After a socket was taken over, the address may already match and this block is skipped.
  // Otherwise an existing session is redirected, or one is added that carries the peer's index in
  // the upper 16 bits: index 5 gives 0x50000.
  if (!sameAddr(p.addr, addr) || !p.uSockId) {
    if (p.uSockId) {
      if (!m_t.sock->SetPeerAddr(p.uSockId, addr)) return 1;
      pgLogDebug("CPGClassPeer::ResoluteRecvStatusReply: Changed sock address, uPrivStatus=%u, uSockID=%u", i,
                 p.uSockId);
    } else {
      PGAddr a = addr;
      const unsigned int sock = m_t.sock->Add(&a, 0, i << 16, 0);
      if (!sock) return 1;
      p.uSockId = sock;
      pgLogDebug("CPGClassPeer::ResoluteRecvStatusReply: Add sock, uPrivStatus=%u, uSockID=%u", i, sock);
    }
    SessionOptionApply(i);
    // Recorded only once the session accepted the address; after a failure the old record stands,
    // so a later reply tries the change again.
    m_t.addrSet(p, addr);
  }
  if (pgAddrType(&proxy) == kPgAddrIPv4 || pgAddrType(&proxy6) == kPgAddrIPv6)
    m_t.sock->SetPeerProxy(p.uSockId, CPGClassPeerResolve::AddrHex(proxy).c_str(),
                           CPGClassPeerResolve::AddrHex(proxy6).c_str());
  p.extra.peerType = type;
  // The status must rise before the held messages are announced, because Receive refuses an
  // ordinary peer below Reached.
  PeerStatusSet(i, 2);
  m_backlog.RecvBacklogEvent(i);
  // Only direct peers and those with a claimed staged socket get the self sync at once; others
  // wait for dispatch value 2, which Send sets.
  if (direct) sendSelfSync(p);
  return 0;
}

void CPGClassPeer::RecvStatusNotify(unsigned int sender, const uint8_t *d, unsigned int len) {
  // 17 bytes are the 16 fixed ones and at least one of the name field.
  if (m_t.serverMode || sender != m_t.svr || len < 17) return;
  unsigned int used = 0, n = 0;
  const char *name = pgStrFieldRead(d + 16, len - 16, &used, &n);
  if (!name || !name[0]) return;
  const unsigned int mask = unsigned(d[0]) << 8 | d[1];
  pgLogDebug("CPGClassPeer::RecvStatusNotify, uMask=%u, szPeer=%s", mask, name);
  const unsigned int i = m_t.privOf(m_t.proc->ObjectGetByName(name));
  // The server's own entry is left alone, since its state follows the login and not these notices.
  if (i == kPGPeerNotFound || i == m_t.svr) return;
  PeerUnit &p = m_t.units[i];
  // Asking again wins when both bits are set. If the request cannot be sent, the dispatch bit has
  // the timer's SendMaskInst pass try it later.
  if (mask & 0x0400) {
    if (p.uFlags & kPGPeerAddStatusOne) p.extra.statusInterval = 2 * m_login.Rec().keepInterval;
    if (!SendStatus(i)) m_t.dispSet(p, kPGPeerDispStatus);
  } else if (mask & 0x0800) {
    PeerOffLine(i, 10);
  }
}

void CPGClassPeer::PeerOffLine(unsigned int i, unsigned int err) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  if (p.uFlags & (kFlagStatic | kPGPeerAddLanTaken)) return;
  char name[kNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  pgLogPrint(1, "ClassPeer: PeerOffLine, PeerName=%s, uError=%u", name, err);
  // These codes say that the request failed, not that the peer is gone, so its status and objects
  // stay as they are.
  if (err == 11 || err == 12 || err == 14) {
    pgLogPrint(1, "ClassPeer: PeerOffLine, status request failed.");
    return;
  }
  // Only a peer that was reached has anything to take back. Notify 257 with action 0 leads to
  // HelperObjectSync, first for the peer's own object and then for each attached one, before the
  // status falls to 1.
  if (p.uStatus > 1) {
    m_t.proc->ObjPeerCleanID(p.uObject, p.uObject);
    m_t.proc->ObjectNotify(p.uObject, 257, p.uObject, 0);
    for (PGNodeLink *l = p.attached.pHead; l; l = l->pNext) {
      m_t.proc->ObjectNotify(p.uObject, 257,
                             m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), 0);
    }
    m_t.proc->GroupPeerSync(p.uObject, 0);
    PeerStatusSet(i, 1);
  }
  // Stays set until ResoluteRecvStatusReply applies a good address. The outcome is reported even
  // for a peer that was already at status 1.
  p.extra.offLine = 1;
  m_t.outcome(p.uObject, 34, err);
}

// ---- Objects synced with a peer ----

void CPGClassPeer::HelperObjectSync(unsigned int i, unsigned int object, unsigned int action) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  // Action 1 means the peer now knows the object, so messages held for want of its handle can go.
  if (!m_t.serverMode && action == 1) m_backlog.SendBacklogPop(i);
  unsigned int word = 0;
  // Only objects with bit 0x10000 in this word have the change passed on as an extension request.
  if (m_t.proc->ObjectGetParam(object, 0, &word) && (word & 0x10000)) {
    char objName[kNameSize], peerName[kNameSize];
    m_t.objectName(object, objName, sizeof(objName));
    m_t.objectName(p.uObject, peerName, sizeof(peerName));
    pgLogDebug("CPGClassPeer::ExtRequestSync: szObj=%s, szPeer=%s, uAction=%u", objName, peerName, action);
    CPGStringValue text;
    pgOMLFormat(text, "(Action){%u}", action);
    const uint32_t bin = action;
    m_t.extRequest(object, 0, 0, p.uObject, text, &bin, sizeof(bin));
  }
  // Only a change of the peer's own object concerns those it serves. Agent and served entries stop
  // here, so a report is not relayed from one to the next.
  if (object != p.uObject || (p.uFlags & (kPGPeerAddAgent | kFlagServed))) return;
  // Peers served through this one as their agent follow it.
  const unsigned int bit = action ? kPGPeerDispObjAdd : kPGPeerDispObjRemove;
  for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
    PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
    if (!(q->uFlags & kFlagServed) || q->extra.agentObject != p.uObject) continue;
    // The bit stands for a report still owed: it is cleared before the attempt and set again, with
    // a pending entry, if sending fails.
    m_t.dispClear(*q, bit);
    if (!SendSyncReport(q->uObject, 0, action)) {
      m_t.dispSet(*q, bit);
      PendingObjectAdd(q->index, q->uObject, action);
    }
  }
}

// ---- Dispatch ----

void CPGClassPeer::statusStep(unsigned int i) {
  PeerUnit &p = m_t.units[i];
  const bool direct = (p.uFlags & (kPGPeerAddFromSession | kPGPeerAddLanTaken)) != 0;
  const bool lan = direct && p.uSockId && m_t.sock->PeerIsLan(p.uSockId);
  // Neither case needs the server. A LAN session raises a peer from status 1 as well, while a
  // static peer must already be at 2.
  if ((p.uStatus == 2 || p.uStatus == 1) && (lan || (p.uStatus == 2 && (p.uFlags & kFlagStatic)))) {
    if (lan) {
      PeerStatusSet(i, 2);
      // From now on Send works without a login and PeerOffLine no longer takes the peer down.
      p.uFlags |= kPGPeerAddLanTaken;
    }
    sendSelfSync(p);
    pgLogDebug("CPGClassPeer::OnDisp, uPrivID=%u, uStatus=Auth, LAN peer or static peer", i);
  } else if (p.uStatus == 2) {
    pgLogDebug("CPGClassPeer::OnDisp, uPrivID=%u, uStatus=Auth", i);
  } else if (p.uStatus == 1) {
    // With statusTime 100 and an interval of 60, a dispatch at 130 asks nothing and one at 160
    // sends the request. A failed send is left to the dispatch bit.
    if (m_t.now() - p.extra.statusTime >= p.extra.statusInterval && !SendStatus(i))
      m_t.dispSet(p, kPGPeerDispStatus);
  } else {
    pgLogDebug("CPGClassPeer::OnDisp, uPrivID=%u, uStatus=%u", i, p.uStatus);
  }
}

void CPGClassPeer::fwdReport(unsigned int i, unsigned int bits) {
  const unsigned int object = m_t.units[i].uObject;
  CPGStringValue text;
  unsigned int v[4] = {};
  // The number of values returned is checked first, so a partial answer yields no report. The same
  // values go out as text and as 4-byte words, here 8 bytes.
  if ((bits & 0x20) && m_t.sock->FwdInfoGet(0, v, 2) >= 2) {
    pgOMLFormat(text, "(Status){%u}(SessCount){%u}", v[0], v[1]);
    m_t.extRequest(object, 53, 0, 0, text, v, 8);
  }
  if ((bits & 0x40) && m_t.sock->FwdInfoGet(1, v, 2) >= 2) {
    pgOMLFormat(text, "(Speed){%u}(ByteCount){%u}", v[0], v[1]);
    m_t.extRequest(object, 54, 0, 0, text, v, 8);
  }
  if ((bits & 0x80) && m_t.sock->FwdInfoGet(2, v, 4) >= 4) {
    pgOMLFormat(text, "(SendSpeed){%u}(SendByteCount){%u}(RecvSpeed){%u}(RecvByteCount){%u}", v[0], v[1],
                v[2], v[3]);
    m_t.extRequest(object, 55, 0, 0, text, v, 16);
  }
  if (bits & 0x100) {
    uint8_t rec[24] = {};
    unsigned int size = sizeof(rec);
    // The record holds the address first and the error code in its last 4 bytes, from offset 20.
    // It is copied out with memcpy because a byte array gives no alignment for wider types.
    if (m_t.sock->DrivCtrl(11, rec, &size)) {
      PGAddr a{};
      std::memcpy(&a, rec, sizeof(a));
      uint32_t err = 0;
      std::memcpy(&err, rec + 20, 4);
      char addr[80] = {};
      pgAddrToStr(&a, addr, sizeof(addr));
      pgOMLFormat(text, "(Addr){%s}(ErrCode){%u}", addr, err);
      m_t.extRequest(object, 62, 0, 0, text, rec, sizeof(rec));
    }
  }
  if (bits & 0x200) {
    std::vector<uint8_t> bin(516, 0);
    pgOMLFormat(text, "(Event){%u}(Data){}", 0u);
    m_t.extRequest(object, 5, 0, 0, text, bin.data(), unsigned(bin.size()));
  }
}

// Runs the steps for the dispatch bits, lowest first. Bits 0x1 and 0x2 are the ones Send sets to
// get a connecting or a reached peer moving; 0x8 and 0x10 act on the whole table, whichever entry
// they arrive on.
unsigned int CPGClassPeer::OnDisp(unsigned int i, unsigned int bits) {
  if (!m_t.inUse(i)) return 0;
  PeerUnit &p = m_t.units[i];
  if (bits & 0x1) statusStep(i);
  if ((bits & 0x2) && p.uStatus == 2) sendSelfSync(p);
  if ((bits & 0x4) && i == m_t.svr) {
    pgLogPrint(1, "ClassPeer: DispLoginRestart, Dispatch login restart");
    m_login.HelperLoginRestart(m_t.svr, 1);
  }
  if (bits & (0x8 | 0x10)) {
    std::vector<unsigned int> ask;
    for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
      PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
      if (q->index == m_t.svr || !q->uStatus) continue;
      if (bits & 0x8) {
        // Peers already reached are asked directly, whatever their interval; those at status 1 go
        // through dispatch value 1, so statusStep can still hold the request back.
        if (q->uStatus >= 2 && (q->uFlags & kPGPeerAddStatusOne)) {
          if (!SendStatus(q->index)) m_t.dispSet(*q, kPGPeerDispStatus);
        } else if (q->uStatus == 1 && !(q->uFlags & kFlagStatic)) {
          ask.push_back(q->uObject);
        }
      }
      if ((bits & 0x10) && !(q->uFlags & kFlagStatic) && q->uSockId) m_t.sock->Reconnect(q->uSockId);
    }
    // The handles are gathered first and dispatched after the walk, so that nothing done for them
    // can change the list under it.
    for (unsigned int object : ask) m_t.proc->ObjectDispSet(object, 1);
  }
  if (bits & 0x3E0) fwdReport(i, bits);
  // Checked again because the steps above call out to the node and the application, after which
  // the entry may no longer be in use.
  if (m_t.inUse(i) && m_t.units[i].dispBits) SendMaskInst(i);
  return 0;
}

// ---- Notifies ----

void CPGClassPeer::waiterTimeout(unsigned int i, unsigned int kind, unsigned int value) {
  // kind and value are what was stored when the waiter was allocated. For requests of the
  // application, value is the handle its answer goes out on, and code 12 tells it that the time
  // ran out.
  PeerUnit &p = m_t.units[i];
  switch (kind) {
    case 0:  // status request: ask again
      // Cleared first, since the waiter is gone and its number must not be taken for the new
      // request's.
      p.statusWaiter = 0;
      if (!SendStatus(i)) m_t.dispSet(p, kPGPeerDispStatus);
      break;
    case 4:  // LAN scan: the peers found so far
      m_lan.HelperLanScanReply(i, value);
      break;
    case 1:  // call
    case 8:  // log-pull command
      m_t.proc->ObjReply(p.uObject, 12, nullptr, 0, value, m_t.textFlag);
      break;
    case 5: {  // agent login: the agent object goes (unless it is going already)
      // Answered on the server peer's object, because the agent's own object is deleted next.
      if (m_t.svr != kPGPeerNone)
        m_t.proc->ObjReply(m_t.units[m_t.svr].uObject, 12, nullptr, 0, value, m_t.textFlag);
      if (p.uObject != m_t.deletingObject) m_t.proc->ObjectDelete(p.uObject);
      break;
    }
    case 6: {  // echo: a round trip of 0
      CPGStringValue text;
      pgOMLFormat(text, "(RTT){%u}", 0u);
      const uint32_t zero = 0;
      if (m_t.textFlag) {
        m_t.proc->ObjReply(p.uObject, 12, text.Str(), text.Length(), value, m_t.textFlag);
      } else {
        m_t.proc->ObjReply(p.uObject, 12, &zero, sizeof(zero), value, m_t.textFlag);
      }
      break;
    }
    case 7:  // wait-peer: the path report, tried again with its count
      p.waitPeerWaiter = 0;
      m_info.HelperReportPeerInfo(i, value);
      break;
    default:
      break;
  }
}

// Notifies of this node's own object.
void CPGClassPeer::selfNotify(unsigned int kind, unsigned int param0, unsigned int param1) {
  if (kind == kPGNotifyAdded) {
    char name[kNameSize];
    if (!m_t.objectName(m_t.self, name, sizeof(name))) {
      pgLogPrint(1, "ClassPeer: OnNotify, Event create, empty self object name!");
      return;
    }
    if (!m_t.sock->SetName(name)) pgLogPrint(1, "ClassPeer: OnNotify, Event create, Set socket name failed!");
    // Peers that came up before this node's object existed have had no self sync to receive; they
    // get it now, after the socket has its name.
    for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
      PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
      if (q->uStatus == 2 || q->uStatus == 3) sendSelfSync(*q);
    }
  } else if (kind == kPGNotifyDeleting) {
    m_t.sock->SetName("");
  } else if (kind == kPGNotifyPeerID && param1 == 0) {
    if (m_t.svr != kPGPeerNone && param0 == m_t.units[m_t.svr].uObject) {
      // The server dropped this node's own object: log in again after the next sync.
      m_login.Rec().reconnectStamp = 1;
      // A login already sent is put back to be sent again after at least 5 s: a loginWait of 3
      // gives 5, one of 20 stays 20.
      if (m_login.Rec().mode != PGPeerLoginMode::None && m_login.Rec().status == PGPeerLoginStatus::Sent) {
        m_login.Rec().status = PGPeerLoginStatus::ToSend;
        m_login.Rec().timer = std::max(m_t.opt.loginWait, 5u);
      }
    } else if (const unsigned int q = m_t.privOf(param0); q != kPGPeerNotFound) {
      PeerStatusSet(q, (m_t.units[q].uFlags & kFlagStatic) ? 2 : 1);
    }
  }
}

void CPGClassPeer::OnNotify(unsigned int i, unsigned int kind, unsigned int param0, unsigned int param1) {
  // The index one past the table stands for this node's own object, which has no peer entry.
  if (i == m_t.count) {
    selfNotify(kind, param0, param1);
    return;
  }
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  const unsigned int served = p.uFlags & (kPGPeerAddAgent | kFlagServed);
  // The objects attached to the peer follow it: their sync reports go out
  // now (an object attached while the peer was not up yet is reported once
  // it is), or wait on the entry's pending list when they cannot be sent.
  auto attachedSync = [&](unsigned int action) {
    if (served) return;
    // The handles are copied out first, so the reports cannot disturb the walk over the attached
    // list.
    std::vector<unsigned int> objects;
    for (PGNodeLink *l = p.attached.pHead; l; l = l->pNext)
      objects.push_back(m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)));
    for (unsigned int object : objects) HelperSyncReport(i, object, action);
    m_t.proc->GroupPeerStatus(p.uObject, action);
  };
  switch (kind) {
    case kPGNotifyAdded:
      // The first status request goes through dispatch value 1. The server, static peers and
      // agents are left out, as their state does not come from such a request.
      if (!m_t.serverMode && i != m_t.svr && !(p.uFlags & (kFlagStatic | kPGPeerAddAgent)))
        m_t.proc->ObjectDispSet(p.uObject, 1);
      break;
    case kPGNotifyDeleting:
      m_info.HelperWaitersAnswer(i);
      // The report about the peer's own object goes out before the status drops; the attached
      // objects follow after it.
      SendSyncReport(p.uObject, 0, 0);
      PeerStatusSet(i, 1);
      attachedSync(0);
      break;
    case kPGNotifyPeerID:
      // param0 names the peer whose handle changed, which need not be this entry, so its held
      // messages are tried before the check below.
      if (param1) {
        const unsigned int sender = m_t.privOf(param0);
        if (sender != kPGPeerNotFound) m_backlog.SendBacklogPop(sender);
      }
      if (param0 != p.uObject) break;
      // A handle from the server means its session works: the login follows if it is still due,
      // otherwise an active message, at most one in any second.
      if (i == m_t.svr && !m_t.serverMode && param1) {
        if (m_login.Rec().status != PGPeerLoginStatus::LoggedIn) {
          m_login.HelperLoginSend(i);
        } else if (m_activeSecond != m_t.now()) {
          SendActive(i);
        }
      }
      if (param1) {
        // The peer counts as synced before the attached objects are reported, so the reports meet
        // the new status. On loss the order is reversed: the objects are withdrawn first, then the
        // status falls.
        PeerStatusSet(i, 3);
        attachedSync(1);
      } else {
        attachedSync(0);
        // The server, trusted and static peers fall back to 2 because they can be synced again
        // without a status reply; others return to 1 and must be asked about. Agents keep their
        // status.
        if (!(p.uFlags & kPGPeerAddAgent))
          PeerStatusSet(i, (i == m_t.svr || (p.uFlags & (kFlagTrusted | kFlagStatic))) ? 2 : 1);
      }
      break;
    case kPGNotifyWaiterTimeout:
      waiterTimeout(i, param0, param1);
      break;
    case 257:
      HelperObjectSync(i, param0, param1);
      break;
    case 258:
      if (m_t.serverMode) break;
      if (p.uFlags & kFlagStatic) {
        // The server is not asked about a static peer, so the failure is reported to the
        // application directly.
        m_t.outcome(p.uObject, 34, 11);
      } else if (p.uFlags & kPGPeerAddLanTaken) {
        PeerStatusSet(i, 1);
      } else if (!SendStatus(i)) {
        m_t.dispSet(p, kPGPeerDispStatus);
      }
      break;
    case 259:
      if (m_t.serverMode || i != m_t.svr) break;
      // In mode Again a login under way, neither idle nor complete, is left to finish; restarting
      // it would throw its progress away.
      if (m_login.Rec().mode == PGPeerLoginMode::Requested ||
          (m_login.Rec().mode == PGPeerLoginMode::Again &&
           m_login.Rec().status == PGPeerLoginStatus::LoggedIn)) {
        m_login.HelperLoginRestart(m_t.svr, 1);
      } else if (m_login.Rec().mode == PGPeerLoginMode::Again &&
                 m_login.Rec().status == PGPeerLoginStatus::Idle) {
        m_login.reloginStart();
      }
      break;
    default:
      break;
  }
}

// ---- Timer ----

void CPGClassPeer::timerChecks() {
  // Peers still waiting for their status after 18 s of silence go.
  std::vector<unsigned int> idle;
  for (PGNodeLink *l = m_t.connecting.pHead; l; l = l->pNext) {
    PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
    if (q->index == m_t.svr || (q->uFlags & (kFlagTrusted | kFlagStatic))) continue;
    // Send and SockReceiveCheck move this stamp, so a peer still in use is kept. As OnTimer calls
    // this every fourth second, the silence can reach 21 s before the peer goes.
    if (m_t.now() - q->uStamp >= kCreateMaxIdle) idle.push_back(q->uObject);
  }
  // Deleting an object takes its entry off the connecting list, which is why the handles were
  // gathered first. The name is read before the delete, while the object still has one.
  for (unsigned int object : idle) {
    char name[kNameSize];
    m_t.objectName(object, name, sizeof(name));
    pgLogPrint(2, "ClassPeer: HelperCheckCreate, Delete in create status. Peer=%s", name);
    m_t.proc->ObjectDelete(object);
  }
}

void CPGClassPeer::OnTimer(unsigned int second, unsigned int, unsigned int) {
  // Stored before anything else, so that the steps below work with the new second.
  m_t.second = second;
  recvNoticesRun();
  if (!m_t.serverMode) {
    for (PGNodeLink *l = m_t.dispatch.pHead; l;) {
      PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
      // The next link is read first, as SendMaskInst may take the entry off the dispatch list once
      // its bits are done.
      l = l->pNext;
      SendMaskInst(p->index);
    }
    if (m_t.svr != kPGPeerNone) {
      m_addr.ResoluteTimerProc();
      m_login.HelperLoginTimer();
      if (m_log.Pull()) m_log.Pull()->TimerProc();
      // Silent peers are removed only while logged in; without a login the server could not have
      // answered for them.
      if (m_login.Rec().status == PGPeerLoginStatus::LoggedIn && second % 4 == 0) timerChecks();
      if (m_login.Rec().status == PGPeerLoginStatus::LoggedIn) m_service.HelperMemoryPoll();
    }
  }
  // Runs in server mode too. A socket that ResoluteRecvStatusReply did not claim within 10 s is
  // dropped; its index is its offset in the m_sockNew array.
  for (PGNodeLink *l = m_sockNewUsed.pHead; l;) {
    PeerSockNew *n = pgNodeLinkOwner<PeerSockNew>(l);
    l = l->pNext;
    if (m_t.now() - n->stamp < kStagedMaxAge) continue;
    pgLogPrint(2, "ClassPeer: SockNewDropTimeout: Drop. uSockID=%u", n->sockId);
    SockNewDelete(unsigned(n - m_sockNew.data()), 0);
  }
}
