// Blocks on the wire, send side: numbering and encryption of a block, the
// windowed and paced first send, the resend walks over blocks the peer
// reported missing or left unacknowledged, and the reset of the send side
// after a handshake.
//
// Windows: a priority sends on the path CnntPathSelect gives it; a path may
// have at most its path window (the largest configured initial window)
// blocks in flight, a priority no more than the peer's advertised free
// slots; once the path's round trip is 2 ticks or more a priority also sends
// at most its send window per 10 ms tick. Resends go on the path a block
// last went on, run by run.

#include <algorithm>
#include <cstring>

#include "CPGSocketBlocks.h"
#include "PGLog.h"
#include "PGWire.h"
#include "PGWireSession.h"
#include "pgUtil.h"

int CPGSocketBlocks::sendBlock(PGSocketUnit &u, PGSocketBlock &block, uint32_t prio, uint32_t pos,
                               uint32_t type, uint32_t path) {
  if (u.state != PGSockState::Connected || type < 1 || type > 4) return -1;
  PGSocketSendSide &s = u.send[prio];
  uint8_t *d = block.dgram();
  uint8_t flags = uint8_t(d[2] & ~(kPGBlockAckReq | kPGBlockNoAck));
  if (type == 1) flags |= kPGBlockNoAck;
  if (type == 2 || type == 3) flags |= kPGBlockAckReq;
  d[2] = flags;
  block.blockNo = s.headNo + pos;
  if (type <= 2) {
    // A resent block times no round trip: its ack may answer either copy.
    for (PGSocketPath &p : u.paths) {
      if (p.probeNo == block.blockNo && p.probePrio == prio) p.probeNo = kPGSockNoNumber;
    }
    block.resendTop = s.headNo + s.sent;
    block.resendTick = m_env.tick->load();
    if (block.state & kPGBlkResent) CPGSocketRepair::Resent(s, block);
  }
  pgWirePut32(d + 4, u.cookieRemote);
  pgWirePut32(d + 8, block.blockNo);
  const uint32_t sendFlags = s.multiPath ? 1 : 0;
  // The key's own reference: the send-out queue takes one of its own per
  // run of datagrams under one key, not one per datagram.
  static const std::shared_ptr<const CPGCrypto::Cipher> kClear;
  const std::shared_ptr<const CPGCrypto::Cipher> &cipher =
      (flags & kPGBlockCrypt) && u.crypto ? m_env.crypto->CipherOf(u.crypto) : kClear;
  if (flags & kPGBlockCrypt) {
    if (!cipher) {
      m_env.sched->Mark(u, kPGSockWorkEncQ);
      return 0;
    }
  }
  // Queued for sending after the section lock; counted as sent on the path
  // asked for until the send says otherwise (CPGSocketOut.cpp). A path in
  // back-off keeps it until a send on it is known to have gone.
  PGSocketPath *asked = m_env.paths->Find(u, path);
  const uint32_t backoff = asked ? asked->backoff : 0;
  const bool queued = m_env.outPush(u, d, block.length, path, sendFlags, cipher, &block, prio, backoff != 0);
  if (!queued) {
    m_env.paths->SendResult(u, block, path, path, false);
    return -1;
  }
  const bool flew = block.state & kPGBlkInFlight;
  m_env.paths->SendResult(u, block, path, path, true);
  if (!flew && (block.state & kPGBlkInFlight)) CPGSocketRepair::FlightEntered(s, pos, block);
  if (asked) asked->backoff = backoff;
  return 1;
}

namespace {

bool anySendBit(const PGSocketUnit &u) {
  for (uint32_t f : u.prioFlags) {
    if (f & kPGPrioSend) return true;
  }
  return false;
}

}  // namespace

// Hands the send bit to the first priority after prio with unsent blocks.
void CPGSocketBlocks::sendLowerKick(PGSocketUnit &u, uint32_t prio) {
  for (uint32_t q = prio + 1; q < 4; ++q) {
    if (u.send[q].que.count() > u.send[q].sent && !u.send[q].zeroWnd) {
      m_env.sched->MarkPrio(u, q, kPGPrioSend, kPGSockWorkSend);
      return;
    }
  }
  for (uint32_t q = prio + 1; q < 4; ++q) {
    if (u.prioFlags[q] & kPGPrioResend) m_env.sched->Mark(u, kPGSockWorkResend);
  }
}

uint32_t CPGSocketBlocks::sendShare(PGSocketUnit &u, uint32_t prio, uint32_t budget,
                                    const PGSocketPath &path) {
  PGSocketSendSide &s = u.send[prio];
  const uint32_t waiting = std::max<uint32_t>(m_env.sched->SendWorkCount(), 1);
  uint32_t share = waiting > 1 ? (waiting > budget ? 1 : budget / waiting) : budget;
  if (path.srtt >= 2) {
    // Blocks waiting to be resent take their room in this tick first; a
    // hole that is already resent takes none, and the windows still bound
    // the share.
    const uint32_t marked = CPGSocketRepair::MissingUnsent(s);
    share = std::min(share, marked ? (s.sendWnd > marked ? s.sendWnd - marked : 1) : s.sendWnd);
  }
  return std::max<uint32_t>(share, 1);
}

// The highest priority whose flags hold flag, for a unit ready to send;
// 4 when there is none or the unit is not ready (one still starting gets its
// handshake work marked).
uint32_t CPGSocketBlocks::dispPrio(PGSocketUnit &u, uint32_t flag) {
  if (!u.used || u.state == PGSockState::InitSent) return 4;
  if (u.state == PGSockState::InitStart) {
    m_env.sched->Mark(u, kPGSockWorkInitStart);
    return 4;
  }
  for (uint32_t p = 0; p < 4; ++p) {
    if (u.prioFlags[p] & flag) return p;
  }
  return 4;
}

bool CPGSocketBlocks::DispSend(PGSocketUnit &u) {
  const uint32_t prio = dispPrio(u, kPGPrioSend);
  if (prio == 4) return true;
  for (uint32_t q = 0; q < prio; ++q) {
    if (u.prioFlags[q] & kPGPrioResend) {
      m_env.sched->Mark(u, kPGSockWorkResend);
      return true;
    }
  }
  PGSocketSendSide &s = u.send[prio];
  if ((u.prioFlags[prio] & kPGPrioResend) && s.zeroWnd > 16) {
    m_env.sched->Mark(u, kPGSockWorkResend);
    return true;
  }
  PGSocketPath *path = m_env.paths->Select(u, prio);
  if (!path) return true;
  const uint32_t pathId = path->id;
  const uint32_t pathWnd = path->pathWnd;
  const bool pacing = path->srtt >= 2;
  // The peer's window ends where its last ack put it: the blocks sent since
  // then already hold their slots.
  const int32_t ahead = int32_t(s.peerEdge - (s.headNo + s.sent));
  const uint32_t room = s.peerEdgeKnown ? uint32_t(std::max(ahead, 0)) : s.peerWnd;
  const uint32_t budget = std::min(room, pathWnd > path->inFlight ? pathWnd - path->inFlight : 0);
  if (budget == 0) {
    u.prioFlags[prio] &= ~kPGPrioSend;
    if (s.sent > s.acked && !(u.prioTimer[prio] & kPGPrioTimerProbe)) {
      s.probeCounter = s.probeMark = 0;
      prioTimerStart(u, prio, kPGPrioTimerProbe);
    }
    return true;
  }
  const uint32_t used = s.que.count();
  if (s.sent >= used) {
    u.prioFlags[prio] &= ~kPGPrioSend;
    if (s.sent > s.acked && !(u.prioTimer[prio] & kPGPrioTimerProbe)) {
      s.probeCounter = s.probeMark = 0;
      prioTimerStart(u, prio, kPGPrioTimerProbe);
    }
    sendLowerKick(u, prio);
    return !anySendBit(u);
  }
  const uint32_t now = m_env.tick->load();
  if (s.lastSendTick != now) s.sentInTick = 0;
  auto pace = [&] {
    u.prioFlags[prio] &= ~kPGPrioSend;
    m_env.sched->Paced(u);
    m_env.assist->fetch_or(0x1);
  };
  if (pacing && s.sentInTick >= s.sendWnd) {
    pace();
    return true;
  }
  const uint32_t share = sendShare(u, prio, budget, *path);
  uint32_t n = 0;
  for (uint32_t pos = s.sent; pos < used && n < share; ++pos) {
    PGSocketBlock *blk = s.que.at(pos);
    if (!blk) break;
    s.sent = pos + 1;
    const bool ask = s.sinceAckReq >= 2 || s.sentInTick == 0 || n + 1 == share ||
                     (pacing && s.sentInTick + 1 >= s.sendWnd) || (n == 0 && share == pathWnd) ||
                     pos + 1 == used;
    const int r = sendBlock(u, *blk, prio, pos, ask ? 3 : 4, pathId);
    if (r == 0) {  // waits for a key: it goes once the key is agreed
      s.sent = pos;
      break;
    }
    s.sinceAckReq = ask ? 0 : s.sinceAckReq + 1;
    PGSocketPath *went = r > 0 ? m_env.paths->Find(u, blk->lastPath) : nullptr;
    if (ask && went && went->probeNo == kPGSockNoNumber && now - went->lastProbeTick >= kPGSockProbeSpacing) {
      went->probeNo = blk->blockNo;
      went->probePrio = prio;
      went->probeTick = went->lastProbeTick = now;
    }
    // Sent on the stand-in record but the transport found a real path:
    // the next pass chooses again.
    if (pathId == 0 && r > 0 && blk->lastPath != 0) s.path = kPGSockNoPath;
    blk->state = (blk->state | kPGBlkSent) & ~(kPGBlkUnnumbered | kPGBlkResent);
    blk->resendRound = 0;
    ++s.sentInTick;
    ++n;
  }
  if (n) {
    s.lastSendTick = now;
    s.probeCounter = s.probeMark = 0;
    prioTimerStart(u, prio, kPGPrioTimerProbe);
  }
  const bool limited = s.sent < used || s.que.freeCount() == 0;
  if (limited != s.windowLimited) {
    s.windowLimited = limited;
    s.limitedSecond = m_env.second->load();
  }
  if (n && pacing && s.sentInTick >= s.sendWnd && s.sent < used) {
    pace();
  } else if (n >= share || s.sent >= used || !n) {
    u.prioFlags[prio] &= ~kPGPrioSend;
  }
  sendLowerKick(u, prio);
  return !anySendBit(u);
}

bool CPGSocketBlocks::resendEligible(const PGSocketSendSide &s, const PGSocketBlock &b, bool unacked) const {
  if (b.state & kPGBlkAcked) return false;
  // The resend timer: everything unacknowledged but a resend younger than
  // the time-out.
  if (unacked) return !(b.state & kPGBlkResent) || m_env.tick->load() - b.resendTick >= s.rto;
  if (!(b.state & kPGBlkMissing)) return false;
  if (!(b.state & kPGBlkResent)) return true;
  const uint32_t age = m_env.tick->load() - b.resendRound;
  return age >= s.resendInterval * 5 && b.resendRound != s.tickRound;
}

bool CPGSocketBlocks::sendMultiPathRange(PGSocketUnit &u, uint32_t prio, bool unacked, bool firstRun) {
  PGSocketSendSide &s = u.send[prio];
  uint32_t end = s.sent;
  if (unacked && s.resendLimit > s.acked) end = std::min(s.resendLimit, s.sent);
  const uint32_t cap = std::max(kPGSockResendWalkMin, s.sendWnd);
  uint32_t taken = 0, runStart = 0, runLen = 0, runPath = kPGSockNoPath;
  bool marked = false, any = false;
  // A run is resent on the path its blocks last went on.
  auto flush = [&](uint32_t last) {
    if (!runLen) return;
    for (uint32_t k = 0; k < runLen; ++k) {
      PGSocketBlock *b = s.que.at(runStart + k);
      const bool ask = k % 3 == 0 || k + 1 == runLen;
      if (sendBlock(u, *b, prio, runStart + k, ask ? 2 : 1, runPath) < 0) continue;
      b->state = (b->state & ~kPGBlkMissing) | kPGBlkResent;
      b->resendRound = s.tickRound;
      CPGSocketRepair::Resent(s, *b);
    }
    pgLogDebug(
        "CPGSocket::SendMultiPathRange: uSockInd=%u, uPrio=%u, uPend=%u, uTop=%u, uBlockNo=%u, "
        "uSize=%u, uCnntID=%u",
        u.index, prio, s.acked, last, s.headNo + runStart, runLen, runPath);
    any = true;
    runLen = 0;
  };
  // One block of the walk; true ends it.
  auto visit = [&](uint32_t pos, PGSocketBlock *b) {
    if (b && (b->state & kPGBlkMissing)) {
      marked = true;
      if (taken >= cap) return true;
    }
    if (!b || !resendEligible(s, *b, unacked) || taken >= cap) {
      flush(pos);
      return any && firstRun;
    }
    if (runLen && b->lastPath != runPath) {
      flush(pos);
      if (any && firstRun) return true;
    }
    if (!runLen) {
      runStart = pos;
      runPath = b->lastPath;
    }
    ++runLen;
    ++taken;
    return false;
  };
  if (unacked) {
    for (uint32_t pos = s.acked; pos < end; ++pos) {
      if (visit(pos, s.que.at(pos))) break;
    }
  } else {
    // Only blocks marked missing can go.
    CPGSocketRepair::WalkMissing(s, end, visit);
  }
  if (!(any && firstRun)) flush(end);
  if (!marked) {
    s.tickRound = m_env.tick->load();
    pgLogDebug("CPGSocket::SendMultiPathRange: uSockInd=%u, uPrio=%u, uTickRound=%u", u.index, prio,
               s.tickRound);
  }
  return any;
}

bool CPGSocketBlocks::sendMultiPathSingle(PGSocketUnit &u, uint32_t prio, bool unacked) {
  PGSocketSendSide &s = u.send[prio];
  bool marked = false, sentOne = false;
  uint32_t prevPath = kPGSockNoNumber;
  for (uint32_t pos = s.acked; pos < s.sent; ++pos) {
    PGSocketBlock *b = s.que.at(pos);
    if (!b) continue;
    if (b->state & kPGBlkMissing) marked = true;
    if (!resendEligible(s, *b, unacked)) continue;
    // One block stands for each run of blocks that went on the same path.
    const uint32_t path = b->lastPath;
    if (sentOne && path == prevPath) continue;
    prevPath = path;
    sentOne = true;
    if (sendBlock(u, *b, prio, pos, 2, path) > 0) {
      b->state = (b->state & ~kPGBlkMissing) | kPGBlkResent;
      b->resendRound = s.tickRound;
      CPGSocketRepair::Resent(s, *b);
      pgLogDebug(
          "CPGSocket::SendMultiPathSingle: uSockInd=%u, uPrio=%u, uPend=%u, uTop=%u, uBlockNo=%u, "
          "uAck=%u, uPos=%u, uCnntID=%u",
          u.index, prio, s.acked, s.sent, b->blockNo, s.headNo + s.acked, pos, path);
    }
  }
  if (!marked) {
    s.tickRound = m_env.tick->load();
    pgLogDebug("CPGSocket::SendMultiPathSingle: uSockInd=%u, uPrio=%u, uTickRound=%u", u.index, prio,
               s.tickRound);
  }
  return true;
}

void CPGSocketBlocks::sendMultiPathTop(PGSocketUnit &u, uint32_t prio) {
  PGSocketSendSide &s = u.send[prio];
  if (s.sent <= s.acked) return;
  // The last block of every run of same-path blocks asks its path for an ack.
  for (uint32_t pos = s.acked; pos < s.sent; ++pos) {
    PGSocketBlock *b = s.que.at(pos);
    if (!b) continue;
    PGSocketBlock *next = pos + 1 < s.sent ? s.que.at(pos + 1) : nullptr;
    if (pos + 1 < s.sent && (!next || next->lastPath == b->lastPath)) continue;
    if ((b->state & kPGBlkAcked) && pos + 1 < s.sent) continue;
    const uint32_t path = b->lastPath;
    if (sendBlock(u, *b, prio, pos, 2, path) <= 0) continue;
    pgLogDebug("CPGSocket::SendMultiPathTop: uSockInd=%u, uPrio=%u, uBlockTop=%u, uBlockNo=%u, uCnntID=%u",
               u.index, prio, s.headNo + s.sent, b->blockNo, path);
  }
}

bool CPGSocketBlocks::DispResend(PGSocketUnit &u) {
  const uint32_t prio = dispPrio(u, kPGPrioResend);
  if (prio == 4) return true;
  for (uint32_t q = 0; q < prio; ++q) {
    if ((u.prioFlags[q] & kPGPrioSend) || u.send[q].que.count() > u.send[q].sent) {
      m_env.sched->MarkPrio(u, q, kPGPrioSend, kPGSockWorkSend);
      return true;  // the higher priority goes first and hands the work back
    }
  }
  PGSocketSendSide &s = u.send[prio];
  if (u.peerFlags & 0x01) {
    if (s.pending & kPGPendReopen) {
      s.pending &= ~kPGPendReopen;
      sendMultiPathRange(u, prio, true, true);
    } else if (s.zeroWnd <= 16) {
      sendMultiPathRange(u, prio, false, false);
    } else {
      sendMultiPathSingle(u, prio, true);
    }
  } else if (s.pending & kPGPendReopen) {
    // The window opened again: what went while it was closed was refused,
    // and goes again now rather than one block per time-out.
    s.pending &= ~kPGPendReopen;
    sendMultiPathRange(u, prio, true, false);
  } else {
    sendMultiPathSingle(u, prio, s.zeroWnd > 16);
  }
  u.prioFlags[prio] &= ~kPGPrioResend;
  s.resendPasses = 0;
  prioTimerStart(u, prio, kPGPrioTimerResend);
  for (uint32_t p = 0; p < 4; ++p) {
    if (u.prioFlags[p] & kPGPrioResend) return false;
  }
  return true;
}

void CPGSocketBlocks::SendResetOnReply(PGSocketUnit &u) {
  for (uint32_t p = 0; p < 4; ++p) {
    PGSocketSendSide &s = u.send[p];
    const uint32_t resume = u.hasResume ? u.resume[p] : 0;
    // Blocks the peer already has count as acknowledged: they leave the
    // queue with their send results the way an ack takes them, so a full
    // event queue holds the rest of the results back rather than losing them
    // (the owner counts its confirmed bytes from them).
    uint32_t held = resume - s.headNo;
    if (!held || held > s.que.count()) {
      held = 0;
      s.headNo = resume;
    }
    s.heldTop = resume - 1;
    s.sent = s.acked = held;
    CPGSocketRepair::Reset(s);
    for (uint32_t k = 0; k < s.que.count(); ++k) {
      if (PGSocketBlock *b = s.que.at(k)) {
        m_env.paths->FlightLeave(u, *b);
        b->state &= ~(kPGBlkUnnumbered | kPGBlkSent | kPGBlkAcked | kPGBlkMissing | kPGBlkResent);
        if (k < held) b->state |= kPGBlkSent | kPGBlkAcked;
        b->resendRound = 0;
      }
    }
    if (held) m_env.sched->MarkPrio(u, p, kPGPrioAck, kPGSockWorkRecvAck);
    s.lastSendTick = m_env.tick->load();
    s.zeroWnd = 0;
    s.peerWnd = 0xFFFF;
    s.peerEdgeKnown = false;
    s.peerRoom = 0;
    s.sendBlocked = false;
    s.resendLimit = s.probeCounter = s.probeMark = s.countdown = s.outOfRange = 0;
    s.pending = 0;
    s.multiPath = false;
    s.path = kPGSockNoPath;
    s.sendWnd = std::max<uint32_t>(m_env.initWnd[p], 1);
    s.resendInterval = kPGSockResendPasses;
    prioTimerStop(u, p, kPGPrioTimerResend | kPGPrioTimerProbe);
    if (s.que.count()) m_env.sched->MarkPrio(u, p, kPGPrioSend, kPGSockWorkSend);
  }
  // Block numbers start anew: a probe in flight no longer names its block.
  for (PGSocketPath &path : u.paths) path.probeNo = kPGSockNoNumber;
}
