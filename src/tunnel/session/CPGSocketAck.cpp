// Blocks on the wire, receive side and acknowledgements: placing arriving
// blocks in the receive ring (in order or not), the acks that report the
// in-order run, the free window and the first gap, and on the sender the
// acks that free the send ring, mark missing blocks, measure the round trip
// and open or close the window.

#include <algorithm>
#include <cstring>

#include "CPGSocketBlocks.h"
#include "PGLog.h"
#include "PGWire.h"
#include "PGWireSession.h"
#include "pgUtil.h"

namespace {

bool gapOpen(const PGSocketRecvSide &rs) {
  return int32_t(rs.highest - (rs.baseNo + rs.ready)) >= 0;
}

// Empty positions from the ready run up to the first stored block.
uint32_t emptyAfterReady(PGSocketRecvSide &rs) {
  uint32_t n = 0;
  for (uint32_t k = rs.ready; k < rs.que.count() && !rs.que.at(k); ++k) ++n;
  return n;
}

// The missing run nearest below pos, searched at most kPGSockHoleScan
// positions down, else the first one after the ready run; false when the
// ring has no gap. start and length count from the ready run.
bool holeBelow(PGSocketRecvSide &rs, uint32_t pos, uint32_t &start, uint32_t &length) {
  const uint32_t floor = pos > rs.ready + kPGSockHoleScan ? pos - kPGSockHoleScan : rs.ready;
  uint32_t end = pos;
  while (end > floor && rs.que.at(end - 1)) --end;
  if (end > floor) {
    uint32_t first = end - 1;
    while (first > rs.ready && !rs.que.at(first - 1)) --first;
    start = first - rs.ready;
    length = end - first;
    return true;
  }
  if (rs.ready >= rs.que.count()) return false;
  start = 0;
  length = emptyAfterReady(rs);
  return length > 0;
}

}  // namespace

bool CPGSocketBlocks::heldAfterRange(const PGSessAck &a, uint32_t &held) {
  if (a.gap != 1 || !a.longForm) return false;
  // The block right behind a missing range is one the peer holds, unless
  // the range runs past what it holds (the out-of-window range).
  const uint32_t off = uint32_t(a.rangeStart) + a.rangeLen;
  if (off >= a.span) return false;
  held = a.ackNo + off;
  return true;
}

bool CPGSocketBlocks::recvAckHeld(PGSocketUnit &u, uint32_t prio, uint32_t blockNo) {
  PGSocketSendSide &s = u.send[prio];
  const uint32_t pos = blockNo - s.headNo;
  if (pos < s.acked || pos >= s.sent) return false;
  PGSocketBlock *b = s.que.at(pos);
  if (!b || (b->state & kPGBlkAcked)) return false;
  b->state = (b->state | kPGBlkAcked) & ~kPGBlkMissing;
  m_env.paths->FlightLeave(u, *b);
  return true;
}

void CPGSocketBlocks::recvAckForward(PGSocketUnit &u, uint32_t prio, uint32_t top) {
  CPGSocketRepair::Forward(u, prio, top);
}

PGSessAck CPGSocketBlocks::buildAck(PGSocketUnit &u, uint32_t prio, bool range, uint32_t start,
                                    uint32_t length) {
  PGSocketRecvSide &rs = u.recv[prio];
  PGSessAck a;
  a.gap = gapOpen(rs) ? 1 : 0;
  a.prio = uint8_t(prio);
  a.recvCookie = u.cookieRemote;
  a.ackNo = rs.baseNo + rs.ready;
  a.freeSlots = uint16_t(std::min<uint32_t>(rs.que.freeCount(), 0xFFFF));
  a.span = uint16_t(std::min<uint32_t>(rs.que.count() - rs.ready, 0xFFFF));
  a.longForm = u.peerFlags & 0x01;
  if (a.longForm) {
    if (!range) {
      start = 0;
      length = emptyAfterReady(rs);
    }
    a.rangeStart = uint16_t(std::min<uint32_t>(start, 0xFFFF));
    a.rangeLen = uint16_t(std::min<uint32_t>(length, 0xFFFF));
  }
  rs.advFree = a.freeSlots;
  return a;
}

void CPGSocketBlocks::sendAckNow(PGSocketUnit &u, const PGSessAck &a, uint32_t path) {
  uint8_t mem[kPGSockHeadroom + kPGSessAckLongSize + 32] = {};
  const std::size_t n = pgSessAckEncode(a, mem + kPGSockHeadroom, kPGSessAckLongSize);
  if (n) m_env.send(u, mem, sizeof(mem), uint32_t(n), path, 0);
}

CPGSocketAckCoalesce::SendFn CPGSocketBlocks::ackSender() {
  return [this](uint32_t sockId, uint32_t path, const PGSessAck &a) {
    // Built for this session as it was then: a session gone or met anew
    // since (a slot reused, another cookie) gets none of it.
    PGSocketUnit *u = m_env.table->Unit(sockId);
    if (u && u->cookieRemote == a.recvCookie) sendAckNow(*u, a, path);
  };
}

void CPGSocketBlocks::sendAck(PGSocketUnit &u, uint32_t prio, bool range, uint32_t start, uint32_t length,
                              uint32_t path) {
  if (m_coalesce.Owed()) m_coalesce.Take(m_env.table->IdOf(u), prio, ackSender());
  sendAckNow(u, buildAck(u, prio, range, start, length), path);
}

void CPGSocketBlocks::oweAck(PGSocketUnit &u, const PGSessAck &a, uint32_t path, bool pinned) {
  if (!m_coalesce.Holding()) {
    sendAckNow(u, a, path);
    return;
  }
  m_coalesce.Owe(m_env.table->IdOf(u), path, a, pinned, ackSender());
}

void CPGSocketBlocks::AckRelease() {
  m_coalesce.Release(ackSender());
}

void CPGSocketBlocks::AckBurst(bool open) {
  m_coalesce.Burst(open, ackSender());
}

int CPGSocketBlocks::RecvData(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId,
                              uint32_t path) {
  PGSessData parsed;
  if (!pgSessDataDecode(dg, len, parsed)) {
    pgLogDebug("CPGSocket::RecvData: Data size too short");
    m_env.drop();
    return 0;
  }
  const PGSessDataHead &h = parsed.head;
  PGSocketUnit *u = m_env.table->Unit(sockId);
  if (!u) {
    if (sockId == 0 && !*m_env.serverMode && len <= kPGSockBlockMax && !(h.flags & kPGBlockCrypt))
      return m_env.hs->NewAlloc(src, 0, nullptr, 0, path, dg, len) ? 1 : 0;
    m_env.drop();
    return 0;
  }
  if ((u->hsFlags & kPGHsQueryOwed) || (u->options & kPGOptRestartOnParam) ||
      pgWireGet32(dg + 4) != u->cookieLocal || h.prio > 3) {
    m_env.drop();  // owed an InitR, still preparing, or not our session
    return 0;
  }
  u->recvStamp = m_env.second->load();
  const uint8_t *block = dg;
  uint32_t blockLen = len;
  if (h.flags & kPGBlockCrypt) {
    std::size_t cipher = 0, plain = 0;
    if (!pgSessEncryptedLengths(dg, len, cipher, plain) || cipher % 16 != 0) {
      m_env.drop();  // a bad pad or length: refused without asking for a new key
      return 1;
    }
    uint8_t *out = m_env.decryptBuf->data();
    std::memcpy(out, dg, kPGSockBlockHead);
    if (cipher && (!u->crypto || !m_env.crypto->Decrypt(u->crypto, dg + kPGSockBlockHead,
                                                        out + kPGSockBlockHead, uint32_t(cipher)))) {
      pgLogDebug("CPGSocket::RecvData: Decrypt failed, uSockInd=%u, Name=%s, Key=%u", sockId >> 16,
                 u->peerName.c_str(), u->crypto);
      m_env.sched->Mark(*u, kPGSockWorkEncQ);
      m_env.drop();
      return 1;
    }
    block = out;
    blockLen = uint32_t(kPGSockBlockHead + plain);
  }
  PGSocketRecvSide &rs = u->recv[h.prio];
  const int32_t d = int32_t(h.blockNo - rs.baseNo);
  const uint32_t used = rs.que.count();
  bool owed = false, range = false;
  uint32_t start = 0, length = 0;
  auto store = [&](uint32_t pos) -> bool {
    PGSocketBlock *blk = m_env.pool->Alloc(block, blockLen, true);
    if (!blk) {
      pgLogDebug("CPGSocket::RecvData: 4, alloc buffer failed");
      return false;
    }
    blk->head = h;
    while (rs.que.count() <= pos) rs.que.push(nullptr);
    rs.que.at(pos) = blk;
    rs.bytes += blockLen - kPGSockBlockHead;
    return true;
  };
  bool stored = false;
  if (d >= 0 && uint32_t(d) >= rs.que.size()) {
    pgLogDebug("CPGSocket::RecvData: exceed buffer size, uSockInd=%u, uPrio=%u, uBlockNo=%u, uAck=%u",
               sockId >> 16, h.prio, h.blockNo, rs.baseNo + rs.ready);
    if (u->peerFlags & 0x08) {
      range = true;
      start = used - rs.ready;
      length = uint32_t(d) - used;
    }
    owed = true;
  } else if (d < 0 || uint32_t(d) < rs.ready) {
    owed = h.flags & kPGBlockAckReq;
  } else if (uint32_t(d) == rs.ready) {
    stored = store(uint32_t(d));
    if (!stored) return 1;
    while (rs.ready < rs.que.count() && rs.que.at(rs.ready)) ++rs.ready;
    owed = ((h.flags & kPGBlockAckReq) || rs.ready < rs.que.count()) && !(h.flags & kPGBlockNoAck);
  } else if (uint32_t(d) < used) {
    const bool empty = !rs.que.at(uint32_t(d));
    if (empty && !(stored = store(uint32_t(d)))) return 1;
    uint32_t first = uint32_t(d);
    while (first > rs.ready && !rs.que.at(first - 1)) --first;
    range = true;
    start = first - rs.ready;
    length = uint32_t(d) - first;
    owed = empty || (h.flags & kPGBlockAckReq);
  } else {
    if (!(stored = store(uint32_t(d)))) return 1;
    range = true;
    start = used - rs.ready;
    length = uint32_t(d) - used;
    owed = true;
  }
  // A block with no gap right below it repeats the nearest missing run
  // instead, so a run whose first report was lost is reported again.
  if (range && !length && uint32_t(d) < rs.que.count()) holeBelow(rs, uint32_t(d), start, length);
  if (stored && int32_t(h.blockNo - rs.highest) > 0) rs.highest = h.blockNo;
  // Blocks held behind a gap fill half the ring: it grows, so the sender's
  // window need not close while the gap is repaired.
  if (stored && 2 * (rs.que.count() - rs.ready) > rs.que.size() && rs.que.size() < kPGSockRingMax)
    rs.que.Grow(std::min(2 * rs.que.size(), kPGSockRingMax));
  // Owed acks of a burst coalesce; one that closes the window, or answers a
  // block that asked (the sender may time its round trip on it), is never
  // replaced by a later one.
  if (!rs.que.freeCount()) {
    pgLogDebug("CPGSocket::RecvData: wnd close, uSockInd=%u, uPrio=%u, uBlockNo=%u, uAck=%u, Idle=%u",
               sockId >> 16, h.prio, h.blockNo, rs.baseNo + rs.ready, rs.que.freeCount());
    oweAck(*u, buildAck(*u, h.prio, range, start, length), path, true);
  } else if (owed) {
    oweAck(*u, buildAck(*u, h.prio, range, start, length), path, (h.flags & kPGBlockAckReq) != 0);
  }
  // Data in order with no gap behind it: the window update has arrived.
  if (stored && !gapOpen(rs) && rs.que.freeCount()) prioTimerStop(*u, h.prio, kPGPrioTimerDelayAck);
  if (rs.ready > rs.announced) m_env.sched->MarkPrio(*u, h.prio, kPGPrioDeliver, kPGSockWorkRecvData);
  u->silence = 0;
  return 1;
}

bool CPGSocketBlocks::recvAckExRange(PGSocketUnit &u, uint32_t prio, uint32_t ackPos, uint32_t start,
                                     uint32_t length, uint32_t &delivered) {
  PGSocketSendSide &s = u.send[prio];
  bool changed = false;
  const uint32_t below = ackPos + start;
  if (below >= 1 && below - 1 < s.sent && below - 1 >= s.acked) {
    if (PGSocketBlock *b = s.que.at(below - 1); b && !(b->state & kPGBlkAcked)) {
      b->state = (b->state | kPGBlkAcked) & ~kPGBlkMissing;
      m_env.paths->FlightLeave(u, *b);
      changed = true;
      ++delivered;
    }
  }
  // An empty range names no missing block: the one at its start has just
  // arrived (the receiver reports the run of empty slots below a block).
  const uint32_t end = length ? std::min(below + length, s.sent) : below;
  bool marked = false;
  for (uint32_t pos = below; pos < end; ++pos) {
    PGSocketBlock *b = s.que.at(pos);
    if (!b || (b->state & (kPGBlkMissing | kPGBlkAcked))) continue;
    b->state |= kPGBlkMissing;
    m_env.paths->FlightLeave(u, *b);  // lost: in flight again once resent
    CPGSocketRepair::Missing(s, *b);
    marked = true;
  }
  if (end > below) s.resendLimit = std::max(s.resendLimit, end);
  if (marked || changed) {
    pgLogDebug("CPGSocket::RecvAckExRange: uSockInd=%u, uPrio=%u, uBlockNo=%u, uSize=%u", u.index, prio,
               s.headNo + below, length);
  }
  return marked;
}

void CPGSocketBlocks::recvAckRestart(PGSocketUnit &u, uint32_t path, const char *why) {
  pgLogDebug("CPGSocket::RecvAck: %s, uSockInd=%u, Name=%s", why, u.index, u.peerName.c_str());
  for (PGSocketSendSide &s : u.send) s.outOfRange = 0;
  m_env.sched->ClearTimer(u, kPGTimerInit);
  u.state = PGSockState::InitStart;
  u.initPath = path;
  m_env.sched->Mark(u, kPGSockWorkInitStart);
}

uint32_t CPGSocketBlocks::RtoFor(uint32_t srttTicks, uint32_t rttVarX4) {
  const uint32_t rto = srttTicks + std::max(kPGSockRtoSlack, rttVarX4);
  return std::clamp(rto, kPGSockRtoMin, kPGSockRtoMax);
}

uint32_t CPGSocketBlocks::ResendIntervalFor(uint32_t rttTicks) {
  const uint32_t r = rttTicks < 6 ? 1 : rttTicks / 5;
  if (r <= 3) return r + 2;
  return r <= 11 ? r + r / 2 : r + 5;
}

void CPGSocketBlocks::rttSample(PGSocketUnit &u, uint32_t prio, const PGSessAck &a, PGSocketPath &path) {
  if (path.probeNo == kPGSockNoNumber || path.probePrio != prio) return;
  PGSocketSendSide &s = u.send[prio];
  const uint32_t probe = path.probeNo;
  // The ack answers the probe when the probe ends the in-order run, or, in
  // an ack that also reports a gap, when it is the highest block the peer
  // holds.
  const bool answers = a.ackNo == probe + 1 || (a.gap == 1 && a.span && a.ackNo + a.span - 1 == probe);
  const uint32_t pos = probe - s.headNo;
  const PGSocketBlock *b = pos < s.sent && pos < s.que.count() ? s.que.at(pos) : nullptr;
  if (answers && b && b->blockNo == probe && b->lastPath == path.id) {
    const uint32_t sample = m_env.tick->load() - path.probeTick;
    if (!path.srtt) {
      path.srtt = std::max<uint32_t>(sample, 1);
      path.rttVar = 2 * path.srtt;
    } else {
      const uint32_t diff = sample > path.srtt ? sample - path.srtt : path.srtt - sample;
      path.rttVar = (3 * path.rttVar + 4 * diff) / 4;
      if (sample <= path.srtt) {
        path.srtt = std::max<uint32_t>((sample + 3 * path.srtt) / 4, 1);
      } else {
        path.srtt = sample;
      }
    }
    const uint32_t least = std::max<uint32_t>(sample, 1);
    if (!path.minRtt || least < path.minRtt) path.minRtt = least;
    path.rto = RtoFor(path.srtt, path.rttVar);
    if (!*m_env.serverMode) {
      path.sendWnd =
          std::max(std::min<uint32_t>(path.pathWnd / path.srtt, kPGSockSendWndMax), *m_env.initWndMax);
      path.resendInterval = ResendIntervalFor(path.srtt);
      for (PGSocketSendSide &side : u.send) {
        if (side.path == path.id) m_env.paths->Take(side, path);
      }
    }
    path.probeNo = kPGSockNoNumber;
  } else if (int32_t(a.ackNo - (probe + 1)) > 0) {
    // Passed without an ack of its own (that one was lost): it can no
    // longer be timed.
    path.probeNo = kPGSockNoNumber;
  }
}

bool CPGSocketBlocks::recvAckOvertaken(PGSocketUnit &u, uint32_t prio, const PGSessAck &a,
                                       const PGSocketPath &path) {
  PGSocketSendSide &s = u.send[prio];
  const uint32_t top = a.ackNo + a.span - 1;  // the highest block the peer holds
  bool marked = false;
  auto mark = [&](uint32_t pos, PGSocketBlock &b) {
    b.state = (b.state | kPGBlkMissing) & ~kPGBlkResent;
    m_env.paths->FlightLeave(u, b);
    CPGSocketRepair::Missing(s, b);
    s.resendLimit = std::max(s.resendLimit, pos + 1);
    marked = true;
  };
  // The acknowledged number is the block the peer lacks first. Once blocks
  // sent after it have arrived, or a round trip has passed since its
  // resend, it is lost (again).
  if (s.acked < s.sent) {
    PGSocketBlock *b = s.que.at(s.acked);
    // Skipped when acknowledged, or marked and not resent since (it goes
    // with the next resend walk anyway).
    if (b && !(b->state & kPGBlkAcked) && (b->state & (kPGBlkMissing | kPGBlkResent)) != kPGBlkMissing) {
      const uint32_t after = (b->state & kPGBlkResent) ? b->resendTop : b->blockNo + 1;
      const bool overtaken = int32_t(top - after) + 1 >= int32_t(kPGSockResendOvertake);
      const bool late = (b->state & kPGBlkResent) && path.srtt &&
                        m_env.tick->load() - b->resendTick >= path.srtt + kPGSockResendSlack;
      if (overtaken || late) mark(s.acked, *b);
    }
  }
  if (int32_t(top - s.heldTop) > 0) {
    s.heldTop = top;
    // Blocks sent after a resend have arrived: that resend was lost too.
    uint32_t pos = 0;
    PGSocketBlock *b = nullptr;
    while (CPGSocketRepair::NextOvertaken(s, top, pos, b)) mark(pos, *b);
  }
  if (marked) {
    pgLogDebug("CPGSocket::RecvAck: lost again, uSockInd=%u, uPrio=%u, uAck=%u, uTop=%u", u.index, prio,
               a.ackNo, top);
  }
  return marked;
}

int CPGSocketBlocks::RecvAck(const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path) {
  PGSessAck a;
  if (!pgSessAckDecode(dg, len, a)) {
    pgLogDebug("CPGSocket::RecvAck: Data size too short");
    m_env.drop();
    return 0;
  }
  PGSocketUnit *u = m_env.table->Unit(sockId);
  if (!u) {
    pgLogDebug("CPGSocket::RecvAck: Socket not exist");
    m_env.drop();
    return 0;
  }
  if (u->state != PGSockState::Connected || (u->hsFlags & kPGHsQueryOwed)) {
    pgLogDebug("CPGSocket::RecvAck: Bad sec status, uSockInd=%u, Name=%s", sockId >> 16, u->peerName.c_str());
    m_env.drop();
    return 0;
  }
  if (a.recvCookie != u->cookieLocal || (u->options & kPGOptRestartOnParam) || a.prio > 3) {
    m_env.drop();
    return 0;
  }
  if (a.gap > 1) {
    pgLogDebug("CPGSocket::RecvAck: Invalid ack, uSockInd=%u, uBlockNo=%u", sockId >> 16, a.ackNo);
    m_env.drop();
    return 0;
  }
  PGSocketPath *arrived = m_env.paths->Find(*u, path);
  if (!arrived) {
    m_env.paths->Sync(*u);
    // The LAN driver and a server hand acks over without a connect id: they
    // count on the stand-in record.
    if (path == 0 && !m_env.paths->Find(*u, 0)) m_env.paths->Append(*u, 0, kPGSockDefaultPathCost);
    arrived = m_env.paths->Find(*u, path);
  }
  if (!arrived) {
    m_env.drop();
    return 0;
  }
  u->recvStamp = m_env.second->load();
  const uint32_t prio = a.prio;
  PGSocketSendSide &s = u->send[prio];
  const uint32_t pathWnd = arrived->pathWnd;
  const int32_t pos = int32_t(a.ackNo - s.headNo);
  if (pos < int32_t(s.acked)) {
    const uint32_t limit = std::max<uint32_t>(32, (u->peerFlags & 0x02) ? s.que.size() : pathWnd);
    if (++s.outOfRange > limit) {
      recvAckRestart(*u, path, "Acked below max");
    } else if (!a.freeSlots && a.gap == 1 && s.sent > s.acked) {
      s.pending |= kPGPendResend;
      m_env.sched->MarkPrio(*u, prio, kPGPrioAck, kPGSockWorkRecvAck);
    }
    return 1;
  }
  if (pos > int32_t(s.sent)) {
    const uint32_t limit = std::min<uint32_t>(4, (u->peerFlags & 0x02) ? s.sent : pathWnd);
    if (++s.outOfRange > limit) {
      recvAckRestart(*u, path, "Acked above max");
    } else if (s.sent > s.acked) {
      s.pending |= kPGPendResend;
      m_env.sched->MarkPrio(*u, prio, kPGPrioAck, kPGSockWorkRecvAck);
    }
    return 1;
  }
  s.outOfRange = 0;
  const bool progress = uint32_t(pos) > s.acked;
  if (progress) {
    m_env.paths->Open(*u, *arrived, prio, uint32_t(pos) - s.acked);
    s.rtoBackoff = 0;
  }
  uint32_t delivered = 0;
  for (uint32_t k = s.acked; k < uint32_t(pos); ++k) {
    if (PGSocketBlock *b = s.que.at(k)) {
      if (!(b->state & kPGBlkAcked)) ++delivered;
      b->state = (b->state | kPGBlkAcked) & ~kPGBlkMissing;
      m_env.paths->FlightLeave(*u, *b);
    }
  }
  s.acked = uint32_t(pos);
  if (s.resendLimit < s.acked) s.resendLimit = 0;
  if (a.gap == 1) {
    rttSample(*u, prio, a, *arrived);
    s.peerWnd = a.freeSlots;
    s.peerEdge = a.ackNo + a.span + a.freeSlots;
    s.peerEdgeKnown = true;
    s.peerRoom = std::max<uint32_t>(s.peerRoom, a.freeSlots);
    bool more = progress;
    if (a.longForm) {
      more = recvAckExRange(*u, prio, s.acked, a.rangeStart, a.rangeLen, delivered);
      uint32_t held = 0;
      if (heldAfterRange(a, held) && recvAckHeld(*u, prio, held)) ++delivered;
    }
    // The peer's highest block is one it holds.
    if (a.span) {
      if (recvAckHeld(*u, prio, a.ackNo + a.span - 1)) ++delivered;
      recvAckForward(*u, prio, a.ackNo + a.span - 1);
    }
    // The peer's highest block shows which resends it should hold by now.
    if (a.span && recvAckOvertaken(*u, prio, a, *arrived)) more = true;
    if (more) {
      s.pending |= kPGPendResend;
      if (a.freeSlots && s.sent > s.acked) s.countdown = s.sent - s.acked - 1;
    } else {
      const bool probing = u->prioTimer[prio] & kPGPrioTimerProbe;
      if (!(u->prioTimer[prio] & kPGPrioTimerResend) && (!probing || s.probeCounter > 29))
        s.pending |= kPGPendTimer;
      if (s.countdown && --s.countdown == 0) s.pending |= kPGPendResend;
    }
  } else {
    rttSample(*u, prio, a, *arrived);
    s.pending |= kPGPendSend;
    s.peerWnd = a.freeSlots;
    s.peerEdge = a.ackNo + a.span + a.freeSlots;
    s.peerEdgeKnown = true;
    s.peerRoom = std::max<uint32_t>(s.peerRoom, a.freeSlots);
    s.tickRound = m_env.tick->load();
    s.countdown = 0;
    s.resendLimit = 0;
    prioTimerStop(*u, prio, kPGPrioTimerResend);
    if (s.sent == s.acked) prioTimerStop(*u, prio, kPGPrioTimerProbe);
  }
  if (!a.freeSlots) {
    ++s.zeroWnd;
    s.pending &= ~kPGPendReopen;
    prioTimerStop(*u, prio, kPGPrioTimerProbe);
    if (a.gap == 1 && !(u->prioTimer[prio] & kPGPrioTimerResend))
      s.pending |= s.zeroWnd > 15 ? kPGPendTimer : kPGPendResend;
    pgLogDebug("CPGSocket::RecvAck: Receive wnd has closed. uSockInd=%u, uPrio=%u, BlockNo=%u, uRWCCount=%u",
               sockId >> 16, prio, a.ackNo, s.zeroWnd);
  } else if (s.zeroWnd) {
    s.zeroWnd = 0;
    s.pending |= kPGPendReopen | (a.gap == 1 || s.sent > s.acked ? uint32_t(kPGPendResend) : 0u);
    pgLogDebug("CPGSocket::RecvAck: Receive wnd reopen. uSockInd=%u, uPrio=%u, BlockNo=%u, uRecvWnd=%u",
               sockId >> 16, prio, a.ackNo, a.freeSlots);
  }
  m_env.paths->Delivered(*u, prio, *arrived, delivered);
  m_env.sched->MarkPrio(*u, prio, kPGPrioAck, kPGSockWorkRecvAck);
  u->silence = 0;
  u->silenceTimeout = 0;
  return 1;
}

bool CPGSocketBlocks::DispRecvAck(PGSocketUnit &u) {
  if (u.state != PGSockState::Connected) {
    for (uint32_t &f : u.prioFlags) f &= ~kPGPrioAck;
    return true;
  }
  const unsigned sockId = m_env.table->IdOf(u);
  bool done = true;
  for (uint32_t p = 0; p < 4; ++p) {
    if (!(u.prioFlags[p] & kPGPrioAck)) continue;
    u.prioFlags[p] &= ~kPGPrioAck;
    PGSocketSendSide &s = u.send[p];
    while (s.acked) {
      // A message's last block leaves only once its send result is queued
      // for the node: the owner counts its confirmed bytes from these
      // results, and one lost leaves it waiting for bytes that never come.
      // With the event queue full the rest waits for the next cycle.
      if (PGSocketBlock *head = s.que.count() ? s.que.at(0) : nullptr) {
        // The head was written by the codec when the block was queued: its
        // flags byte alone tells a message's last block, whose head is
        // read whole.
        if (pgSessDataHeadFlags(head->dgram()) & (kPGBlockLast | kPGBlockSingle)) {
          const PGSessDataHead h = pgBlockHeadOf(head->dgram());
          const uint32_t bytes = s.msgBytes + head->length - kPGSockBlockHead;
          if (!m_env.events->Push(
                  {kPGSockEvSendResult, {p, h.method, bytes, head->handle}, u.param, 0, sockId})) {
            u.prioFlags[p] |= kPGPrioAck;
            done = false;
            break;
          }
          s.bytes += bytes;
          s.msgBytes = 0;
        } else {
          s.msgBytes += head->length - kPGSockBlockHead;
        }
      }
      PGSocketBlock *blk = s.que.pop();
      ++s.headNo;
      --s.acked;
      if (s.sent) --s.sent;
      if (s.resendLimit) --s.resendLimit;
      if (!blk) {
        pgLogDebug("CPGSocket::DispRecvAck: Pop buffer from queue failed");
        continue;
      }
      m_env.paths->FlightLeave(u, *blk);
      m_env.pool->Free(blk);
    }
    const uint32_t pend = s.pending & (kPGPendSend | kPGPendResend | kPGPendTimer);
    s.pending &= ~pend;
    if (pend & kPGPendSend) {
      for (uint32_t q = 0; q < 4; ++q) {
        if (u.send[q].que.count() > u.send[q].sent && !u.send[q].zeroWnd) {
          m_env.sched->MarkPrio(u, q, kPGPrioSend, kPGSockWorkSend);
          break;
        }
      }
    }
    if (pend & kPGPendResend) m_env.sched->MarkPrio(u, p, kPGPrioResend, kPGSockWorkResend);
    if (pend & kPGPendTimer) {
      s.resendPasses = 0;
      prioTimerStart(u, p, kPGPrioTimerResend);
    }
    if (s.que.count() > s.sent && !s.zeroWnd) m_env.sched->MarkPrio(u, p, kPGPrioSend, kPGSockWorkSend);
  }
  return done;
}

bool CPGSocketBlocks::DispRecvData(PGSocketUnit &u) {
  const unsigned sockId = m_env.table->IdOf(u);
  bool done = true;
  for (uint32_t p = 0; p < 4; ++p) {
    if (!(u.prioFlags[p] & kPGPrioDeliver)) continue;
    u.prioFlags[p] &= ~kPGPrioDeliver;
    PGSocketRecvSide &rs = u.recv[p];
    bool started = false;
    PGSessDataHead first;
    for (uint32_t k = rs.announced; k < rs.ready && k < rs.que.count(); ++k) {
      PGSocketBlock *blk = rs.que.at(k);
      if (!blk) {
        pgLogPrint(1, "Socket: DispRecvData, Null buffer.");
        break;
      }
      const PGSessDataHead &h = blk->head;
      if (!started) {
        first = h;
        started = true;
      }
      if (!(h.flags & (kPGBlockLast | kPGBlockSingle))) continue;
      PGSocketEvent ev{kPGSockEvMessage, {p, first.method, first.object, first.param}, u.param, 0, sockId};
      if (!m_env.events->Push(ev)) {
        // The event queue is full: try again once the node has taken some.
        u.prioFlags[p] |= kPGPrioDeliver;
        done = false;
        break;
      }
      rs.announced = k + 1;
      started = false;
    }
  }
  return done;
}

// The owner took blocks: a closed window is announced open again and the
// announcement repeats on the delayed-ack timer until data comes in order.
bool CPGSocketBlocks::DispAck(PGSocketUnit &u) {
  for (uint32_t p = 0; p < 4; ++p) {
    if (!(u.prioFlags[p] & kPGPrioRecv)) continue;
    u.prioFlags[p] &= ~kPGPrioRecv;
    if (u.state != PGSockState::Connected) continue;
    PGSocketRecvSide &rs = u.recv[p];
    if ((rs.advFree == 0 && rs.que.freeCount()) || windowGrew(rs)) {
      sendAck(u, p, false, 0, 0, 0);
      rs.delay = 0;
      prioTimerStart(u, p, kPGPrioTimerDelayAck);
    }
    if (rs.ready > rs.announced) m_env.sched->MarkPrio(u, p, kPGPrioDeliver, kPGSockWorkRecvData);
  }
  return true;
}

void CPGSocketBlocks::RecvResetOnQuery(PGSocketUnit &u) {
  if ((u.options & kPGOptRestartOnParam) || ((u.peerFlags & 0x02) && !(u.peerFlags & 0x04))) return;
  m_coalesce.Forget(m_env.table->IdOf(u));
  for (uint32_t p = 0; p < 4; ++p) {
    PGSocketRecvSide &rs = u.recv[p];
    if (u.peerFlags & 0x04) {
      while (rs.que.count() > rs.ready) m_env.pool->Free(rs.que.popBack());
    } else {
      while (rs.que.count()) m_env.pool->Free(rs.que.pop());
      rs.ready = rs.announced = 0;
      rs.baseNo = 0;
    }
    rs.highest = rs.baseNo + rs.ready - 1;
    rs.advFree = 0xFFFF;
    u.prioFlags[p] &= ~(kPGPrioDeliver | kPGPrioRecv);
    prioTimerStop(u, p, kPGPrioTimerDelayAck);
  }
}

// ---- priority timers ----

void CPGSocketBlocks::prioTimerStart(PGSocketUnit &u, uint32_t prio, uint32_t bit) {
  u.prioTimer[prio] |= bit;
  m_env.sched->SetTimer(u, kPGTimerResend);
  const uint32_t now = m_env.tick->load();
  if (bit & kPGPrioTimerResend) u.send[prio].resendStart = now;
  if (bit & kPGPrioTimerProbe) u.send[prio].probeStart = now;
  if (bit & (kPGPrioTimerResend | kPGPrioTimerProbe)) m_env.assist->fetch_or(0x4);
}

void CPGSocketBlocks::resendFire(PGSocketUnit &u, uint32_t p) {
  PGSocketSendSide &s = u.send[p];
  bool higher = false;
  for (uint32_t q = 0; q < p; ++q) {
    if ((u.prioFlags[q] & kPGPrioSend) && !u.send[q].zeroWnd) higher = true;
  }
  if (higher) m_env.sched->Mark(u, kPGSockWorkSend);
  if ((u.peerFlags & 0x01) && !higher && !s.zeroWnd) {
    sendMultiPathRange(u, p, true, false);
  } else {
    sendMultiPathSingle(u, p, true);
  }
}

void CPGSocketBlocks::DispResendDue() {
  const uint32_t now = m_env.tick->load();
  bool armed = false;
  const std::vector<uint32_t> list = m_env.sched->TimerList();
  for (uint32_t index : list) {
    PGSocketUnit &u = m_env.table->At(index);
    if (!u.used || !u.onTimer || !(u.timer & kPGTimerResend) || u.state != PGSockState::Connected) continue;
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t t = u.prioTimer[p];
      if (!(t & (kPGPrioTimerResend | kPGPrioTimerProbe))) continue;
      armed = true;
      PGSocketSendSide &s = u.send[p];
      // Each time-out in a row without progress doubles the next.
      const uint32_t rto = std::min(s.rto << s.rtoBackoff, kPGSockRtoMax);
      if (t & kPGPrioTimerResend) {
        if (now - s.resendStart < rto) continue;
        s.resendStart = now;
        s.rtoBackoff = std::min(s.rtoBackoff + 1, kPGSockRtoBackoffMax);
        resendFire(u, p);
      } else if (now - s.probeStart >= rto) {
        s.probeStart = now;
        s.rtoBackoff = std::min(s.rtoBackoff + 1, kPGSockRtoBackoffMax);
        sendMultiPathTop(u, p);
      }
    }
  }
  if (!armed) m_env.assist->fetch_and(~0x4u);
}

void CPGSocketBlocks::prioTimerStop(PGSocketUnit &u, uint32_t prio, uint32_t bit) {
  u.prioTimer[prio] &= ~bit;
  for (uint32_t t : u.prioTimer) {
    if (t) return;
  }
  m_env.sched->ClearTimer(u, kPGTimerResend);
}

bool CPGSocketBlocks::DispPrioTimers(PGSocketUnit &u) {
  bool busy = false;
  for (uint32_t p = 0; p < 4; ++p) {
    uint32_t &t = u.prioTimer[p];
    if (!t) continue;
    PGSocketRecvSide &rs = u.recv[p];
    PGSocketSendSide &s = u.send[p];
    if ((t & kPGPrioTimerDelayAck) && ++rs.delay >= kPGSockDelayAckPasses) {
      rs.delay = 0;
      sendAck(u, p, false, 0, 0, 0);
      pgLogDebug(
          "CPGSocket::DispTimer: Delay ack timeout, SockInd=%u, uPrio=%u, uAck=%u, uBlockAck=%u, uStamp=%u",
          u.index, p, rs.ready, rs.baseNo + rs.ready, m_env.tick->load() * 10u);
    }
    if ((t & kPGPrioTimerDelayAck) && rs.advFree) busy = true;
    // The resend and probe timers fire on their time-out, tick by tick
    // (dispResendDue); a pass counts how long the probing lasts.
    if (t & kPGPrioTimerResend) {
      busy = true;
    } else if (t & kPGPrioTimerProbe) {
      busy = true;
      ++s.probeCounter;
    }
  }
  if (!busy) return false;
  ++u.silence;
  if (u.silence % kPGSockPathCheckPasses == 0) m_env.paths->Check(u);
  const bool timedOut = u.silenceTimeout && u.silence >= u.silenceTimeout;
  if (u.silence < m_env.tryLimit() && !timedOut) return false;
  for (uint32_t p = 0; p < 4; ++p) {
    u.recv[p].delay = 0;
    u.send[p].resendPasses = u.send[p].probeCounter = u.send[p].probeMark = 0;
    u.prioTimer[p] = 0;
  }
  m_env.sched->ClearTimer(u, kPGTimerResend);
  m_env.sched->Mark(u, kPGSockWorkGiveUp);
  u.silence = 0;
  if (m_env.transport) m_env.transport->Ctrl(u.peer, 1, u.silenceTimeout ? 1 : 0);
  u.silenceTimeout = 0;
  pgLogPrint(3, "Socket: DispTimer: Common try timeout, SockInd=%u", u.index);
  return true;
}
