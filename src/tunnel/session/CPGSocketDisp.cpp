// The dispatch thread "pgSocketDisp", the 10 ms tick, the work flags, the
// event queue to the node, the report queue from the transport and the
// datagram entry (direct or through the batch receive queue).

#include <algorithm>
#include <cstring>

#include "CPGSocket.h"
#include "PGLog.h"
#include "PGWire.h"
#include "pgUtil.h"

void CPGSocketDisp::Proc() {
  m_owner->dispProc();
}

void CPGSocketTimer::OnTimer(unsigned, unsigned, unsigned tick) {
  m_owner->Tick(tick);
}

// ---- clock ----

void CPGSocket::Tick(uint32_t stampMs) {
  if (!m_initialised) {
    pgLogDebug("CPGSocket::TimerProc: Disable");
    return;
  }
  const uint32_t tick = m_tick.fetch_add(1) + 1;
  if (tick % 5 == 0) {
    m_sched.Flags().fetch_or(kPGWorkTimerPass);
    m_wake.Wake();
  }
  if (m_assist.load()) {
    m_sched.Flags().fetch_or(kPGWorkPace);
    m_wake.Wake();
  }
  if (m_node) m_node->OnSockTick(stampMs);
  if (++m_tickInSecond > 99) {
    m_tickInSecond = 0;
    m_second.fetch_add(1);
  }
}

// ---- dispatch ----

void CPGSocket::dispProc() {
  if (m_node) m_node->SockThreadHook(PGThreadPhase::Start);
  while (m_initialised) {
    m_wake.Wait();
    if (!m_initialised) {
      pgLogDebug("CPGSocket::DispProc: Disable");
      break;
    }
    dispCycle();
    dispEvent();
    if (m_sched.Flags().load()) m_wake.Wake();
  }
  if (m_node) m_node->SockThreadHook(PGThreadPhase::End);
}

void CPGSocket::RunDispatch(unsigned maxCycles) {
  if (m_options.dispatchThread) return;
  for (unsigned i = 0; i < maxCycles && m_initialised; ++i) {
    m_wake.Reset();
    dispCycle();
    dispEvent();
    if (!m_sched.Flags().load()) break;
  }
}

void CPGSocket::dispCycle() {
  SectionLock lock(*this, OutMode::Now);
  if (m_sched.Flags().load() & kPGWorkReport) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkReport));
    dispReport();
  }
  if (m_sched.Flags().load() & kPGWorkSockMask) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkSockMask));
    dispSockWork();
  }
  if (m_sched.Flags().load() & kPGWorkPace) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkPace));
    dispPace();
  }
  if (m_sched.Flags().load() & kPGWorkTimerPass) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkTimerPass));
    dispTimerPass();
  }
  if (m_sched.Flags().load() & kPGWorkNewUnit) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkNewUnit));
    dispNewUnits();
  }
}

void CPGSocket::dispReport() {
  m_events.TakeReports([this](const PGSocketReport &rep) {
    if (rep.kind == PGSockReportKind::Connect) {
      reportSockConnect(rep.sockId);
      return;
    }
    PGSocketEvent ev;
    ev.kind = kPGSockEvReport;
    ev.value[0] = 4;
    ev.value[3] = rep.value;
    PGSocketUnit *u = m_table.Unit(rep.sockId);
    ev.param = u ? u->param : kPGSockNoParam;
    ev.sockId = u ? rep.sockId : 0;
    m_events.Push(ev);
  });
}

void CPGSocket::reportSockConnect(uint32_t sockId) {
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return;
  if (u->hsFlags & kPGHsQueryOwed) m_sched.Mark(*u, kPGSockWorkInitQuery);
  if (u->state != PGSockState::Connected) {
    u->state = PGSockState::InitStart;
    m_sched.Mark(*u, kPGSockWorkInitStart);
    pgLogPrint(3, "Socket: ReportSockConnect: init start, uSockInd=%u", sockId >> 16);
  }
  for (uint32_t p = 0; p < 4; ++p) {
    if (u->send[p].que.count()) m_sched.MarkPrio(*u, p, kPGPrioSend, kPGSockWorkSend);
  }
  if (u->work) m_wake.Wake();
}

bool CPGSocket::runSockBits(PGSocketUnit &u) {
  using Step = bool (*)(CPGSocket &, PGSocketUnit &);
  struct Bit {
    uint32_t bit;
    Step step;
  };
  static const Bit kOrder[] = {
      {kPGSockWorkInitReply, [](CPGSocket &s, PGSocketUnit &v) { return s.m_hs.InitReply(v); }},
      {kPGSockWorkInitStart, [](CPGSocket &s, PGSocketUnit &v) { return s.m_hs.InitStart(v); }},
      {kPGSockWorkInitQuery, [](CPGSocket &s, PGSocketUnit &v) { return s.m_hs.InitQuery(v); }},
      {kPGSockWorkRecvAck, [](CPGSocket &s, PGSocketUnit &v) { return s.m_blocks.DispRecvAck(v); }},
      {kPGSockWorkRecvData, [](CPGSocket &s, PGSocketUnit &v) { return s.m_blocks.DispRecvData(v); }},
      {kPGSockWorkResend, [](CPGSocket &s, PGSocketUnit &v) { return s.m_blocks.DispResend(v); }},
      {kPGSockWorkSend, [](CPGSocket &s, PGSocketUnit &v) { return s.m_blocks.DispSend(v); }},
  };
  for (const Bit &b : kOrder) {
    if (!(u.work & b.bit)) continue;
    if (!b.step || b.step(*this, u)) u.work &= ~b.bit;
  }
  if (u.work & kPGSockWorkEncQ) {
    if (u.state == PGSockState::Connected) {
      // A query of ours left unanswered past its life is replaced by a new
      // one at once; the timer asks again while the reply stays away.
      if (u.crypto && !m_crypto.IsKeyed(u.crypto) && m_crypto.StatusExpired(u.crypto)) {
        m_crypto.Close(u.crypto);
        u.crypto = 0;
      }
      if (!u.crypto) u.crypto = m_crypto.Open(1);
      if (u.crypto && m_hs.SendEnc(u, 3)) {
        if (!(u.timer & kPGTimerKey)) u.keyPasses = 0;  // a new wait for the key
        m_sched.SetTimer(u, kPGTimerKey);
      }
    }
    u.work &= ~kPGSockWorkEncQ;
  }
  if (u.work & kPGSockWorkEncR) {
    if (u.state == PGSockState::Connected && m_hs.SendEnc(u, 4)) {
      // Keyed as the responder: blocks held back for the key go now.
      for (uint32_t p = 0; p < 4; ++p) {
        if (u.send[p].que.count() > u.send[p].sent) m_sched.MarkPrio(u, p, kPGPrioSend, kPGSockWorkSend);
      }
    }
    u.work &= ~kPGSockWorkEncR;
  }
  if ((u.work & kPGSockWorkAck) && m_blocks.DispAck(u)) u.work &= ~kPGSockWorkAck;
  if (u.work & kPGSockWorkGiveUp) {
    u.work &= ~kPGSockWorkGiveUp;
    if (u.used) {
      u.state = PGSockState::InitStart;
      m_sched.ClearTimer(u, kPGTimerInit);
      PGSocketEvent ev;
      ev.kind = kPGSockEvReport;
      ev.value[0] = 4;
      ev.value[3] = 1;
      ev.param = u.param;
      ev.sockId = m_table.IdOf(u);
      m_events.PushAfterReports(ev);
    }
  }
  return u.work != 0;
}

void CPGSocket::dispSockWork() {
  // Scratch lists kept between passes: no allocation once warm.
  std::vector<uint32_t> &list = m_workScratch;
  std::vector<uint32_t> &keep = m_keepScratch;
  list.clear();
  keep.clear();
  list.swap(m_sched.WorkList());
  uint32_t leftover = 0;
  for (uint32_t index : list) {
    PGSocketUnit &u = m_table.At(index);
    u.onWork = false;
    if (u.work & kPGSockWorkRelease) {
      if (u.used) sockFree(u);
      u.work = 0;
      for (uint32_t &f : u.prioFlags) f = 0;
      recountConnecting();
      continue;
    }
    if (!u.used) {
      u.work = 0;
      continue;
    }
    if (runSockBits(u)) {
      keep.push_back(index);
      leftover |= u.work;
    } else {
      for (uint32_t &f : u.prioFlags) f = 0;
    }
  }
  // Handlers may have queued sockets again while the list was out.
  for (uint32_t index : m_sched.WorkList()) {
    if (std::find(keep.begin(), keep.end(), index) == keep.end()) keep.push_back(index);
  }
  m_sched.WorkList().clear();
  m_sched.SendWorkCount() = 0;
  for (uint32_t index : keep) {
    PGSocketUnit &u = m_table.At(index);
    u.onWork = true;
    m_sched.WorkList().push_back(index);
    leftover |= u.work;
    if (u.work & kPGSockWorkSend) ++m_sched.SendWorkCount();
  }
  if (leftover & kPGWorkSockMask) m_sched.Flags().fetch_or(leftover & kPGWorkSockMask);
}

void CPGSocket::dispPace() {
  const uint32_t assist = m_assist.load();
  if (assist & 0x1) {
    std::vector<uint32_t> keep;
    for (uint32_t index : m_sched.PacedList()) {
      PGSocketUnit &u = m_table.At(index);
      u.paced = false;
      if (!u.used) continue;
      for (uint32_t p = 0; p < 4; ++p) {
        if (u.send[p].que.count() > u.send[p].sent) m_sched.MarkPrio(u, p, kPGPrioSend, kPGSockWorkSend);
        if (u.send[p].sendBlocked) {
          u.send[p].sendBlocked = false;
          m_sched.MarkPrio(u, p, kPGPrioResend, kPGSockWorkResend);
        }
      }
    }
    m_sched.PacedList().swap(keep);
    m_assist.fetch_and(~0x1u);
  }
  if (assist & 0x2) {
    if (m_transport && m_transport->Ctrl(0, 2, 0)) m_assist.fetch_and(~0x2u);
  }
  if (assist & 0x4) m_blocks.DispResendDue();
}

void CPGSocket::dispTimerPass() {
  const std::vector<uint32_t> list = m_sched.TimerList();
  for (uint32_t index : list) {
    PGSocketUnit &u = m_table.At(index);
    if (!u.used || !u.onTimer) continue;
    bool work = m_hs.Timer(u);
    if ((u.timer & kPGTimerResend) && u.state == PGSockState::Connected && m_blocks.DispPrioTimers(u))
      work = true;
    if (work) m_sched.Mark(u, 0);
  }
  if (++m_timerPass > 9) {
    m_timerPass = 0;
    if (m_node) m_node->SockHookTick(2);
  }
}

void CPGSocket::dispNewUnits() {
  for (uint32_t index : m_newPending) {
    PGSocketNewUnit &n = m_table.NewAt(index);
    if (!n.used || n.notified) continue;
    PGSocketEvent ev;
    ev.kind = kPGSockEvNew;
    ev.param = m_table.NewIdAt(index);
    if (m_events.Push(ev)) n.notified = true;
  }
}

void CPGSocket::dispEvent() {
  while (m_initialised) {
    PGSocketEvent ev;
    if (!m_events.Take(ev)) return;
    const int taken = m_node ? m_node->OnSockEvent(ev.kind, ev.value[0], ev.value[1], ev.value[2],
                                                   ev.value[3], ev.param, ev.value4, ev.sockId)
                             : 0;
    if (taken) continue;
    if (ev.kind == kPGSockEvNew) {
      SectionLock lock(*this, OutMode::Now);
      newFree(ev.param);
    } else if (ev.kind == kPGSockEvMessage) {
      receiveDrop(ev.sockId, ev.value[0], ev.value[1], ev.value[2], ev.value[3], true);
    }
  }
}

int CPGSocket::EventPush(unsigned sockId, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned v4) {
  if (!m_initialised) return -5;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  PGSocketEvent ev;
  ev.kind = kPGSockEvOwnerMessage;
  ev.value[0] = v0;
  ev.value[1] = v1;
  ev.value[2] = v2;
  ev.value[3] = v3;
  ev.param = u->param;
  ev.value4 = v4;
  ev.sockId = sockId;
  return m_events.Push(ev) ? 0 : -1;
}

int CPGSocket::reportPush(PGSockReportKind kind, uint32_t sockId, uint32_t value) {
  if (!m_events.PushReport({kind, sockId, value})) return 0;
  m_sched.Flags().fetch_or(kPGWorkReport);
  m_wake.Wake();
  return 1;
}

// ---- transport callbacks ----

void CPGSocket::SockEventReport(uint32_t sockId, uint32_t code) {
  if (!m_initialised) return;
  pgLogDebug("CPGSocket::SockEventReport, uSockID=%u, uReport=%u", sockId, code);
  reportPush(PGSockReportKind::Report, sockId, code);
}

void CPGSocket::SockEventConnect(uint32_t sockId, uint32_t action) {
  if (!m_initialised) return;
  pgLogDebug("CPGSocket::SockEventConnect: uSockID=%u, uAction=%u", sockId, action);
  reportPush(PGSockReportKind::Connect, sockId, action);
}

void CPGSocket::SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnntId, uint32_t cost) {
  if (!m_initialised) return;
  SectionLock lock(*this, OutMode::Now);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return;
  m_paths.Notice(*u, add != 0, cnntId, cost);
}

void CPGSocket::SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnntId,
                              uint32_t drivType) {
  if (!m_initialised || !src || !buf || !buf->pData) return;
  if (uint64_t(buf->uOffset) + buf->uLength > kPGSockBufMax ||
      uint64_t(buf->uOffset) + buf->uLength > buf->uCapacity) {
    pgLogPrint(2, "Socket: SockEventData, Data size too long, uSize=%u", buf->uLength);
    drop();
    return;
  }
  const uint8_t *dg = buf->pData + buf->uOffset;
  if (buf->uLength < 2) {
    drop();
    return;
  }
  if (sockId == 0 && MainSpeed()) {
    SectionLock lock(*this, OutMode::Now);
    if (dg[1] != 1) return;
    if (Connecting() >= MainSpeed()) {
      if (buf->uLength >= 140) acceptLimitReply(*src, dg, drivType);
      return;
    }
  }
  if (m_batch) {
    batchPush(*src, *buf, sockId, cnntId);
    return;
  }
  int taken = 0;
  {
    std::lock_guard lock(m_section);
    taken = dataDisp(*src, dg, buf->uLength, sockId, cnntId);
  }
  // The dispatch thread starts on its work while this one sends the replies.
  if (taken && (m_sched.Flags().load() & kPGWorkWakeMask)) m_wake.Wake();
  outFlushIfAny();
}

int CPGSocket::dataDisp(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path) {
  if (dg[0] > 3) {  // a framing version this engine does not speak
    drop();
    return 0;
  }
  switch (dg[1]) {
    case 1:
      return m_hs.RecvInitQ(src, dg, len, sockId, path);
    case 2:
      return m_hs.RecvInitR(dg, len, sockId, path);
    case 3:
      return m_hs.RecvEncQ(src, dg, len, sockId, path);
    case 4:
      return m_hs.RecvEncR(dg, len, sockId, path);
    case 5:
      return m_blocks.RecvData(src, dg, len, sockId, path);
    case 6:
      return m_blocks.RecvAck(dg, len, sockId, path);
    case 7:
      if (PGSocketUnit *u = m_table.Unit(sockId)) nameReply(*u, path);
      return 0;
    case 8:
      return 0;
    default:
      pgLogDebug("CPGSocket::SockEventData, Invalid action: 0x%x", dg[1]);
      drop();
      return 0;
  }
}

void CPGSocket::acceptLimitReply(const PGAddr &src, const uint8_t *dg, uint32_t drivType) {
  if (!m_mode || !m_transport) return;  // a client drops the query instead
  uint8_t mem[252] = {};
  uint8_t *r = mem + kPGSockHeadroom;
  r[1] = 2;
  std::memcpy(r + 4, dg + 8, 4);
  std::memcpy(r + 12, m_name.data(), std::min<std::size_t>(m_name.size(), kPGSockNameMax));
  PGSocketBuf out{mem, kPGSockHeadroom, uint32_t(sizeof(mem)), 188};
  m_transport->SendTo(&src, &out, drivType);
}

void CPGSocket::nameReply(PGSocketUnit &u, uint32_t path) {
  uint8_t mem[256] = {};
  uint8_t *r = mem + kPGSockHeadroom;
  r[1] = 8;
  std::memcpy(r + 4, m_name.data(), std::min<std::size_t>(m_name.size(), kPGSockNameMax));
  transportSend(u, mem, sizeof(mem), 164, path, 2);
}

void CPGSocket::batchPush(const PGAddr &src, const PGSocketBuf &buf, uint32_t sockId, uint32_t path) {
  const PGIntakeHold hold = m_intake.Hold(src, buf, sockId, path);
  if (hold == PGIntakeHold::Held) return;
  if (hold == PGIntakeHold::Dropped) drop();
  int woke = 0;
  {
    std::lock_guard lock(m_section);
    batchFlushLocked(woke);
  }
  if (woke) m_wake.Wake();
  outFlushIfAny();
}

void CPGSocket::batchFlushLocked(int &woke) {
  const int taken = m_intake.Take([this](const PGSocketBatchEntry &e) {
    return dataDisp(e.from, e.data + e.offset, e.length, e.sockId, e.path);
  });
  woke = taken && (m_sched.Flags().load() & kPGWorkWakeMask);
}

void CPGSocket::BatchFlush() {
  if (!m_initialised) return;
  int woke = 0;
  {
    std::lock_guard lock(m_section);
    batchFlushLocked(woke);
  }
  if (woke) m_wake.Wake();
  outFlushIfAny();
}

int CPGSocket::transportSend(PGSocketUnit &u, uint8_t *mem, uint32_t, uint32_t length, uint32_t path,
                             uint32_t flags, uint32_t *used) {
  // Sent once the section lock is released (CPGSocketOut.cpp).
  if (used) *used = path;
  return outPush(u, mem + kPGSockHeadroom, length, path, flags) ? int(length) : -1;
}
