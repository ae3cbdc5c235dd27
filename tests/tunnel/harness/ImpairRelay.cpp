/*
 * Relays UDP datagrams between many clients and one fixed target, sending each direction through
 * its own ImpairQueue. start() binds the listening socket on the caller's thread, so errors reach
 * the caller as exceptions, and then hands the socket to a thread that loops in run(). Each client
 * address gets its own upstream socket, which is how a reply finds its way back. The loop
 * publishes its counters under m_mutex for stats(), and stop() joins the thread before closing the
 * listening socket. Datagrams still queued at that point are discarded.
 */
#include "ImpairRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Netns.h"

namespace pgharness {

namespace {

constexpr std::size_t kClientMax = 64;  // one upstream socket each
constexpr int kSocketBuf = 4 << 20;     // bursts of a test must not overflow the relay

sockaddr_in sockAddr(const std::string &ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw NetnsError("bad IPv4 address " + ip);
  return a;
}

// The socket and destination are settled on arrival. Client sockets stay open until run() ends, so
// the stored fd remains valid while the packet waits.
struct Packet {
  int fd;
  sockaddr_in to;
  std::vector<uint8_t> data;
};

struct Client {
  sockaddr_in addr;
  int fd;
};

}  // namespace

ImpairRelay::~ImpairRelay() {
  stop();
}

void ImpairRelay::start(const std::string &listenIp, uint16_t listenPort, const std::string &targetIp,
                        uint16_t targetPort, const ImpairConfig &config, const NetnsHost *ns) {
  stop();
  m_config = config;
  m_target = sockAddr(targetIp, targetPort);
  const sockaddr_in listen = sockAddr(listenIp, listenPort);
  {
    // A socket belongs to the network namespace in which it was created, so only its creation
    // needs to happen inside.
    std::unique_ptr<NetnsHost::Enter> inside;
    if (ns) inside = std::make_unique<NetnsHost::Enter>(*ns);
    m_listen = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  if (m_listen >= 0) setsockopt(m_listen, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuf, sizeof kSocketBuf);
  if (m_listen < 0 || bind(m_listen, reinterpret_cast<const sockaddr *>(&listen), sizeof listen) != 0) {
    // Taken before stop(), whose close() may overwrite errno.
    const std::string why = std::strerror(errno);
    stop();
    throw NetnsError("relay cannot listen on " + listenIp + ": " + why);
  }
  // With listenPort 0 the kernel picks the port, and this is how m_port learns it.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(m_listen, reinterpret_cast<sockaddr *>(&bound), &len);
  m_port = ntohs(bound.sin_port);
  // stop() above left the flag set, and the new thread would exit at once.
  m_stop = false;
  m_stats = {};
  const NetnsHost *host = ns;
  m_thread = std::thread([this, host] {
    // Upstream sockets are made by this thread, so it lives in the namespace.
    std::unique_ptr<NetnsHost::Enter> inside;
    if (host) inside = std::make_unique<NetnsHost::Enter>(*host);
    run();
  });
}

void ImpairRelay::stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) close(m_listen);
  m_listen = -1;
}

ImpairRelay::Stats ImpairRelay::stats() const {
  std::lock_guard lock(m_mutex);
  return m_stats;
}

void ImpairRelay::run() {
  ImpairConfig downConfig = m_config;
  // Gives the way back its own random sequence, so both directions do not lose the same packets.
  // Seed 1 becomes 2654435762.
  downConfig.seed = m_config.seed * 2654435761u + 1;
  ImpairQueue<Packet> up(m_config), down(downConfig);
  std::vector<Client> clients;
  const auto start = std::chrono::steady_clock::now();
  auto micros = [&] {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count());
  };
  // Queues count whole milliseconds: a packet's arrival rounds up and the
  // release time rounds down, so no packet is held shorter than its delay.
  auto now = [&] { return micros() / 1000; };
  // Arriving at 10.2 ms counts as 11. With a delay of 5 the packet is due at 16 and is held 5.8
  // ms.
  auto arrival = [&] { return (micros() + 999) / 1000; };
  std::vector<uint8_t> buf(65536);
  while (!m_stop) {
    // Also bounds how long stop() waits for an idle loop.
    int timeout = 50;
    uint64_t due = 0;
    for (auto *q : {&up, &down}) {
      if (q->nextDue(due)) timeout = std::min<int>(timeout, int(due > now() ? due - now() : 0));
    }
    std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
    for (const Client &c : clients) fds.push_back({c.fd, POLLIN, 0});
    poll(fds.data(), fds.size(), timeout);
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(m_listen, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
      // An empty datagram is valid and is forwarded too.
      if (n >= 0) {
        Client *c = nullptr;
        for (Client &k : clients) {
          if (k.addr.sin_addr.s_addr == from.sin_addr.s_addr && k.addr.sin_port == from.sin_port) c = &k;
        }
        if (!c && clients.size() < kClientMax) {
          const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          if (fd >= 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuf, sizeof kSocketBuf);
            c = &clients.emplace_back(Client{from, fd});
          }
        }
        if (c) up.push(Packet{c->fd, m_target, {buf.begin(), buf.begin() + n}}, arrival());
      }
    }
    // A client added above is not in fds yet, and its replies are read from the next pass on.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n >= 0) down.push(Packet{m_listen, clients[i - 1].addr, {buf.begin(), buf.begin() + n}}, arrival());
    }
    for (auto *q : {&up, &down}) {
      for (Packet &p : q->pop(now())) {
        sendto(p.fd, p.data.data(), p.data.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&p.to),
               sizeof p.to);
      }
    }
    std::lock_guard lock(m_mutex);
    m_stats.up = up.stats();
    m_stats.down = down.stats();
    m_stats.pendingUp = up.pending();
    m_stats.pendingDown = down.pending();
  }
  for (const Client &c : clients) close(c.fd);
}

}  // namespace pgharness
