/*
 * Provides the extra UDP sockets used against a symmetric NAT, in three layers. PGHoleUdpSockets
 * wraps the system calls; PGHolePortScan and PGHolePortPool use sockets only through the interface
 * it implements. The scan works in rounds: Step opens probe sockets, repeats the probe until each
 * open one has an answer, then gives the mapped ports to analyse, which ends the scan or lets
 * another round follow. The pool binds a planned number of sockets to ascending ports, names them
 * by handles and counts references to them. Both close their sockets in their destructors, so the
 * socket object must outlive them.
 */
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
using pgwire::sameAddr;
}  // namespace

// ---- Real sockets ----

void PGHoleUdpSockets::SetHost(const uint8_t ip[4]) {
  // Affects only sockets opened afterwards; those already bound keep their address.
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
  // A full send buffer is reported as if the whole datagram had gone out, so callers treat it like
  // a packet lost on the way and see -1 only for other errors.
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? int(length) : -1;
  return int(n);
}

int PGHoleUdpSockets::Recv(int fd, void *buf, unsigned size, PGWireAddr4 *from) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  const ssize_t n = ::recvfrom(fd, buf, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), &len);
  // An empty datagram gives 0, not -1, so loops over Recv must test for a negative result.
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
  // Peeking leaves the datagram queued for a later Recv; an empty one counts as waiting too.
  return ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

// The count of used descriptors runs three high, for the two dot entries and the directory's own
// descriptor. With a limit of 1024 and 40 open it is 43, and the result is 981.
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

// Leaves at least 8190 ports above the result: 50000 gives 50002, 57341 gives 57343, 57342 drops
// to 49152 and 65535 to 57345.
uint16_t pgHoleFirstPort(uint16_t localPort) {
  return localPort >= 57342 ? uint16_t(localPort - 8190) : uint16_t(localPort + 2);
}

// ---- Own port scan ----

void PGHolePortScan::Start(const PGWireAddr4 &target, const PGWireAddr4 &pub, uint16_t localPort,
                           uint32_t now) {
  // A scan that is Done or Failed is not restarted; the owner must call Close first to bring the
  // state back to Idle.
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

// The gathered ports are kept until the next Start, so Results still reports them after this.
void PGHolePortScan::Close() {
  for (unsigned j = 0; j < kSockets; ++j) {
    if (m_fd[j] >= 0 && m_sockets) m_sockets->Close(m_fd[j]);
    m_fd[j] = -1;
    m_got[j] = false;
  }
  m_state = State::Idle;
}

// Fills only the empty places, so a socket that is waiting for its answer keeps its port. Ports
// already taken are passed over: from 50002 with 50004 in use, the run is 50002, 50003, 50005 and
// so on. A place that finds none in 64 tries stays at -1 until the next Step.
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
  // Without the second flag, a round in which no socket could be opened would pass as fully
  // answered.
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
        // High byte first: 0xC3 and 0x50 give port 50000.
        m_mapped[j] = uint16_t(in[8] << 8 | in[9]);
      }
    }
    if (!m_got[j]) all = false;
  }
  return any && all;
}

void PGHolePortScan::Step(uint32_t now, PGNatScanOutcome *outcome) {
  if (m_state != State::Running || !m_sockets) return;
  // No probes go out in the second in which the scan started or restarted.
  if (now - m_start < 1) return;
  // Only a complete round or the restart moves m_progress, so one silent socket is enough to fail
  // the scan after ten seconds.
  if (now - m_progress >= kScanStallSec) {
    pgLogPrint(3, "SockDrivUDP4HoleClt: PortScan, no progress: failed");
    Close();
    // Must follow Close, which sets the state to Idle.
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
    // Sockets without an answer send again on each step, so a lost probe or reply costs only time.
    for (unsigned j = 0; j < kSockets; ++j)
      if (m_fd[j] >= 0 && !m_got[j]) m_sockets->SendFrom(m_fd[j], out, unsigned(n), m_target);
    return;
  }
  // Results are appended in socket order and the sockets closed, so the next round probes from
  // fresh ports. A place that never opened adds nothing.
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

// Step has closed the probe sockets by now, so Done and Failed hold no descriptors. More keeps the
// scan running until the result list is full. Restart is granted once: with m_nextPort at 50100,
// adding 16384 gives 66484, past the limit, so the second run begins at 33716.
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
  // On success port is left one above the port just bound, which is why openSlot stores port - 1
  // and the next call carries on from there.
  for (unsigned t = 0; t < kPortTries; ++t) {
    if (port < 1024 || port > 65535) port = 1024;
    const int fd = m_sockets->Open(uint16_t(port));
    ++port;
    if (fd >= 0) return fd;
  }
  return -1;
}

bool PGHolePortPool::openSlot(uint32_t &port) {
  const uint32_t handle = m_slots.Alloc();
  if (!handle) return false;
  const int fd = openFrom(port);
  if (fd < 0) {
    // The slot was taken before the socket existed, so it has to be given back when no port could
    // be bound.
    m_slots.PutBack(handle);
    return false;
  }
  *m_slots.Get(handle) = Slot{0, uint16_t(port - 1), fd};
  return true;
}

// A stale handle finds no slot and is ignored. The reference count is not checked here; that is up
// to the caller.
void PGHolePortPool::closeSlot(uint32_t handle) {
  Slot *s = m_slots.Get(handle);
  if (!s) return;
  if (s->fd >= 0 && m_sockets) m_sockets->Close(s->fd);
  *s = Slot{};
  m_slots.Free(handle);
}

bool PGHolePortPool::Allocate(uint32_t step, uint32_t multiplier, uint16_t localPort) {
  // An open pool is kept as it is, even if the new rule differs; Close must come first for the new
  // one to take effect.
  if (m_open) return true;
  if (!m_sockets) return false;
  const unsigned room = m_sockets->Room();
  // A room of 981 leaves 917 for the plan; at 64 or below the subtraction would wrap, so 0 is
  // passed instead.
  const PGNatPoolPlan plan = pgNatPoolPlan(step, multiplier, room > kFdReserve ? room - kFdReserve : 0);
  if (plan.sockets == 0) {
    pgLogPrint(1, "SockDrivUDP4HoleClt: PoolAlloc, refused: step=%u, room=%u", step, room);
    return false;
  }
  if (!m_slots.Init(plan.sockets)) return false;
  uint32_t port = pgHoleFirstPort(localPort);
  for (unsigned i = 0; i < plan.sockets; ++i) {
    if (!openSlot(port)) {
      Close();
      return false;
    }
  }
  m_perPeer = plan.perPeer;
  m_open = true;
  return true;
}

void PGHolePortPool::Close() {
  // closeSlot frees h before Next(h) is called, so this loop and the one in Compact need Next to
  // carry on from a handle just freed.
  for (uint32_t h = m_slots.Next(0); h; h = m_slots.Next(h)) closeSlot(h);
  m_slots.Clean();
  m_open = false;
  m_perPeer = 0;
}

void PGHolePortPool::Refill() {
  if (!m_open) return;
  uint32_t top = 0;
  for (uint32_t h = m_slots.Next(0); h; h = m_slots.Next(h))
    top = std::max<uint32_t>(top, m_slots.Get(h)->port);
  // Close to the top of the range the run moves down: a highest port of 65500 continues at 57309.
  // With no slot left open this yields 1, which openFrom raises to 1024.
  uint32_t port = top + 1 > 65535 - 64 ? top + 1 - 8192 : top + 1;
  while (m_slots.UsedCount() < m_slots.Size()) {
    if (!openSlot(port)) return;
  }
}

uint32_t PGHolePortPool::HandleAt(unsigned index) const {
  return m_slots.HandleAt(index);
}

uint32_t PGHolePortPool::HandleOf(int fd) const {
  if (fd < 0) return 0;
  for (uint32_t h = m_slots.Next(0); h; h = m_slots.Next(h))
    if (m_slots.Get(h)->fd == fd) return h;
  return 0;
}

int PGHolePortPool::FdOf(uint32_t handle) const {
  const Slot *s = m_slots.Get(handle);
  return s ? s->fd : -1;
}

bool PGHolePortPool::AddRef(uint32_t handle) {
  Slot *s = m_slots.Get(handle);
  // False covers a dead handle and a full count as well as a second reference, so it does not
  // prove that a reference was taken.
  if (!s || s->refs == 0xffff) return false;
  return ++s->refs == 1;
}

bool PGHolePortPool::Release(uint32_t handle) {
  Slot *s = m_slots.Get(handle);
  if (!s || s->refs == 0) return false;
  // With two holders the count goes 2, 1, 0 and only the last call returns true.
  return --s->refs == 0;
}

std::vector<int> PGHolePortPool::Readable(std::size_t max) {
  std::vector<int> out;
  for (uint32_t h = m_slots.Next(0); h && out.size() < max; h = m_slots.Next(h)) {
    const Slot &s = *m_slots.Get(h);
    // Referenced sockets are registered by the owner, so only idle ones need to be polled here.
    if (s.refs) continue;
    // Left waiting: the driver reads it through Read.
    if (m_sockets->Pending(s.fd)) out.push_back(s.fd);
  }
  return out;
}

// With slots 0 to 4 open and references on 1 and 4, the first pass closes 0, 2 and 3; then 1 moves
// to 0 and 4 moves to 1. The descriptor and the count move along without the socket being closed.
void PGHolePortPool::Compact(const std::function<void(uint32_t, uint32_t)> &moved) {
  for (uint32_t h = m_slots.Next(0); h; h = m_slots.Next(h)) {
    if (m_slots.Get(h)->refs == 0) closeSlot(h);
  }
  // Lowest free first: each slot still open takes the lowest free one when
  // that lies below it. Walking up in index order keeps the open slots in
  // their order.
  for (uint32_t h = m_slots.Next(0); h; h = m_slots.Next(h)) {
    const uint32_t to = m_slots.Alloc();
    if (!to) break;
    if (pgHandleIndex(to) > pgHandleIndex(h)) {
      m_slots.PutBack(to);
      continue;
    }
    *m_slots.Get(to) = *m_slots.Get(h);
    *m_slots.Get(h) = Slot{};
    m_slots.Free(h);
    // The old handle is already dead at this point, so holders must switch to the new one inside
    // the callback.
    if (moved) moved(h, to);
    h = to;
  }
}

int PGHolePortPool::Read(int fd, void *buf, unsigned size, PGWireAddr4 *from) {
  // A descriptor that is not the pool's is left unread, so its datagrams stay for its real owner.
  if (fd < 0 || HandleOf(fd) == 0) return -1;
  return m_sockets->Recv(fd, buf, size, from);
}

int PGHolePortPool::SendFrom(uint32_t handle, const void *data, unsigned length, const PGWireAddr4 &dst) {
  const int fd = FdOf(handle);
  return fd < 0 ? -1 : m_sockets->SendFrom(fd, data, length, dst);
}
