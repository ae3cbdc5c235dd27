// Session handshake (InitQ/InitR with cookies), the key exchange
// (EncQ/EncR through CPGCrypto), staged incoming units and the handshake's
// resend and give-up on the timer pass.

#include "CPGSocketHandshake.h"

#include <algorithm>
#include <cstring>

#include "PGLog.h"
#include "PGWire.h"
#include "PGWireSession.h"
#include "pgUtil.h"

// Takes a session from its first query to an agreed key. The Recv methods decode a peer's
// datagram, store its cookies, path and resume positions in the unit and mark work; the dispatch
// loop then runs InitStart, InitQuery, InitReply or SendEnc, which send and move the state on. A
// query that finds no unit goes to NewAlloc to wait as a staged entry. A datagram with a cookie
// other than the unit's cookieLocal generally leads back to InitStart, where a fresh query goes
// out. Timer counts passes to repeat unanswered queries and to give up.
bool CPGSocketHandshake::sendInit(PGSocketUnit &u, uint8_t kind) {
  PGSessInit m;
  m.kind = kind;
  m.caps = (u.options & kPGOptRestartOnParam) ? kPGCapsPrepare : kPGCapsAll;
  m.recvCookie = u.cookieRemote;
  m.sendCookie = u.cookieLocal;
  m.name = *m_env.name;
  if (kind == kPGSessInitR) {
    m.hasResume = true;
    // The position told to the peer lies past the blocks already ready: with baseNo 100 and 3
    // ready it is 103.
    for (int p = 0; p < 4; ++p) m.resume[p] = u.recv[p].baseNo + u.recv[p].ready;
  }
  uint8_t mem[kPGSockHeadroom + kPGSessInitSize + 32] = {};
  const std::size_t n = pgSessInitEncode(m, mem + kPGSockHeadroom, kPGSessInitSize);
  if (!n) return false;
  const uint32_t path = kind == kPGSessInitR ? u.queryPath : (u.initPath ? u.initPath : u.queryPath);
  return m_env.send(u, mem, sizeof(mem), uint32_t(n), path, 2) > 0;
}

bool CPGSocketHandshake::InitStart(PGSocketUnit &u) {
  // True also when there is nothing to do, because the loop clears the work bit on true; false
  // would run the step again.
  if (!u.used || m_env.name->empty() || u.state != PGSockState::InitStart) return true;
  u.state = PGSockState::InitSent;
  // The result is not looked at: a query that did not go out is repeated by Timer just like one
  // lost on the way.
  sendInit(u, kPGSessInitQ);
  u.hsFlags &= ~kPGHsRestart;
  u.hsPasses = 0;
  m_env.sched->SetTimer(u, kPGTimerInit);
  if (!u.connecting) {
    u.connecting = true;
    m_env.connectList->push_back(u.index);
  }
  m_env.recountConnecting();
  return true;
}

bool CPGSocketHandshake::InitQuery(PGSocketUnit &u) {
  // If the reply cannot be sent, the step still counts as done, but kPGHsQueryOwed stays set, so
  // reportSockConnect marks the reply again once the transport reports a connection.
  if (!u.used || m_env.name->empty() || !sendInit(u, kPGSessInitR)) return true;
  u.hsFlags &= ~kPGHsQueryOwed;
  m_env.recvResetOnQuery(u);
  // The peer numbers its blocks from the resume positions just sent, so the
  // receive side stays as it is.
  if (u.state == PGSockState::Connected) {
    for (uint32_t p = 0; p < 4; ++p) {
      if (u.send[p].que.count()) m_env.sched->MarkPrio(u, p, kPGPrioSend, kPGSockWorkSend);
    }
  }
  return true;
}

bool CPGSocketHandshake::InitReply(PGSocketUnit &u) {
  if (!u.used || m_env.name->empty() || u.state != PGSockState::InitSent) return true;
  m_env.sched->ClearTimer(u, kPGTimerInit);
  u.state = PGSockState::Connected;
  PGSocketEvent ev;
  ev.kind = kPGSockEvConnect;
  ev.param = u.param;
  ev.sockId = m_env.table->IdOf(u);
  m_env.events->Push(ev);
  m_env.sendResetOnReply(u);
  if (u.crypto) m_env.crypto->Close(u.crypto);
  u.crypto = 0;
  m_env.recountConnecting();
  pgLogDebug("CPGSocket::DispInitReply. uSockInd=%u, SockName=%s", u.index, u.peerName.c_str());
  return true;
}

int CPGSocketHandshake::RecvInitQ(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId,
                                  uint32_t path) {
  PGSessInit m;
  if (!pgSessInitDecode(dg, len, m)) {
    pgLogDebug("CPGSocket::RecvInitQ: Data size to short");
    m_env.drop();
    return 0;
  }
  if (PGSocketUnit *u = m_env.table->Unit(sockId)) {
    u->peerName = m.name;
    // recvCookie is what the peer believes our cookie to be. A new unit has cookieRemote 0, so its
    // first query carries 0 and will normally not match; this side then sends a query of its own.
    // In InitSent that query is already out, so the state is left alone.
    if (m.recvCookie != u->cookieLocal) {
      pgLogDebug("CPGSocket::RecvInitQ: cookie not match, uSockInd=%u, CookieLcl=%u, CookieRecv=%u",
                 sockId >> 16, u->cookieLocal, m.recvCookie);
      if (u->state != PGSockState::InitSent) {
        u->state = PGSockState::InitStart;
        u->initPath = path;
        m_env.sched->Mark(*u, kPGSockWorkInitStart);
      }
    }
    u->recvStamp = m_env.second->load();
    u->peerFlags = m.caps;
    u->cookieRemote = m.sendCookie;
    u->hsFlags |= kPGHsQueryOwed;
    u->queryPath = path;
    m_env.sched->Mark(*u, kPGSockWorkInitQuery);
    return 1;
  }
  if (m_env.table->Released(sockId)) {
    m_env.drop();  // a unit being released
    return 0;
  }
  return NewAlloc(src, 1, m.name.c_str(), m.sendCookie, path, nullptr, 0) ? 1 : 0;
}

int CPGSocketHandshake::RecvInitR(const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path) {
  PGSessInit m;
  if (!pgSessInitDecode(dg, len, m)) {
    pgLogDebug("CPGSocket::RecvInitR: Data size to short");
    m_env.drop();
    return 0;
  }
  PGSocketUnit *u = m_env.table->Unit(sockId);
  if (!u) {
    pgLogDebug("CPGSocket::RecvInitR: Socket not exist.");
    m_env.drop();
    return 0;
  }
  u->peerName = m.name;
  // ResetInitStart clears cookieRemote and raises kPGHsRestart, and InitStart lowers the flag
  // after its query is out. Until then a late reply to an older query does not put the old cookie
  // back.
  if (!(u->hsFlags & kPGHsRestart)) u->cookieRemote = m.sendCookie;
  if (m.recvCookie == u->cookieLocal) {
    // Acks still waiting were counted against the send side as it was before this reply. InitReply
    // resets that side, so they are thrown away instead of being applied to the new positions.
    u->work &= ~kPGSockWorkRecvAck;
    for (uint32_t &f : u->prioFlags) f &= ~kPGPrioAck;
    u->recvStamp = m_env.second->load();
    u->peerFlags = m.caps;
    u->hasResume = m.hasResume;
    if (m.hasResume) std::copy(m.resume, m.resume + 4, u->resume);
    m_env.sched->Mark(*u, kPGSockWorkInitReply);
    return 1;
  }
  pgLogDebug("CPGSocket::RecvInitR: cookie not match, uSockInd=%u, CookieLcl=%u, CookieRecv=%u", sockId >> 16,
             u->cookieLocal, m.recvCookie);
  m_env.sched->ClearTimer(*u, kPGTimerInit);
  u->state = PGSockState::InitStart;
  u->initPath = path;
  m_env.sched->Mark(*u, kPGSockWorkInitStart);
  m_env.drop();
  return 1;
}

// Staged entries are found by address, so repeated queries and blocks from one peer gather in a
// single entry. An address that already has a session gets 0 and nothing is staged.
unsigned CPGSocketHandshake::NewAlloc(const PGAddr &src, uint32_t query, const char *name, uint32_t cookie,
                                      uint32_t path, const uint8_t *block, uint32_t blockLen) {
  if (const int index = m_env.table->FindByAddr(src); index >= 0) {
    pgLogPrint(2, "Socket: NewAlloc: Exist, uSockInd=%d", index);
    return 0;
  }
  PGSocketNewUnit *n = nullptr;
  unsigned newId = 0;
  if (const int index = m_env.table->NewFindByAddr(src); index >= 0) {
    newId = m_env.table->NewIdAt(uint32_t(index));
    n = &m_env.table->NewAt(uint32_t(index));
  } else {
    newId = m_env.table->NewAlloc();
    n = m_env.table->New(newId);
    if (!n) {
      pgLogPrint(1, "Socket: NewAlloc: Not idle new unit.");
      return 0;
    }
    n->used = true;
    n->notified = false;
    n->ring.Create(kPGSockNewRing);
    n->addr = src;
    n->query = 0;
    m_env.newPending->push_back(pgHandleIndex(newId));
  }
  // Or-ed so that a later block or key query, which comes with query 0, does not undo an earlier
  // handshake query; for the same reason the cookie is replaced by a handshake query alone.
  n->query |= query;
  if (name) n->name = std::string(name).substr(0, kPGSockNameMax);
  if (query) n->cookie = cookie;
  n->path = path;
  if (block) {
    if (!n->ring.freeCount()) m_env.pool->Free(n->ring.pop());
    if (PGSocketBlock *b = m_env.pool->Alloc(block, blockLen, true)) n->ring.push(b);
  }
  m_env.sched->Flags().fetch_or(kPGWorkNewUnit);
  pgLogPrint(2, "Socket: NewAlloc: uNewID=%u, uCookieSrc=%u, sName=%s", newId, cookie, n->name.c_str());
  return newId;
}

// ---- key exchange ----

bool CPGSocketHandshake::SendEnc(PGSocketUnit &u, uint8_t kind) {
  uint8_t mem[512] = {};
  uint8_t *d = mem + kPGSockHeadroom;
  unsigned length = uint32_t(kPGSessEncRecordMax);
  uint16_t queryId = 0;
  // The record is written straight behind the space kept for the header, and length goes in as the
  // room and comes back as the real size. A negative result ends the key handle; a positive one
  // keeps it, unless it has expired, so a query still waiting for its answer lives on.
  const int r =
      m_env.crypto->STA_Export(u.crypto, d + kPGSessEncHeadSize, &length, &queryId, kind == 3 ? 1 : 0);
  if (r < 0) {
    m_env.crypto->Close(u.crypto);
    u.crypto = 0;
    return false;
  }
  if (r > 0) {
    if (m_env.crypto->StatusExpired(u.crypto)) {
      m_env.crypto->Close(u.crypto);
      u.crypto = 0;
    }
    return false;
  }
  d[1] = kind;
  pgWirePut32(d + 4, u.cookieRemote);
  pgWirePut16(d + 8, queryId);
  pgWirePut16(d + 10, uint16_t(length));
  return m_env.send(u, mem, sizeof(mem), kPGSessEncHeadSize + length, 0, 2) > 0;
}

// The state and cookie checks an encryption query and reply share once
// their unit is known: the handler's result (0 or 1), or -1 to go on with
// the unit marked as heard from.
int CPGSocketHandshake::encGate(PGSocketUnit &u, uint32_t recvCookie, uint32_t path, const char *who,
                                bool logInitSent) {
  if (u.state == PGSockState::InitSent) {
    if (logInitSent) pgLogDebug("CPGSocket::%s: Not in sec status", who);
    m_env.drop();
    return 0;
  }
  // The unit may rest in InitStart without its work bit, for example after a give-up, so the bit
  // is marked again and the peer's datagram sets the handshake going.
  if (u.state == PGSockState::InitStart) {
    m_env.sched->Mark(u, kPGSockWorkInitStart);
    return 1;
  }
  if (recvCookie != u.cookieLocal) {
    pgLogDebug("CPGSocket::%s: cookie not match, ulCookie0=%u, ulCookie1=%u", who, u.cookieLocal, recvCookie);
    u.state = PGSockState::InitStart;
    u.initPath = path;
    m_env.sched->Mark(u, kPGSockWorkInitStart);
    return 1;
  }
  u.recvStamp = m_env.second->load();
  return -1;
}

// A copy of the query or reply that agreed the key in use (the network
// repeated it) is dropped: taking it would agree a new key on one side only,
// and the other side's blocks would no longer decrypt.
bool CPGSocketHandshake::encRepeat(PGSocketUnit &u, uint16_t queryId) {
  // The id counts only while a key is in use: encQuery keeps its old value when a key is closed,
  // and a handle not yet keyed must be free to take its answer.
  if (!u.crypto || !m_env.crypto->IsKeyed(u.crypto) || queryId != u.encQuery) return false;
  pgLogDebug("CPGSocket: key query repeated, uSockInd=%u, usQueryID=%u", u.index, unsigned(queryId));
  m_env.drop();
  return true;
}

int CPGSocketHandshake::RecvEncQ(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId,
                                 uint32_t path) {
  PGSessEnc m;
  if (len < kPGSessEncHeadSize) {
    pgLogDebug("CPGSocket::RecvEncQ: Data size too short");
    m_env.drop();
    return 0;
  }
  if (!pgSessEncDecode(dg, len, m)) {
    pgLogDebug("CPGSocket::RecvEncQ: Data size invalid");
    m_env.drop();
    return 0;
  }
  PGSocketUnit *u = m_env.table->Unit(sockId);
  if (!u) {
    // With id 0 the sender names no session, so it is staged as a newcomer without a cookie; any
    // other unknown id is dropped.
    if (sockId) {
      m_env.drop();
      return 0;
    }
    return NewAlloc(src, 0, nullptr, 0, path, nullptr, 0) ? 1 : 0;
  }
  if (const int gate = encGate(*u, m.recvCookie, path, "RecvEncQ", true); gate >= 0) return gate;
  if (encRepeat(*u, m.queryId)) return 1;
  // Both sides may have asked at the same time. When QueryCollide says ours gives way, its handle
  // is closed and Open(0) makes one for answering, where the loop uses Open(1) to ask.
  if (u->crypto && m_env.crypto->QueryCollide(u->crypto, m.queryId)) {
    m_env.crypto->Close(u->crypto);
    u->crypto = 0;
  }
  if (!u->crypto) u->crypto = m_env.crypto->Open(0);
  if (!u->crypto) {
    m_env.drop();
    return 0;
  }
  const int r =
      m_env.crypto->STA_ImportReply(u->crypto, m.record.data(), unsigned(m.record.size()), m.queryId, 1);
  if (r == 0) {
    u->encQuery = m.queryId;
    m_env.sched->Mark(*u, kPGSockWorkEncR);
    return 1;
  }
  // A failed import costs the handle. A status error leaves it in place until it expires, so a
  // query of our own that is still out can be answered.
  if (r < 0) {
    pgLogPrint(2, "CPGSocket::RecvEncQ: Import failed.");
    m_env.drop();
    m_env.crypto->Close(u->crypto);
    u->crypto = 0;
  } else {
    pgLogDebug("CPGSocket::RecvEncQ: Import status error.");
    if (m_env.crypto->StatusExpired(u->crypto)) {
      m_env.crypto->Close(u->crypto);
      u->crypto = 0;
    }
  }
  return 0;
}

int CPGSocketHandshake::RecvEncR(const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path) {
  PGSessEnc m;
  if (len < kPGSessEncHeadSize) {
    pgLogDebug("CPGSocket::RecvEncR: Data size too short");
    m_env.drop();
    return 0;
  }
  if (!pgSessEncDecode(dg, len, m)) {
    pgLogDebug("CPGSocket::RecvEncR: Data size invalid");
    m_env.drop();
    return 0;
  }
  PGSocketUnit *u = m_env.table->Unit(sockId);
  if (!u) {
    pgLogDebug("CPGSocket::RecvEncR: Socket not exist.");
    m_env.drop();
    return 0;
  }
  if (const int gate = encGate(*u, m.recvCookie, path, "RecvEncR", false); gate >= 0) return gate;
  if (encRepeat(*u, m.queryId)) return 1;
  if (!u->crypto) {
    m_env.drop();
    return 0;
  }
  const int r =
      m_env.crypto->STA_ImportReply(u->crypto, m.record.data(), unsigned(m.record.size()), m.queryId, 0);
  // The key is agreed on the asking side. With 5 blocks queued, 2 sent and 1 acknowledged, the
  // priority is marked both to send the rest and to resend what is still open.
  if (r == 0) {
    u->encQuery = m.queryId;
    for (uint32_t p = 0; p < 4; ++p) {
      const PGSocketSendSide &s = u->send[p];
      if (s.que.count() > s.sent) m_env.sched->MarkPrio(*u, p, kPGPrioSend, kPGSockWorkSend);
      if (s.sent > s.acked) m_env.sched->MarkPrio(*u, p, kPGPrioResend, kPGSockWorkResend);
    }
    return 1;
  }
  pgLogPrint(2, r < 0 ? "CPGSocket::RecvEncR: Import failed." : "CPGSocket::RecvEncR: Import status error.");
  // Unlike for a query, either kind of error closes the handle. While the key timer runs, its next
  // pass finds no handle and asks again.
  m_env.drop();
  m_env.crypto->Close(u->crypto);
  u->crypto = 0;
  return 0;
}

// ---- the timer pass ----

bool CPGSocketHandshake::Timer(PGSocketUnit &u) {
  bool work = false;
  if ((u.timer & kPGTimerInit) && u.state == PGSockState::InitSent) {
    ++u.hsPasses;
    // Every tenth pass resends, the give-up pass too: the peer hears one
    // query every 500 ms up to the moment the unit gives up.
    if (u.hsPasses % kPGSockInitResendPasses == 0) {
      pgLogDebug("CPGSocket::DispTimer: SockInd=%u, uStamp=%u, Send init timeout", u.index,
                 m_env.tick->load() * 10u);
      m_env.paths->Check(u);
      sendInit(u, kPGSessInitQ);
    }
    // Given up on the pass that reaches the limit or the socket's time-out.
    const bool silent = u.silenceTimeout && u.hsPasses >= u.silenceTimeout;
    // Both limits count passes. With a tryLimit of 100 and a silenceTimeout of 40 the unit gives
    // up on pass 40, after that pass's resend; a silenceTimeout of 0 sets no limit.
    if (u.hsPasses >= m_env.tryLimit() || silent) {
      m_env.sched->ClearTimer(u, kPGTimerInit);
      u.hsPasses = 0;
      if (m_env.transport) m_env.transport->Ctrl(u.peer, 1, u.silenceTimeout ? 1 : 0);
      // Cleared after Ctrl has been told whether one was set, so a later handshake is bound by
      // tryLimit alone unless a new time-out is given.
      u.silenceTimeout = 0;
      m_env.sched->Mark(u, kPGSockWorkGiveUp);
      work = true;
    }
  }
  if (u.timer & kPGTimerKey) {
    // Blocks held for the key go only once it is agreed, and nothing else
    // brings a lost query or reply back: the query is asked again, until the
    // peer has been left unanswered as long as the silence check of a busy
    // unit allows.
    ++u.keyPasses;
    const bool silent =
        u.keyPasses >= m_env.tryLimit() || (u.silenceTimeout && u.keyPasses >= u.silenceTimeout);
    if (u.state != PGSockState::Connected || (u.crypto && m_env.crypto->IsKeyed(u.crypto))) {
      m_env.sched->ClearTimer(u, kPGTimerKey);
    } else if (silent) {
      m_env.sched->ClearTimer(u, kPGTimerKey);
      pgLogPrint(1, "Socket: DispTimer: key query unanswered, given up, uSockInd=%u", u.index);
    } else if (!u.crypto || m_env.crypto->StatusExpired(u.crypto)) {
      pgLogDebug("CPGSocket::DispTimer: key query unanswered, asked again, uSockInd=%u", u.index);
      // A query still within its life is left to wait. The passes keep counting over repeats,
      // because the loop resets keyPasses only when the timer was not running.
      m_env.sched->Mark(u, kPGSockWorkEncQ);
      work = true;
    }
  }
  return work;
}
