/*
 * Runs one relay tunnel over a single TCP connection, opened to the proxy when one is in use and
 * to the relay otherwise. Connected notes that the connection is up and calls connectStep, which
 * sends the proxy request if needed and sets kReady once the proxy has accepted. Receive reads the
 * proxy's reply during that phase and framed records afterwards, while TimerProc repeats an
 * unfinished step. The framing, buffering and push requests are the base class's work.
 */
#include "CPGSocketTunnelTCP.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "PGLog.h"
#include "PGWireTunnel.h"
#include "pgUtil.h"

namespace {

constexpr const char *kTcpCls = "CPGSocketTunnelTCP";
constexpr PGSocketTunnelBase::StreamTexts kTcpTexts{kTcpCls, "SocketTunnelTCP::Receive. "};
constexpr PGSocketTunnelBase::HeadTexts kProxyTexts{"SocketTunnelTCP::RecvPxyResp. ",
                                                    "SocketTunnelTCP::RecvPxyResp. "};

}  // namespace

CPGSocketTunnelTCP::CPGSocketTunnelTCP(IPGSysNet *net, ResolveFn resolve)
    : PGSocketTunnelBase(net, std::move(resolve), kReady, kPushRenewSec) {}

CPGSocketTunnelTCP::~CPGSocketTunnelTCP() {
  Close();
}

// On failure Close undoes the partial setup, and kOpen is set only at the very end, after keepOpen
// has stored the addresses.
int CPGSocketTunnelTCP::Open(const PGAddr &relay, uint32_t bufTotal, const PGAddr &server,
                             const char *serverName) {
  resetBuffers();
  if (!proxyInfo(kTcpCls)) {
    Close();
    return 0;
  }
  const int fd = SocketOpen(m_proxyInUse ? m_proxyAddr : relay, bufTotal);
  if (fd < 0) {
    Close();
    return 0;
  }
  m_fd = fd;
  keepOpen(relay, server, serverName);
  m_flags = kOpen;
  return 1;
}

void CPGSocketTunnelTCP::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  clearCommon();
}

// Without a proxy one call does everything: the flags go from 1 to 3, connectStep marks both proxy
// steps done and sets kReady. With a proxy the tunnel is still unready when this returns 1, and
// Receive has to finish the job.
int CPGSocketTunnelTCP::Connected(int fd, uint32_t priv, uint32_t) {
  if (fd == m_fd && m_fd >= 0 && priv == 0 && !(m_flags.load() & kTcpConnected)) {
    // A failed connect shows as readiness with a pending error; nothing is
    // read from the stream here.
    const int err = connectError(fd);
    if (err != 0 && err != EAGAIN && err != EINPROGRESS) {
      pgLogPrint(1, "SocketTunnelTCP::Connected. recv failed, errno=%d", err);
      return -1;
    }
    m_flags |= kTcpConnected;
    connectStep();
  }
  if (!(m_flags.load() & kTcpConnected)) return 0;
  pgLogPrint(1, "SocketTunnelTCP::Connected: connected");
  return 1;
}

// The kReady test at the top makes the last two lines run once per session, however often the
// timer or Receive calls this.
void CPGSocketTunnelTCP::connectStep() {
  const uint32_t flags = m_flags.load();
  if (!(flags & kTcpConnected) || (flags & kReady)) return;
  if (!(flags & kProxySent)) sendProxyRequest();
  // The flags are loaded afresh because sendProxyRequest sets kProxyAccepted itself when no proxy
  // is in use; the copy taken above would miss that.
  if (!(m_flags.load() & kProxyAccepted)) return;
  m_flags |= kReady;
  requestAddrs(m_fd);
}

int CPGSocketTunnelTCP::sendProxyRequest() {
  pgLogDebug("CPGSocketTunnelTCP::SendPxyReq begin");
  if (!m_proxyInUse) {
    m_flags |= kProxySent | kProxyAccepted;
    return 1;
  }
  if (m_flags.load() & kProxySent) return 1;
  const int r = sendProxyConnect(m_fd);
  // An incomplete or failed send leaves kProxySent clear, so the next timer tick tries again.
  if (r <= 0) return r;
  m_flags |= kProxySent;
  pgLogDebug("CPGSocketTunnelTCP::SendPxyReq send head complete");
  return 1;
}

int CPGSocketTunnelTCP::recvProxyReply() {
  pgLogDebug("CPGSocketTunnelTCP::RecvPxyResp begin");
  if (!m_proxyInUse) {
    m_flags |= kProxyAccepted;
    return 1;
  }
  if (m_flags.load() & kProxyAccepted) return 1;
  const int r = recvProxyHead(m_fd, (m_flags.load() & kTcpConnected) != 0, kTcpCls, kProxyTexts);
  if (r < 1) return r;
  m_flags |= kProxyAccepted;
  return 1;
}

int CPGSocketTunnelTCP::Send(PGSocketBuf *buf, const PGAddr &dst, int *fd, uint32_t *priv) {
  if (fd) *fd = -1;
  // Until ready the I/O thread advances the handshake; no record is taken.
  if (!(m_flags.load() & kOpen) || !ready()) return 0;
  // The 0 is the private value of the only connection, the same one that Connected and SendFlush
  // insist on.
  return sendData(m_fd, 0, buf, dst, fd, priv);
}

// The descriptor and private value are ignored, since there is just one connection to read.
uint32_t CPGSocketTunnelTCP::Receive(PGSocketBuf *buf, PGAddr *src, int, uint32_t) {
  const uint32_t flags = m_flags.load();
  if (!(flags & kOpen)) return kPGTunnelNothing;
  if (!(flags & kReady)) {
    if (!(flags & kProxyAccepted)) {
      const int r = recvProxyReply();
      // A reply head that is still incomplete is no error; only a negative result ends the tunnel.
      if (r < 1) return r == 0 ? kPGTunnelNothing : kPGTunnelFail;
    }
    connectStep();
    // Records that came in the same segment as the proxy's reply are taken
    // at once, not at the next readiness (which may never come).
    return ready() && wholeRecordBuffered() ? kPGTunnelNothing + kPGTunnelMore : kPGTunnelNothing;
  }
  return recvRecords(m_fd, (flags & kTcpConnected) != 0, kTcpTexts, m_fd, buf, src);
}

int CPGSocketTunnelTCP::GetFdList(int *fds, uint32_t *count) {
  if (!fds || !count || *count < 1) return 0;
  fds[0] = m_fd;
  *count = 1;
  return 1;
}

int CPGSocketTunnelTCP::SendFlush(int fd, uint32_t priv) {
  if (!ready() || priv != 0 || fd != m_fd) return 0;
  return flush(m_fd);
}

void CPGSocketTunnelTCP::TimerProc(uint32_t second) {
  // Stored even while the tunnel is closed, so the base's clock is current when it opens.
  m_second = second;
  if (!(m_flags.load() & kOpen)) return;
  if (!ready()) {
    connectStep();
    return;
  }
  pushTimer(m_fd, second);
}
