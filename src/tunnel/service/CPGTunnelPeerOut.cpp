/*
 * Keeps each outgoing tunnel tied to a usable node object and repairs that tie when the object is
 * missing or not connected. Housekeeping drives the periodic work: CheckRun follows the check
 * records on every call, and each third call goes on to the tunnels and the unused peer objects.
 * Repairs meet in Renew, which takes a handle from ObjCreate and moves the tunnel's sessions to
 * it. An accept enters through TunnelCheck, which opens a record that stays until a reply, a reset
 * or the wait brings it to rest. Records are keyed by peer id because handles change whenever an
 * object is made again.
 */
#include "tunnel/service/CPGTunnelPeerOut.h"

#include <algorithm>

#include "PGLog.h"
#include "tunnel/service/IPGTunnelNode.h"
#include "tunnel/service/PGTunnelCfg.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

constexpr unsigned kClassPeer = 0;
constexpr unsigned kCheckConnected = 1, kCheckActive = 2, kCheckFlag = 3;
constexpr unsigned kNoObject = 5;

}  // namespace

unsigned CPGTunnelPeerOut::Connected(unsigned peer) {
  IPGTunnelNode *node = Node();
  // Without a node the answer is 6, distinct from kNoObject, so callers do not try to make an
  // object that could not exist.
  if (!node || !node->HasNode()) return 6;
  return node->PeerCheck(peer, kCheckConnected, "3");
}

// ---- Objects ----

unsigned CPGTunnelPeerOut::ObjCreate(const std::string &peer, bool force, bool &isStatic) {
  IPGTunnelNode *node = Node();
  pgTunnelLog("Tunnel::PeerOutObjCreate: Peer=%s, uForceNew=%u", peer.c_str(), force ? 1u : 0u);
  if (!node || !node->HasNode() || peer.empty()) return 0;
  // Without force an existing object is returned untouched, with no LAN lookup and no
  // authorisation applied. With force it is deleted first, so that the id does not name two
  // objects.
  if (const unsigned found = node->ObjectGetByName(peer)) {
    if (!force) return found;
    node->ObjectDelete(found);
  }
  const PGTunnelCfg &cfg = m_host->PeerOutCfg();
  unsigned handle = 0;
  if (!m_host->PeerOutLoggedIn()) {
    std::string addr;
    unsigned seen = 0;
    if (m_host->PeerOutLanPeer(peer, addr, seen)) {
      // An old address is still used, but a new scan is asked for as well: a peer last seen 31
      // seconds ago triggers one, at 30 seconds it does not.
      if (Now() - seen > kLanScanAge && cfg.lanScanEnable) node->PeerLanScan(peer, kLanScanTimeout, 0);
      handle = node->PeerAddStatic(peer, addr);
      isStatic = handle != 0;
    } else if (cfg.directTunnelEnable && cfg.lanScanEnable && m_tunnels.TunnelCountDirect(false) > 0) {
      // The scan's result comes later, so this call still goes on to PeerAdd below.
      node->PeerLanScan(peer, kLanScanTimeout, 0);
    }
  }
  // Reached when logged in, when no LAN address is known, and also when adding the static object
  // failed.
  if (!handle && !isStatic) {
    handle = node->PeerAdd(peer, cfg.connectTimeout, cfg.channelMode, cfg.multiPathMode);
    isStatic = false;
  }
  if (handle) m_host->PeerOutAuthApply(peer, handle);
  pgTunnelLog("Tunnel: PeerOutObjCreate: Peer=%s, uForceNew=%u, uStatic=%u", peer.c_str(), force ? 1u : 0u,
              isStatic ? 1u : 0u);
  return handle;
}

unsigned CPGTunnelPeerOut::ObjDelete(unsigned peer, unsigned selector) {
  IPGTunnelNode *node = Node();
  if (!node) return 1;
  // The name must be read before the loop deletes the object, as it is needed to match further
  // tunnels.
  const std::string name = node->ObjectGetName(peer);
  const bool wantStatic = selector != 0;
  bool matched = false;
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    PGTunnelEntry &e = *m_tunnels.Entry(i);
    const bool isStatic = (e.flags & kPGTunnelFlagStatic) != 0;
    // A tunnel matches by handle or by name, provided its static flag fits the selector. The test
    // for an empty name keeps a nameless object from matching tunnels that have no PeerOut.
    if (isStatic != wantStatic || !(e.peerHandle == peer || (!name.empty() && e.peerOut == name))) continue;
    // Several tunnels can share the object, so it is deleted at the first match only. A tunnel of
    // the same peer that holds another handle has that object deleted below.
    if (!matched) {
      pgTunnelLog("Tunnel: PeerOutObjDelete: delete Peer=%u", peer);
      node->ObjectDelete(peer);
      matched = true;
    }
    if (e.peerHandle && e.peerHandle != peer) {
      pgTunnelLog("Tunnel: PeerOutObjDelete: delete different Peer=%u", e.peerHandle);
      node->ObjectDelete(e.peerHandle);
    }
    e.flags &= ~kPGTunnelFlagStatic;
    // Handle 0 marks the tunnel as having no object until Renew gives it one.
    e.peerHandle = 0;
  }
  if (matched) return 0;
  // No tunnel matched, so the node is asked instead: answer 0 means static. With selector 1 and
  // answer 0 the object is deleted; with selector 0 and answer 0 it is kept and 1 is returned.
  if ((node->PeerCheck(peer, kCheckFlag, "4") == 0) == wantStatic) {
    pgTunnelLog("Tunnel: PeerOutObjDelete: delete not match Peer=%u", peer);
    node->ObjectDelete(peer);
    return 0;
  }
  return 1;
}

void CPGTunnelPeerOut::Renew(unsigned index) {
  PGTunnelEntry *e = m_tunnels.Entry(index);
  if (!e) return;
  bool isStatic = false;
  const unsigned handle = ObjCreate(e->peerOut, false, isStatic);
  // On failure the tunnel keeps its old handle and flag, and a later check can try again.
  if (!handle) return;
  if (isStatic)
    e->flags |= kPGTunnelFlagStatic;
  else
    e->flags &= ~kPGTunnelFlagStatic;
  // Sessions are moved only when the handle has really changed. Without this step they would keep
  // addressing the old object.
  if (handle != e->peerHandle) {
    e->peerHandle = handle;
    m_sess.Retarget(m_tunnels.Handle(index), handle);
  }
}

unsigned CPGTunnelPeerOut::TunnelCheck(unsigned index, unsigned &peer) {
  PGTunnelEntry *e = m_tunnels.Entry(index);
  if (!e) return 2;
  const bool forward = m_host->PeerOutCfg().mode == PGTunnelMode::Forward;
  // Types above kPGTunnelForward are refused in any mode; in forward mode that type alone passes.
  if (e->type > kPGTunnelForward || (forward && e->type != kPGTunnelForward)) {
    pgTunnelLog("Tunnel::TunnelCheck, tunnel is an invalid tunnel.");
    return 2;
  }
  if (!Node() || !Node()->HasNode()) return 6;
  unsigned answer = Connected(e->peerHandle);
  if (answer != 0) {
    Node()->ObjectSync(e->peerHandle);
    // A missing object cannot be synced back, so it is made again, and the check is repeated
    // against the new handle.
    if (answer == kNoObject) {
      Renew(index);
      answer = Connected(e->peerHandle);
    }
  }
  Check &rec = CheckAdd(e->peerOut);
  // The time is set only when the request starts, so repeated accepts do not stretch the wait.
  // With a wait of 30, accepts at 100 and 120 still run out at 130.
  if (rec.state != kRequesting) rec.time = Now();
  rec.state = kRequesting;
  RecordCheck(rec);
  // Read after RecordCheck, which may have renewed the tunnel and changed its handle.
  peer = e->peerHandle;
  return answer;
}

void CPGTunnelPeerOut::Recover(unsigned peer) {
  // When logged in this removes a static object, otherwise a non-static one, so the peer is next
  // reached the way that suits the login state. The steps below apply only if nothing was deleted.
  if (ObjDelete(peer, m_host->PeerOutLoggedIn() ? 1 : 0) == 0 || !Node()) return;
  if (Connected(peer) != 0) {
    Node()->ObjectSync(peer);
    return;
  }
  // The object is connected and static, so its LAN address is looked for again. A connected object
  // that is not static is left alone.
  if (Node()->PeerCheck(peer, kCheckFlag, "4") == 0) {
    if (m_host->PeerOutCfg().lanScanEnable)
      Node()->PeerLanScan(Node()->ObjectGetName(peer), kLanScanTimeout, 0);
    Node()->ObjectSync(peer);
  }
}

// ---- Upkeep ----

bool CPGTunnelPeerOut::SendActive(const PGTunnelEntry &e) {
  if (!Node()) return false;
  const std::string list = m_sess.ActiveList(e.peerHandle);
  if (!Node()->PeerMessage(e.peerHandle, "Active", list)) return false;
  pgLogPrint(3, "Tunnel: TunnelActivePeer, Session list, szPeer=%s, szParam=%s", e.peerOut.c_str(),
             list.c_str());
  return true;
}

void CPGTunnelPeerOut::ActivePeer(unsigned index) {
  PGTunnelEntry *e = m_tunnels.Entry(index);
  if (!e) return;
  const PGTunnelCfg &cfg = m_host->PeerOutCfg();
  // An on-demand tunnel without sessions is left in peace. Clearing its counters lets it start
  // with the short retry interval when a session appears.
  if (cfg.tunnelOnDemand && e->sessCount == 0) {
    e->retryCount = 0, e->retryInterval = kRetryConnected, e->keepAliveCount = 0;
    return;
  }
  if (const unsigned answer = Connected(e->peerHandle); answer != 0) {
    // Each call adds 3 seconds. After a success the interval is 3, so the first failing call acts
    // at once and doubles it to 6; the next attempt comes two calls later, then after 12, 24 and
    // so on up to 600.
    e->retryCount += kStep;
    if (e->retryCount < e->retryInterval) return;
    e->retryCount = 0;
    e->retryInterval = std::min(e->retryInterval * 2, kRetryMax);
    if (answer == kNoObject)
      Renew(index);
    else if (Node())
      Node()->ObjectSync(e->peerHandle);
    return;
  }
  e->retryCount = 0;
  e->retryInterval = kRetryConnected;
  // A tunnel that could not listen tries again on each connected pass, and is reported on line
  // only once the listener opens.
  if ((e->flags & kPGTunnelFlagNoListen) && m_tunnels.TunnelListenOpen(index, CPGTunnelTable::kListenTries)) {
    m_tunnels.TunnelStateNotify(index, kPGTunnelOnline);
  }
  // The session list is taken per peer handle, so one notice covers all tunnels sharing it. The
  // others hold their count at 0 and begin a full interval if they become the first.
  if (m_tunnels.TunnelFindByPeerHandle(e->peerHandle) != index) {
    e->keepAliveCount = 0;
    return;
  }
  e->keepAliveCount += kStep;
  // The limit of 30 is reached on the tenth call, the static one of 9 on the third. A failed send
  // leaves the count standing, so the next call tries again.
  if (e->keepAliveCount >= ((e->flags & kPGTunnelFlagStatic) ? kKeepAliveStatic : kKeepAlive) &&
      SendActive(*e))
    e->keepAliveCount = 0;
  if (cfg.statInterval && Now() - e->statTime >= cfg.statInterval && Node()) {
    Node()->PeerGetSockStat(e->peerHandle);
    e->statTime = Now();
  }
}

void CPGTunnelPeerOut::ActiveAll() {
  const bool onDemand = m_host->PeerOutCfg().tunnelOnDemand != 0;
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    PGTunnelEntry &e = *m_tunnels.Entry(i);
    if (!m_tunnels.IsOutgoing(e)) continue;
    if (onDemand && e.sessCount == 0) {
      e.retryCount = 0, e.retryInterval = kRetryConnected, e.keepAliveCount = 0;
      continue;
    }
    // Unlike ActivePeer this neither consults nor advances the retry interval, so a peer deep in
    // its back-off is tried at once.
    if (const unsigned answer = Connected(e.peerHandle); answer != 0) {
      if (answer == kNoObject)
        Renew(i);
      else if (Node())
        Node()->ObjectSync(e.peerHandle);
    } else if (m_tunnels.TunnelFindByPeerHandle(e.peerHandle) == i) {
      if (SendActive(e)) e.keepAliveCount = 0;
    } else {
      e.keepAliveCount = 0;
    }
  }
}

bool CPGTunnelPeerOut::InUse(unsigned object) {
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    if (m_tunnels.Entry(i)->peerHandle == object) return true;
  }
  // Sessions are searched too, since one may use a peer object that no tunnel holds.
  for (unsigned h : m_sess.Used()) {
    if (const CPGTunnelSess::Sess *s = m_sess.Get(h); s && s->peer == object) return true;
  }
  return false;
}

void CPGTunnelPeerOut::CheckPeerFresh(unsigned seconds) {
  IPGTunnelNode *node = Node();
  if (!node || !node->HasNode()) return;
  const unsigned server = node->ServerObject();
  const unsigned self = node->ObjectGetByName(m_host->PeerOutOwnPeer());
  unsigned object = node->ObjectEnum(m_freshPos, kClassPeer);
  while (object) {
    // The successor is fetched before the object can be deleted, as the enumeration continues from
    // an existing handle.
    const unsigned next = node->ObjectEnum(object, kClassPeer);
    if (object == server || object == self || InUse(object)) {
      object = next;
      continue;
    }
    if (node->PeerCheck(object, kCheckActive, std::to_string(seconds)) == 0) {
      // The scan stops at the first unused object heard recently and resumes behind it on the next
      // call. Reaching the end sets the position to 0, so the following call starts over.
      m_freshPos = object;
      return;
    }
    const std::string name = node->ObjectGetName(object);
    if (Connected(object) == 0) {
      // The object is still connected and counted at this point, hence the 1 taken off: three
      // connected peers are reported as 2. The event must therefore come before the deletion.
      const unsigned count = CountConnected();
      m_host->PeerOutStatus(6, name, count ? count - 1 : 0, 0);
    }
    pgTunnelLog("Tunnel: TunnelCheckPeerFresh: delete peer: %s", name.c_str());
    node->ObjectDelete(object);
    object = next;
  }
  m_freshPos = 0;
}

unsigned CPGTunnelPeerOut::CountConnected() {
  IPGTunnelNode *node = Node();
  if (!node || !node->HasNode()) return 0;
  const unsigned server = node->ServerObject();
  const unsigned self = node->ObjectGetByName(m_host->PeerOutOwnPeer());
  unsigned count = 0;
  for (unsigned o = node->ObjectEnum(0, kClassPeer); o; o = node->ObjectEnum(o, kClassPeer)) {
    if (o != server && o != self && Connected(o) == 0) ++count;
  }
  return count;
}

// ---- Check records ----

CPGTunnelPeerOut::Check *CPGTunnelPeerOut::CheckFind(const std::string &peerId) {
  for (Check &c : m_checks) {
    if (c.peerId == peerId) return &c;
  }
  return nullptr;
}

CPGTunnelPeerOut::Check &CPGTunnelPeerOut::CheckAdd(const std::string &peerId) {
  if (Check *c = CheckFind(peerId)) return *c;
  Check rec;
  rec.time = Now();
  rec.peerId = peerId;
  rec.peer = Node() ? Node()->ObjectGetByName(peerId) : 0;
  m_checks.push_back(rec);
  if (rec.peer) m_host->PeerOutAuthApply(peerId, rec.peer);
  // The reference stays valid while other records come and go because the container is a list;
  // TunnelCheck relies on this.
  return m_checks.back();
}

// Past the wait with nothing waiting: the record rests.
void CPGTunnelPeerOut::RecordLapse(Check &rec, unsigned wait) {
  if (Now() - rec.time < wait || m_sess.PendingWaitsFor(rec.peerId)) return;
  rec.state = kIdle;
  // The new time starts the idle period after which CheckRun erases the record.
  rec.time = Now();
}

void CPGTunnelPeerOut::RecordCheck(Check &rec) {
  const PGTunnelCfg &cfg = m_host->PeerOutCfg();
  // On-demand tunnels wait at most 6 seconds: a timeout of 30 becomes 6, while 4 stays 4. Without
  // on-demand the timeout is used as it is.
  const unsigned wait = cfg.tunnelOnDemand && cfg.connectTimeout > 5 ? 6 : cfg.connectTimeout;
  // Looked up by name on each pass, since the object may have been made again under another
  // handle.
  rec.peer = Node() ? Node()->ObjectGetByName(rec.peerId) : 0;
  if (rec.peer) m_host->PeerOutAuthApply(rec.peerId, rec.peer);
  const unsigned answer = Connected(rec.peer);
  if (answer == kNoObject) {
    if (rec.state != kIdle) RecordLapse(rec, wait);
  } else if (rec.state == kRequesting && Now() - rec.time >= wait) {
    if (Node()) Node()->ObjectDelete(rec.peer);
    rec.peer = 0;
    // If a session still waits, the record keeps requesting and a new round starts. Otherwise,
    // with wait 6, timeout 30 and a start at 100, it is given up at 106, idle at 112 and erased at
    // 142.
    if (!m_sess.PendingWaitsFor(rec.peerId)) rec.state = kGivenUp;
    rec.time = Now();
  } else if (rec.state != kRequesting) {
    RecordLapse(rec, wait);
  }
  // Asked again because the object may just have been deleted above.
  const unsigned now = Connected(rec.peer);
  if (now == 0) return;
  if (now == kNoObject) {
    for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
      // The first Renew makes the object; further tunnels of the same peer then find it by name
      // and share it.
      if (m_tunnels.Entry(i)->peerOut == rec.peerId) Renew(i);
    }
    return;
  }
  if (!m_host->PeerOutLoggedIn() && cfg.directTunnelEnable) DirectLanScan(rec.peerId);
}

void CPGTunnelPeerOut::DirectLanScan(const std::string &peerId) {
  bool touched = false;
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    PGTunnelEntry &e = *m_tunnels.Entry(i);
    // The entry's created time doubles as the time of its last scan, because it is rewritten here.
    // This spaces the scans more than 5 seconds apart, and one scan serves all tunnels of the
    // peer.
    if (!(e.flags & kPGTunnelFlagDirect) || e.peerOut != peerId || Now() - e.created <= kDirectScanGap)
      continue;
    e.created = Now();
    touched = true;
  }
  if (touched && m_host->PeerOutCfg().lanScanEnable && Node())
    Node()->PeerLanScan(peerId, kLanScanTimeout, 0);
}

void CPGTunnelPeerOut::CheckRun() {
  const unsigned wait = m_host->PeerOutCfg().connectTimeout;
  for (auto it = m_checks.begin(); it != m_checks.end();) {
    if (it->state != kIdle) {
      RecordCheck(*it);
      ++it;
    } else if (Now() - it->time >= wait) {
      // Erase returns the following record, so this branch must not advance the iterator itself.
      it = m_checks.erase(it);
    } else {
      ++it;
    }
  }
}

void CPGTunnelPeerOut::CheckReply(const std::string &peerId, bool waiting) {
  Check *rec = CheckFind(peerId);
  if (!rec) return;
  // The record goes back to requesting, with a fresh wait, only if a session really is still
  // pending; in all other cases it rests.
  if (waiting && m_sess.PendingWaitsFor(peerId)) {
    rec->state = kRequesting;
    pgLogPrint(3, "Tunnel: PeerOutCheckReply: set to requesting, Peer=%s", peerId.c_str());
  } else {
    rec->state = kIdle;
  }
  rec->time = Now();
}

void CPGTunnelPeerOut::CheckReset(const std::string &peerId) {
  if (Check *rec = CheckFind(peerId)) {
    rec->state = kIdle;
    rec->time = Now();
  }
}

void CPGTunnelPeerOut::Housekeeping() {
  CheckRun();
  if (++m_houseCount < kStep) return;
  m_houseCount = 0;
  const std::string &own = m_host->PeerOutOwnPeer();
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone;) {
    // Taken before ActivePeer works on the entry, so the walk does not depend on what that call
    // does to it.
    const unsigned next = m_tunnels.Next(i);
    const PGTunnelEntry &e = *m_tunnels.Entry(i);
    if (!e.peerOut.empty() && e.peerOut != own) ActivePeer(i);
    i = next;
  }
  // Runs after the tunnels, so objects they have just renewed already count as in use and are not
  // retired.
  CheckPeerFresh(kIdlePeer);
  m_sess.PeerOutDrop();
}

void CPGTunnelPeerOut::Reset() {
  m_checks.clear();
  // The position is an object handle of the stopped node and would mean nothing to the next one.
  m_freshPos = 0;
  m_houseCount = 0;
}
