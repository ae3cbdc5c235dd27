/*
 * Builds two namespaces with a TUN device in each and carries IP packets between them over
 * loopback UDP through the relay. start() makes the devices and sockets first, since the relay
 * needs B's port, and starts the thread last; run() then owns the four descriptors until stop()
 * joins it. A's packets go to the relay's listening port, while B answers the address its latest
 * datagram came from.
 */
#include "ImpairWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace pgharness {

namespace {

constexpr const char *kTun = "wire0";
constexpr std::size_t kPacketMax = 2048;  // above the devices' MTU
// Length marks a primer: the receivers in run() write to a device just when n > 1, so this byte
// never reaches a TUN.
constexpr uint8_t kPrime = 0;             // a one-byte datagram that is no IP packet

int openTun(const NetnsHost &host) {
  // The device belongs to the namespace that is current at open, so both hosts can use the name
  // wire0. The descriptor stays usable after leaving.
  NetnsHost::Enter inside(host);
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw NetnsError(std::string("cannot open /dev/net/tun: ") + std::strerror(errno));
  ifreq ifr{};
  // IFF_NO_PI leaves out the packet information header, so a read or write is exactly one bare IP
  // packet.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, kTun, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
    // Saved before close, which may change errno.
    const std::string why = std::strerror(errno);
    close(fd);
    throw NetnsError("cannot make a TUN device: " + why);
  }
  return fd;
}

int loopSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // 4 MiB to absorb bursts. A refused SO_RCVBUFFORCE is ignored and leaves the default buffer.
  const int buf = 4 << 20;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    throw NetnsError("cannot bind the wire's bridge socket");
  }
  return fd;
}

uint16_t portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

ImpairWire::~ImpairWire() {
  stop();
}

void ImpairWire::start(const ImpairConfig &config) {
  stop();
  m_hostA = std::make_unique<NetnsHost>("wireA");
  m_hostB = std::make_unique<NetnsHost>("wireB");
  m_tunA = openTun(*m_hostA);
  m_tunB = openTun(*m_hostB);
  for (const auto &[host, ip] : {std::pair{m_hostA.get(), kIpA}, std::pair{m_hostB.get(), kIpB}}) {
    host->ip("link set lo up");
    host->ip(std::string("addr add ") + ip + "/24 dev " + kTun);
    host->ip(std::string("link set ") + kTun + " mtu 1400 txqueuelen 10000 up");
  }
  m_sockA = loopSocket();
  m_sockB = loopSocket();
  m_relay.start("127.0.0.1", 0, "127.0.0.1", portOf(m_sockB), config);
  m_stop = false;
  m_thread = std::thread([this] { run(); });
}

// The join must come before the closes, as run() uses the descriptors. Also clears up after a
// start() that threw halfway, since unset descriptors are -1.
void ImpairWire::stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  m_relay.stop();
  for (int *fd : {&m_tunA, &m_tunB, &m_sockA, &m_sockB}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  m_hostA.reset();
  m_hostB.reset();
}

void ImpairWire::run() {
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  relay.sin_port = htons(m_relay.port());
  // B's end answers the relay's upstream socket, which it learns from the
  // first datagram through; A primes it until then.
  sockaddr_in upstream{};
  bool known = false;
  // One second back, so the first pass primes at once; later primers follow about every 10 ms,
  // because the relay may lose some.
  auto lastPrime = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  std::vector<uint8_t> buf(kPacketMax);
  while (!m_stop) {
    if (!known && std::chrono::steady_clock::now() - lastPrime > std::chrono::milliseconds(10)) {
      sendto(m_sockA, &kPrime, 1, 0, reinterpret_cast<const sockaddr *>(&relay), sizeof relay);
      lastPrime = std::chrono::steady_clock::now();
    }
    pollfd fds[] = {{m_tunA, POLLIN, 0}, {m_tunB, POLLIN, 0}, {m_sockA, POLLIN, 0}, {m_sockB, POLLIN, 0}};
    // The 10 ms timeout also bounds how long an idle thread takes to see m_stop.
    if (poll(fds, 4, 10) <= 0) continue;
    // The descriptors are non-blocking, so each inner loop drains its source until a read fails.
    for (;;) {  // A's packets go up through the relay
      const ssize_t n = read(m_tunA, buf.data(), buf.size());
      if (n <= 0) break;
      sendto(m_sockA, buf.data(), size_t(n), 0, reinterpret_cast<const sockaddr *>(&relay), sizeof relay);
    }
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(m_sockB, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (n <= 0) break;
      upstream = from;
      known = true;
      if (n > 1 && write(m_tunB, buf.data(), size_t(n)) < 0) continue;  // a full device drops, like a wire
    }
    for (;;) {  // B's packets go back down
      const ssize_t n = read(m_tunB, buf.data(), buf.size());
      if (n <= 0) break;
      // Before B has an address to answer, its packets are read and dropped.
      if (known)
        sendto(m_sockB, buf.data(), size_t(n), 0, reinterpret_cast<const sockaddr *>(&upstream),
               sizeof upstream);
    }
    for (;;) {
      const ssize_t n = recv(m_sockA, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      if (n > 1 && write(m_tunA, buf.data(), size_t(n)) < 0) continue;
    }
  }
}

}  // namespace pgharness
