// The layer's message calls: Send, Receive, the queue checks, the
// duplicate test and the drops, each under the section lock, on a session's
// message queues (CPGSocketMsgQueues); ReceiveCheck and SendQueueFree read
// the answers published at the lock's release (CPGSocketView) instead.

#include <algorithm>
#include <cstring>

#include "CPGSocket.h"
#include "PGLog.h"
#include "PGWire.h"
#include "pgUtil.h"

// Cuts the message into blocks of at most b bytes and queues them at one priority. Returns the
// bytes queued, which with kPGSendSingle may be fewer than uLen; 0 when a whole message finds no
// room; -1 when a buffer could not be had, even if earlier blocks were queued.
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
    // A message not sent as singles goes in whole or not at all. The count rounds up: 2500 bytes
    // at b = 1000 need 3499 / 1000 = 3 blocks. The sum is 64-bit so that a uLen near the 32-bit
    // limit cannot wrap to a small count.
    const uint64_t blocks = (uint64_t(msg->uLen) + b - 1) / b;
    if (blocks > s.que.freeCount()) {
      m_msgs.SendKick(*u, prio);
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
    PGSocketBlock *blk = m_msgs.BufAlloc(data + done, piece, false);
    if (!blk) {
      failed = true;
      break;
    }
    // Widens the block backwards over its head, so length counts head and payload from here on;
    // readers subtract kPGSockBlockHead to get the payload size.
    blk->offset -= kPGSockBlockHead;
    blk->length += kPGSockBlockHead;
    const bool connected = u->state == PGSockState::Connected;
    // Numbers follow queue positions: with headNo 10 and 3 blocks queued, the new one is 13. This
    // must be read before the push, which raises the count. Until the session is connected a block
    // carries no number.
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
    // The heads are already encoded, so the end mark is set in the bytes of the last queued block;
    // without it the shortened message would have no end.
    if (!single && last) last->dgram()[kPGSessDataHeadFlagsAt] |= kPGBlockLast;
    pgLogPrint(1, "CPGSocket::Send, alloc buffer failed");
  }
  if (done) {
    // Gives back the priority really used, after the clamp to 3, and the free blocks left, counted
    // before the send pass below.
    msg->uPrio = prio;
    msg->uWord = s.que.freeCount();
  }
  if (s.que.count() && !m_msgs.SendNow(*u, prio)) m_msgs.SendKick(*u, prio);
  return failed ? -1 : int(done);
}

int CPGSocket::ReceiveCheck(unsigned int sockId, unsigned int *prio, unsigned int object,
                            unsigned int method) {
  if (!m_initialised) return -5;
  if (!prio) return -4;
  return m_view.RecvHead(sockId, prio, object, method);
}

int CPGSocket::Receive(unsigned sockId, PGSocketMsg *msg, unsigned mode) {
  if (!m_initialised) return -5;
  if (!msg) return -4;
  // The blocks taken out of the queue, copied into the caller's area once
  // the section lock is released (a list per thread: no allocation once
  // warm; Receive does not call itself).
  thread_local std::vector<PGSocketBlock *> taken;
  taken.clear();
  uint32_t copy = 0;
  const int result = receiveTake(sockId, msg, mode, taken, copy);
  if (taken.empty()) return result;
  CPGSocketMsgQueues::ReceiveCopy(taken, copy, msg->pData);
  m_pool.Return(taken.data(), taken.size());
  // Lowered only after the blocks are back in the pool. It pairs with the increment in
  // receiveTake, made just when blocks were taken, so the early return above must not touch it.
  m_copying.fetch_sub(1, std::memory_order_release);
  return result;
}

int CPGSocket::receiveTake(unsigned sockId, PGSocketMsg *msg, unsigned mode,
                           std::vector<PGSocketBlock *> &taken, uint32_t &copy) {
  SectionLock lock(*this, OutMode::Now);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -5;
  uint32_t prio = msg->uPrio;
  uint32_t size = 0;
  // A uPrio above 3 means any queue: they are tried from 0 upwards, and the first with a complete
  // message wins.
  if (prio <= 3) {
    size = m_msgs.ReceiveCheckPrio(*u, prio, 0, 0xFFFF);
  } else {
    for (uint32_t p = 0; p < 4 && !size; ++p) {
      size = m_msgs.ReceiveCheckPrio(*u, p, 0, 0xFFFF);
      if (size) prio = p;
    }
  }
  if (!size) return 0;
  if (msg->uLen < size || !msg->pData) {
    // receiveDrop takes the section lock itself, so it is released first. The message that does
    // not fit is lost to the caller, not kept for a retry.
    lock.unlock();
    receiveDrop(sockId, prio, 0xFFFF, 0, 0, false);
    return -6;
  }
  PGSocketRecvSide &rs = u->recv[prio];
  PGSessDataHead first;
  const int result = m_msgs.ReceiveTake(rs, *msg, mode, first, taken, copy);
  if (!taken.empty()) m_copying.fetch_add(1, std::memory_order_relaxed);
  // With mode bit 0x1 a filter mismatch (-2 or -3) also fills in the head's fields, so the caller
  // learns what waits although nothing was taken.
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
    // AckNow sets the priority's flag but refuses when caller sends are off or an ack pass is
    // already marked; the dispatch thread then does it.
    if (!m_msgs.AckNow(*u, prio)) {
      m_sched.MarkPrio(*u, prio, kPGPrioRecv, kPGSockWorkAck);
      m_wake.Wake();
    }
  }
  return result;
}

void CPGSocket::receiveDrop(unsigned sockId, uint32_t prio, uint32_t method, uint32_t object, uint32_t param,
                            bool filter) {
  {
    SectionLock lock(*this);
    PGSocketUnit *u = m_table.Unit(sockId);
    if (!u || prio > 3) return;
    m_msgs.ReceiveDropLocked(*u, prio, method, object, param, filter);
  }
  // Woken after the inner scope has released the lock; an unknown session or a bad priority
  // returns before this.
  m_wake.Wake();
}

int CPGSocket::SendQueueFree(unsigned int sockId, unsigned int prio) {
  if (!m_initialised) return -5;
  if (prio > 3) return -4;
  return m_view.SendFree(sockId, prio);
}

int CPGSocket::SendQueueStat(unsigned int sockId, unsigned int prio, unsigned int *freeBytes,
                             unsigned int *pendBytes) {
  return queueStat(sockId, prio, false, freeBytes, pendBytes);
}

int CPGSocket::RecvQueueStat(unsigned int sockId, unsigned int prio, unsigned int *freeBytes,
                             unsigned int *pendBytes) {
  return queueStat(sockId, prio, true, freeBytes, pendBytes);
}

// Either result pointer may be null. Sizes are whole blocks times m_mdu, so a part-filled block
// counts in full: 3 waiting blocks at 1000 read as 3000.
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

// Returns 0 when an equal message is still queued, sent blocks included, and -4 when none is.
// Bytes from cmpLen up to resumeOff are not compared: with 16, 20 and uLen 100, bytes 0-15 and
// 20-99 must match.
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
    // Only a block holding exactly uLen payload bytes qualifies, so a message cut into several
    // blocks is not found as a whole.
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
      // The length test comes first because uLen - resumeOff is unsigned and would wrap when
      // resumeOff lies past the end.
      if (equal && resumeOff < msg->uLen)
        equal = std::memcmp(payload + resumeOff, data + resumeOff, msg->uLen - resumeOff) == 0;
    }
    if (equal) {
      // The copy already queued is pushed along in place of a new one.
      m_msgs.SendKick(*u, msg->uPrio);
      return 0;
    }
  }
  return -4;
}

// Returns 0 even when nothing matched. A message whose first block was already sent stays whole,
// so the peer can complete it.
int CPGSocket::SendDropByObject(unsigned sockId, unsigned prio, unsigned object) {
  if (!m_initialised) return -5;
  if (prio > 3 || object == 0) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  m_msgs.SendDrop(*u, prio, true, object);
  return 0;
}

// The handle is matched against the one Send stored beside the block; it is not part of the
// encoded head. Otherwise this works like the drop by object.
int CPGSocket::SendDropByHandle(unsigned int sockId, unsigned int prio, unsigned int handle) {
  if (!m_initialised) return -5;
  if (prio > 3 || handle == 0) return -4;
  SectionLock lock(*this);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return -4;
  m_msgs.SendDrop(*u, prio, false, handle);
  return 0;
}
