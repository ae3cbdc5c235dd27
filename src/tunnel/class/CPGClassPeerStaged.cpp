// The peer class's staged sessions and the ties of sessions to peer
// entries (see CPGClassPeerStaged.h).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerStaged.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::getBE32;

// Address names read "_PEER_:" followed by the address in hex.
constexpr char kAddrNamePrefix[] = "_PEER_";
constexpr unsigned int kNameSize = 128;
// In the units of m_t.now(), against which DropAged measures a slot's stamp.
constexpr unsigned int kStagedMaxAge = 10;

// A session's parameter carries an index in its upper 16 bits and its kind in the lower: slot 3 is
// registered as 0x0003FFFF, peer entry 3 as 0x00030000. Indexes must therefore fit 16 bits.
bool isStaged(unsigned int param) {
  return (param & 0xFFFF) != 0;
}

std::string addrTextOf(const PGAddr &addr) {
  char text[64] = {};
  pgAddrToStr(&addr, text, sizeof(text));
  return text;
}

// The LAN driver's peer list: records of a 20-byte address and a 128-byte
// name; the first kLanListMax are read.
constexpr unsigned int kLanRecord = 148, kLanListMax = 1024;

}  // namespace

// The first colon must stand at offset 6, straight after the prefix, so "_PEER_:0A" matches but
// "_PEER_X:0A" does not. Null is not an address name.
bool CPGClassPeerStaged::PeerNameIsAddr(const char *name) {
  if (!name) return false;
  const char *colon = std::strchr(name, ':');
  return colon && size_t(colon - name) == sizeof(kAddrNamePrefix) - 1 &&
         std::strncmp(name, kAddrNamePrefix, sizeof(kAddrNamePrefix) - 1) == 0;
}

// Returns 0 without touching the buffer when it holds fewer than 128 bytes.
unsigned int CPGClassPeerStaged::PeerAddrNameBuild(const PGAddr &addr, char *buf, unsigned int size) {
  if (!buf || size < kNameSize) return 0;
  char hex[128] = {};
  pgAddrToHex(&addr, hex, sizeof(hex));
  // Cutting the hex at 120 characters makes the longest name fit exactly: 7 for the prefix and
  // colon, 120 hex digits and the ending zero are 128.
  hex[120] = '\0';
  std::snprintf(buf, size, "%s:%s", kAddrNamePrefix, hex);
  pgLogDebug("CPGClassPeer::PeerAddrNameBuild, lpszName=%s", buf);
  return 1;
}

// ---- Staged sessions ----

void CPGClassPeerStaged::Reset(unsigned int size) {
  m_units.assign(size, PeerSockNew{});
  m_free = m_used = PGNodeList{};
  for (unsigned int u = 0; u < size; ++u) {
    // Links and owners point into the vector, so m_units must not be resized while either list is
    // in use.
    m_units[u].link.pOwner = &m_units[u];
    pgNodeListPushTail(&m_free, &m_units[u].link);
  }
}

void CPGClassPeerStaged::Clear() {
  for (PeerSockNew &n : m_units) {
    // The session layer may be gone by now; the slots are then forgotten without deleting their
    // sessions.
    if (n.sockId && m_t.sock) m_t.sock->Delete(n.sockId);
  }
  m_units.clear();
  // The list heads would otherwise point into the freed vector.
  m_free = m_used = PGNodeList{};
}

unsigned int CPGClassPeerStaged::StagedAt(const PGAddr &addr) const {
  for (PGNodeLink *l = m_used.pHead; l; l = l->pNext) {
    const PeerSockNew *n = pgNodeLinkOwner<PeerSockNew>(l);
    // A slot's index is its owner's distance from the start of the vector.
    if (CPGClassPeerTable::SameAddr(n->addr, addr)) return unsigned(n - m_units.data());
  }
  return kPGPeerNone;
}

void CPGClassPeerStaged::DropAged() {
  for (PGNodeLink *l = m_used.pHead; l;) {
    PeerSockNew *n = pgNodeLinkOwner<PeerSockNew>(l);
    // The next link is read first, because SockNewDelete pushes this one onto the free list.
    l = l->pNext;
    // A slot stamped 100 stays at 109 and is dropped at 110.
    if (m_t.now() - n->stamp < kStagedMaxAge) continue;
    pgLogPrint(2, "ClassPeer: SockNewDropTimeout: Drop. uSockID=%u", n->sockId);
    SockNewDelete(unsigned(n - m_units.data()), 0);
  }
}

int CPGClassPeerStaged::SocketNew(unsigned int newId) {
  if (!m_t.count) return 0;
  if (socketNewSkip(newId)) return 0;
  // SockNewAdd answers with a slot index or kPGPeerNone; only a real index passes this test.
  return SockNewAdd(newId) < m_units.size() ? 1 : 0;
}

// Reads what the new session has already received, before a slot is spent on it. Returns 1, with
// the session deleted, when the newest usable sync shows it is not wanted; a session with no
// messages is kept.
unsigned int CPGClassPeerStaged::socketNewSkip(unsigned int newId) {
  bool keep = true;
  uint32_t newest = 0;
  for (;;) {
    PGSocketMsg msg{0, 0, 0xFFFF, 0, 4, 0, unsigned(m_t.msgBuf.size()), m_t.msgBuf.data(), 0};
    const int r = m_t.sock->NewBufGet(newId, &msg);
    if (r <= 0) break;
    const unsigned int len = std::min(unsigned(r), unsigned(m_t.msgBuf.size()));
    // Anything other than a sync at priority 0 speaks for keeping the session, though a sync read
    // after it can still change the verdict.
    if (msg.usMethod != kPGPeerMethodSync || msg.uPrio != 0) {
      keep = true;
      continue;
    }
    if (msg.uObject) {
      unsigned int cls = 0, group = 0, priv = 0, mcast = 0;
      if (m_t.proc->ObjectGetInfo(msg.uObject, &cls, &group, &priv, &mcast) && cls != kPGClassPeer) {
        // A sync addressed to an object of another class is not this class's to judge, so it
        // counts for keeping.
        keep = true;
        continue;
      }
    }
    // A sync is a 32-byte head (handle at 0, stamp at 4) followed by two string fields. A
    // malformed one is passed over and leaves the verdict as it was.
    if (len < 33) continue;
    const uint8_t *d = m_t.msgBuf.data();
    unsigned int used = 0, n1 = 0, used2 = 0, n2 = 0;
    const char *obj = pgStrFieldRead(d + 32, std::min(len - 32, 4u + kNameSize), &used, &n1);
    if (!obj) continue;
    // The second field starts where the first ended, so both the offset and the remaining length
    // move by used.
    const char *grp = pgStrFieldRead(d + 32 + used, std::min(len - 32 - used, 4u + kNameSize), &used2, &n2);
    if (!grp) continue;
    const uint32_t stamp = getBE32(d + 4);
    // Only the newest stamp decides: after 50, a sync stamped 40 is ignored, while another stamped
    // 50 is taken.
    if (stamp < newest) continue;
    newest = stamp;
    const uint32_t handle = getBE32(d);
    pgLogDebug("CPGClassPeer::SocketNewSkip: szObj=%s, szGroup=%s, uObj=%u", obj, grp, handle);
    unsigned int other = m_t.proc->ObjectGetByName(obj);
    // Presetting the class makes an unknown name count as a peer's in the test below.
    unsigned int cls = kPGClassPeer, group = 0, priv = 0, mcast = 0;
    if (other) m_t.proc->ObjectGetInfo(other, &cls, &group, &priv, &mcast);
    if (PeerNameIsAddr(obj) || (other && cls != kPGClassPeer)) {
      keep = true;
    } else {
      // For a peer's or unknown name the sender's handle decides: zero means the session can go.
      keep = handle != 0;
    }
  }
  if (keep) return 0;
  m_t.sock->NewDelete(newId);
  return 1;
}

unsigned int CPGClassPeerStaged::SockNewAdd(unsigned int newId) {
  if (!m_free.pHead) return kPGPeerNone;
  // The slot is only looked at here and stays on the free list until the session is added, so the
  // failure returns below have nothing to undo.
  PeerSockNew &n = *pgNodeLinkOwner<PeerSockNew>(m_free.pHead);
  const unsigned int u = unsigned(&n - m_units.data());
  PGAddr addr{};
  // The low half 0xFFFF marks the session as staged in later reports. The address starts empty and
  // is stored in the slot after the call.
  unsigned int sock = m_t.sock->Add(&addr, newId, (u << 16) | 0xFFFF, 1);
  if (!sock) {
    // One old peer is asked to make room, then the add is tried exactly once more.
    if (!m_link.GetOld()) {
      pgLogDebug("CPGClassPeer::SockNewAdd, Release old peer failed");
      pgLogPrint(0, "ClassPeer: SockNewAdd, Release old peer failed");
    } else if (!(sock = m_t.sock->Add(&addr, newId, (u << 16) | 0xFFFF, 1))) {
      pgLogDebug("CPGClassPeer::SockNewAdd, Add socket failed");
      pgLogPrint(0, "ClassPeer: SockNewAdd, Add socket failed");
    }
    if (!sock) {
      pgLogDebug("CPGClassPeer::SockNewAdd, Add socket failed. uSockNewInd=%u, uSockID=%u", u, newId);
      return kPGPeerNone;
    }
  }
  // An older slot with the same session or address gives way to the new one. The new slot joins
  // m_used only after this walk, so it cannot match itself.
  for (PGNodeLink *l = m_used.pHead; l;) {
    PeerSockNew *o = pgNodeLinkOwner<PeerSockNew>(l);
    l = l->pNext;
    const unsigned int ou = unsigned(o - m_units.data());
    if (o->sockId == sock) {
      // The id now belongs to the new slot, so the old slot must let go of it without deleting the
      // session.
      SockNewDelete(ou, 1);
      pgLogDebug("CPGClassPeer::SockNewAdd, Delete SockNew by same sock id, uSockID=%u", sock);
    } else if (CPGClassPeerTable::SameAddr(o->addr, addr)) {
      SockNewDelete(ou, 1);
      pgLogDebug("CPGClassPeer::SockNewAdd, Delete SockNew by same sock address, uSockID=%u", sock);
    }
  }
  n.sockId = sock;
  n.flags = 0;
  n.stamp = m_t.now();
  n.addr = addr;
  pgNodeListPushTail(&m_used, &n.link);
  pgLogDebug("CPGClassPeer::SockNewAdd, success. uSockNewInd=%u, uSockID=%u", u, sock);
  return u;
}

// Empties a slot and returns it to the free list. With keep set the session lives on under another
// owner; otherwise it is deleted too. The flags are cleared, so callers must use them first.
void CPGClassPeerStaged::SockNewDelete(unsigned int u, unsigned int keep) {
  if (u >= m_units.size()) return;
  PeerSockNew &n = m_units[u];
  pgLogDebug("CPGClassPeer::SockNewDelete, uInd=%u, uSockID=%u, uKeepSock=%u", u, n.sockId, keep);
  if (!keep && n.sockId) m_t.sock->Delete(n.sockId);
  n.sockId = 0;
  n.flags = 0;
  n.addr = PGAddr{};
  pgNodeListPushTail(&m_free, &n.link);
}

void CPGClassPeerStaged::waitPeerArm(PeerUnit &p) {
  // One waiter per peer: repeated reports do not add more. The timeout is at least 5, so an option
  // of 2 gives 5 and 30 stays 30.
  if (!p.waitPeerWaiter && p.uObject) {
    p.waitPeerWaiter = m_t.proc->WaiterAlloc(p.uObject, std::max(m_t.opt.waitPeerTimeout, 5u),
                                             pgPeerWaiterKind(PGPeerWaiter::WaitPeer), 0);
  }
}

// Makes a peer object under the given name and hands it the staged session. On failure the slot
// and its session are both dropped and kPGPeerNone is returned; on success the result is the
// peer's index.
unsigned int CPGClassPeerStaged::sockNewPeerCreate(unsigned int u, const char *name) {
  const unsigned int object = m_t.proc->ObjectAdd(name, kPGClassPeer, 0, kPGPeerAddFromSession, nullptr);
  if (!object) {
    pgLogDebug("CPGClassPeer::SockNewPeerCreate, Add peer object failed, Name=%s", name);
    pgLogPrint(0, "ClassPeer: SockNewPeerCreate, Add peer object failed, Name=%s", name);
    SockNewDelete(u, 0);
    return kPGPeerNone;
  }
  pgLogDebug("CPGClassPeer::SockNewPeerCreate, Add peer object success, Name=%s", name);
  const unsigned int i = m_t.privOf(object);
  if (i == kPGPeerNotFound) {
    SockNewDelete(u, 0);
    return kPGPeerNone;
  }
  PeerSockNew &n = m_units[u];
  PeerUnit &p = m_t.units[i];
  p.uSockId = n.sockId;
  m_t.addrSet(p, n.addr);
  // The peer entry owns the session from here on.
  n.sockId = 0;
  n.addr = PGAddr{};
  // Later reports must name the peer entry, whose low half is zero, and no longer the slot being
  // released.
  m_t.sock->EventModifyParam(p.uSockId, i << 16);
  m_t.SessionOptionApply(i);
  p.sessionUp = 1;
  m_t.StatusSet(i, PGPeerStatus::Connecting);
  p.uStamp = m_t.now();
  // A wait-peer report that came while the session was staged is made good now that there is an
  // object to hold the waiter. It has to precede SockNewDelete, which clears the flag.
  if (n.flags & 1) waitPeerArm(p);
  SockNewDelete(u, 1);
  return i;
}

// Gives the staged session to an existing peer. A peer without a session takes the id itself; a
// peer that has one keeps its id, and the staged session is moved into it.
unsigned int CPGClassPeerStaged::sockNewPeerMove(unsigned int u, unsigned int i) {
  if (u >= m_units.size() || !m_t.valid(i)) return 0;
  PeerSockNew &n = m_units[u];
  PeerUnit &p = m_t.units[i];
  pgLogDebug("CPGClassPeer::SockNewPeerMove, uInd=%u, uSockIDPeer=%u, uSockIDNew=%u", u, p.uSockId, n.sockId);
  if (p.uSockId == n.sockId) {
    n.sockId = 0;
  } else {
    if (!p.uSockId) {
      p.uSockId = n.sockId;
      n.sockId = 0;
    } else if (m_t.sock->Move(p.uSockId, n.sockId)) {
      n.sockId = 0;
    }
    m_t.addrSet(p, n.addr);
    m_t.sock->EventModifyParam(p.uSockId, i << 16);
    m_t.SessionOptionApply(i);
    if (n.flags & 1) waitPeerArm(p);
  }
  p.sessionUp = 1;
  p.uStamp = m_t.now();
  // The id is still set only when Move failed; the staged session is then deleted with the slot.
  // In the other cases the peer has it, and only the slot is released.
  SockNewDelete(u, n.sockId ? 0 : 1);
  return 1;
}

// ---- Connected sessions ----

int CPGClassPeerStaged::SocketConnect(unsigned int param) {
  pgLogDebug("CPGClassPeer::SocketConnect, uSockParam=%u", param);
  if (!m_t.count) return 0;
  return m_t.serverMode ? socketConnectAtServer(param) : socketConnectAtClient(param);
}

int CPGClassPeerStaged::socketConnectAtServer(unsigned int param) {
  char sockName[kNameSize], objName[kNameSize];
  if (isStaged(param)) {
    const unsigned int u = param >> 16;
    if (u >= m_units.size() || !m_units[u].sockId) return 0;
    PeerSockNew &n = m_units[u];
    sockName[0] = '\0';
    if (!m_t.sock->GetName(n.sockId, sockName, sizeof(sockName)) || !sockName[0]) return 0;
    pgLogDebug("CPGClassPeer::SocketConnectAtServer, SockNew, szSockName=%s", sockName);
    const unsigned int named = m_t.proc->ObjectGetByName(sockName);
    // The claimed name belongs to an object that is not a peer entry, so the session is refused.
    if (named && m_t.privOf(named) == kPGPeerNotFound) {
      SockNewDelete(u, 0);
      return 0;
    }
    const unsigned int found = m_t.FindByAddr(n.addr);
    if (found != kPGPeerNotFound) {
      PeerUnit &p = m_t.units[found];
      m_t.objectName(p.uObject, objName, sizeof(objName));
      // The peer already at this address is reused if it has the session's name or still carries
      // an address name.
      if (std::strcmp(objName, sockName) == 0 || PeerNameIsAddr(objName)) {
        p.sessionUp = 1;
        p.uStamp = m_t.now();
        m_t.StatusSet(found, PGPeerStatus::Connecting);
        return 1;
      }
      // A differently named peer at the same address is removed to make way for the new one.
      m_t.proc->ObjectDelete(p.uObject);
    }
    char addrName[kNameSize];
    // At the server the new peer is named after its address, not after the name the session
    // claims.
    PeerAddrNameBuild(n.addr, addrName, sizeof(addrName));
    sockNewPeerCreate(u, addrName);
    pgLogDebug("CPGClassPeer::SocketConnectAtServer, SockNew, create, szAddrName=%s", addrName);
    return 1;
  }
  const unsigned int i = param >> 16;
  if (!m_t.inUse(i)) return 0;
  PeerUnit &p = m_t.units[i];
  sockName[0] = '\0';
  if (!m_t.sock->GetName(p.uSockId, sockName, sizeof(sockName)) || !sockName[0]) return 0;
  pgLogDebug("CPGClassPeer::SocketConnectAtServer, Peer, szSockName=%s", sockName);
  if (!m_t.objectName(p.uObject, objName, sizeof(objName))) return 0;
  p.sessionUp = 1;
  p.uStamp = m_t.now();
  // The session now gives a name other than the peer's real one, so the peer goes back to
  // Connecting. An address name is expected to differ and changes nothing.
  if (std::strcmp(objName, sockName) != 0 && !PeerNameIsAddr(objName))
    m_t.StatusSet(i, PGPeerStatus::Connecting);
  return 1;
}

int CPGClassPeerStaged::connectStaged(unsigned int u) {
  PeerSockNew &n = m_units[u];
  char sockName[kNameSize];
  sockName[0] = '\0';
  if (!m_t.sock->GetName(n.sockId, sockName, sizeof(sockName)) || !sockName[0]) return 0;
  pgLogDebug("CPGClassPeer::SocketConnectAtClient, SockNew, szSockName=%s", sockName);
  pgLogPrint(2, "ClassPeer: SocketConnectAtClient, SockNew, szSockName=%s", sockName);
  const unsigned int named = m_t.proc->ObjectGetByName(sockName);
  if (!named) {
    // A new name at a known address replaces the peer that was there.
    const unsigned int same = m_t.FindByAddr(n.addr);
    if (same != kPGPeerNotFound) {
      pgLogDebug("CPGClassPeer::SocketConnectAtClient, SockNew, Same address, szSockName=%s", sockName);
      m_t.proc->ObjectDelete(m_t.units[same].uObject);
    }
    const unsigned int i = sockNewPeerCreate(u, sockName);
    if (i == kPGPeerNone) return 0;
    m_t.proc->ObjectDispSet(m_t.units[i].uObject, 1);
    return 1;
  }
  pgLogDebug("CPGClassPeer::SocketConnectAtClient, SockNew, Same name, szSockName=%s", sockName);
  const unsigned int i = m_t.privOf(named);
  // The name is taken by an object outside the peer table, which a session may not claim.
  if (i == kPGPeerNotFound) {
    SockNewDelete(u, 0);
    return 0;
  }
  PeerUnit &p = m_t.units[i];
  if (!m_t.sock->PeerIsLan(n.sockId)) {
    p.uFlags &= ~kPGPeerAddLanTaken;
    // True when the peer has no address yet or the session comes from the one it has.
    const bool sameOrNone =
        pgAddrType(&p.addr) == kPgAddrEmpty || CPGClassPeerTable::SameAddr(p.addr, n.addr);
    if (sameOrNone) {
      p.sessionUp = 1;
      p.uStamp = m_t.now();
    }
    // The session stays staged if the address differs or the peer is no further than Connecting.
    // HelperPeerSetAddr can still claim it by address before DropAged removes it. Only a matching
    // address with a higher status goes on to the move below.
    if (!sameOrNone || p.status <= PGPeerStatus::Connecting) {
      // A status that could not be sent now is left pending in the peer's bits.
      if (!m_link.SendStatus(i)) m_t.dispSet(p, kPGPeerDispStatus);
      return 1;
    }
  } else {
    // On the LAN a claimed name proves nothing: a host takes over the peer
    // only when the LAN scan found that name at that address and the
    // session the peer has is down or silent.
    const std::string addrText = addrTextOf(n.addr);
    if (!lanTakeoverAllowed(i, sockName, n.addr)) {
      pgLogPrint(1, "ClassPeer: SocketConnectAtClient, LAN takeover refused, szSockName=%s, szAddr=%s",
                 sockName, addrText.c_str());
      SockNewDelete(u, 0);
      return 0;
    }
    pgLogPrint(1, "ClassPeer: SocketConnectAtClient, LAN takeover, szSockName=%s, szAddr=%s", sockName,
               addrText.c_str());
    m_t.StatusSet(i, PGPeerStatus::Reached);
    p.uFlags |= kPGPeerAddLanTaken;
  }
  // The session is tied to the peer before the self sync is sent to that peer.
  sockNewPeerMove(u, i);
  m_link.sendSelfSync(p);
  return 1;
}

bool CPGClassPeerStaged::lanTakeoverAllowed(unsigned int i, const char *name, const PGAddr &addr) {
  // The first call only asks for the number of records. The second may report another number, so
  // its result is capped to what the buffer was sized for.
  const unsigned int listed = std::min(m_t.sock->LanPeerList(nullptr, 0), kLanListMax);
  // The extra byte keeps the buffer non-empty when the list is empty.
  std::vector<uint8_t> recs(size_t(listed) * kLanRecord + 1, 0);
  const unsigned int count = std::min(m_t.sock->LanPeerList(recs.data(), listed), listed);
  bool found = false;
  for (unsigned int k = 0; k < count && !found; ++k) {
    const uint8_t *r = recs.data() + size_t(k) * kLanRecord;
    PGAddr at{};
    std::memcpy(&at, r, sizeof(at));
    found = CPGClassPeerTable::SameAddr(at, addr) &&
            strncmp(reinterpret_cast<const char *>(r + 20), name, 128) == 0;
  }
  if (!found) return false;
  const PeerUnit &p = m_t.units[i];
  if (p.status < PGPeerStatus::Reached || !p.uSockId || !p.sessionUp) return true;  // down
  // Both times come from the session layer's clock, not m_t.now(). With a limit of 15 and the last
  // receipt at 100, takeover is refused at 114 and allowed at 115.
  return m_t.sock->GetSecond() - m_t.sock->GetRecvStamp(p.uSockId) >= m_t.opt.lanSilentSec;
}

int CPGClassPeerStaged::socketConnectAtClient(unsigned int param) {
  if (isStaged(param)) {
    const unsigned int u = param >> 16;
    if (u >= m_units.size() || !m_units[u].sockId) return 0;
    return connectStaged(u);
  }
  const unsigned int i = param >> 16;
  if (!m_t.inUse(i)) return 0;
  PeerUnit &p = m_t.units[i];
  char sockName[kNameSize], objName[kNameSize];
  sockName[0] = '\0';
  if (!m_t.sock->GetName(p.uSockId, sockName, sizeof(sockName)) || !sockName[0]) return 0;
  pgLogDebug("CPGClassPeer::SocketConnectAtClient, Peer, szSockName=%s", sockName);
  pgLogPrint(2, "ClassPeer: SocketConnectAtClient, Peer, szSockName=%s", sockName);
  p.sessionUp = 1;
  p.uStamp = m_t.now();
  // Server entries come first because they get the self sync whatever name the session gives.
  if (i == m_t.svr || (p.uFlags & kPGPeerAddServer)) {
    m_link.sendSelfSync(p);
    return 1;
  }
  if (m_t.sock->PeerIsLan(p.uSockId)) {
    // The host at a LAN address may now run under another name, so this is checked before the
    // allowed flag is considered.
    lanPeerReuse(i, sockName);
    return 1;
  }
  if (p.uFlags & kPGPeerAddAllowed) {
    m_link.sendSelfSync(p);
    return 1;
  }
  m_t.objectName(p.uObject, objName, sizeof(objName));
  // The session's name does not match the peer's, so a status goes out in place of the self sync.
  if (std::strcmp(sockName, objName) != 0) {
    if (!m_link.SendStatus(i)) m_t.dispSet(p, kPGPeerDispStatus);
    return 1;
  }
  // A matching peer below Reached gets bit 1 set on its object; the self sync is sent directly
  // only from Reached on.
  if (p.status < PGPeerStatus::Reached) {
    m_t.proc->ObjectDispSet(p.uObject, 1);
    return 1;
  }
  m_link.sendSelfSync(p);
  return 1;
}

// Keeps a LAN session whose host changed its name: the old peer object is deleted and a new one,
// named as the session says, takes over session and address. With the name unchanged only bit 1 is
// set.
void CPGClassPeerStaged::lanPeerReuse(unsigned int i, const char *sockName) {
  PeerUnit &p = m_t.units[i];
  char objName[kNameSize];
  if (!m_t.objectName(p.uObject, objName, sizeof(objName))) return;
  if (std::strcmp(objName, sockName) == 0) {
    m_t.proc->ObjectDispSet(p.uObject, 1);
    return;
  }
  pgLogDebug("CPGClassPeer::HelperLANPeerReuse, Peer=%s, szSockName=%s", objName, sockName);
  const unsigned int sock = p.uSockId;
  const PGAddr addr = p.addr;
  // Session and address are saved above and detached here, so the entry no longer holds them when
  // its object is deleted.
  p.uSockId = 0;
  m_t.addrClear(p);
  m_t.proc->ObjectDelete(p.uObject);
  const unsigned int object = m_t.proc->ObjectAdd(sockName, kPGClassPeer, 0, kPGPeerAddFromSession, nullptr);
  const unsigned int j = m_t.privOf(object);
  if (j == kPGPeerNotFound) {
    // No entry took the session over, so it is deleted here; nothing else holds its id.
    m_t.sock->Delete(sock);
    return;
  }
  PeerUnit &q = m_t.units[j];
  q.uSockId = sock;
  m_t.addrSet(q, addr);
  // The new entry may have another index, so the session's reports are redirected to it.
  m_t.sock->EventModifyParam(sock, j << 16);
  q.sessionUp = 1;
  q.uStamp = m_t.now();
  m_t.proc->ObjectDispSet(object, 1);
}

// ---- Addresses ----

unsigned int CPGClassPeerStaged::HelperPeerSetAddr(unsigned int i, const PGAddr &addr, const char *proxy4,
                                                   const char *proxy6) {
  // Returns 0 for success and 1 for failure. An empty address changes nothing and counts as
  // success.
  if (!m_t.inUse(i)) return 1;
  if (pgAddrType(&addr) == kPgAddrEmpty) return 0;
  PeerUnit &p = m_t.units[i];
  // A session already staged from this address is used instead of opening a second one to the same
  // place.
  const unsigned int staged = StagedAt(addr);
  if (staged != kPGPeerNone) {
    sockNewPeerMove(staged, i);
  } else {
    // The old session goes before the new one is added, so a failure below leaves the peer without
    // either. The caller's addr must not refer to p.addr, since it is copied only after this call.
    m_t.addrClear(p);
    if (p.uSockId) m_t.sock->Delete(p.uSockId);
    p.uSockId = 0;
    PGAddr a = addr;
    const unsigned int sock = m_t.sock->Add(&a, 0, i << 16, 0);
    if (!sock) return 1;
    if (!m_t.sock->SetPeerProxy(sock, proxy4 ? proxy4 : "", proxy6 ? proxy6 : "")) {
      m_t.sock->Delete(sock);
      return 1;
    }
    // Recorded only once the proxy settings were accepted; until then the entry shows no session.
    p.uSockId = sock;
    m_t.SessionOptionApply(i);
    m_t.addrSet(p, addr);
  }
  m_link.sendSelfSync(p);
  return 0;
}

unsigned int CPGClassPeerStaged::HelperSvrPeerSetAddr(unsigned int i) {
  if (!m_t.inUse(i)) return 1;
  PGAddr addr{};
  if (!m_t.sock->ProxyAddrGet(&addr) || pgAddrType(&addr) == kPgAddrEmpty) return 0;
  // HelperPeerSetAddr would delete and reopen the session even for the same address, so an
  // unchanged one stops here.
  if (CPGClassPeerTable::SameAddr(addr, m_t.units[i].addr)) return 0;
  char text[64] = {};
  pgAddrToStr(&m_t.units[i].addr, text, sizeof(text));
  pgLogDebug("CPGClassPeer::HelperSvrPeerSetAddr, Old szAddr=%s", text);
  pgLogPrint(3, "ClassPeer: HelperSvrPeerSetAddr, Old szAddr=%s", text);
  return HelperPeerSetAddr(i, addr, nullptr, nullptr);
}

// ---- Reports ----

int CPGClassPeerStaged::SocketDropStaged(unsigned int param, unsigned int *entry) {
  *entry = kPGPeerNone;
  if (isStaged(param)) {
    const unsigned int u = param >> 16;
    if (u >= m_units.size() || !m_units[u].sockId) return 0;
    // A staged session has no peer to tell, so its slot and session are simply released. For a
    // peer's session nothing is deleted, and the caller gets the entry to act on.
    SockNewDelete(u, 0);
    return 1;
  }
  const unsigned int i = param >> 16;
  if (!m_t.inUse(i)) return 0;
  *entry = i;
  return 1;
}

int CPGClassPeerStaged::SocketWaitPeer(unsigned int param) {
  if (isStaged(param)) {
    const unsigned int u = param >> 16;
    if (u >= m_units.size() || !m_units[u].sockId) return 0;
    // A staged session has no object for a waiter, so the report is remembered until
    // sockNewPeerCreate or sockNewPeerMove arms one.
    m_units[u].flags |= 1;
    return 1;
  }
  const unsigned int i = param >> 16;
  if (!m_t.inUse(i)) return 0;
  waitPeerArm(m_t.units[i]);
  return 1;
}
