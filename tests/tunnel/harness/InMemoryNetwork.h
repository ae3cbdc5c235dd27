#pragma once
// An in-memory stand-in for the transport under the session layer: every
// attached endpoint is an IPGSockTransport, and the datagrams they send
// reach the other endpoints' sinks through one seeded ImpairQueue (loss,
// duplication, reordering, delay), stepped by hand with tick(now).
//
// Peer records: SetPeerAddr gives a handle (index << 16 | stamp) naming a
// main address; Send to that handle goes to the endpoint attached at that
// address. A delivery carries the receiving endpoint's socket id for the
// sender's address (0 when it has no record), connect id 1 and driver 0,
// in a 2048-byte buffer at offset 64 as the transport delivers it.
//
// Threading: any thread may send; tick() calls the sinks on the calling
// thread with no lock held.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ImpairQueue.h"
#include "PGAddr.h"
#include "PGSockTransport.h"

namespace pgharness {

class InMemoryNetwork {
 public:
  explicit InMemoryNetwork(const ImpairConfig &config = {});

  class Endpoint : public IPGSockTransport {
   public:
    uint32_t SetPeerAddr(const PGAddr *mainAddr, uint32_t sockId) override;
    void SockPeerDelete(uint32_t peer) override;
    int Send(uint32_t peer, PGSocketBuf *buf, uint32_t cnntId, uint32_t flags, uint32_t *usedCnnt) override;
    int SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) override;
    int Ctrl(uint32_t peer, uint32_t type, uint32_t value) override;
    const PGAddr &addr() const { return m_addr; }

   private:
    friend class InMemoryNetwork;
    struct Peer {
      PGAddr addr;
      uint32_t sockId;
      uint16_t stamp;
      bool used;
    };
    InMemoryNetwork *m_net = nullptr;
    PGAddr m_addr{};
    IPGSockTransportSink *m_sink = nullptr;
    std::vector<Peer> m_peers;  // guarded by the network's mutex
    uint16_t m_stamp = 0;
    bool m_flush = false;  // a batch flush asked by Ctrl type 2
  };

  // The endpoint at addr; its sink receives what others send there.
  Endpoint &attach(const PGAddr &addr, IPGSockTransportSink *sink);
  // Delivers every datagram due by nowMs; returns how many.
  std::size_t tick(uint64_t nowMs);
  ImpairStats stats() const;
  // Datagrams sent to an address without an endpoint, or too long.
  uint64_t undeliverable() const;
  std::size_t pending() const;

 private:
  struct Datagram {
    PGAddr from;
    PGAddr to;
    std::vector<uint8_t> bytes;
  };
  int enqueue(const PGAddr &from, const PGAddr &to, const PGSocketBuf *buf);

  mutable std::mutex m_mutex;
  ImpairQueue<Datagram> m_queue;
  uint64_t m_now = 0;
  uint64_t m_undeliverable = 0;
  std::vector<std::unique_ptr<Endpoint>> m_endpoints;
};

}  // namespace pgharness
