// The dispatch loop: the dispatch thread "pgSocketDisp" (or a host's own
// loop through RunDispatch) takes the reports from the transport, runs each
// marked session's work in a fixed order, paces, runs the timer pass, hands
// out staged sessions and finally the events to the node.

#include "CPGSocketLoop.h"

#include <algorithm>

#include "PGLog.h"
#include "pgUtil.h"

// Turns raised flags into work done in one place. Report queues an entry, raises a flag and wakes
// the loop; Cycle, under the section lock, handles reports, marked units, pacing, timers and
// staged entries in that order; Event then hands the queued events to the node after the lock is
// released. Steps that cannot finish keep their bit in the unit, sockWork raises the matching flag
// again, and Proc wakes itself while a flag is left. Run does the same on a caller's own thread,
// up to a number of cycles.
void CPGSocketDisp::Proc() {
  m_loop->Proc();
}

int CPGSocketLoop::Report(PGSockReportKind kind, uint32_t sockId, uint32_t value) {
  if (!m_events.PushReport({kind, sockId, value})) return 0;
  m_sched.Flags().fetch_or(kPGWorkReport);
  m_wake.Wake();
  return 1;
}

void CPGSocketLoop::Run(unsigned maxCycles) {
  for (unsigned i = 0; i < maxCycles && m_env.initialised->load(); ++i) {
    // Reset comes before the cycle, so a wake that arrives while it runs is still pending
    // afterwards.
    m_wake.Reset();
    Cycle();
    Event();
    if (!m_sched.Flags().load()) break;
  }
}

void CPGSocketLoop::Proc() {
  if (node()) node()->SockThreadHook(PGThreadPhase::Start);
  while (m_env.initialised->load()) {
    m_wake.Wait();
    if (!m_env.initialised->load()) {
      pgLogDebug("CPGSocket::DispProc: Disable");
      break;
    }
    Cycle();
    Event();
    if (m_sched.Flags().load()) m_wake.Wake();
  }
  if (node()) node()->SockThreadHook(PGThreadPhase::End);
}

void CPGSocketLoop::Cycle() {
  m_env.underSection([this] { cycleLocked(); });
}

// Each flag is cleared before its step runs, so a mark made during the step is not lost but left
// for a later cycle. The order matters: a connect report marks InitStart, and sockWork sends the
// query in the same cycle, while unit work marked by pace or the timer pass waits for the next
// one.
void CPGSocketLoop::cycleLocked() {
  if (m_sched.Flags().load() & kPGWorkReport) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkReport));
    report();
  }
  if (m_sched.Flags().load() & kPGWorkSockMask) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkSockMask));
    sockWork();
  }
  if (m_sched.Flags().load() & kPGWorkPace) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkPace));
    pace();
  }
  if (m_sched.Flags().load() & kPGWorkTimerPass) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkTimerPass));
    timerPass();
  }
  if (m_sched.Flags().load() & kPGWorkNewUnit) {
    m_sched.Flags().fetch_and(~uint32_t(kPGWorkNewUnit));
    newUnits();
  }
}

void CPGSocketLoop::report() {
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

void CPGSocketLoop::reportSockConnect(uint32_t sockId) {
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return;
  if (u->hsFlags & kPGHsQueryOwed) m_sched.Mark(*u, kPGSockWorkInitQuery);
  // InitSent goes back to InitStart too, so the query is sent again at once instead of at the
  // timer's next resend.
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

bool CPGSocketLoop::runSockBits(PGSocketUnit &u) {
  using Step = bool (*)(CPGSocketLoop &, PGSocketUnit &);
  struct Bit {
    uint32_t bit;
    Step step;
  };
  // InitReply goes first, so the state and the send side are settled before acks, data and blocks
  // are handled. A step that returns false keeps its bit for the next pass. One that returns true
  // loses it even if it marked the same bit again while running.
  static const Bit kOrder[] = {
      {kPGSockWorkInitReply, [](CPGSocketLoop &s, PGSocketUnit &v) { return s.m_hs.InitReply(v); }},
      {kPGSockWorkInitStart, [](CPGSocketLoop &s, PGSocketUnit &v) { return s.m_hs.InitStart(v); }},
      {kPGSockWorkInitQuery, [](CPGSocketLoop &s, PGSocketUnit &v) { return s.m_hs.InitQuery(v); }},
      {kPGSockWorkRecvAck, [](CPGSocketLoop &s, PGSocketUnit &v) { return s.m_blocks.DispRecvAck(v); }},
      {kPGSockWorkRecvData, [](CPGSocketLoop &s, PGSocketUnit &v) { return s.m_blocks.DispRecvData(v); }},
      {kPGSockWorkResend, [](CPGSocketLoop &s, PGSocketUnit &v) { return s.m_blocks.DispResend(v); }},
      {kPGSockWorkSend, [](CPGSocketLoop &s, PGSocketUnit &v) { return s.m_blocks.DispSend(v); }},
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
        // Repeated queries share one count: resetting it while the timer runs would keep Timer
        // from reaching its limit.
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
        // The send step has already run in this pass, so this bit stays set and keeps the unit
        // listed for the next one.
        if (u.send[p].que.count() > u.send[p].sent) m_sched.MarkPrio(u, p, kPGPrioSend, kPGSockWorkSend);
      }
    }
    u.work &= ~kPGSockWorkEncR;
  }
  if ((u.work & kPGSockWorkAck) && m_blocks.DispAck(u)) u.work &= ~kPGSockWorkAck;
  if (u.work & kPGSockWorkGiveUp) {
    u.work &= ~kPGSockWorkGiveUp;
    if (u.used) {
      // InitStart is not marked as work, so the unit rests until a datagram, a report or a reset
      // starts it again.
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

void CPGSocketLoop::sockWork() {
  // Scratch lists kept between passes: no allocation once warm.
  std::vector<uint32_t> &list = m_workScratch;
  std::vector<uint32_t> &keep = m_keepScratch;
  list.clear();
  keep.clear();
  // The list is taken out whole, and onWork is cleared per unit, so a handler can list units again
  // without changing the list being walked.
  list.swap(m_sched.WorkList());
  uint32_t leftover = 0;
  for (uint32_t index : list) {
    PGSocketUnit &u = m_table.At(index);
    u.onWork = false;
    if (u.work & kPGSockWorkRelease) {
      if (u.used) m_env.sockFree(u);
      u.work = 0;
      for (uint32_t &f : u.prioFlags) f = 0;
      m_env.recountConnecting();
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
    // A unit kept and also listed anew by a handler must appear once, or it would run twice in a
    // pass.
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
  // Unit bits and loop flags share their positions under this mask: a unit left with
  // kPGSockWorkSend raises the flag that brings sockWork back.
  if (leftover & kPGWorkSockMask) m_sched.Flags().fetch_or(leftover & kPGWorkSockMask);
}

void CPGSocketLoop::pace() {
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

void CPGSocketLoop::timerPass() {
  // Walked as a copy, since the steps below set and clear timers, which may change the list.
  const std::vector<uint32_t> list = m_sched.TimerList();
  for (uint32_t index : list) {
    PGSocketUnit &u = m_table.At(index);
    if (!u.used || !u.onTimer) continue;
    bool work = m_hs.Timer(u);
    if ((u.timer & kPGTimerResend) && u.state == PGSockState::Connected && m_blocks.DispPrioTimers(u))
      work = true;
    if (work) m_sched.Mark(u, 0);
  }
  // Counts 1 to 9 pass by and the tenth calls the hook, so it runs on one pass in ten.
  if (++m_timerPass > 9) {
    m_timerPass = 0;
    if (node()) node()->SockHookTick(2);
  }
}

void CPGSocketLoop::newUnits() {
  for (uint32_t index : m_newPending) {
    PGSocketNewUnit &n = m_table.NewAt(index);
    if (!n.used || n.notified) continue;
    PGSocketEvent ev;
    ev.kind = kPGSockEvNew;
    ev.param = m_table.NewIdAt(index);
    // An entry whose event was not taken stays unnotified and is offered again the next time
    // newUnits runs.
    if (m_events.Push(ev)) n.notified = true;
  }
}

// The events queued when a run starts go to the node in one call (the node
// takes its lock once for them); what the node declines is dropped there.
class CPGSocketLoop::EventRun final : public IPGSockEventRun {
 public:
  EventRun(CPGSocketLoop &loop, uint32_t count) : m_loop(loop), m_left(count) {}
  bool Next(PGSockEventRec &rec) override {
    // The count taken at the start bounds the run, so events the node causes meanwhile wait for
    // the next one.
    if (!m_left || !m_loop.m_env.initialised->load()) return false;
    PGSocketEvent ev;
    if (!m_loop.m_events.Take(ev)) return false;
    --m_left;
    rec.kind = ev.kind;
    for (int i = 0; i < 4; ++i) rec.value[i] = ev.value[i];
    rec.param = ev.param;
    rec.value4 = ev.value4;
    rec.sockId = ev.sockId;
    ++m_handed;
    return true;
  }
  void Done(const PGSockEventRec &ev, int taken) override {
    if (taken) return;
    // What a declined event stands for would otherwise stay behind: the staged entry is freed
    // here, and a message is dropped through receiveDrop.
    if (ev.kind == kPGSockEvNew) {
      m_loop.m_env.newFree(ev.param);
    } else if (ev.kind == kPGSockEvMessage) {
      m_loop.m_env.receiveDrop(ev.sockId, ev.value[0], ev.value[1], ev.value[2], ev.value[3], true);
    }
  }
  uint32_t Handed() const { return m_handed; }

 private:
  CPGSocketLoop &m_loop;
  uint32_t m_left;
  uint32_t m_handed = 0;
};

void CPGSocketLoop::Event() {
  while (m_env.initialised->load()) {
    const uint32_t count = m_events.Count();
    if (!count) return;
    EventRun run(*this, count);
    if (IPGSocketNode *n = node()) {
      n->OnSockEventRun(run);
    } else {
      PGSockEventRec ev;
      while (run.Next(ev)) run.Done(ev, 0);
    }
    // A run from which the node took nothing ends the loop; otherwise it would spin on the same
    // events.
    if (!run.Handed()) return;
  }
}
