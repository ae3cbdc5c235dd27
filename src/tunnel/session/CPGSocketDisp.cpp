// The 10 ms tick, the owner's side of the dispatch loop (CPGSocketLoop), the
// events and reports pushed by callers and the transport, and the datagram
// entry (direct or through the batch receive queue).

#include <algorithm>
#include <cstring>

#include "CPGSocket.h"
#include "PGLog.h"
#include "PGWire.h"
#include "pgUtil.h"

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

void CPGSocket::RunDispatch(unsigned maxCycles) {
  if (m_options.dispatchThread) return;
  m_loop.Run(maxCycles);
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

// ---- transport callbacks ----

void CPGSocket::SockEventReport(uint32_t sockId, uint32_t code) {
  if (!m_initialised) return;
  pgLogDebug("CPGSocket::SockEventReport, uSockID=%u, uReport=%u", sockId, code);
  m_loop.Report(PGSockReportKind::Report, sockId, code);
}

void CPGSocket::SockEventConnect(uint32_t sockId, uint32_t action) {
  if (!m_initialised) return;
  pgLogDebug("CPGSocket::SockEventConnect: uSockID=%u, uAction=%u", sockId, action);
  m_loop.Report(PGSockReportKind::Connect, sockId, action);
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
    m_entry.Drop();
    return;
  }
  const uint8_t *dg = buf->pData + buf->uOffset;
  if (buf->uLength < 2) {
    m_entry.Drop();
    return;
  }
  if (sockId == 0 && MainSpeed()) {
    SectionLock lock(*this, OutMode::Now);
    if (dg[1] != 1) return;
    if (Connecting() >= MainSpeed()) {
      if (buf->uLength >= 140) m_entry.AcceptLimitReply(*src, dg, drivType);
      return;
    }
  }
  m_burst.Seen();
  if (m_batch) {
    // Held back while the queue has room; else the queue is taken now.
    const PGIntakeHold hold = m_intake.Hold(*src, *buf, sockId, cnntId);
    if (hold == PGIntakeHold::Dropped) m_entry.Drop();
    if (hold != PGIntakeHold::Held) {
      takeHeld();
      flushOutsideBurst();
    }
    return;
  }
  bool woke = false;
  {
    SectionLock lock(*this, OutMode::Keep);
    woke = m_entry.Disp(*src, dg, buf->uLength, sockId, cnntId) && (m_sched.Flags().load() & kPGWorkWakeMask);
  }
  if (woke) m_burst.Work();
  flushOutsideBurst();
}

void CPGSocket::flushOutsideBurst() {
  // Within the transport's read burst what the datagrams queued (mostly the
  // acks that could not fold into a later one) waits for the burst's close,
  // which sends it with the rest of the burst's in one go: the peer reads
  // them in one wake instead of one per take of the batch queue.
  if (!m_burst.IsOpen()) m_feed.FlushIfAny();
}

void CPGSocket::SockEventBurst(bool open) {
  // The close is taken even after a stop: no hold outlives the burst.
  if (open && !m_initialised) return;
  m_intake.Burst(open);
  if (open) {
    {
      SectionLock lock(*this, OutMode::Keep);
      m_blocks.AckBurst(true);
    }
    m_burst.Open();
    return;
  }
  int woke = 0;
  bool loan = false;
  {
    SectionLock lock(*this, OutMode::Keep);
    // What the burst held is taken in the same hold as its acks are sent,
    // unless this thread runs the loop for the burst's work.
    m_entry.TakeHeld(woke);
    loan = m_burst.Close(woke != 0);
    if (!loan) m_blocks.AckBurst(false);
  }
  if (loan) {
    // The messages reach the node before the burst's acks leave: the acks
    // only free the peer's window, a message may be awaited.
    m_burst.RunLoan();
    SectionLock lock(*this, OutMode::Keep);
    m_blocks.AckBurst(false);
  }
  m_feed.FlushIfAny();
}

void CPGSocket::BatchFlush() {
  if (!m_initialised) return;
  takeHeld();
  m_feed.FlushIfAny();
}

void CPGSocket::takeHeld() {
  int woke = 0;
  {
    SectionLock lock(*this, OutMode::Keep);
    m_entry.TakeHeld(woke);
  }
  if (woke) m_burst.Work();
}
