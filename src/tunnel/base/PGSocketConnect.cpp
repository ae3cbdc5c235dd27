/*
 * Keeps one outgoing TCP connection alive for a poll loop. Open stores the server and settings and
 * starts a non-blocking connect; FdSet, called before each wait, starts a new one whenever the
 * socket is closed. Send and Receive work on the current descriptor, and Receive closes it after
 * enough failures in a row, which hands the repair to the next FdSet. No lock guards this state,
 * so calls must not overlap.
 */
#include "PGLog.h"
#include "PGSocket.h"
#include "PGSocketUtil.h"
#include "pgUtil.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// ---- CPGSocketConnect ----

CPGSocketConnect::~CPGSocketConnect() {
  if (m_fd != -1) pgEpollLinkRemove(m_poll.get(), m_fd);
  if (m_fd != -1) close(m_fd);
}

// Arguments are checked before an existing connection is closed. The server is stored before
// connecting, so FdSet keeps trying even if this first attempt returns 0.
int CPGSocketConnect::Open(const char *tag, const PGAddr *server, unsigned bufSize, unsigned failLimit) {
  if (!tag || std::strlen(tag) > kPGSocketTagMax || !server) return 0;
  std::strcpy(m_tag, tag);
  if (m_fd != -1) Close();
  m_server = *server;
  m_bufSize = bufSize;
  m_failLimit = failLimit;
  return OpenSocket();
}

// A result of 1 means the connect has started, not that the server answered: EINPROGRESS counts as
// success, and a later refusal shows up through Send or Receive.
int CPGSocketConnect::OpenSocket() {
  const std::string where = pgsock::text(m_server);
  const unsigned kind = pgAddrType(&m_server);
  if (kind == kPgAddrEmpty) {
    pgLogPrint(0, "SocketConnect::Open, invalid server addres, Tag=%s, SvrAddr=%s", m_tag, where.c_str());
    return 0;
  }
  const unsigned family = kind == kPgAddrIPv6 ? 1 : 0;
  const int fd = socket(family ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    pgLogPrint(0, "SocketConnect::Open, open socket failed. Tag=%s, errno=%d", m_tag, errno);
    return 0;
  }
  // Each failing step has its own line; every one closes the socket.
  const auto fail = [fd](const char *line, const char *tag) {
    // Taken first, since logging and close may change errno.
    const int err = errno;
    if (tag) {
      pgLogPrint(0, line, tag, err);
    } else {
      pgLogPrint(0, line, err);
    }
    close(fd);
    return 0;
  };
  // Set before connect because TCP settles its window scaling in the handshake, based on the
  // receive buffer.
  if (m_bufSize != 0) {
    const int size = int(m_bufSize);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
      return fail("SocketConnect, set send buffer size failed, errno=%d", nullptr);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
      return fail("SocketConnect, set recv buffer size failed, errno=%d", nullptr);
  }
  if (!pgsock::setNonBlocking(fd))
    return fail("SocketConnect::Open, set unblock failed. Tag=%s, errno=%d", m_tag);
  // Turns off Nagle's algorithm, so small writes leave without waiting for earlier data to be
  // acknowledged.
  const int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    return fail("SocketConnect::Open, set no delay failed, errno=%d", nullptr);
  // No SIGPIPE: every send passes MSG_NOSIGNAL (see pgSocketInit).
  sockaddr_storage sa;
  const socklen_t length = pgsock::toSockaddr(m_server, family, sa);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), length) != 0 && errno != EINPROGRESS)
    return fail("SocketConnect::Open, connect failed, errno=%d", nullptr);
  pgLogPrint(1, "SocketConnect::Open, Tag=%s, hSocket=%d, szAddr=%s", m_tag, fd, where.c_str());
  m_fd = fd;
  m_recvFail = 0;
  return 1;
}

void CPGSocketConnect::Close() {
  if (m_fd != -1) {
    shutdown(m_fd, SHUT_WR);
    pgEpollLinkRemove(m_poll.get(), m_fd);
    close(m_fd);
    m_fd = -1;
  }
  pgLogPrint(1, "SocketConnect::Close, finish, Tag=%s, szSvrAddr=%s", m_tag, pgsock::text(m_server).c_str());
}

// The socket is non-blocking, so fewer bytes than length may be taken and the caller must send the
// rest. A full buffer also returns -1, and no error closes the connection here.
int CPGSocketConnect::Send(const void *data, unsigned length) {
  if (m_fd == -1 || (!data && length)) return -1;
  const ssize_t n = send(m_fd, data, length, MSG_NOSIGNAL);
  if (n >= 0) return int(n);
  const unsigned err = unsigned(errno);
  pgLogPrint(0, "SocketConnect::Send failed, Tag=%s, uErr=%u", m_tag, err);
  pgLogDebug("CPGSocketConnect: Send failed, Tag=%s, uErr=%u", m_tag, err);
  return -1;
}

int CPGSocketConnect::Receive(void *buffer, unsigned size) {
  if (m_fd == -1 || !buffer) return -1;
  const ssize_t n = recv(m_fd, buffer, size, 0);
  if (n > 0) {
    m_recvFail = 0;
    return int(n);
  }
  const int err = n == 0 ? 0 : errno;  // 0: the server shut the connection down
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS)) return -1;
  pgLogPrint(0, "SocketConnect::Receive failed, Tag=%s, uErr=%u", m_tag, unsigned(err));
  pgLogDebug("CPGSocketConnect: Receive failed, Tag=%s, uErr=%u", m_tag, unsigned(err));
  // A server's orderly shutdown counts like an error. With a limit of 3, the third such result in
  // a row closes the socket; with 0 or 1, the first does. Received data resets the count.
  if (++m_recvFail >= m_failLimit) {
    m_recvFail = 0;
    Close();
  }
  return -1;
}

int CPGSocketConnect::FdSet(PGEpollSet *set, int maxFd) {
  if (m_fd == -1 && !OpenSocket()) {
    // Without this pause, a loop whose opening fails at once would spin, as no stamp limits the
    // attempts here.
    pgSleep(50);
    return maxFd;
  }
  m_poll = pgEpollLinkOf(set->epoll);
  pgEpollSetAdd(m_fd, set);
  return m_fd > maxFd ? m_fd : maxFd;
}

int CPGSocketConnect::FdIsSet(PGEpollSet *set) {
  return m_fd != -1 && pgEpollSetIsSet(m_fd, set);
}
