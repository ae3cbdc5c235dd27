/*
 * Carries datagrams between attached endpoints in memory, under a clock that moves only by tick().
 * A send resolves its peer handle, picks a path and copies the bytes into that path's queue or the
 * shared one. tick() takes what is due, looks up receivers and socket ids at that moment, and
 * calls the sinks. One mutex guards the endpoints, links, notices and queues, and the private
 * helpers expect it to be held.
 */
#include "InMemoryNetwork.h"

#include <cstring>

#include "PGWireAddr.h"

namespace pgharness {

namespace {

constexpr uint32_t kBufSize = 2048;
constexpr uint32_t kHeadroom = kPGSocketBufHeadroom;

// Identity is the 16 address bytes and the port; other fields of PGAddr do not count.
bool sameMain(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

}  // namespace

InMemoryNetwork::InMemoryNetwork(const ImpairConfig &config) : m_queue(config) {}

InMemoryNetwork::Endpoint &InMemoryNetwork::attach(const PGAddr &addr, IPGSockTransportSink *sink) {
  std::lock_guard lock(m_mutex);
  // Held by pointer, so the returned reference stays valid when later endpoints make the vector
  // grow.
  auto ep = std::make_unique<Endpoint>();
  ep->m_net = this;
  ep->m_addr = addr;
  ep->m_sink = sink;
  m_endpoints.push_back(std::move(ep));
  return *m_endpoints.back();
}

int InMemoryNetwork::enqueue(const PGAddr &from, const PGAddr &to, const PGSocketBuf *buf, Link *link,
                             uint32_t cnnt) {
  // The sum is taken in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFF plus length 1
  // would give 0 and pass.
  if (!buf || !buf->pData || buf->uLength == 0 || uint64_t(buf->uOffset) + buf->uLength > buf->uCapacity)
    return -1;
  // The longest payload is 2048 - 64 = 1984 bytes, which lets tick() copy it behind the headroom
  // without another check.
  if (buf->uLength > kBufSize - kHeadroom) {
    ++m_undeliverable;
    return -1;
  }
  Datagram d{from, to, cnnt, {buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength}};
  // Counted before the queue decides on loss, so dropped datagrams are included.
  if (link) ++link->carried;
  if (link && link->queue) {
    link->queue->push(std::move(d), m_now);
  } else {
    m_queue.push(std::move(d), m_now);
  }
  return int(buf->uLength);
}

// Unlisted and failing links count too. Once the last link of a pair is removed, the pair is back
// on the default path.
bool InMemoryNetwork::declared(const PGAddr &a, const PGAddr &b) const {
  for (const Link &l : m_links) {
    if ((sameMain(l.a, a) && sameMain(l.b, b)) || (sameMain(l.a, b) && sameMain(l.b, a))) return true;
  }
  return false;
}

// Matches either direction. The pointer goes into m_links, so it is good only under the lock and
// until a link is added or erased.
InMemoryNetwork::Link *InMemoryNetwork::linkOf(const PGAddr &a, const PGAddr &b, uint32_t id) {
  for (Link &l : m_links) {
    if (l.id == id && ((sameMain(l.a, a) && sameMain(l.b, b)) || (sameMain(l.a, b) && sameMain(l.b, a))))
      return &l;
  }
  return nullptr;
}

void InMemoryNetwork::notice(const Link &l, uint32_t add) {
  m_notices.push_back({l.a, l.b, add, l.id, l.cost});
  m_notices.push_back({l.b, l.a, add, l.id, l.cost});
}

void InMemoryNetwork::addPath(const PGAddr &a, const PGAddr &b, uint32_t id, uint32_t cost,
                              const ImpairConfig *impair, bool listed, bool announce) {
  std::lock_guard lock(m_mutex);
  Link *l = linkOf(a, b, id);
  // Declaring an existing id again updates cost and listing but keeps its place in the order, its
  // carried count and its failing flag.
  if (!l) {
    m_links.push_back(Link{a, b, id, cost, listed, false, 0, nullptr});
    l = &m_links.back();
  }
  l->cost = cost;
  l->listed = listed;
  // A new queue discards what was still waiting in the old one; without impair the link keeps the
  // queue it has.
  if (impair) l->queue = std::make_unique<ImpairQueue<Datagram>>(*impair);
  if (announce) notice(*l, 1);
}

void InMemoryNetwork::removePath(const PGAddr &a, const PGAddr &b, uint32_t id) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_links.begin(); it != m_links.end(); ++it) {
    if (&*it != linkOf(a, b, id)) continue;
    // The notice copies the link's fields, so it must come before the erase. Datagrams in the
    // link's own queue vanish with it, while those in the shared queue still arrive.
    notice(*it, 0);
    m_links.erase(it);
    return;
  }
}

void InMemoryNetwork::setPathFailing(const PGAddr &a, const PGAddr &b, uint32_t id, bool failing) {
  std::lock_guard lock(m_mutex);
  if (Link *l = linkOf(a, b, id)) l->failing = failing;
}

void InMemoryNetwork::setPathListed(const PGAddr &a, const PGAddr &b, uint32_t id, bool listed) {
  std::lock_guard lock(m_mutex);
  if (Link *l = linkOf(a, b, id)) l->listed = listed;
}

uint64_t InMemoryNetwork::carried(const PGAddr &a, const PGAddr &b, uint32_t id) const {
  std::lock_guard lock(m_mutex);
  for (const Link &l : m_links) {
    if (l.id == id && ((sameMain(l.a, a) && sameMain(l.b, b)) || (sameMain(l.a, b) && sameMain(l.b, a))))
      return l.carried;
  }
  return 0;
}

std::size_t InMemoryNetwork::tick(uint64_t nowMs) {
  struct Delivery {
    IPGSockTransportSink *sink;
    PGAddr from;
    uint32_t sockId;
    uint32_t cnnt;
    std::vector<uint8_t> bytes;
  };
  struct PathCall {
    IPGSockTransportSink *sink;
    uint32_t sockId, add, id, cost;
  };
  // Calls are collected under the lock and made after it is released, because a sink may send or
  // set peers from its callback and would deadlock on the mutex.
  std::vector<Delivery> due;
  std::vector<PathCall> paths;
  std::vector<IPGSockTransportSink *> flush;
  {
    std::lock_guard lock(m_mutex);
    // Time never runs backwards: an earlier nowMs delivers what is due at the latest time seen.
    if (nowMs > m_now) m_now = nowMs;
    for (auto &ep : m_endpoints) {
      if (ep->m_flush && ep->m_sink) flush.push_back(ep->m_sink);
      // Cleared before the sinks run, so a flush asked for during this tick belongs to the next
      // one.
      ep->m_flush = false;
    }
    for (const Notice &n : m_notices) {
      for (auto &ep : m_endpoints) {
        if (!sameMain(ep->m_addr, n.at) || !ep->m_sink) continue;
        for (const Endpoint::Peer &p : ep->m_peers) {
          // A side without a record of the other, or with socket id 0, gets no call, and the
          // notice is not kept for later.
          if (p.used && p.sockId && sameMain(p.addr, n.peer))
            paths.push_back({ep->m_sink, p.sockId, n.add, n.id, n.cost});
        }
      }
    }
    m_notices.clear();
    std::vector<Datagram> ready = m_queue.pop(m_now);
    // Links follow the shared queue in declaration order, so datagrams of different queues are not
    // merged by due time.
    for (Link &l : m_links) {
      if (!l.queue) continue;
      for (Datagram &d : l.queue->pop(m_now)) ready.push_back(std::move(d));
    }
    for (Datagram &d : ready) {
      Endpoint *target = nullptr;
      for (auto &ep : m_endpoints) {
        // With several endpoints at one address, the last one attached receives.
        if (sameMain(ep->m_addr, d.to)) target = ep.get();
      }
      if (!target || !target->m_sink) {
        ++m_undeliverable;
        continue;
      }
      uint32_t sockId = 0;
      for (const Endpoint::Peer &p : target->m_peers) {
        if (p.used && sameMain(p.addr, d.from)) sockId = p.sockId;
      }
      due.push_back({target->m_sink, d.from, sockId, d.cnnt, std::move(d.bytes)});
    }
  }
  for (const PathCall &c : paths) c.sink->SockEventPath(c.sockId, c.add, c.id, c.cost);
  // One buffer serves the whole tick, so a sink must copy any bytes it wants to keep.
  std::vector<uint8_t> mem(kBufSize);
  for (Delivery &d : due) {
    std::memcpy(mem.data() + kHeadroom, d.bytes.data(), d.bytes.size());
    PGSocketBuf buf{mem.data(), kHeadroom, kBufSize, uint32_t(d.bytes.size())};
    d.sink->SockEventData(&d.from, &buf, d.sockId, d.cnnt, kPGDrivUDP4);
  }
  // Flushes come last, after the sinks have seen this tick's path notices and data.
  for (IPGSockTransportSink *sink : flush) sink->BatchFlush();
  return due.size();
}

// Covers the shared queue alone, as does pending(); paths with an impairment of their own are left
// out.
ImpairStats InMemoryNetwork::stats() const {
  std::lock_guard lock(m_mutex);
  return m_queue.stats();
}

uint64_t InMemoryNetwork::undeliverable() const {
  std::lock_guard lock(m_mutex);
  return m_undeliverable;
}

std::size_t InMemoryNetwork::pending() const {
  std::lock_guard lock(m_mutex);
  return m_queue.pending();
}

// ---- Endpoint ----

uint32_t InMemoryNetwork::Endpoint::SetPeerAddr(const PGAddr *mainAddr, uint32_t sockId) {
  if (!mainAddr || pgWireAddrEmpty(*mainAddr)) return 0;
  std::lock_guard lock(m_net->m_mutex);
  for (std::size_t i = 0; i < m_peers.size(); ++i) {
    Peer &p = m_peers[i];
    if (p.used && sameMain(p.addr, *mainAddr)) {
      // A known address keeps its handle and only changes the socket id reported with deliveries.
      p.sockId = sockId;
      return uint32_t(i) << 16 | p.stamp;
    }
  }
  // Skipping 0 keeps a handle from being 0, the failure value, even in slot 0. The first peer gets
  // 0 << 16 | 1 = 1; deleted and added again it gets 2, so the old handle no longer matches.
  if (++m_stamp == 0) m_stamp = 1;
  for (std::size_t i = 0; i < m_peers.size(); ++i) {
    if (!m_peers[i].used) {
      m_peers[i] = {*mainAddr, sockId, m_stamp, true};
      return uint32_t(i) << 16 | m_stamp;
    }
  }
  if (m_peers.size() >= 0xFFFF) return 0;
  m_peers.push_back({*mainAddr, sockId, m_stamp, true});
  return uint32_t(m_peers.size() - 1) << 16 | m_stamp;
}

void InMemoryNetwork::Endpoint::SockPeerDelete(uint32_t peer) {
  std::lock_guard lock(m_net->m_mutex);
  const std::size_t i = peer >> 16;
  // The slot stays in place for reuse, so the indexes in other handles remain right.
  if (i < m_peers.size() && m_peers[i].used && m_peers[i].stamp == (peer & 0xFFFF)) m_peers[i].used = false;
}

int InMemoryNetwork::Endpoint::Send(uint32_t peer, PGSocketBuf *buf, uint32_t cnntId, uint32_t,
                                    uint32_t *usedCnnt) {
  std::lock_guard lock(m_net->m_mutex);
  const std::size_t i = peer >> 16;
  if (i >= m_peers.size() || !m_peers[i].used || m_peers[i].stamp != (peer & 0xFFFF))
    return kPGSockSendFailed;
  const PGAddr &to = m_peers[i].addr;
  if (!m_net->declared(m_addr, to)) {
    if (usedCnnt) *usedCnnt = kDefaultPath;
    return m_net->enqueue(m_addr, to, buf);
  }
  // The path asked for, else the first that works.
  Link *link = m_net->linkOf(m_addr, to, cnntId);
  if (!link || link->failing) {
    link = nullptr;
    for (Link &l : m_net->m_links) {
      // Comparing addresses tells whether the link joins this pair, since other pairs may use the
      // same id. Unlisted links qualify as well.
      if (!l.failing && &l == m_net->linkOf(m_addr, to, l.id)) {
        link = &l;
        break;
      }
    }
  }
  if (!link) return kPGSockSendFailed;
  if (usedCnnt) *usedCnnt = link->id;
  return m_net->enqueue(m_addr, to, buf, link, link->id);
}

unsigned InMemoryNetwork::Endpoint::CnntAddrList(uint32_t peer, PGSockCnntItem *items, unsigned count) {
  std::lock_guard lock(m_net->m_mutex);
  const std::size_t i = peer >> 16;
  if (!items || i >= m_peers.size() || !m_peers[i].used || m_peers[i].stamp != (peer & 0xFFFF)) return 0;
  const PGAddr &to = m_peers[i].addr;
  if (!m_net->declared(m_addr, to)) {
    if (!count) return 0;
    items[0] = {kDefaultPath, kDefaultCost};
    return 1;
  }
  unsigned n = 0;
  for (const Link &l : m_net->m_links) {
    // A failing path still appears here; only the listed flag hides one.
    if (n < count && l.listed && &l == m_net->linkOf(m_addr, to, l.id)) items[n++] = {l.id, l.cost};
  }
  return n;
}

int InMemoryNetwork::Endpoint::SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) {
  if (!dst || drivType >= kPGDrivCount) return kPGSockSendFailed;
  std::lock_guard lock(m_net->m_mutex);
  // Needs no peer record and always takes the shared queue as the default path, even between
  // endpoints with declared paths.
  return m_net->enqueue(m_addr, *dst, buf);
}

int InMemoryNetwork::Endpoint::Ctrl(uint32_t, uint32_t type, uint32_t) {
  if (type == 2) {
    // Like the transport's queue message: the flush runs on the next tick.
    std::lock_guard lock(m_net->m_mutex);
    // A flag, not a count: several requests before a tick give one flush.
    m_flush = true;
  }
  // Types 0 and 1 are accepted without effect.
  return type <= 2 ? 1 : 0;
}

}  // namespace pgharness
