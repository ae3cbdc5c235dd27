// The peer class's object sync reports, their pending retries, the
// updates that answer them, the clock offset and the agent's followers
// (see CPGClassPeerSync.h).

#include "tunnel/class/CPGClassPeerSync.h"

#include <cstdio>
#include <cstring>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerStaged.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE16;
using pgpeer::putBE32;

// Tells peers which objects exist here and records the handles they use for theirs. A report
// carries an object's name, its group and our handle; the receiver stores the handle and answers
// with an update holding its own, plus the echoed stamp that feeds the clock offset. Reports and
// updates that cannot go leave a dispatch bit, and where needed a record, on the peer's entry, and
// SendMaskInst works these off later. Both messages carry the sender's session number, and a
// changed number restarts the login or the authentication. Received reports also move an entry
// from Reached to Synced.
constexpr unsigned int kSyncNameSize = 128;
constexpr unsigned int kSyncHead = 32;
// Shared by both string fields, the object's name and its group's.
constexpr unsigned int kSyncFields = 288;
constexpr unsigned int kSyncFlagServed = kPGPeerAddSpecial;  // reached through an agent

}  // namespace

// ---- Sync reports ----

unsigned int CPGClassPeerSync::SendSyncReport(unsigned int o, unsigned int peer, unsigned int action) {
  // 1 means that no retry is wanted: the report went, is queued already, or has nowhere to go. 0
  // asks the caller to keep it pending.
  if (!m_t.self || o == m_t.self) return 1;
  unsigned int cls = 0, group = 0, priv = 0, mcast = 0;
  if (!m_t.proc->ObjectGetInfo(o, &cls, &group, &priv, &mcast)) return 1;
  unsigned int target = 0;
  if (cls == kPGClassPeer) {
    if (!m_t.valid(priv)) return 1;
    const PeerUnit &own = m_t.units[priv];
    target = o;
    // A peer's own object normally goes over its own session. An agent entry uses the peer passed
    // in, and a served entry uses its specialTarget, which wins if both flags are set.
    if (own.uFlags & kPGPeerAddAgent) target = peer;
    if (own.uFlags & kPGPeerAddSpecial) target = own.specialTarget;
    // Reached is enough here because this report is what brings a connection to Synced. Other
    // objects, below, wait until the target is Synced.
    if (!target || pgPeerStatus(m_t.proc->PeerGetStatus(target)) < PGPeerStatus::Reached) return 1;
  } else {
    target = peer ? peer : group;
    if (!target) {
      pgLogDebug(cls == 1
                     ? "CPGClassPeer::SendSyncReport, Group object, not attach to a group, don't send sync"
                     : "CPGClassPeer::SendSyncReport, Other objectd, not special peer or not attach to a "
                       "group, don't send sync");
      return 1;
    }
    if (cls != 1 && m_t.privOf(target) == kPGPeerNotFound) {
      pgLogDebug("CPGClassPeer::SendSyncReport, Other objectd, group is not a peer, don't send sync");
      return 1;
    }
    if (pgPeerStatus(m_t.proc->PeerGetStatus(target)) != PGPeerStatus::Synced) return 1;
  }
  if (target == m_t.self) return 1;
  char peerName[kSyncNameSize];
  if (!m_t.objectName(target, peerName, sizeof(peerName))) return 1;
  // The receiver ignores names of this form, so nothing is sent; returning 0 keeps the report
  // pending.
  if (CPGClassPeerStaged::PeerNameIsAddr(peerName)) {
    pgLogDebug("CPGClassPeer::SendSyncReport, PeerName is peer address name.");
    return 0;
  }
  const unsigned int ti = m_t.privOf(target);
  if (ti == kPGPeerNotFound) {
    pgLogDebug("CPGClassPeer::SendSyncReport, peer privid is invalid.");
    return 1;
  }
  char objName[kSyncNameSize], groupName[kSyncNameSize];
  if (!m_t.objectName(o, objName, sizeof(objName))) {
    pgLogDebug("CPGClassPeer::SendSyncReport, Object name is empty.");
    return 1;
  }
  groupName[0] = '\0';
  if (group && cls != kPGClassPeer) m_t.objectName(group, groupName, sizeof(groupName));

  PeerUnit &t = m_t.units[ti];
  uint8_t msg[kSyncHead + kSyncFields] = {};
  const uint32_t stamp = m_t.wallMs();
  // A handle of 0 is how a removal is told: the receiver stores 0 for this object instead of a
  // handle.
  putBE32(msg, action ? o : 0);
  putBE32(msg + 4, stamp);
  // The peer compares this with the number it holds for us in its uSess[1].
  putBE32(msg + 12, t.uSess[0]);
  // Bytes 20 and 21 become 00 01, which recvSyncReport reads as the prompt bit.
  putBE16(msg + 20, 1);
  const unsigned int f1 = pgStrFieldWrite(msg + kSyncHead, kSyncFields, objName);
  // An empty group still has to produce a field, since a length of 0 counts as failure. Names that
  // do not fit return 1, as a retry would fail in the same way.
  const unsigned int f2 = f1 ? pgStrFieldWrite(msg + kSyncHead + f1, kSyncFields - f1, groupName) : 0;
  if (!f2) return 1;
  PGSocketMsg m{0, 0, kPGPeerMethodSync, 0, 0, 0, kSyncHead + f1 + f2, msg, 0};
  const char *self = m_login.Rec().user.c_str();
  const unsigned int level = ti == m_t.svr ? 1 : 2;
  // An equal report still in the session's queue counts as sent, so repeated calls do not pile up
  // copies.
  if (m_t.sock->SendCheckDup(t.uSockId, &m, 0, 4, 12) == 1) {
    pgLogDebug(
        "CPGClassPeer::SendSyncReport: Pending in queue, szObj=%s, szGroup=%s, uObj=%u, uPeer=%u, "
        "PeerName=%s, uAction=%u, sSelf=%s",
        objName, groupName, o, target, peerName, action, self);
    if (cls != kPGClassPeer) dropWaitingUpdate(t, objName);
    return 1;
  }
  const int r = m_t.sock->Send(t.uSockId, &m, 0);
  if (r <= 0) {
    pgLogDebug("CPGClassPeer::SendSyncReport: Send to socket failed. iRet=%d", r);
    if (m_t.svr != kPGPeerNone)
      pgLogPrint(level, "ClassPeer: SendSyncReport: Send to socket failed. iRet=%d", r);
    return 0;
  }
  if (cls != kPGClassPeer) dropWaitingUpdate(t, objName);
  pgLogDebug(
      "CPGClassPeer::SendSyncReport: szObj=%s, szGroup=%s, uObj=%u, uPeer=%u, PeerName=%s, uAction=%u, "
      "uStamp=%u, sSelf=%s",
      objName, groupName, o, target, peerName, action, stamp, self);
  return 1;
}

// An answer to the peer's report of an object that could not go when the
// report came waits on the entry, holding what was true then. Once a report
// of ours about that object is on its way, the answer must not follow it:
// the peer takes the handle of the last message it reads, so a waiting
// "not here" (the object was added here meanwhile) would make it forget the
// handle our report just gave it, and everything it then sends to the
// object would wait for a report that never comes again. Our report tells
// the peer what is true now, and the peer answers it with its own handle.
void CPGClassPeerSync::dropWaitingUpdate(PeerUnit &p, const char *objName) {
  // Matched by name and not by handle, because a waiting "not here" holds object 0.
  p.syncUpdates.remove_if([objName](const PeerUnit::SyncUpdate &u) { return u.name == objName; });
}

// The result is the reverse of SendSyncReport's: 0 when the report went or nothing is to be done,
// otherwise what ObjectDispSet returns for the step set to run later.
unsigned int CPGClassPeerSync::SyncRequest(unsigned int i) {
  if (!m_t.valid(i)) return 0;
  PeerUnit &p = m_t.units[i];
  switch (p.status) {
    case PGPeerStatus::Connecting:
      if (i == m_t.svr || (p.uFlags & kPGPeerAddAllowed)) return 0;
      return m_t.proc->ObjectDispSet(p.uObject, 1);
    case PGPeerStatus::Reached:
    case PGPeerStatus::Synced:
      return SendSyncReport(p.uObject, 0, 1) ? 0 : m_t.proc->ObjectDispSet(p.uObject, 1);
    case PGPeerStatus::Free:
      return 0;
  }
  return 0;
}

void CPGClassPeerSync::sendSelfSync(PeerUnit &p) {
  // Cleared before the attempt, so that afterwards the bit tells how this attempt ended.
  m_t.dispClear(p, kPGPeerDispSelfSync);
  if (!SendSyncReport(p.uObject, 0, 1)) m_t.dispSet(p, kPGPeerDispSelfSync);
}

// ---- Pending reports ----

void CPGClassPeerSync::HelperSyncReport(unsigned int index, unsigned int object, unsigned int action) {
  if (!m_t.valid(index)) return;
  PeerUnit &p = m_t.units[index];
  if (SendSyncReport(object, p.uObject, action)) {
    // Once the removal is on its way, the peer's handle for the object is forgotten here too. When
    // the report fails this is left to pendingSend.
    if (action == 0) m_t.proc->ObjPeerCleanID(object, p.uObject);
    return;
  }
  if (p.uObject) m_t.dispSet(p, action ? kPGPeerDispObjAdd : kPGPeerDispObjRemove);
  PendingObjectAdd(index, object, action);
}

void CPGClassPeerSync::PendingObjectAdd(unsigned int index, unsigned int object, unsigned int action) {
  if (!m_t.valid(index)) return;
  PeerUnit &p = m_t.units[index];
  const unsigned int bit = action ? kPGPeerDispObjAdd : kPGPeerDispObjRemove;
  PeerUnit::Pending *slot = nullptr;
  for (PeerUnit::Pending &e : p.pending) {
    if (e.object == object) {
      // The same request is already waiting; counting it twice would keep pendingAdds or
      // pendingRemoves above zero after the one send that clears it.
      if (e.bits & bit) return;
      slot = &e;
      break;
    }
  }
  if (!slot) {
    for (PeerUnit::Pending &e : p.pending) {
      // pendingSend sets object to 0 in slots it has finished with, and these are used again
      // before the list grows.
      if (e.object == 0) {
        slot = &e;
        break;
      }
    }
  }
  if (!slot) {
    // Room is added 32 slots at a time: a full list of 32 gets space for 64.
    if (p.pending.size() == p.pending.capacity()) p.pending.reserve(p.pending.size() + 32);
    p.pending.push_back({object, 0});
    slot = &p.pending.back();
  }
  slot->object = object;
  // An object can wait with both bits in one slot. The matching counter goes up once for a newly
  // set bit, and pendingSend takes it down when that bit is cleared.
  slot->bits |= bit;
  (action ? p.pendingAdds : p.pendingRemoves)++;
}

unsigned int CPGClassPeerSync::pendingSend(PeerUnit &p, unsigned int bit) {
  const unsigned int action = bit == kPGPeerDispObjAdd ? 1 : 0;
  unsigned int &count = action ? p.pendingAdds : p.pendingRemoves;
  for (PeerUnit::Pending &e : p.pending) {
    if (!(e.bits & bit)) continue;
    // A refused report is passed over and the rest are still tried. An object deleted meanwhile
    // yields 1, so its slot is freed like a sent one.
    if (!SendSyncReport(e.object, p.uObject, action)) continue;
    if (action == 0) m_t.proc->ObjPeerCleanID(e.object, p.uObject);
    e.bits &= ~bit;
    if (count) count--;
    if (!e.bits) e.object = 0;
  }
  // Slots are only emptied inside the loop, not erased, and the list is dropped once no slot holds
  // either bit.
  bool any = false;
  for (const PeerUnit::Pending &e : p.pending) any = any || e.bits;
  if (!any) p.pending.clear();
  // With three adds waiting and one refused this returns 1, and the caller keeps the dispatch bit.
  return count;
}

void CPGClassPeerSync::SendMaskInst(unsigned int i) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  // Sets the bit again when the session still refuses.
  if (p.dispBits & kPGPeerDispBacklog) m_backlog.SendBacklogPop(i);
  // Copied after the backlog step, so that b holds what this step left in dispBits. The copy is
  // written back at the end.
  unsigned int b = p.dispBits;
  if ((b & kPGPeerDispSelfSync) && SendSyncReport(p.uObject, 0, 1)) b &= ~kPGPeerDispSelfSync;
  if ((b & kPGPeerDispStatus) && m_link.SendStatus(i)) b &= ~kPGPeerDispStatus;
  if (b & kPGPeerDispSyncUpdate) {
    for (auto it = p.syncUpdates.begin(); it != p.syncUpdates.end();) {
      // Updates go in the order they were queued. The first refusal stops the loop, and the rest
      // keep their place and the bit.
      if (!syncUpdateSend(i, it->object, it->echo, it->name.c_str(), it->group.c_str())) break;
      pgLogDebug("CPGClassPeer::SendMaskInst, SyncUpdateSend. Peer=%s", it->name.c_str());
      it = p.syncUpdates.erase(it);
    }
    if (p.syncUpdates.empty()) b &= ~kPGPeerDispSyncUpdate;
  }
  if ((b & kPGPeerDispObjAdd) && pendingSend(p, kPGPeerDispObjAdd) == 0) b &= ~kPGPeerDispObjAdd;
  if ((b & kPGPeerDispObjRemove) && pendingSend(p, kPGPeerDispObjRemove) == 0) b &= ~kPGPeerDispObjRemove;
  if ((b & kPGPeerDispAuthInfo) && m_auth.AuthSendInfo(i)) b &= ~kPGPeerDispAuthInfo;
  p.dispBits = b;
  // An entry with bits left stays in the dispatch list for the next round.
  if (!b) pgNodeListRemove(&p.dispLink);
}

// ---- Received sync reports ----

void CPGClassPeerSync::recvSyncReport(unsigned int i, const uint8_t *d, unsigned int len, bool update) {
  // The 32-byte head and at least 5 bytes of fields; the two field reads check the remaining
  // length themselves.
  if (len < 37) return;
  const unsigned int maxChars = update ? 127 : 128;
  unsigned int used = 0, n1 = 0, used2 = 0, n2 = 0;
  const char *obj = pgStrFieldRead(d + kSyncHead, len - kSyncHead, &used, &n1);
  if (!obj || n1 > maxChars) return;
  const char *grp = pgStrFieldRead(d + kSyncHead + used, len - kSyncHead - used, &used2, &n2);
  if (!grp || n2 > maxChars) return;
  if (CPGClassPeerStaged::PeerNameIsAddr(obj)) return;
  PeerUnit &p = m_t.units[i];
  const uint32_t handle = getBE32(d);
  const uint32_t session = getBE32(d + 12);
  const unsigned int local = m_t.proc->ObjectGetByName(obj);
  bool recorded = false;
  if (local) {
    unsigned int cls = 0, group = 0, priv = 0, mcast = 0;
    m_t.proc->ObjectGetInfo(local, &cls, &group, &priv, &mcast);
    const unsigned int named = grp[0] ? m_t.proc->ObjectGetByName(grp) : 0;
    // For classes 2 and up the report must name the object's own group here, or this node. If the
    // object is in G and the report says H, the handle is not stored and the answer carries 0.
    const bool skip = cls >= 2 && group != named && named != m_t.self;
    if (!skip && m_t.proc->ObjPeerSetID(local, handle, p.uObject)) {
      m_t.proc->ObjectNotify(p.uObject, 257, local, handle ? 1 : 0);
      recorded = handle != 0;
      // Messages held back for want of this handle can go now.
      if (recorded) m_backlog.SendBacklogPop(i);
    } else if (!skip && handle) {
      // A repeated report of a handle already held (the peer synced the
      // object again, clearing its own record of ours) is answered with
      // our handle too: a 0 would tell the peer we have no such object.
      unsigned int sync = 0;
      recorded = m_t.proc->ObjPeerIsSync(local, p.uObject, &sync) && sync;
    }
    if (!skip && handle && local == p.uObject) {
      // The peer knows its own object here: it is connected.
      recorded = true;
      if (i == m_t.svr) {
        // A sync of the server's own object is the moment a waiting login can be sent. When
        // already logged in, only an update triggers the active message.
        if (m_login.Rec().status == PGPeerLoginStatus::ToSend) {
          m_login.HelperLoginSend(i);
        } else if (m_login.Rec().status == PGPeerLoginStatus::LoggedIn && update) {
          m_link.SendActive(i);
        }
      } else if (p.status == PGPeerStatus::Reached) {
        m_t.StatusSet(i, PGPeerStatus::Synced);
      }
    }
    // The removal of a peer object gets no answer, and the session number below is not looked at.
    if (!update && cls == kPGClassPeer && handle == 0) return;
  }
  // Compared before the next block stores the new number, so one change of session restarts the
  // login once.
  if (i == m_t.svr && session != p.uSess[1]) m_login.HelperLoginRestart(m_t.svr, 0);
  if (session != p.uSess[1]) {
    p.uSess[1] = session;
    if (!m_t.serverMode) {
      // The prompt flag belonged to the old session; it is set again below if this message carries
      // the bit.
      p.ucFlag &= ~0x4;
      if (m_t.opt.authRequired && i != m_t.svr) m_auth.AuthStatusReset(i);
    }
  }
  if (!m_t.serverMode) {
    p.ucFlag |= 0x8;                                 // a sync has been seen
    // Bytes 00 01 00 00 read as 0x00010000, and shifted by 16 they give 1.
    if (getBE32(d + 20) >> 16 & 1) p.ucFlag |= 0x4;  // the peer wants a prompt
  }
  // An update is not answered, otherwise two nodes would go on answering each other without end.
  if (update) {
    ClockOffsetUpdate(i, getBE32(d + 4), getBE32(d + 8));
    if (!m_t.serverMode && m_t.opt.authRequired && i != m_t.svr) m_auth.AuthCheck(i);
    return;
  }
  // 0 tells the peer that we hold no handle of its for this object, either because the object is
  // unknown here or because its group did not match.
  const unsigned int own = recorded ? local : 0;
  if (!syncUpdateSend(i, own, getBE32(d + 4), obj, grp)) {
    char line[64 + kSyncNameSize];
    std::snprintf(line, sizeof(line), "CPGClassPeer::RecvSyncReport, SyncUpdateSend failed. Peer=%s", obj);
    m_link.DebugText(i, line);
    bool queued = false;
    for (PeerUnit::SyncUpdate &u : p.syncUpdates) {
      if (u.name != obj) continue;
      // One answer is kept for a name: the newer report replaces the handle, echo and group of the
      // one waiting.
      u = PeerUnit::SyncUpdate{own, getBE32(d + 4), obj, grp};
      queued = true;
    }
    if (!queued) p.syncUpdates.push_back(PeerUnit::SyncUpdate{own, getBE32(d + 4), obj, grp});
    m_t.dispSet(p, kPGPeerDispSyncUpdate);
  }
}

unsigned int CPGClassPeerSync::syncUpdateSend(unsigned int i, unsigned int object, uint32_t echo,
                                              const char *obj, const char *group) {
  PeerUnit &p = m_t.units[i];
  uint8_t msg[kSyncHead + 288] = {};
  putBE32(msg, object);
  // The peer's own stamp goes back unchanged, so it can measure the round trip on its own clock.
  putBE32(msg + 4, echo);
  putBE32(msg + 8, m_t.wallMs());
  putBE32(msg + 12, p.uSess[0]);
  // The low byte of the 16-bit word at 20, the same prompt bit that SendSyncReport sets.
  msg[21] = 1;
  const unsigned int f1 = pgStrFieldWrite(msg + kSyncHead, 288, obj);
  const unsigned int f2 = f1 ? pgStrFieldWrite(msg + kSyncHead + f1, 288 - f1, group) : 0;
  if (!f2) return 0;
  PGSocketMsg m{0, 0, 2, 0, 0, 0, kSyncHead + f1 + f2, msg, 0};
  // An equal update still queued counts as sent, so the caller does not store it as well.
  if (m_t.sock->SendCheckDup(p.uSockId, &m, 0, 4, 12) == 1) return 1;
  const int r = m_t.sock->Send(p.uSockId, &m, 0);
  if (r <= 0) {
    pgLogPrint(i == m_t.svr ? 1 : 2, "ClassPeer: SyncUpdateSend failed, iRet=%d", r);
    return 0;
  }
  return 1;
}

// ---- Clock offset ----

void CPGClassPeerSync::ClockOffsetUpdate(unsigned int i, uint32_t stamp, uint32_t peerClock) {
  if (!m_t.inUse(i)) return;
  const uint32_t rtt = m_t.wallMs() - stamp;
  // Slow round trips say too little about the peer's clock. The subtraction is unsigned, so a
  // stamp ahead of our clock becomes a huge value and is dropped here too.
  if (rtt > 500) return;
  // Our clock at mid-trip minus the peer's. Stamp 10000 and a clock now at 10080 give a round trip
  // of 80 and a midpoint of 10040; with peerClock 9000 the estimate is 1040.
  const int32_t est = int32_t(stamp + rtt / 2 - peerClock);
  int32_t &cur = m_t.units[i].extra.clockOffset;
  // Taken in 64 bits, since the difference of two 32-bit values can overflow 32.
  const int64_t gap = int64_t(est) - int64_t(cur);
  const int64_t d = gap < 0 ? -gap : gap;
  // A gap of 200 or more is taken over whole, a smaller one by half: from 1040, an estimate of
  // 1100 moves the offset to 1070. A gap of 1 halves to 0 and changes nothing.
  if (d > 199) {
    cur = est;
  } else if (gap > 0) {
    cur = int32_t(cur + d / 2);
  } else if (gap < 0) {
    cur = int32_t(cur - d / 2);
  }
}

// ---- Objects synced with a peer ----

void CPGClassPeerSync::HelperObjectSync(unsigned int i, unsigned int object, unsigned int action) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  if (!m_t.serverMode && action == 1) m_backlog.SendBacklogPop(i);
  unsigned int word = 0;
  // Only objects with bit 0x10000 in parameter 0 get the sync event; for others the text is not
  // built.
  if (m_t.proc->ObjectGetParam(object, 0, &word) && (word & 0x10000)) {
    char objName[kSyncNameSize], peerName[kSyncNameSize];
    m_t.objectName(object, objName, sizeof(objName));
    m_t.objectName(p.uObject, peerName, sizeof(peerName));
    pgLogDebug("CPGClassPeer::ExtRequestSync: szObj=%s, szPeer=%s, uAction=%u", objName, peerName, action);
    CPGStringValue text;
    pgOMLFormat(text, "(Action){%u}", action);
    const uint32_t bin = action;
    m_t.extRequest(object, 0, 0, p.uObject, text, &bin, sizeof(bin));
  }
  // Goes on only when the peer's own object changed and the peer is neither flagged as an agent
  // entry nor served itself.
  if (object != p.uObject || (p.uFlags & (kPGPeerAddAgent | kSyncFlagServed))) return;
  // Peers served through this one as their agent follow it.
  const unsigned int bit = action ? kPGPeerDispObjAdd : kPGPeerDispObjRemove;
  for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
    PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
    if (!(q->uFlags & kSyncFlagServed) || q->extra.agentObject != p.uObject) continue;
    m_t.dispClear(*q, bit);
    // The report about q travels through this agent, because SendSyncReport picks q's
    // specialTarget. If it fails it waits on q's entry, not on the agent's.
    if (!SendSyncReport(q->uObject, 0, action)) {
      m_t.dispSet(*q, bit);
      PendingObjectAdd(q->index, q->uObject, action);
    }
  }
}
