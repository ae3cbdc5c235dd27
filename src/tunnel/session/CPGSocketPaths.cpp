// Session paths: one record per connect path of a unit's peer, kept in step
// with the transport's path notices, the choice of the path each priority
// sends on (the cheapest, or several at once with multipath), the blocks in
// flight per path, and the back-off of a path whose send failed.
//
// Path records are touched only under the section lock.

#include "CPGSocketPaths.h"

#include <algorithm>
#include "PGLog.h"
#include "pgUtil.h"

PGSocketPath *CPGSocketPaths::Find(PGSocketUnit &u, uint32_t id) {
  for (PGSocketPath &p : u.paths) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

void CPGSocketPaths::ForgetChoices(PGSocketUnit &u) {
  for (PGSocketSendSide &s : u.send) s.path = kPGSockNoPath;
}

void CPGSocketPaths::Append(PGSocketUnit &u, uint32_t id, uint32_t cost) {
  PGSocketPath p;
  p.id = id;
  p.cost = cost;
  p.generation = u.pathGen;
  p.updateSecond = second();
  p.pathWnd = p.sendWnd = std::max<uint32_t>(*m_env.initWndMax, 1);
  u.paths.push_back(p);
  ForgetChoices(u);
}

bool CPGSocketPaths::InBackoff(const PGSocketPath &p) const {
  return p.backoff && tick() - p.backoffStart < p.backoff;
}

void CPGSocketPaths::Backoff(PGSocketPath &p) {
  if (InBackoff(p)) return;
  p.backoff += kPGSockBackoffStep;
  p.backoffStart = tick();
}

// Every block the peer acknowledges opens the path's window by one, from
// the configured initial window up to its bound (pathWndBound): the flight
// doubles each round trip until that bound, the queue or the peer's free
// slots hold it.
void CPGSocketPaths::Open(const PGSocketUnit &u, PGSocketPath &p, uint32_t prio, uint32_t acked) {
  const uint32_t most = WndBound(u, p, prio);
  if (p.pathWnd < most) p.pathWnd = std::min<uint32_t>(most, p.pathWnd + std::min<uint32_t>(acked, most));
}

// Half the priority's configured send queue (the most a configured window
// may be); on a path whose least round trip is two ticks or more, twice what
// the path delivered in that round trip in the best of its last rounds when
// that is more (up to kPGSockPathWndMax), so a long path's window follows
// its bandwidth-delay product. Random loss lowers neither figure. A unit
// that spreads its blocks over several paths gains its bandwidth from them
// instead: its windows keep the configured bound.
uint32_t CPGSocketPaths::WndBound(const PGSocketUnit &u, const PGSocketPath &p, uint32_t prio) const {
  const uint32_t most = std::max<uint32_t>(m_env.sendSize[prio & 3] / 2, *m_env.initWndMax);
  if (p.minRtt < 2 || u.multipathAgreed()) return most;
  const uint32_t bw = *std::max_element(p.bw, p.bw + kPGSockBwRounds);
  const uint64_t bdp = uint64_t(bw) * p.minRtt / kPGSockBwScale;
  // Nor past the peer's receive ring: it grows while blocks wait behind a
  // gap, and a flight beyond it would only be refused.
  const uint32_t room = std::max(most, std::min(u.send[prio & 3].peerRoom, kPGSockPathWndMax));
  return uint32_t(std::clamp<uint64_t>(2 * bdp, most, room));
}

void CPGSocketPaths::Delivered(PGSocketUnit &u, uint32_t prio, PGSocketPath &p, uint32_t blocks) {
  PGSocketSendSide &s = u.send[prio];
  if (blocks) s.rtoBackoff = 0;
  p.delivered += blocks;
  const uint32_t now = tick();
  const uint32_t len = now - p.roundStart;
  if (len >= std::max<uint32_t>(p.srtt, 2)) {
    p.bw[p.bwAt++ % kPGSockBwRounds] =
        uint32_t(uint64_t(p.delivered - p.roundDelivered) * kPGSockBwScale / len);
    p.roundStart = now;
    p.roundDelivered = p.delivered;
    // On a long path the window comes down once the path delivers less for
    // a while, and the pace follows the window.
    p.pathWnd = std::min(p.pathWnd, WndBound(u, p, prio));
    if (!*m_env.serverMode && p.srtt && p.minRtt >= 2 && !u.multipathAgreed()) {
      p.sendWnd = std::max(std::min<uint32_t>(p.pathWnd / p.srtt, kPGSockSendWndMax), *m_env.initWndMax);
      for (PGSocketSendSide &side : u.send) {
        if (side.path == p.id) Take(side, p);
      }
    }
  }
  // The ring holds the window and as much again for what is being repaired.
  const uint32_t want = std::min(2 * p.pathWnd, kPGSockRingMax);
  if (want > s.que.size()) s.que.Grow(want);
}

void CPGSocketPaths::FlightLeave(PGSocketUnit &u, PGSocketBlock &b) {
  if (!(b.state & kPGBlkInFlight)) return;
  b.state &= ~kPGBlkInFlight;
  if (PGSocketPath *p = Find(u, b.flightPath); p && p->inFlight) --p->inFlight;
}

void CPGSocketPaths::removed(PGSocketUnit &u, uint32_t id) {
  if (u.curPath == id) u.curPath = kPGSockNoPath;
  if (u.queryPath == id) u.queryPath = 0;
  if (u.initPath == id) {
    u.initPath = 0;
    if (u.state == PGSockState::InitSent) {
      u.state = PGSockState::InitStart;
      m_env.restartInit(u);
    }
  }
}

void CPGSocketPaths::Sync(PGSocketUnit &u) {
  ++u.pathGen;
  PGSockCnntItem items[kPGSockPathListMax] = {};
  const unsigned n = m_env.transport && u.peer
                         ? std::min(m_env.transport->CnntAddrList(u.peer, items, kPGSockPathListMax),
                                    unsigned(kPGSockPathListMax))
                         : 0u;
  for (unsigned i = 0; i < n; ++i) {
    if (PGSocketPath *p = Find(u, items[i].uCnntID)) {
      p->generation = u.pathGen;
    } else {
      Append(u, items[i].uCnntID, items[i].uCost);
    }
  }
  if (PGSocketPath *d = Find(u, 0)) d->generation = u.pathGen;
  if (u.paths.empty()) Append(u, 0, kPGSockDefaultPathCost);
  for (std::size_t i = 0; i < u.paths.size();) {
    if (u.paths[i].generation == u.pathGen) {
      ++i;
      continue;
    }
    const uint32_t id = u.paths[i].id;
    u.paths.erase(u.paths.begin() + std::ptrdiff_t(i));
    ForgetChoices(u);
    removed(u, id);
  }
  PrioMin(u, false);
}

void CPGSocketPaths::Notice(PGSocketUnit &u, bool add, uint32_t id, uint32_t cost) {
  PGSocketPath *p = Find(u, id);
  if (add && p) {
    p->cost = cost;
    p->updateSecond = second();
  } else if (add) {
    Append(u, id, cost);
  } else if (p) {
    ForgetChoices(u);
    u.paths.erase(u.paths.begin() + (p - u.paths.data()));
  }
  PrioMin(u, false);
  if (!add) removed(u, id);
}

void CPGSocketPaths::PrioMin(PGSocketUnit &u, bool force) {
  if (u.paths.empty()) {
    u.curPath = kPGSockNoPath;
    return;
  }
  const uint32_t second = this->second();
  std::size_t best = 0;
  for (std::size_t i = 1; i < u.paths.size(); ++i) {
    if (u.paths[i].cost < u.paths[best].cost) best = i;
  }
  std::size_t recent = best;
  const uint32_t bestAge = second - u.paths[best].updateSecond;
  for (std::size_t i = best + 1; i < u.paths.size(); ++i) {
    if (u.paths[i].cost == u.paths[best].cost && second - u.paths[i].updateSecond < bestAge) recent = i;
  }
  if (force && recent != best) {
    pgLogDebug("CPGSocket::CnntPathPrioMin, force recent, uSockInd=%u, uCnntID1=%u, uCnntID2=%u", u.index,
               u.paths[best].id, u.paths[recent].id);
    const PGSocketPath moved = u.paths[recent];
    u.paths.erase(u.paths.begin() + std::ptrdiff_t(recent));
    u.paths.insert(u.paths.begin() + std::ptrdiff_t(best), moved);
  }
  const PGSocketPath &chosen = u.paths[best];
  if (chosen.cost <= kPGSockLanCostMax) {
    for (PGSocketSendSide &s : u.send) s.multiPath = false;
  }
  const bool multi = u.multipathAgreed();
  const PGSocketPath *old = Find(u, u.curPath);
  if (!multi && old && old->id != chosen.id && old->cost > kPGSockDirectCostMax &&
      old->cost <= kPGSockRelayCostMax && chosen.cost <= kPGSockDirectCostMax) {
    // Blocks still on the relay are no longer waited for there.
    const uint32_t oldId = old->id;
    for (PGSocketSendSide &s : u.send) {
      for (uint32_t pos = s.acked; pos < s.sent && pos < s.que.count(); ++pos) {
        PGSocketBlock *b = s.que.at(pos);
        if (!b || (b->state & kPGBlkAcked) || b->lastPath != oldId) continue;
        FlightLeave(u, *b);
        b->lastPath = kPGSockNoPath;
      }
    }
  }
  u.curPath = chosen.id;
}

void CPGSocketPaths::Take(PGSocketSendSide &s, const PGSocketPath &p) {
  s.path = p.id;
  s.sendWnd = p.sendWnd;
  s.resendInterval = p.resendInterval;
  s.rto = p.rto;
}

PGSocketPath *CPGSocketPaths::Select(PGSocketUnit &u, uint32_t prio) {
  PGSocketSendSide &s = u.send[prio];
  PGSocketPath *cur = Find(u, u.curPath);
  const bool allowed = u.multipathAgreed() && cur && cur->cost > kPGSockLanCostMax;
  if (allowed) {
    const uint32_t held = second() - s.limitedSecond;
    if (s.windowLimited != s.multiPath && held > kPGSockMultiPathHold) {
      s.multiPath = s.windowLimited;
      if (!s.multiPath) s.path = kPGSockNoPath;
      pgLogDebug("CPGSocket::CnntPathSelect: uSockInd=%u, uPrio=%u, uMultiPath=%u", u.index, prio,
                 s.multiPath ? 1u : 0u);
    }
  } else {
    s.multiPath = false;
    if (s.path != kPGSockNoPath && s.path != u.curPath && cur && !InBackoff(*cur)) {
      const PGSocketPath *p = Find(u, s.path);
      if (!p || p->cost >= cur->cost) s.path = kPGSockNoPath;
    }
  }
  PGSocketPath *p = s.path == kPGSockNoPath ? nullptr : Find(u, s.path);
  if (!p || InBackoff(*p)) {
    s.path = kPGSockNoPath;
    p = nullptr;
    for (PGSocketPath &q : u.paths) {
      if (!InBackoff(q) && (!p || q.cost < p->cost)) p = &q;
    }
    if (!p && !(p = Find(u, 0))) {
      Append(u, 0, kPGSockDefaultPathCost);
      PrioMin(u, false);
      p = Find(u, 0);
    }
    Take(s, *p);
  }
  if (s.multiPath && (InBackoff(*p) || p->id == 0 || p->inFlight >= p->pathWnd)) {
    const std::size_t at = std::size_t(p - u.paths.data());
    for (std::size_t k = 1; k < u.paths.size(); ++k) {
      PGSocketPath &q = u.paths[(at + k) % u.paths.size()];
      if (InBackoff(q) || q.id == 0 || q.inFlight >= q.pathWnd) continue;
      Take(s, q);
      return &q;
    }
  }
  return p;
}

void CPGSocketPaths::SendResult(PGSocketUnit &u, PGSocketBlock &b, uint32_t asked, uint32_t used, bool sent) {
  if (!sent) {
    FlightLeave(u, b);
    if (PGSocketPath *a = Find(u, asked)) Backoff(*a);
    b.lastPath = kPGSockNoPath;
    return;
  }
  if (used != asked) {
    if (asked == 0) {
      if (PGSocketPath *d = Find(u, 0)) {
        d->backoff = 0;
        d->inFlight = 0;
      }
      pgLogDebug(
          "CPGSocket::CnntPathSendResult: Unknown cnnt path switch to valid cnnt path, uSockInd=%u, "
          "uCnntID=%u, uCnntIDRes=%u",
          u.index, asked, used);
    } else if (PGSocketPath *a = Find(u, asked)) {
      Backoff(*a);
    }
  }
  // A block is counted once, on the path it last went on.
  if ((b.state & kPGBlkInFlight) && b.flightPath != used) FlightLeave(u, b);
  if (PGSocketPath *r = Find(u, used)) {
    r->backoff = 0;
    if (!(b.state & kPGBlkInFlight)) {
      ++r->inFlight;
      b.state |= kPGBlkInFlight;
      b.flightPath = used;
    }
  }
  b.lastPath = used;
}

void CPGSocketPaths::Check(PGSocketUnit &u) {
  if (!m_env.transport) return;
  m_env.transport->Ctrl(u.peer, 0, 0);
  if (second() - u.recvStamp >= m_env.transport->TryTimeout() + 1) PrioMin(u, true);
}
