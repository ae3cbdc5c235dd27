// The node's dispatch thread "pgNodeDisp", the tick, the session-layer
// events, and the queues between class modules and the host.

#include <cstring>
#include <new>
#include <vector>

#include "CPGDataCollectClt.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/node/CPGNode.h"
#include "tunnel/node/CPGNodeUnits.h"

namespace {

bool isReserveMethod(unsigned int method) {
  return method == 32 || method == 33 || method == 43 || method == 44;
}
}  // namespace

// ---- The dispatch thread ----

void CPGNode::WaitDispIdle() {
  m_disp.WaitIdle();
}

void CPGNode::dispProc() {
  pgNodeThreadHook(m_context, 0, 0);
  while (m_running) {
    m_disp.WaitForWork();
    if (!m_running) {
      pgLogPrint(1, "DispProc: Disable, exist");
      break;
    }
    {
      std::lock_guard lock(m_sectDisp);
      if (m_running) dispLocked();
    }
    dispUnlocked();
  }
  m_disp.Stopped();
  pgNodeThreadHook(m_context, 1, 0);
}

// Step 3: everything that calls class modules, in this order.
void CPGNode::dispLocked() {
  if (m_disp.Take(kPGDispDirectReply)) {
    std::deque<DirectReply> replies;
    replies.swap(m_directReplies);
    for (const DirectReply &r : replies) {
      PGNodeObject *obj = objGet(r.uObject);
      if (IPGClass *cls = objClass(obj))
        cls->OnExtReply(obj->uPrivId, unsigned(r.iResult), nullptr, 0, r.uHandle);
    }
  }
  // Results posted since the last pass are delivered in this one (the
  // result lock is a leaf under the section lock).
  if (m_disp.Take(kPGDispExtPost)) m_disp.ExtMovePosted();
  if (m_disp.Take(kPGDispExtResult)) {
    for (const PGNodeExtResult &r : m_disp.ExtTakeDelivery()) {
      ExtInst *e = m_extInsts.Get(r.uInst);
      if (!e || e->uClass >= kSlots || !m_class[e->uClass].cls) continue;
      m_class[e->uClass].cls->OnExtResult(r.uInst, r.uValue0, r.uValue1, r.pPtr, e->uValue);
    }
  }
  if (m_disp.Take(kPGDispObject) && objectPass()) m_disp.Keep(kPGDispObject);
  if (m_disp.Take(kPGDispStep)) stepPass();
  if (m_disp.Take(kPGDispNotify)) notifyPass();
  if (m_disp.AnyPending()) m_disp.Raise(0);
}

// Step 4: work that may call the host, without the section lock.
void CPGNode::dispUnlocked() {
  if (m_disp.Take(kPGDispExtPost)) m_disp.ExtMovePosted();
  if (m_disp.Take(kPGDispHandle)) handlePass();
  if (m_disp.Take(kPGDispSecond)) m_collect->SecondProc(m_second);
}

// ---- Passes under the section lock ----

bool CPGNode::objectPass() {
  PGNodeList work, keep;
  m_objects.TakeDisp(work);
  while (PGNodeLink *l = pgNodeListPopHead(&work)) {
    PGNodeObject *obj = pgNodeLinkOwner<PGNodeObject>(l);
    const unsigned int handle = m_objects.HandleOf(obj);
    const unsigned int bits = obj->uDispBits;
    obj->uDispBits = 0;
    IPGClass *cls = objClass(obj);
    if (!cls || !bits) continue;
    const unsigned int left = cls->OnDisp(obj->uPrivId, bits);
    if (objGet(handle) != obj) continue;  // deleted by its module
    obj->uDispBits |= left;
    if (left && !obj->dispLink.pList) pgNodeListPushTail(&keep, &obj->dispLink);
  }
  return m_objects.KeepDisp(keep);
}

void CPGNode::inlinePass() {
  m_inline = true;
  if (!m_runMessages && m_disp.Take(kPGDispObject) && objectPass()) m_disp.Keep(kPGDispObject);
  m_inline = false;
  if (!m_inRun && m_disp.AnyPending()) m_disp.Raise(0);
}

// The steps a run's messages raised (a transfer's save: the write to the
// local port and the next gathering receive) were held to the run's end. A
// run of one message, with the dispatch thread asleep and nothing left for
// it, is the short exchange whose answer waits on it: its steps run here. A
// run of several is bulk, and so is anything while the dispatch thread is up:
// the dispatch thread saves while this thread goes back to the session's
// next packets, and a thread already up is not woken.
bool CPGNode::runHeldPass() {
  const bool here = m_runMessages <= kPGNodeInlineMessages && m_disp.Waiting();
  m_runMessages = 0;
  if (here) inlinePass();
  return here;
}

// A run of send results leaves the file class's share turns (the next
// transfer to the same peer gets its turn to send) as a notification to
// itself. Told by the dispatch thread, each run cost a wake-up of that
// thread, which then waited for this lock: with nothing else raised and the
// dispatch thread asleep, the turns are told here. A turn that raises the
// next goes round again, a few times at most; anything else raised, a
// dispatch thread already up, or a run whose messages left their steps to
// that thread (bulk) leaves them all to the dispatch thread.
void CPGNode::runNotifyPass() {
  for (unsigned int i = 0; i < kPGNodeInlineNotifyPasses && m_running; ++i) {
    if (m_disp.Pending() != kPGDispNotify || !m_disp.Waiting() || !m_disp.Take(kPGDispNotify)) return;
    m_inline = true;
    notifyPass();
    inlinePass();
  }
}

void CPGNode::stepPass() {
  const std::vector<unsigned int> timers = m_timerList;
  for (unsigned int slot : timers) {
    ClassSlot &s = m_class[slot];
    if (!s.cls || !s.uPeriod || !s.onTimerList) continue;
    if (++s.uTimeCount >= s.uPeriod) {
      const unsigned int count = s.uTimeCount;
      s.uTimeCount = 0;
      s.cls->OnTimer(m_second, count, s.uPeriod);
    }
  }

  for (unsigned int h : m_mcast.PendingHandles()) {
    if (!m_mcast.StepTimeout(h)) continue;
    PGNodeObject *owner = objGet(m_mcast.Get(h)->uOwner);
    IPGClass *cls = objClass(owner);
    if (!cls || cls->OnSendResult(owner->uPrivId, 1, nullptr, h, 0)) m_mcast.Free(h);
  }

  for (unsigned int h : m_mcast.WaiterHandles()) {
    PGNodeMCasts::Expired expired;
    if (m_mcast.WaiterStep(h, expired))
      objectNotify(expired.key, kPGNotifyWaiterTimeout, expired.v0, expired.v1);
  }

  if (m_replyWaitSec && m_second > m_replyWaitMarker) {
    replyWaitAge();
    m_replyWaitMarker = m_second;
  }
}

void CPGNode::notifyPass() {
  std::deque<Notify> events;
  events.swap(m_notify);
  for (const Notify &n : events) {
    PGNodeObject *obj = objGet(n.uObject);
    if (IPGClass *cls = objClass(obj)) cls->OnNotify(obj->uPrivId, n.uKind, n.uParam0, n.uParam1);
  }
}

// ---- Reply-wait cache ----

void CPGNode::replyWaitDrop(unsigned int object, unsigned int handle) {
  for (auto it = m_replyWait.begin(); it != m_replyWait.end(); ++it) {
    if (it->uObject == object && it->uHandle == handle) {
      m_replyWait.erase(it);
      return;
    }
  }
}

void CPGNode::replyWaitAge() {
  std::list<ReplyWait> expired;
  const unsigned int now = m_second;
  for (auto it = m_replyWait.begin(); it != m_replyWait.end();) {
    auto next = std::next(it);
    if (now - it->uStamp >= m_replyWaitSec) expired.splice(expired.end(), m_replyWait, it);
    it = next;
  }
  for (const ReplyWait &r : expired) {
    PGNodeObject *obj = objGet(r.uObject);
    if (IPGClass *cls = objClass(obj))
      cls->OnExtReply(obj->uPrivId, kPGErrReplyTimeout, nullptr, 0, r.uHandle);
  }
}

void CPGNode::queueDirectReply(unsigned int object, unsigned int handle, int result) {
  try {
    m_directReplies.push_back(DirectReply{object, handle, result});
  } catch (...) {
    return;  // dropped
  }
  m_disp.Raise(kPGDispDirectReply);
}

// ---- Requests and replies to the host ----

unsigned int CPGNode::objExtRequest(unsigned int object, unsigned int method, const void *data,
                                    unsigned int len, unsigned int handle, unsigned int param,
                                    unsigned int textFlag) {
  if (!data && len) return 0;
  PGNodeObject *obj = objGet(object);
  if (!obj) return 0;
  if (m_reserve && m_disp.HandleScarce() && !(object == m_peer->SelfObject() && isReserveMethod(method)))
    return 0;
  if (obj->proc) {
    const int r = obj->proc->OnExtRequest(object, method, data, textFlag ? 0 : len, handle, param);
    if (r < 0) return 1;
    queueDirectReply(object, handle, r);
    return r == 0 ? 1 : 0;
  }
  return handleQueue(PGNodeHandleKind::Request, object, method, handle, param, data, len, textFlag);
}

unsigned int CPGNode::objReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                               unsigned int param, unsigned int textFlag) {
  if (!data && len) return 0;
  PGNodeObject *obj = objGet(object);
  if (!obj) return 0;
  if (obj->proc) return unsigned(obj->proc->OnReply(object, errCode, data, textFlag ? 0 : len, param));
  return handleQueue(PGNodeHandleKind::Reply, object, errCode, param, 0, data, len, textFlag);
}

unsigned int CPGNode::handleQueue(PGNodeHandleKind kind, unsigned int object, unsigned int code,
                                  unsigned int handle, unsigned int param, const void *data, unsigned int len,
                                  unsigned int textFlag) {
  std::unique_ptr<PGNodeHandleUnit> u = m_disp.HandleTake();
  if (!u) {
    if (kind == PGNodeHandleKind::Request) {
      pgLogPrint(0, "Node: ObjExtRequest: No free handle unit, uObject=%u, uMethod=%u, uHandle=%u", object,
                 code, handle);
    } else {
      pgLogPrint(0, "Node: ObjReply: No free handle unit, uObject=%u, uErrCode=%u, uParam=%u", object, code,
                 handle);
    }
    return 0;
  }
  if (u->buf.size() < size_t(len) + 1) {
    const size_t cap = (size_t(len) + 1 + kPGHandleBufKeep - 1) / kPGHandleBufKeep * kPGHandleBufKeep;
    try {
      u->buf.assign(cap, 0);
    } catch (...) {
      pgLogPrint(0, kind == PGNodeHandleKind::Request ? "Node: ObjExtRequest: ReAlloc data failed"
                                                      : "Node: ObjReply: ReAlloc data failed");
      m_disp.HandleGiveBack(std::move(u));
      return 0;
    }
  }
  if (len) std::memcpy(u->buf.data(), data, len);
  u->buf[len] = 0;
  u->kind = kind;
  u->uObject = object;
  u->uCode = code;
  u->uHandle = handle;
  u->uParam = param;
  u->uLen = textFlag ? 0 : len;
  m_disp.HandlePush(std::move(u));
  return 1;
}

// Runs without the section lock: the host may call back into the node.
void CPGNode::handlePass() {
  while (m_running) {
    std::unique_ptr<PGNodeHandleUnit> u = m_disp.HandlePop();
    if (!u) break;
    if (m_proc) {
      const char *data = u->buf.data();
      if (u->kind == PGNodeHandleKind::Reply) {
        m_proc->OnReply(u->uObject, u->uCode, data, u->uLen, u->uHandle);
      } else {
        const int r = m_proc->OnExtRequest(u->uObject, u->uCode, data, u->uLen, u->uHandle, u->uParam);
        if (r > 0) pgLogPrint(1, "Node::DispHandle, Call OnExtRequest failed, iErr=%d", r);
        if (r >= 0 && u->uHandle) {
          std::lock_guard lock(m_sectDisp);
          queueDirectReply(u->uObject, u->uHandle, r);
        } else if (r < 0 && u->uHandle && m_replyWaitSec) {
          std::lock_guard lock(m_sectDisp);
          PGNodeMCast *mc = m_mcast.Get(u->uHandle);
          if (mc && mc->uOwner == u->uObject) {
            try {
              m_replyWait.push_back(ReplyWait{u->uObject, u->uHandle, m_second});
            } catch (...) {
              // not cached: the request simply never times out
            }
          }
        }
      }
    }
    m_disp.HandleGiveBack(std::move(u));
  }
}

// ---- Session-layer entries ----

void CPGNode::OnSockTick(unsigned int stampMs) {
  if (!m_running) return;
  m_tickStamp = stampMs;
  if (++m_tickCount % 10 != 0) return;
  unsigned int bits = kPGDispStep;
  if (++m_stepCount > 9) {
    m_stepCount = 0;
    ++m_second;
    bits |= kPGDispSecond;
  }
  m_disp.Raise(bits);
}

void CPGNode::SockThreadHook(PGThreadPhase phase) {
  pgNodeThreadHook(m_context, phase == PGThreadPhase::Start ? 0 : 1, 1);
}

// The session layer calls with none of its locks held, so the object steps
// an event raises (a transfer's save after its data came, its next load
// after an acknowledgement) run here at once rather than on the dispatch
// thread.
int CPGNode::OnSockEvent(unsigned int kind, unsigned int value0, unsigned int value1, unsigned int value2,
                         unsigned int value3, unsigned int param, unsigned int value4, unsigned int sockId) {
  std::lock_guard lock(m_sectDisp);
  return sockEventHere(PGSockEventRec{kind, {value0, value1, value2, value3}, param, value4, sockId});
}

void CPGNode::OnSockEventRun(IPGSockEventRun &run) {
  PGSockEventRec ev;
  {
    std::lock_guard lock(m_sectDisp);
    m_inRun = true;
    while (run.Next(ev)) {
      // The results counted so far are told before any other event, so a
      // class sees its events in the order the session raised them.
      if (ev.kind != kPGSockEvSendResult) resultsTell();
      run.Done(ev, sockEventHere(ev));
    }
    resultsTell();
    if (!m_runMessages || runHeldPass()) runNotifyPass();
    m_inRun = false;
  }
  // Woken now, the dispatch thread finds the section lock free.
  if (m_disp.AnyPending()) m_disp.Raise(0);
}

int CPGNode::sockEventHere(const PGSockEventRec &ev) {
  if (!m_running) return 0;
  m_inline = true;
  const int taken = sockEventLocked(ev.kind, ev.value[0], ev.value[1], ev.value[2], ev.value[3], ev.param,
                                    ev.value4, ev.sockId);
  if (m_inRun && (ev.kind == kPGSockEvMessage || ev.kind == kPGSockEvOwnerMessage)) {
    // Held to the run's end (runHeldPass), as is every pass after it.
    ++m_runMessages;
  }
  inlinePass();
  return taken;
}

int CPGNode::sockEventLocked(unsigned int kind, unsigned int value0, unsigned int value1, unsigned int value2,
                             unsigned int value3, unsigned int param, unsigned int value4,
                             unsigned int sockId) {
  switch (kind) {
    case kPGSockEvReport:
      return sockReport(value3, param, sockId);
    case kPGSockEvNew:
      return m_peer->SocketNew(param);
    case kPGSockEvConnect:
      return m_peer->SocketConnect(param);
    case kPGSockEvSendResult:
      return sockSendResult(value2, value3, param);
    case kPGSockEvMessage:
    case kPGSockEvOwnerMessage:
      return sockReceive(value0, value1, value2, value3, value4, param,
                         kind == kPGSockEvOwnerMessage ? 1 : 0);
    case kPGSockEvTimeout:
      return sockTimeout(value3);
    default:
      return 0;
  }
}

int CPGNode::sockReport(unsigned int code, unsigned int param, unsigned int value) {
  switch (code) {
    case 1:
      return m_peer->SocketDrop(param, value);
    case 2:
      return m_peer->SocketSvrReset(param, value);
    case 6:
      return m_peer->SocketNotifyPush(param, value);
    case 7:
      return m_peer->SocketNat64Detected(param, value);
    case 8:
      return m_peer->SocketWaitPeer(param, value);
    case 9:
      return m_peer->SocketReportFwdStatus(param, value);
    case 10:
      return m_peer->SocketReportFwdSpeed(param, value);
    case 11:
      return m_peer->SocketReportFwdStat(param, value);
    case 12:
      return m_peer->SocketReportRelayError(param, value);
    case 13:
      return m_peer->SocketReportEvent(param, value);
    default:
      return 0;
  }
}

// A message of the peer's session left the queue (value 0 is its priority,
// not a result). With a multicast handle it counts toward that request; a
// message without one is the peer class's own, which then retries what
// waited for room, whatever the priority.
//
// Within a run of events the owner class is told once per multicast and
// peer, after the run's consecutive results were counted: the session
// raises a result for each block the peer confirmed (about a thousand per
// MiB), and a sender told of each one refilled and handed on a block at a
// time, with a look at the session queue, the local port and the turns of
// the other transfers each time. The sums the class reads are the same.
int CPGNode::sockSendResult(unsigned int bytes, unsigned int sendHandle, unsigned int param) {
  if (param & 0xFFFF) return 0;
  PGPeerEntry *entry = peerEntry(param >> 16);
  if (!entry || !entry->uObject) return 0;
  const unsigned int peerObj = entry->uObject;
  if (PGNodeMCast *mc = sendHandle ? m_mcast.Get(sendHandle) : nullptr) {
    for (unsigned int i = 0; i < mc->uCount && mc->results; ++i) {
      if (mc->members[i] != peerObj) continue;
      mc->results[i].u64Reported += bytes;
      break;
    }
    mc->uReported++;
    // A multicast whose owner has no class is freed when it is told.
    if (m_inRun && resultDue(sendHandle, peerObj)) return 1;
    resultTell(sendHandle, peerObj);
    return 1;
  }
  if (!sendHandle) {
    PGNodeObject *p = objGet(peerObj);
    if (IPGClass *cls = objClass(p)) cls->OnSendResult(p->uPrivId, 0, nullptr, 0, peerObj);
    return 1;
  }
  return 0;
}

bool CPGNode::resultDue(unsigned int sendHandle, unsigned int peerObj) {
  for (const ResultDue &d : m_resultsDue)
    if (d.uHandle == sendHandle && d.uPeer == peerObj) return true;
  try {
    m_resultsDue.push_back(ResultDue{sendHandle, peerObj});
  } catch (...) {
    return false;  // told at once
  }
  return true;
}

void CPGNode::resultTell(unsigned int sendHandle, unsigned int peerObj) {
  PGNodeMCast *mc = m_mcast.Get(sendHandle);
  if (!mc) return;
  PGNodeObject *owner = objGet(mc->uOwner);
  IPGClass *cls = objClass(owner);
  if (!cls) {
    m_mcast.Free(sendHandle);
    return;
  }
  PGMCastResult copy{};
  const PGMCastResult *rec = nullptr;
  for (unsigned int i = 0; i < mc->uCount && mc->results; ++i) {
    if (mc->members[i] != peerObj) continue;
    copy = mc->results[i];
    rec = &copy;
    break;
  }
  unsigned int r = cls->OnSendResult(owner->uPrivId, 0, rec, sendHandle, peerObj);
  if (m_mcast.Get(sendHandle) == mc && mc->uReported >= mc->uCount) {
    r = cls->OnSendResult(owner->uPrivId, 0, nullptr, sendHandle, 0);
    pgNodeListRemove(&mc->pendLink);
  }
  if (r && m_mcast.Get(sendHandle) == mc) m_mcast.Free(sendHandle);
}

void CPGNode::resultsTell() {
  if (m_resultsDue.empty()) return;
  if (!m_running) {
    m_resultsDue.clear();
    return;
  }
  m_inline = true;
  // By index: a class told may (in principle) raise more.
  for (std::size_t i = 0; i < m_resultsDue.size(); ++i) {
    const ResultDue d = m_resultsDue[i];
    resultTell(d.uHandle, d.uPeer);
  }
  m_resultsDue.clear();
  inlinePass();
}

int CPGNode::sockTimeout(unsigned int sendHandle) {
  PGNodeMCast *mc = m_mcast.Get(sendHandle);
  if (!mc) return 0;
  PGNodeObject *owner = objGet(mc->uOwner);
  IPGClass *cls = objClass(owner);
  if (!cls) {
    m_mcast.Free(sendHandle);
    return 0;
  }
  if (cls->OnSendResult(owner->uPrivId, 2, nullptr, sendHandle, 0) && m_mcast.Get(sendHandle) == mc)
    m_mcast.Free(sendHandle);
  return 1;
}

int CPGNode::sockReceive(unsigned int prio, unsigned int method, unsigned int object, unsigned int param,
                         unsigned int len, unsigned int sockParam, unsigned int delivery) {
  if (sockParam & 0xFFFF) {
    pgLogDebug("CPGNode::SockReceive, uCookie=%u, uPrio=%u, uMethod=%u, uObject=%u", sockParam & 0xFFFF, prio,
               method, object);
    return 0;
  }
  const unsigned int index = sockParam >> 16;
  PGPeerEntry *entry = peerEntry(index);
  PGNodeObject *obj = objGet(object);
  if (IPGClass *cls = objClass(obj)) {
    const unsigned int c = obj->uClass;
    if (!entry || !(entry->uRecvMask & (1u << c))) return 0;
    if (c >= 2 && m_peer->AuthRequired() && !m_peer->AuthCheck(index)) return 0;
    if (delivery == 0 && c < 2 && m_peer->SockReceiveCheck(index, prio, method, object, param, len)) return 1;
    return cls->OnReceive(obj->uPrivId, prio, method, param, len | (delivery ? 0x10000u : 0u),
                          entry->uObject);
  }
  if (object == 0) {
    IPGClass *peerCls = m_class[kPGClassPeer].cls;
    return peerCls ? peerCls->OnReceive(index, prio, method, param, len, entry ? entry->uObject : 0) : 0;
  }
  m_peer->SendError(index, prio, method, object, param);
  pgLogDebug("CPGNode::SockReceive, SendError, uPrio=%u, uMethod=%u, uObject=%u, uParam=%u", prio, method,
             object, param);
  return 0;
}

// ---- Thread hooks ----

namespace {
std::mutex g_hookMutex;
IPGThreadHook *g_hooks[kPGThreadHookMax] = {};

template <class Call>
int hookWalk(Call call) {
  IPGThreadHook *hooks[kPGThreadHookMax];
  {
    std::lock_guard lock(g_hookMutex);
    std::memcpy(hooks, g_hooks, sizeof(hooks));
  }
  for (IPGThreadHook *h : hooks) {
    if (!h) continue;
    if (int r = call(h)) return r;
  }
  return 0;
}
}  // namespace

int pgNodeThreadHook(unsigned int context, unsigned int phase, unsigned int kind) {
  return hookWalk([&](IPGThreadHook *h) { return h->OnThread(context, phase, kind); });
}

unsigned int pgNodeThreadHookSet(IPGThreadHook *hook) {
  return pgNodeThreadHookSetAt(0, hook);
}

unsigned int pgNodeThreadHookSetAt(unsigned int index, IPGThreadHook *hook) {
  if (index >= kPGThreadHookMax) return 0;
  std::lock_guard lock(g_hookMutex);
  if (hook && g_hooks[index]) return 0;
  g_hooks[index] = hook;
  return 1;
}

int pgNodeThreadHookCall1(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e) {
  return hookWalk([&](IPGThreadHook *h) { return h->OnCall1(a, b, c, d, e); });
}

int pgNodeThreadHookCall2(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e) {
  return hookWalk([&](IPGThreadHook *h) { return h->OnCall2(a, b, c, d, e); });
}
