/*
 * Runs one relay tunnel over a pair of TCP connections, m_get for incoming records and m_post for
 * outgoing ones, both opened to the proxy when one is in use. Progress lives in the bits of
 * m_flags: connectStep sends the request that is due, and recvHandshake reads the reply and calls
 * connectStep again. Connected and TimerProc call connectStep too, so a request that could not go
 * out is tried again on a later tick. Once kReady is set, the base class's record code does the
 * sending, receiving and flushing.
 */
#include "CPGSocketTunnelHTTP.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "PGLog.h"
#include "PGWireTunnel.h"
#include "pgUtil.h"

namespace {

constexpr const char *kCls = "CPGSocketTunnelHTTP";
constexpr PGSocketTunnelBase::StreamTexts kTexts{kCls, "SocketTunnelHTTP::Receive. get "};
constexpr uint32_t kDrainSize = 2048;

constexpr PGSocketTunnelBase::HeadTexts kProxyGetTexts{"SocketTunnelHTTP::RecvPxyResp. get ",
                                                       "SocketTunnelHTTP::RecvPxyResp. "};
constexpr PGSocketTunnelBase::HeadTexts kProxyPostTexts{"SocketTunnelHTTP::RecvPxyResp. post ",
                                                        "SocketTunnelHTTP::RecvPxyResp. "};
constexpr PGSocketTunnelBase::HeadTexts kGetTexts{"SocketTunnelHTTP::RecvGetResp. get ",
                                                  "SocketTunnelHTTP::RecvGetResp. get "};

// EINPROGRESS belongs here because Connected puts the result of connectError through this test,
// not just the errno of a recv.
bool wouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS;
}

}  // namespace

// The base takes the ready bit as an argument because its position differs by tunnel: it is 128
// here and 16 in the TCP tunnel, where 16 in this class means kGetSent.
CPGSocketTunnelHTTP::CPGSocketTunnelHTTP(IPGSysNet *net, ResolveFn resolve)
    : PGSocketTunnelBase(net, std::move(resolve), kReady, kPushRenewSec) {}

// A virtual call from the base destructor would no longer reach this class, so the two descriptors
// have to be closed here.
CPGSocketTunnelHTTP::~CPGSocketTunnelHTTP() {
  Close();
}

int CPGSocketTunnelHTTP::Open(const PGAddr &relay, uint32_t bufTotal, const PGAddr &server,
                              const char *serverName) {
  resetBuffers();
  if (!proxyInfo(kCls)) {
    Close();
    return 0;
  }
  const PGAddr &target = m_proxyInUse ? m_proxyAddr : relay;
  m_get = SocketOpen(target, bufTotal);
  // Without a GET connection the POST one is not attempted; Close copes with either descriptor
  // being -1.
  m_post = m_get < 0 ? -1 : SocketOpen(target, bufTotal);
  if (m_get < 0 || m_post < 0) {
    Close();
    return 0;
  }
  keepOpen(relay, server, serverName);
  // A plain assignment, not an OR: handshake bits left from an earlier session would make
  // connectStep skip requests that the new connections still need.
  m_flags = kOpen;
  return 1;
}

void CPGSocketTunnelHTTP::Close() {
  if (m_get >= 0) close(m_get);
  if (m_post >= 0) close(m_post);
  // With both at -1 a second Close, such as the destructor's, cannot close a descriptor number
  // that has since been reused.
  m_get = m_post = -1;
  m_cookie1 = m_cookie2 = 0;
  clearCommon();
}

// The connections may come up in either order. If POST is first, the flags go from 1 to 9 and the
// result is 0; once GET is up too, both bits are set and the result is 1. That result speaks of
// the TCP connections only, so Send may still refuse records.
int CPGSocketTunnelHTTP::Connected(int fd, uint32_t priv, uint32_t) {
  pgLogDebug("CPGSocketTunnelHTTP::Connected begin");
  const bool isPost = priv == 1 && fd == m_post && fd >= 0;
  const bool isGet = priv == 0 && fd == m_get && fd >= 0;
  if (isPost || isGet) {
    const uint32_t bit = isPost ? kPostConnected : kGetConnected;
    if (!(m_flags.load() & bit)) {
      const int err = connectError(fd);
      if (err != 0 && !wouldBlock(err)) {
        pgLogPrint(1, "SocketTunnelHTTP::Connected. %s recv failed, errno=%d", isPost ? "post" : "get", err);
        return -1;
      }
      m_flags |= bit;
      connectStep();
    }
  }
  if ((m_flags.load() & (kGetConnected | kPostConnected)) != (kGetConnected | kPostConnected)) return 0;
  pgLogPrint(1, "SocketTunnelHTTP::Connected: connected both GET and POST");
  return 1;
}

// Each pass starts from the flags and stops at the first step still waiting, so it can be called
// at any time and repeated. Setting kReady ends the sequence, which keeps requestAddrs to one call
// per session.
void CPGSocketTunnelHTTP::connectStep() {
  if (ready()) return;
  if (m_flags.load() & kGetConnected) {
    if (!(m_flags.load() & kProxySentGet)) sendProxyRequest(true);
    if (!(m_flags.load() & kProxyAcceptedGet)) return;
    if (!(m_flags.load() & kGetSent)) {
      // The pass ends here even if the request went out in full, as the POST steps need the
      // cookies from its reply.
      sendGetRequest();
      return;
    }
  }
  // The POST steps share the unsent buffer with the GET steps, so they
  // start only once the GET reply is in.
  if (!(m_flags.load() & kGetReplied)) return;
  if (!(m_flags.load() & kPostConnected)) return;
  if (!(m_flags.load() & kProxySentPost)) sendProxyRequest(false);
  const uint32_t flags = m_flags.load();
  if (!(flags & kProxyAcceptedPost) || (flags & kPostSent)) return;
  if (sendPostRequest() <= 0) return;
  m_flags |= kReady;
  requestAddrs(m_post);
}

int CPGSocketTunnelHTTP::sendProxyRequest(bool onGet) {
  pgLogDebug("CPGSocketTunnelHTTP::SendPxyReq begin");
  if (!m_proxyInUse) {
    // Without a proxy there is no reply to wait for, so the steps of both connections are marked
    // done at once and connectStep goes straight on to the GET request.
    m_flags |= kProxySentGet | kProxyAcceptedGet | kProxySentPost | kProxyAcceptedPost;
    return 1;
  }
  const uint32_t sentBit = onGet ? kProxySentGet : kProxySentPost;
  if (m_flags.load() & sentBit) return 1;
  const int r = sendProxyConnect(onGet ? m_get : m_post);
  // The sent bit stays clear on 0 or a failure, which is what makes a later connectStep come back
  // here.
  if (r <= 0) return r;
  m_flags |= sentBit;
  pgLogDebug("CPGSocketTunnelHTTP::SendPxyReq send head complete, uGetOrPost=%u", onGet ? 1u : 0u);
  return 1;
}

int CPGSocketTunnelHTTP::recvProxyReply(bool onGet) {
  pgLogDebug("CPGSocketTunnelHTTP::RecvPxyResp begin");
  if (!m_proxyInUse) {
    m_flags |= kProxyAcceptedGet | kProxyAcceptedPost;
    return 1;
  }
  const uint32_t okBit = onGet ? kProxyAcceptedGet : kProxyAcceptedPost;
  if (m_flags.load() & okBit) return 1;
  const bool connected = (m_flags.load() & (onGet ? kGetConnected : kPostConnected)) != 0;
  const int r =
      recvProxyHead(onGet ? m_get : m_post, connected, kCls, onGet ? kProxyGetTexts : kProxyPostTexts);
  if (r < 1) return r;
  m_flags |= okBit;
  return 1;
}

int CPGSocketTunnelHTTP::sendGetRequest() {
  pgLogDebug("CPGSocketTunnelHTTP::SendGetReq begin");
  if (m_flags.load() & kGetSent) return 1;
  const int r = sendHead(m_get, pgTunnelHttpRequestEncode({false, pgTunnelRelayText(m_relay), 0, 0}));
  if (r <= 0) return r;
  m_flags |= kGetSent;
  pgLogDebug("CPGSocketTunnelHTTP::SendGetReq send head complete");
  return 1;
}

int CPGSocketTunnelHTTP::recvGetReply() {
  pgLogDebug("CPGSocketTunnelHTTP::RecvGetResp begin");
  if (m_flags.load() & kGetReplied) return 1;
  const int r = recvHeadBytes(m_get, (m_flags.load() & kGetConnected) != 0, kGetTexts);
  if (r < 1) return r;
  std::size_t headLen = 0;
  uint32_t c1 = 0, c2 = 0;
  const std::string_view text = buffered();
  const PGHttpHead head = pgTunnelGetReplyDecode(text, c1, c2, &headLen);
  // The partial head stays buffered, and the next readable event decodes it again together with
  // the bytes that follow.
  if (head == PGHttpHead::Incomplete) return 0;
  if (head == PGHttpHead::Refused) {
    pgLogDebug("CPGSocketTunnelHTTP::RecvGetResp no usable cookie");
    return -1;
  }
  pgLogDebug("CPGSocketTunnelHTTP::RecvGetResp Head=%.*s", int(headLen), text.data());
  // Only the head is removed. With 200 bytes buffered and a head of 180, the last 20 are the start
  // of the record stream and must stay for recvRecords.
  dropFront(uint32_t(headLen));
  m_cookie1 = c1;
  m_cookie2 = c2;
  pgLogDebug("CPGSocketTunnelHTTP::RecvGetResp Recv head complete, uSessCookie=%u", c1);
  m_flags |= kGetReplied;
  return 1;
}

int CPGSocketTunnelHTTP::sendPostRequest() {
  pgLogDebug("CPGSocketTunnelHTTP::SendPostReq begin");
  if (m_flags.load() & kPostSent) return 1;
  const int r =
      sendHead(m_post, pgTunnelHttpRequestEncode({true, pgTunnelRelayText(m_relay), m_cookie1, m_cookie2}));
  if (r <= 0) return r;
  m_flags |= kPostSent;
  pgLogDebug("CPGSocketTunnelHTTP::SendPostReq send post head complete");
  return 1;
}

// Takes at most 2048 bytes a call, so 5000 waiting bytes need three calls. *later is set only when
// nothing was waiting, which tells the caller that the event may be meant for the GET connection.
int CPGSocketTunnelHTTP::drainPost(bool *later) {
  *later = false;
  uint8_t scratch[kDrainSize];
  const ssize_t n = recv(m_post, scratch, sizeof scratch, 0);
  if (n > 0) return 1;
  if (n == 0) {
    if (!(m_flags.load() & kPostConnected)) return 1;
    pgLogPrint(1, "SocketTunnelHTTP::Receive. post connect reset");
    return 0;
  }
  // Saved before the log calls below, which may change errno.
  const int err = errno;
  if (wouldBlock(err)) {
    *later = true;
    return 1;
  }
  pgLogDebug("CPGSocketTunnelHTTP::Receive. post recv failed, errno=%d", err);
  pgLogPrint(1, "SocketTunnelHTTP::Receive. post recv failed, errno=%d", err);
  return 0;
}

uint32_t CPGSocketTunnelHTTP::recvHandshake(int fd, uint32_t priv) {
  const uint32_t flags = m_flags.load();
  // True only while the POST connection waits for its proxy's answer. Those bytes must reach
  // recvProxyReply, so this is the one handshake phase in which drainPost must not swallow them.
  const bool postProxyStep = (flags & kGetReplied) && !(flags & kProxyAcceptedPost);
  if ((priv != 0 || fd != m_get) && !postProxyStep) {
    // Nothing is due on the POST connection here; a close or an error on it
    // is still seen (it would stay readable otherwise).
    bool later = false;
    if (!drainPost(&later)) return kPGTunnelFail;
    if (!later) return kPGTunnelNothing;
  }
  int r;
  if (!(flags & kProxyAcceptedGet)) {
    r = recvProxyReply(true);
  } else if (flags & kGetReplied) {
    if (flags & kProxyAcceptedPost) return kPGTunnelNothing;
    r = recvProxyReply(false);
  } else {
    r = recvGetReply();
  }
  if (r < 0) return kPGTunnelFail;
  if (r > 0) connectStep();
  // Records can arrive right behind the GET reply. If a whole one is already buffered, the socket
  // may not turn readable again for it, so the caller is told there is more.
  return ready() && wholeRecordBuffered() ? kPGTunnelNothing + kPGTunnelMore : kPGTunnelNothing;
}

int CPGSocketTunnelHTTP::Send(PGSocketBuf *buf, const PGAddr &dst, int *fd, uint32_t *priv) {
  if (fd) *fd = -1;
  if (!(m_flags.load() & kOpen) || !ready()) return 0;
  return sendData(m_post, 1, buf, dst, fd, priv);
}

// Until kReady is set, every event goes to the handshake. After that, an event that is not for GET
// first drains POST, and the GET stream is read only if POST had nothing waiting.
uint32_t CPGSocketTunnelHTTP::Receive(PGSocketBuf *buf, PGAddr *src, int fd, uint32_t priv) {
  const uint32_t flags = m_flags.load();
  if (!(flags & kOpen)) return kPGTunnelNothing;
  if (!(flags & kReady)) return recvHandshake(fd, priv);
  if (priv != 0 || fd != m_get) {
    bool later = false;
    if (!drainPost(&later)) return kPGTunnelFail;
    if (!later) return kPGTunnelNothing;
  }
  return recvRecords(m_get, (flags & kGetConnected) != 0, kTexts, m_post, buf, src);
}

int CPGSocketTunnelHTTP::GetFdList(int *fds, uint32_t *count) {
  // On entry *count is the capacity of fds; with room for fewer than two, nothing is written.
  if (!fds || !count || *count < 2) return 0;
  fds[0] = m_get;
  fds[1] = m_post;
  *count = 2;
  return 1;
}

int CPGSocketTunnelHTTP::SendFlush(int fd, uint32_t priv) {
  if (!ready() || priv != 1 || fd != m_post) return 0;
  return flush(m_post);
}

void CPGSocketTunnelHTTP::TimerProc(uint32_t second) {
  m_second = second;
  if (!(m_flags.load() & kOpen)) return;
  // This tick is what retries a request whose send did not complete; push renewal has to wait
  // until the tunnel is ready.
  if (!ready()) {
    connectStep();
    return;
  }
  pushTimer(m_post, second);
}
