// How the node drives the peer class besides received messages: dispatch
// values, notifies and the class's waiters, and the per-second work (see
// CPGClassPeerDispatch.h).

#include "tunnel/class/CPGClassPeerDispatch.h"
#include "tunnel/class/PGPeerRecord.h"

#include <cstring>
#include <vector>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"

namespace {

constexpr unsigned int kDispatchNameSize = 128;
constexpr unsigned int kCreateMaxIdle = 18;

constexpr unsigned int kFlagTrusted = kPGPeerAddServer;  // never asked, never dropped for silence
constexpr unsigned int kFlagStatic = kPGPeerAddAllowed;
constexpr unsigned int kDispatchFlagServed = kPGPeerAddSpecial;  // reached through an agent

}  // namespace

// Each bit from 0x20 to 0x200 asks for one report, and several may be set in the same call. A
// report goes out under its own request number with a text form and a binary form. When FwdInfoGet
// yields fewer values than a report needs, that report is left out and the next bit is still
// tried.
void CPGClassPeerDispatch::fwdReport(unsigned int i, unsigned int bits) {
  const unsigned int object = m_t.units[i].uObject;
  CPGStringValue text;
  unsigned int v[4] = {};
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
    // The 24 bytes hold a 20-byte address followed by the error word at offset 20; the binary form
    // passes them on unchanged.
    uint8_t rec[24] = {};
    unsigned int size = sizeof(rec);
    if (m_t.sock->DrivCtrl(11, rec, &size)) {
      PGAddr a{};
      std::memcpy(&a, rec, sizeof(a));
      const uint32_t err = pgpeer::getWord(rec + 20);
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

// The bits are independent and are worked through in a fixed order, so one call can do several
// things. A slot not in use is ignored, and the result is 0 either way.
unsigned int CPGClassPeerDispatch::OnDisp(unsigned int i, unsigned int bits) {
  if (!m_t.inUse(i)) return 0;
  PeerUnit &p = m_t.units[i];
  if (bits & 0x1) m_status.statusStep(i);
  if ((bits & 0x2) && p.status == PGPeerStatus::Reached) m_sync.sendSelfSync(p);
  if ((bits & 0x4) && i == m_t.svr) {
    pgLogPrint(1, "ClassPeer: DispLoginRestart, Dispatch login restart");
    m_login.HelperLoginRestart(m_t.svr, 1);
  }
  if (bits & (0x8 | 0x10)) {
    // Handles are gathered during the walk and dispatched after it, so nothing ObjectDispSet sets
    // off can disturb the link being followed.
    std::vector<unsigned int> ask;
    for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
      PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
      if (q->index == m_t.svr || (q->status == PGPeerStatus::Free)) continue;
      if (bits & 0x8) {
        // A peer that is up and flagged for status is asked at once; if the request cannot be
        // sent, its dispatch bit keeps it for later. A peer still connecting is instead given
        // dispatch value 1, which brings it to statusStep above.
        if (q->status >= PGPeerStatus::Reached && (q->uFlags & kPGPeerAddStatusOne)) {
          if (!m_status.SendStatus(q->index)) m_t.dispSet(*q, kPGPeerDispStatus);
        } else if (q->status == PGPeerStatus::Connecting && !(q->uFlags & kFlagStatic)) {
          ask.push_back(q->uObject);
        }
      }
      if ((bits & 0x10) && !(q->uFlags & kFlagStatic) && q->uSockId) m_t.sock->Reconnect(q->uSockId);
    }
    for (unsigned int object : ask) m_t.proc->ObjectDispSet(object, 1);
  }
  if (bits & 0x3E0) fwdReport(i, bits);
  // The slot is tested again because the calls above may have changed it since the check at the
  // top.
  if (m_t.inUse(i) && m_t.units[i].dispBits) m_sync.SendMaskInst(i);
  return 0;
}

// The meaning of value depends on the kind: for WaitPeer it is the try count, for the kinds that
// answer a request it is the handle to reply to. HelperWaitersAnswer also calls this before the
// time is up, when the object is going.
void CPGClassPeerDispatch::waiterTimeout(unsigned int i, unsigned int kind, unsigned int value) {
  PeerUnit &p = m_t.units[i];
  switch (PGPeerWaiter(kind)) {
    case PGPeerWaiter::Status:  // ask again
      // This waiter has run out, so its handle is dropped before a new request; peerFree and
      // HelperPeerReset pass any handle left here to WaiterFree.
      p.statusWaiter = 0;
      if (!m_status.SendStatus(i)) m_t.dispSet(p, kPGPeerDispStatus);
      break;
    case PGPeerWaiter::LanScan:  // the peers found so far
      m_link.HelperLanScanReply(i, value);
      break;
    case PGPeerWaiter::Call:
    case PGPeerWaiter::LogPull:
      m_t.proc->ObjReply(p.uObject, 12, nullptr, 0, value, m_t.textFlag);
      break;
    case PGPeerWaiter::AgentLogin: {  // the agent object goes (unless it is going already)
      // The reply goes to the server's object, not to the agent's own. HelperWaitersAnswer sets
      // deletingObject while it answers, which keeps the agent from being deleted a second time.
      if (m_t.svr != kPGPeerNone)
        m_t.proc->ObjReply(m_t.units[m_t.svr].uObject, 12, nullptr, 0, value, m_t.textFlag);
      if (p.uObject != m_t.deletingObject) m_t.proc->ObjectDelete(p.uObject);
      break;
    }
    case PGPeerWaiter::Echo: {  // a round trip of 0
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
    case PGPeerWaiter::WaitPeer:  // the path report, tried again with its count
      // HelperReportPeerInfo frees any handle still stored here, so the expired one is cleared
      // first. It allocates the next waiter with the count plus one and stops at 3: a report begun
      // with 0 is retried with 1, 2 and 3.
      p.waitPeerWaiter = 0;
      m_link.HelperReportPeerInfo(i, value);
      break;
    default:
      break;
  }
}

// Notifies of this node's own object.
void CPGClassPeerDispatch::selfNotify(unsigned int kind, unsigned int param0, unsigned int param1) {
  if (kind == kPGNotifyAdded) {
    char name[kDispatchNameSize];
    if (!m_t.objectName(m_t.self, name, sizeof(name))) {
      pgLogPrint(1, "ClassPeer: OnNotify, Event create, empty self object name!");
      return;
    }
    if (!m_t.sock->SetName(name)) pgLogPrint(1, "ClassPeer: OnNotify, Event create, Set socket name failed!");
    // Peers that are already up are told of the new self object here, since they will not come up
    // again just because it was added.
    for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
      PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
      if (q->status == PGPeerStatus::Reached || q->status == PGPeerStatus::Synced) m_sync.sendSelfSync(*q);
    }
  } else if (kind == kPGNotifyDeleting) {
    m_t.sock->SetName("");
  } else if (kind == kPGNotifyPeerID && param1 == 0) {
    if (m_t.svr != kPGPeerNone && param0 == m_t.units[m_t.svr].uObject) {
      // The server dropped this node's own object: log in again after the next sync.
      m_login.Rec().reconnectStamp = 1;
      // Only a login already sent goes back to ToSend. The wait is at least 5: a loginWait of 2
      // gives 5, one of 30 stays 30.
      if (m_login.Rec().mode != PGPeerLoginMode::None && m_login.Rec().status == PGPeerLoginStatus::Sent) {
        m_login.Rec().status = PGPeerLoginStatus::ToSend;
        m_login.Rec().timer = std::max(m_t.opt.loginWait, 5u);
      }
    } else if (const unsigned int q = m_t.privOf(param0); q != kPGPeerNotFound) {
      m_t.StatusSet(q,
                    (m_t.units[q].uFlags & kFlagStatic) ? PGPeerStatus::Reached : PGPeerStatus::Connecting);
    }
  }
}

void CPGClassPeerDispatch::OnNotify(unsigned int i, unsigned int kind, unsigned int param0,
                                    unsigned int param1) {
  // OnAdd hands out m_t.count as the self object's id. It lies one past the last entry, so it must
  // be caught before units is indexed.
  if (i == m_t.count) {
    selfNotify(kind, param0, param1);
    return;
  }
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  const unsigned int served = p.uFlags & (kPGPeerAddAgent | kDispatchFlagServed);
  // The objects attached to the peer follow it: their sync reports go out
  // now (an object attached while the peer was not up yet is reported once
  // it is), or wait on the entry's pending list when they cannot be sent.
  auto attachedSync = [&](unsigned int action) {
    // An agent, or a peer reached through one, gets neither the sync reports nor the group status.
    if (served) return;
    std::vector<unsigned int> objects;
    for (PGNodeLink *l = p.attached.pHead; l; l = l->pNext)
      objects.push_back(m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)));
    for (unsigned int object : objects) m_sync.HelperSyncReport(i, object, action);
    m_t.proc->GroupPeerStatus(p.uObject, action);
  };
  switch (kind) {
    case kPGNotifyAdded:
      if (!m_t.serverMode && i != m_t.svr && !(p.uFlags & (kFlagStatic | kPGPeerAddAgent)))
        m_t.proc->ObjectDispSet(p.uObject, 1);
      break;
    case kPGNotifyDeleting:
      // Waiters are answered first, while the entry still holds its object handle; peerFree later
      // zeroes it and frees the remaining waiters without an answer.
      m_link.HelperWaitersAnswer(i);
      m_sync.SendSyncReport(p.uObject, 0, 0);
      m_t.StatusSet(i, PGPeerStatus::Connecting);
      attachedSync(0);
      break;
    case kPGNotifyPeerID:
      // The backlog is sent before the check on p.uObject because param0 may name another peer
      // than this entry.
      if (param1) {
        const unsigned int sender = m_t.privOf(param0);
        if (sender != kPGPeerNotFound) m_backlog.SendBacklogPop(sender);
      }
      if (param0 != p.uObject) break;
      if (i == m_t.svr && !m_t.serverMode && param1) {
        // With the server up, a node not logged in sends its login; one that is logged in sends an
        // active message, unless one already went out in this same second.
        if (m_login.Rec().status != PGPeerLoginStatus::LoggedIn) {
          m_login.HelperLoginSend(i);
        } else if (m_status.ActiveSecond() != m_t.now()) {
          m_status.SendActive(i);
        }
      }
      // Going up, the status is raised before the attached objects are reported; going down, they
      // are reported before it is lowered. An agent keeps its status, while the server and trusted
      // or static peers fall back only to Reached.
      if (param1) {
        m_t.StatusSet(i, PGPeerStatus::Synced);
        attachedSync(1);
      } else {
        attachedSync(0);
        if (!(p.uFlags & kPGPeerAddAgent))
          m_t.StatusSet(i, (i == m_t.svr || (p.uFlags & (kFlagTrusted | kFlagStatic)))
                               ? PGPeerStatus::Reached
                               : PGPeerStatus::Connecting);
      }
      break;
    case kPGNotifyWaiterTimeout:
      waiterTimeout(i, param0, param1);
      break;
    case 257:
      m_sync.HelperObjectSync(i, param0, param1);
      break;
    case 258:
      if (m_t.serverMode) break;
      if (p.uFlags & kFlagStatic) {
        m_t.outcome(p.uObject, 34, 11);
      } else if (p.uFlags & kPGPeerAddLanTaken) {
        m_t.StatusSet(i, PGPeerStatus::Connecting);
      } else if (m_t.svr != kPGPeerNone && !(p.uFlags & kPGPeerAddAllowed) &&
                 m_login.Rec().status != PGPeerLoginStatus::LoggedIn) {
        // The session gave up and no server is there to say whether the
        // peer is still about: it goes off line now, so what is attached to
        // it ends instead of waiting for an answer that never comes.
        m_status.PeerOffLine(i, 10);
      } else if (!m_status.SendStatus(i)) {
        m_t.dispSet(p, kPGPeerDispStatus);
      }
      break;
    case 259:
      if (m_t.serverMode || i != m_t.svr) break;
      // A Requested login restarts whatever its status. In mode Again it restarts only from
      // LoggedIn and begins anew from Idle; other states, such as a login already Sent, are left
      // to run on.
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

void CPGClassPeerDispatch::timerChecks() {
  // Peers still waiting for their status after 18 s of silence go.
  std::vector<unsigned int> idle;
  for (PGNodeLink *l = m_t.connecting.pHead; l; l = l->pNext) {
    PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
    if (q->index == m_t.svr || (q->uFlags & (kFlagTrusted | kFlagStatic))) continue;
    // A peer stamped at second 100 is kept at 117 and goes at 118.
    if (m_t.now() - q->uStamp >= kCreateMaxIdle) idle.push_back(q->uObject);
  }
  // Deletion waits until the walk is over, as it can take entries off the connecting list.
  for (unsigned int object : idle) {
    char name[kDispatchNameSize];
    m_t.objectName(object, name, sizeof(name));
    pgLogPrint(2, "ClassPeer: HelperCheckCreate, Delete in create status. Peer=%s", name);
    m_t.proc->ObjectDelete(object);
  }
}

void CPGClassPeerDispatch::SendPending() {
  for (PGNodeLink *l = m_t.dispatch.pHead; l;) {
    PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
    // The next link is read before sending, because SendMaskInst may take this entry off the
    // dispatch list.
    l = l->pNext;
    m_sync.SendMaskInst(p->index);
  }
}
