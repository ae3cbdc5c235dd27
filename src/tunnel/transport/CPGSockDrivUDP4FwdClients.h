#pragma once
// The forwarding client plugged into the UDP4 driver: an
// IPGSockDrivUDP4Clients that puts forwarding through relays behind
// whatever clients it wraps (the hole-punching ones).
//
// - Control kinds 161, 162 and 164..167 go to the forwarding client; every
//   other kind goes to the wrapped clients. On the way it reads what the
//   forwarding client needs from the hole exchanges: a 146 with flag bit 2
//   marks the peer as one that may be reached through a relay, 144 and 146
//   carry the peer's NAT type, a 130's flag bit 1 selects class 3.
// - A send to a peer goes to the wrapped clients first; when they have no
//   road (-2), the forwarding client decides whether the peer's data goes
//   through a relay (and asks for one when the peer stays silent).
// - The seam's other hooks (enable, addresses, clean, data received, public
//   address, new connect, pool socket reads) go to the wrapped clients.
// - Every second: the wrapped clients' tick, then the NAT class and public
//   address from the hole client's view, then the forwarding client's tick
//   with the bytes the driver sent in that second.
//
// Threading: the driver calls PeerSend under its lock (and the transport's),
// OnControl, Tick and OnMsg on the I/O thread without it. The forwarding
// client sits behind a lock of this object's own, taken after the driver
// lock; its up-calls to the transport (OnReceive, OnPeerAddr) are queued
// under that lock and made after it is released.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP4FwdClt.h"
#include "PGSockUdp4Priv.h"

// What the forwarding client reads from the hole-punching client.
class IPGFwdHoleView {
 public:
  virtual ~IPGFwdHoleView() = default;
  // This station's public address and NAT type word (low byte the type,
  // bit 8 full cone); false before the first loop reply.
  virtual bool Nat(PGWireAddr4 *pub, uint32_t *natType) const = 0;
  // Where a peer is reached straight, when it is.
  virtual bool HolePath(const PGWireAddr4 &peer, PGWireAddr4 *at) const = 0;
};

class CPGSockDrivUDP4FwdClients final : public IPGSockDrivUDP4Clients, public IPGSocketUDP4Priv {
 public:
  // inner and hole may be null (no hole punching: the NAT class stays 0
  // and this station never offers relaying).
  CPGSockDrivUDP4FwdClients(IPGSockDrivUDP4Clients *inner, const IPGFwdHoleView *hole);
  // The same, owning the wrapped clients (hole usually points into them).
  CPGSockDrivUDP4FwdClients(std::unique_ptr<IPGSockDrivUDP4Clients> inner, const IPGFwdHoleView *hole);

  void OnControl(CPGSockDrivUDP4 &driv, const PGAddr &from, PGSocketBuf &buf, uint32_t nowMs, int fd,
                 uint32_t priv) override;
  int PeerSend(CPGSockDrivUDP4 &driv, const PGAddr &dst, const PGSocketBuf &buf, bool forwarding) override;
  void Tick(CPGSockDrivUDP4 &driv, uint32_t second) override;
  void OnMsg(CPGSockDrivUDP4 &driv, uint32_t type, uint32_t a, uint32_t b) override;
  void OnDirectSent(unsigned bytes) override { m_sentSecond += bytes; }
  void *Priv() override { return static_cast<IPGSocketUDP4Priv *>(this); }
  // The wrapped clients' answer, else kind 24 with the relay as both ends
  // while the peer's data goes through one.
  bool AddrInfo(const PGAddr &peer, uint32_t *through, PGAddr *localEnd, PGAddr *remoteEnd,
                PGAddr *relayEnd) override;
  void OnEnable(CPGSockDrivUDP4 &driv, bool on) override;
  void OnAddrs(CPGSockDrivUDP4 &driv, const PGAddr &server, const PGAddr &local) override;
  void OnClean(CPGSockDrivUDP4 &driv) override;
  void OnData(CPGSockDrivUDP4 &driv, const PGAddr &src, const PGAddr &fwd, bool remember) override;
  bool PubAddr(PGAddr *out) override;
  bool AddrIsOwn(const PGAddr &addr) override;
  void OnTryConnect(CPGSockDrivUDP4 &driv, const PGAddr &addr) override;
  int ReadSocket(int fd, void *buf, unsigned size, PGAddr *from) override;

  // IPGSocketUDP4Priv
  void PrivSetOption(uint32_t code, const uint32_t *values) override;
  void PrivRelayStatus(uint32_t *status, uint32_t *pairs) override;
  uint32_t PrivFwdStat(uint32_t *rate, uint32_t *bytes) override;
  void PrivSpeed(uint32_t sent[2], uint32_t recv[2]) override;

  // A look at the forwarding client, under this object's lock.
  template <typename F>
  auto Inspect(F f) {
    std::lock_guard lock(m_mutex);
    return f(static_cast<const CPGSockDrivUDP4FwdClt &>(m_fwd));
  }

  // NAT class from the hole client's view: 1 open, 2 cone with full cone,
  // 3 cone that the server selected (loop reply flag bit 1), else 4.
  static uint32_t NatClass(uint32_t natType, bool serverClass3);

 private:
  class Link final : public IPGFwdLink {
   public:
    explicit Link(CPGSockDrivUDP4FwdClients &owner) : m_owner(owner) {}
    int Send(const void *data, unsigned length, const PGWireAddr4 &dst) override;
    bool HolePath(const PGWireAddr4 &peer, PGWireAddr4 *at) override;
    void PostMsg(uint32_t type, uint32_t a, uint32_t b) override;
    void OnReceive(const PGWireAddr4 &src, const uint8_t *data, std::size_t size) override;
    void OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) override;

   private:
    CPGSockDrivUDP4FwdClients &m_owner;
  };
  struct Up {
    bool receive = false;
    PGWireAddr4 src;
    std::vector<uint8_t> data;
    std::vector<std::pair<PGWireAddr4, uint32_t>> peers;
  };

  void watchHole(CPGSockDrivUDP4 &driv, const PGAddr &from, const uint8_t *data, std::size_t size);
  void flush(CPGSockDrivUDP4 &driv);

  std::unique_ptr<IPGSockDrivUDP4Clients> m_owned;  // goes last
  IPGSockDrivUDP4Clients *m_inner;
  const IPGFwdHoleView *m_hole;
  std::mutex m_mutex;
  Link m_link{*this};
  CPGSockDrivUDP4FwdClt m_fwd{m_link};
  CPGSockDrivUDP4 *m_driv = nullptr;  // set while a call runs, under m_mutex
  Up m_up;                            // under m_mutex until flushed
  bool m_serverClass3 = false;
  uint32_t m_class = 0;
  PGWireAddr4 m_pub, m_server;
  std::atomic<uint32_t> m_sentSecond{0};
  std::atomic<uint32_t> m_second{0};  // the driver's, for the figures
};
