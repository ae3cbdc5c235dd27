#include "PGSockUdpSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "PGSocket.h"

namespace {
socklen_t toSockaddr(const PGAddr &addr, unsigned family, sockaddr_storage &sa) {
  std::memset(&sa, 0, sizeof(sa));
  if (family == 1) {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&sa);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(addr.usPort);
    std::memcpy(&in6->sin6_addr, addr.ucAddr, 16);
    return sizeof(sockaddr_in6);
  }
  auto *in4 = reinterpret_cast<sockaddr_in *>(&sa);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(addr.usPort);
  std::memcpy(&in4->sin_addr, addr.ucAddr + 12, 4);
  return sizeof(sockaddr_in);
}
}  // namespace

unsigned PGSockUdpSocket::BufBytes(const PGSocketDrivConfig &config) {
  if (config.uBufTotal == 0) return 0;
  return CPGSocketUDP::CalcBufSize(config.uBufTotal, config.uServerMode, config.uPeerMax) * 1024;
}

bool PGSockUdpSocket::Open(unsigned family, const PGAddr &bind, unsigned bufBytes, unsigned failLimit,
                           ErrorFn onError) {
  Close();
  if (family > 1) return false;
  PGAddr local{};
  const int fd = SocketUDPStatic::Open(family, bufBytes, &bind, &local, nullptr);
  if (fd < 0) return false;
  m_fd = fd;
  m_family = family;
  m_local = local;
  m_failLimit = failLimit ? failLimit : 1;
  m_failCount = 0;
  m_onError = std::move(onError);
  return true;
}

void PGSockUdpSocket::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_local = PGAddr{};
}

int PGSockUdpSocket::Send(const void *data, unsigned length, const PGAddr &dest, unsigned ttl) {
  if (m_fd < 0 || !data) return -1;
  const int level = m_family == 1 ? IPPROTO_IPV6 : IPPROTO_IP;
  const int option = m_family == 1 ? IPV6_UNICAST_HOPS : IP_TTL;
  int saved = 0;
  if (ttl != 0) {
    socklen_t size = sizeof(saved);
    const int want = int(ttl);
    if (getsockopt(m_fd, level, option, &saved, &size) != 0 ||
        setsockopt(m_fd, level, option, &want, sizeof(want)) != 0) {
      return -1;
    }
  }
  sockaddr_storage sa;
  const socklen_t saLength = toSockaddr(dest, m_family, sa);
  ssize_t sent = sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), saLength);
  const int err = sent < 0 ? errno : 0;
  if (ttl != 0) setsockopt(m_fd, level, option, &saved, sizeof(saved));
  m_full = sent < 0 && (err == EAGAIN || err == EWOULDBLOCK);
  if (m_full) sent = ssize_t(length);
  if (sent >= 0) {
    m_failCount = 0;
    return int(sent);
  }
  if (err == 0) return 0;
  if (++m_failCount >= m_failLimit) {
    m_failCount = 0;
    if (m_onError) m_onError(err, dest);
  }
  return -1;
}

int PGSockUdpSocket::Receive(void *buffer, unsigned size, PGAddr *from) {
  if (m_fd < 0) return -1;
  return m_family == 1 ? pgSocketRecvFrom6(m_fd, buffer, size, from)
                       : pgSocketRecvFrom4(m_fd, buffer, size, from);
}
