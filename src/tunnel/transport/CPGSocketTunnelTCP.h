#pragma once
// The relay tunnel of type 0: one non-blocking TCP connection to a relay
// server, opened through the engine's HTTP proxy setting with a CONNECT
// request when one is set, carrying framed records (PGSocketTunnelBase).
//
// States: closed -> open (connecting) -> TCP connected -> (proxy request
// sent, "200" read) -> ready. The driver counts the tunnel as connected
// once the connection is up; records flow once it is ready and the relay
// assigned the relay-side address of the destination's family. Push
// requests are renewed 240 seconds after the last notification.
//
// Threading: as PGSocketTunnelBase; only the driver calls it.

#include "PGSocketTunnelBase.h"

class CPGSocketTunnelTCP final : public PGSocketTunnelBase {
 public:
  enum : uint32_t {
    kOpen = 1,
    kTcpConnected = 2,
    kReady = 1u << 4,
    kProxySent = 1u << 24,
    kProxyAccepted = 1u << 25,
  };
  static constexpr uint32_t kPushRenewSec = 240;

  // net null: the process-wide proxy setting; resolve null: pgDomainToAddr.
  explicit CPGSocketTunnelTCP(IPGSysNet *net = nullptr, ResolveFn resolve = nullptr);
  ~CPGSocketTunnelTCP() override;

  int Open(const PGAddr &relay, uint32_t bufTotal, const PGAddr &server, const char *serverName) override;
  void Close() override;
  int Connected(int fd, uint32_t priv, uint32_t readable) override;
  int Send(PGSocketBuf *buf, const PGAddr &dst, int *fd, uint32_t *priv) override;
  uint32_t Receive(PGSocketBuf *buf, PGAddr *src, int fd, uint32_t priv) override;
  int GetSelfAddr(uint32_t family, PGAddr *out) override { return selfAddr(m_fd, family, out); }
  int GetFdList(int *fds, uint32_t *count) override;
  int SendFlush(int fd, uint32_t priv) override;
  void TimerProc(uint32_t second) override;

  uint32_t Flags() const { return m_flags.load(); }
  int Fd() const { return m_fd; }

 private:
  void connectStep();
  int sendProxyRequest();
  int recvProxyReply();

  int m_fd = -1;
};
