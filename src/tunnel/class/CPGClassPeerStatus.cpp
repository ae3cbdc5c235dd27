// What the server peer says about the other peers: the status request and
// its reply, the status notice, the active message and the step of an entry
// that is connecting (see CPGClassPeerStatus.h).

#include "tunnel/class/CPGClassPeerStatus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE16;

// Asks the server peer where another peer is and puts the answer into that peer's entry. A request
// takes a waiter keyed by the peer's object, and the reply returns the waiter's handle, which
// leads back to the entry. The reply's strings are read and its proxies resolved, at once or later
// through the resolver; ResoluteRecvStatusReply then gives the entry a session and address and
// makes it Reached. Errors end in PeerOffLine, which can put the entry back to Connecting, where
// statusStep asks again once the interval has passed.
constexpr unsigned int kStatusNameSize = 128;
constexpr unsigned int kFieldMax = 127;

// The same bit that makes SendStatus return early: the server is not asked about such an entry,
// and PeerOffLine leaves it as it is.
constexpr unsigned int kFlagStatic = kPGPeerAddAllowed;
constexpr unsigned int kStatusFlagServed = kPGPeerAddSpecial;  // reached through an agent

}  // namespace

// Callers set kPGPeerDispStatus when this returns 0, so 0 is kept for a waiter or message that
// could not be had or sent. Cases where a retry would not help, such as the server's own entry or
// this node being the server, return 1.
unsigned int CPGClassPeerStatus::SendStatus(unsigned int i) {
  if (m_t.serverMode || m_t.svr == kPGPeerNone || i == m_t.svr || !m_t.inUse(i)) return 1;
  PeerUnit &p = m_t.units[i];
  if ((p.uFlags & kPGPeerAddAllowed) || m_login.Rec().status != PGPeerLoginStatus::LoggedIn) return 1;
  char name[kStatusNameSize];
  if (!m_t.objectName(p.uObject, name, sizeof(name))) {
    pgLogPrint(1, "ClassPeer: SendStatus: Get peer name failed. uPrivID=%u, uSockID=%u", i, p.uSockId);
    return 1;
  }
  pgLogDebug("CPGClassPeer::SendStatus: uPrivID=%u, PeerName=%s", i, name);
  // An entry tracks one request at a time. The former waiter is freed before its handle is
  // overwritten, as the entry holds the only note of it here.
  if (p.statusWaiter) m_t.proc->WaiterFree(p.statusWaiter, nullptr, nullptr);
  p.statusWaiter = 0;
  uint8_t msg[16 + 240] = {};
  putBE16(msg, (p.uFlags & kPGPeerAddStatusOne) ? 1 : 0);
  const unsigned int field = pgStrFieldWrite(msg + 16, 240, name);
  // The reply to a request does not name the peer, so the waiter is keyed by the peer's object:
  // WaiterFree hands that key back in RecvStatusReply. It must exist before the message is
  // allocated, because its handle travels with it.
  const unsigned int waiter = m_t.proc->WaiterAlloc(p.uObject, 5, pgPeerWaiterKind(PGPeerWaiter::Status), 0);
  if (!waiter) {
    pgLogPrint(1, "ClassPeer: SendStatus: Alloc waiter failed. uPrivID=%u", i);
    return 0;
  }
  const unsigned int svrObj = m_t.units[m_t.svr].uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(svrObj, kPGPeerMethodStatus, 0, &svrObj, 1, 0, 3, waiter);
  if (!mc) {
    pgLogPrint(1, "ClassPeer: SendStatus: MCast alloc failed. uPrivID=%u, Name=%s", i, name);
    m_t.proc->WaiterFree(waiter, nullptr, nullptr);
    return 0;
  }
  if (m_t.proc->MCastSend(mc, 0, msg, 16 + field, 0, 0) != 0) {
    pgLogPrint(1, "ClassPeer: SendStatus: MCast send failed. uPrivID=%u, Name=%s", i, name);
    // Both handles are given back and statusWaiter is still 0 from above, so the retry starts with
    // new ones.
    m_t.proc->MCastFree(mc);
    m_t.proc->WaiterFree(waiter, nullptr, nullptr);
    return 0;
  }
  p.statusWaiter = waiter;
  pgLogPrint(2, "ClassPeer: SendStatus: uPrivID=%u, PeerName=%s, uWaiter=%u", i, name, waiter);
  char line[64 + kStatusNameSize];
  std::snprintf(line, sizeof(line), "CPGClassPeer::SendStatus: uPrivID=%u, PeerName=%s", i, name);
  m_link.DebugText(i, line);
  return 1;
}

unsigned int CPGClassPeerStatus::SendActive(unsigned int svr) {
  // The caller's index must still be the current server entry; kPGPeerNone or a replaced server
  // ends here with 0.
  if (svr != m_t.svr || !m_t.inUse(svr)) return 0;
  const unsigned int svrObj = m_t.units[svr].uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(svrObj, kPGPeerMethodActive, 0, &svrObj, 1, 0, 3, 0);
  if (!mc) return 0;
  const uint8_t zero[16] = {};
  const unsigned int ok = m_t.proc->MCastSend(mc, 0, zero, sizeof(zero), 0, 0) == 0 ? 1 : 0;
  if (!ok) pgLogPrint(1, "ClassPeer: OnTimer, Send active failed");
  // A second of 0 from the session layer leaves both recorded times as they were.
  if (const unsigned int sockSecond = m_t.sock->GetSecond()) {
    m_activeSockSecond = sockSecond;
    m_activeSecond = m_t.now();
  }
  m_t.proc->MCastFree(mc);
  return ok;
}

// The string fields of a status reply: the proxy, then optionally the agent
// name and the IPv6 proxy. False when one is malformed or too long.
bool CPGClassPeerStatus::statusFields(const uint8_t *d, unsigned int len, const char *&proxy,
                                      const char *&agent, const char *&proxy6) {
  const char **out[3] = {&proxy, &agent, &proxy6};
  unsigned int off = 36;
  // The proxy field is required, even if it is an empty string. The other two are read only while
  // bytes remain, so a body that ends after the proxy leaves agent and proxy6 at the caller's
  // empty strings.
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
unsigned int CPGClassPeerStatus::statusReplyAgent(unsigned int i, const char *agent) {
  PeerUnit &p = m_t.units[i];
  unsigned int agentObj = m_t.proc->ObjectGetByName(agent);
  const bool existed = agentObj != 0;
  if (!existed) agentObj = m_t.proc->ObjectAdd(agent, kPGClassPeer, 0, kPGPeerAddFromSession, nullptr);
  const unsigned int a = agentObj ? m_t.privOf(agentObj) : kPGPeerNotFound;
  // A peer named as its own agent is refused like an agent that could not be made, since its
  // reports would be routed back to itself.
  if (a == kPGPeerNotFound || a == i) {
    PeerOffLine(i, 6);
    return kPGPeerNotFound;
  }
  m_t.proc->ObjPeerListAlloc(p.uObject);
  p.uFlags |= kStatusFlagServed;
  p.extra.agentObject = agentObj;
  // SendSyncReport sends an entry with the served flag through specialTarget, so flag and target
  // have to be set together.
  p.specialTarget = agentObj;
  m_t.StatusSet(i, PGPeerStatus::Reached);
  // With an agent that is not synced yet nothing is sent now; HelperObjectSync reports the
  // followers when the agent's own object syncs.
  if (m_t.units[a].status == PGPeerStatus::Synced) m_sync.sendSelfSync(p);
  // The address in the reply belongs to the agent. A known agent has its own entry already, so the
  // reply is finished; a new one still needs the address, and its index goes back to the caller.
  return existed ? kPGPeerNotFound : a;
}

void CPGClassPeerStatus::RecvStatusReply(unsigned int sender, const PGSocketMsg &m, const uint8_t *d,
                                         unsigned int len) {
  if (sender != m_t.svr) {
    pgLogPrint(1, "ClassPeer: RecvStatusReply: not from the server, dropped. uPrivID=%u", sender);
    return;
  }
  // Freeing the waiter here makes it good for one reply: a repeated reply finds no key and is
  // dropped.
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
  // A newer request may have stored its own waiter meanwhile, so the field is cleared only when it
  // still holds this one.
  if (p->statusWaiter == m.uValue) p->statusWaiter = 0;
  p->extra.statusTime = m_t.now();
  // With a keepInterval of 30 the entry is asked about again after 60.
  if ((m.usParam & 256) && (p->uFlags & kPGPeerAddStatusOne))
    p->extra.statusInterval = 2 * m_login.Rec().keepInterval;
  if (m.usParam & 1) {
    if (len < 4) return;
    pgLogPrint(1, "ClassPeer: RecvStatusReply: PeerOffLine, uPrivStatus=%u, ErrorCode=%u", i, getBE32(d));
    PeerOffLine(i, getBE32(d));
    return;
  }
  // 36 bytes are the fixed part alone, with no room for the required proxy field.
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
  // The port is big-endian: bytes 0x1F 0x90 give 8080.
  addr.usPort = uint16_t(d[32] << 8 | d[33]);
  if (agent[0]) {
    // From here on i and p may mean the agent's entry, which then gets the address, the proxies
    // and the type instead of the peer first asked about.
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
  // An empty proxy string counts as resolved and leaves its address empty. The two lookups are
  // separate statements, so the second is made even if the first fails.
  const bool ok4 = !proxy[0] || m_resolve.Lookup(proxy, 0, &pxy, 1, CPGClassPeerResolve::kWaitMs);
  const bool ok6 = !proxy6[0] || m_resolve.Lookup(proxy6, 1, &pxy6, 1, CPGClassPeerResolve::kWaitMs);
  if (!ok4 || !ok6) {
    // The reply waits in the resolver with its address, proxies and type, filed under the object
    // handle and not the entry index. If it cannot be stored, nothing would finish it, so the peer
    // goes off line.
    if (!m_resolve.Add(PGPeerResolveFor::StatusReply, p->uObject, hex.c_str(), proxy, proxy6, type,
                       CPGClassPeerResolve::kTries))
      PeerOffLine(i, 1);
    return;
  }
  m_resolve.Delete(PGPeerResolveFor::StatusReply, p->uObject, hex.c_str(), proxy, proxy6);
  if (const unsigned int e = ResoluteRecvStatusReply(i, addr, pxy, pxy6, type, 1)) PeerOffLine(i, e);
}

unsigned int CPGClassPeerStatus::ResoluteRecvStatusReply(unsigned int i, const PGAddr &addrIn,
                                                         const PGAddr &proxy, const PGAddr &proxy6,
                                                         unsigned int type, unsigned int success) {
  // 11 is one of the codes PeerOffLine only logs, so a failed resolve leaves the entry's status
  // alone.
  if (!success) return 11;
  if (pgAddrType(&addrIn) == kPgAddrEmpty) return 2;
  if (!m_t.inUse(i)) return 1;
  PeerUnit &p = m_t.units[i];
  PGAddr addr = addrIn;
  // Done first, so that the staged lookup and the address comparisons below work on the stripped
  // form.
  if (m_t.sock->Nat64Detected()) m_t.sock->Nat64AddrStrip(&addr);
  p.extra.offLine = 0;
  bool direct = (p.uFlags & (kPGPeerAddFromSession | kPGPeerAddLanTaken)) != 0;
  // A staged session from this address is taken when its name equals the entry's. A session
  // without a name is taken when the entry has no address yet or has this one. Otherwise it is
  // deleted: a session named B at the address given for A must not become A's.
  if (const unsigned int u = m_staged.StagedAt(addr); u != kPGPeerNone) {
    PeerSockNew *n = m_staged.Unit(u);
    char sockName[kStatusNameSize] = {}, objName[kStatusNameSize] = {};
    bool adopt;
    if (m_t.sock->GetName(n->sockId, sockName, sizeof(sockName)) && sockName[0]) {
      m_t.objectName(p.uObject, objName, sizeof(objName));
      adopt = std::strcmp(sockName, objName) == 0;
    } else {
      adopt = pgAddrType(&p.addr) == kPgAddrEmpty || CPGClassPeerTable::SameAddr(p.addr, addr);
    }
    if (adopt) {
      m_staged.sockNewPeerMove(u, i);
      direct = true;
    } else {
      m_staged.SockNewDelete(u, 0);
    }
  }
  if (!CPGClassPeerTable::SameAddr(p.addr, addr) || !p.uSockId) {
    if (p.uSockId) {
      if (!m_t.sock->SetPeerAddr(p.uSockId, addr)) return 1;
      pgLogDebug("CPGClassPeer::ResoluteRecvStatusReply: Changed sock address, uPrivStatus=%u, uSockID=%u", i,
                 p.uSockId);
    } else {
      PGAddr a = addr;
      // The parameter is the entry index in the high half with a low half of 0, so entry 5 gives
      // 0x50000; a staged session has 0xFFFF there.
      const unsigned int sock = m_t.sock->Add(&a, 0, i << 16, 0);
      if (!sock) return 1;
      p.uSockId = sock;
      pgLogDebug("CPGClassPeer::ResoluteRecvStatusReply: Add sock, uPrivStatus=%u, uSockID=%u", i, sock);
    }
    m_t.SessionOptionApply(i);
    // Stored only after the session took the address, so the early returns above leave the entry's
    // old one in place.
    m_t.addrSet(p, addr);
  }
  if (pgAddrType(&proxy) == kPgAddrIPv4 || pgAddrType(&proxy6) == kPgAddrIPv6)
    m_t.sock->SetPeerProxy(p.uSockId, CPGClassPeerResolve::AddrHex(proxy).c_str(),
                           CPGClassPeerResolve::AddrHex(proxy6).c_str());
  p.extra.peerType = type;
  // Must come before the sync: SendSyncReport drops a report to a target below Reached and returns
  // 1, so no retry would be set.
  m_t.StatusSet(i, PGPeerStatus::Reached);
  m_backlog.RecvBacklogEvent(i);
  if (direct) m_sync.sendSelfSync(p);
  return 0;
}

void CPGClassPeerStatus::RecvStatusNotify(unsigned int sender, const uint8_t *d, unsigned int len) {
  if (m_t.serverMode || sender != m_t.svr || len < 17) return;
  unsigned int used = 0, n = 0;
  const char *name = pgStrFieldRead(d + 16, len - 16, &used, &n);
  if (!name || !name[0]) return;
  const unsigned int mask = unsigned(d[0]) << 8 | d[1];
  pgLogDebug("CPGClassPeer::RecvStatusNotify, uMask=%u, szPeer=%s", mask, name);
  const unsigned int i = m_t.privOf(m_t.proc->ObjectGetByName(name));
  if (i == kPGPeerNotFound || i == m_t.svr) return;
  PeerUnit &p = m_t.units[i];
  // Asking again wins when both bits are set: a mask of 0x0C00 sends a request and does not take
  // the peer off line.
  if (mask & 0x0400) {
    if (p.uFlags & kPGPeerAddStatusOne) p.extra.statusInterval = 2 * m_login.Rec().keepInterval;
    if (!SendStatus(i)) m_t.dispSet(p, kPGPeerDispStatus);
  } else if (mask & 0x0800) {
    PeerOffLine(i, 10);
  }
}

void CPGClassPeerStatus::PeerOffLine(unsigned int i, unsigned int err) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  // Static entries and peers taken over on the LAN do not depend on the server's word.
  if (p.uFlags & (kFlagStatic | kPGPeerAddLanTaken)) return;
  char name[kStatusNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  pgLogPrint(1, "ClassPeer: PeerOffLine, PeerName=%s, uError=%u", name, err);
  if (err == 11 || err == 12 || err == 14) {
    pgLogPrint(1, "ClassPeer: PeerOffLine, status request failed.");
    return;
  }
  // Only an entry past Connecting has handles and notices to undo. Event 257 with 0 reverses the
  // 257 with 1 that recvSyncReport sends, first for the peer's own object and then for the objects
  // attached to it.
  if (p.status > PGPeerStatus::Connecting) {
    m_t.proc->ObjPeerCleanID(p.uObject, p.uObject);
    m_t.proc->ObjectNotify(p.uObject, 257, p.uObject, 0);
    for (PGNodeLink *l = p.attached.pHead; l; l = l->pNext) {
      m_t.proc->ObjectNotify(p.uObject, 257,
                             m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), 0);
    }
    m_t.proc->GroupPeerSync(p.uObject, 0);
    m_t.StatusSet(i, PGPeerStatus::Connecting);
  }
  // Reached for an entry that was already Connecting too, so the application gets an outcome for a
  // peer that was never found.
  p.extra.offLine = 1;
  m_t.outcome(p.uObject, 34, err);
}

void CPGClassPeerStatus::statusStep(unsigned int i) {
  PeerUnit &p = m_t.units[i];
  const bool direct = (p.uFlags & (kPGPeerAddFromSession | kPGPeerAddLanTaken)) != 0;
  const bool lan = direct && p.uSockId && m_t.sock->PeerIsLan(p.uSockId);
  // A LAN session goes on from Connecting without the server's answer, while a static entry must
  // already be Reached. Setting kPGPeerAddLanTaken afterwards keeps a later off line report from
  // the server from undoing this.
  if ((p.status == PGPeerStatus::Reached || p.status == PGPeerStatus::Connecting) &&
      (lan || (p.status == PGPeerStatus::Reached && (p.uFlags & kFlagStatic)))) {
    if (lan) {
      m_t.StatusSet(i, PGPeerStatus::Reached);
      p.uFlags |= kPGPeerAddLanTaken;
    }
    m_sync.sendSelfSync(p);
    pgLogDebug("CPGClassPeer::OnDisp, uPrivID=%u, uStatus=Auth, LAN peer or static peer", i);
  } else if (p.status == PGPeerStatus::Reached) {
    pgLogDebug("CPGClassPeer::OnDisp, uPrivID=%u, uStatus=Auth", i);
  } else if (p.status == PGPeerStatus::Connecting) {
    // With statusTime 100 and an interval of 60 the next request goes at 160 or later. The time
    // moves on with a reply, not with the request.
    if (m_t.now() - p.extra.statusTime >= p.extra.statusInterval && !SendStatus(i))
      m_t.dispSet(p, kPGPeerDispStatus);
  } else {
    pgLogDebug("CPGClassPeer::OnDisp, uPrivID=%u, uStatus=%u", i, unsigned(p.status));
  }
}
