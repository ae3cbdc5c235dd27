// A session's message queues (see CPGSocketMsgQueues.h).

#include "CPGSocketMsgQueues.h"

#include <algorithm>
#include <cstring>
#include "PGLog.h"
#include "PGWire.h"
#include "pgUtil.h"

namespace {

bool sameKind(const PGSessDataHead &a, const PGSessDataHead &b) {
  return a.method == b.method && a.object == b.object && a.param == b.param;
}

}  // namespace

void CPGSocketMsgQueues::SendKick(PGSocketUnit &u, uint32_t prio) {
  if (!(u.work & kPGSockWorkSend)) ++m_env.sched->SendWorkCount();
  m_env.sched->MarkPrio(u, prio, kPGPrioSend, kPGSockWorkSend);
  m_env.wake->Wake();
}

// The send pass for one priority run on the caller's thread, under the
// section lock: what the windows allow goes into the send-out queue, which
// the caller then sends itself. A unit that already waits for the dispatch
// thread's send pass, has acks to take in or blocks to repair first, or is
// not connected, is left to that thread (one sender per unit keeps the
// blocks in order and the share fair; repairs go before new blocks).
bool CPGSocketMsgQueues::SendNow(PGSocketUnit &u, uint32_t prio) {
  if (!m_env.callerSends || u.state != PGSockState::Connected ||
      (u.work & (kPGSockWorkSend | kPGSockWorkResend | kPGSockWorkRecvAck)))
    return false;
  for (uint32_t f : u.prioFlags) {
    if (f & kPGPrioResend) return false;
  }
  u.prioFlags[prio] |= kPGPrioSend;
  // Blocks left over (the share of this pass, a resend to go first) wait for
  // the dispatch thread's pass as before.
  const bool done = m_env.blocks->DispSend(u) && !(u.prioFlags[prio] & kPGPrioSend);
  // Work the pass found for the dispatch thread (a resend, a handshake).
  if (u.work) m_env.wake->Wake();
  return done;
}

// The acknowledgement pass of a unit whose owner freed ring slots, on the
// owner's thread (see sendNow).
bool CPGSocketMsgQueues::AckNow(PGSocketUnit &u, uint32_t prio) {
  u.prioFlags[prio] |= kPGPrioRecv;
  if (!m_env.callerSends || (u.work & kPGSockWorkAck)) return false;
  m_env.blocks->DispAck(u);
  if (u.work) m_env.wake->Wake();
  return true;
}

uint32_t CPGSocketMsgQueues::ReceiveCheckPrio(PGSocketUnit &u, uint32_t prio, uint32_t object,
                                              uint32_t method) {
  PGSessDataHead first;
  const uint32_t size = HeadMessage(u, prio, first);
  if (!size || (object && object != first.object) || (method <= 0xFFFE && method != first.method)) return 0;
  return size;
}

uint32_t CPGSocketMsgQueues::HeadMessage(PGSocketUnit &u, uint32_t prio, PGSessDataHead &first) {
  PGSocketRecvSide &rs = u.recv[prio];
  uint32_t size = 0;
  for (uint32_t k = 0;; ++k) {
    if (k >= rs.ready) return 0;
    if (k >= rs.que.count() || !rs.que.at(k)) {
      pgLogPrint(1, "Socket: ReceiveCheck, bad buffer. uSockInd=%u", u.index);
      return 0;
    }
    PGSocketBlock *blk = rs.que.at(k);
    const PGSessDataHead &h = blk->head;
    if (k == 0) {
      first = h;
    } else if (!sameKind(first, h)) {
      return size;
    }
    size += blk->length - kPGSockBlockHead;
    if (h.flags & (kPGBlockLast | kPGBlockSingle)) return size;
  }
}

PGSocketBlock *CPGSocketMsgQueues::takeRecvBlock(PGSocketRecvSide &rs) {
  ++rs.taken;
  --rs.ready;
  if (rs.announced) --rs.announced;
  ++rs.baseNo;
  PGSocketBlock *blk = rs.que.pop();
  if (!blk) pgLogPrint(1, "CPGSocket::BufFree: NULL");
  return blk;
}

// Moves the complete single blocks of first's kind that fit in room, in
// their order and up to the first that does not, to the head of the queue,
// ahead of the blocks they passed, which keep their order behind them. Every
// complete block is looked at: the transfers of a peer share the queue and
// their blocks interleave in runs, so one transfer's next run lies past the
// runs of all the others. Only the positions up to the last block moved are
// written. A block marked last ends the gathering (the take stops there).
// The takes of the moved blocks count announced down one each; it is set
// so that it then still counts the announced blocks they passed, which an
// event has named already, and no more (a block counted as announced that
// was not would never be named).
void CPGSocketMsgQueues::gather(PGSocketRecvSide &rs, const PGSessDataHead &first, uint32_t room) {
  std::vector<PGSocketBlock *> &moved = m_gathered;
  moved.clear();
  uint32_t size = 0, end = 0, below = 0;
  for (uint32_t k = 0; k < rs.ready; ++k) {
    PGSocketBlock *blk = rs.que.at(k);
    if (!blk || !(blk->head.flags & kPGBlockSingle) || !sameKind(blk->head, first) ||
        blk->head.msgFlag != first.msgFlag)
      continue;
    const uint32_t len = blk->length - kPGSockBlockHead;
    if (size + len > room) break;
    size += len;
    moved.push_back(blk);
    end = k + 1;
    if (k < rs.announced) ++below;
    if (blk->head.flags & kPGBlockLast) break;
  }
  const uint32_t count = uint32_t(moved.size());
  if (count == end) return;  // already at the head, in order
  std::size_t left = count;
  uint32_t to = end;
  for (uint32_t k = end; k-- > 0;) {
    PGSocketBlock *blk = rs.que.at(k);
    if (left && blk == moved[left - 1]) {
      --left;
      continue;
    }
    rs.que.at(--to) = blk;
  }
  for (uint32_t k = 0; k < count; ++k) rs.que.at(k) = moved[k];
  rs.announced = rs.announced - below + count;
}

// Takes the blocks of the message at the head of a priority's receive queue
// out of it: the bytes they bring to the caller's area, or -2/-3 (filter,
// nothing taken), -5 (queue fault) or -6 (did not fit; the rest of the
// message is taken and dropped). first gets the head of the first block;
// taken the blocks, those to copy first (copy of them).
int CPGSocketMsgQueues::ReceiveTake(PGSocketRecvSide &rs, PGSocketMsg &msg, unsigned mode,
                                    PGSessDataHead &first, std::vector<PGSocketBlock *> &taken,
                                    uint32_t &copy) {
  uint32_t read = 0;
  copy = 0;
  bool overflow = false;
  for (uint32_t n = 0; rs.ready; ++n) {
    if (!rs.que.count() || !rs.que.at(0)) {
      pgLogPrint(1, "CPGSocket::Receive, no buffer in queue");
      return -5;
    }
    PGSocketBlock *blk = rs.que.at(0);
    const PGSessDataHead h = blk->head;
    const uint32_t len = blk->length - kPGSockBlockHead;
    if (n == 0) {
      first = h;
      if (msg.uObject && msg.uObject != h.object) return -3;
      if (msg.usMethod != 0xFFFF && msg.usMethod != h.method) {
        pgLogDebug("CPGSocket::Receive uMethod not match");
        return -2;
      }
    } else if (!sameKind(first, h)) {
      break;
    }
    if (overflow || read + len > msg.uLen) {
      if (h.flags & kPGBlockSingle) break;  // a later single block waits for the next call
      overflow = true;
    } else {
      read += len;
      ++copy;
    }
    taken.push_back(takeRecvBlock(rs));
    if (n == 0 && (mode & 0x2) && (h.flags & kPGBlockSingle) && !(h.flags & kPGBlockLast))
      gather(rs, first, msg.uLen - read);
    if (h.flags & kPGBlockLast) break;
    if (!(h.flags & kPGBlockSingle) && !rs.ready) break;
  }
  return overflow ? -6 : int(read);
}

void CPGSocketMsgQueues::ReceiveCopy(const std::vector<PGSocketBlock *> &taken, uint32_t copy, void *area) {
  uint8_t *out = static_cast<uint8_t *>(area);
  for (uint32_t k = 0; k < copy; ++k) {
    PGSocketBlock *blk = taken[k];
    const uint32_t len = blk->length - kPGSockBlockHead;
    std::memcpy(out, blk->dgram() + kPGSockBlockHead, len);
    out += len;
  }
}

void CPGSocketMsgQueues::ReceiveDropLocked(PGSocketUnit &u, uint32_t prio, uint32_t method, uint32_t object,
                                           uint32_t param, bool filter) {
  PGSocketRecvSide &rs = u.recv[prio];
  PGSessDataHead first;
  for (uint32_t n = 0; rs.ready; ++n) {
    if (!rs.que.count() || !rs.que.at(0)) {
      pgLogPrint(1, "Socket: ReceiveDrop, Null buffer. uSockInd=%u", u.index);
      break;
    }
    const PGSessDataHead h = rs.que.at(0)->head;
    if (n == 0) {
      if (filter &&
          ((method <= 0xFFFE && method != h.method) || (object && object != h.object) || param != h.param))
        break;
      first = h;
    } else if (!sameKind(first, h)) {
      break;
    }
    pgLogDebug("CPGSocket::ReceiveDrop 2, uSockInd=%u, uPrio=%u, uMethod=%u, uObject=%u, uDataSize=%u",
               u.index, prio, h.method, h.object, rs.que.at(0)->length - kPGSockBlockHead);
    m_env.pool->Free(takeRecvBlock(rs));
    if (h.flags & (kPGBlockLast | kPGBlockSingle)) break;
  }
  m_env.sched->MarkPrio(u, prio, kPGPrioRecv, kPGSockWorkAck);
}

void CPGSocketMsgQueues::SendDrop(PGSocketUnit &u, uint32_t prio, bool byObject, uint32_t value) {
  PGSocketSendSide &s = u.send[prio];
  const uint32_t total = s.que.count();
  if (s.sent >= total) return;
  bool keepRest = false;  // the rest of a message whose head was already sent
  for (uint32_t k = 0; k < total; ++k) {
    PGSocketBlock *blk = s.que.pop();
    if (!blk) break;
    const PGSessDataHead h = pgBlockHeadOf(blk->dgram());
    const bool wired = k < s.sent;
    const bool ends = h.flags & (kPGBlockLast | kPGBlockSingle);
    bool keep = wired || keepRest;
    keepRest = (wired || keepRest) && !ends;
    if (!keep) {
      const bool match = byObject ? h.object == value : blk->handle == value;
      keep = !match;
      if (match && byObject)
        pgLogDebug("CPGSocket::SendDrop: uSockInd=%u, uPrio=%u, uObject=%u", u.index, prio, value);
    }
    if (keep) {
      s.que.push(blk);
    } else {
      m_env.pool->Free(blk);
    }
  }
}

PGSocketBlock *CPGSocketMsgQueues::BufAlloc(const void *data, uint32_t length, bool headless) {
  return m_env.pool->Alloc(data, length, headless);
}

void CPGSocketMsgQueues::BufFree(PGSocketBlock *block) {
  m_env.pool->Free(block);
}
