#pragma once
// The transport's driver of type 1: engine datagrams over one IPv6 UDP
// socket, each sent straight to its destination (no peer table, no hole
// punching, no relays). Its own work is the socket, announcing this
// station's IPv6 addresses, choosing the local address toward the server,
// watching it, and reporting send errors toward the server.
//
// The socket binds exactly to the bind address and port it is given (no
// port search). In server mode the driver sends and receives but announces
// nothing and ignores socket errors.
//
// The data path is the IPv4 driver's: the datagrams of a transport send
// call leave together after it (PGSockOutbox: sendmmsg, equal runs as one
// offloaded message where the kernel offers it), and a readable socket is
// read many datagrams to a system call (PGSockUdpBatch: recvmmsg, coalesced
// runs where offered), each with the same fallbacks.
//
// Threading: SelectProc, MsgProc and TimerProc on the transport's I/O
// thread, the other slots under the transport lock. A small lock of the
// driver's own guards the socket and the addresses, because a disable under
// the transport lock may close the socket while the I/O thread reads it;
// the batch reads run outside it, under the socket's gate.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "PGSockLocalAddrs.h"
#include "PGSockUdpSocket.h"
#include "PGSocketDriv.h"

class CPGSockDrivUDP6 final : public IPGSocketDriv {
 public:
  explicit CPGSockDrivUDP6(PGSockNetEnv net = PGSockNetEnv::System());
  ~CPGSockDrivUDP6() override;

  void *GetPriv(uint32_t) override { return nullptr; }
  int Initialize(uint32_t node, IPGSocketProc *proc, const PGSocketDrivConfig *config) override;
  int Enable(uint32_t enable) override;
  void Clean() override;
  int Send(uint32_t peer, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *proxy, uint32_t flags) override;
  int GetAddrInfo(uint32_t peer, const PGAddr *remote, uint32_t *through, PGAddr *localEnd, PGAddr *remoteEnd,
                  PGAddr *relayEnd) override;
  int AddrIsLocal(uint32_t zero, const PGAddr *addr, uint32_t value) override;
  void TryConnect(uint32_t, const PGAddr *, const PGAddr *, uint32_t) override {}
  void PeerAddrNotify(uint32_t, const PGAddr *) override {}
  int SetInitProxy(const PGAddr *server) override;
  int SetLocalAddr(const PGAddr *bind) override;
  int SetOption(uint32_t code, const void *data, uint32_t size) override;
  int GetOption(uint32_t, uintptr_t, uintptr_t) override { return 1; }
  int NetChange(uint32_t zero0, uint32_t kind, uint32_t zero1, uint32_t zero2) override;
  void SelectProc(int fd, uint32_t ready, uint32_t priv, uint32_t nowMs) override;
  // One batch read of the socket (PGSockUdpBatch) outside the driver lock,
  // handed up; the datagrams read. drained: the socket had no more.
  unsigned receiveBatch(int fd, bool &drained);
  void MsgProc(uint32_t type, uint32_t a, uint32_t b) override;
  void TimerProc(uint32_t nowMs) override;

  void OnSocketError(int err, const PGAddr &dst);
  int GetLocalAddr(PGAddr *out);
  bool IsEnabled() const { return m_enabled.load() != 0; }
  uint32_t Second() const { return m_second.load(); }

 private:
  void selectLocalIpLocked();
  void localAddrRefresh();
  void localAddrCheck();

  PGSockNetEnv m_net;
  IPGSocketProc *m_proc = nullptr;
  PGSocketDrivConfig m_config{};
  std::atomic<uint32_t> m_enabled{0};
  std::atomic<uint32_t> m_second{0};
  std::atomic<uint32_t> m_mainFlag{0};
  std::atomic<uint32_t> m_lastErrSec{0};
  std::atomic<bool> m_errReported{false};
  uint32_t m_openFails = 0;

  PGBusyMutex m_mutex;  // spins before it sleeps, as UDP4's does
  PGSockUdpSocket m_sock;
  PGAddr m_bind{};
  PGAddr m_server{};
  PGAddr m_defServer{};
  PGAddr m_local{};
  PGSockLocalAddrs m_localAddrs;
  PGSockAddrWatch m_watch;
  std::vector<unsigned char> m_recv;
};
