#include "PGHolePorts.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "PGLog.h"
#include "PGWireUdp4.h"
#include "pgOsRand.h"

namespace {
constexpr unsigned kPortTries = 64;
constexpr uint32_t kScanStallSec = 10;

bool sameAddr(const PGWireAddr4 &a, const PGWireAddr4 &b) {
  return std::memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
}
}  // namespace

// ---- Real sockets ----

void PGHoleUdpSockets::SetHost(const uint8_t ip[4]) {
  std::memcpy(m_host, ip, 4);
}

int PGHoleUdpSockets::Open(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, m_host, 4);
  sa.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void PGHoleUdpSockets::Close(int fd) {
  if (fd >= 0) ::close(fd);
}

int PGHoleUdpSockets::SendFrom(int fd, const void *data, unsigned length, const PGWireAddr4 &dst) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, dst.ip, 4);
  sa.sin_port = htons(dst.port);
  const ssize_t n =
      ::sendto(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? int(length) : -1;
  return int(n);
}

int PGHoleUdpSockets::Recv(int fd, void *buf, unsigned size, PGWireAddr4 *from) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  const ssize_t n = ::recvfrom(fd, buf, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), &len);
  if (n < 0 || sa.sin_family != AF_INET) return -1;
  if (from) {
    std::memcpy(from->ip, &sa.sin_addr, 4);
    from->port = ntohs(sa.sin_port);
    from->flag = 0;
  }
  return int(n);
}

bool PGHoleUdpSockets::Pending(int fd) {
  uint8_t probe;
  return ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

unsigned PGHoleUdpSockets::Room() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  unsigned used = 0;
  if (DIR *dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++used;
    ::closedir(dir);
  }
  const rlim_t cur = lim.rlim_cur == RLIM_INFINITY ? 65536 : lim.rlim_cur;
  return cur > used ? unsigned(std::min<rlim_t>(cur - used, 65536)) : 0;
}

uint16_t pgHoleFirstPort(uint16_t localPort) {
  return localPort >= 57342 ? uint16_t(localPort - 8190) : uint16_t(localPort + 2);
}

// ---- Own port scan ----

void PGHolePortScan::Start(const PGWireAddr4 &target, const PGWireAddr4 &pub, uint16_t localPort,
                           uint32_t now) {
  if (!m_sockets || m_state != State::Idle) return;
  Close();
  m_state = State::Running;
  m_target = target;
  m_pub = pub;
  m_nextPort = pgHoleFirstPort(localPort);
  m_ports.clear();
  m_start = m_progress = now;
  m_retried = false;
}

void PGHolePortScan::Close() {
  for (unsigned j = 0; j < kSockets; ++j) {
    if (m_fd[j] >= 0 && m_sockets) m_sockets->Close(m_fd[j]);
    m_fd[j] = -1;
    m_got[j] = false;
  }
  m_state = State::Idle;
}

void PGHolePortScan::openSockets() {
  for (unsigned j = 0; j < kSockets; ++j) {
    if (m_fd[j] >= 0) continue;
    for (unsigned t = 0; t < kPortTries && m_fd[j] < 0; ++t) {
      if (m_nextPort < 1024 || m_nextPort > 65535) m_nextPort = 1024;
      m_fd[j] = m_sockets->Open(uint16_t(m_nextPort));
      ++m_nextPort;
    }
    m_got[j] = false;
  }
}

// Reads the probe sockets' answers; true when every open socket has one.
bool PGHolePortScan::collect() {
  bool all = true, any = false;
  for (unsigned j = 0; j < kSockets; ++j) {
    if (m_fd[j] < 0) continue;
    any = true;
    uint8_t in[64];
    PGWireAddr4 from;
    int n;
    while (!m_got[j] && (n = m_sockets->Recv(m_fd[j], in, sizeof(in), &from)) >= 0) {
      // An answer is known by its source alone; bytes 8-9 carry the port.
      if (n >= 12 && sameAddr(from, m_target)) {
        m_got[j] = true;
        m_mapped[j] = uint16_t(in[8] << 8 | in[9]);
      }
    }
    if (!m_got[j]) all = false;
  }
  return any && all;
}

void PGHolePortScan::Step(uint32_t now, PGNatScanOutcome *outcome) {
  if (m_state != State::Running || !m_sockets) return;
  if (now - m_start < 1) return;
  if (now - m_progress >= kScanStallSec) {
    pgLogPrint(3, "SockDrivUDP4HoleClt: PortScan, no progress: failed");
    Close();
    m_state = State::Failed;
    return;
  }
  openSockets();
  if (!collect()) {
    PGUdp4AddrMsg probe;
    probe.kind = 141;
    probe.addr[0] = m_pub;
    uint8_t out[12];
    const std::size_t n = pgUdp4AddrMsgEncode(probe, out, sizeof(out));
    for (unsigned j = 0; j < kSockets; ++j)
      if (m_fd[j] >= 0 && !m_got[j]) m_sockets->SendFrom(m_fd[j], out, unsigned(n), m_target);
    return;
  }
  for (unsigned j = 0; j < kSockets; ++j) {
    if (m_fd[j] < 0) continue;
    if (m_ports.size() < kPGNatScanResults) m_ports.push_back(m_mapped[j]);
    m_sockets->Close(m_fd[j]);
    m_fd[j] = -1;
    m_got[j] = false;
  }
  m_progress = now;
  analyse(now, outcome);
}

void PGHolePortScan::analyse(uint32_t now, PGNatScanOutcome *outcome) {
  const PGNatScanOutcome got = pgNatScanAnalyse(m_ports);
  switch (got.verdict) {
    case PGNatScanVerdict::More:
      if (m_ports.size() >= kPGNatScanResults) m_state = State::Failed;
      return;
    case PGNatScanVerdict::Restart:
      if (m_retried) {
        m_state = State::Failed;
        return;
      }
      // Scan again 16384 ports lower, away from the top of the range.
      if (m_nextPort + 16384 > 65534 && m_nextPort > 16384 + 1024) m_nextPort -= 16384;
      m_ports.clear();
      m_start = m_progress = now;
      m_retried = true;
      return;
    case PGNatScanVerdict::Found:
      m_state = State::Done;
      if (outcome) *outcome = got;
      return;
    case PGNatScanVerdict::Fail:
      m_state = State::Failed;
      return;
  }
}

// ---- Port socket pool ----

int PGHolePortPool::openFrom(uint32_t &port) {
  for (unsigned t = 0; t < kPortTries; ++t) {
    if (port < 1024 || port > 65535) port = 1024;
    const int fd = m_sockets->Open(uint16_t(port));
    ++port;
    if (fd >= 0) return fd;
  }
  return -1;
}

bool PGHolePortPool::Allocate(uint32_t step, uint32_t multiplier, uint16_t localPort) {
  if (m_open) return true;
  if (!m_sockets) return false;
  const unsigned room = m_sockets->Room();
  const PGNatPoolPlan plan = pgNatPoolPlan(step, multiplier, room > kFdReserve ? room - kFdReserve : 0);
  if (plan.sockets == 0) {
    pgLogPrint(1, "SockDrivUDP4HoleClt: PoolAlloc, refused: step=%u, room=%u", step, room);
    return false;
  }
  m_slots.assign(plan.sockets, Slot{});
  uint32_t port = pgHoleFirstPort(localPort);
  for (Slot &s : m_slots) {
    s.fd = openFrom(port);
    if (s.fd < 0) {
      Close();
      return false;
    }
    s.port = uint16_t(port - 1);
    s.stamp = uint16_t(pgOsRand32() | 1);
  }
  m_perPeer = plan.perPeer;
  m_open = true;
  return true;
}

void PGHolePortPool::Close() {
  for (Slot &s : m_slots)
    if (s.fd >= 0 && m_sockets) m_sockets->Close(s.fd);
  m_slots.clear();
  m_open = false;
  m_perPeer = 0;
}

void PGHolePortPool::Refill() {
  if (!m_open) return;
  uint32_t top = 0;
  for (const Slot &s : m_slots)
    if (s.fd >= 0) top = std::max<uint32_t>(top, s.port);
  uint32_t port = top + 1 > 65535 - 64 ? top + 1 - 8192 : top + 1;
  for (Slot &s : m_slots) {
    if (s.fd >= 0) continue;
    s.fd = openFrom(port);
    if (s.fd < 0) return;
    s.port = uint16_t(port - 1);
    s.refs = 0;
    ++s.stamp;
  }
}

uint32_t PGHolePortPool::HandleAt(unsigned index) const {
  if (index >= m_slots.size() || m_slots[index].fd < 0) return 0;
  return uint32_t(index) << 16 | m_slots[index].stamp;
}

uint32_t PGHolePortPool::HandleOf(int fd) const {
  for (unsigned i = 0; i < m_slots.size(); ++i)
    if (m_slots[i].fd == fd && fd >= 0) return HandleAt(i);
  return 0;
}

const PGHolePortPool::Slot *PGHolePortPool::slotOf(uint32_t handle) const {
  const unsigned index = handle >> 16;
  if (handle == 0 || index >= m_slots.size()) return nullptr;
  const Slot &s = m_slots[index];
  return s.fd >= 0 && s.stamp == uint16_t(handle) ? &s : nullptr;
}

int PGHolePortPool::FdOf(uint32_t handle) const {
  const Slot *s = slotOf(handle);
  return s ? s->fd : -1;
}

bool PGHolePortPool::AddRef(uint32_t handle) {
  Slot *s = const_cast<Slot *>(slotOf(handle));
  if (!s || s->refs == 0xffff) return false;
  return ++s->refs == 1;
}

bool PGHolePortPool::Release(uint32_t handle) {
  Slot *s = const_cast<Slot *>(slotOf(handle));
  if (!s || s->refs == 0) return false;
  return --s->refs == 0;
}

std::vector<int> PGHolePortPool::Readable(std::size_t max) {
  std::vector<int> out;
  for (const Slot &s : m_slots) {
    if (out.size() >= max) break;
    if (s.fd < 0 || s.refs) continue;
    // Left waiting: the driver reads it through Read.
    if (m_sockets->Pending(s.fd)) out.push_back(s.fd);
  }
  return out;
}

void PGHolePortPool::Compact(const std::function<void(uint32_t, uint32_t)> &moved) {
  for (Slot &s : m_slots) {
    if (s.fd >= 0 && s.refs == 0) {
      m_sockets->Close(s.fd);
      s.fd = -1;
      ++s.stamp;
    }
  }
  unsigned low = 0;
  for (unsigned i = 0; i < m_slots.size(); ++i) {
    if (m_slots[i].fd < 0) continue;
    while (low < i && m_slots[low].fd >= 0) ++low;
    if (low >= i) continue;
    const uint32_t oldHandle = HandleAt(i);
    Slot &to = m_slots[low];
    const uint16_t stamp = uint16_t(to.stamp + 1);
    to = m_slots[i];
    to.stamp = stamp;
    m_slots[i] = Slot{};
    m_slots[i].stamp = uint16_t(stamp + 7);
    if (moved) moved(oldHandle, HandleAt(low));
  }
}

int PGHolePortPool::Read(int fd, void *buf, unsigned size, PGWireAddr4 *from) {
  if (fd < 0 || HandleOf(fd) == 0) return -1;
  return m_sockets->Recv(fd, buf, size, from);
}

int PGHolePortPool::SendFrom(uint32_t handle, const void *data, unsigned length, const PGWireAddr4 &dst) {
  const int fd = FdOf(handle);
  return fd < 0 ? -1 : m_sockets->SendFrom(fd, data, length, dst);
}
