// The session layer's object and the operations on a session's lifetime
// and settings (taking and freeing a session: CPGSocketLifetime.cpp). Message queues: CPGSocketMsg.cpp;
// dispatch and datagram entry: CPGSocketDisp.cpp; handshake and keys: CPGSocketInit.cpp; blocks and
// acknowledgements: CPGSocketBlock.cpp and CPGSocketAck.cpp. The parts are listed at the top of CPGSocket.h.

#include "CPGSocket.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "PGLog.h"
#include "pgUtil.h"

namespace {

// Runs the life cycle of the session layer and the node's requests on single sessions. Initialize
// builds the tables from the configuration set before it, then starts the timer and the threads;
// Clean lowers m_initialised first and takes the parts down after it. A typical request finds its
// unit by id under the section lock, changes the unit's fields and marks work in m_sched, which
// the dispatch loop carries out later. Where the node must hear of a deleted session or a changed
// parameter, it is called after the lock's scope has ended.
bool emptyAddr(const PGAddr &a) {
  static const PGAddr kZero{};
  return pgSockSameAddr(a, kZero);
}

}  // namespace

// The station base is constructed before the members it is given, so it receives addresses and a
// lambda that may be used only once construction is complete. The crypto clock turns 10 ms ticks
// into milliseconds: tick 250 reads as 2500.
CPGSocket::CPGSocket(IPGSockTransport *transport, CPGSocketOptions options)
    : CPGSocketStation(PGSocketStationEnv{transport, &m_section, &m_initialised, &m_mode,
                                          [this](unsigned sockId) { return m_table.Unit(sockId); }}),
      m_transport(transport),
      m_options(options),
      m_crypto([this] { return m_tick.load() * 10u; }) {}

// The timer and the threads hold pointers into this object, so they must be stopped before its
// members go. After an earlier Clean this one returns at once.
CPGSocket::~CPGSocket() {
  Clean();
}

// The pointer is stored without a lock and is not owned. Set it before Initialize, which registers
// its hook only if a node is present.
void CPGSocket::SetNode(IPGSocketNode *node) {
  m_node = node;
}

unsigned int CPGSocket::SetMDU(unsigned int mdu) {
  pgLogDebug("CPGSocket::SetMDU, uMDU=%u", mdu);
  if (mdu < 1 || mdu > kPGSockMduMax) return 0;
  m_mdu = mdu;
  return 1;
}

// A zero count, queue size or window keeps the present value, while the server mode, parameters
// and option words are copied even when zero. The unit count and the mode take effect at the next
// Initialize, which sizes the tables from them.
void CPGSocket::SetConfig(const PGSocketConfig *cfg) {
  if (!cfg) return;
  if (cfg->usPeerMax) m_unitCount = cfg->usPeerMax;
  m_serverMode = cfg->usServerMode;
  for (int p = 0; p < 4; ++p) {
    if (cfg->usSendSize[p]) m_sendSize[p] = cfg->usSendSize[p];
    if (cfg->usRecvSize[p]) m_recvSize[p] = cfg->usRecvSize[p];
    if (cfg->usInitWnd[p]) m_initWnd[p] = cfg->usInitWnd[p];
  }
  for (int i = 0; i < 4; ++i) m_transportParam[i] = cfg->usParam[i];
  m_option = cfg->uOption;
  m_transportOption = cfg->uSockOption;
  // The maxima are derived from the merged arrays, not from cfg: send sizes 0, 32, 0, 64 over the
  // default 16 give 16, 32, 16, 64 and a maximum of 64. Any change to the arrays must keep these
  // two in step.
  m_sendSizeMax = *std::max_element(m_sendSize, m_sendSize + 4);
  m_initWndMax = *std::max_element(m_initWnd, m_initWnd + 4);
  pgLogDebug("CPGSocket::SetConfig: uSKTBufSizeSMax=%u, uSKTInitWndMax=%u", m_sendSizeMax, m_initWndMax);
}

// Changes priorities 2 and 3 only, and caps the window at half the largest send queue: with a
// maximum of 16, a request for 20 becomes 8. The recorded maximum can rise here but does not fall.
// Zero changes nothing and still answers 1.
unsigned CPGSocket::SetInitWnd(unsigned wnd) {
  if (wnd == 0) return 1;
  SectionLock lock(*this);
  const uint32_t w = std::min<uint32_t>(wnd, m_sendSizeMax / 2);
  m_initWnd[2] = m_initWnd[3] = uint16_t(w);
  m_initWndMax = std::max(m_initWndMax, w);
  return 1;
}

unsigned CPGSocket::GetSecond() const {
  return m_initialised ? m_second.load() : 0;
}

PGSocketTableSizes CPGSocket::TableSizes() const {
  return {m_table.Size(), m_events.EventMax(), m_events.ReportMax(), m_table.NewSize(), m_intake.Size()};
}

// Sizes follow the unit count, with floors for small set-ups: 32 units give 64 events, 32 reports
// and 8 staged sessions; 1024 units give 512, 256 and, in server mode, 128 (else 32). A failure
// may leave some tables built, and the caller must then run cleanLocked.
bool CPGSocket::initTables() {
  const uint32_t n = m_unitCount;
  m_encryptBuf.assign(kPGSockBufMax, 0);
  m_events.Init(std::max<uint32_t>(n / 2, 64), std::max<uint32_t>(n / 4, 32));
  m_intake.Init(kPGSockBatchCount);
  const uint32_t newCount = m_mode ? std::max<uint32_t>(n / 8, 8) : std::max<uint32_t>(n / 32, 8);
  if (!m_table.Init(n, newCount) || !m_view.Init(n)) {
    pgLogPrint(0, "Socket: Initialize, session table of %u failed", n);
    return false;
  }
  if (!m_crypto.Initialize(n)) {
    pgLogPrint(0, "Socket: Initialize, Initialize crypto failed");
    return false;
  }
  pgLogPrint(2, "Socket: Initialize, New list size: %u", newCount);
  return true;
}

// Answers 0 both on failure and when the layer already runs, so 0 alone does not mean that nothing
// is running.
unsigned int CPGSocket::Initialize(unsigned int context) {
  if (m_initialised) return 0;
  {
    SectionLock lock(*this);
    m_context = context;
    m_mode = m_serverMode ? 1 : 0;
    m_batch = m_option & 0x0100;
    bool ok = initTables();
    if (ok && m_options.engineTimer) {
      m_timerId = pgTimerAdd(10, &m_timerProc, 0);
      ok = m_timerId != 0;
      if (ok) {
        pgLogPrint(3, "Socket: Initialize: Timer add, uID=%u", m_timerId);
      } else {
        pgLogPrint(0, "Socket: Initialize, Add Timer failed");
      }
    }
    if (ok && m_node && !m_node->SockHookInit(m_context, 2, "socket", 10)) {
      pgLogPrint(0, "Socket: Initialize, Enable active trace failed");
      ok = false;
    }
    // The timer and any tables built so far are undone within the same hold, so a failed attempt
    // leaves nothing behind for the next one.
    if (!ok) {
      if (m_timerId) pgTimerDelete(m_timerId);
      m_timerId = 0;
      cleanLocked();
      return 0;
    }
    m_tick = 0;
    m_tickInSecond = 0;
    m_loop.ResetPass();
    m_second = 0;
    StationReset();
    m_sched.Flags() = 0;
    m_assist = 0;
    // Raised last, when the tables and counters are ready, because the public calls use this flag
    // to decide whether they may touch them.
    m_initialised = 1;
  }
  if (m_options.dispatchThread) {
    if (!m_disp.Start(kPGThreadPriority, 0)) {
      pgLogPrint(0, "Socket: Initialize, Start dispatch thread failed");
      // The flag is already up, so this takes the full shutdown path. Clean takes the section lock
      // itself, which was released at the end of the block above.
      Clean();
      return 0;
    }
    m_dispStarted = true;
    // Without it bulk sends stay on the threads that make them.
    if (!m_feed.StartThread()) pgLogPrint(1, "Socket: Initialize, send thread not started");
  }
  pgLogPrint(1, "Socket: Initialize, success");
  return 1;
}

// The atomic exchange lets one caller see the running state and turns new requests away before
// anything is dismantled. The table and intake sizes are tested too, so leftovers are cleared even
// when the flag was already down.
void CPGSocket::Clean() {
  const bool wasRunning = m_initialised.exchange(0) != 0;
  if (!wasRunning && !m_table.Size() && !m_intake.Size()) return;
  pgLogPrint(1, "Socket: Clean, begin");
  // The threads are stopped before the section lock is taken: they take that lock themselves, and
  // waiting for them while holding it could block both sides.
  if (m_dispStarted) {
    m_wake.Wake();
    m_disp.Stop();
    m_dispStarted = false;
    pgLogPrint(3, "Socket: clean, Dispatch thread stop");
  }
  m_feed.StopThread();
  if (m_timerId) {
    pgTimerDelete(m_timerId);
    pgLogPrint(3, "Socket: Clean: Timer delete, uID=%u", m_timerId);
    m_timerId = 0;
  }
  {
    SectionLock lock(*this, OutMode::Now);  // what the clean-up sends leaves on release
    if (m_node) m_node->SockHookInit(m_context, 2, "socket", 0);
    cleanLocked();
  }
  // Must follow the locked block, whose release flushes the queue; clearing earlier would lose
  // what the clean-up had queued to send.
  m_out.Clear();
  pgLogPrint(1, "Socket: clean, finish");
}

// The section lock must be held. Initialize also calls this after a partial failure, so it has to
// cope with tables that were not built.
void CPGSocket::cleanLocked() {
  m_crypto.Clean();
  m_events.Clear();
  // The queues are destroyed while the table can still reach its units, so this loop has to come
  // before m_table.Clean.
  for (uint32_t i = 0; i < m_table.Size(); ++i) {
    PGSocketUnit &u = m_table.At(i);
    for (int p = 0; p < 4; ++p) {
      u.send[p].que.Destroy();
      u.recv[p].que.Destroy();
    }
  }
  m_table.Clean();
  m_view.Clear();
  m_sched.Clear();
  m_connectList.clear();
  m_name.clear();
  m_intake.Clear();
  m_newPending.clear();
  // A Receive that took blocks before this hold copies them with no lock
  // held; they are freed with the pool.
  while (m_copying.load(std::memory_order_acquire)) std::this_thread::yield();
  m_pool.Clear();
  m_encryptBuf.clear();
  m_context = 0;
}

// ---- table ----

void CPGSocket::publishViews() {
  // Covers just the units noted since the last call, so a release costs in proportion to what the
  // hold touched. A slot noted with id 0 holds no session, and its queues are not read.
  m_table.TakeNoted([this](uint32_t index, unsigned id, PGSocketUnit &u) {
    PGSocketViewPrio prio[4];
    if (id) {
      for (uint32_t p = 0; p < 4; ++p) {
        PGSessDataHead first;
        prio[p].sendFree = u.send[p].que.freeCount();
        prio[p].size = m_msgs.HeadMessage(u, p, first);
        if (prio[p].size) {
          prio[p].object = first.object;
          prio[p].method = first.method;
        }
      }
    }
    m_view.Publish(index, id, prio);
  });
}

int CPGSocket::SockState(unsigned sockId) {
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  return u ? int(u->state) : -4;
}

// ---- lifetime ----

unsigned CPGSocket::Add(PGAddr *addr, unsigned newId, unsigned param, unsigned restart) {
  if (!m_initialised) return 0;
  unsigned sockId = 0;
  {
    SectionLock lock(*this);
    PGAddr target{};
    PGSocketNewUnit *staged = nullptr;
    // With newId the address comes from the staged session and is written back to the caller;
    // without it the caller must supply an address that is not empty.
    if (newId) {
      staged = m_table.New(newId);
      if (!staged) return 0;
      target = staged->addr;
      if (addr) *addr = target;
    } else {
      if (!addr || emptyAddr(*addr)) return 0;
      target = *addr;
    }
    PGSocketUnit *u = nullptr;
    // An address that already has a session gets that session back with the new parameter, rather
    // than a second one.
    if (const int index = m_table.FindByAddr(target); index >= 0) {
      u = &m_table.At(uint32_t(index));
      u->param = param;
      m_paths.Sync(*u);
      pgLogDebug("CPGSocket::Add, Reuse, uSockInd=%d, uSockID=%u", index, m_table.IdOf(*u));
    } else {
      u = m_life.Alloc(target, param);
    }
    // The staged name, cookie and path are copied before NewFree gives the staged unit up. It is
    // given up even if no session could be allocated, so the same newId cannot be tried again.
    if (staged) {
      if (u && staged->query) {
        u->peerName = staged->name.substr(0, kPGSockNameMax);
        u->cookieRemote = staged->cookie;
        u->queryPath = staged->path;
        u->hsFlags |= kPGHsQueryOwed;
        m_sched.Mark(*u, kPGSockWorkInitQuery);
      }
      m_life.NewFree(newId);
    } else {
      m_life.NewDrop(target);
    }
    if (u) {
      // Cleared first and then set, so that adding a reused session with restart 0 withdraws an
      // earlier wish. EventModifyParam consumes the flag.
      u->options = (u->options & ~kPGOptRestartOnParam) | (restart ? uint32_t(kPGOptRestartOnParam) : 0u);
      u->state = PGSockState::InitStart;
      u->initPath = 0;
      m_sched.Mark(*u, kPGSockWorkInitStart);
      sockId = m_table.IdOf(*u);
    }
  }
  m_wake.Wake();
  pgLogPrint(2, "Socket: Add, SockID=%u", sockId);
  return sockId;
}

// Detaches the session from the transport and marks it for release; the unit itself is freed later
// by the dispatch loop. The node is told even if the id matched no session.
void CPGSocket::Delete(unsigned sockId) {
  pgLogPrint(2, "Socket: Delete, uSockID=%u", sockId);
  if (!m_initialised) return;
  {
    SectionLock lock(*this);
    if (PGSocketUnit *u = m_table.Unit(sockId)) {
      if (u->peer && m_transport) m_transport->SockPeerDelete(u->peer);
      u->peer = 0;
      u->param = kPGSockNoParam;
      m_sched.Mark(*u, kPGSockWorkRelease);
    }
  }
  m_wake.Wake();
  if (m_node) m_node->OnSockDelete(sockId);
}

// Hands the source's transport peer, address and key to the target, then marks the source for
// release. Moving a session onto itself is refused, since closing the target's key would destroy
// the one to be handed over.
unsigned CPGSocket::Move(unsigned sockId, unsigned srcSockId) {
  if (!m_initialised) return 0;
  SectionLock lock(*this);
  PGSocketUnit *t = m_table.Unit(sockId);
  PGSocketUnit *s = m_table.Unit(srcSockId);
  if (!t || !s || t == s) return 0;
  if (t->peer && m_transport) m_transport->SockPeerDelete(t->peer);
  t->peer = 0;
  if (t->crypto) m_crypto.Close(t->crypto);
  t->crypto = 0;
  if (s->peer) {
    t->peer = m_transport ? m_transport->SetPeerAddr(&s->addr, sockId) : 0;
    t->addr = s->addr;
    t->options |= s->options & kPGOptMultipath;
    // Zeroing the source's handles, here and for the key below, leaves each with one owner, so
    // releasing the source cannot take away what the target now uses.
    s->peer = 0;
    s->param = kPGSockNoParam;
  }
  t->crypto = s->crypto;
  t->encQuery = s->encQuery;
  s->crypto = 0;
  m_paths.Sync(*t);
  m_sched.Mark(*s, kPGSockWorkRelease);
  m_life.ResetInitStart(*t);
  // The upper 16 bits of an id are logged as its table index: id 196615 is index 3.
  pgLogDebug("CPGSocket::Move, success, uSockInd=%u, uSockID=%u, uSockIDSrc=%u", sockId >> 16, sockId,
             srcSockId);
  return 1;
}

unsigned CPGSocket::SetPeerAddr(unsigned sockId, const PGAddr *addr) {
  if (!m_initialised || !addr) return 0;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return 0;
  // An unchanged address succeeds without disturbing a running session.
  if (pgSockSameAddr(u->addr, *addr)) return 1;
  // The new peer is obtained before the old one is deleted, so a refusal leaves the session as it
  // was. The transport may answer with the handle already in use, which must then not be deleted.
  const uint32_t peer = m_transport ? m_transport->SetPeerAddr(addr, sockId) : 0;
  if (!peer) return 0;
  if (u->peer && u->peer != peer && m_transport) m_transport->SockPeerDelete(u->peer);
  u->peer = peer;
  u->addr = *addr;
  m_life.NewDrop(*addr);
  m_life.ResetInitStart(*u);
  pgLogPrint(3, "Socket: SetPeerAddr, init start, uSockInd=%u", sockId >> 16);
  return 1;
}

// Setting the same name again does nothing. A new name sends every used session back to the start
// of its handshake, with a fresh local cookie and the remote one forgotten.
unsigned CPGSocket::SetName(const char *name) {
  if (!m_initialised || !name || std::strlen(name) > kPGSockNameMax) return 0;
  bool touched = false;
  {
    SectionLock lock(*this);
    if (m_name == name) return 1;
    m_name = name;
    if (m_transport) m_transport->SetName(name);
    pgLogDebug("CPGSocket::SetName: lpszName=%s", name);
    for (uint32_t i = 0; i < m_table.Size(); ++i) {
      PGSocketUnit &u = m_table.At(i);
      if (!u.used) continue;
      u.state = PGSockState::InitStart;
      u.hsPasses = 0;
      u.cookieLocal = pgRand32();
      u.cookieRemote = 0;
      u.initPath = 0;
      m_sched.Mark(u, kPGSockWorkInitStart);
      touched = true;
    }
  }
  if (touched) m_wake.Wake();
  return 1;
}

// Gives a name only for a connected session. A longer name is cut to fit: "abcdef" into 4 bytes
// becomes "abc" and the NUL.
unsigned CPGSocket::GetName(unsigned sockId, char *buf, unsigned size) {
  if (!m_initialised || !buf || size == 0) return 0;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u || u->state != PGSockState::Connected) return 0;
  const std::size_t n = std::min<std::size_t>(u->peerName.size(), size - 1);
  std::memcpy(buf, u->peerName.data(), n);
  buf[n] = 0;
  return 1;
}

unsigned CPGSocket::GetRecvStamp(unsigned sockId) {
  if (!m_initialised) return 0;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  return u ? u->recvStamp : 0;
}

unsigned CPGSocket::SetPeerMDU(unsigned sockId, unsigned mdu) {
  if (!m_initialised || mdu < 1 || mdu > kPGSockMduMax) return 0;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return 0;
  u->mdu = mdu;
  return 1;
}

unsigned CPGSocket::EventModifyParam(unsigned sockId, unsigned param) {
  if (!m_initialised) return 0;
  uint32_t old = 0;
  bool changed = false;
  {
    SectionLock lock(*this);
    PGSocketUnit *u = m_table.Unit(sockId);
    if (!u) return 0;
    old = u->param;
    if (param != old) {
      m_events.ModifyParam(sockId, old, param);
      u->param = param;
      changed = true;
    }
    // Works once: the flag is cleared before the handshake restarts, so later parameter changes
    // leave the session running. It applies even if the parameter stayed the same.
    if (u->options & kPGOptRestartOnParam) {
      u->options &= ~kPGOptRestartOnParam;
      m_life.ResetInitStart(*u);
    }
    // Messages already waiting are marked for delivery again, so they are announced under the
    // parameter now in force.
    for (uint32_t p = 0; p < 4; ++p) {
      if (u->recv[p].ready) m_sched.MarkPrio(*u, p, kPGPrioDeliver, kPGSockWorkRecvData);
    }
  }
  if (changed && m_node) m_node->OnSockNewModify(sockId, old, param);
  return 1;
}

// Restarts the handshake in place: the id, parameter, address and key are not changed here, and
// the dispatch loop does the rest after the wake-up.
int CPGSocket::Reconnect(unsigned sockId) {
  if (!m_initialised) return -5;
  {
    SectionLock lock(*this);
    PGSocketUnit *u = m_table.Unit(sockId);
    if (!u) return -4;
    pgLogPrint(1, "Socket: Reconnect: uSockInd=%u", sockId >> 16);
    u->state = PGSockState::InitStart;
    u->cookieLocal = pgRand32();
    u->cookieRemote = 0;
    u->initPath = 0;
    m_sched.Mark(*u, kPGSockWorkInitStart);
  }
  m_wake.Wake();
  return 0;
}

int CPGSocket::SetSockTimeout(unsigned sockId, unsigned seconds) {
  if (!m_initialised) return -5;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  // Twenty passes make a second. Zero seconds falls under the floor and gives 10 passes, one
  // second gives 20. The 64-bit product keeps a huge value from wrapping to a short time-out; it
  // is capped instead.
  const uint64_t passes = uint64_t(seconds) * 20;
  u->silenceTimeout = passes < 12 ? 10 : uint32_t(std::min<uint64_t>(passes, 0xFFFFFFFFu));
  u->silence = 0;
  u->hsPasses = 0;
  return 0;
}

// Byte counts and rates cover the time since the previous successful call, because reading resets
// them; two independent readers would take each other's counts. For example, 5000 bytes over 250
// ticks (2.5 s) give a rate of 2000 per second.
int CPGSocket::GetSockStat(unsigned sockId, PGSocketStat stat[4]) {
  if (!m_initialised) return -5;
  if (!stat) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  const uint32_t now = m_tick;
  // A second call within the same tick would divide by zero, so it is refused with the counters
  // untouched.
  if (now == u->statTick) return -5;
  const double e = double(now - u->statTick) * 0.01;
  for (int p = 0; p < 4; ++p) {
    PGSocketSendSide &s = u->send[p];
    PGSocketRecvSide &r = u->recv[p];
    // A priority without a path of its own is reported with the session's current path.
    const PGSocketPath *path = m_paths.Find(*u, s.path == kPGSockNoPath ? u->curPath : s.path);
    stat[p].rttMs = path ? path->srtt * 10 : 0;
    stat[p].sentBytes = uint32_t(s.bytes);
    stat[p].sentRate = uint32_t(double(s.bytes) / e);
    stat[p].waiting = (s.que.count() > s.sent || s.que.freeCount() == 0) ? 1 : 0;
    stat[p].recvBytes = uint32_t(r.bytes);
    stat[p].recvRate = uint32_t(double(r.bytes) / e);
    s.bytes = 0;
    r.bytes = 0;
  }
  u->statTick = now;
  return 0;
}

PGSocketLink CPGSocket::LinkOf(unsigned sockId) {
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  const PGSocketPath *p = u ? m_paths.Find(*u, u->curPath) : nullptr;
  if (!p) return PGSocketLink{};
  return PGSocketLink{p->srtt,    p->probeNo,        p->probeTick, p->lastProbeTick,
                      p->sendWnd, p->resendInterval, p->rto,       p->pathWnd};
}

// Takes a message from a session that is still staged, before Add accepts it. The result is the
// length, so 0 is an empty message and -5 means none is left; msg->uLen is not updated.
int CPGSocket::NewBufGet(unsigned newId, PGSocketMsg *msg) {
  if (!m_initialised || !msg) return -5;
  SectionLock lock(*this);
  PGSocketNewUnit *n = m_table.New(newId);
  if (!n) return -5;
  while (n->ring.count()) {
    PGSocketBlock *b = n->ring.pop();
    if (!b) continue;
    const PGSessDataHead h = pgBlockHeadOf(b->dgram());
    if (!(h.flags & kPGBlockLast)) {
      m_pool.Free(b);
      continue;
    }
    const uint32_t len = b->length - kPGSockBlockHead;
    // The block has already left the ring, so with too small a buffer the message is lost: calling
    // again with a larger one gets the next message, not this one.
    if (len > msg->uLen || (len && !msg->pData)) {
      m_pool.Free(b);
      return -6;
    }
    if (len) std::memcpy(msg->pData, b->dgram() + kPGSockBlockHead, len);
    msg->uHandle = 0;
    msg->uObject = h.object;
    msg->usMethod = h.method;
    msg->usParam = h.msgFlag;
    msg->uPrio = h.prio;
    msg->uValue = h.param;
    msg->uWord = 0;
    m_pool.Free(b);
    pgLogPrint(2, "Socket: NewBufGet, uNewID=%u, uObject=%u, uMethod=%u, uFlag=%u, uPrio=%u", newId, h.object,
               h.method, h.msgFlag, h.prio);
    return int(len);
  }
  return -5;
}

void CPGSocket::NewDelete(unsigned newId) {
  pgLogPrint(2, "Socket: NewDelete, uNewID=%u", newId);
  if (!m_initialised) return;
  SectionLock lock(*this);
  m_life.NewFree(newId);
}

// ---- the station, under the section lock ----

void *CPGSocket::SockDrivGet(unsigned int drivType) {
  if (!m_transport || drivType > 3) return nullptr;
  return m_transport->GetDriv(drivType, 0);
}

unsigned int CPGSocket::SetRelayList(const void *relayList, unsigned int count, unsigned int flag) {
  SectionLock lock(*this);
  return m_transport ? unsigned(m_transport->SetRelayList(relayList, count, flag != 0)) : 0;
}

unsigned int CPGSocket::ThisStaAddrGet(PGAddr *addr, unsigned int type) {
  SectionLock lock(*this);
  return m_transport && addr ? unsigned(m_transport->ThisStaAddrGet(addr, type)) : 0;
}
