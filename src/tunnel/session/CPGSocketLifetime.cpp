// A session's lifetime: a session taken with its queues, windows, cookie
// and peer record, freed with what it holds (its unsent blocks reported as
// timed out), a staged session freed or dropped, the handshake restarted,
// the connecting sessions counted again.

#include "CPGSocketLifetime.h"

#include <algorithm>
#include <vector>

#include "pgUtil.h"

// Sets sessions up and takes them apart in step with the table, the transport's peer records and
// the work lists. Alloc fills a table unit and leaves it in InitStart without marking work;
// ResetInitStart marks it and wakes the loop. Free gives back the unit's blocks, key and peer
// record before the table gets the unit. Staged entries have their own NewFree and NewDrop, and
// RecountConnecting prunes the connecting list by state.
PGSocketUnit *CPGSocketLifetime::Alloc(const PGAddr &addr, unsigned param) {
  PGSocketUnit *taken = m_table.Alloc();
  if (!taken) return nullptr;
  PGSocketUnit &u = *taken;
  // The transport wants the unit's id, so the unit is taken first and handed back if no peer
  // record comes.
  const uint32_t peer = m_transport ? m_transport->SetPeerAddr(&addr, m_table.IdOf(u)) : 0;
  if (!peer) {
    m_table.Free(u);
    return nullptr;
  }
  for (int p = 0; p < 4; ++p) {
    PGSocketSendSide &s = u.send[p];
    PGSocketRecvSide &r = u.recv[p];
    s = PGSocketSendSide{};
    r = PGSocketRecvSide{};
    s.que.Create(m_sendSize[p]);
    r.que.Create(m_recvSize[p]);
    s.window = m_initWnd[p];
    // A first window set to 0 still gives a sendWnd of 1.
    s.sendWnd = std::max<uint32_t>(m_initWnd[p], 1);
    u.prioFlags[p] = 0;
    u.prioTimer[p] = 0;
  }
  u.used = true;
  u.peer = peer;
  u.addr = addr;
  u.silence = 0;
  u.options = 0;
  u.param = param;
  u.mdu = 0;
  u.recvStamp = 0;
  u.statTick = m_tick;
  u.peerName.clear();
  u.cookieLocal = pgRand32();
  u.cookieRemote = 0;
  u.crypto = 0;
  u.peerFlags = 0;
  u.state = PGSockState::InitStart;
  u.hsFlags = 0;
  u.hsPasses = 0;
  u.initPath = 0;
  u.queryPath = 0;
  u.hasResume = false;
  u.paths.clear();
  u.pathGen = 0;
  u.curPath = kPGSockNoPath;
  u.paced = false;
  m_paths.Sync(u);
  return &u;
}

void CPGSocketLifetime::Free(PGSocketUnit &u) {
  const uint32_t index = u.index;
  for (uint32_t p = 0; p < 4; ++p) {
    PGSocketSendSide &s = u.send[p];
    while (s.que.count()) {
      PGSocketBlock *b = s.que.pop();
      if (b) {
        PGSocketEvent ev;
        ev.kind = kPGSockEvTimeout;
        // The event carries the block's handle, so it is pushed before the block goes back to the
        // pool.
        ev.value[3] = b->handle;
        m_events.Push(ev);
      }
      m_pool.Free(b);
    }
    PGSocketRecvSide &r = u.recv[p];
    while (r.que.count()) m_pool.Free(r.que.pop());
    s.que.Destroy();
    r.que.Destroy();
  }
  if (u.crypto) m_crypto.Close(u.crypto);
  if (u.peer && m_transport) m_transport->SockPeerDelete(u.peer);
  u.crypto = 0;
  u.peer = 0;
  u.used = false;
  u.param = kPGSockNoParam;
  u.silenceTimeout = 0;
  u.timer = 0;
  u.work = 0;
  // A new cookie at once makes datagrams that echo the old one fail the handshake's checks.
  u.cookieLocal = pgRand32();
  u.cookieRemote = 0;
  u.state = PGSockState::InitStart;
  u.hsFlags = 0;
  u.paths.clear();
  u.pathGen = 0;
  u.curPath = kPGSockNoPath;
  m_sched.Forget(u);
  if (u.connecting) std::erase(m_connectList, index);
  u.connecting = false;
  for (uint32_t &t : u.prioTimer) t = 0;
  m_table.Free(u);
  u.stamp = 0;
}

void CPGSocketLifetime::NewFree(unsigned newId) {
  PGSocketNewUnit *n = m_table.New(newId);
  if (!n) return;
  const uint32_t index = pgHandleIndex(newId);
  while (n->ring.count()) m_pool.Free(n->ring.pop());
  n->ring.Destroy();
  n->used = false;
  n->notified = false;
  n->addr = PGAddr{};
  n->name.clear();
  n->cookie = n->query = n->path = 0;
  std::erase(m_newPending, index);
  m_table.NewFree(newId);
}

void CPGSocketLifetime::NewDrop(const PGAddr &addr) {
  const int index = m_table.NewFindByAddr(addr);
  if (index < 0) return;
  const unsigned newId = m_table.NewIdAt(uint32_t(index));
  PGSocketEvent ev;
  ev.kind = kPGSockEvNew;
  ev.param = newId;
  // Taken out before the entry is freed, so the node is not offered an id that no longer leads
  // anywhere.
  m_events.Remove(ev);
  NewFree(newId);
}

void CPGSocketLifetime::ResetInitStart(PGSocketUnit &u) {
  u.cookieRemote = 0;
  u.state = PGSockState::InitStart;
  // Assigned, not or-ed: a reply still owed to the peer is forgotten, and RecvInitR leaves the
  // sender's cookie aside until InitStart has sent its query.
  u.hsFlags = kPGHsRestart;
  u.hsPasses = 0;
  u.initPath = 0;
  m_sched.Mark(u, kPGSockWorkInitStart);
  m_wake.Wake();
}

void CPGSocketLifetime::RecountConnecting() {
  std::vector<uint32_t> keep;
  for (uint32_t index : m_connectList) {
    PGSocketUnit &u = m_table.At(index);
    if (u.used && u.state != PGSockState::Connected) {
      keep.push_back(index);
    } else {
      u.connecting = false;
    }
  }
  m_connectList.swap(keep);
  m_env.connectingSet(uint32_t(m_connectList.size()));
}
