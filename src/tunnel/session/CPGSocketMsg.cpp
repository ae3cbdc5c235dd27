// Message send and receive queues: cutting a message into blocks, putting
// received blocks back together, the queue checks, the duplicate test and
// the drops.

#include <algorithm>
#include <cstring>

#include "CPGSocket.h"
#include "PGLog.h"
#include "PGWire.h"
#include "pgUtil.h"

namespace {

bool sameKind(const PGSessDataHead &a, const PGSessDataHead &b) {
  return a.method == b.method && a.object == b.object && a.param == b.param;
}

}  // namespace

void CPGSocket::sendKick(PGSocketUnit &u, uint32_t prio) {
  if (!(u.work & kPGSockWorkSend)) ++m_sched.SendWorkCount();
  m_sched.MarkPrio(u, prio, kPGPrioSend, kPGSockWorkSend);
  m_wake.Wake();
}

// The send pass for one priority run on the caller's thread, under the
// section lock: what the windows allow goes into the send-out queue, which
// the caller then sends itself. A unit that already waits for the dispatch
// thread's send pass, has acks to take in or blocks to repair first, or is
// not connected, is left to that thread (one sender per unit keeps the
// blocks in order and the share fair; repairs go before new blocks).
bool CPGSocket::sendNow(PGSocketUnit &u, uint32_t prio) {
  if (!m_options.callerSends || u.state != PGSockState::Connected ||
      (u.work & (kPGSockWorkSend | kPGSockWorkResend | kPGSockWorkRecvAck)))
    return false;
  for (uint32_t f : u.prioFlags) {
    if (f & kPGPrioResend) return false;
  }
  u.prioFlags[prio] |= kPGPrioSend;
  // Blocks left over (the share of this pass, a resend to go first) wait for
  // the dispatch thread's pass as before.
  const bool done = m_blocks.DispSend(u) && !(u.prioFlags[prio] & kPGPrioSend);
  // Work the pass found for the dispatch thread (a resend, a handshake).
  if (u.work) m_wake.Wake();
  return done;
}

// The acknowledgement pass of a unit whose owner freed ring slots, on the
// owner's thread (see sendNow).
bool CPGSocket::ackNow(PGSocketUnit &u, uint32_t prio) {
  u.prioFlags[prio] |= kPGPrioRecv;
  if (!m_options.callerSends || (u.work & kPGSockWorkAck)) return false;
  m_blocks.DispAck(u);
  if (u.work) m_wake.Wake();
  return true;
}

int CPGSocket::Send(unsigned sockId, PGSocketMsg *msg, unsigned sendFlags) {
  if (!m_initialised) return -5;
  if (!msg || (msg->uLen && !msg->pData)) return -4;
  SectionLock lock(*this, OutMode::Now);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  const uint32_t b = u->mdu ? u->mdu : m_mdu;
  const uint32_t prio = std::min<uint32_t>(msg->uPrio, 3);
  PGSocketSendSide &s = u->send[prio];
  const bool single = sendFlags & kPGSendSingle;
  if (!single) {
    const uint64_t blocks = (uint64_t(msg->uLen) + b - 1) / b;
    if (blocks > s.que.freeCount()) {
      sendKick(*u, prio);
      return 0;
    }
  }
  const uint8_t *data = static_cast<const uint8_t *>(msg->pData);
  uint32_t done = 0;
  PGSocketBlock *last = nullptr;
  bool failed = false;
  uint8_t flags = 0;
  if (sendFlags & kPGSendEncrypt) flags |= kPGBlockCrypt;
  if (sendFlags & kPGSendUser) flags |= kPGBlockUser;
  while (done < msg->uLen && s.que.freeCount()) {
    const uint32_t piece = std::min(b, msg->uLen - done);
    PGSocketBlock *blk = bufAlloc(data + done, piece, false);
    if (!blk) {
      failed = true;
      break;
    }
    blk->offset -= kPGSockBlockHead;
    blk->length += kPGSockBlockHead;
    const bool connected = u->state == PGSockState::Connected;
    blk->blockNo = connected ? s.headNo + s.que.count() : kPGSockNoNumber;
    blk->state = connected ? 0 : 1;
    blk->handle = msg->uHandle;
    PGSessDataHead h;
    h.flags = uint8_t(flags | (single ? kPGBlockSingle : 0));
    h.prio = uint8_t(prio);
    h.blockNo = blk->blockNo;
    h.object = msg->uObject;
    h.method = msg->usMethod;
    h.msgFlag = msg->usParam;
    h.param = msg->uValue;
    done += piece;
    if (!single && done == msg->uLen) h.flags |= kPGBlockLast;
    pgSessDataHeadEncode(h, blk->dgram(), kPGSessDataHeadSize);
    s.que.push(blk);
    last = blk;
  }
  if (failed) {
    if (!single && last) last->dgram()[2] |= kPGBlockLast;
    pgLogPrint(1, "CPGSocket::Send, alloc buffer failed");
  }
  if (done) {
    msg->uPrio = prio;
    msg->uWord = s.que.freeCount();
  }
  if (s.que.count() && !sendNow(*u, prio)) sendKick(*u, prio);
  return failed ? -1 : int(done);
}

uint32_t CPGSocket::receiveCheckPrio(PGSocketUnit &u, uint32_t prio, uint32_t object, uint32_t method) {
  PGSocketRecvSide &rs = u.recv[prio];
  uint32_t size = 0;
  PGSessDataHead prev;
  for (uint32_t k = 0;; ++k) {
    if (k >= rs.ready) return 0;
    if (k >= rs.que.count() || !rs.que.at(k)) {
      pgLogPrint(1, "Socket: ReceiveCheck, bad buffer. uSockInd=%u", u.index);
      return 0;
    }
    PGSocketBlock *blk = rs.que.at(k);
    const PGSessDataHead h = pgBlockHeadOf(blk->dgram());
    if (k == 0) {
      if (object && object != h.object) return 0;
      if (method <= 0xFFFE && method != h.method) return 0;
    } else if (!sameKind(prev, h)) {
      return size;
    }
    size += blk->length - kPGSockBlockHead;
    if (h.flags & (kPGBlockLast | kPGBlockSingle)) return size;
    prev = h;
  }
}

int CPGSocket::ReceiveCheck(unsigned int sockId, unsigned int *prio, unsigned int object,
                            unsigned int method) {
  if (!m_initialised) return -5;
  if (!prio) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  if (*prio <= 3) return int(receiveCheckPrio(*u, *prio, object, method));
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t size = receiveCheckPrio(*u, p, object, method);
    if (size) {
      *prio = p;
      return int(size);
    }
  }
  return 0;
}

void CPGSocket::takeRecvBlock(PGSocketRecvSide &rs) {
  ++rs.taken;
  --rs.ready;
  if (rs.announced) --rs.announced;
  ++rs.baseNo;
  PGSocketBlock *blk = rs.que.pop();
  if (!blk) pgLogPrint(1, "CPGSocket::BufFree: NULL");
  m_pool.Free(blk);
}

void CPGSocket::gather(PGSocketRecvSide &rs, const PGSessDataHead &first, uint32_t room) {
  const uint32_t look = std::min(rs.ready, kPGSockGatherMax);
  std::vector<PGSocketBlock *> taken, aside;
  uint32_t size = 0;
  bool stopped = false;
  for (uint32_t k = 0; k < look; ++k) {
    PGSocketBlock *blk = rs.que.at(k);
    const PGSessDataHead h = blk ? pgBlockHeadOf(blk->dgram()) : PGSessDataHead{};
    const uint32_t len = blk ? blk->length - kPGSockBlockHead : 0;
    if (!stopped && blk && (h.flags & kPGBlockSingle) && sameKind(h, first) && h.msgFlag == first.msgFlag) {
      if (size + len <= room) {
        size += len;
        taken.push_back(blk);
        continue;
      }
      stopped = true;
    }
    aside.push_back(blk);
  }
  if (taken.empty() || aside.empty()) return;
  uint32_t k = 0;
  for (PGSocketBlock *blk : taken) rs.que.at(k++) = blk;
  for (PGSocketBlock *blk : aside) rs.que.at(k++) = blk;
}

// Takes the blocks of the message at the head of a priority's receive queue
// into the caller's area: the bytes read, or -2/-3 (filter, nothing taken),
// -5 (queue fault) or -6 (did not fit; the rest of the message is taken and
// dropped). first gets the head of the first block.
int CPGSocket::receiveTake(PGSocketRecvSide &rs, PGSocketMsg &msg, unsigned mode, PGSessDataHead &first) {
  uint8_t *out = static_cast<uint8_t *>(msg.pData);
  uint32_t read = 0;
  bool overflow = false;
  for (uint32_t n = 0; rs.ready; ++n) {
    if (!rs.que.count() || !rs.que.at(0)) {
      pgLogPrint(1, "CPGSocket::Receive, no buffer in queue");
      return -5;
    }
    PGSocketBlock *blk = rs.que.at(0);
    const PGSessDataHead h = pgBlockHeadOf(blk->dgram());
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
      std::memcpy(out + read, blk->dgram() + kPGSockBlockHead, len);
      read += len;
    }
    takeRecvBlock(rs);
    if (n == 0 && (mode & 0x2) && (h.flags & kPGBlockSingle)) gather(rs, first, msg.uLen - read);
    if (h.flags & kPGBlockLast) break;
    if (!(h.flags & kPGBlockSingle) && !rs.ready) break;
  }
  return overflow ? -6 : int(read);
}

int CPGSocket::Receive(unsigned sockId, PGSocketMsg *msg, unsigned mode) {
  if (!m_initialised) return -5;
  if (!msg) return -4;
  SectionLock lock(*this, OutMode::Now);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -5;
  uint32_t prio = msg->uPrio;
  uint32_t size = 0;
  if (prio <= 3) {
    size = receiveCheckPrio(*u, prio, 0, 0xFFFF);
  } else {
    for (uint32_t p = 0; p < 4 && !size; ++p) {
      size = receiveCheckPrio(*u, p, 0, 0xFFFF);
      if (size) prio = p;
    }
  }
  if (!size) return 0;
  if (msg->uLen < size || !msg->pData) {
    lock.unlock();
    receiveDrop(sockId, prio, 0xFFFF, 0, 0, false);
    return -6;
  }
  PGSocketRecvSide &rs = u->recv[prio];
  PGSessDataHead first;
  const int result = receiveTake(rs, *msg, mode, first);
  if (result >= 0 || ((result == -3 || result == -2) && (mode & 0x1))) {
    msg->uHandle = 0;
    msg->uObject = first.object;
    msg->usMethod = first.method;
    msg->usParam = first.msgFlag;
    msg->uPrio = prio;
    msg->uValue = first.param;
    msg->uWord = rs.ready;
  }
  if (result > 0) rs.bytes += uint32_t(result);
  // There is work only when the peer was told the ring is full (it now
  // learns of the room) or more messages wait to be announced; the ack goes
  // from this thread, announcements from the dispatch thread.
  if ((rs.advFree == 0 && rs.que.freeCount()) || windowGrew(rs) || rs.ready > rs.announced) {
    if (!ackNow(*u, prio)) {
      m_sched.MarkPrio(*u, prio, kPGPrioRecv, kPGSockWorkAck);
      m_wake.Wake();
    }
  }
  return result;
}

void CPGSocket::receiveDropLocked(PGSocketUnit &u, uint32_t prio, uint32_t method, uint32_t object,
                                  uint32_t param, bool filter) {
  PGSocketRecvSide &rs = u.recv[prio];
  PGSessDataHead first;
  for (uint32_t n = 0; rs.ready; ++n) {
    if (!rs.que.count() || !rs.que.at(0)) {
      pgLogPrint(1, "Socket: ReceiveDrop, Null buffer. uSockInd=%u", u.index);
      break;
    }
    const PGSessDataHead h = pgBlockHeadOf(rs.que.at(0)->dgram());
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
    takeRecvBlock(rs);
    if (h.flags & (kPGBlockLast | kPGBlockSingle)) break;
  }
  m_sched.MarkPrio(u, prio, kPGPrioRecv, kPGSockWorkAck);
}

void CPGSocket::receiveDrop(unsigned sockId, uint32_t prio, uint32_t method, uint32_t object, uint32_t param,
                            bool filter) {
  {
    SectionLock lock(*this);
    PGSocketUnit *u = m_table.Unit(sockId);
    if (!u || prio > 3) return;
    receiveDropLocked(*u, prio, method, object, param, filter);
  }
  m_wake.Wake();
}

int CPGSocket::SendQueueFree(unsigned int sockId, unsigned int prio) {
  if (!m_initialised) return -5;
  if (prio > 3) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  return u ? int(u->send[prio].que.freeCount()) : -4;
}

int CPGSocket::SendQueueStat(unsigned int sockId, unsigned int prio, unsigned int *freeBytes,
                             unsigned int *pendBytes) {
  return queueStat(sockId, prio, false, freeBytes, pendBytes);
}

int CPGSocket::RecvQueueStat(unsigned int sockId, unsigned int prio, unsigned int *freeBytes,
                             unsigned int *pendBytes) {
  return queueStat(sockId, prio, true, freeBytes, pendBytes);
}

int CPGSocket::queueStat(unsigned sockId, unsigned prio, bool recv, unsigned *freeBytes,
                         unsigned *pendBytes) {
  if (!m_initialised) return -5;
  if (prio > 3) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  const auto fill = [&](const auto &que) {
    if (freeBytes) *freeBytes = que.freeCount() * m_mdu;
    if (pendBytes) *pendBytes = que.count() * m_mdu;
  };
  if (recv) {
    fill(u->recv[prio].que);
  } else {
    fill(u->send[prio].que);
  }
  return 0;
}

int CPGSocket::SendCheckDup(unsigned sockId, const PGSocketMsg *msg, unsigned sendFlags, unsigned cmpLen,
                            unsigned resumeOff) {
  if (!m_initialised) return -5;
  if (!msg || (sendFlags & kPGSendSingle) || resumeOff < cmpLen || msg->uPrio > 3) return -4;
  if (msg->uLen && !msg->pData) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  PGSocketSendSide &s = u->send[msg->uPrio];
  const uint8_t *data = static_cast<const uint8_t *>(msg->pData);
  for (uint32_t k = 0; k < s.que.count(); ++k) {
    PGSocketBlock *blk = s.que.at(k);
    if (!blk || blk->length != uint64_t(msg->uLen) + kPGSockBlockHead) continue;
    const PGSessDataHead h = pgBlockHeadOf(blk->dgram());
    if ((h.flags & kPGBlockSingle) || h.object != msg->uObject || h.method != msg->usMethod ||
        h.msgFlag != msg->usParam || h.param != msg->uValue)
      continue;
    const uint8_t *payload = blk->dgram() + kPGSockBlockHead;
    bool equal;
    if (cmpLen >= msg->uLen) {
      equal = std::memcmp(payload, data, msg->uLen) == 0;
    } else {
      equal = std::memcmp(payload, data, cmpLen) == 0;
      if (equal && resumeOff < msg->uLen)
        equal = std::memcmp(payload + resumeOff, data + resumeOff, msg->uLen - resumeOff) == 0;
    }
    if (equal) {
      sendKick(*u, msg->uPrio);
      return 0;
    }
  }
  return -4;
}

void CPGSocket::sendDrop(PGSocketUnit &u, uint32_t prio, bool byObject, uint32_t value) {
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
      m_pool.Free(blk);
    }
  }
}

int CPGSocket::SendDropByObject(unsigned sockId, unsigned prio, unsigned object) {
  if (!m_initialised) return -5;
  if (prio > 3 || object == 0) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  sendDrop(*u, prio, true, object);
  return 0;
}

int CPGSocket::SendDropByHandle(unsigned int sockId, unsigned int prio, unsigned int handle) {
  if (!m_initialised) return -5;
  if (prio > 3 || handle == 0) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  sendDrop(*u, prio, false, handle);
  return 0;
}

PGSocketBlock *CPGSocket::bufAlloc(const void *data, uint32_t length, bool headless) {
  return m_pool.Alloc(data, length, headless);
}

void CPGSocket::bufFree(PGSocketBlock *block) {
  m_pool.Free(block);
}
