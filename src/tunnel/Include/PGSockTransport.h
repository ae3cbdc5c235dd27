#pragma once
// The seam between the peer session layer (CPGSocket) and the transport
// manager (CPGSocketProc).
//
// The session layer sends only through IPGSockTransport and is called back
// only through IPGSockTransportSink, so tests replace the whole transport
// (drivers, sockets, threads) with an in-memory network that loses,
// duplicates, reorders and delays datagrams under a seed and a hand-stepped
// clock (tests/tunnel/harness/InMemoryNetwork.h).
//
// Time: neither side reads a clock. The session layer's timer hands its
// 10 ms tick a "now" in milliseconds; the transport's I/O loop hands its
// one-second tick and its drivers' TimerProc a "now" likewise.
//
// Threading: Send and the peer operations may be called from the session
// layer's threads; the sink is called from the transport's I/O thread with
// no transport lock held (the transport releases it before calling up).

#include <cstdint>

#include "PGAddr.h"
#include "PGSocketDriv.h"

// Result of Send when nothing was sent.
inline constexpr int kPGSockSendFailed = -1;

// One connect path of a peer: its id and the cost of its route (lower is
// better).
struct PGSockCnntItem {
  uint32_t uCnntID;
  uint32_t uCost;
};

class IPGSockTransport {
 public:
  // Finds or creates the peer record of a main address; its handle
  // (index << 16 | stamp), or 0 when the table is full.
  virtual uint32_t SetPeerAddr(const PGAddr *mainAddr, uint32_t sockId) = 0;
  virtual void SockPeerDelete(uint32_t peer) = 0;
  // One session datagram to a peer on a connect path (0: the transport
  // chooses); *usedCnnt gets the path it went on. Bytes sent, or -1.
  virtual int Send(uint32_t peer, PGSocketBuf *buf, uint32_t cnntId, uint32_t flags, uint32_t *usedCnnt) = 0;
  // Server mode only: a reply to an address without a peer record.
  virtual int SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) = 0;
  // Type 0 time-out, 1 drop, 2 batch flush; 1/0.
  virtual int Ctrl(uint32_t peer, uint32_t type, uint32_t value) = 0;
  // The peer's connect paths in list order, at most count; how many.
  virtual unsigned CnntAddrList(uint32_t /*peer*/, PGSockCnntItem * /*items*/, unsigned /*count*/) {
    return 0;
  }
  // Seconds a silent peer is given before its paths are tried anew.
  virtual uint32_t TryTimeout() const { return 6; }
  virtual ~IPGSockTransport() = default;
};

class IPGSockTransportSink {
 public:
  // One received session datagram (kinds 0..63) after the transport matched
  // its source to a peer record (sockId 0 when none).
  virtual void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnntId,
                             uint32_t drivType) = 0;
  virtual void SockEventConnect(uint32_t sockId, uint32_t action) = 0;
  virtual void SockEventReport(uint32_t sockId, uint32_t code) = 0;
  virtual void SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnntId, uint32_t cost) = 0;
  virtual void BatchFlush() = 0;
  virtual ~IPGSockTransportSink() = default;
};
