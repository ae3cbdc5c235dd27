// Feeds the transport's drivers what relays, peers and strangers can send,
// through the sockets they read, in a network namespace of the target's own:
// the UDP driver as the transport builds it (with its NAT and forwarding
// clients, their port pool's sockets included), the UDP over IPv6 driver
// and the LAN driver get datagrams from loopback senders; the TCP
// relay driver gets the relay's byte stream through its tunnel from a
// loopback relay, the tunnel taken before the records after the server's
// relay list (as the relay list options carry it) named it. Seconds, driver messages, sends and the
// private interface's reads run in between. The drivers must drop what is
// malformed, hand up only whole datagrams within their buffers, keep their
// tables bounded and never crash.
//
// Input: byte 0 % 4 picks the driver (0 UDP, 1 LAN, 2 TCP relay, 3 UDP over
// IPv6), then records [op][a][b][length][bytes] (FuzzEngine.h). op % 6: 0
// bytes from a sender (a % 4 picks it: server, peer, relay, stranger; b
// bit 6 to another socket of the driver's, such as a pool socket, a / 4
// picking it; b bits 3-5 the segments of one offloaded send) or, for the
// relay driver, from the relay; 1 seconds (1 + a % 4) with the driver messages
// they post; 2 a send of the bytes to a sender's address (b the flags); 3
// the driver's options (a picks one; the bytes are its data); 4 the
// driver's other slots (connects, checks, scans, peer lists); 5 the relay
// (or a sender) goes away.

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "CPGSockDrivLAN.h"
#include "CPGSockDrivTCP.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP6.h"
#include "CPGSocketTunnelHTTP.h"
#include "CPGSocketTunnelTCP.h"
#include "FuzzEngine.h"
#include "PGSockUdp4Priv.h"
#include "PGWireAddr.h"
#include "tunnel/base/PGSocketUtil.h"

namespace {

using fuzzengine::check;

// How long an input waits for bytes sent over loopback to reach the
// driver's descriptor: a give-up of the input, never a failure. Loopback
// hands datagrams and segments over in the kernel's own time (a loaded
// machine defers it), so the target waits for the descriptor's readiness
// and drops an input whose bytes are late rather than stop on it.
constexpr int kGiveUpMs = 5000;

// 127.0.0.d: every socket the target opens stays on loopback.
PGAddr v4(uint8_t d, uint16_t port, uint16_t flag = 0) {
  return pgWireAddr4To(pgWireAddr4(127, 0, 0, d, port, flag));
}

PGAddr v6Loopback(uint16_t port) {
  PGAddr a{};
  a.ucAddr[15] = 1;
  a.usPort = port;
  return a;
}

sockaddr_in sockaddrOf(const PGAddr &a) {
  sockaddr_storage ss;
  pgsock::toSockaddr(a, 0, ss);
  return reinterpret_cast<const sockaddr_in &>(ss);
}

// The descriptors of fds that are readable once any is, within kGiveUpMs;
// none when the wait gave up.
std::vector<int> readable(const std::vector<int> &fds) {
  if (fds.empty()) return {};
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  std::vector<int> ready;
  int n;
  while ((n = poll(p.data(), p.size(), kGiveUpMs)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return ready;
  for (const pollfd &q : p)
    if (q.revents & (POLLIN | POLLERR | POLLHUP)) ready.push_back(q.fd);
  return ready;
}

// The transport as a driver sees it.
class Proc final : public IPGSocketProc {
 public:
  struct Msg {
    uint32_t target, type, a, b;
  };
  void OnAddr(uint32_t, const PGAddr *addr, uint32_t) override { check(addr != nullptr); }
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t priv) override {
    std::lock_guard lock(m_mutex);
    if (mask)
      fds[int(fd)] = priv;
    else
      fds.erase(int(fd));
  }
  uint32_t OnReceive(uint32_t, const PGAddr *src, PGSocketBuf *buf, uint32_t) override {
    // Whole datagrams, inside the buffer they arrived in.
    check(src && buf && buf->pData);
    check(uint64_t(buf->uOffset) + buf->uLength <= buf->uCapacity);
    check(buf->uLength <= 65536);
    std::lock_guard lock(m_mutex);
    ++received;
    return 0;
  }
  int PostMsg(uint32_t target, uint32_t type, uint32_t a, uint32_t b) override {
    std::lock_guard lock(m_mutex);
    if (msgs.size() >= 1024) return 0;
    msgs.push_back({target, type, a, b});
    return 1;
  }
  void OnPeerAddr(uint32_t, const PGAddr *addr, uint32_t) override { check(addr != nullptr); }
  void OnReport(uint32_t, uint32_t) override {}
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *value) override {
    if (value) *value = 0;
  }
  void SetFdMask(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void RetireFd(uint32_t, int fd) override {
    {
      std::lock_guard lock(m_mutex);
      fds.erase(fd);
    }
    if (fd >= 0) close(fd);
  }

  // Runs the messages posted to the driver (at most a burst's worth: a
  // message may post the next).
  void Run(IPGSocketDriv &driv, uint32_t type) {
    for (int n = 0; n < 64; ++n) {
      Msg m;
      {
        std::lock_guard lock(m_mutex);
        if (msgs.empty()) return;
        m = msgs.front();
        msgs.pop_front();
      }
      if (m.target == type) driv.MsgProc(m.type, m.a, m.b);
    }
  }
  // The registered descriptors with their private values.
  std::vector<std::pair<int, uint32_t>> Fds() {
    std::lock_guard lock(m_mutex);
    return {fds.begin(), fds.end()};
  }

  std::map<int, uint32_t> fds;
  std::deque<Msg> msgs;
  unsigned received = 0;

 private:
  std::mutex m_mutex;
};

// Loopback senders: the server, a peer, a relay and a stranger; over IPv6
// each on [::1] at a port the kernel gives it.
class Senders {
 public:
  explicit Senders(bool v6 = false) : m_family(v6 ? 1 : 0) {
    for (int i = 0; i < 4; ++i) {
      m_fd[i] = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (v6) addrs[i] = v6Loopback(0);
      sockaddr_storage ss;
      socklen_t len = pgsock::toSockaddr(addrs[i], m_family, ss);
      check(m_fd[i] >= 0 && bind(m_fd[i], reinterpret_cast<const sockaddr *>(&ss), len) == 0);
      len = sizeof ss;
      check(getsockname(m_fd[i], reinterpret_cast<sockaddr *>(&ss), &len) == 0);
      if (v6) pgsock::fromSockaddr(ss, addrs[i]);
    }
  }
  ~Senders() {
    for (int fd : m_fd) close(fd);
  }
  // segments > 1: the bytes leave as one offloaded send of that many
  // segments (UDP_SEGMENT), which loopback hands to a socket that takes
  // coalesced runs as one.
  bool Send(unsigned i, const PGAddr &to, const uint8_t *data, std::size_t size, unsigned segments = 1) {
    sockaddr_storage ss;
    const socklen_t len = pgsock::toSockaddr(to, m_family, ss);
    iovec iov{const_cast<uint8_t *>(data), size};
    msghdr msg{};
    msg.msg_name = &ss;
    msg.msg_namelen = len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    const std::size_t segment = segments > 1 ? (size + segments - 1) / segments : 0;
    if (segment > 0 && segment < size) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr *c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t value = uint16_t(segment);
      std::memcpy(CMSG_DATA(c), &value, sizeof value);
    }
    return sendmsg(m_fd[i % 4], &msg, 0) == ssize_t(size);
  }
  // Drops what the driver sent them.
  void Drain() {
    char buf[2048];
    for (int fd : m_fd)
      while (recv(fd, buf, sizeof buf, 0) >= 0) {
      }
  }
  PGAddr addrs[4] = {v4(2, 7781), v4(3, 6000), v4(4, 7782), v4(9, 1)};

 private:
  unsigned m_family;
  int m_fd[4] = {-1, -1, -1, -1};
};

PGSockNetEnv loopbackNet() {
  PGSockNetEnv net;
  net.listAddrs = [](PGAddr *out, unsigned room, unsigned family) {
    if (family != 0 || room == 0) return 0u;
    out[0] = v4(1, 0);
    return 1u;
  };
  net.selectAddr = [](PGAddr *out, const PGAddr &) {
    *out = v4(1, 0);
    return true;
  };
  return net;
}

// Seconds passing: the driver's timer once a second, and the messages it
// posts to itself at each.
void seconds(IPGSocketDriv &driv, uint32_t type, Proc &proc, unsigned n, uint32_t &ms) {
  for (unsigned i = 0; i < n; ++i) {
    ms += 1000;
    driv.TimerProc(ms);
    proc.Run(driv, type);
  }
}

// The bytes as a driver's send takes them: behind the headroom its header
// goes into. frame holds them while buf is in use.
PGSocketBuf frameOf(const fuzzengine::Record &r, std::vector<uint8_t> &frame) {
  frame.assign(kPGSocketBufHeadroom + r.size, 0);
  if (r.size) std::memcpy(frame.data() + kPGSocketBufHeadroom, r.data, r.size);
  return {frame.data(), kPGSocketBufHeadroom, uint32_t(frame.size()), uint32_t(r.size)};
}

// Hands whatever waits on the driver's readable descriptors to it.
void serve(IPGSocketDriv &driv, Proc &proc, uint32_t nowMs) {
  for (const auto &[fd, priv] : proc.Fds()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) driv.SelectProc(fd, kPGSockReadable, priv, nowMs);
  }
}

// ---- UDP and LAN: datagrams from the senders ----

// to: where the driver's socket is bound now.
// The mark of an idle socket among the driver's others.
constexpr uint32_t kIdle = ~0u;

// Where a socket of the driver's is bound, as a sender of the family
// reaches it on loopback; false for a socket of the other family.
bool boundAddr(int fd, bool v6, PGAddr *at) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0 ||
      ss.ss_family != (v6 ? AF_INET6 : AF_INET))
    return false;
  PGAddr a{};
  pgsock::fromSockaddr(ss, a);
  *at = v6 ? v6Loopback(a.usPort) : v4(1, a.usPort);
  return true;
}

// The UDP sockets on 127.0.0.1 (or any address) that the driver opened
// without handing them to the transport: the hole client's idle port pool, which the driver
// reads itself at its steps.
std::vector<int> idleSockets(Proc &proc) {
  std::vector<int> out;
  const auto known = proc.Fds();
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int kind = 0;
    socklen_t len = sizeof kind;
    sockaddr_in sa{};
    socklen_t salen = sizeof sa;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &kind, &len) != 0 || kind != SOCK_DGRAM ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &salen) != 0 || sa.sin_family != AF_INET ||
        (sa.sin_addr.s_addr != htonl(INADDR_LOOPBACK) && sa.sin_addr.s_addr != htonl(INADDR_ANY)) ||
        sa.sin_port == 0)
      continue;
    if (std::none_of(known.begin(), known.end(), [&](const auto &k) { return k.first == fd; }))
      out.push_back(fd);
  }
  return out;
}

// The lengths a datagram takes at the drivers' limits: the shortest a
// driver hands up and one short of it, the record a read hands up
// (kPGUdpRecvBuf) and one past it, and the longest a UDP datagram can be.
constexpr std::size_t kShapedLengths[8] = {1,    4, 5, 6, kPGUdpRecvBuf - 1, kPGUdpRecvBuf, kPGUdpRecvBuf + 1,
                                           65507};

// A datagram (or, segments above 1, each datagram of an offloaded run) of a
// length at the limits (b & 7 picks it), the record's bytes repeated over
// it: its head and options as the record has them, its length where the
// readers' bounds are. A run's last datagram is shorter by the record's a
// (a % 8 bytes), so that it ends off the others' stride.
std::vector<uint8_t> shapedDatagram(const fuzzengine::Record &r, unsigned segments) {
  const std::size_t each = kShapedLengths[r.b & 7];
  std::size_t total = segments > 1 ? each * segments : each;
  if (segments > 1 && total > each) total -= std::min<std::size_t>(r.a % 8u, each - 1);
  total = std::min<std::size_t>(total, 65507);
  std::vector<uint8_t> out(total, 0);
  if (r.size)
    for (std::size_t i = 0; i < total; ++i) out[i] = r.data[i % r.size];
  return out;
}

// step: the driver's own step, which reads the idle sockets (none: the
// driver has none).
void datagrams(IPGSocketDriv &driv, uint32_t type, Proc &proc, const std::function<PGAddr()> &to,
               const std::function<void(const fuzzengine::Record &)> &priv, const uint8_t *data,
               std::size_t size, bool v6 = false, const std::function<void()> &step = {}) {
  Senders senders(v6);
  fuzzengine::Records records(data, size);
  fuzzengine::Record r;
  uint32_t ms = 1000;
  while (records.Next(r)) {
    ms += 37;
    switch (r.op % 6) {
      case 0: {
        // The datagram goes to the driver's socket or (b bit 6) to one of
        // the other sockets it reads, such as the hole client's port pool
        // (a / 4 picks it); b bits 3-5 above 1: as that many segments of
        // one offloaded send. It is read once a socket of the driver's is
        // readable; an input whose datagram the kernel has not handed over
        // within the give-up time ends here.
        // The driver's other sockets: registered ones (their private
        // value), then idle ones it reads at its step (none).
        std::vector<std::tuple<int, uint32_t, PGAddr>> others;
        PGAddr at{};
        for (const auto &[fd, priv] : proc.Fds())
          if (priv != 0 && boundAddr(fd, v6, &at)) others.emplace_back(fd, priv, at);
        if ((r.b & 0x40) && step)
          for (int fd : idleSockets(proc))
            if (boundAddr(fd, v6, &at)) others.emplace_back(fd, kIdle, at);
        const bool other = (r.b & 0x40) && !others.empty();
        const auto pick = other ? others[(r.a / 4u) % others.size()] : std::tuple{-1, 0u, PGAddr{}};
        const PGAddr dst = other ? std::get<2>(pick) : to();
        const unsigned segments = (r.b >> 3) & 7u;
        const std::vector<uint8_t> shaped =
            (r.b & 0x80) ? shapedDatagram(r, segments) : std::vector<uint8_t>{};
        const bool ok = (r.b & 0x80) ? senders.Send(r.a, dst, shaped.data(), shaped.size(), segments)
                                     : senders.Send(r.a, dst, r.data, r.size, segments);
        if (!ok) return;
        std::vector<int> own;
        if (other)
          own.push_back(std::get<0>(pick));
        else
          for (const auto &[fd, priv] : proc.Fds())
            if (priv == 0) own.push_back(fd);
        const std::vector<int> ready = readable(own);
        if (ready.empty()) return;
        if (other && std::get<1>(pick) == kIdle)
          step();
        else
          for (int fd : ready) driv.SelectProc(fd, kPGSockReadable, other ? std::get<1>(pick) : 0u, ms);
        break;
      }
      case 1:
        seconds(driv, type, proc, 1 + r.a % 4, ms);
        break;
      case 2: {
        std::vector<uint8_t> frame;
        PGSocketBuf buf = frameOf(r, frame);
        driv.Send(0, &senders.addrs[r.a % 4], &buf, &senders.addrs[0], r.b & 3);
        break;
      }
      case 3:
        driv.SetOption(r.a % 12, r.size ? r.data : nullptr, uint32_t(r.size));
        break;
      case 4: {
        const PGAddr &at = senders.addrs[r.a % 4];
        uint32_t through = 0;
        PGAddr local{}, remote{}, relay{};
        driv.TryConnect(0, &at, &senders.addrs[0], 0);
        driv.GetAddrInfo(0, &at, &through, &local, &remote, &relay);
        driv.AddrIsLocal(0, &at, 0);
        driv.NetChange(0, r.b & 1, 0, 0);
        priv(r);
        proc.Run(driv, type);
        break;
      }
      case 5:
        senders.Drain();
        break;
    }
    serve(driv, proc, ms);
  }
}

void udp(const uint8_t *data, std::size_t size) {
  Proc proc;
  std::unique_ptr<CPGSockDrivUDP4> driv = CPGSockDrivUDP4::WithNatClients(loopbackNet());
  const PGSocketDrivConfig config{0, 8, 64, 0};
  check(driv->Initialize(0, &proc, &config) == 1);
  const PGAddr bind = v4(1, 0, 1), server = v4(2, 7781);
  driv->SetLocalAddr(&bind);
  driv->SetInitProxy(&server);
  check(driv->Enable(1) == 1);
  proc.Run(*driv, kPGDrivUDP4);
  datagrams(
      *driv, kPGDrivUDP4, proc,
      [&] {
        PGAddr local{};
        driv->GetLocalAddr(&local);
        return v4(1, local.usPort);
      },
      [&](const fuzzengine::Record &r) {
        // The node's reads and settings through the private interface.
        auto *fwd = static_cast<IPGSocketUDP4Priv *>(driv->GetPriv(0));
        if (!fwd) return;
        const uint32_t values[3] = {r.b, 1u << (r.a % 24), r.a};
        fwd->PrivSetOption(r.a % 7, values);
        uint32_t status = 0, pairs = 0, rate = 0, bytes = 0, sent[2] = {}, recv[2] = {};
        fwd->PrivRelayStatus(&status, &pairs);
        fwd->PrivFwdStat(&rate, &bytes);
        fwd->PrivSpeed(sent, recv);
      },
      data, size, false,
      // The hole client's step (the driver's message 4, which its timer
      // posts): its port pool is read there.
      [&] {
        driv->MsgProc(4, 0, 0);
        proc.Run(*driv, kPGDrivUDP4);
      });
  // The peer table is capped at the configured peer count.
  check(driv->PeerCount() <= config.uPeerMax);
  driv->Enable(0);
  driv->Clean();
}

// The IPv6 driver on [::1], fed datagrams from IPv6 loopback senders.
void udp6(const uint8_t *data, std::size_t size) {
  Proc proc;
  PGSockNetEnv net;
  net.listAddrs = [](PGAddr *out, unsigned room, unsigned family) {
    if (family != 1 || room == 0) return 0u;
    out[0] = v6Loopback(0);
    return 1u;
  };
  net.selectAddr = [](PGAddr *out, const PGAddr &) {
    *out = v6Loopback(0);
    return true;
  };
  CPGSockDrivUDP6 driv(net);
  const PGSocketDrivConfig config{0, 8, 64, 0};
  check(driv.Initialize(0, &proc, &config) == 1);
  const PGAddr bind = v6Loopback(0), server = v6Loopback(7781);
  driv.SetLocalAddr(&bind);
  driv.SetInitProxy(&server);
  check(driv.Enable(1) == 1);
  check(driv.IsEnabled());
  proc.Run(driv, kPGDrivUDP6);
  datagrams(
      driv, kPGDrivUDP6, proc,
      [&] {
        PGAddr local{};
        driv.GetLocalAddr(&local);
        return v6Loopback(local.usPort);
      },
      [&](const fuzzengine::Record &r) {
        // A send error toward the server or a stranger, as the socket
        // reports it.
        driv.OnSocketError(r.a, r.b & 1 ? server : v6Loopback(1));
        const uint32_t flag = r.a;
        driv.SetOption(10, &flag, sizeof flag);
      },
      data, size, true);
  driv.Enable(0);
  driv.Clean();
}

// The LAN driver lives across inputs, as the engine's does for as long as
// it runs: what strangers on the network announce must not pile up in it.
struct Lan {
  Lan() {
    check(driv.Initialize(0, &proc, &config) == 1);
    check(driv.Priv().PrivEnable(1, CPGSockDrivLAN::kModeIPv4, "pre_DEV1@dom", "") == 1);
    check(driv.Enable(1) == 1);
  }
  Proc proc;
  CPGSockDrivLAN driv{loopbackNet(), [](unsigned) {}};
  const PGSocketDrivConfig config{0, 8, 64, 0};
};

void lan(const uint8_t *data, std::size_t size) {
  static Lan lan;
  CPGSockDrivLAN &driv = lan.driv;
  datagrams(
      driv, kPGDrivLAN, lan.proc, [&] { return v4(1, driv.BoundPort()); },
      [&](const fuzzengine::Record &r) {
        // A scan (its sweep runs over loopback only), and the node's reads.
        if (r.b & 2) driv.Priv().PrivScanLaunch(r.a);
        driv.Priv().PrivIsLanPeer(v4(3, 6000));
        driv.Priv().PrivScanHasResult("pre_DEV2@dom");
      },
      data, size);
  // What the node reads of the table: whole records, a bounded table.
  const uint32_t count = driv.Priv().PrivPeerList(nullptr, 0);
  check(count <= kPGLanPeerMax);
  std::vector<unsigned char> list(std::size_t(count) * kPGLanPeerRecordSize + 1);
  check(driv.Priv().PrivPeerList(list.data(), count) <= count);
  // Nothing the fake transport keeps grows across inputs.
  lan.proc.msgs.clear();
}

// ---- TCP relay: the relay's byte stream through the tunnel ----

// The relay of one input, at a port the kernel gives it: no connection an
// earlier input left (open, closing or in TIME_WAIT) meets this one's.
class Relay {
 public:
  Relay() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sa = sockaddrOf(v4(5, 0));
    socklen_t len = sizeof sa;
    check(m_listen >= 0 && bind(m_listen, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 &&
          listen(m_listen, 8) == 0 && getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &len) == 0);
    m_port = ntohs(sa.sin_port);
  }
  ~Relay() {
    Hangup();
    close(m_listen);
  }
  uint16_t Port() const { return m_port; }
  // Waits (up to the give-up time) for a connection to the relay.
  bool Incoming() const { return !readable({m_listen}).empty(); }
  // Takes the tunnel's connections that wait; the first is the one fed.
  void Accept() {
    for (int fd; (fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
      m_conns.push_back(fd);
  }
  // The relay's end of the tunnel's descriptor fd, or -1.
  int End(int fd) const {
    sockaddr_in near{}, far{};
    socklen_t len = sizeof near;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&near), &len) != 0) return -1;
    for (int c : m_conns) {
      len = sizeof far;
      if (getpeername(c, reinterpret_cast<sockaddr *>(&far), &len) == 0 && far.sin_port == near.sin_port &&
          far.sin_addr.s_addr == near.sin_addr.s_addr)
        return c;
    }
    return -1;
  }
  // Sends the bytes on the relay's end of the tunnel's descriptor fd.
  bool Feed(int fd, const uint8_t *data, std::size_t size) {
    Drain();
    const int c = size ? End(fd) : -1;
    return c >= 0 && send(c, data, size, MSG_NOSIGNAL) == ssize_t(size);
  }
  // Reads what the tunnel sent, so its sends never stall; a connection the
  // tunnel closed goes.
  void Drain() {
    char buf[4096];
    std::erase_if(m_conns, [&](int fd) {
      ssize_t got;
      while ((got = recv(fd, buf, sizeof buf, 0)) > 0) {
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(fd);
        return true;
      }
      return false;
    });
  }
  void Hangup() {
    for (int fd : m_conns) close(fd);
    m_conns.clear();
  }

 private:
  int m_listen = -1;
  uint16_t m_port = 0;
  std::vector<int> m_conns;
};

// The tunnel's connection: accepted by the relay, writable for the driver.
void takeTunnel(CPGSockDrivTCP &driv, Proc &proc, Relay &relay, uint32_t ms) {
  proc.Run(driv, kPGDrivTCP);
  relay.Accept();
  for (const auto &[fd, priv] : proc.Fds()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1) driv.SelectProc(fd, kPGSockWritable, priv, ms);
  }
}

// The records on the relay driver; returns early when the input is given up.
void relayRecords(CPGSockDrivTCP &driv, Proc &proc, Relay &relay, const uint8_t *data, std::size_t size) {
  uint32_t ms = 1000;
  // The records start on a tunnel the relay has taken, the server's relay
  // list naming it, so that the relay's bytes meet the driver's reader from
  // the first record on. A driver that never connects to the relay its
  // list names stops the target rather than let every input feed nothing;
  // one whose connection the kernel has not handed to the relay within the
  // give-up time ends the input.
  std::vector<uint8_t> list(4 + kPGRelayRecordSize, 0);
  list[0] = 1;
  const std::string name = "127.0.0.5:" + std::to_string(relay.Port());
  std::memcpy(list.data() + 12, name.data(), name.size());
  check(driv.SetOption(6, list.data(), uint32_t(list.size())) == 1);
  proc.Run(driv, kPGDrivTCP);
  seconds(driv, kPGDrivTCP, proc, 1, ms);
  check(!proc.Fds().empty());
  if (!relay.Incoming()) return;
  takeTunnel(driv, proc, relay, ms);
  bool taken = false;
  for (const auto &[fd, priv] : proc.Fds()) taken = taken || relay.End(fd) >= 0;
  check(taken);
  fuzzengine::Records records(data, size);
  fuzzengine::Record r;
  const uint32_t options[] = {5, 6, 7, 9};
  while (records.Next(r)) {
    ms += 37;
    switch (r.op % 6) {
      case 0:
        // The relay's bytes, read once the tunnel's descriptor is readable.
        relay.Accept();
        for (const auto &[fd, priv] : proc.Fds()) {
          if (relay.Feed(fd, r.data, r.size)) {
            if (readable({fd}).empty()) return;
            driv.SelectProc(fd, kPGSockReadable | (r.b & kPGSockWritable), priv, ms);
            break;
          }
        }
        break;
      case 1:
        seconds(driv, kPGDrivTCP, proc, 1 + r.a % 4, ms);
        break;
      case 2: {
        std::vector<uint8_t> frame;
        PGSocketBuf buf = frameOf(r, frame);
        const PGAddr to = v4(3 + r.a % 4, 6000);
        driv.Send(0, &to, &buf, nullptr, 0);
        relay.Drain();
        break;
      }
      case 3: {
        // A relay list option carries whole 136-byte records after its count.
        const uint32_t code = options[r.a % 4];
        std::vector<uint8_t> option(r.data, r.data + r.size);
        if (code == 6 || code == 7 || code == 9)
          option.resize(std::max<std::size_t>(option.size(), 4 + kPGRelayRecordSize * (1 + r.b % 3)));
        driv.SetOption(code, option.empty() ? nullptr : option.data(), uint32_t(option.size()));
        proc.Run(driv, kPGDrivTCP);
        break;
      }
      case 4: {
        takeTunnel(driv, proc, relay, ms);
        uint32_t outSize = 24;
        unsigned char out[24];
        driv.GetOption(11, reinterpret_cast<uintptr_t>(out), reinterpret_cast<uintptr_t>(&outSize));
        const PGAddr at = v4(3, 6000);
        driv.AddrIsLocal(0, &at, 0);
        uint32_t through = 0;
        driv.GetAddrInfo(0, &at, &through, nullptr, nullptr, nullptr);
        break;
      }
      case 5:
        if (r.b & 1)
          driv.Enable(r.a & 1);
        else
          relay.Hangup();
        proc.Run(driv, kPGDrivTCP);
        break;
    }
  }
}

void relayDriver(const uint8_t *data, std::size_t size) {
  Proc proc;
  CPGSysNet net([](std::vector<PGNetIf> &) { return true; });
  CPGSocketTunnelTCP tcp(&net);
  CPGSocketTunnelHTTP http(&net);
  CPGSockDrivTCP driv(
      &tcp, &http,
      [](const char *name, PGAddr *out, unsigned max, unsigned) {
        return pgDomainToAddr(name, 2, out, max, nullptr, 0, 1);
      },
      [] { return 0u; });
  Relay relay;
  const PGSocketDrivConfig config{0, 8, 64, 0};
  check(driv.Initialize(0, &proc, &config) == 1);
  const PGAddr server = v4(2, 7781);
  driv.SetInitProxy(&server);
  check(driv.Enable(1) == 1);
  relayRecords(driv, proc, relay, data, size);
  // Two lists of at most three relays, each at most eight addresses.
  check(driv.AddrCount() <= 6 * 8);
  driv.Enable(0);
  driv.Clean();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzengine::privateNetwork();
  fuzzengine::localNames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 4) {
    case 0:
      udp(data + 1, size - 1);
      break;
    case 1:
      lan(data + 1, size - 1);
      break;
    case 2:
      relayDriver(data + 1, size - 1);
      break;
    case 3:
      udp6(data + 1, size - 1);
      break;
  }
  return 0;
}
