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
// Result of Send when the driver's send buffer was full: nothing was sent,
// the path is fine, the sender tries again shortly.
inline constexpr int kPGSockSendBlocked = -2;

// One connect path of a peer: its id and the cost of its route (lower is
// better).
struct PGSockCnntItem {
  uint32_t uCnntID;
  uint32_t uCost;
};

// One datagram of a batch: Send's arguments, then its result (bytes sent
// or -1) and the path it went on.
struct PGSockSendItem {
  uint32_t peer = 0;
  PGSocketBuf *buf = nullptr;
  uint32_t cnntId = 0, flags = 0;
  uint32_t usedCnnt = 0;
  int result = kPGSockSendFailed;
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
  // Sends the items in order, each as Send would; a transport may send
  // them under one lock.
  virtual void SendBatch(PGSockSendItem *items, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      PGSockSendItem &it = items[i];
      it.result = Send(it.peer, it.buf, it.cnntId, it.flags, &it.usedCnnt);
    }
  }
  // Server mode only: a reply to an address without a peer record.
  virtual int SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) = 0;
  // Type 0 time-out, 1 drop, 2 batch flush; 1/0.
  virtual int Ctrl(uint32_t peer, uint32_t type, uint32_t value) = 0;

  // ---- What the session layer passes through for its owner ----
  // The station's drivers, servers, addresses and options, and per peer
  // record its proxies, options and addresses. Results are the transport's
  // (1/0 unless stated). A transport without drivers or servers (the
  // in-memory network) keeps the defaults, which answer "none".
  //
  // GetPriv(value) of driver type 0..3; null for another type.
  virtual void *GetDriv(uint32_t /*drivType*/, uint32_t /*value*/) { return nullptr; }
  // The TCP relay driver's relay list: up to 7 records of 136 bytes.
  virtual int SetRelayList(const void * /*records*/, unsigned /*count*/, bool /*longList*/) { return 0; }
  // The server list (at most 8 used).
  virtual int SetProxy(const PGAddr * /*addrs*/, unsigned /*count*/) { return 0; }
  // The current server's address; 0 (and a registration kick) when none.
  virtual int ProxyAddrGet(PGAddr * /*out*/) { return 0; }
  // which: 0 UDP4, 1 UDP6, another value both.
  virtual int SetLocalAddr(const PGAddr * /*addr*/, uint32_t /*which*/) { return 0; }
  // which: 0 the UDP4 driver's public address, 1 the UDP6 driver's, another
  // value the main address.
  virtual int ThisStaAddrGet(PGAddr * /*out*/, uint32_t /*which*/) { return 0; }
  // This station's name (registration); at most 127 characters.
  virtual int SetName(const char * /*name*/) { return 1; }
  // The relay delay in seconds, or 6 when there is none.
  virtual uint32_t TryCount() const { return 6; }
  // Server mode: registrations answered per second (0 = any).
  virtual void SetMainSpeed(uint32_t /*value*/) {}
  virtual int SetLoopSpeed(uint32_t /*value*/) { return 0; }
  // 0 drops every received datagram until switched on again.
  virtual void EnableRecv(uint32_t /*on*/) {}
  virtual int SetSvrName(const char * /*name*/) { return 0; }
  virtual int SetOption(uint32_t /*code*/, const void * /*data*/, uint32_t /*size*/) { return 0; }
  virtual int DrivCtrl(uint32_t /*code*/, uintptr_t /*a*/, uintptr_t /*b*/) { return 0; }
  // NAT64 of the current server: detected flag, and an address turned into
  // its IPv4 form (strip) or given the prefix (build).
  virtual int Nat64Detected() { return 0; }
  virtual int Nat64AddrStrip(PGAddr * /*addr*/) { return 0; }
  virtual int Nat64AddrBuild(PGAddr * /*addr*/) { return 0; }
  // Whether the address is one of this station's driver addresses.
  virtual bool SockDrivAddrExist(const PGAddr & /*addr*/) { return false; }
  // Per peer record (the handle SetPeerAddr gave).
  virtual int SetPeerProxy(uint32_t /*peer*/, const PGAddr * /*pxy4*/, const PGAddr * /*pxy6*/) { return 0; }
  // Option 0 driver selection, 1 multipath mode; the value as decimal text.
  virtual int PeerOptSet(uint32_t /*peer*/, uint32_t /*option*/, const char * /*value*/) { return 0; }
  virtual int PeerIsLan(uint32_t /*peer*/, uint32_t * /*isLan*/) { return 0; }
  virtual int PeerMainAddrGet(uint32_t /*peer*/, PGAddr * /*out*/) { return 0; }
  // Through kind, this station's address, the peer's, the path's local and
  // remote ends, the proxy and the relay end; any output may be null.
  virtual int GetPeerAddrInfo(uint32_t /*peer*/, uint32_t * /*through*/, PGAddr * /*self*/,
                              PGAddr * /*peerAddr*/, PGAddr * /*localEnd*/, PGAddr * /*remoteEnd*/,
                              PGAddr * /*proxy*/, PGAddr * /*relayEnd*/) {
    return 0;
  }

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
  // The transport starts handing up what one wake of its loop read (open),
  // then has handed it all (close): the replies those datagrams are owed may
  // go together at the close. A close always follows an open on the same
  // thread.
  virtual void SockEventBurst(bool /*open*/) {}
  virtual ~IPGSockTransportSink() = default;
};
