/*
 * Carries IPv4 datagrams for stations over one TCP connection or a pair of HTTP connections, with
 * a UDP socket of its own standing for each tunnel. One thread in run() polls all the sockets and
 * owns both maps while it runs, so the maps need no lock. Bytes going up pass from readConn
 * through records to sendto, and datagrams coming back pass from readUdp through down to
 * writeConn. Tunnels and connections refer to each other by id and descriptor, not by pointer, so
 * a lookup that finds nothing means the other side is gone.
 */
#include "RendezvousRelayLayer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "PGWireTunnel.h"

namespace pgrendezvous {

namespace {

constexpr std::size_t kHeadMax = 8192;

sockaddr_in toSa(const PGAddr &a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.usPort);
  std::memcpy(&sa.sin_addr, a.ucAddr + 12, 4);
  return sa;
}

PGAddr fromSa(const sockaddr_in &sa) {
  PGAddr a{};
  std::memcpy(a.ucAddr + 12, &sa.sin_addr, 4);
  a.usPort = ntohs(sa.sin_port);
  return a;
}

// A socket of type bound to host:0, and the address it got.
int bindOn(const PGAddr &host, int type, PGAddr *bound) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  PGAddr any = host;
  any.usPort = 0;
  sockaddr_in sa = toSa(any);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  *bound = fromSa(sa);
  return fd;
}

std::string recordOf(uint8_t cmd, uint8_t flag, const PGAddr &addr, const uint8_t *data, uint16_t len) {
  std::string out(kPGTunnelHeadSize + len, '\0');
  out.resize(pgTunnelRecordEncode({PGTunnelHead{len, cmd, flag, addr}, data}, out.data(), out.size()));
  return out;
}

}  // namespace

// tunnel stays 0 until the connection belongs to a tunnel, which works because ids start at 1. in
// keeps received bytes that do not yet form a whole head or record, and out keeps what the socket
// has not taken.
struct RelayLayer::Conn {
  enum class Kind { Tcp, HttpHead, HttpGet, HttpPost } kind = Kind::Tcp;
  int fd = -1;
  uint32_t tunnel = 0;
  std::string in, out;
};

// downFd and upFd are the same descriptor for a TCP tunnel. For HTTP, downFd is the GET connection
// and upFd stays -1 until the matching POST arrives.
struct RelayLayer::Tunnel {
  uint32_t id = 0;
  int udp = -1;
  PGAddr self{};
  int downFd = -1, upFd = -1;
  uint32_t cookie2 = 0;
  bool push = false;
};

RelayLayer::RelayLayer() = default;

RelayLayer::~RelayLayer() {
  Stop();
}

bool RelayLayer::Start(RendezvousServer &server) {
  m_host = server.Host();
  m_tcp = bindOn(m_host, SOCK_STREAM, &m_tcpAddr);
  m_http = bindOn(m_host, SOCK_STREAM, &m_httpAddr);
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_tcp < 0 || m_http < 0 || m_wake < 0) {
    Stop();
    return false;
  }
  m_stop = false;
  m_thread = std::thread([this] { run(); });
  return true;
}

void RelayLayer::Stop() {
  m_stop = true;
  if (m_wake >= 0) {
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
  }
  // The join comes first because the maps belong to the layer thread while it runs. Closing the
  // tunnels takes their connections along; the second loop finds those still without one, such as
  // an HTTP connection with half a head.
  if (m_thread.joinable()) m_thread.join();
  while (!m_tunnels.empty()) closeTunnel(m_tunnels.begin()->first);
  while (!m_conns.empty()) closeConn(m_conns.begin()->first);
  for (int *fd : {&m_tcp, &m_http, &m_wake}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void RelayLayer::NotifyPush() {
  m_pushNow = true;
  const uint64_t one = 1;
  if (m_wake >= 0) (void)!write(m_wake, &one, sizeof one);
}

void RelayLayer::run() {
  while (!m_stop.load()) {
    std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_tcp, POLLIN, 0}, {m_http, POLLIN, 0}};
    for (const auto &[fd, c] : m_conns)
      fds.push_back({fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    // Connections fill the places from 3 up to udpAt and the UDP sockets follow. With two
    // connections and one tunnel, udpAt is 5 and fds[5] belongs to udpOf[0].
    const std::size_t udpAt = fds.size();
    std::vector<uint32_t> udpOf;
    for (const auto &[id, t] : m_tunnels) {
      fds.push_back({t->udp, POLLIN, 0});
      udpOf.push_back(id);
    }
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds[0].revents) {
      uint64_t v;
      (void)!read(m_wake, &v, sizeof v);
    }
    if (m_pushNow.exchange(false)) {
      for (auto &[id, t] : m_tunnels) {
        if (t->push) down(*t, recordOf(kPGTunnelPushNotify, 0, PGAddr{}, nullptr, 0));
      }
    }
    // Accepting comes before the reads that may close connections, so a descriptor number freed
    // below cannot return as a new connection in this pass and be given old poll results.
    if (fds[1].revents & POLLIN) acceptOn(m_tcp, false);
    if (fds[2].revents & POLLIN) acceptOn(m_http, true);
    for (std::size_t i = 3; i < udpAt; ++i) {
      if (fds[i].revents & POLLOUT) writeConn(fds[i].fd);
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readConn(fds[i].fd);
    }
    for (std::size_t i = udpAt; i < fds.size(); ++i) {
      auto it = m_tunnels.find(udpOf[i - udpAt]);
      if ((fds[i].revents & POLLIN) && it != m_tunnels.end()) readUdp(*it->second);
    }
  }
}

void RelayLayer::acceptOn(int listener, bool http) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  auto c = std::make_unique<Conn>();
  c->fd = fd;
  if (http) {
    c->kind = Conn::Kind::HttpHead;
  } else {
    Tunnel *t = newTunnel();
    if (!t) {
      close(fd);
      return;
    }
    t->downFd = t->upFd = fd;
    c->tunnel = t->id;
  }
  m_conns[fd] = std::move(c);
}

RelayLayer::Tunnel *RelayLayer::newTunnel() {
  auto t = std::make_unique<Tunnel>();
  t->udp = bindOn(m_host, SOCK_DGRAM, &t->self);
  if (t->udp < 0) return nullptr;
  t->id = m_nextId++;
  t->cookie2 = std::random_device{}();
  ++m_opened;
  Tunnel *raw = t.get();
  m_tunnels[t->id] = std::move(t);
  return raw;
}

void RelayLayer::closeConn(int fd) {
  auto it = m_conns.find(fd);
  if (it == m_conns.end()) return;
  close(fd);
  m_conns.erase(it);
}

void RelayLayer::closeTunnel(uint32_t id) {
  auto it = m_tunnels.find(id);
  if (it == m_tunnels.end()) return;
  Tunnel &t = *it->second;
  close(t.udp);
  const int downFd = t.downFd, upFd = t.upFd;
  m_tunnels.erase(it);
  closeConn(downFd);
  if (upFd != downFd) closeConn(upFd);
}

void RelayLayer::readConn(int fd) {
  auto it = m_conns.find(fd);
  if (it == m_conns.end()) return;
  Conn &c = *it->second;
  char buf[16384];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    if (c.tunnel) {
      closeTunnel(c.tunnel);
    } else {
      closeConn(fd);
    }
    return;
  }
  if (n < 0) return;
  c.in.append(buf, std::size_t(n));
  if (c.kind == Conn::Kind::HttpHead && !httpHead(c)) {
    closeConn(fd);
    return;
  }
  if (c.kind == Conn::Kind::HttpGet) {
    c.in.clear();  // nothing more is expected up the GET connection
    return;
  }
  auto t = m_tunnels.find(c.tunnel);
  if (t != m_tunnels.end() && (c.kind == Conn::Kind::Tcp || c.kind == Conn::Kind::HttpPost))
    records(c, *t->second);
}

// A whole head on an HTTP connection makes it the GET or the POST of a
// tunnel; false closes the connection.
bool RelayLayer::httpHead(Conn &c) {
  PGTunnelHttpRequest req;
  std::size_t headLen = 0;
  const PGHttpHead r = pgTunnelHttpRequestDecode(c.in, req, &headLen);
  if (r == PGHttpHead::Incomplete) return c.in.size() <= kHeadMax;
  if (r == PGHttpHead::Refused) return false;
  c.in.erase(0, headLen);
  if (!req.post) {
    Tunnel *t = newTunnel();
    if (!t) return false;
    t->downFd = c.fd;
    c.tunnel = t->id;
    c.kind = Conn::Kind::HttpGet;
    c.in.clear();
    down(*t, pgTunnelGetReplyEncode(200, t->id, t->cookie2));
    return true;
  }
  auto it = m_tunnels.find(req.cookie1);
  // cookie1 is the tunnel id and cookie2 the random number sent in the GET reply. A tunnel takes
  // one POST, and a TCP tunnel takes none because its upFd is set from the start.
  if (it == m_tunnels.end() || it->second->cookie2 != req.cookie2 || it->second->upFd >= 0) return false;
  it->second->upFd = c.fd;
  c.tunnel = req.cookie1;
  c.kind = Conn::Kind::HttpPost;
  return true;
}

void RelayLayer::records(Conn &c, Tunnel &t) {
  std::size_t used = 0;
  while (true) {
    PGTunnelRecord rec;
    std::size_t n = 0;
    const std::size_t left = c.in.size() - used;
    if (left < kPGTunnelHeadSize) break;
    PGTunnelHead head;
    // The head is checked before its data is complete, so a bad one ends the tunnel at once.
    // closeTunnel destroys both c and t, hence the return without touching either.
    if (!pgTunnelHeadDecode(c.in.data() + used, left, head)) {
      closeTunnel(t.id);
      return;
    }
    // A record whose data is still incomplete waits for the next read. If c.in holds a whole
    // record of 100 bytes and 30 bytes of the next, used ends at 100 and the 30 stay.
    if (!pgTunnelRecordDecode(c.in.data() + used, left, rec, &n)) break;
    used += n;
    switch (rec.head.cmd) {
      case kPGTunnelData4Out: {
        if (pgAddrType(&rec.head.addr) != kPgAddrIPv4) break;
        const sockaddr_in to = toSa(rec.head.addr);
        sendto(t.udp, rec.data, rec.head.length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
               sizeof to);
        break;
      }
      case kPGTunnelAddr4Request:
        down(t, recordOf(kPGTunnelAddr4Answer, 0, t.self, nullptr, 0));
        break;
      case kPGTunnelPushRequest:
        t.push = rec.head.flag == 1;
        if (t.push) ++m_pushRequests;
        break;
      default:
        break;  // no IPv6 side: requests for it stay unanswered
    }
  }
  c.in.erase(0, used);
}

void RelayLayer::readUdp(Tunnel &t) {
  uint8_t buf[kPGTunnelDataMax];
  // At most 64 datagrams are taken per pass so that one busy tunnel cannot hold up the others;
  // poll reports the rest again in the next pass.
  for (int i = 0; i < 64; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(t.udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) return;
    down(t, recordOf(kPGTunnelData4In, 0, fromSa(from), buf, uint16_t(n)));
  }
}

void RelayLayer::down(Tunnel &t, const std::string &bytes) {
  auto it = m_conns.find(t.downFd);
  // A record is queued whole or dropped whole, since part of one would break the framing of what
  // follows. With 4194000 bytes waiting, a record of 300 still fits under the cap of 4194304 and
  // one of 400 is dropped.
  if (it == m_conns.end() || it->second->out.size() + bytes.size() > kOutCap) return;
  it->second->out += bytes;
  writeConn(t.downFd);
}

void RelayLayer::writeConn(int fd) {
  auto it = m_conns.find(fd);
  if (it == m_conns.end() || it->second->out.empty()) return;
  Conn &c = *it->second;
  const ssize_t n = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
  // What send did not take stays at the front, and run() asks for POLLOUT as long as anything is
  // left.
  if (n > 0) c.out.erase(0, std::size_t(n));
}

}  // namespace pgrendezvous
