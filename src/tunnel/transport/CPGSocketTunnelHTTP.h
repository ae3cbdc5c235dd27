#pragma once
// The relay tunnel of type 1: the records of the TCP tunnel over two TCP
// connections that look like one long HTTP exchange. The GET connection
// carries the relay's records down; its reply head hands out two numbers in
// a "pgRelay-Cookie:" line, which the POST request repeats; the POST
// connection (announced with a content length of 10^12) carries this
// station's records up. Either connection may first pass the engine's HTTP
// proxy with a CONNECT request of its own.
//
// Handshake order: GET connected -> (GET proxy step) -> GET request -> GET
// reply with the cookies -> POST connected -> (POST proxy step) -> POST
// request: ready. The driver counts the tunnel as connected once both
// connections are up. Bytes the relay sends on the POST connection are read
// and dropped. Push requests are renewed 300 seconds after the last
// notification.
//
// Descriptors: GetFdList gives {GET, POST}; the driver registers them with
// private values 0 and 1.
//
// Threading: as PGSocketTunnelBase; only the driver calls it.

#include "PGSocketTunnelBase.h"

class CPGSocketTunnelHTTP final : public PGSocketTunnelBase {
 public:
  enum : uint32_t {
    kOpen = 1,
    kGetConnected = 1u << 2,
    kPostConnected = 1u << 3,
    kGetSent = 1u << 4,
    kGetReplied = 1u << 5,
    kPostSent = 1u << 6,
    kReady = 1u << 7,
    kProxySentGet = 1u << 24,
    kProxyAcceptedGet = 1u << 25,
    kProxySentPost = 1u << 26,
    kProxyAcceptedPost = 1u << 27,
  };
  static constexpr uint32_t kPushRenewSec = 300;

  explicit CPGSocketTunnelHTTP(IPGSysNet *net = nullptr, ResolveFn resolve = nullptr);
  ~CPGSocketTunnelHTTP() override;

  int Open(const PGAddr &relay, uint32_t bufTotal, const PGAddr &server, const char *serverName) override;
  void Close() override;
  int Connected(int fd, uint32_t priv, uint32_t readable) override;
  int Send(PGSocketBuf *buf, const PGAddr &dst, int *fd, uint32_t *priv) override;
  uint32_t Receive(PGSocketBuf *buf, PGAddr *src, int fd, uint32_t priv) override;
  int GetSelfAddr(uint32_t family, PGAddr *out) override { return selfAddr(m_post, family, out); }
  int GetFdList(int *fds, uint32_t *count) override;
  int SendFlush(int fd, uint32_t priv) override;
  void TimerProc(uint32_t second) override;

  uint32_t Flags() const { return m_flags.load(); }
  uint32_t Cookie1() const { return m_cookie1; }
  uint32_t Cookie2() const { return m_cookie2; }

 private:
  // onGet: the GET connection (1) or the POST connection (0).
  int sendProxyRequest(bool onGet);
  int recvProxyReply(bool onGet);
  int sendGetRequest();
  int recvGetReply();
  int sendPostRequest();
  void connectStep();
  uint32_t recvHandshake(int fd, uint32_t priv);
  // Reads and drops what the relay sends on the POST connection: 1 read or
  // nothing yet, 0 closed or failed.
  int drainPost(bool *later);

  int m_get = -1;
  int m_post = -1;
  uint32_t m_cookie1 = 0, m_cookie2 = 0;
};
