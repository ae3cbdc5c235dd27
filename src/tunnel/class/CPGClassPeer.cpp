// The peer class's tables: construction, Initialize and Clean, peer entries
// (add, delete, making room), the address hash and the setters the node
// calls.

#include "tunnel/class/CPGClassPeer.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "PGLog.h"
#include "pgUtil.h"

namespace {

// Takes the node's calls on the peer class and passes them to the parts that do the work, keeping
// here what spans several parts: start-up and teardown, the lists of attached objects, the request
// switch, send results and the timer. The parts share the table m_t, so a call usually checks the
// index against it before it hands over. Initialize needs a class proc and session calls in place,
// and it runs Clean first, so it can be repeated on a used object. From then on OnTimer drives the
// periodic work, setting m_t.second before the parts run.
uint32_t wallMsNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // The sum is made in 64 bits and then cut to 32, so the value wraps about every 49.7 days (2^32
  // ms); across a wrap, only an unsigned difference of two readings is meaningful.
  return uint32_t(uint64_t(tv.tv_sec) * 1000u + uint64_t(tv.tv_usec) / 1000u);
}

constexpr unsigned int kMsgBufSize = 131072;

}  // namespace

CPGClassPeer::CPGClassPeer(IPGPeerSockets *sockets) {
  m_t.sock = sockets;
  m_t.wallMs = wallMsNow;
}

// The delegated constructor stores the raw pointer while the parameter still owns it; the move
// changes only the owner, so m_t.sock stays valid. m_ownedSock is declared first and therefore
// destroyed last, which keeps the session calls alive through Clean and the destruction of the
// parts.
CPGClassPeer::CPGClassPeer(std::unique_ptr<IPGPeerSockets> sockets) : CPGClassPeer(sockets.get()) {
  m_ownedSock = std::move(sockets);
}

CPGClassPeer::~CPGClassPeer() {
  Clean();
}

// The socket argument is ignored, since the session calls come from the constructor. The proc
// stored here is what Initialize falls back on when it is given null.
void CPGClassPeer::Attach(IPGNodeSocket *, IPGClassProc *proc) {
  m_t.proc = proc;
}

int CPGClassPeer::Initialize(unsigned int, IPGClassProc *proc, unsigned int size, unsigned int option) {
  if (proc) m_t.proc = proc;
  if (!m_t.proc || !m_t.sock || size == 0) return 0;
  // Has to precede the set-up below, because Clean also empties msgBuf, the staged table and the
  // peer table.
  Clean();
  m_t.textFlag = option;
  pgLogPrint(0, "ClassPeer: Initialize begin");
  m_t.msgBuf.assign(kMsgBufSize, 0);

  // The staged table is an eighth of the peer table in server mode and a thirty-second otherwise,
  // but at least 32: size 1024 gives 128 or 32, and size 256 gives 32 both ways. The mode must
  // therefore be set before Initialize.
  const unsigned int newSize = std::max(m_t.serverMode ? size >> 3 : size >> 5, 32u);
  m_staged.Reset(newSize);

  m_t.Reset(size);

  m_t.svr = kPGPeerNone;
  m_login.Rec() = PGPeerLogin{};
  m_addr.Clear();
  m_t.second = m_t.proc->GetSecond();
  m_log.Start();
  m_t.proc->ClassTimerSet(kPGClassPeer, 1);
  pgLogPrint(0, "ClassPeer: Initialize success");
  return 1;
}

void CPGClassPeer::Clean() {
  m_log.Stop();
  // Entries are released one by one while the tables and backlogs still exist; m_t.Clear comes
  // later because this loop needs count and units.
  for (unsigned int i = 0; i < m_t.count; ++i) {
    // A unit marked Free can still hold a session id, so either sign is enough to send it through
    // peerFree.
    if (m_t.units[i].status != PGPeerStatus::Free || m_t.units[i].uSockId) m_entries.peerFree(i);
  }
  m_staged.Clear();
  m_t.Clear();
  m_backlog.Clear();
  m_recv.Clear();
  m_t.digestBuf.clear();
  m_t.msgBuf.clear();
  m_t.self = 0;
  m_t.svr = kPGPeerNone;
  m_addr.Clear();
  m_login.Rec() = PGPeerLogin{};
}

PGPeerEntry *CPGClassPeer::PeerEntry(unsigned int index) {
  return m_t.valid(index) ? &m_t.units[index] : nullptr;
}

unsigned int CPGClassPeer::SetNodeParam(const char *param) {
  m_nodeParam = param ? param : "";
  return 1;
}

unsigned int CPGClassPeer::SelfAddrSet(const char *text, const PGAddr &addr, unsigned int bind,
                                       unsigned int family) {
  if (!text) return 0;
  // Only families 0 and 1 have a slot to be remembered in; another value skips the store and is
  // left for the session layer to judge.
  if (family <= 1) {
    m_selfAddrText[family] = text;
    m_selfAddr[family] = addr;
  }
  return m_t.sock->SetLocalAddr(addr, bind ? 1 : 0, family);
}

unsigned int CPGClassPeer::SelfAddrGet(char *buf, unsigned int size, unsigned int family) {
  if (!buf || family > 1) return 0;
  const std::string &text = m_selfAddrText[family];
  // The strict comparison leaves room for the terminator: a text of 15 characters needs a size of
  // at least 16. With no text set, or one that does not fit, the session layer's own address is
  // given in hex instead.
  if (!text.empty() && text.size() < size) {
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 1;
  }
  PGAddr addr{};
  if (!m_t.sock->ThisStaAddrGet(&addr, family)) return 0;
  return pgAddrToHex(&addr, buf, size) ? 1 : 0;
}

// ---- Attached objects ----

unsigned int CPGClassPeer::AttachObject(unsigned int index, PGNodeLink *link) {
  if (!m_t.valid(index) || !link) return 0;
  PeerUnit &p = m_t.units[index];
  // A link already on a list is not pushed again, as a second push would corrupt the chain.
  if (!link->pList) pgNodeListPushTail(&p.attached, link);
  const unsigned int object = m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(link->pOwner));
  // A report that cannot go out now is kept as a pending add for this peer. The dispatch bit is
  // set only when the entry has an object to dispatch on.
  if (!m_sync.SendSyncReport(object, p.uObject, 1)) {
    if (p.uObject) m_t.dispSet(p, kPGPeerDispObjAdd);
    m_sync.PendingObjectAdd(index, object, 1);
  }
  return 1;
}

void CPGClassPeer::DetachObject(unsigned int index, PGNodeLink *link) {
  if (!m_t.valid(index) || !link) return;
  PeerUnit &p = m_t.units[index];
  m_sync.HelperSyncReport(index, m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(link->pOwner)), 0);
  // Only a link on this peer's own list is taken off; one that sits on another list stays where it
  // is.
  if (link->pList == &p.attached) pgNodeListRemove(link);
}

// Start with a null cursor and pass it back unchanged; the end is a 0 result with the cursor null
// again, so a further call starts over. The link under the cursor must stay on the list between
// calls, because the next step reads its pNext.
unsigned int CPGClassPeer::AttachObjectNext(unsigned int index, PGNodeLink **cursor) {
  if (!m_t.valid(index) || !cursor) return 0;
  PGNodeLink *next = *cursor ? (*cursor)->pNext : m_t.units[index].attached.pHead;
  *cursor = next;
  return next ? m_t.proc->ObjectHandle(static_cast<const PGNodeObject *>(next->pOwner)) : 0;
}

void CPGClassPeer::ObjectNotify(unsigned int index, unsigned int value0, unsigned int value1) {
  if (m_t.inUse(index)) m_t.proc->ObjectNotify(m_t.units[index].uObject, 257, value0, value1);
}

unsigned int CPGClassPeer::AuthCheck(unsigned int i) {
  return m_auth.AuthCheck(i);
}

// ---- Requests: each goes to the part that takes it ----

unsigned int CPGClassPeer::OnRequest(unsigned int i, unsigned int code, const void *data, unsigned int len,
                                     unsigned int handle) {
  // Parts such as the address part index the units directly, so the range has to be settled before
  // the switch.
  if (i >= m_t.count) return 5;
  if (m_t.units[i].status == PGPeerStatus::Free) return 6;
  // Agent and special entries get 4, the same answer as an unknown method, for requests meant for
  // ordinary peers. Method 45 is the reverse: only those entries may use it.
  const bool ordinary = !(m_t.units[i].uFlags & (kPGPeerAddAgent | kPGPeerAddSpecial));
  switch (code) {
    case 2:
      return m_option.reqOptionSet(i, data, len);
    case 3:
      return m_option.reqOptionGet(i, data, len, handle);
    case 4:
      return m_req.reqControl(data, len);
    case 32:
      return m_req.reqLogin(i, data, len, handle);
    case 33:
      return m_req.reqLogout(i);
    case 34:
      return ordinary ? m_req.reqStatusQuery(i, data, len) : 4;
    case 35:
      return ordinary ? m_call.reqCall(i, data, len, handle) : 4;
    case 36:
      return ordinary ? m_call.reqMessage(i, data, len) : 4;
    case 41:
      return m_req.reqCheck(i, data, len);
    case 48:
      return m_req.reqClassCtrl(i, data, len);
    case 50:
      return m_req.reqSpeedTest(i, data, len, handle);
    case 63:
      return m_req.reqStatistic(i, handle);
    case 42:
      return ordinary ? m_lan.reqLanScan(i, data, len, handle) : 4;
    case 43:
      return m_agent.reqAgentLogin(i, data, len, handle);
    case 44:
      return m_agent.reqAgentLogout(i, data, len);
    case 45:
      return ordinary ? 4 : m_agent.reqAgentMessage(i, data, len);
    case 37:
      return ordinary ? m_addr.reqAddr(i, data, len) : 4;
    case 39:
    case 40:
      return ordinary ? m_req.reqDigest(i, code, data, len, handle) : 4;
    case 58:
      return ordinary ? m_req.reqAuthInfo(i, data, len) : 4;
    case 38:
      return m_info.reqPathInfo(i, handle);
    case 56:
      return ordinary ? m_log.reqLogPullCmd(i, data, len, handle) : 4;
    default:
      return 4;
  }
}

unsigned int CPGClassPeer::OnExtReply(unsigned int, unsigned int errCode, const void *data, unsigned int len,
                                      unsigned int handle) {
  if (!handle) return 0;
  unsigned int owner = 0, method = 0, priv = 0, prio = 0, param = 0;
  if (!m_t.proc->MCastGetInfo(handle, &owner, &method, &priv, &prio, &param)) {
    m_t.proc->MCastFree(handle);
    pgLogPrint(0, "ClassPeer: OnExtReply, MCastGetInfo failed. uHandle=%u", handle);
    return 1;
  }
  // Both handlers receive the handle still allocated. On the other ways out with a nonzero handle,
  // it is freed here.
  if (method == 35) return m_auth.ExtRepAuth(errCode, data, len, handle);
  if (method == 10) return m_call.extRepCall(errCode, data, len, handle);
  m_t.proc->MCastFree(handle);
  return 4;
}

// ---- Send results ----

unsigned int CPGClassPeer::OnSendResult(unsigned int i, unsigned int kind, const PGMCastResult *,
                                        unsigned int mcast, unsigned int peer) {
  if (peer == 0) {
    unsigned int owner = 0, method = 0, priv = 0, prio = 0, param = 0;
    if (!m_t.proc->MCastGetInfo(mcast, &owner, &method, &priv, &prio, &param)) return 1;
    // The priority is read back from the multicast handle, since the drop call needs it together
    // with the handle to name what the session should discard.
    if ((method == 9 || method == 30) && kind == 1 && m_t.inUse(i)) {
      m_t.sock->SendDropByHandle(m_t.units[i].uSockId, prio, mcast);
    }
    if (method != 32) return 1;
    // The pull engine may be absent, so it is tested first; it gets the result reduced to a flag
    // that is true only for kind 0.
    if (m_log.Pull() && m_t.inUse(i)) m_log.Pull()->SendResult(m_t.units[i].uObject, mcast, kind == 0);
    return 0;
  }
  if (kind == 0 && m_t.valid(i)) m_sync.SendMaskInst(i);
  return 0;
}

unsigned int CPGClassPeer::AuthDigest(unsigned int i, unsigned int order, const char *text, unsigned int len,
                                      unsigned char *digest, unsigned int *size) {
  return m_t.Digest(i, order, text, len, digest, size);
}

// ---- Timer ----

void CPGClassPeer::OnTimer(unsigned int second, unsigned int, unsigned int) {
  m_t.second = second;
  m_recv.recvNoticesRun();
  if (!m_t.serverMode) {
    m_disp.SendPending();
    // Without a server peer, the pending resolutions, the login timer and the log pull all stand
    // still.
    if (m_t.svr != kPGPeerNone) {
      m_addr.ResoluteTimerProc();
      m_login.HelperLoginTimer();
      if (m_log.Pull()) m_log.Pull()->TimerProc();
      // Runs on seconds divisible by four, such as 100 and 104, and only while logged in. The
      // status is read after HelperLoginTimer, so a change made there already counts in this tick.
      if (m_login.Rec().status == PGPeerLoginStatus::LoggedIn && second % 4 == 0) m_disp.timerChecks();
      if (m_login.Rec().status == PGPeerLoginStatus::LoggedIn) m_service.HelperMemoryPoll();
    }
  }
  // Outside the mode test on purpose of reach: staged sessions age in server mode too.
  m_staged.DropAged();
}
