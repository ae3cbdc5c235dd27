#pragma once
// Small socket helpers of the namespace tests: sockets made inside a
// namespace stay there, so a test thread can use them without entering it;
// and a stream's reads and writes bounded by a guard, for the tests that
// watch how a stream ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "Netns.h"

namespace pgharness {

inline sockaddr_in ipv4(const std::string &ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// What readToEnd answers when neither an end nor an error came.
inline constexpr int kNoEnd = -1;

// Reads until the stream's end or an error, at most guardMs, appending what
// came to *got (when given); stops early, without an end, once *got holds
// stopAt bytes. 0 for an orderly end, else the error (kNoEnd when neither
// came).
inline int readToEnd(int fd, std::string *got, int guardMs, std::size_t stopAt = std::string::npos) {
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (std::chrono::steady_clock::now() < end) {
    if (got && got->size() >= stopAt) return kNoEnd;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return errno;
    }
    if (got) got->append(buf, std::size_t(n));
  }
  return kNoEnd;
}

// Sends everything, waiting at most guardMs for room: false when it could
// not (no room in time, or the stream broke).
inline bool sendWithin(int fd, const std::string &data, int guardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (std::size_t off = 0; off < data.size();) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t w = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (w <= 0) return false;
    off += std::size_t(w);
  }
  return true;
}

// A socket of type (SOCK_DGRAM, SOCK_STREAM) made inside host.
class NsSocket {
 public:
  NsSocket(const NetnsHost &host, int type) {
    NetnsHost::Enter inside(host);
    m_fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (m_fd < 0) throw NetnsError("socket failed in " + host.name());
    const int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  ~NsSocket() {
    if (m_fd >= 0) close(m_fd);
  }
  NsSocket(const NsSocket &) = delete;
  NsSocket &operator=(const NsSocket &) = delete;
  int fd() const { return m_fd; }
  void bindTo(const std::string &ip, uint16_t port) {
    const sockaddr_in a = ipv4(ip, port);
    if (bind(m_fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
      throw NetnsError("bind " + ip + ":" + std::to_string(port) + " failed");
  }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
  }
  bool sendTo(const std::string &ip, uint16_t port, const std::string &data) {
    const sockaddr_in a = ipv4(ip, port);
    return sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&a), sizeof a) ==
           ssize_t(data.size());
  }
  // One datagram within waitMs (a readiness wait); false when none came.
  bool recvFrom(std::string &data, sockaddr_in &from, int waitMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char buf[65536];
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) return false;
    data.assign(buf, std::size_t(n));
    return true;
  }

 private:
  int m_fd = -1;
};

}  // namespace pgharness
