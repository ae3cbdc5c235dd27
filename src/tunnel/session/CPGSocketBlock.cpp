// Blocks on the wire: numbering, encryption, delivery in order and
// acknowledgements.
//
// This is the plain form that the session needs to carry messages: a
// receiver takes blocks only in order and acknowledges the next number it
// expects; a sender hands every queued block to the wire, releases blocks
// below an acknowledged number, and sends again what is still unacknowledged
// after 500 ms. Windows, ranges and pacing plug in here.

#include <algorithm>
#include <cstring>

#include "CPGSocket.h"
#include "PGLog.h"
#include "PGWire.h"
#include "PGWireSession.h"

int CPGSocket::sendBlock(PGSocketUnit &u, PGSocketBlock &block, uint32_t prio) {
  uint8_t *d = block.dgram();
  d[2] = uint8_t((d[2] & ~(kPGBlockAckReq | kPGBlockNoAck)) | kPGBlockAckReq);
  pgWirePut32(d + 4, u.cookieRemote);
  pgWirePut32(d + 8, block.blockNo);
  block.state &= ~1u;
  if (!(d[2] & kPGBlockCrypt)) {
    const int r = transportSend(u, block.data.get(), block.capacity, block.length, u.curPath, 0);
    if (r > 0) u.send[prio].bytes += block.length - kPGSockBlockHead;
    return r > 0 ? 1 : -1;
  }
  if (!u.crypto || !m_crypto.IsKeyed(u.crypto)) {
    markWork(u, kPGSockWorkEncQ);
    return 0;
  }
  const uint32_t plain = block.length - kPGSockBlockHead;
  const uint32_t pad = uint32_t(pgSessPadCount(plain));
  uint8_t *out = m_encryptBuf.data() + kPGSockHeadroom;
  std::memcpy(out, d, kPGSockBlockHead + plain);
  std::memset(out + kPGSockBlockHead + plain, 0, pad);
  if (plain + pad &&
      !m_crypto.Encrypt(u.crypto, out + kPGSockBlockHead, out + kPGSockBlockHead, plain + pad)) {
    markWork(u, kPGSockWorkEncQ);
    return 0;
  }
  out[kPGSockBlockHead + plain + pad] = uint8_t(pad);
  const uint32_t length = kPGSockBlockHead + plain + pad + 1;
  const int r = transportSend(u, m_encryptBuf.data(), uint32_t(m_encryptBuf.size()), length, u.curPath, 0);
  if (r > 0) u.send[prio].bytes += plain;
  return r > 0 ? 1 : -1;
}

bool CPGSocket::dispSend(PGSocketUnit &u) {
  if (u.state != PGSockState::Connected) return true;
  for (uint32_t p = 0; p < 4; ++p) {
    if (!(u.prioFlags[p] & kPGPrioSend)) continue;
    u.prioFlags[p] &= ~kPGPrioSend;
    PGSocketSendSide &s = u.send[p];
    while (s.sent < s.que.count()) {
      PGSocketBlock *blk = s.que.at(s.sent);
      if (!blk) break;
      blk->blockNo = s.headNo + s.sent;
      if (sendBlock(u, *blk, p) <= 0) break;
      ++s.sent;
    }
    if (s.que.count()) setTimer(u, kPGTimerResend);
  }
  return true;
}

bool CPGSocket::dispResend(PGSocketUnit &u) {
  for (uint32_t p = 0; p < 4; ++p) {
    if (!(u.prioFlags[p] & kPGPrioResend)) continue;
    u.prioFlags[p] &= ~kPGPrioResend;
    u.send[p].sent = 0;
    u.send[p].idlePasses = 0;
    if (u.send[p].que.count()) markPrio(u, p, kPGPrioSend, kPGSockWorkSend);
  }
  return true;
}

void CPGSocket::sendResetOnReply(PGSocketUnit &u) {
  const unsigned sockId = idOf(indexOf(u), u);
  for (uint32_t p = 0; p < 4; ++p) {
    PGSocketSendSide &s = u.send[p];
    const uint32_t resume = u.hasResume ? u.resume[p] : 0;
    const uint32_t held = resume - s.headNo;  // blocks the peer already has
    if (held && held <= s.que.count()) {
      for (uint32_t k = 0; k < held; ++k) {
        PGSocketBlock *blk = s.que.pop();
        if (!blk) continue;
        const PGBlockHead h = pgBlockHeadRead(blk->dgram());
        s.msgBytes += blk->length - kPGSockBlockHead;
        if (h.flags & (kPGBlockLast | kPGBlockSingle)) {
          PGSocketEvent ev{kPGSockEvSendResult, {p, h.method, s.msgBytes, blk->handle}, u.param, 0, sockId};
          eventPush(ev);
          s.msgBytes = 0;
        }
        m_pool.Free(blk);
      }
    }
    s.headNo = resume;
    s.sent = 0;
    s.idlePasses = 0;
    if (s.que.count()) markPrio(u, p, kPGPrioSend, kPGSockWorkSend);
  }
}

int CPGSocket::recvData(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path) {
  PGSessData parsed;
  if (!pgSessDataDecode(dg, len, parsed)) {
    pgLogPrint(3, "CPGSocket::RecvData: Data size too short");
    drop();
    return 0;
  }
  const PGBlockHead h = pgBlockHeadRead(dg);
  PGSocketUnit *u = unitOf(sockId);
  if (!u) {
    if (sockId == 0 && !m_mode && len <= kPGSockBlockMax && !(h.flags & kPGBlockCrypt))
      return newAlloc(src, 0, nullptr, 0, path, dg, len) ? 1 : 0;
    drop();
    return 0;
  }
  if ((u->hsFlags & kPGHsQueryOwed) || (u->options & kPGOptRestartOnParam) ||
      pgWireGet32(dg + 4) != u->cookieLocal) {
    drop();  // owed an InitR, still preparing, or not our session
    return 0;
  }
  PGSocketRecvSide &rs = u->recv[h.prio];
  markPrio(*u, h.prio, kPGPrioRecv, kPGSockWorkAck);
  if (h.blockNo != rs.baseNo + rs.que.count() || !rs.que.freeCount()) return 1;
  const uint8_t *block = dg;
  uint32_t blockLen = len;
  if (h.flags & kPGBlockCrypt) {
    std::size_t cipher = 0, plain = 0;
    if (!pgSessEncryptedLengths(dg, len, cipher, plain) || cipher % 16 != 0) {
      drop();  // a bad pad or length: refused without asking for a new key
      return 1;
    }
    uint8_t *out = m_encryptBuf.data();
    std::memcpy(out, dg, kPGSockBlockHead);
    if (cipher && (!u->crypto || !m_crypto.Decrypt(u->crypto, dg + kPGSockBlockHead, out + kPGSockBlockHead,
                                                   uint32_t(cipher)))) {
      markWork(*u, kPGSockWorkEncQ);
      drop();
      return 1;
    }
    block = out;
    blockLen = uint32_t(kPGSockBlockHead + plain);
  }
  PGSocketBlock *blk = m_pool.Alloc(block, blockLen, true);
  if (!blk) {
    drop();
    return 1;
  }
  rs.que.push(blk);
  ++rs.ready;
  rs.bytes += blockLen - kPGSockBlockHead;
  u->recvStamp = m_second;
  markPrio(*u, h.prio, kPGPrioDeliver, kPGSockWorkRecvData);
  return 1;
}

bool CPGSocket::dispRecvData(PGSocketUnit &u) {
  const unsigned sockId = idOf(indexOf(u), u);
  bool done = true;
  for (uint32_t p = 0; p < 4; ++p) {
    if (!(u.prioFlags[p] & kPGPrioDeliver)) continue;
    u.prioFlags[p] &= ~kPGPrioDeliver;
    PGSocketRecvSide &rs = u.recv[p];
    bool started = false;
    PGBlockHead first;
    for (uint32_t k = rs.announced; k < rs.ready && k < rs.que.count(); ++k) {
      PGSocketBlock *blk = rs.que.at(k);
      if (!blk) break;
      const PGBlockHead h = pgBlockHeadRead(blk->dgram());
      if (!started) {
        first = h;
        started = true;
      }
      if (!(h.flags & (kPGBlockLast | kPGBlockSingle))) continue;
      PGSocketEvent ev{kPGSockEvMessage, {p, first.method, first.object, first.param}, u.param, 0, sockId};
      if (!eventPush(ev)) {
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

bool CPGSocket::dispAck(PGSocketUnit &u) {
  for (uint32_t p = 0; p < 4; ++p) {
    if (!(u.prioFlags[p] & kPGPrioRecv)) continue;
    u.prioFlags[p] &= ~kPGPrioRecv;
    if (u.state != PGSockState::Connected && !u.cookieRemote) continue;
    PGSocketRecvSide &rs = u.recv[p];
    PGSessAck a;
    a.prio = uint8_t(p);
    a.recvCookie = u.cookieRemote;
    a.ackNo = rs.baseNo + rs.que.count();
    a.freeSlots = uint16_t(std::min<uint32_t>(rs.que.freeCount(), 0xFFFF));
    a.longForm = u.peerFlags & 0x01;
    uint8_t mem[kPGSockHeadroom + kPGSessAckLongSize + 32] = {};
    const std::size_t n = pgSessAckEncode(a, mem + kPGSockHeadroom, kPGSessAckLongSize);
    if (n) transportSend(u, mem, sizeof(mem), uint32_t(n), u.curPath, 0);
  }
  return true;
}

int CPGSocket::recvAck(const uint8_t *dg, uint32_t len, uint32_t sockId) {
  PGSessAck a;
  if (!pgSessAckDecode(dg, len, a)) {
    pgLogPrint(3, "CPGSocket::RecvAck: Data size too short");
    drop();
    return 0;
  }
  PGSocketUnit *u = unitOf(sockId);
  if (!u || a.recvCookie != u->cookieLocal || (u->hsFlags & kPGHsQueryOwed) ||
      (u->options & kPGOptRestartOnParam)) {
    drop();
    return 0;
  }
  PGSocketSendSide &s = u->send[a.prio];
  const uint32_t n = a.ackNo - s.headNo;
  if (n == 0 || n > s.sent) return 0;
  for (uint32_t k = 0; k < n; ++k) {
    PGSocketBlock *blk = s.que.pop();
    if (!blk) continue;
    const PGBlockHead h = pgBlockHeadRead(blk->dgram());
    s.msgBytes += blk->length - kPGSockBlockHead;
    if (h.flags & (kPGBlockLast | kPGBlockSingle)) {
      PGSocketEvent ev{kPGSockEvSendResult, {a.prio, h.method, s.msgBytes, blk->handle}, u->param, 0, sockId};
      eventPush(ev);
      s.msgBytes = 0;
    }
    m_pool.Free(blk);
  }
  s.headNo = a.ackNo;
  s.sent -= n;
  s.idlePasses = 0;
  if (s.que.count() > s.sent) markPrio(*u, a.prio, kPGPrioSend, kPGSockWorkSend);
  return 1;
}
