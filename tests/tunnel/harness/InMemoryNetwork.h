#pragma once
// An in-memory stand-in for the transport under the session layer: every
// attached endpoint is an IPGSockTransport, and the datagrams they send
// reach the other endpoints' sinks through one seeded ImpairQueue (loss,
// duplication, reordering, delay), stepped by hand with tick(now).
//
// Peer records: SetPeerAddr gives a handle (index << 16 | stamp) naming a
// main address; Send to that handle goes to the endpoint attached at that
// address. A delivery carries the receiving endpoint's socket id for the
// sender's address (0 when it has no record), the connect id of the path it
// went on and driver 0, in a 2048-byte buffer at offset 64 as the transport
// delivers it.
//
// Connect paths: two endpoints share one path, connect id kDefaultPath of
// cost kDefaultCost, until a test declares paths of its own with addPath
// (same id on both sides, a cost, optionally an impairment of its own).
// Like the transport, Send tries the path asked for and falls back to the
// first working path in declaration order (0 and 0x7FFFFFFF: no wish), and
// reports the one used. Path changes reach both sides' sinks as path
// notices on the next tick.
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
    unsigned CnntAddrList(uint32_t peer, PGSockCnntItem *items, unsigned count) override;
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

  static constexpr uint32_t kDefaultPath = 1;
  static constexpr uint32_t kDefaultCost = 16;

  // The endpoint at addr; its sink receives what others send there.
  Endpoint &attach(const PGAddr &addr, IPGSockTransportSink *sink);

  // Declares a path between a and b (replacing the shared default path of
  // the pair). impair: its own loss and delay, else the network's. listed:
  // whether the endpoints' path lists show it yet; announce: whether the
  // sinks get a path notice.
  void addPath(const PGAddr &a, const PGAddr &b, uint32_t id, uint32_t cost,
               const ImpairConfig *impair = nullptr, bool listed = true, bool announce = true);
  void removePath(const PGAddr &a, const PGAddr &b, uint32_t id);
  // Sends on a failing path return -1 (the transport falls back).
  void setPathFailing(const PGAddr &a, const PGAddr &b, uint32_t id, bool failing);
  void setPathListed(const PGAddr &a, const PGAddr &b, uint32_t id, bool listed);
  // Datagrams sent on a declared path, both ways.
  uint64_t carried(const PGAddr &a, const PGAddr &b, uint32_t id) const;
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
    uint32_t cnnt;
    std::vector<uint8_t> bytes;
  };
  struct Link {
    PGAddr a, b;
    uint32_t id, cost;
    bool listed, failing;
    uint64_t carried;
    std::unique_ptr<ImpairQueue<Datagram>> queue;  // null: the network's
  };
  struct Notice {
    PGAddr at, peer;
    uint32_t add, id, cost;
  };
  int enqueue(const PGAddr &from, const PGAddr &to, const PGSocketBuf *buf, Link *link = nullptr,
              uint32_t cnnt = kDefaultPath);
  bool declared(const PGAddr &a, const PGAddr &b) const;
  Link *linkOf(const PGAddr &a, const PGAddr &b, uint32_t id);
  void notice(const Link &l, uint32_t add);

  mutable std::mutex m_mutex;
  ImpairQueue<Datagram> m_queue;
  std::vector<Link> m_links;
  std::vector<Notice> m_notices;
  uint64_t m_now = 0;
  uint64_t m_undeliverable = 0;
  std::vector<std::unique_ptr<Endpoint>> m_endpoints;
};

}  // namespace pgharness
