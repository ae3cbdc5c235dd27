/*
 * Carries framed records and handshake text over non-blocking TCP sockets between this station and
 * a relay, directly or through an HTTP proxy. Received bytes collect in one stream buffer between
 * a read and a fill position; recvSome appends, recvRecords finds one whole record and
 * processRecord delivers or answers it. Going out, sendHead and sendRaw share one buffer that
 * holds the unsent tail of a single message, which has to leave before anything else may follow.
 * Initialize must run before bytes can move, keepOpen stores the target of a connection, and
 * address answers from the relay are what let sendData start passing datagrams.
 */
#include "PGSocketTunnelBase.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cstring>

#include "CPGAsyncDomain.h"
#include "PGLog.h"
#include "PGWireTunnel.h"
#include "pgUtil.h"

namespace {

constexpr unsigned kProxyWaitMs = 3000;
// Both sizes are in KB, the unit of the buffer total they round and cap.
constexpr uint32_t kSizeStep = 256;
constexpr uint32_t kSizeMax = 512;

// Compares only the address bytes and the port, so other fields of the record do not matter. An
// address with a port but zero bytes does not count as empty.
bool recordsEmpty(const PGAddr &a) {
  static const PGAddr kEmpty{};
  return std::memcmp(a.ucAddr, kEmpty.ucAddr, sizeof(a.ucAddr)) == 0 && a.usPort == 0;
}

// EINPROGRESS counts as waiting, so a connect still under way is not taken for a broken
// connection.
bool baseWouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS;
}

// Big-endian: bytes 0x01 0x2C give 300. The caller must have checked that the head is there; the
// result counts the data only, without the head.
uint32_t headLength(const uint8_t *p) {
  return uint32_t(p[0]) << 8 | p[1];
}

}  // namespace

PGSocketTunnelBase::PGSocketTunnelBase(IPGSysNet *net, ResolveFn resolve, uint32_t readyBit,
                                       uint32_t pushRenewSec)
    : m_net(net), m_resolve(std::move(resolve)), m_readyBit(readyBit), m_pushRenewSec(pushRenewSec) {
  if (!m_resolve) {
    m_resolve = [](const char *name, PGAddr *out, unsigned max, unsigned waitMs) {
      return pgDomainToAddr(name, 2, out, max, nullptr, waitMs, 1);
    };
  }
}

// Returns 1, or 0 when memory runs out. The other methods take an empty buffer as the sign that
// this has not run.
int PGSocketTunnelBase::Initialize() {
  try {
    m_unsent.assign(kUnsentSize, 0);
    m_recv.assign(kRecvSize, 0);
    m_record.assign(kRecordSize, 0);
  } catch (...) {
    // An earlier assign may have succeeded; emptying all three keeps the tunnel from looking half
    // initialized.
    Clean();
    return 0;
  }
  return 1;
}

void PGSocketTunnelBase::Clean() {
  std::lock_guard lock(m_sendLock);
  m_unsent = {};
  m_recv = {};
  m_record = {};
  m_pending = m_sent = 0;
  m_fill = m_read = 0;
}

// Returns a descriptor the caller owns, with the connect usually still in progress, or -1 with
// nothing left open.
int PGSocketTunnelBase::SocketOpen(const PGAddr &target, uint32_t bufTotal) {
  const unsigned type = pgAddrType(&target);
  if (type == kPgAddrEmpty || target.usPort == 0) return -1;
  const bool v6 = type == kPgAddrIPv6;
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    pgLogPrint(0, "SocketOpen, socket failed, errno=%d", errno);
    return -1;
  }
  // Logs before closing, because close may overwrite errno.
  auto fail = [fd](const char *what) {
    pgLogPrint(0, "SocketOpen, %s failed, errno=%d", what, errno);
    close(fd);
    return -1;
  };
  if (bufTotal) {
    // Buffers scale with the buffer total, capped at 512 KB (send) and 768 KB (receive).
    const uint32_t size = std::min((bufTotal + kSizeStep - 1) / kSizeStep * kSizeStep, kSizeMax);
    const int send = int(size * 1024), recv = int((size + size / 2) * 1024);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send) != 0) return fail("set send buffer size");
    // Set before connect because TCP settles its window scale in the opening handshake; a larger
    // receive buffer set later could not be fully used.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recv, sizeof recv) != 0) return fail("set recv buffer size");
  }
  const int on = 1;
  // Without this, small records could be held back until earlier data is acknowledged.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return fail("set no delay");
  // No SIGPIPE: every send passes MSG_NOSIGNAL.
  const int fl = fcntl(fd, F_GETFL, 0);
  // Must precede connect, which would otherwise block the thread. The check after connect accepts
  // EINPROGRESS, and connectError can fetch the outcome later.
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return fail("set unblock");
  sockaddr_storage sa{};
  socklen_t len;
  if (v6) {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&sa);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(target.usPort);
    std::memcpy(&in6->sin6_addr, target.ucAddr, 16);
    len = sizeof(sockaddr_in6);
  } else {
    auto *in4 = reinterpret_cast<sockaddr_in *>(&sa);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(target.usPort);
    // An IPv4 address sits in the last four of the sixteen address bytes.
    std::memcpy(&in4->sin_addr, target.ucAddr + 12, 4);
    len = sizeof(sockaddr_in);
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 && errno != EINPROGRESS && errno != 0)
    return fail("connect");
  return fd;
}

// The result says only whether the setting could be read: with no proxy set, or one whose name
// does not resolve, it is still true and m_proxyInUse stays false. A failed read leaves the
// previous proxy fields untouched.
bool PGSocketTunnelBase::proxyInfo(const char *cls) {
  char text[128], user[64], pass[64];
  IPGSysNet *net = m_net ? m_net : pgSysNet();
  if (!net || !net->GetProxy(0, text, sizeof text, user, sizeof user, pass, sizeof pass)) {
    pgLogDebug("%s::GetProxyInfo failed", cls);
    return false;
  }
  m_proxyInUse = false;
  m_proxyAddr = PGAddr{};
  m_proxyUser.clear();
  m_proxyPass.clear();
  PGAddr addr{};
  // Resolving may hold the calling thread for up to kProxyWaitMs. The credentials are kept only
  // together with a usable address.
  if (text[0] && m_resolve(text, &addr, 1, kProxyWaitMs) > 0 && !recordsEmpty(addr)) {
    m_proxyUser = user;
    m_proxyPass = pass;
    m_proxyAddr = addr;
    m_proxyInUse = true;
  }
  // The password never reaches a log.
  pgLogDebug("%s::GetProxyInfo, szProxy=%s, szUser=%s, szPass=%s", cls, text, user, pass[0] ? "***" : "");
  std::memset(pass, 0, sizeof pass);
  return true;
}

void PGSocketTunnelBase::resetBuffers() {
  std::lock_guard lock(m_sendLock);
  m_pending = m_sent = 0;
  m_fill = m_read = 0;
}

void PGSocketTunnelBase::keepOpen(const PGAddr &relay, const PGAddr &server, const char *serverName) {
  m_server = server;
  m_serverName = serverName ? std::string(serverName, strnlen(serverName, 127)) : std::string();
  m_relay = relay;
  // Zero makes pushTimer send its first request without waiting for the renewal period.
  m_lastPush = 0;
  // No address answer has come on this connection yet, so IPv6 requests stay held back until one
  // sets the mode bits.
  m_mode = 0;
}

void PGSocketTunnelBase::clearCommon() {
  m_flags = 0;
  m_mode = 0;
  // Takes and releases the send lock before the address lock is taken below, so the two are not
  // held together here.
  resetBuffers();
  m_server = PGAddr{};
  m_proxyInUse = false;
  m_proxyAddr = PGAddr{};
  // clear() alone would leave the characters in the string's storage.
  std::fill(m_proxyPass.begin(), m_proxyPass.end(), '\0');
  m_proxyPass.clear();
  m_proxyUser.clear();
  m_relay = PGAddr{};
  std::lock_guard lock(m_addrLock);
  m_self4 = m_self6 = PGAddr{};
}

// ---- Receiving ----

PGSocketTunnelBase::Got PGSocketTunnelBase::recvSome(int fd, uint32_t limit, int *err) {
  *err = 0;
  // A full buffer must not reach recv: a read of zero bytes returns 0, which would be taken for a
  // closed connection.
  if (m_recv.empty() || m_fill >= limit) return Got::Later;
  const ssize_t n = recv(fd, m_recv.data() + m_fill, limit - m_fill, 0);
  if (n > 0) {
    m_fill += uint32_t(n);
    return Got::Bytes;
  }
  if (n == 0) return Got::Closed;
  *err = errno;
  return baseWouldBlock(*err) ? Got::Later : Got::Error;
}

// The view points into the stream buffer, so it is valid only until the next dropFront or reset.
std::string_view PGSocketTunnelBase::buffered() const {
  return {reinterpret_cast<const char *>(m_recv.data()) + m_read, m_fill - m_read};
}

// n counts from the read position and must not exceed the buffered bytes. With m_fill 100, m_read
// 40 and n 10, the last 50 bytes move to the front. With n 0 it only closes the gap before the
// read position.
void PGSocketTunnelBase::dropFront(uint32_t n) {
  const uint32_t rest = m_fill - m_read - n;
  std::memmove(m_recv.data(), m_recv.data() + m_read + n, rest);
  m_fill = rest;
  m_read = 0;
}

bool PGSocketTunnelBase::wholeRecordBuffered() const {
  const uint32_t n = m_fill - m_read;
  return n >= kPGTunnelHeadSize && n >= headLength(m_recv.data() + m_read) + kPGTunnelHeadSize;
}

// Works from the buffer first and calls recv, at most once, only when no whole record is waiting.
// One record is handled per call, so the caller repeats while kPGTunnelMore is set.
uint32_t PGSocketTunnelBase::recvRecords(int fd, bool connected, const StreamTexts &texts, int answerFd,
                                         PGSocketBuf *buf, PGAddr *src) {
  if (m_recv.empty() || m_read > m_fill) return kPGTunnelFail;
  uint32_t n = m_fill - m_read;
  bool whole = false;
  if (n == 0) {
    m_fill = m_read = 0;
  } else if (n < kPGTunnelHeadSize) {
    dropFront(0);
  } else {
    const uint32_t len = headLength(m_recv.data() + m_read);
    // The stream has no marker to find the next record by, so an impossible length cannot be
    // skipped and ends the connection.
    if (len > kPGTunnelDataMax) return kPGTunnelFail;
    whole = n >= len + kPGTunnelHeadSize;
    // Compact only when the missing bytes would not fit behind the fill position.
    if (!whole && kRecvSize - m_fill < len + kPGTunnelHeadSize - n) dropFront(0);
  }
  if (!whole) {
    const uint32_t idle = kRecvSize - m_fill;
    int err = 0;
    switch (recvSome(fd, kRecvSize, &err)) {
      case Got::Closed:
        // Before the connection is up, a zero read is not yet a reset; the caller simply tries
        // again.
        if (!connected) return kPGTunnelNothing;
        pgLogDebug("%s::Receive. connect reset, uSizeIdle=%u", texts.cls, idle);
        pgLogPrint(1, "%sconnect reset, uSizeIdle=%u", texts.tag, idle);
        return kPGTunnelFail;
      case Got::Error:
        pgLogDebug("%s::Receive. recv failed, errno=%d, uSizeIdle=%u", texts.cls, err, idle);
        pgLogPrint(1, "%srecv failed, errno=%d, uSizeIdle=%u", texts.tag, err, idle);
        return kPGTunnelFail;
      default:
        break;
    }
    // Counted again because the receive may have added bytes, though perhaps still not a whole
    // record.
    n = m_fill - m_read;
    if (n < kPGTunnelHeadSize) return kPGTunnelNothing;
    const uint32_t len = headLength(m_recv.data() + m_read);
    if (len > kPGTunnelDataMax) return kPGTunnelFail;
    if (n < len + kPGTunnelHeadSize) return kPGTunnelNothing;
  }
  const uint32_t result = processRecord(texts, answerFd, buf, src);
  n = m_fill - m_read;
  if (n < kPGTunnelHeadSize) return result;
  const uint32_t next = headLength(m_recv.data() + m_read);
  if (next > kPGTunnelDataMax) return kPGTunnelFail;
  // More is added above the low 16 bits, so 2 becomes 65538 and both parts can be read back. It
  // matters because bytes already buffered here do not make the socket readable again.
  return n >= next + kPGTunnelHeadSize ? result + kPGTunnelMore : result;
}

uint32_t PGSocketTunnelBase::processRecord(const StreamTexts &texts, int answerFd, PGSocketBuf *buf,
                                           PGAddr *src) {
  PGTunnelRecord rec;
  std::size_t used = 0;
  if (!pgTunnelRecordDecode(m_recv.data() + m_read, m_fill - m_read, rec, &used)) return kPGTunnelFail;
  // The record is consumed before its command is looked at, so unknown commands are skipped and
  // the stream stays in step.
  m_read += uint32_t(used);
  const PGTunnelHead &h = rec.head;
  switch (h.cmd) {
    case kPGTunnelData4In:
    case kPGTunnelData6In:
      // Copied out because the stream buffer may be compacted or refilled by the next receive. The
      // caller's buf points into m_record and holds until the next datagram record overwrites it.
      std::memcpy(m_record.data(), rec.data, h.length);
      if (buf) *buf = PGSocketBuf{m_record.data(), 0, h.length, h.length};
      if (src) *src = h.addr;
      return h.cmd == kPGTunnelData4In ? kPGTunnelData4 : kPGTunnelData6;
    case kPGTunnelAddr4Answer:
    case kPGTunnelAddr6Answer: {
      m_mode = h.flag & 3u;
      if (src) *src = h.addr;
      // Decided under the address lock but acted on after it: addrRequest takes the send lock,
      // which must come before the address lock in the lock order.
      bool ask6 = false;
      {
        std::lock_guard lock(m_addrLock);
        if (h.cmd == kPGTunnelAddr4Answer) {
          m_self4 = h.addr;
          ask6 = (h.flag & 2u) && recordsEmpty(m_self6);
        } else {
          m_self6 = h.addr;
        }
      }
      if (ask6) addrRequest(answerFd, 1);
      // An empty answer is stored as well, so sendData sees no address of that family, but it is
      // not reported as a known one.
      if (recordsEmpty(h.addr)) return kPGTunnelNothing;
      return h.cmd == kPGTunnelAddr4Answer ? kPGTunnelSelf4 : kPGTunnelSelf6;
    }
    case kPGTunnelPushNotify:
      pgLogPrint(3, "%s::Receive. Notify push", texts.cls);
      // While push is wanted, a notice restarts the renewal period; otherwise the relay is
      // answered with a request whose flag is 0.
      if (m_push.load()) {
        m_lastPush = m_second;
        return kPGTunnelPush;
      }
      sendPush(answerFd, 0);
      return kPGTunnelNothing;
    default:
      return kPGTunnelNothing;
  }
}

// ---- Sending ----

int PGSocketTunnelBase::sendProxyConnect(int fd) {
  // Encoded anew at each call, but sendHead ignores the text while an earlier one is still partly
  // unsent.
  return sendHead(fd, pgTunnelConnectEncode({pgTunnelRelayText(m_relay), m_proxyUser, m_proxyPass}));
}

// Also returns 1 when nothing arrived, so callers must parse what is buffered rather than assume
// new bytes.
int PGSocketTunnelBase::recvHeadBytes(int fd, bool connected, const HeadTexts &texts) {
  int err = 0;
  switch (recvSome(fd, kRecvSize - 1, &err)) {
    case Got::Closed:
      if (!connected) return 0;
      pgLogPrint(1, "%sconnect reset", texts.reset);
      return -1;
    case Got::Error:
      pgLogPrint(1, "%srecv failed, errno=%d", texts.fail, err);
      return -1;
    default:
      return 1;
  }
}

int PGSocketTunnelBase::recvProxyHead(int fd, bool connected, const char *cls, const HeadTexts &texts) {
  const int r = recvHeadBytes(fd, connected, texts);
  if (r < 1) return r;
  std::size_t headLen = 0;
  const std::string_view text = buffered();
  const PGHttpHead head = pgTunnelProxyReplyDecode(text, &headLen);
  if (head == PGHttpHead::Incomplete) {
    pgLogDebug("%s::RecvPxyResp Head=%.*s", cls, int(std::min<std::size_t>(text.size(), 512)), text.data());
    return 0;
  }
  if (head == PGHttpHead::Refused) {
    pgLogDebug("%s::RecvPxyResp refused", cls);
    return -1;
  }
  pgLogDebug("%s::RecvPxyResp Head=%.*s", cls, int(headLen), text.data());
  // Bytes behind the head are the start of the record stream.
  dropFront(uint32_t(headLen));
  return 1;
}

int PGSocketTunnelBase::connectError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call may return 0 for a connection that failed;
  // the caller must act on the first result.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// Call again until it returns 1. If 200 of 600 bytes go out, it returns 0 and the next call sends
// the other 400 from the buffer without looking at text.
int PGSocketTunnelBase::sendHead(int fd, const std::string &text) {
  std::lock_guard lock(m_sendLock);
  if (m_pending == 0) {
    if (text.empty() || text.size() > m_unsent.size()) return -1;
    std::memcpy(m_unsent.data(), text.data(), text.size());
    m_pending = uint32_t(text.size());
    m_sent = 0;
  }
  const ssize_t n = send(fd, m_unsent.data() + m_sent, m_pending - m_sent, MSG_NOSIGNAL);
  if (n < 0) return baseWouldBlock(errno) ? 0 : -1;
  m_sent += uint32_t(n);
  if (m_sent < m_pending) return 0;
  m_pending = m_sent = 0;
  return 1;
}

int PGSocketTunnelBase::sendRaw(int fd, const void *data, uint32_t length, bool *left) {
  std::lock_guard lock(m_sendLock);
  *left = false;
  if (m_unsent.empty()) return -1;
  // The tail of the earlier record goes first: bytes of a new record in the middle of it would
  // break the relay's framing.
  if (m_pending > m_sent) {
    const ssize_t n = send(fd, m_unsent.data() + m_sent, m_pending - m_sent, MSG_NOSIGNAL);
    if (n > 0) m_sent += uint32_t(n);
    if (m_sent >= m_pending) {
      m_pending = m_sent = 0;
    } else {
      // Older bytes still wait: this record is dropped, the session resends.
      *left = true;
      return n > 0 ? 0 : -1;
    }
  }
  const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
  // Nothing of the record went out, so it can be dropped whole without harm to the stream.
  if (n <= 0) return n == 0 ? 0 : -1;
  if (uint32_t(n) < length) {
    const uint32_t rest = length - uint32_t(n);
    // Once part of a record is sent the rest must follow. If 1000 of 1024 bytes went, 24 are kept
    // here. The longest record, 4096 bytes and its head, fits the 8192-byte buffer.
    std::memcpy(m_unsent.data(), static_cast<const uint8_t *>(data) + n, rest);
    m_pending = rest;
    m_sent = 0;
    *left = true;
  }
  // The full length is reported even when a tail waits, since the record is now certain to be kept
  // for flush or the next send.
  return int(length);
}

// Returns 0 for a datagram that was not taken. Those paths leave *fdOut and *privOut untouched, so
// the caller must set them beforehand.
int PGSocketTunnelBase::sendData(int fd, uint32_t priv, PGSocketBuf *buf, const PGAddr &dst, int *fdOut,
                                 uint32_t *privOut) {
  if (!buf || !buf->pData) return 0;
  const unsigned type = pgAddrType(&dst);
  if (type == kPgAddrEmpty) return 0;
  PGAddr own;
  {
    std::lock_guard lock(m_addrLock);
    own = type == kPgAddrIPv6 ? m_self6 : m_self4;
  }
  // Datagrams flow only once the relay assigned an address of their family.
  if (!pgAddrScopeMatch(&own, &dst)) return 0;
  // A longer datagram cannot be framed: its length field would not match.
  if (buf->uLength > kPGTunnelDataMax) return 0;
  const PGTunnelHead head{uint16_t(buf->uLength), type == kPgAddrIPv6 ? kPGTunnelData6Out : kPGTunnelData4Out,
                          0, dst};
  const uint32_t total = buf->uLength + uint32_t(kPGTunnelHeadSize);
  bool left = false;
  int r;
  if (buf->uOffset >= kPGTunnelHeadSize) {
    // The head goes into the room before the datagram: no copy.
    uint8_t *start = buf->pData + buf->uOffset - kPGTunnelHeadSize;
    // Overwrites the bytes just before the datagram in the caller's buffer, which must be writable
    // and hold nothing still needed.
    pgTunnelHeadEncode(head, start, kPGTunnelHeadSize);
    r = sendRaw(fd, start, total, &left);
  } else {
    uint8_t local[kPGTunnelHeadSize + kPGTunnelDataMax];
    pgTunnelHeadEncode(head, local, kPGTunnelHeadSize);
    std::memcpy(local + kPGTunnelHeadSize, buf->pData + buf->uOffset, buf->uLength);
    r = sendRaw(fd, local, total, &left);
  }
  if (r < 0) return 0;
  if (fdOut) *fdOut = left ? fd : -1;
  if (privOut) *privOut = priv;
  return r;
}

// A failed send returns 1 like a partial one and keeps the bytes for another try.
int PGSocketTunnelBase::flush(int fd) {
  std::lock_guard lock(m_sendLock);
  if (m_pending <= m_sent) {
    m_pending = m_sent = 0;
    return 0;
  }
  const ssize_t n = send(fd, m_unsent.data() + m_sent, m_pending - m_sent, MSG_NOSIGNAL);
  if (n > 0) m_sent += uint32_t(n);
  if (m_sent < m_pending) return 1;
  m_pending = m_sent = 0;
  return 0;
}

void PGSocketTunnelBase::addrRequest(int fd, uint32_t family) {
  // IPv6 is asked for only after an address answer has set bit 2 of the mode.
  if (family && !(m_mode.load() & 2u)) return;
  uint8_t out[kPGTunnelHeadSize + 84 + 132];
  const std::size_t n = pgTunnelAddrRequestEncode({m_server, m_serverName}, out + kPGTunnelHeadSize,
                                                  sizeof out - kPGTunnelHeadSize);
  if (n == 0) return;
  const PGTunnelHead head{uint16_t(n), family ? kPGTunnelAddr6Request : kPGTunnelAddr4Request, 0, PGAddr{}};
  pgTunnelHeadEncode(head, out, kPGTunnelHeadSize);
  bool left = false;
  // The result is ignored: selfAddr asks again as long as the address is unknown.
  sendRaw(fd, out, uint32_t(kPGTunnelHeadSize + n), &left);
}

void PGSocketTunnelBase::sendPush(int fd, uint8_t on) {
  uint8_t out[kPGTunnelHeadSize];
  pgTunnelHeadEncode(PGTunnelHead{0, kPGTunnelPushRequest, on, PGAddr{}}, out, sizeof out);
  bool left = false;
  sendRaw(fd, out, sizeof out, &left);
}

int PGSocketTunnelBase::selfAddr(int fd, uint32_t family, PGAddr *out) {
  if (fd < 0) return 0;
  // Remembered even before the tunnel is ready, so that requestAddrs can ask later.
  m_flags |= family ? kWant6 : kWant4;
  PGAddr addr;
  {
    std::lock_guard lock(m_addrLock);
    addr = family ? m_self6 : m_self4;
  }
  if (!recordsEmpty(addr)) {
    if (out) *out = addr;
    return 1;
  }
  if (ready() && (family == 0 || (m_mode.load() & 2u))) addrRequest(fd, family);
  return 0;
}

void PGSocketTunnelBase::requestAddrs(int fd) {
  if (m_flags.load() & kWant4) addrRequest(fd, 0);
  // On a new connection the mode is still 0, so this is skipped and processRecord asks for IPv6
  // when the IPv4 answer allows it.
  if ((m_flags.load() & kWant6) && (m_mode.load() & 2u)) addrRequest(fd, 1);
}

void PGSocketTunnelBase::pushTimer(int fd, uint32_t second) {
  if (!m_push.load()) return;
  // The unsigned difference stays right when the seconds counter wraps. m_lastPush is not moved
  // here but by the relay's notice in processRecord.
  if (m_lastPush == 0 || second - m_lastPush >= m_pushRenewSec) sendPush(fd, 1);
}
