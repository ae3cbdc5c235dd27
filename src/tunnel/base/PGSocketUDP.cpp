/*
 * Sends and receives UDP datagrams over IPv4 or IPv6, through a configurable socket object and
 * through plain functions on bare descriptors, and handles NAT64 prefixes. For the object,
 * SetParam stores the settings, Open applies them, and FdSet and FdIsSet tie it to a poll loop;
 * unlike the other sockets, it is not reopened by FdSet. Both send paths report a datagram dropped
 * for a full buffer as sent. The NAT64 functions share a PGNat64 that pgNat64Detect fills once and
 * the others read.
 */
#include "PGLog.h"
#include "PGSocket.h"
#include "PGSocketUtil.h"
#include "pgUtil.h"

#include <netinet/ip.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// err receives errno on failure and 0 on success, so callers can make further system calls before
// they look at it.
int sendTo(int fd, unsigned family, const void *data, unsigned length, const PGAddr &dest, int &err) {
  sockaddr_storage sa;
  const socklen_t saLength = pgsock::toSockaddr(dest, family, sa);
  const ssize_t sent = sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), saLength);
  err = sent < 0 ? errno : 0;
  return static_cast<int>(sent);
}

// An empty queue and a real error both give -1, while 0 is an empty datagram. Bytes of a datagram
// beyond size are lost.
int recvFrom(int fd, void *buffer, unsigned size, PGAddr *from) {
  if (fd == -1 || !buffer) return -1;
  sockaddr_storage sa;
  socklen_t saLength = sizeof(sa);
  const ssize_t got = recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr *>(&sa), &saLength);
  if (got < 0) return -1;
  if (from) pgsock::fromSockaddr(sa, *from);
  return static_cast<int>(got);
}

int plainSend(int fd, unsigned family, const void *data, unsigned length, const PGAddr *dest) {
  if (fd == -1 || !data || !dest) return -1;
  int err = 0;
  const int sent = sendTo(fd, family, data, length, *dest, err);
  if (sent >= 0) return sent;
  return err == EAGAIN || err == EWOULDBLOCK ? static_cast<int>(length) : -1;
}

}  // namespace

// ---- CPGSocketUDP ----

CPGSocketUDP::~CPGSocketUDP() {
  Close();
}

// Works in kilobytes. The base is rounded up to a multiple of 256, multiplied by a factor from
// scaleCount, then capped. A server with base 300 and count 4096 gets 512 * 4 = 2048; a client
// with base 300 and count 1000 gets 512 * 7 = 3584, cut to 2048.
unsigned CPGSocketUDP::CalcBufSize(unsigned baseBufKB, unsigned server, unsigned scaleCount) {
  const unsigned rounded = (baseBufKB + 255u) / 256u * 256u;
  unsigned factor = 1;
  unsigned cap = 2048;
  if (server) {
    if (scaleCount > 1023) factor = scaleCount / 1024;
    cap = 32768;
  } else if (scaleCount > 127) {
    factor = scaleCount / 128;
  }
  // The 64-bit product keeps a large factor from wrapping round before the cap is applied.
  const unsigned long long size = static_cast<unsigned long long>(rounded) * factor;
  const unsigned result = size > cap ? cap : static_cast<unsigned>(size);
  pgLogDebug("CPGSocketUDP::CalcBufSize: uBufSizeKB=%u, uBufSizeKBTemp=%u", baseBufKB, result);
  return result;
}

// Only stores the settings; a socket already open keeps its old ones until the next Open. Bad
// arguments change nothing.
int CPGSocketUDP::SetParam(const char *tag, unsigned family, const PGAddr *bindAddr, unsigned server,
                           unsigned scaleCount, unsigned baseBufKB, unsigned failLimit) {
  if (!tag || strlen(tag) > kPGSocketTagMax || family > 1) return 0;
  strcpy(m_tag, tag);
  m_family = family;
  m_bind = bindAddr ? *bindAddr : PGAddr{};
  const unsigned short port = m_bind.usPort;
  if (family == 0 && (pgAddrType(&m_bind) != 0 || pgsock::isLoopback4(m_bind))) {
    m_bind = PGAddr{};
    m_bind.usPort = port;
  } else if (family == 1 && pgAddrType(&m_bind) == 1 &&
             memcmp(m_bind.ucAddr, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16) == 0) {
    m_bind = PGAddr{};
    m_bind.usPort = port;
  }
  m_server = server;
  m_scaleCount = scaleCount;
  m_baseBufKB = baseBufKB;
  m_failLimit = failLimit;
  return 1;
}

// Closes any earlier socket first, so a failure leaves the object closed. The cause stays in
// m_lastError for TakeError.
int CPGSocketUDP::Open() {
  if (m_family > 1) return 0;
  Close();
  const bool v6 = m_family == 1;
  const auto fail = [&](int fd, const char *what) {
    m_lastError = errno;
    pgLogPrint(0, "SocketUDP::Open, %s, Tag=%s, errno=%d", what, m_tag, m_lastError);
    if (fd != -1) close(fd);
    return 0;
  };
  const int fd = v6 ? socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                    : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, "Open udp socket failed");
  if (!pgsock::setNonBlocking(fd)) return fail(fd, "ioctlsocket udp socket failed");
  if (m_baseBufKB != 0) {
    // The cap of 32768 KB gives at most 33554432 bytes, which fits an int.
    const int size = static_cast<int>(CalcBufSize(m_baseBufKB, m_server, m_scaleCount) * 1024);
    int got = 0;
    socklen_t length = sizeof(got);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
      return fail(fd, "set send buffer size failed");
    }
    // The kernel may grant a different size than requested, so the actual value is read back for
    // the log.
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &length);
    pgLogPrint(1, "SocketUDP: Open, get SendBufSize=%u", static_cast<unsigned>(got));
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
      return fail(fd, "set recv buffer size failed");
    }
    length = sizeof(got);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &length);
    pgLogPrint(1, "SocketUDP: Open, get RecvBufSize=%u", static_cast<unsigned>(got));
  }
  sockaddr_storage sa;
  const socklen_t saLength = pgsock::toSockaddr(m_bind, m_family, sa);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), saLength) != 0) {
    return fail(fd, v6 ? "bind socket6 failed" : "Bind socket4 failed");
  }
  // With port 0 the kernel chose the port at bind; this is where m_local learns it.
  socklen_t got = sizeof(sa);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &got) != 0) {
    return fail(fd, v6 ? "getsockname6 failed" : "getsockname4 failed");
  }
  pgsock::fromSockaddr(sa, m_local);
  pgLogPrint(3, "SocketUDP::Open, success. Tag=%s, hSocket=%u, szAddr=%s", m_tag, static_cast<unsigned>(fd),
             pgsock::text(m_local).c_str());
  m_fd = fd;
  m_sendFail = 0;
  m_stampError = 0;
  return 1;
}

void CPGSocketUDP::Close() {
  if (m_fd != -1) pgEpollLinkRemove(m_poll.get(), m_fd);
  if (m_fd != -1) close(m_fd);
  m_fd = -1;
}

// A non-zero ttl applies to this datagram alone. Since the option belongs to the socket, the old
// value is read first and put back after the send. If either step before the send fails, nothing
// is sent.
int CPGSocketUDP::Send(const void *data, unsigned length, const PGAddr *dest, unsigned ttl) {
  if (!data || !dest || m_fd == -1) return -1;
  int savedTtl = 0;
  if (ttl != 0) {
    socklen_t size = sizeof(savedTtl);
    const int want = static_cast<int>(ttl);
    if (getsockopt(m_fd, IPPROTO_IP, IP_TTL, &savedTtl, &size) != 0 ||
        setsockopt(m_fd, IPPROTO_IP, IP_TTL, &want, sizeof(want)) != 0) {
      m_lastError = errno;
      return -1;
    }
  }
  int err = 0;
  int sent = sendTo(m_fd, m_family, data, length, *dest, err);
  if (sent < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
    sent = static_cast<int>(length);  // a full send buffer drops the datagram as the network would
  } else if (sent < 0) {
    pgLogDebug(
        m_family == 1 ? "CPGSocketUDP::Send: sendto6, errno=%d" : "CPGSocketUDP::Send: sendto, errno=%d",
        err);
  }
  // Runs after failed sends too. err already holds the send's result, so this call cannot disturb
  // it.
  if (ttl != 0) setsockopt(m_fd, IPPROTO_IP, IP_TTL, &savedTtl, sizeof(savedTtl));

  if (sent >= 0) {
    m_sendFail = 0;
    return sent;
  }
  m_lastError = err;
  if (err == 0) return 0;
  // With a limit of 3, OnError runs at the third, sixth and ninth failure in a row, since the
  // count restarts each time. The socket stays open, and any success, including a full buffer,
  // resets the count.
  if (++m_sendFail >= m_failLimit) {
    m_stampError = m_stamp;
    m_sendFail = 0;
    OnError(err, dest);
  }
  return -1;
}

int CPGSocketUDP::Receive(void *buffer, unsigned size, PGAddr *from) {
  return recvFrom(m_fd, buffer, size, from);
}

// The object keeps ownership of the descriptor. A closed socket still returns 1, with -1 in *fd.
int CPGSocketUDP::GetFd(int *fd, unsigned flag) {
  if (!flag || !fd) return 0;
  *fd = m_fd;
  return 1;
}

// Still gives the last bound address after Close.
void CPGSocketUDP::GetLocalAddr(PGAddr *addr) {
  if (addr) *addr = m_local;
}

int CPGSocketUDP::FdSet(PGEpollSet *set, int maxFd) {
  if (m_fd == -1) return maxFd;
  m_poll = pgEpollLinkOf(set->epoll);
  pgEpollSetAdd(m_fd, set);
  return m_fd > maxFd ? m_fd : maxFd;
}

int CPGSocketUDP::FdIsSet(PGEpollSet *set) {
  return m_fd != -1 && pgEpollSetIsSet(m_fd, set);
}

// Reading clears the error, so each one is reported once; a later failure overwrites one not yet
// taken.
int CPGSocketUDP::TakeError() {
  const int err = m_lastError;
  m_lastError = 0;
  return err;
}

void CPGSocketUDP::OnError(int errorNumber, const PGAddr *addr) {
  pgLogPrint(2, "SocketUDP::OnError, Tag=%s, iErrNo=%d, szAddr=%s", m_tag, errorNumber,
             addr ? pgsock::text(*addr).c_str() : "");
}

// ---- Plain UDP functions ----

namespace SocketUDPStatic {

// Returns a descriptor the caller must close, or -1. *retry becomes 1 when creating or binding the
// socket fails, where another port may help, and stays 0 for bad parameters and other failures.
int Open(unsigned family, unsigned bufSize, const PGAddr *bindAddr, PGAddr *local, unsigned *retry) {
  if (retry) *retry = 0;
  if (family > 1 || !bindAddr) {
    pgLogPrint(0, "SocketUDPStatic::Open, parameters invalid");
    return -1;
  }
  const bool v6 = family == 1;
  const std::string where = pgsock::text(*bindAddr);
  const auto fail = [&](int fd, const char *what, bool canRetry) {
    if (canRetry && retry) *retry = 1;
    // "ind" matches both "bind socket6" and "Bind socket4", so bind failures of either family log
    // the address.
    if (canRetry && strstr(what, "ind")) {
      pgLogPrint(0, "SocketUDPStatic::Open, %s, errno=%d, AddrBind=%s", what, errno, where.c_str());
    } else {
      pgLogPrint(0, "SocketUDPStatic::Open, %s, errno=%d", what, errno);
    }
    if (fd != -1) close(fd);
    return -1;
  };
  const int fd = v6 ? socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                    : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, "Open udp socket failed", true);
  if (!pgsock::setNonBlocking(fd)) return fail(fd, "ioctlsocket udp socket failed", false);
  if (bufSize != 0) {
    const int size = static_cast<int>(bufSize);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
      return fail(fd, "set send buffer size failed", false);
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
      return fail(fd, "set recv buffer size failed", false);
    }
  }
  sockaddr_storage sa;
  const socklen_t saLength = pgsock::toSockaddr(*bindAddr, family, sa);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), saLength) != 0) {
    return fail(fd, v6 ? "bind socket6 failed" : "Bind socket4 failed", true);
  }
  socklen_t got = sizeof(sa);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &got) != 0) {
    return fail(fd, v6 ? "getsockname6 failed" : "getsockname4 failed", false);
  }
  if (local) pgsock::fromSockaddr(sa, *local);
  return fd;
}

int OpenAddr(unsigned bufSize, const PGAddr *bindAddr, PGAddr *local) {
  return Open(0, bufSize, bindAddr, local, nullptr);
}

int OpenAddr6(unsigned bufSize, const PGAddr *bindAddr, PGAddr *local) {
  return Open(1, bufSize, bindAddr, local, nullptr);
}

// Tries consecutive ports from the one in bindAddr. From 65534 with count 5, it tries 65534 and
// 65535, then stops, as 65536 would wrap to 0 in usPort. *port is written only on success.
int OpenPortTryFamily(unsigned family, unsigned count, const PGAddr *bindAddr, unsigned *port) {
  if (!bindAddr) return -1;
  PGAddr tryAddr = *bindAddr;
  for (unsigned i = 0; i < count; i++) {
    const unsigned next = bindAddr->usPort + i;
    if (next > 0xFFFF) break;
    tryAddr.usPort = static_cast<unsigned short>(next);
    unsigned retry = 0;
    const int fd = Open(family, 0, &tryAddr, nullptr, &retry);
    if (fd != -1) {
      if (port) *port = next;
      return fd;
    }
    // Setup failures other than creating or binding do not depend on the port, so the search ends.
    if (!retry) break;
  }
  return -1;
}

int OpenPortTry(unsigned count, const PGAddr *bindAddr, unsigned *port) {
  return OpenPortTryFamily(0, count, bindAddr, port);
}

int OpenPortTry6(unsigned count, const PGAddr *bindAddr, unsigned *port) {
  return OpenPortTryFamily(1, count, bindAddr, port);
}

}  // namespace SocketUDPStatic

int pgSocketSendTo4(int fd, const void *data, unsigned length, const PGAddr *dest) {
  return plainSend(fd, 0, data, length, dest);
}

int pgSocketSendTo6(int fd, const void *data, unsigned length, const PGAddr *dest) {
  return plainSend(fd, 1, data, length, dest);
}

int pgSocketRecvFrom4(int fd, void *buffer, unsigned size, PGAddr *from) {
  return recvFrom(fd, buffer, size, from);
}

int pgSocketRecvFrom6(int fd, void *buffer, unsigned size, PGAddr *from) {
  return recvFrom(fd, buffer, size, from);
}

// ---- NAT64 prefix ----

void pgNat64Init(PGNat64 *nat) {
  if (nat) *nat = PGNat64{};
}

// known is an IPv4 address and obtained the IPv6 address received for it; its leading bytes become
// the prefix. The first prefix is kept until pgNat64Init clears it, so later calls return 1
// without comparing theirs.
int pgNat64Detect(PGNat64 *nat, const PGAddr *obtained, const PGAddr *known) {
  if (!nat || !obtained || !known) return 0;
  // 0.0.0.0 reads as empty and 0.0.0.1 as ::1, so kind 0 is a real IPv4 address.
  if (pgAddrType(known) != 0 || pgAddrType(obtained) != 1) return 0;
  if (!nat->valid) {
    memcpy(nat->prefix, obtained->ucAddr, sizeof(nat->prefix));
    nat->valid = 1;
  }
  return 1;
}

int pgNat64PrefixMatch(const PGNat64 *nat, const PGAddr *addr) {
  return nat && addr && nat->valid && memcmp(nat->prefix, addr->ucAddr, sizeof(nat->prefix)) == 0;
}

// Zeroing the first 12 bytes leaves the embedded IPv4 address in this code's own IPv4 layout: with
// prefix 64:ff9b::, 64:ff9b::c000:201 becomes 192.0.2.1. The port is kept, and an address without
// the prefix is left alone.
int pgNat64AddrStrip(const PGNat64 *nat, PGAddr *addr) {
  if (!pgNat64PrefixMatch(nat, addr)) return 0;
  memset(addr->ucAddr, 0, 12);
  return 1;
}

int pgNat64PrefixGet(const PGNat64 *nat, unsigned char prefix[8]) {
  if (!nat || !prefix || !nat->valid) return 0;
  memcpy(prefix, nat->prefix, sizeof(nat->prefix));
  return 1;
}

// Overwrites just the leading prefix bytes of addr; the remaining address bytes and the port stay
// as they were.
int pgNat64PrefixGet(const PGNat64 *nat, PGAddr *addr) {
  return addr ? pgNat64PrefixGet(nat, addr->ucAddr) : 0;
}
