#pragma once
// The transport's driver of type 0: engine datagrams over one IPv4 UDP
// socket, plus, on NAT64 networks, one IPv6 socket that reaches IPv4
// servers through a NAT64 prefix. This is the driver shell: sockets, port
// search, addresses, the peer table, the send and receive paths and the
// control dispatch. The NAT clients (hole punching, NAT age probe,
// forwarding) plug in through IPGSockDrivUDP4Clients; without them every
// datagram goes straight to its destination and control kinds other than
// 128 are dropped.
//
// Server mode (the test rendezvous server): the IPv4 socket only, no peer
// table, no clients, no NAT64 socket, no address reports; received engine
// datagrams (kinds below 128) and the control kinds stations send to their
// server (pgUdp4ServerBound) are delivered to the transport so that its
// server handlers run; other control kinds are dropped.
//
// Threading: the transport's I/O thread runs SelectProc, MsgProc and
// TimerProc; the other slots come under the transport lock. The driver lock
// (taken after the transport lock, never before) guards the sockets, the
// peer table and the addresses; only OnSetSock and PostMsg are called while
// it is held. Counters read from several threads are atomics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "PGSockLocalAddrs.h"
#include "PGSockUdpSocket.h"
#include "PGSocket.h"
#include "PGSocketDriv.h"

class CPGSockDrivUDP4;

// The driver's NAT clients, called on the I/O thread (OnControl, Tick) or
// under the transport and driver locks (PeerSend).
class IPGSockDrivUDP4Clients {
 public:
  // A control datagram of a kind other than 128.
  virtual void OnControl(CPGSockDrivUDP4 &driv, const PGAddr &from, PGSocketBuf &buf, uint32_t nowMs, int fd,
                         uint32_t priv) = 0;
  // A send to a known peer that is not direct: the bytes sent, or -2 when
  // the clients have no road and the driver sends it straight. forwarding:
  // a relay carries the peer's data now (connect attempts then back off
  // further).
  virtual int PeerSend(CPGSockDrivUDP4 &driv, const PGAddr &dst, const PGSocketBuf &buf, bool forwarding) = 0;
  // Once a second while enabled.
  virtual void Tick(CPGSockDrivUDP4 &driv, uint32_t second) = 0;
  // The driver messages that belong to the clients: 4 (the hole client's
  // port-scan step, posted by its 100 ms timer) and 7 (probe the servers now).
  virtual void OnMsg(CPGSockDrivUDP4 &driv, uint32_t type, uint32_t a, uint32_t b) = 0;
  // The bytes of a direct send (the relay control weighs this station's own
  // traffic); under the transport and driver locks.
  virtual void OnDirectSent(unsigned bytes) { (void)bytes; }
  // The driver's private interface (GetPriv), when the clients have one.
  virtual void *Priv() { return nullptr; }
  // How the clients reach a known peer, for GetAddrInfo (under the transport
  // lock): its through kind and ends; false when they know no road.
  virtual bool AddrInfo(const PGAddr &peer, uint32_t *through, PGAddr *localEnd, PGAddr *remoteEnd,
                        PGAddr *relayEnd) {
    (void)peer, (void)through, (void)localEnd, (void)remoteEnd, (void)relayEnd;
    return false;
  }

  // The hooks below have do-nothing defaults. The driver calls them without
  // its lock held, except where noted.
  // The driver was enabled (sockets open) or disabled.
  virtual void OnEnable(CPGSockDrivUDP4 &driv, bool on) {
    (void)driv;
    (void)on;
  }
  // The server address (SetInitProxy) or the local address changed; both
  // are the driver's current values.
  virtual void OnAddrs(CPGSockDrivUDP4 &driv, const PGAddr &server, const PGAddr &local) {
    (void)driv;
    (void)server;
    (void)local;
  }
  // The driver's Clean: every state goes.
  virtual void OnClean(CPGSockDrivUDP4 &driv) { (void)driv; }
  // An engine datagram from src arrived through fwd (src itself, or the
  // sender of a kind 128 wrapper; remember: the wrapper's flag bit 0), just
  // before it goes up to the transport.
  virtual void OnData(CPGSockDrivUDP4 &driv, const PGAddr &src, const PGAddr &fwd, bool remember) {
    (void)driv;
    (void)src;
    (void)fwd;
    (void)remember;
  }
  // The public address learned from the server; false when none.
  virtual bool PubAddr(PGAddr *out) {
    (void)out;
    return false;
  }
  // Whether addr is this station's as the clients learned it (the public
  // address, a probe server's recent mapping); under the driver lock.
  virtual bool AddrIsOwn(const PGAddr &addr) {
    (void)addr;
    return false;
  }
  // The transport starts a new connect to addr: forget how it was reached.
  virtual void OnTryConnect(CPGSockDrivUDP4 &driv, const PGAddr &addr) {
    (void)driv;
    (void)addr;
  }
  // A descriptor the clients registered (private value 3) is readable: read
  // one datagram into buf; its length with its sender, or -1.
  virtual int ReadSocket(int fd, void *buf, unsigned size, PGAddr *from) {
    (void)fd;
    (void)buf;
    (void)size;
    (void)from;
    return -1;
  }
  virtual ~IPGSockDrivUDP4Clients() = default;
};

inline constexpr uint16_t kPGDefaultServerPort = 7781;
inline constexpr unsigned kPGNat64RouteMax = 4;

class CPGSockDrivUDP4 final : public IPGSocketDriv {
 public:
  explicit CPGSockDrivUDP4(PGSockNetEnv net = PGSockNetEnv::System(),
                           IPGSockDrivUDP4Clients *clients = nullptr);
  // A driver that owns its clients.
  CPGSockDrivUDP4(PGSockNetEnv net, std::unique_ptr<IPGSockDrivUDP4Clients> clients);
  // The transport's driver: with the hole-punching client and the NAT age
  // probe (CPGSockDrivUDP4NatClients).
  static std::unique_ptr<CPGSockDrivUDP4> WithNatClients(PGSockNetEnv net = PGSockNetEnv::System());
  ~CPGSockDrivUDP4() override;

  void *GetPriv(uint32_t value) override;
  int Initialize(uint32_t node, IPGSocketProc *proc, const PGSocketDrivConfig *config) override;
  int Enable(uint32_t enable) override;
  void Clean() override;
  int Send(uint32_t peer, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *proxy, uint32_t flags) override;
  int GetAddrInfo(uint32_t peer, const PGAddr *remote, uint32_t *through, PGAddr *localEnd, PGAddr *remoteEnd,
                  PGAddr *relayEnd) override;
  int AddrIsLocal(uint32_t zero, const PGAddr *addr, uint32_t value) override;
  void TryConnect(uint32_t peer, const PGAddr *addr, const PGAddr *proxy, uint32_t zero) override;
  void PeerAddrNotify(uint32_t, const PGAddr *) override {}
  int SetInitProxy(const PGAddr *server) override;
  int SetLocalAddr(const PGAddr *bind) override;
  int SetOption(uint32_t code, const void *data, uint32_t size) override;
  int GetOption(uint32_t, uintptr_t, uintptr_t) override { return 0; }
  int NetChange(uint32_t zero0, uint32_t kind, uint32_t zero1, uint32_t zero2) override;
  void SelectProc(int fd, uint32_t ready, uint32_t priv, uint32_t nowMs) override;
  // One datagram from the socket, handed up; false when there was none.
  bool receiveOne(int fd, uint32_t priv, uint32_t nowMs);
  // One batch read of a driver socket (PGSockUdpBatch) outside the driver
  // lock, dispatched; the datagrams read. drained: the socket had no more.
  unsigned receiveBatch(int fd, uint32_t priv, uint32_t nowMs, bool &drained);
  void routeRecvLocked(uint32_t priv, PGAddr &from);
  void MsgProc(uint32_t type, uint32_t a, uint32_t b) override;
  void TimerProc(uint32_t nowMs) override;

  // The one datagram send primitive (NAT64 routes applied); bytes or -1.
  int SockSend(const void *data, unsigned length, const PGAddr &dst, unsigned ttl);
  // The last datagram found the send buffer full (the socket in use).
  bool fullLocked() const;
  // Called by a socket after its threshold of failed sends.
  void OnSocketError(unsigned index, int err, const PGAddr &dst);
  int GetPubAddr(PGAddr *out);
  int GetLocalAddr(PGAddr *out);
  // The current server (takes the driver lock: not from under it).
  int GetServerAddr(PGAddr *out);
  // The owner, for the clients' queue messages and up-calls.
  IPGSocketProc *Proc() const { return m_proc; }
  // For the NAT clients outside the driver lock: SockSend under the lock.
  int ClientSend(const void *data, unsigned length, const PGAddr &dst, unsigned ttl);
  // The bind address (flag bit 0: bound to that IPv4 address).
  PGAddr BindAddr();
  bool Enabled() const { return m_enabled.load() != 0; }
  // The server stored with a peer's record (zero when none); only from
  // PeerSend, which runs with the driver lock held.
  PGAddr PeerServerLocked(const PGAddr &peer);
  uint32_t Second() const { return m_second.load(); }
  unsigned PeerCount();
  unsigned LocalAddrCount();
  bool Nat64SocketOpen();

 private:
  struct Peer {
    uint32_t flag = 0;
    uint32_t lastPunch = 0;
    uint32_t lastActive = 0;
    PGAddr addr{};
    PGAddr server{};
  };
  struct Route {
    PGNat64 nat{};
    uint32_t lastSend = 0, lastRecv = 0, tolerance = 0;
    bool used = false;
  };

  bool sockOpenLocked();
  void sockCloseLocked();
  bool nat64OpenLocked();
  Peer *peerFindLocked(const PGAddr &addr, const PGAddr *server, bool create);
  void selectLocalIpLocked();
  void localAddrRefresh();
  void localAddrCheck();
  void dispatch(const PGAddr &from, PGSocketBuf &buf, uint32_t nowMs, int fd, uint32_t priv);
  bool routeUsable(const Route &route) const;
  void routeSent(Route &route);
  static uint64_t key(const PGAddr &addr);

  PGSockNetEnv m_net;
  std::unique_ptr<IPGSockDrivUDP4Clients> m_ownedClients;  // outlives Clean in the destructor
  IPGSockDrivUDP4Clients *m_clients;
  IPGSocketProc *m_proc = nullptr;
  PGSocketDrivConfig m_config{};
  std::atomic<uint32_t> m_enabled{0};
  std::atomic<uint32_t> m_second{0};
  std::atomic<uint32_t> m_mainFlag{0};
  std::atomic<uint32_t> m_lastErrSec{0};
  std::atomic<bool> m_errReported{false};

  // Spins before it sleeps, as the transport's own lock does: held briefly
  // for each send of a burst and each batch read.
  PGBusyMutex m_mutex;
  PGSockUdpSocket m_sock4;
  PGSockUdpSocket m_sock64;
  PGAddr m_bind{};
  PGAddr m_server{};
  PGAddr m_defServer{};
  PGAddr m_local{};
  std::unordered_map<uint64_t, Peer> m_peers;
  PGSockLocalAddrs m_localAddrs;
  PGSockAddrWatch m_watch;
  Route m_route4;
  Route m_routes[kPGNat64RouteMax];
  unsigned m_routeCount = 0;
  std::vector<unsigned char> m_recv;
};
