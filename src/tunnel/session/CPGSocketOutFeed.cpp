// The owner's side of the send-out queue: what goes into it, and the sends
// whose results differ from what was assumed under the section lock set
// right afterwards.

#include "CPGSocketOutFeed.h"

#include <algorithm>

bool CPGSocketOutFeed::Push(PGSocketUnit &u, const uint8_t *data, uint32_t length, uint32_t path,
                            uint32_t flags, const std::shared_ptr<const CPGCrypto::Cipher> &cipher,
                            const PGSocketBlock *block, uint32_t prio, bool report) {
  if (!block) return m_out.Push(u.peer, data, length, path, flags, cipher, nullptr);
  const PGSocketOutBlock ref{m_table.IdOf(u), prio, block->blockNo, report};
  return m_out.Push(u.peer, data, length, path, flags, cipher, &ref);
}

void CPGSocketOutFeed::flushHere() {
  std::vector<PGSocketOutResult> results;
  m_out.Flush(results);
  if (!results.empty()) apply(results);
}

void CPGSocketOutThread::Proc() {
  m_feed->ThreadProc();
}

bool CPGSocketOutFeed::StartThread() {
  m_threadRun.store(true);
  m_gate.Started();
  if (!m_thread.Start(kPGThreadPriority, 0)) {
    m_threadRun.store(false);
    m_gate.Stopped();
    return false;
  }
  m_threadOn.store(true, std::memory_order_release);
  return true;
}

void CPGSocketOutFeed::StopThread() {
  if (!m_thread.IsStarted()) return;
  m_threadOn.store(false, std::memory_order_release);
  m_threadRun.store(false);
  m_gate.Wake();
  m_thread.Stop();
  m_gate.Stopped();
  // A bulk handed over just before the stop leaves here.
  flushHere();
}

void CPGSocketOutFeed::ThreadProc() {
  for (;;) {
    m_gate.Wait();
    if (!m_threadRun.load()) break;
    flushHere();
  }
}

void CPGSocketOutFeed::apply(const std::vector<PGSocketOutResult> &results) {
  std::lock_guard lock(m_section);
  if (!m_initialised) return;
  for (const PGSocketOutResult &r : results) {
    PGSocketUnit *u = m_table.Unit(r.sockId);
    if (!u || r.prio > 3) continue;
    // A path that carried a send is out of back-off, even for a block that
    // is already acknowledged.
    if (r.sent && r.used == r.asked) {
      if (PGSocketPath *p = m_paths.Find(*u, r.used)) p->backoff = 0;
      continue;
    }
    PGSocketSendSide &s = u->send[r.prio];
    const uint32_t pos = r.blockNo - s.headNo;
    PGSocketBlock *b = pos >= s.acked && pos < s.sent ? s.que.at(pos) : nullptr;
    if (!b || b->blockNo != r.blockNo || (b->state & kPGBlkAcked)) continue;
    if (r.blocked) {
      // A full send buffer is no loss and no fault of the path: the block is
      // marked to go again from the next tick on, once the buffer drained.
      b->state = (b->state | kPGBlkMissing) & ~kPGBlkResent;
      m_paths.FlightLeave(*u, *b);
      s.resendLimit = std::max(s.resendLimit, pos + 1);
      CPGSocketRepair::Noted(s, pos, *b);
      s.sendBlocked = true;
      m_sched.Paced(*u);
      m_assist.fetch_or(0x1);
      continue;
    }
    m_paths.SendResult(*u, *b, r.asked, r.used, r.sent);
    CPGSocketRepair::Noted(s, pos, *b);
    // Sent on the stand-in record but the transport found a real path: the
    // next pass chooses again.
    if (r.sent && r.asked == 0 && r.used != 0 && s.path == 0) s.path = kPGSockNoPath;
  }
}

int CPGSocketOutFeed::Send(PGSocketUnit &u, uint8_t *mem, uint32_t, uint32_t length, uint32_t path,
                           uint32_t flags, uint32_t *used) {
  // Sent once the section lock is released (CPGSocketOut).
  if (used) *used = path;
  return Push(u, mem + kPGSockHeadroom, length, path, flags) ? int(length) : -1;
}
