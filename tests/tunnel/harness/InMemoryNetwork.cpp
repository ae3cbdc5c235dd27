#include "InMemoryNetwork.h"

#include <cstring>

#include "PGWireAddr.h"

namespace pgharness {

namespace {

constexpr uint32_t kBufSize = 2048;
constexpr uint32_t kHeadroom = kPGSocketBufHeadroom;

bool sameMain(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

}  // namespace

InMemoryNetwork::InMemoryNetwork(const ImpairConfig &config) : m_queue(config) {}

InMemoryNetwork::Endpoint &InMemoryNetwork::attach(const PGAddr &addr, IPGSockTransportSink *sink) {
  std::lock_guard lock(m_mutex);
  auto ep = std::make_unique<Endpoint>();
  ep->m_net = this;
  ep->m_addr = addr;
  ep->m_sink = sink;
  m_endpoints.push_back(std::move(ep));
  return *m_endpoints.back();
}

int InMemoryNetwork::enqueue(const PGAddr &from, const PGAddr &to, const PGSocketBuf *buf) {
  if (!buf || !buf->pData || buf->uLength == 0 || uint64_t(buf->uOffset) + buf->uLength > buf->uCapacity)
    return -1;
  if (buf->uLength > kBufSize - kHeadroom) {
    ++m_undeliverable;
    return -1;
  }
  Datagram d{from, to, {buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength}};
  m_queue.push(std::move(d), m_now);
  return int(buf->uLength);
}

std::size_t InMemoryNetwork::tick(uint64_t nowMs) {
  struct Delivery {
    IPGSockTransportSink *sink;
    PGAddr from;
    uint32_t sockId;
    std::vector<uint8_t> bytes;
  };
  std::vector<Delivery> due;
  std::vector<IPGSockTransportSink *> flush;
  {
    std::lock_guard lock(m_mutex);
    if (nowMs > m_now) m_now = nowMs;
    for (auto &ep : m_endpoints) {
      if (ep->m_flush && ep->m_sink) flush.push_back(ep->m_sink);
      ep->m_flush = false;
    }
    for (Datagram &d : m_queue.pop(m_now)) {
      Endpoint *target = nullptr;
      for (auto &ep : m_endpoints) {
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
      due.push_back({target->m_sink, d.from, sockId, std::move(d.bytes)});
    }
  }
  std::vector<uint8_t> mem(kBufSize);
  for (Delivery &d : due) {
    std::memcpy(mem.data() + kHeadroom, d.bytes.data(), d.bytes.size());
    PGSocketBuf buf{mem.data(), kHeadroom, kBufSize, uint32_t(d.bytes.size())};
    d.sink->SockEventData(&d.from, &buf, d.sockId, 1, kPGDrivUDP4);
  }
  for (IPGSockTransportSink *sink : flush) sink->BatchFlush();
  return due.size();
}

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
      p.sockId = sockId;
      return uint32_t(i) << 16 | p.stamp;
    }
  }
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
  if (i < m_peers.size() && m_peers[i].used && m_peers[i].stamp == (peer & 0xFFFF)) m_peers[i].used = false;
}

int InMemoryNetwork::Endpoint::Send(uint32_t peer, PGSocketBuf *buf, uint32_t cnntId, uint32_t,
                                    uint32_t *usedCnnt) {
  std::lock_guard lock(m_net->m_mutex);
  const std::size_t i = peer >> 16;
  if (i >= m_peers.size() || !m_peers[i].used || m_peers[i].stamp != (peer & 0xFFFF))
    return kPGSockSendFailed;
  if (cnntId > 1) return kPGSockSendFailed;  // one path per peer here
  if (usedCnnt) *usedCnnt = 1;
  return m_net->enqueue(m_addr, m_peers[i].addr, buf);
}

int InMemoryNetwork::Endpoint::SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) {
  if (!dst || drivType >= kPGDrivCount) return kPGSockSendFailed;
  std::lock_guard lock(m_net->m_mutex);
  return m_net->enqueue(m_addr, *dst, buf);
}

int InMemoryNetwork::Endpoint::Ctrl(uint32_t, uint32_t type, uint32_t) {
  if (type == 2) {
    // Like the transport's queue message: the flush runs on the next tick.
    std::lock_guard lock(m_net->m_mutex);
    m_flush = true;
  }
  return type <= 2 ? 1 : 0;
}

}  // namespace pgharness
