// The file class's control messages between the two peers (layouts in
// CPGClassFile.h) and the receive dispatch.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PGWire.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/class/CPGClassFileRec.h"

namespace {

// A size as 4 bytes, or 24 bytes (low, high, 16 zero) toward a 64-bit peer.
unsigned int sizeMsg(uint8_t *out, uint64_t size, bool wide) {
  // The writer is told it has 24 bytes, so out must have that much room even when the narrow form
  // is wanted. For a wide peer a size of 0x100000002 goes out as low word 2, high word 1, then the
  // 16 zero bytes.
  PGWireWriter w(out, 24);
  w.u32(uint32_t(size));
  if (!wide) return unsigned(w.written());
  w.u32(uint32_t(size >> 32));
  w.zeros(16);
  return unsigned(w.written());
}

// Reads back what sizeMsg wrote. The length alone tells the two forms apart: below 24 bytes the
// high word stays 0.
uint64_t sizeOf(const uint8_t *data, unsigned int len) {
  PGWireReader r(data, len);
  uint32_t lo = 0, hi = 0;
  r.u32(lo);
  if (len >= 24) r.u32(hi);
  return (uint64_t(hi) << 32) | lo;
}

// Parses the decimal high half of a 64-bit number and returns it already shifted, so "2" gives
// 8589934592, ready to be or-ed with the low half. Empty text succeeds but leaves *out untouched,
// so the caller must set it beforehand. Ten characters suffice because 4294967295 has ten digits;
// trailing characters or a larger value are refused.
bool decimalHigh(const std::string &text, uint64_t *out) {
  if (text.empty()) return true;
  if (text.size() > 10) return false;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (!end || *end || v > 0xFFFFFFFFull) return false;
  *out = v << 32;
  return true;
}

}  // namespace

// Sends one control message (priority 0, 5 s send time-out, the session as
// its parameter) to the record's peer, or the object's group; 0, or 1 when
// no multicast was had, 14 when the send failed. keepMcast keeps the
// multicast (the caller frees it later).
unsigned int CPGClassFile::sendControl(Rec &r, unsigned int method, unsigned int flag, const void *data,
                                       unsigned int len, bool toGroup, unsigned int *keepMcast) {
  const unsigned int peer = r.peer;
  // A record that has no peer yet can address nobody in particular, so its message goes to the
  // group even if toGroup is false.
  const bool group = toGroup || !peer;
  const unsigned int mcast =
      m_proc->MCastAlloc(r.object, method, 0, group ? nullptr : &peer, group ? 0 : 1, 0, 5, r.session);
  if (!mcast) return 1;
  const int sent = m_proc->MCastSend(mcast, flag, data, len, 0, 0);
  // On failure the multicast is freed here and *keepMcast is left unwritten, so the caller has
  // nothing to release.
  if (sent != 0) {
    m_proc->MCastFree(mcast);
    return 14;
  }
  if (keepMcast)
    *keepMcast = mcast;
  else
    m_proc->MCastFree(mcast);
  return 0;
}

// Asks the group to start a transfer. The fixed part is 44 bytes: two low words, three single
// bytes and 33 zeros. The peer's path follows, then the high words as decimal text, which
// recvStartRequest treats as optional.
unsigned int CPGClassFile::sendStartRequest(Rec &r) {
  uint8_t msg[44 + 340] = {};
  PGWireWriter w(msg, sizeof(msg));
  w.u32(uint32_t(r.offset));
  w.u32(uint32_t(r.reqSize));
  w.u8((r.request & 0xF) ? 1 : 0);
  w.u8(0);
  w.u8(1);
  w.zeros(33);
  w.str(r.peerPath);
  w.str(std::to_string(uint32_t(r.offset >> 32)));
  w.str(std::to_string(uint32_t(r.reqSize >> 32)));
  // The path has variable length, so the writer's state is checked before sending; a request that
  // did not fit is reported as 14 and not sent cut short.
  if (!w.ok()) return 14;
  unsigned int mcast = 0;
  const unsigned int err = sendControl(r, kPGFileMsgStartReq, 0, msg, unsigned(w.written()), true, &mcast);
  if (err) {
    pgLogPrint(1, "CPGClassFile::HelperSendStartRequest, MCastSend failed, uPrivID=%u", r.index);
    return 14;
  }
  // The start request's multicast stays until its final send result.
  (void)mcast;
  return 0;
}

// Finds a start reply still open on the object by walking its multicasts from the one
// ObjectGetInfo gives. Returns 0 if there is none; the guard ends the walk after 4096 steps even
// if the chain does not.
unsigned int CPGClassFile::startReplyMcast(Rec &r) {
  unsigned int mcast = 0;
  if (!m_proc->ObjectGetInfo(r.object, nullptr, nullptr, nullptr, &mcast)) return 0;
  for (int guard = 0; mcast && guard < 4096; ++guard) {
    unsigned int method = 0xFFFF;
    if (m_proc->MCastGetInfo(mcast, nullptr, &method, nullptr, nullptr, nullptr) &&
        method == kPGFileMsgStartRep)
      return mcast;
    mcast = m_proc->MCastEnum(mcast, 0);
  }
  return 0;
}

// Answers a start request, looking up the open reply when mcast is 0. An error goes out as 4 bytes
// with flag 1, a success as the size with flag 0, and recvStartReply tells them apart by that
// flag. If the send fails the multicast is not freed, so startReplyMcast can still find it.
bool CPGClassFile::sendStartReply(Rec &r, unsigned int mcast, unsigned int error) {
  if (!mcast) mcast = startReplyMcast(r);
  if (!mcast) return false;
  uint8_t msg[24] = {};
  unsigned int len;
  if (error) {
    PGWireWriter w(msg, 4);
    w.u32(error);
    len = 4;
  } else {
    len = sizeMsg(msg, r.reqSize, (r.status & kPGFileSta64) != 0);
  }
  if (m_proc->MCastSend(mcast, error ? 1 : 0, msg, len, 0, 0) != 0) return false;
  m_proc->MCastFree(mcast);
  if (!error) {
    trace(r, "CPGClassFile::HelperSendStartReply, uPrivID=%u, Path=%s", r.index, r.path.c_str());
    // An accepted start sets the start work going on this side too; a refusal leaves the dispatch
    // bits alone.
    m_proc->ObjectDispSet(r.object, kPGFileDispStart);
  }
  return true;
}

void CPGClassFile::sendSize(Rec &r, unsigned int method, uint64_t size) {
  uint8_t msg[24];
  const unsigned int len = sizeMsg(msg, size, (r.status & kPGFileSta64) != 0);
  if (sendControl(r, method, 0, msg, len, false, nullptr))
    pgLogPrint(1, "CPGClassFile: HelperSendStop, MCastSend failed, uPrivID=%u, Path=%s", r.index,
               r.path.c_str());
}

void CPGClassFile::sendPause(Rec &r, unsigned int method, unsigned int flag) {
  uint8_t msg[16] = {};
  PGWireWriter w(msg, sizeof(msg));
  // The flag takes 4 of the 16 bytes, yet all 16 are sent: recvPauseReport drops anything shorter.
  w.u32(flag);
  sendControl(r, method, 0, msg, sizeof(msg), false, nullptr);
}

// ---- Receiving ----

int CPGClassFile::OnReceive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int param,
                            unsigned int, unsigned int peer) {
  // The id may outlive its record, so a lookup that fails leaves the message untaken.
  Rec *r = rec(privId);
  if (!r) return 0;
  const int taken =
      method == kPGFileMsgData ? recvData(*r, prio, param, peer) : receive(privId, prio, method, peer);
  // Runs after each message, since taking one may have brought a held one to the head of the
  // queue.
  runHeldNotices();
  return taken;
}

void CPGClassFile::holdNotice(const Rec &r, unsigned int peer, unsigned int prio, unsigned int method) {
  // One entry per object, peer, priority and method is enough, as each notice is tested against
  // the queue again before it is used.
  for (const HeldNotice &n : m_held) {
    if (n.object == r.object && n.peer == peer && n.prio == prio && n.method == method) return;
  }
  // The list is bounded: when it is full, the oldest notice gives way to the new one.
  if (m_held.size() >= kHeldNoticesMax) m_held.erase(m_held.begin());
  m_held.push_back(HeldNotice{r.object, peer, prio, method});
}

// Retries messages whose notice came before they reached the head of the queue. The m_heldRunning
// mark makes a nested call return at once, so two loops do not erase from m_held at the same time.
void CPGClassFile::runHeldNotices() {
  if (m_held.empty() || m_heldRunning) return;
  m_heldRunning = true;
  for (std::size_t k = 0; k < m_held.size();) {
    // Copied by value, because the erase below and any holdNotice made during receive can move the
    // vector's elements.
    const HeldNotice n = m_held[k];
    unsigned int p = n.prio;
    if (m_proc->ReceiveCheck(n.peer, &p, n.object, n.method) <= 0) {
      ++k;
      continue;
    }
    // Erased before receive runs: were it still listed, a renewed hold of the same message would
    // be taken for a duplicate and then lost with this entry.
    m_held.erase(m_held.begin() + std::ptrdiff_t(k));
    // The record is found by its object, and if that has gone the notice is simply dropped.
    for (const auto &o : m_recs) {
      if (o->object != n.object) continue;
      receive(o->index, n.prio, n.method, n.peer);
      break;
    }
    // What the message held up behind it now heads the queue.
    wakeDataHead(n.peer, n.prio);
    // Starts over, because reading this message may have uncovered one that an earlier entry was
    // waiting for.
    k = 0;
  }
  m_heldRunning = false;
}

// Reads one control message and hands it to its handler. ReceiveCheck gives the length first, so
// that a message is read into m_recvBuf only if it fits. The result is 1 for an existing record,
// even when the message was held or ignored.
int CPGClassFile::receive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int peer) {
  Rec *r = rec(privId);
  if (!r) return 0;
  unsigned int p = prio, object = r->object, m = method, flag = 0, session = 0, word = 0;
  int len = m_proc->ReceiveCheck(peer, &p, r->object, method);
  if (len <= 0 || unsigned(len) > m_recvBuf.size()) {
    // Not this object's message at the head, or too long for any message
    // of this class: nothing is read here. Another message heads the queue:
    // this one is read once it reaches the head.
    if (len <= 0 && prio <= 3) holdNotice(*r, peer, prio, method);
    if (len > 0) {
      // Copies are passed because PeerReceive writes through these pointers, and the record's own
      // object must not change.
      unsigned int dropP = p, dropO = r->object, dropM = method;
      uint8_t none[1];
      m_proc->PeerReceive(peer, &dropP, &dropO, &dropM, nullptr, nullptr, nullptr, none, 1, 0, 0);
    }
    return 1;
  }
  len = m_proc->PeerReceive(peer, &p, &object, &m, &flag, &session, &word, m_recvBuf.data(),
                            unsigned(m_recvBuf.size()), 0, 0);
  // What was read is compared with what was announced, so a message of another object or method is
  // not parsed as this one.
  if (len < 0 || object != r->object || m != method) return 1;
  const uint8_t *data = m_recvBuf.data();
  const unsigned int n = unsigned(len);
  // The pause messages have their session checked here, start replies, stops and cancels in their
  // handlers. A start request is not checked, since it is what brings the session in.
  switch (method) {
    case kPGFileMsgStartReq:
      recvStartRequest(*r, data, n, session, peer);
      break;
    case kPGFileMsgStartRep:
      recvStartReply(*r, data, n, flag, session, peer);
      break;
    case kPGFileMsgCancel:
      recvCancelOrStop(*r, data, n, session, peer, true);
      break;
    case kPGFileMsgStop:
      recvCancelOrStop(*r, data, n, session, peer, false);
      break;
    case kPGFileMsgPauseReport:
      if (session == r->session) recvPauseReport(*r, data, n);
      break;
    case kPGFileMsgPauseQuery:
      if (session == r->session) recvPauseQuery(*r);
      break;
    default:  // keep-alives and unknown methods
      break;
  }
  return 1;
}

// Takes a peer's request to start. Everything is parsed before the record is touched, so a
// malformed message changes nothing. An accepted one fills the record, leaves it in Starting and
// notifies with 257.
void CPGClassFile::recvStartRequest(Rec &r, const uint8_t *data, unsigned int len, unsigned int session,
                                    unsigned int peer) {
  if (len < 49) return;
  PGWireReader rd(data, len);
  uint32_t offLo = 0, sizeLo = 0;
  uint8_t request = 0, zero = 0, wide = 0;
  rd.u32(offLo);
  rd.u32(sizeLo);
  rd.u8(request);
  rd.u8(zero);
  rd.u8(wide);
  rd.skip(33);
  std::string peerPath, offHi, sizeHi;
  if (!rd.str(peerPath, 255)) return;
  // The high words are optional; a field that is present must read.
  uint64_t offset = offLo, size = sizeLo, hi = 0;
  if (rd.remaining() && (!rd.str(offHi, 10) || !decimalHigh(offHi, &hi))) return;
  // Low word 5 with high text "1" gives 4294967296 + 5 = 4294967301.
  offset |= hi;
  // Must be cleared: decimalHigh leaves it alone for empty text, and the offset's high half would
  // otherwise end up in the size.
  hi = 0;
  if (rd.remaining() && (!rd.str(sizeHi, 10) || !decimalHigh(sizeHi, &hi))) return;
  size |= hi;
  pgLogPrint(3,
             "ClassFile: RecvStartRequest, uPrivID=%u, sPeerPath=%s, uRequest=%u, ullOffset=%" PRIu64
             ", ullReqSize=%" PRIu64,
             r.index, peerPath.c_str(), request, offset, size);
  trace(r,
        "CPGClassFile::RecvStartRequest, uPrivID=%u, sPeerPath=%s, uRequest=%u, ullOffset=%" PRIu64
        ", ullReqSize=%" PRIu64,
        r.index, peerPath.c_str(), request, offset, size);
  const bool refuseAll = (m_proc->GetNodeOption() & 0x80) != 0;
  // A refusal answers 13 when the node option bars requests and 15 when the record is busy. The
  // reply uses the incoming session, not r.session, and leaves the record and any transfer it is
  // running untouched.
  if (refuseAll || !r.idle()) {
    const unsigned int error = refuseAll ? 13 : 15;
    const unsigned int mcast = m_proc->MCastAlloc(r.object, kPGFileMsgStartRep, 0, &peer, 1, 0, 5, session);
    uint8_t msg[4];
    PGWireWriter w(msg, 4);
    w.u32(error);
    if (!mcast || m_proc->MCastSend(mcast, 1, msg, 4, 0, 0) != 0)
      trace(r, "CPGClassFile::RecvStartRequest, Reply failed. uPrivID=%u, PeerPath=%s", r.index,
            peerPath.c_str());
    if (mcast) m_proc->MCastFree(mcast);
    return;
  }
  char name[256] = {};
  m_proc->ObjectGetName(peer, name, sizeof(name));
  r.peer = peer;
  r.peerName = name;
  r.peerPath = peerPath;
  r.state = PGFileState::Starting;
  // sendStartRequest writes 0 when the low four bits of its own request are clear; this side then
  // takes the sending role.
  r.request = request ? request : kPGFileReqSends;
  r.offset = r.stream() ? 0 : offset;
  // A stream has no position or known length, so the numbers in the message are ignored for it.
  r.reqSize = r.stream() ? kPGFileUnbounded : size;
  // The asker's mark makes sendStartReply use the 24-byte form, and that length in turn tells the
  // asker that this side is wide.
  if (wide & 1) r.status |= kPGFileSta64;
  r.session = session;
  // Comes last, so that whoever handles the notification finds the record complete.
  m_proc->ObjectNotify(r.object, 257, peer, 0);
}

// Finishes the start on the asking side. An error returns the record to idle and reports the code;
// a success settles the peer and the size and sets the start work going. Either way the waiter is
// freed and zeroed, and its handle goes out with notification 256, or 0 if there was no waiter.
void CPGClassFile::recvStartReply(Rec &r, const uint8_t *data, unsigned int len, unsigned int flag,
                                  unsigned int session, unsigned int peer) {
  if (r.state != PGFileState::Starting || session != r.session) return;
  unsigned int v0 = 0, handle = 0;
  if (flag & 1) {
    if (len != 4) return;
    PGWireReader rd(data, len);
    uint32_t error = 0;
    rd.u32(error);
    if (r.waiter) m_proc->WaiterFree(r.waiter, &v0, &handle);
    r.waiter = 0;
    // The record is idle before the error is reported.
    toIdle(r);
    m_proc->ObjectNotify(r.object, 256, error, handle);
    return;
  }
  if (len < 4) return;
  if (len >= 24)
    r.status |= kPGFileSta64;
  else
    r.status &= ~kPGFileSta64;
  char name[256] = {};
  m_proc->ObjectGetName(peer, name, sizeof(name));
  // A request sent without a known peer adopts whoever answers. If a peer is set, its id is
  // replaced only when the name matches, which covers the same peer under a new id; another name
  // leaves the record's peer as it was.
  if (!r.peer) {
    r.peer = peer;
    r.peerName = name;
  } else if (r.peerName == name) {
    r.peer = peer;
  }
  // The reply's size counts when this side asked with the low four request bits clear; otherwise
  // the size already in the record stands.
  if (r.stream())
    r.reqSize = kPGFileUnbounded;
  else if (!(r.request & 0xF))
    r.reqSize = sizeOf(data, len);
  pgLogPrint(3, "ClassFile: RecvStartReply, uPrivID=%u, Path=%s, ullReqSize=%" PRIu64, r.index,
             r.path.c_str(), r.reqSize);
  if (r.waiter) m_proc->WaiterFree(r.waiter, &v0, &handle);
  r.waiter = 0;
  m_proc->ObjectNotify(r.object, 256, 0, handle);
  m_proc->ObjectDispSet(r.object, kPGFileDispStart);
}

// Ends a transfer at the peer's word. Both messages must match the session, and a cancel must also
// come from the record's own peer. The receiving side first settles how much it still saves, then
// wantStop does the rest.
void CPGClassFile::recvCancelOrStop(Rec &r, const uint8_t *data, unsigned int len, unsigned int session,
                                    unsigned int peer, bool cancel) {
  if (len < 4 || r.idle() || session != r.session) return;
  if (cancel && peer != r.peer) return;
  // A stream's receiver that stops or cancels takes nothing more: its
  // sender stops at once rather than read and send what nobody writes.
  if (r.sends() && r.stream()) r.status |= kPGFileStaAbort;
  if (!r.sends()) {
    const uint64_t size = sizeOf(data, len);
    // With 1000 requested, a reported 1000 sets stopSize to 1000. A reported 600 sets 600 if
    // kPGFileAddDrain is on; without it the transfer is aborted with stopSize 0.
    if (size >= r.reqSize) {
      // The sender handed over everything: what its session confirmed may
      // still wait in ours, so it is saved before the stop.
      r.stopSize = r.reqSize;
    } else if (r.addFlags & kPGFileAddDrain) {
      r.stopSize = size;
    } else {
      r.status |= kPGFileStaAbort;
      r.stopSize = 0;
    }
    if (!cancel && !(r.status & kPGFileStaAbort)) r.status |= kPGFileStaEndHeld;
  }
  if (cancel) {
    pgLogPrint(2, "ClassFile: RecvCancel, uPrivID=%u, Path=%s, ullStopSize=%" PRIu64, r.index, r.path.c_str(),
               r.stopSize);
    if (!r.sends() && r.stream()) {
      // The sender cut its stream: the application hears it now, before the
      // stop's status, so that its local end is not closed as if whole.
      m_proc->ObjExtRequest(r.object, kPGFileExtCancelled, nullptr, 0, 0, 0, m_textFlag);
    } else {
      m_proc->ObjectNotify(r.object, 258, peer, 0);
    }
  } else {
    pgLogPrint(2, "ClassFile: RecvStop, uPrivID=%u, Path=%s, ullStopSize=%" PRIu64 ", ullReqSize=%" PRIu64,
               r.index, r.path.c_str(), r.stopSize, r.reqSize);
  }
  // Set before wantStop, so that the stop runs with the mark already in place.
  r.status |= kPGFileStaPeerKnows;
  wantStop(r);
}

// Stores the peer's pause flag while running. pauseHeard is set by a nonzero flag and not cleared
// here, so it outlasts the pause.
void CPGClassFile::recvPauseReport(Rec &r, const uint8_t *data, unsigned int len) {
  if (len < 16 || r.state != PGFileState::Running) return;
  PGWireReader rd(data, len);
  uint32_t flag = 0;
  rd.u32(flag);
  const unsigned int old = r.pauseFlag;
  r.pauseFlag = flag;
  if (flag) r.pauseHeard = true;
  pgLogPrint(3, "CPGClassFile::RecvPauseReport: uPrivID=%u, uFlag=%u", r.index, flag);
  // Loading is woken on the change from nonzero to 0; a repeated 0 does not trigger it again.
  if (old && !flag) m_proc->ObjectDispSet(r.object, kPGFileDispLoad);
}

// Answers with this side's own pause flag, and if that is nonzero also wakes saving.
void CPGClassFile::recvPauseQuery(Rec &r) {
  if (r.state != PGFileState::Running) return;
  sendPause(r, kPGFileMsgPauseReport, r.pauseFlag);
  if (r.pauseFlag) m_proc->ObjectDispSet(r.object, kPGFileDispSave);
}

// Decides what becomes of a data notice: 1 when the data is drained or left waiting, 0 when it
// does not belong to a transfer here. A param of 0 carries no session and skips that check.
int CPGClassFile::recvData(Rec &r, unsigned int prio, unsigned int param, unsigned int peer) {
  if (param && param != r.session) {
    pgLogDebug("CPGClassFile::RecvData, session not match. uPrivID=%u, Path=%s, uSession=%u, uSession1=%u",
               r.index, r.path.c_str(), param, r.session);
    return 0;
  }
  if (r.state == PGFileState::Running && !r.sends() && peer == r.peer) {
    // drainData returns the dispatch bits its work calls for, possibly none. Arriving data also
    // restarts the idle count.
    const unsigned int bits = drainData(r, prio);
    if (bits) m_proc->ObjectDispSet(r.object, bits);
    r.idleSeconds = 0;
    return 1;
  }
  if (r.state == PGFileState::Starting) return 1;  // stays queued until the start
  pgLogDebug("CPGClassFile::RecvData, Discard invalid data. uPrivID=%u, Path=%s, Status=%u", r.index,
             r.path.c_str(), r.status);
  return 0;
}
