#pragma once
// What the relay tunnel tests share: a loopback listener standing for the
// relay or the proxy, blocking helpers on the far end of a tunnel's
// connection, record building and reading, and a proxy setting of the
// test's own (never the process-wide one).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CPGSysNet.h"
#include "PGWireTunnel.h"

namespace tunneltest {

// Readiness waits only: a test never asserts how long anything took.
constexpr int kWaitMs = 5000;

inline bool waitFd(int fd, short events) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, kWaitMs) == 1;
}

inline PGAddr loop4(uint16_t port, uint8_t last = 1) {
  PGAddr a{};
  a.ucAddr[12] = 127;
  a.ucAddr[15] = last;
  a.usPort = port;
  return a;
}

// A TCP listener on 127.0.0.1, any free port.
class Listener {
 public:
  Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(m_fd, 8);
    socklen_t len = sizeof sa;
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_port = ntohs(sa.sin_port);
  }
  ~Listener() {
    for (int fd : m_accepted) close(fd);
    close(m_fd);
  }
  uint16_t port() const { return m_port; }
  PGAddr addr() const { return loop4(m_port); }
  std::string text() const { return "127.0.0.1:" + std::to_string(m_port); }
  // The next connection (closed with the listener unless the caller owns
  // it), or -1.
  int accept(bool callerOwns = false) {
    if (!waitFd(m_fd, POLLIN)) return -1;
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 && !callerOwns) m_accepted.push_back(fd);
    return fd;
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  std::vector<int> m_accepted;
};

inline void writeAll(int fd, const std::string &bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += std::size_t(n);
  }
}

// Reads exactly n bytes (fewer when the connection ends or stays silent).
inline std::string readN(int fd, std::size_t n) {
  std::string out;
  char buf[8192];
  while (out.size() < n && waitFd(fd, POLLIN)) {
    const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, std::size_t(got));
  }
  return out;
}

// Reads up to and including the first empty line of an HTTP head.
inline std::string readHead(int fd) {
  std::string out;
  char c;
  while (out.find("\r\n\r\n") == std::string::npos && waitFd(fd, POLLIN) && recv(fd, &c, 1, 0) == 1) {
    out.push_back(c);
  }
  return out;
}

inline std::string record(uint8_t cmd, uint8_t flag, const PGAddr &addr, const std::string &data = {}) {
  std::string out(kPGTunnelHeadSize + data.size(), '\0');
  const PGTunnelRecord rec{PGTunnelHead{uint16_t(data.size()), cmd, flag, addr},
                           reinterpret_cast<const uint8_t *>(data.data())};
  out.resize(pgTunnelRecordEncode(rec, out.data(), out.size()));
  return out;
}

// A head announcing length bytes of data (any length, for the limits).
inline std::string rawHead(uint16_t length, uint8_t cmd) {
  std::string out(kPGTunnelHeadSize, '\0');
  out[0] = char(length >> 8);
  out[1] = char(length & 0xff);
  out[2] = char(cmd);
  return out;
}

// The next whole record from the far end, with its data.
struct ReadRecord {
  PGTunnelHead head;
  std::string data;
  bool ok = false;
};
inline ReadRecord readRecord(int fd) {
  ReadRecord r;
  const std::string head = readN(fd, kPGTunnelHeadSize);
  if (head.size() != kPGTunnelHeadSize || !pgTunnelHeadDecode(head.data(), head.size(), r.head)) return r;
  r.data = readN(fd, r.head.length);
  r.ok = r.data.size() == r.head.length;
  return r;
}

// A proxy setting of the test's own: no cards, only the proxy.
inline CPGSysNet noCards() {
  return CPGSysNet([](std::vector<PGNetIf> &) { return true; });
}

inline std::string pattern(std::size_t n, uint8_t seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = char(uint8_t(i * 31 + seed));
  return out;
}

}  // namespace tunneltest
