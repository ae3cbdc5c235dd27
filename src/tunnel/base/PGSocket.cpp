/*
 * Converts PGAddr values to kernel socket addresses and back, and builds two poll-driven sockets
 * on that: a loopback datagram queue that sends to its own address, and a TCP listener. The
 * owner's loop calls FdSet before a wait and FdIsSet after it, then Receive or Accept. Both
 * sockets compare a stamp with the one noted at the last open or close: FdSet reopens a closed
 * socket, and I/O errors close an open one, no sooner than the stamp has changed. The queue guards
 * its state with m_mutex and runs OnOpen and OnClose after releasing it; the listener takes no
 * lock.
 */
#include "PGSocket.h"

#include "PGLog.h"
#include "PGSocketUtil.h"
#include "pgUtil.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace pgsock {

socklen_t toSockaddr(const PGAddr &addr, unsigned family, sockaddr_storage &out) {
  memset(&out, 0, sizeof(out));
  if (family == 1) {
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&out);
    sin6->sin6_family = AF_INET6;
    memcpy(&sin6->sin6_addr, addr.ucAddr, 16);
    sin6->sin6_port = htons(addr.usPort);
    return sizeof(sockaddr_in6);
  }
  auto *sin = reinterpret_cast<sockaddr_in *>(&out);
  sin->sin_family = AF_INET;
  memcpy(&sin->sin_addr, addr.ucAddr + 12, 4);
  sin->sin_port = htons(addr.usPort);
  return sizeof(sockaddr_in);
}

// An IPv4 source leaves the first 12 bytes zero, the same layout toSockaddr reads. A family that
// is neither IPv4 nor IPv6 yields an all-zero address with port 0.
void fromSockaddr(const sockaddr_storage &in, PGAddr &out) {
  memset(&out, 0, sizeof(out));
  if (in.ss_family == AF_INET6) {
    const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(&in);
    memcpy(out.ucAddr, &sin6->sin6_addr, 16);
    out.usPort = ntohs(sin6->sin6_port);
  } else if (in.ss_family == AF_INET) {
    const auto *sin = reinterpret_cast<const sockaddr_in *>(&in);
    memcpy(out.ucAddr + 12, &sin->sin_addr, 4);
    out.usPort = ntohs(sin->sin_port);
  }
}

bool setNonBlocking(int fd) {
  int on = 1;
  return ioctl(fd, FIONBIO, &on) == 0;
}

// A failed conversion gives an empty string, so log calls can use c_str() without a check.
std::string text(const PGAddr &addr) {
  char buffer[128];
  return pgAddrToStr(&addr, buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

bool isLoopback4(const PGAddr &addr) {
  return pgAddrType(&addr) == 0 && addr.ucAddr[12] == 127;
}

}  // namespace pgsock

namespace {

std::atomic<int> g_socketInit{0};

// The length is checked before dest is touched, so a null or overlong tag leaves the previous tag
// in place. dest needs room for kPGSocketTagMax characters plus the terminator.
bool copyTag(char *dest, const char *tag) {
  if (!tag || strlen(tag) > kPGSocketTagMax) return false;
  strcpy(dest, tag);
  return true;
}

}  // namespace

int pgSocketInit() {
  // Stands in for a per-socket "no SIGPIPE" option: a peer that resets a
  // stream must not kill the process through a send on some other path.
  signal(SIGPIPE, SIG_IGN);
  g_socketInit.store(1);
  return 1;
}

int pgSocketIsInit() {
  return g_socketInit.load();
}

// Accepts -1, so the result of a failed open can be passed straight in.
void pgSocketClose(int fd) {
  if (fd != -1) close(fd);
}

// ---- CPGSocketQueue ----

CPGSocketQueue::~CPGSocketQueue() {
  std::lock_guard lock(m_mutex);
  // The poll lets go of the descriptor before close, since the kernel may hand the same number to
  // another socket right afterwards.
  if (m_fd != -1) pgEpollLinkRemove(m_poll.get(), m_fd);
  if (m_fd != -1) close(m_fd);
  m_fd = -1;
}

// Any earlier socket is closed, with its OnClose, before the tag is checked, so a rejected tag
// leaves the queue closed. The buffer size and limit are kept for later reopenings from FdSet.
int CPGSocketQueue::Open(const char *tag, unsigned bufSize, unsigned failLimit) {
  Close();
  {
    std::lock_guard lock(m_mutex);
    if (!copyTag(m_tag, tag)) return 0;
    m_bufSize = bufSize;
    m_failLimit = failLimit;
    if (!OpenSocket()) return 0;
  }
  OnOpen();
  return 1;
}

// The caller holds m_mutex. m_fd is set after the last step that can fail, so a failed attempt
// leaves the queue closed and its stamp unchanged, and FdSet may try again on its next pass.
int CPGSocketQueue::OpenSocket() {
  const auto fail = [this](int fd, const char *what) {
    pgLogPrint(0, "SocketQueue::Open, %s, Tag=%s, errno=%d", what, m_tag, errno);
    if (fd != -1) close(fd);
    return 0;
  };
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, "Open msg socket failed");
  if (!pgsock::setNonBlocking(fd)) return fail(fd, "ioctlsocket msg socket failed");
  if (m_bufSize != 0) {
    const int size = static_cast<int>(m_bufSize);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
      return fail(fd, "set send buffer size failed");
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
      return fail(fd, "set recv buffer size failed");
    }
  }
  // Port 0 lets the kernel pick a free port, and getsockname then reports which. The result in
  // m_addr serves both as the destination in Send and as the sender Receive insists on.
  PGAddr bind4{};
  bind4.ucAddr[12] = 127;
  bind4.ucAddr[15] = 1;
  sockaddr_storage sa;
  const socklen_t length = pgsock::toSockaddr(bind4, 0, sa);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), length) != 0) return fail(fd, "Bind msg socket failed");
  socklen_t got = sizeof(sa);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &got) != 0) {
    return fail(fd, "Get msg socket address failed");
  }
  pgsock::fromSockaddr(sa, m_addr);
  pgLogPrint(1, "SocketQueue::Open, Tag=%s, hSocket=%d, szAddrQue=%s", m_tag, fd,
             pgsock::text(m_addr).c_str());
  m_fd = fd;
  // The loop's wait knows this descriptor by its opening: one renewal with
  // the wait's set after each opening rather than one every pass.
  m_openId = kQueueIdBase | (++m_opened & ~kQueueIdBase);
  m_stampOpenClose = m_stamp;
  m_recvFail = 0;
  return 1;
}

// The caller holds m_mutex and must call OnClose itself once the lock is released. False means
// there was nothing to close, which lets Close skip the callback. m_addr keeps the last address.
bool CPGSocketQueue::CloseSocket() {
  if (m_fd == -1) return false;
  // Any thread may close the queue (a failed Send): the loop's poll lets go
  // of it first, under the same lock as FdSet's add.
  pgEpollLinkRemove(m_poll.get(), m_fd);
  close(m_fd);
  m_fd = -1;
  m_stampOpenClose = m_stamp;
  m_recvFail = 0;
  return true;
}

void CPGSocketQueue::Close() {
  bool closed;
  {
    std::lock_guard lock(m_mutex);
    closed = CloseSocket();
    pgLogPrint(1, "SocketQueue::Close, finish, Tag=%s", m_tag);
  }
  if (closed) OnClose();
}

int CPGSocketQueue::IsOpen() {
  std::lock_guard lock(m_mutex);
  return m_fd != -1;
}

PGAddr CPGSocketQueue::GetAddr() {
  std::lock_guard lock(m_mutex);
  return m_addr;
}

// The stamp is only compared for equality. Opened at stamp 100, the queue survives errors while
// the stamp is still 100; after SetStatus(101) an error can close it, and FdSet then reopens it
// once the stamp is no longer 101.
void CPGSocketQueue::SetStatus(unsigned stamp) {
  std::lock_guard lock(m_mutex);
  m_stamp = stamp;
}

int CPGSocketQueue::Send(const void *data, unsigned length, unsigned closeOnError) {
  if (!data) return -1;
  std::unique_lock lock(m_mutex);
  if (m_fd == -1) return -1;
  sockaddr_storage sa;
  const socklen_t saLength = pgsock::toSockaddr(m_addr, 0, sa);
  const ssize_t sent = sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), saLength);
  if (sent >= 0) return static_cast<int>(sent);
  // Saved at once, because the logging calls below may overwrite errno.
  const int err = errno;
  pgLogPrint(0, "SocketQueue::Send msg failed, Tag=%s, uErr=%u", m_tag, err);
  pgLogDebug("CPGSocketQueue: Send msg failed, Tag=%s, uErr=%u", m_tag, err);
  // A full send buffer (EAGAIN) loses this message but keeps the socket.
  if (closeOnError && err != 0 && err != EAGAIN && err != EINPROGRESS && m_stamp != m_stampOpenClose) {
    CloseSocket();
    pgLogPrint(1, "SocketQueue::Close, finish, Tag=%s", m_tag);
    lock.unlock();
    OnClose();
  }
  return -1;
}

// Returns -1 for an empty queue, a skipped sender and a real error alike, so the caller cannot
// tell them apart; 0 is an empty datagram.
int CPGSocketQueue::Receive(void *buffer, unsigned size) {
  if (!buffer) return -1;
  std::unique_lock lock(m_mutex);
  if (m_fd == -1) return -1;
  sockaddr_storage sa;
  socklen_t saLength = sizeof(sa);
  const ssize_t got = recvfrom(m_fd, buffer, size, 0, reinterpret_cast<sockaddr *>(&sa), &saLength);
  if (got < 0) {
    const int err = errno;
    // Nothing queued is not a failure: a loop may look once too often.
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return -1;
    pgLogPrint(0, "SocketQueue::Receive msg failed, Tag=%s, uErr=%u", m_tag, err);
    pgLogDebug("CPGSocketQueue: Receive msg failed, Tag=%s, uErr=%u", m_tag, err);
    // Failures during the opening stamp still count. With a limit of 3, three of them close
    // nothing, but the next one after the stamp changes does.
    if (++m_recvFail >= m_failLimit && m_stamp != m_stampOpenClose) {
      CloseSocket();
      pgLogPrint(1, "SocketQueue::Close, finish, Tag=%s", m_tag);
      lock.unlock();
      OnClose();
    }
    return -1;
  }
  PGAddr from;
  pgsock::fromSockaddr(sa, from);
  // Other local processes can also send to a loopback port, so a datagram counts only if it came
  // from the queue's own address and port. A skipped one is already consumed.
  if (memcmp(from.ucAddr, m_addr.ucAddr, 16) != 0 || from.usPort != m_addr.usPort) {
    const std::string text = pgsock::text(from);
    pgLogPrint(1, "SocketQueue::Receive, Skip the external msg, Tag=%s, szAddrRecv=%s", m_tag, text.c_str());
    pgLogDebug("CPGSocketQueue: Receive, Skip the external msg, Tag=%s, szAddrRecv=%s", m_tag, text.c_str());
    return -1;
  }
  m_recvFail = 0;
  return static_cast<int>(got);
}

// Returns the larger of maxFd and this descriptor, in the manner of select. A closed queue returns
// maxFd unchanged.
int CPGSocketQueue::FdSet(PGEpollSet *set, int maxFd) {
  bool reopened = false;
  int fd;
  {
    std::lock_guard lock(m_mutex);
    if (m_fd == -1 && m_stamp != m_stampOpenClose) reopened = OpenSocket() != 0;
    fd = m_fd;
    // Added under the lock that a close takes: never a number closed since.
    if (fd != -1) {
      m_poll = pgEpollLinkOf(set->epoll);
      pgEpollSetAddId(fd, m_openId, set);
    }
  }
  if (reopened) OnOpen();
  if (fd == -1) return maxFd;
  return fd > maxFd ? fd : maxFd;
}

int CPGSocketQueue::FdIsSet(PGEpollSet *set) {
  std::lock_guard lock(m_mutex);
  return m_fd != -1 && pgEpollSetIsSet(m_fd, set);
}

// ---- CPGSocketListen ----

CPGSocketListen::~CPGSocketListen() {
  if (m_fd != -1) pgEpollLinkRemove(m_poll.get(), m_fd);
  if (m_fd != -1) close(m_fd);
}

// Bad arguments are refused before the running listener is touched. Port 0 becomes 80 rather than
// a port of the kernel's choice, and a failLimit of 0 keeps the earlier limit.
int CPGSocketListen::Open(const char *tag, const PGAddr *addr, unsigned failLimit) {
  if (!addr || !copyTag(m_tag, tag)) return 0;
  if (m_fd != -1) Close();
  m_addr = *addr;
  if (m_addr.usPort == 0) m_addr.usPort = 80;
  if (failLimit != 0) m_failLimit = failLimit;
  return OpenSocket();
}

int CPGSocketListen::OpenSocket() {
  const std::string where = pgsock::text(m_addr);
  const auto fail = [&](int fd, const char *what) {
    if (strstr(what, "bind")) {
      pgLogPrint(0, "SocketListen::Open, %s. Tag=%s, szAddr=%s, errno=%d", what, m_tag, where.c_str(), errno);
    } else {
      pgLogPrint(0, "SocketListen::Open, %s. Tag=%s, errno=%d", what, m_tag, errno);
    }
    if (fd != -1) {
      shutdown(fd, SHUT_WR);
      close(fd);
    }
    return 0;
  };
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, "open socket failed");
  if (!pgsock::setNonBlocking(fd)) return fail(fd, "set unblock failed");
  const int on = 1;
  // Lets the port be bound again while connections of a previous listener linger in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return fail(fd, "set reuseaddr failed");
  sockaddr_storage sa;
  const socklen_t length = pgsock::toSockaddr(m_addr, 0, sa);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), length) != 0) return fail(fd, "bind socket failed");
  if (listen(fd, 128) != 0) return fail(fd, "listen socket failed");
  pgLogPrint(1, "SocketListen::Open, Tag=%s, hSocket=%d, szAddr=%s", m_tag, fd, where.c_str());
  m_fd = fd;
  m_stampOpenClose = m_stamp;
  m_acceptFail = 0;
  return 1;
}

// The stamp is noted even if nothing was open, which also holds back the next reopening in FdSet
// until the stamp changes.
void CPGSocketListen::Close() {
  if (m_fd != -1) {
    shutdown(m_fd, SHUT_WR);
    pgEpollLinkRemove(m_poll.get(), m_fd);
    close(m_fd);
    m_fd = -1;
  }
  m_stampOpenClose = m_stamp;
  m_acceptFail = 0;
  pgLogPrint(1, "SocketListen::Close, finish, Tag=%s, szAddr=%s", m_tag, pgsock::text(m_addr).c_str());
}

int CPGSocketListen::FdSet(PGEpollSet *set, int maxFd) {
  if (m_fd == -1 && m_stamp != m_stampOpenClose) OpenSocket();
  if (m_fd == -1) return maxFd;
  m_poll = pgEpollLinkOf(set->epoll);
  pgEpollSetAdd(m_fd, set);
  return m_fd > maxFd ? m_fd : maxFd;
}

int CPGSocketListen::FdIsSet(PGEpollSet *set) {
  return m_fd != -1 && pgEpollSetIsSet(m_fd, set);
}

// Asks for the socket type merely to learn whether the kernel still accepts the descriptor; if
// not, the listener is closed and FdSet can reopen it later.
int CPGSocketListen::Check() {
  if (m_fd == -1) return 0;
  int type = 0;
  socklen_t length = sizeof(type);
  if (getsockopt(m_fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0) return 1;
  Close();
  return 0;
}

// The caller owns the returned descriptor. On Linux it does not inherit the listener's
// non-blocking mode, so it starts out blocking.
int CPGSocketListen::Accept(PGAddr *peer) {
  if (m_fd == -1) return -1;
  sockaddr_storage sa;
  socklen_t length = sizeof(sa);
  const int fd = accept4(m_fd, reinterpret_cast<sockaddr *>(&sa), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    pgLogPrint(0, "SocketListen::Accept, accept socket failed. Tag=%s, errno=%d", m_tag, err);
    pgLogDebug("CPGSocketListen::Accept, accept socket failed. Tag=%s, errno=%d", m_tag, err);
    if (++m_acceptFail >= m_failLimit && m_stamp != m_stampOpenClose) Close();
    return -1;
  }
  m_acceptFail = 0;
  if (peer) pgsock::fromSockaddr(sa, *peer);
  return fd;
}
