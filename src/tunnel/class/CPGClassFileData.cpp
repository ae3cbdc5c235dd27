// The file class's dispatch steps: start, load and send (with the peer's
// shared send queue and round-robin turns), receive and save (with pause
// buffers for a slow writer), stop, and the acknowledgements of the data
// multicast.

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "pgUtil.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/class/CPGClassFileRec.h"

namespace {

// The data multicast's record for the peer: bytes handed over and confirmed.
// Mode 0 looks up the handles the caller names, so the peer goes in first.
bool resultOf(IPGClassProc *proc, unsigned int mcast, unsigned int peer, uint64_t *handed, uint64_t *acked) {
  unsigned int handle = peer;
  PGMCastResult result{};
  unsigned int count = 1;
  if (!mcast || !peer || !proc->MCastGetResult(mcast, &handle, &result, &count, 0)) return false;
  *handed = result.u64Queued;
  *acked = result.u64Reported;
  return true;
}

}  // namespace

unsigned int CPGClassFile::OnDisp(unsigned int privId, unsigned int bits) {
  Rec *r = rec(privId);
  if (!r) return 0;
  unsigned int again = 0;
  struct HeldRun {
    CPGClassFile &c;
    ~HeldRun() { c.runHeldNotices(); }
  } held{*this};
  if (bits & kPGFileDispStart) again |= dispStart(*r);
  if (bits & kPGFileDispLoad) again |= dispLoad(*r);
  if (bits & kPGFileDispSave) again |= dispSave(*r);
  if (bits & kPGFileDispReport) statusReport(*r);
  if (bits & kPGFileDispReset) {
    statusReport(*r);
    toIdle(*r);
    statusReport(*r, 3);
  }
  if (bits & kPGFileDispStop) again |= dispStop(*r);
  return again;
}

uint64_t CPGClassFile::saveEnd(const Rec &r) const {
  return r.stream() ? r.stopSize : r.reqSize;
}

// Moves the bytes not yet handed on to the front of the buffer. Done once
// half the buffer is behind the read position (or when a receive finds no
// room at all), it moves at most as many bytes as were handed on since the
// last move: with the preset 768 KiB buffer, moving once an eighth was
// behind moved up to seven bytes for each byte sent.
void CPGClassFile::compact(Rec &r) {
  if (!r.dataPos) return;
  std::memmove(r.buffer.data(), r.buffer.data() + r.dataPos, r.dataSize - r.dataPos);
  r.dataSize -= r.dataPos;
  r.dataPos = 0;
}

// ---- Start ----

unsigned int CPGClassFile::dispStart(Rec &r) {
  if (r.state != PGFileState::Starting) return 0;
  if (r.sends() && !r.dataMcast) {
    r.dataMcast = m_proc->MCastAlloc(r.object, kPGFileMsgData, 3, &r.peer, 1, 0, 0xFFFFFFFF, r.session);
    if (!r.dataMcast) {
      r.status |= kPGFileStaAbort;
      pgLogPrint(0, "ClassFile:DispStart, MCastAlloc failed, uPrivID=%u, Path=%s", r.index, r.path.c_str());
      return wantStop(r);
    }
  }
  if (!r.extInst) {
    const std::string option = optionText(r);
    r.extInst =
        m_proc->ExtInstAlloc(r.extIndex, r.path.c_str(), option.c_str(), 0, r.index, kPGClassFileIndex);
    if (!r.extInst) {
      r.status |= kPGFileStaAbort;
      pgLogPrint(0, "ClassFile:DispStart, ExtOpen failed, uPrivID=%u, Path=%s", r.index, r.path.c_str());
      return wantStop(r);
    }
  }
  if (r.buffer.empty()) {
    if (!bufferTake(r.buffer, m_bufSize)) {
      m_proc->ExtInstFree(r.extInst, 0, 0);
      r.extInst = 0;
      r.status |= kPGFileStaAbort;
      pgLogPrint(0, "ClassFile:DispStart, Alloc buffer failed, uPrivID=%u, Path=%s", r.index, r.path.c_str());
      return wantStop(r);
    }
  }
  if (!r.sends() && !(r.status & kPGFileStaPeerKnows)) r.stopSize = r.reqSize;
  statusReport(r);
  if (r.reqSize == 0) {
    r.status |= kPGFileStaAbort;
    pgLogPrint(0, "ClassFile:DispStart, Request size is zero, uPrivID=%u, Path=%s", r.index, r.path.c_str());
    return wantStop(r);
  }
  r.state = PGFileState::Running;
  r.idleSeconds = 0;
  return r.sends() ? kPGFileDispLoad : kPGFileDispSave;
}

// ---- Sender ----

unsigned int CPGClassFile::dispLoad(Rec &r) {
  if (r.state != PGFileState::Running || !r.sends()) return 0;
  if (r.dataPos >= r.dataSize) r.dataPos = r.dataSize = 0;
  const unsigned int cap = unsigned(r.buffer.size());
  unsigned int again = 0;
  if (r.extInst && !(r.status & kPGFileStaLoadDone)) {
    unsigned int room = cap - r.dataSize;
    if (!r.stream()) {
      if (r.procSize >= r.reqSize) {
        r.status |= kPGFileStaLoadDone;
        room = 0;
      } else if (r.reqSize - r.procSize < room) {
        room = unsigned(r.reqSize - r.procSize);
      }
    }
    if (room) {
      const unsigned int asked = room;
      const int res =
          m_proc->ExtInstRead(r.extInst, 0, r.buffer.data() + r.dataSize, &room, r.offset + r.procSize);
      // A stream's short read took all its end had: the end tells when more
      // is readable, so the next read waits for that instead of finding
      // nothing one step later.
      r.readWaits = (res != 0 && res != 2 && res != 3) || (res == 3 && r.stream() && room < asked);
      if (res == 3 || res == 2) {
        r.dataSize += room;
        r.procSize += room;
        if (res == 2) r.status |= kPGFileStaLoadDone;
      } else if (res == 0) {
        r.status |= kPGFileStaLoadDone;
        // A stream whose read failed (its local end was reset) was cut,
        // whatever was confirmed: its stop is a cancel. Its end is a read
        // that answers the end (2).
        if (r.stream())
          r.status |= kPGFileStaAbort;
        else
          pgLogPrint(0, "ClassFile:DispLoad, ExtRead failed, uPrivID=%u, Path=%s", r.index, r.path.c_str());
        again |= wantStop(r);
      }
    }
  }
  if (r.dataPos < r.dataSize && !(r.status & kPGFileStaShared)) shareJoin(r);
  const unsigned int res = helperSendData(r);
  if (res == 0 || res == 2)
    pendingClear(r, 0x1);
  else
    pendingSet(r, 0x1);
  // Everything was read and confirmed already: nothing else will wake the stop.
  if ((r.status & kPGFileStaLoadDone) && r.dataPos >= r.dataSize && r.ackSize >= r.procSize)
    again |= wantStop(r);
  return again;
}

unsigned int CPGClassFile::helperSendData(Rec &r) {
  const unsigned int cap = unsigned(r.buffer.size());
  if (r.dataPos >= r.dataSize) {
    // Only a read can refill the buffer: a finished load, or a stream whose
    // socket has nothing now (its readable result dispatches the load),
    // would otherwise keep the node's dispatch busy until the peer's
    // acknowledgements come.
    if (!(r.status & kPGFileStaLoadDone) && !r.readWaits) m_proc->ObjectDispSet(r.object, kPGFileDispLoad);
    return 3;
  }
  unsigned int answer = 0;
  if (r.pauseFlag) {
    if (r.pauseSecond != m_second) {
      r.pauseSecond = m_second;
      sendPause(r, kPGFileMsgPauseQuery, 0);
    }
    if (r.dataPos >= cap / 2) compact(r);
    answer = 1;
  } else {
    uint64_t handed = 0, acked = 0;
    resultOf(m_proc, r.dataMcast, r.peer, &handed, &acked);
    uint64_t len = r.dataSize - r.dataPos;
    uint64_t allowance = 0;
    if (Share *s = shareOf(r.peer)) {
      allowance = s->share ? uint64_t(s->share) * 1024 : (handed == acked ? 1024 : 0);
      // Among transfers sharing the peer, a piece larger than its share of
      // the free slots takes them in one piece when they hold it; when they
      // do not and confirmations are on their way (they give the transfers of
      // the peer their turns again), it waits for them. Each message is a
      // send, a receive, a message event and a write to the far side's local
      // port: with 32 transfers sharing a nearly full queue the share was one
      // block, and every transfer sent its data a kilobyte at a time. A
      // transfer alone with the peer sends what the free slots take, as soon
      // as they take it (waiting would thin its window while it opens).
      const uint64_t piece = std::min<uint64_t>(len, kPGFileSendPiece);
      if (s->count > 1 && allowance < piece) {
        const int free = m_proc->SendQueueFree(r.peer, 3);
        if (free > 0 && uint64_t(free) * 1024 >= piece)
          allowance = piece;
        else if (handed > acked || peerUnconfirmed(r.peer))
          allowance = 0;
      }
    }
    if (len > allowance) len = allowance;
    if (len > kPGFileMaxSend) len = kPGFileMaxSend;
    if (len == 0) return 1;
    const int sent =
        m_proc->MCastSend(r.dataMcast, 0, r.buffer.data() + r.dataPos, unsigned(len), r.peer, 0x2);
    if (sent != 0) {
      unsigned int sync = 0;
      if (m_proc->ObjPeerIsSync(r.object, r.peer, &sync) && sync) return 1;
      r.status |= kPGFileStaAbort;
      wantStop(r);
      return 2;
    }
    uint64_t handed2 = handed, acked2 = acked;
    resultOf(m_proc, r.dataMcast, r.peer, &handed2, &acked2);
    const uint64_t grew = handed2 > handed ? handed2 - handed : 0;
    r.dataPos += unsigned(grew > r.dataSize - r.dataPos ? r.dataSize - r.dataPos : grew);
    r.handed = handed2;
    if ((r.status & kPGFileStaShared) && r.dataPos >= r.dataSize) shareLeave(r);
    if (r.dataPos >= cap / 2) compact(r);
  }
  // Room left and a read can bring data: load more. Once everything is read,
  // what is still buffered goes out as the acknowledgements make room (a
  // load here would spin the dispatch while the session's queue is full).
  if (r.dataSize < cap && !(r.status & kPGFileStaLoadDone) && !r.readWaits)
    m_proc->ObjectDispSet(r.object, kPGFileDispLoad);
  return answer;
}

unsigned int CPGClassFile::OnSendResult(unsigned int privId, unsigned int kind, const PGMCastResult *result,
                                        unsigned int mcast, unsigned int peer) {
  Rec *r = rec(privId);
  if (!r || !mcast || mcast != r->dataMcast) return peer == 0 ? 1 : 0;
  if (kind != 0 || !result || !peer || peer != r->peer || r->state != PGFileState::Running || !r->sends())
    return 0;
  const uint64_t acked = result->u64Reported;
  if (acked > r->ackSize) r->secondBytes += unsigned(acked - r->ackSize);
  r->ackSize = acked;
  if (Share *s = shareOf(r->peer)) shareCompute(*s);
  if (!(r->status & kPGFileStaLoadDone)) {
    if (r->ackSize >= r->reqSize) wantStop(*r);
    if (helperSendNext(*r)) m_proc->ObjectNotify(r->object, 259, r->peer, 0);
  } else if (r->ackSize >= r->procSize) {
    wantStop(*r);
    helperSendNext(*r);
  } else {
    const unsigned int res = helperSendData(*r);
    if (res != 0 && res != 2) pendingSet(*r, 0x1);
  }
  if (r->stream() && r->extInst) m_proc->ExtInstCtrl(r->extInst, 0, nullptr, nullptr, 0);
  return 0;
}

bool CPGClassFile::peerUnconfirmed(unsigned int peer) const {
  for (const auto &o : m_recs)
    if (o->peer == peer && o->state == PGFileState::Running && o->sends() && o->handed > o->ackSize)
      return true;
  return false;
}

bool CPGClassFile::helperSendNext(Rec &r) {
  bool allSent = false;
  bool blocked = false;
  std::vector<unsigned int> order(m_pending.begin(), m_pending.end());
  // Turns start after the transfer served last.
  size_t start = 0;
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == m_lastServed) start = i + 1;
  for (size_t k = 0; k < order.size() && m_lastServed != 0xFFFFFF; ++k) {
    Rec *o = rec(order[(start + k) % order.size()]);
    if (!o || o == &r || o->peer != r.peer || o->state != PGFileState::Running || !o->sends()) continue;
    const unsigned int res = helperSendData(*o);
    if (res == 1) {
      pendingSet(r, 0x1);
      m_lastServed = o->index;
      blocked = true;
      break;
    }
    pendingClear(*o, 0x1);
    allSent = res == 0;
  }
  if (!blocked) {
    const unsigned int res = helperSendData(r);
    if (res == 0 || res == 2) {
      allSent = res == 0;
    } else {
      pendingSet(r, 0x1);
    }
    m_lastServed = r.index;
  }
  return allSent;
}

// ---- Shares of a peer's send queue ----

CPGClassFile::Share *CPGClassFile::shareOf(unsigned int peer) {
  for (auto &s : m_shares)
    if (s->peer == peer) return s.get();
  return nullptr;
}

// Each transfer's part of the free slots: at least one while any slot is
// free. Rounded down to nothing whenever the slots were fewer than the
// transfers, every transfer still waiting for an acknowledgement was held
// back and most of the queue went unused: with 32 connections to one peer
// the aggregate fell to a tenth of one connection's. The session takes only
// what fits, so a share rounded up costs nothing.
void CPGClassFile::shareCompute(Share &s) {
  const int free = m_proc->SendQueueFree(s.peer, 3);
  s.share = (free <= 0 || !s.count) ? 0 : std::max(1u, unsigned(free) / s.count);
}

void CPGClassFile::shareJoin(Rec &r) {
  Share *s = shareOf(r.peer);
  if (!s) {
    m_shares.push_back(std::make_unique<Share>());
    s = m_shares.back().get();
    s->peer = r.peer;
  }
  s->count++;
  r.status |= kPGFileStaShared;
  shareCompute(*s);
}

void CPGClassFile::shareLeave(Rec &r) {
  if (!(r.status & kPGFileStaShared)) return;
  r.status &= ~kPGFileStaShared;
  Share *s = shareOf(r.peer);
  if (!s) return;
  if (--s->count == 0) {
    m_shares.remove_if([&](const std::unique_ptr<Share> &p) { return p.get() == s; });
    return;
  }
  shareCompute(*s);
}

// ---- Receiver ----

unsigned int CPGClassFile::dispSave(Rec &r) {
  if (r.state != PGFileState::Running || r.sends()) return 0;
  const unsigned int cap = unsigned(r.buffer.size());
  if (r.dataPos >= r.dataSize) {
    r.dataPos = r.dataSize = 0;
    dropEmptyPause(r);
    if (!r.pauseBufs.empty()) {
      // The buffer is empty: the first pause buffer (of the buffer's size)
      // takes its place, and the buffer goes to the spares.
      PGFilePause &front = r.pauseBufs.front();
      std::swap(r.buffer, front.mem);
      r.dataSize = front.used;
      bufferGive(front.mem);
      r.pauseBufs.pop_front();
      pgLogPrint(1, "ClassFile: PauseCtlBufDelete, uPrivID=%u, uBufCount=%u", r.index,
                 unsigned(r.pauseBufs.size()));
    } else {
      // Everything held was written: a paused sender may go on at once
      // rather than at its next once-a-second query.
      if (r.pauseFlag) {
        r.pauseFlag = 0;
        sendPause(r, kPGFileMsgPauseReport, 0);
      }
      if (r.procSize >= saveEnd(r)) {
        r.status |= kPGFileStaSaveDone;
        pgLogPrint(2, "CPGClassFile::DispSave, Save disable, uPrivID=%u, Path=%s, ullProcSize=%" PRIu64,
                   r.index, r.path.c_str(), r.procSize);
        return wantStop(r);
      }
    }
  }
  bool writerBusy = false;
  if (r.dataPos < r.dataSize && r.extInst && !(r.status & kPGFileStaSaveDone)) {
    unsigned int len = r.dataSize - r.dataPos;
    // The end can lie behind what was written already: a sender that cuts
    // its stream names the bytes its session had confirmed, and the bytes
    // that were on their way then may have been written here before its
    // cancel came. Nothing more is written then (the length must not wrap
    // round into a write far past the buffer).
    const uint64_t end = saveEnd(r);
    if (r.procSize >= end)
      len = 0;
    else if (end - r.procSize < len)
      len = unsigned(end - r.procSize);
    const int res =
        len ? m_proc->ExtInstWrite(r.extInst, 0, r.buffer.data() + r.dataPos, &len, r.offset + r.procSize)
            : 3;
    if (res == 0) {
      // A stream that cannot be written (its local end was reset) is cut:
      // the sender hears a cancel, not a stop.
      if (r.stream())
        r.status |= kPGFileStaAbort;
      else
        pgLogPrint(0, "ClassFile:DispSave, ExtWrite failed, uPrivID=%u, Path=%s", r.index, r.path.c_str());
      r.status |= kPGFileStaSaveDone;
      r.dataSize = r.dataPos = 0;
      r.stopSize = 0;
      return wantStop(r);
    }
    if (res == 3) {
      r.dataPos += len;
      r.procSize += len;
      r.secondBytes += len;
      if (r.status & kPGFileStaNoRoom) {
        r.status &= ~kPGFileStaNoRoom;
        r.blockedSeconds = 0;
      }
      dropEmptyPause(r);
      if (r.pauseFlag && r.pauseBufs.empty() && r.dataSize - r.dataPos <= cap / 4) {
        r.pauseFlag = 0;
        sendPause(r, kPGFileMsgPauseReport, 0);
      }
      if (r.dataPos >= r.dataSize) r.dataPos = r.dataSize = 0;
      if (r.procSize >= saveEnd(r)) {
        r.status |= kPGFileStaSaveDone;
        return wantStop(r);
      }
      if (r.dataPos >= cap / 2) compact(r);
    } else {
      writerBusy = true;  // the writable notice dispatches the save again
    }
  }
  const unsigned int more = drainData(r, 3);
  return writerBusy ? 0 : more;
}

// A pause buffer that was added but took nothing yet is the only one (the
// next is added only when the last is full): it holds nothing, and a sender
// paused on its account may go on once the main buffer has room.
void CPGClassFile::dropEmptyPause(Rec &r) {
  if (r.pauseBufs.size() != 1 || r.pauseBufs.front().used) return;
  bufferGive(r.pauseBufs.front().mem);
  r.pauseBufs.clear();
}

bool CPGClassFile::bufferTake(PGFileBuffer &b, std::size_t size) {
  m_spareSecond = m_second;
  if (size == m_bufSize && !m_spareBufs.empty()) {
    b.adopt(std::move(m_spareBufs.back()), size);
    m_spareBufs.pop_back();
    return true;
  }
  try {
    b.allocate(size);
  } catch (...) {
    return false;
  }
  return true;
}

void CPGClassFile::bufferGive(PGFileBuffer &b) {
  m_spareSecond = m_second;
  const std::size_t kept = m_spareBufs.size();
  if (b.size() == m_bufSize && (kept < kSpareBufsMax || (kept + 1) * m_bufSize <= kSpareBytesMax)) {
    m_spareBufs.push_back(b.release());
    return;
  }
  b.release();
}

// One receive for the transfer of the data message heading the peer's
// queue (size bytes, complete): into the transfer's buffer, or its last
// pause buffer once the buffer is full, when it is the transfer's. The
// receive gathers the transfer's data blocks that follow, as far as the room
// goes, so it can bring more than size: the room is offered whole (a pause
// buffer has the buffer's size and is never cleared, like the buffer). A
// data message of another transfer is left queued and named.
CPGClassFile::RecvTake CPGClassFile::helperRecvData(Rec &r, unsigned int prio, unsigned int size) {
  RecvTake t;
  const unsigned int cap = unsigned(r.buffer.size());
  PGFilePause *pause = r.pauseBufs.empty() ? nullptr : &r.pauseBufs.back();
  unsigned int used = pause ? pause->used : r.dataSize;
  if (!pause && cap - used < kPGFileMinFree && r.dataPos) {
    compact(r);
    used = r.dataSize;
  }
  if (cap - used < kPGFileMinFree) {
    PGFilePause added;
    if (r.pauseBufs.size() < kPGFilePauseMax && bufferTake(added.mem, cap)) {
      r.pauseBufs.push_back(std::move(added));
      pause = &r.pauseBufs.back();
      used = 0;
      r.pauseFlag = 1;
      sendPause(r, kPGFileMsgPauseReport, 1);
      pgLogPrint(1, "ClassFile: PauseCtlBufAdd, uPrivID=%u, uBufCount=%u", r.index,
                 unsigned(r.pauseBufs.size()));
      r.status |= kPGFileStaNoRoom;
    } else {
      pgLogPrint(3, "ClassFile: HelperRecvData, no idle buffer, uPrivID=%u", r.index);
      r.pauseFlag = 1;
      if (r.pauseSecond != m_second) {
        r.pauseSecond = m_second;
        sendPause(r, kPGFileMsgPauseReport, 1);
      }
      r.status |= kPGFileStaNoRoom;
      t.bits = kPGFileDispSave;
      return t;
    }
  }
  const unsigned int room = cap - used;
  if (size <= room) {
    uint8_t *target = pause ? pause->mem.data() + used : r.buffer.data() + used;
    unsigned int p = prio, object = r.object, method = kPGFileMsgData;
    // Flags 3: the gathering receive, and the head of a message the filter
    // leaves queued reported in object.
    const int got =
        m_proc->PeerReceive(r.peer, &p, &object, &method, nullptr, nullptr, nullptr, target, room, 0, 3);
    if (got > 0) {
      if (pause)
        pause->used += unsigned(got);
      else
        r.dataSize += unsigned(got);
      r.secondBytes += unsigned(got);
      t.took = unsigned(got);
      t.bits = kPGFileDispSave;
      return t;
    }
    if (got == -3 && object != r.object) {
      t.foreign = true;
      t.object = object;
    }
  }
  if (!r.pauseBufs.empty() && r.pauseBufs.front().used) t.bits = kPGFileDispSave;
  return t;
}

// Only the transfer whose data heads the queue is woken: waking every
// receiver of the peer, each of which found the head another's and woke all
// the others again, cost each message a dispatch per transfer of the peer.
void CPGClassFile::wakeDataHead(unsigned int peer, unsigned int prio) {
  if (Rec *o = dataHead(peer, prio, nullptr)) m_proc->ObjectDispSet(o->object, kPGFileDispSave);
}

// The size of the complete data message heading the peer's queue when it is
// the object's (any object's for 0); 0 or below when none is.
int CPGClassFile::dataAt(unsigned int peer, unsigned int prio, unsigned int object) {
  unsigned int q = prio;
  return m_proc->ReceiveCheck(peer, &q, object, kPGFileMsgData);
}

// The running receiver of the peer, the hint's object or the object named.
CPGClassFile::Rec *CPGClassFile::receiverOf(unsigned int peer, unsigned int object, Rec *hint) {
  auto receives = [&](const Rec *o) {
    return o && o->peer == peer && o->state == PGFileState::Running && !o->sends();
  };
  if (hint && (!object || hint->object == object)) return receives(hint) ? hint : nullptr;
  if (!object) return nullptr;
  for (auto &o : m_recs)
    if (o->object == object) return receives(o.get()) ? o.get() : nullptr;
  return nullptr;
}

// The running receiver of the peer whose data heads the queue, if any. Each
// look is a look at the session's queue under its lock, so an empty queue
// or a message no transfer waits for is found with one look, and the
// transfer named by hint is asked before the others.
CPGClassFile::Rec *CPGClassFile::dataHead(unsigned int peer, unsigned int prio, Rec *hint) {
  auto heads = [&](Rec *o) { return receiverOf(peer, 0, o) && dataAt(peer, prio, o->object) > 0; };
  if (dataAt(peer, prio, 0) <= 0) return nullptr;
  if (heads(hint)) return hint;
  for (auto &o : m_recs)
    if (o.get() != hint && heads(o.get())) return o.get();
  return nullptr;
}

// Takes every data block the peer's queue holds now, each run of blocks into
// its own transfer's buffer, as far as each one's room goes. The transfers
// of one peer share the queue and their blocks come interleaved: taking only
// the run at the head and writing it cost a write to the local port per run
// of a few blocks; gathered, each transfer writes what arrived for it at
// once. A transfer without room stops the drain there (the queue keeps its
// order), as its own receive would; its save drains again once it wrote.
//
// Who heads next is learnt on the way, each look a look under the session's
// lock: the transfer that followed a run last time is asked first (the
// transfers of a peer send in turns, so it most often follows again), and a
// receive that finds another transfer's data at the head leaves it queued
// and names its object. A switch between transfers costs one or two looks,
// not one per transfer of the peer.
unsigned int CPGClassFile::drainData(Rec &r, unsigned int prio) {
  const unsigned int peer = r.peer;
  unsigned int bits = 0;
  Rec *cur = &r;
  Rec *last = nullptr;  // whose run was taken last
  int size = dataAt(peer, prio, r.object);
  bool heads = size > 0;  // cur's data heads the queue, size bytes
  for (unsigned int hop = 0;;) {
    if (!heads && (size = dataAt(peer, prio, 0)) <= 0) break;
    const RecvTake t = helperRecvData(*cur, prio, unsigned(size));
    if (cur == &r)
      bits |= t.bits;
    else if (t.bits)
      m_proc->ObjectDispSet(cur->object, t.bits);
    Rec *next = nullptr;
    if (t.took) {
      if (last && last != cur) last->nextHead = cur->index;
      last = cur;
      next = receiverOf(peer, 0, rec(cur->nextHead));
      heads = next && (size = dataAt(peer, prio, next->object)) > 0;
      if (!heads) next = cur;  // it looks who heads next
    } else if (t.foreign) {
      next = receiverOf(peer, t.object, last ? rec(last->nextHead) : nullptr);
      if (!next) break;  // no running transfer takes it: it stays queued
      heads = true;      // the same message heads, size bytes
    } else if (!heads) {
      // Without room it could not look: the transfers are asked in turn.
      next = dataHead(peer, prio, nullptr);
      if (!next || next == cur || (size = dataAt(peer, prio, next->object)) <= 0) break;
      heads = true;
    } else {
      break;  // the head has no room
    }
    if (next != cur && ++hop > kPGFileDrainHops) {
      // Bounded: the head's own save takes the rest.
      m_proc->ObjectDispSet(next->object, kPGFileDispSave);
      break;
    }
    cur = next;
  }
  // What the transfer holds in its pause buffers is saved whether or not
  // data came now (its sender waits for it to be written).
  if (!r.pauseBufs.empty() && r.pauseBufs.front().used) bits |= kPGFileDispSave;
  return bits;
}

// ---- Stop ----

// A stop is asked for by this transfer's own steps; a stop bit still pending
// from an earlier transfer of the same object must not end the next one.
unsigned int CPGClassFile::wantStop(Rec &r) {
  r.stopWanted = true;
  m_proc->ObjectDispSet(r.object, kPGFileDispStop);
  return kPGFileDispStop;
}

unsigned int CPGClassFile::dispStop(Rec &r) {
  if (r.idle() || !r.stopWanted) return 0;
  if (r.status & (kPGFileStaSaveDone | kPGFileStaAbort)) {
    pgLogDebug("CPGClassFile::DispStop, Abort, uPrivID=%u, Path=%s, uStaMask=%u, ullProcSize=%" PRIu64,
               r.index, r.path.c_str(), r.status, r.procSize);
  } else if (r.sends()) {
    uint64_t handed = 0, acked = 0;
    resultOf(m_proc, r.dataMcast, r.peer, &handed, &acked);
    if (r.addFlags & kPGFileAddDrain) {
      if (r.dataPos < r.dataSize) return kPGFileDispLoad;
      if (r.ackSize < handed) return 0;
    } else if (handed >= r.reqSize && r.ackSize < r.reqSize) {
      return 0;
    }
  } else {
    if (r.procSize < r.stopSize) return kPGFileDispSave;
    if ((r.addFlags & kPGFileAddDrain) && r.dataPos < r.dataSize) return kPGFileDispSave;
  }
  helperStop(r);
  return 0;
}

void CPGClassFile::helperStop(Rec &r, bool dropped) {
  if (r.idle()) return;
  r.state = PGFileState::Idle;
  shareLeave(r);
  pgLogPrint(2, "CPGClassFile::HelperStop: uPrivID=%u, Path=%s, ullReqSize=%" PRIu64 ", ullProcSize=%" PRIu64,
             r.index, r.path.c_str(), r.reqSize, r.procSize);
  if (!(r.status & kPGFileStaPeerKnows)) {
    // A stream that stops before it ended cancels, so that the peer's owner
    // learns the stream was cut (and resets its local end); a stop would
    // end the peer's local stream in order, short of its bytes. A sender
    // ended when its local end closed (or its end was asked for) and every
    // byte it read was confirmed; one whose read failed, or that stops
    // short of that (its object deleted, its session dropped), was cut. A
    // receiver was cut when it could not write its local end or its object
    // was deleted while it ran.
    bool cut = false;
    if (r.stream() && r.sends())
      cut = (r.status & kPGFileStaAbort) || !(r.status & (kPGFileStaLoadDone | kPGFileStaEndAsked)) ||
            r.ackSize < r.procSize;
    else if (r.stream())
      cut = dropped || (r.status & kPGFileStaAbort);
    sendSize(r, cut ? kPGFileMsgCancel : kPGFileMsgStop, r.sends() ? r.ackSize : r.procSize);
  }
  pendingClear(r, 0xFFFFFFFF);
  if (r.extInst) m_proc->ExtInstFree(r.extInst, 0, 0);
  r.extInst = 0;
  if (r.waiter) m_proc->WaiterFree(r.waiter, nullptr, nullptr);
  r.waiter = 0;
  if (r.dataMcast) {
    m_proc->SendDropByHandle(r.peer, 3, r.dataMcast);
    m_proc->MCastFree(r.dataMcast);
    r.dataMcast = 0;
  }
  for (int guard = 0, m = int(startReplyMcast(r)); m && guard < 64; ++guard, m = int(startReplyMcast(r)))
    m_proc->MCastFree(unsigned(m));
  statusReport(r, 3);
  bufferGive(r.buffer);
  for (PGFilePause &p : r.pauseBufs) bufferGive(p.mem);
  const unsigned int index = r.index, object = r.object, flags = r.addFlags, blocked = r.blockedTimeout;
  r = Rec();
  r.index = index;
  r.object = object;
  r.addFlags = flags;
  r.blockedTimeout = blocked;
  r.state = PGFileState::Idle;
  r.session = pgRand32();
  r.extIndex = (flags & kPGFileAddStream) ? 6 : 0;
}
