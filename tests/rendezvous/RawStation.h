#pragma once
// A bare UDP station socket on 127.0.0.last for the layer tests: it sends
// hand-made datagrams to the test server and reads its answers. Every
// receive is guarded by a time-out so a missing answer fails instead of
// hanging.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "PGWireAddr.h"

namespace rendezvoustest {

class RawStation {
 public:
  explicit RawStation(uint8_t last) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000000u | last);
    bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
    m_addr = pgWireAddr4(127, 0, 0, last, ntohs(a.sin_port));
  }
  ~RawStation() { close(m_fd); }
  RawStation(const RawStation &) = delete;
  RawStation &operator=(const RawStation &) = delete;

  void send(const PGWireAddr4 &to, const void *data, std::size_t size) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    std::memcpy(&a.sin_addr, to.ip, 4);
    sendto(m_fd, data, size, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  }
  // Encodes msg with enc and sends it.
  template <typename Msg, typename Enc>
  void sendMsg(const PGWireAddr4 &to, const Msg &msg, Enc enc) const {
    uint8_t buf[256];
    send(to, buf, enc(msg, buf, sizeof(buf)));
  }
  // The next datagram, or nothing after waitMs.
  std::vector<uint8_t> recv(int waitMs = 3000) const {
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    uint8_t buf[512];
    const ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
    return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
  }
  const PGWireAddr4 &addr() const { return m_addr; }

 private:
  int m_fd = -1;
  PGWireAddr4 m_addr;
};

}  // namespace rendezvoustest
