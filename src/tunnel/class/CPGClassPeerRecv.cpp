// The peer class's receive side: reading a peer-class message from the
// session it came on, the held announcements, the acceptance gate and the
// dispatch to the handlers (see CPGClassPeerRecv.h).

#include <cstring>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerRecv.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::getBE32;

constexpr unsigned int kRecvBufSize = 131071;
// The object filter of a look at the head: no node names an object so, so
// the session reports the head (kRecvReportHead) instead of handing it out.
constexpr unsigned int kRecvPeekObject = 0xFFFFFFFF;
constexpr unsigned int kRecvReportHead = 0x1;
constexpr std::size_t kRecvNoticesMax = 64;
// recvAnnounced: another class's message heads the queue.
constexpr int kRecvHeadOther = -100;

}  // namespace

bool CPGClassPeerRecv::recvGate(unsigned int i, unsigned int method) {
  PeerUnit &p = m_t.units[i];
  bool pass;
  if (m_t.serverMode) {
    pass = p.status >= PGPeerStatus::Reached;
    if (method == 9 || method == 10 || method == 11 || method == 23) pass = pass && !p.statusWaiter;
  } else if (i == m_t.svr || (p.uFlags & kPGPeerAddServer)) {
    pass = true;
  } else {
    pass = p.status >= PGPeerStatus::Reached && (m_login.Rec().accepted || m_login.Rec().established ||
                                                 (p.uFlags & (kPGPeerAddAllowed | kPGPeerAddLanTaken)));
  }
  if (pass) p.uStamp = m_t.now();
  return pass;
}

int CPGClassPeerRecv::OnReceive(unsigned int addressed, unsigned int prio, unsigned int method,
                                unsigned int lenKind, unsigned int peer) {
  // The sender, not the addressed object, names the session to read.
  const unsigned int i = m_t.privOf(peer);
  if (i == kPGPeerNotFound || (m_t.units[i].status == PGPeerStatus::Free)) return 0;
  recvNoticesRun();
  PGSocketMsg m{0, 0, 0xFFFF, 0, prio, 0, kRecvBufSize, m_t.msgBuf.data(), 0};
  int r;
  if (lenKind & 0x10000) {
    r = m_backlog.RecvBacklogPop(i, &m, 0);
    if (r >= 0) m_backlog.RecvBacklogEvent(i);
  } else {
    r = recvAnnounced(i, addressed, prio, method, m);
    if (r == kRecvHeadOther) recvNoticeHold(i, addressed, prio, method);
  }
  if (r < 0 || (r == 0 && m.usMethod == 0xFFFF)) return 0;
  recvDispatch(i, addressed, m, std::min(unsigned(r), kRecvBufSize));
  return 1;
}

// Only the announced message is read: the head of the priority's queue is
// looked at first (reported, not taken) and read only when it carries the
// announced method and a peer-class object (0, or the addressed peer
// object). Another class's message (file data, say) at the head stays for
// its reader.
int CPGClassPeerRecv::recvAnnounced(unsigned int i, unsigned int addressed, unsigned int prio,
                                    unsigned int method, PGSocketMsg &m) {
  const unsigned int sockId = m_t.units[i].uSockId;
  unsigned int at = prio;
  const int size = m_t.sock->ReceiveCheck(sockId, &at, 0, 0xFFFF);
  if (size <= 0) return 0;
  if (unsigned(size) > kRecvBufSize) {
    // Longer than any peer-class message: a read of the announced method
    // drops it, as every read too long for its buffer does.
    unsigned int q = at;
    if (m_t.sock->ReceiveCheck(sockId, &q, 0, method) <= 0) return kRecvHeadOther;
  } else {
    PGSocketMsg head{0, kRecvPeekObject, 0xFFFF, 0, at, 0, kRecvBufSize, m_t.msgBuf.data(), 0};
    const int peek = m_t.sock->Receive(sockId, &head, kRecvReportHead);
    if (peek >= 0) {
      // A message to an object no node names was taken by the look itself.
      pgLogPrint(2, "ClassPeer: OnReceive, dropped a message to no object. uPrivID=%u, uMethod=%u", i,
                 head.usMethod);
      return 0;
    }
    if (peek != -3) return 0;
    // The self object's private id is the table size.
    const unsigned int addressedObject =
        addressed == m_t.count ? m_t.self : (m_t.inUse(addressed) ? m_t.units[addressed].uObject : 0);
    if (head.usMethod != method || (head.uObject != 0 && head.uObject != addressedObject))
      return kRecvHeadOther;
  }
  m = PGSocketMsg{0, 0, uint16_t(method), 0, at, 0, kRecvBufSize, m_t.msgBuf.data(), 0};
  return m_t.sock->Receive(sockId, &m, 0);
}

void CPGClassPeerRecv::recvNoticeHold(unsigned int i, unsigned int addressed, unsigned int prio,
                                      unsigned int method) {
  const Notice n{i, addressed, m_t.units[i].uSockId, prio, method};
  if (m_notices.size() >= kRecvNoticesMax) {
    pgLogPrint(1, "ClassPeer: OnReceive, notice dropped. uPrivID=%u, uMethod=%u", m_notices.front().index,
               m_notices.front().method);
    m_notices.erase(m_notices.begin());
  }
  m_notices.push_back(n);
}

// Announced messages that another class's message held up are read once
// they head their queue (tried on every receive and every second). A
// notice whose peer lost its session goes.
void CPGClassPeerRecv::recvNoticesRun() {
  if (m_notices.empty() || m_noticesRunning) return;
  m_noticesRunning = true;
  for (std::size_t k = 0; k < m_notices.size();) {
    const Notice n = m_notices[k];
    if (!m_t.inUse(n.index) || m_t.units[n.index].uSockId != n.sockId) {
      m_notices.erase(m_notices.begin() + std::ptrdiff_t(k));
      continue;
    }
    PGSocketMsg m{0, 0, 0xFFFF, 0, n.prio, 0, kRecvBufSize, m_t.msgBuf.data(), 0};
    const int r = recvAnnounced(n.index, n.addressed, n.prio, n.method, m);
    if (r == kRecvHeadOther) {
      ++k;
      continue;
    }
    m_notices.erase(m_notices.begin() + std::ptrdiff_t(k));
    if (r > 0) recvDispatch(n.index, n.addressed, m, std::min(unsigned(r), kRecvBufSize));
    k = 0;
  }
  m_noticesRunning = false;
}

void CPGClassPeerRecv::recvDispatch(unsigned int i, unsigned int addressed, const PGSocketMsg &m,
                                    unsigned int len) {
  const uint8_t *d = m_t.msgBuf.data();
  switch (m.usMethod) {
    case kPGPeerMethodSync:
      m_link.recvSyncReport(i, d, len, false);
      break;
    case 2:
      m_link.recvSyncReport(i, d, len, true);
      break;
    case 4:
      if (i == m_t.svr) m_login.recvLoginReply(m, d, len);
      break;
    case 8:
      if (!m_t.serverMode && recvGate(i, 8)) m_link.RecvStatusReply(i, m, d, len);
      break;
    case 22:
      if (recvGate(i, 22) && len >= 16) m_link.ClockOffsetUpdate(i, getBE32(d), getBE32(d + 4));
      break;
    case 29:
      if (recvGate(i, 29)) m_link.RecvStatusNotify(i, d, len);
      break;
    case 33:
    case 34:
    case 35:
      if (!m_t.serverMode && recvGate(i, m.usMethod)) m_auth.recvAuth(addressed, i, m, d, len);
      break;
    case 13:
      if (!m_t.serverMode && len == 4 && i == m_t.svr) {
        pgLogDebug("CPGClassPeer::RecvNoAuth");
        if (m_login.Rec().mode == PGPeerLoginMode::Requested) {
          m_login.HelperLoginRestart(m_t.svr, 1);
        } else if (m_login.Rec().mode == PGPeerLoginMode::Again &&
                   m_login.Rec().status == PGPeerLoginStatus::Idle) {
          m_login.reloginStart();
        } else if (m_login.Rec().mode == PGPeerLoginMode::Again &&
                   m_login.Rec().status == PGPeerLoginStatus::LoggedIn) {
          m_login.HelperLoginRestart(m_t.svr, 1);
        }
      }
      break;
    case 19:
      if (!m_t.serverMode && i == m_t.svr) m_login.recvKickOut(d, len);
      break;
    case 20:
      if (recvGate(i, 20)) m_link.recvPushOption(i, d, len);
      break;
    case 30:
    case 31:
    case 32:
      if (recvGate(i, m.usMethod)) m_link.recvLogPull(i, m, d, len);
      break;
    case 9:
      if (recvGate(i, 9)) m_link.recvCall(i, m, d, len);
      break;
    case 10:
      if (recvGate(i, 10)) m_link.recvCallReply(i, m, d, len);
      break;
    case 11:
      if (recvGate(i, 11)) m_link.recvMessage(i, d, len);
      break;
    case kPGPeerMethodError:
      m_link.recvObjError(i, m, d, len);
      break;
    case 15:
      if (!m_t.serverMode && recvGate(i, 15)) m_link.recvAgentLoginReply(i, m, d, len);
      break;
    case 18:
      if (recvGate(i, 18)) m_link.recvAgentMessage(i, d, len);
      break;
    case 21:
      if (recvGate(i, 21) && len >= 16) m_link.recvStampProbe(i, d);
      break;
    case 23:
      if (recvGate(i, 23) && len >= 20) m_link.recvEcho(i, m, d, len);
      break;
    case 24:
      if (recvGate(i, 24) && len >= 20) m_link.recvEchoAnswer(i, m, d);
      break;
    case 25:
      if (!m_t.serverMode && i == m_t.svr && len >= 84) m_link.recvNameLookup(i, d, len);
      break;
    case 27:
      if (!m_t.serverMode) m_link.recvMemoryRequest(i, d, len);
      break;
    default:
      recvGate(i, m.usMethod);  // activity only; served elsewhere or dropped
      break;
  }
}
