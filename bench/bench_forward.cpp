// Throughput, added round trip and CPU through a forwarded TCP port, side
// by side in one run (Google Benchmark, interleaved repetitions, median with
// min and max; measured, never asserted):
//
//   Direct/loopback   the source server itself on 127.0.0.1 (the baseline)
//   Socat/loopback    through socat TCP-LISTEN ... TCP:
//   Ssh/loopback      through ssh -L (chacha20-poly1305) to a private sshd on
//                     127.0.0.1 (throwaway host key, key-only login)
//   Tunnel/loopback   through the tunnel: the rendezvous server, a device and
//                     a client service (three processes), the client's
//                     connection entry forwarding to the source server
//   TcpBbr/lossy      one TCP stream with BBR across an impaired wire (20 ms
//                     each way, 5 % loss)
//   Tunnel/lossy      the tunnel across the same wire (server, device and
//                     source on one side, client on the other)
//
// Each "Throughput" run carries PG_BENCH_MB megabytes (default 64) on
// loopback; ssh -L and the tunnel also with several connections at once
// (PG_BENCH_CONNS, default "1,8,32": the megabytes shared between them, the
// aggregate reported), a run with any connection cut short counted as
// failed; so is one where a connection carries no byte for a minute (the
// failure names the bytes done and the seconds), and one whose bytes are
// not the source's (the source sends a stream that never repeats; the
// reader checks each byte's place and the digest of the whole against the
// source's, outside the timed part). Over the lossy wire each
// size of PG_BENCH_LOSSY_MB (default "4,16"; "4,16,1024" for the GiB run)
// is a road of its own. Each "RoundTrip" run times 200 one-byte echoes on
// one connection and reports the median. The CPU column is user plus
// system time of the road's own processes (ssh and every sshd process;
// both tunnel services) per GiB carried, read from /proc around each
// throughput run; beside it, how often the threads of those processes went
// to sleep per MiB carried (voluntary context switches: each one a wake-up
// by another thread or the kernel; ssh -L's two processes against the
// tunnel's hand-offs between its threads). Each throughput run of a road with processes also counts
// the UDP datagrams the kernel received in their namespace per MiB carried,
// over IPv4 and IPv6 (udp4_in_per_MiB, udp6_in_per_MiB): a road that left
// its batched IPv4 path for the whole run shows there.
// PG_BENCH_RUNNER_BASE names another build of the service runner (an older
// engine, for a before-and-after in one run): its tunnel roads run beside
// this build's as "TunnelBase/...".
// Each loopback tunnel's services carry 1 GiB on 32 connections before
// anything is measured (a pair just started runs at a third of its later
// speed; see kSettleBytes). PG_BENCH_FRESH=N makes the tunnel's processes
// (rendezvous server, device and client) new every N measured runs of the
// tunnel's roads, ended, started and warmed up outside the timed region, so
// that what a long-lived pair drew at its start (where its threads landed,
// its ports, its buffers) is drawn again (see Services); the CPU, sleeps and
// datagram columns follow the new processes, and a line after the table
// says how many pairs were started and what a start and warm-up took. The
// default, 0, keeps one pair per tunnel for the whole run: on a busy
// machine, runs with N=1 took five times as long and did not bring the two
// tunnels of one build closer than one pair each did.
// PG_BENCH_TRACE=1 times each connection of every measured throughput run
// (connect, first and last byte) and the bytes of each millisecond: a line
// per run on stderr (how far apart the connections started and finished,
// the middle of the run's rate, what the head and the tail lost against
// it) and the medians per road after the table (see PullTrace.h);
// PG_BENCH_TRACE=2 adds each connection's times and the rate by 20 ms.
// PG_BENCH_PREOPEN_MS=N makes every connection of a measured run of
// several first, sends their requests together N ms later and times the
// run from then: the start without the opening of the connections (the
// tunnel opens a transfer pair per connection as it is accepted).
// PG_BENCH_INITWND sets the services' session window in blocks;
// PG_BENCH_CONNECT_TIMEOUT their session connect time-out in seconds;
// PG_BENCH_WIRE6=1 puts the loopback tunnels on ::1 (see wire6Setup);
// PG_BENCH_LOSSY=0 leaves out the impaired wire's roads;
// PG_BENCH_HALFCLOSE=N[,M] first runs the half-close probe (a connection
// that shuts its writing side after its request, or after the first MiB,
// and reads PG_BENCH_HALFCLOSE_MB, default 64, then the end) N times per
// variant on each loopback road and M times on the impaired wire, and
// prints how many runs came whole;
// PG_BENCH_LOGS=DIR runs the services with their engine logs (their
// session events too) and keeps both
// services' logs of a failed tunnel run in DIR (see keepLogs). The tunnel
// benchmarks are left out, with the reason, when this build's service
// cannot add the connection entry.
//
// Needs root (namespaces). Runs in a namespace of its own with only
// loopback; nothing leaves the machine.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ImpairWire.h"
#include "Netns.h"
#include "PullTrace.h"
#include "SshForward.h"
#include "TunnelProcKit.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t envMb(const char *name, uint64_t fallback) {
  const char *v = std::getenv(name);
  return (v && std::atoi(v) > 0 ? uint64_t(std::atoi(v)) : fallback) << 20;
}

// A comma-separated list of positive numbers, or fallback.
std::vector<unsigned> envList(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  std::string text = v && *v ? v : fallback;
  std::vector<unsigned> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const int n = std::atoi(text.substr(at, comma - at).c_str());
    if (n > 0) out.push_back(unsigned(n));
    at = comma + 1;
  }
  return out;
}

// A /proc file's text, or nothing when it cannot be read: a process of the
// machine that ends between the listing and the read is passed over (a
// stream's read would throw "No such process" and fail the run).
std::string procText(const std::string &path, std::size_t most = 1024) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(most, '\0');
  std::size_t got = 0;
  while (got < most) {
    const ssize_t n = read(fd, text.data() + got, most - got);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  close(fd);
  text.resize(got);
  return text;
}

// UDP datagrams received so far in the network namespace of pid, over IPv4
// and over IPv6 (the kernel's counters; a coalesced run counts once), and
// those it dropped for a full receive buffer, over both.
struct UdpIn {
  double v4 = 0, v6 = 0, drops = 0;
};
UdpIn udpIn(pid_t pid) {
  UdpIn in;
  const std::string dir = "/proc/" + std::to_string(pid) + "/net/";
  // "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors ..." then
  // "Udp: <values>": the first and the fifth value.
  const std::string snmp = procText(dir + "snmp", 1 << 14);
  const std::size_t values = snmp.find("Udp: ", snmp.find("Udp: ") + 1);
  if (values != std::string::npos) {
    std::istringstream row(snmp.substr(values + 5));
    double v[5] = {};
    for (double &x : v) row >> x;
    in.v4 = v[0], in.drops = v[4];
  }
  const std::string snmp6 = procText(dir + "snmp6", 1 << 15);
  if (const std::size_t at = snmp6.find("Udp6InDatagrams"); at != std::string::npos)
    in.v6 = std::atof(snmp6.c_str() + at + 15);
  if (const std::size_t at = snmp6.find("Udp6RcvbufErrors"); at != std::string::npos)
    in.drops += std::atof(snmp6.c_str() + at + 16);
  return in;
}

// What the processes and all their descendants used so far: user plus
// system seconds, and how often their threads went to sleep (voluntary
// context switches: each is a wake-up to come, by another thread or the
// kernel), and their minor page faults (memory first touched, such as
// buffers new to a run). Threads that ended are no longer counted.
struct RoadUse {
  double cpu = 0, sleeps = 0, faults = 0;
};

// Voluntary context switches of every thread of pid so far.
double threadSleeps(pid_t pid) {
  double sum = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(tasks.c_str());
  if (!d) return 0;
  while (dirent *e = readdir(d)) {
    if (std::atoi(e->d_name) <= 0) continue;
    const std::string text = procText(tasks + "/" + e->d_name + "/status", 1 << 12);
    const std::size_t at = text.find("\nvoluntary_ctxt_switches:");
    if (at != std::string::npos) sum += std::atof(text.c_str() + at + 25);
  }
  closedir(d);
  return sum;
}

RoadUse roadUse(const std::vector<pid_t> &roots) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, RoadUse> own;  // each process's own CPU and faults
  const double tick = double(sysconf(_SC_CLK_TCK));
  if (DIR *d = opendir("/proc")) {
    while (dirent *e = readdir(d)) {
      const pid_t pid = pid_t(std::atoi(e->d_name));
      if (pid <= 0) continue;
      const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
      const std::size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      // After the name: state ppid ... minflt (10th field) ... utime (14th)
      // stime (15th).
      std::istringstream rest(text.substr(close + 2));
      std::string field;
      std::vector<std::string> fields;
      while (rest >> field && fields.size() < 13) fields.push_back(field);
      if (fields.size() < 13) continue;
      parent[pid] = pid_t(std::atoi(fields[1].c_str()));
      own[pid].cpu = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
      own[pid].faults = std::atof(fields[7].c_str());
    }
    closedir(d);
  }
  RoadUse use;
  for (const auto &[pid, mine] : own) {
    for (pid_t p = pid; p > 1;) {
      if (std::find(roots.begin(), roots.end(), p) != roots.end()) {
        use.cpu += mine.cpu;
        use.sleeps += threadSleeps(pid);
        use.faults += mine.faults;
        break;
      }
      const auto it = parent.find(p);
      if (it == parent.end()) break;
      p = it->second;
    }
  }
  return use;
}

template <typename Fn>
auto inNs(const pgharness::NetnsHost *ns, Fn fn) {
  decltype(fn()) r{};
  std::thread t([&] {
    if (ns) {
      pgharness::NetnsHost::Enter e(*ns);
      r = fn();
    } else {
      r = fn();
    }
  });
  t.join();
  return r;
}

sockaddr_in loop4(uint16_t port, const char *ip = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

bool sendAll(int fd, const void *data, std::size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w, n -= std::size_t(w);
  }
  return true;
}

bool recvAll(int fd, void *data, std::size_t n) {
  char *p = static_cast<char *>(data);
  while (n) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r, n -= std::size_t(r);
  }
  return true;
}

// What the source sends: byte i of every transfer is byte i % 8 of the
// mixed word number i / 8 (a stream that never repeats, so a lost, doubled or
// misplaced piece shows at its offset); the reader compares what it got with
// it and keeps a digest of the bytes it got beside the one expected.
uint64_t patternWord(uint64_t index) {
  uint64_t z = index + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The pattern's bytes [offset, offset + n) into out.
void fillPattern(char *out, uint64_t offset, std::size_t n) {
  while (n) {
    const uint64_t word = patternWord(offset / 8);
    const std::size_t at = std::size_t(offset % 8), k = std::min<std::size_t>(8 - at, n);
    std::memcpy(out, reinterpret_cast<const char *>(&word) + at, k);
    out += k, offset += k, n -= k;
  }
}

// A 64-bit digest of a byte stream fed in pieces of any size (FNV-1a over
// 8-byte words, the last short word padded with zeros): the same bytes give
// the same digest however they were cut.
class StreamDigest {
 public:
  void add(const char *p, std::size_t n) {
    while (n) {
      const std::size_t k = std::min<std::size_t>(8 - m_fill, n);
      std::memcpy(reinterpret_cast<char *>(&m_word) + m_fill, p, k);
      m_fill += k, p += k, n -= k;
      if (m_fill == 8) mix();
    }
  }
  uint64_t value() {
    StreamDigest copy = *this;
    if (copy.m_fill) copy.mix();
    return copy.m_hash;
  }

 private:
  void mix() {
    m_hash = (m_hash ^ m_word) * 0x100000001B3ull;
    m_word = 0, m_fill = 0;
  }
  uint64_t m_hash = 0xCBF29CE484222325ull, m_word = 0;
  std::size_t m_fill = 0;
};

// The digest of the pattern's first n bytes (each size's worked out once).
uint64_t patternDigest(uint64_t n) {
  static std::mutex lock;
  static std::map<uint64_t, uint64_t> known;
  std::lock_guard hold(lock);
  if (const auto it = known.find(n); it != known.end()) return it->second;
  StreamDigest d;
  std::vector<char> buf(1 << 20);
  for (uint64_t at = 0; at < n;) {
    const std::size_t k = std::size_t(std::min<uint64_t>(buf.size(), n - at));
    fillPattern(buf.data(), at, k);
    d.add(buf.data(), k);
    at += k;
  }
  return known[n] = d.value();
}

// The measured run being traced (PG_BENCH_TRACE=2), told when a request
// reaches the source.
std::atomic<pulltrace::Run *> g_sourceTrace{nullptr};

// The source: on each connection one request byte, 'T' + 8-byte count (sends
// that many bytes) or 'E' (echoes until the peer closes).
class Source {
 public:
  Source(const pgharness::NetnsHost *ns, const char *ip = "127.0.0.1") {
    m_fd = inNs(ns, [&] {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a = loop4(0, ip);
      socklen_t len = sizeof a;
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0) return -1;
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
      m_port = ntohs(a.sin_port);
      return fd;
    });
    if (m_fd < 0) throw std::runtime_error("source: cannot listen");
    m_thread = std::thread([this] { run(); });
  }
  ~Source() {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
  }
  uint16_t port() const { return m_port; }

 private:
  void run() {
    while (!m_stop) {
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) {
        if (m_stop) return;
        continue;
      }
      std::thread([c] { serve(c); }).detach();
    }
  }
  static void serve(int c) {
    const int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char kind = 0;
    if (recvAll(c, &kind, 1) && kind == 'T') {
      uint64_t n = 0;
      if (recvAll(c, &n, sizeof n)) {
        if (pulltrace::Run *trace = g_sourceTrace.load()) trace->requested(Clock::now());
        std::vector<char> buf(256 << 10);
        for (uint64_t sent = 0; sent < n;) {
          const std::size_t k = std::min<uint64_t>(n - sent, buf.size());
          fillPattern(buf.data(), sent, k);
          if (!sendAll(c, buf.data(), k)) break;
          sent += k;
        }
      }
    } else if (kind == 'E') {
      char b[64];
      for (;;) {
        const ssize_t r = recv(c, b, sizeof b, 0);
        if (r <= 0 || !sendAll(c, b, std::size_t(r))) break;
      }
    }
    close(c);
  }
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

int connectTo(const pgharness::NetnsHost *ns, const char *ip, uint16_t port) {
  return inNs(ns, [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loop4(port, ip);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  });
}

class Services;

// One way to reach the source: where to connect, from which namespace.
struct Road {
  const pgharness::NetnsHost *ns = nullptr;
  std::string ip = "127.0.0.1";
  uint16_t port = 0;
  const char *cc = nullptr;       // congestion control of the stream, if set
  std::vector<pid_t> procs;       // whose CPU time the road costs
  unsigned conns = 1;             // connections at once
  std::vector<std::string> logs;  // the services' log files (device, client), kept when a run fails
  Services *services = nullptr;   // a tunnel road's services, started afresh between runs
};

// A road that carries no byte for this long has failed (a guard against a
// dead road hanging the whole run, never a timing measure).
constexpr int kStallSeconds = 60;

void stallGuard(int fd) {
  timeval tv{};
  tv.tv_sec = kStallSeconds;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A connection to the road's entry from its namespace, with the road's
// congestion control; -1 when it cannot connect (the error in *error, when
// given).
int connectRoad(const Road &road, int *error = nullptr) {
  return inNs(road.ns, [&] {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (road.cc) setsockopt(s, IPPROTO_TCP, TCP_CONGESTION, road.cc, socklen_t(std::strlen(road.cc)));
    sockaddr_in a = loop4(road.port, road.ip.c_str());
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      if (error) *error = errno;
      close(s);
      return -1;
    }
    return s;
  });
}

// Asks the source at the connection's far end for `bytes` bytes; false
// when the request could not be sent (errno tells why).
bool askForBytes(int fd, uint64_t bytes) {
  char head[9] = {'T'};
  std::memcpy(head + 1, &bytes, 8);
  return sendAll(fd, head, sizeof head);
}

// Seconds to pull bytes from the source through the road. A failure names
// the connection (its index among the road's), how it ended (a stall, the
// far end closing, or the error) and the bytes done of those expected.
// trace: the measured run's record (PG_BENCH_TRACE), or nullptr.
double pull(const Road &road, uint64_t bytes, unsigned index = 0, pulltrace::Run *trace = nullptr,
            std::optional<Clock::time_point> go = {}) {
  const auto start = Clock::now();
  const std::string who = "connection " + std::to_string(index) + " of " + std::to_string(road.conns) + ": ";
  int connectError = 0;
  const int fd = connectRoad(road, &connectError);
  if (fd < 0) throw std::runtime_error(who + "cannot connect: " + std::strerror(connectError));
  pulltrace::Conn *mine = trace ? &trace->conn(index) : nullptr;
  if (mine) mine->connected = trace->since(Clock::now());
  stallGuard(fd);
  if (go) std::this_thread::sleep_until(*go);
  if (!askForBytes(fd, bytes)) {
    const int e = errno;
    close(fd);
    throw std::runtime_error(who + "request not sent: " + std::strerror(e));
  }
  std::vector<char> buf(256 << 10), want(buf.size());
  uint64_t got = 0;
  std::optional<uint64_t> wrongAt;  // the first byte that differs from the source's
  StreamDigest digest;
  std::string how;
  auto last = start;  // when the last byte came
  while (got < bytes) {
    const ssize_t r = recv(fd, buf.data(), buf.size(), 0);
    if (r == 0) {
      how = "closed by the far end";
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      how = errno == EAGAIN || errno == EWOULDBLOCK
                ? "stalled (no byte for " + std::to_string(kStallSeconds) + " s)"
                : std::string("error: ") + std::strerror(errno);
      break;
    }
    digest.add(buf.data(), std::size_t(r));
    if (!wrongAt) {
      fillPattern(want.data(), got, std::size_t(r));
      if (std::memcmp(want.data(), buf.data(), std::size_t(r)) != 0) {
        std::size_t i = 0;
        while (want[i] == buf[i]) ++i;
        wrongAt = got + i;
      }
    }
    got += uint64_t(r);
    last = Clock::now();
    if (mine) {
      if (mine->first < 0) mine->first = trace->since(last);
      trace->arrived(last, uint64_t(r));
    }
  }
  if (mine) mine->last = trace->since(last), mine->bytes = got;
  close(fd);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (got < bytes) {
    const auto now = Clock::now();
    char times[96];
    std::snprintf(times, sizeof times, ", %.1f s after the start, %.1f s after the last byte",
                  std::chrono::duration<double>(now - start).count(),
                  std::chrono::duration<double>(now - last).count());
    throw std::runtime_error(who + how + " after " + std::to_string(got) + " of " + std::to_string(bytes) +
                             " bytes" + times);
  }
  // Every byte came: they must be the source's, in its order, no more.
  if (got > bytes) {
    throw std::runtime_error(who + std::to_string(got) + " bytes came of " + std::to_string(bytes) + " sent");
  }
  const uint64_t digestGot = digest.value(), digestSent = patternDigest(bytes);
  if (wrongAt || digestGot != digestSent) {
    char text[96];
    std::snprintf(text, sizeof text, " (digest %016llx, the source's %016llx)", (unsigned long long)digestGot,
                  (unsigned long long)digestSent);
    throw std::runtime_error(who + "the bytes differ from the source's" +
                             (wrongAt ? " from byte " + std::to_string(*wrongAt) : std::string()) + text);
  }
  return took;
}

// Seconds to pull bytes through the road on road.conns connections at once
// (each its share); throws when any of them is cut short, naming every
// connection that failed.
// preopenMs: the connections connect first and send their requests
// together that long after the start, which the time then counts from
// (PG_BENCH_PREOPEN_MS); 0 sends each request as soon as it connected.
double pullAll(const Road &road, uint64_t bytes, pulltrace::Run *trace = nullptr, unsigned preopenMs = 0) {
  if (road.conns <= 1) return pull(road, bytes, 0, trace);
  auto start = trace ? trace->start() : Clock::now();
  std::optional<Clock::time_point> go;
  if (preopenMs) {
    go = start + std::chrono::milliseconds(preopenMs);
    start = *go;
    if (trace) trace->restart(start);
  }
  std::vector<std::thread> threads;
  std::mutex whyLock;
  std::vector<std::string> why;  // each failed connection's own message
  for (unsigned i = 0; i < road.conns; ++i) {
    threads.emplace_back([&, i] {
      try {
        pull(road, bytes / road.conns, i, trace, go);
      } catch (const std::exception &e) {
        std::lock_guard lock(whyLock);
        why.emplace_back(e.what());
      }
    });
  }
  for (std::thread &t : threads) t.join();
  if (!why.empty()) {
    std::string text =
        "pull: " + std::to_string(why.size()) + " of " + std::to_string(road.conns) + " connections failed";
    for (const std::string &w : why) text += "\n  " + w;
    throw std::runtime_error(text);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of 200 one-byte echoes on one connection, in seconds.
double echo(const Road &road) {
  const int fd = connectTo(road.ns, road.ip.c_str(), road.port);
  if (fd < 0) throw std::runtime_error("echo: cannot connect");
  stallGuard(fd);
  char b = 'E';
  sendAll(fd, &b, 1);
  std::vector<double> t;
  for (int i = 0; i < 200; ++i) {
    const auto s = Clock::now();
    if (!sendAll(fd, &b, 1) || !recvAll(fd, &b, 1)) break;
    t.push_back(std::chrono::duration<double>(Clock::now() - s).count());
  }
  close(fd);
  if (t.size() < 200)
    throw std::runtime_error("echo: cut short after " + std::to_string(t.size()) + " of 200");
  std::nth_element(t.begin(), t.begin() + 100, t.end());
  return t[100];
}

// socat TCP-LISTEN -> the source.
struct Socat {
  explicit Socat(uint16_t target) {
    port = tunnelproc::freePort(nullptr);
    proc.start(
        {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay",
         "TCP:127.0.0.1:" + std::to_string(target) + ",nodelay"},
        nullptr, dir.file("socat.log"));
    if (!tunnelproc::waitListening(nullptr, port)) throw std::runtime_error("socat did not listen");
  }
  pgtest::TempDir dir;
  tunnelproc::ChildProcess proc;
  uint16_t port = 0;
};

// PG_BENCH_INITWND sets both services' session window (Node.InitWnd);
// unset, they run with the service's preset.
std::string nodeWindow() {
  const char *v = std::getenv("PG_BENCH_INITWND");
  return v && std::atoi(v) > 0 ? "(InitWnd){" + std::to_string(std::atoi(v)) + "}" : std::string();
}

// PG_BENCH_CONNECT_TIMEOUT sets both services' Base.ConnectTimeout in
// seconds (10 at least; unset, the kit's 30): how long a session may wait for
// its transfers, which the once-a-second session check measures against the
// last sign of the peer's use.
unsigned connectTimeout() {
  const char *v = std::getenv("PG_BENCH_CONNECT_TIMEOUT");
  return v && std::atoi(v) > 0 ? unsigned(std::atoi(v)) : tunnelproc::HomeOptions{}.connectTimeout;
}

// PG_BENCH_SESSBUF sets both services' session ring (Base.SessBufSize).
unsigned sessBuf() {
  const char *v = std::getenv("PG_BENCH_SESSBUF");
  return v && std::atoi(v) > 0 ? unsigned(std::atoi(v)) : tunnelproc::HomeOptions{}.sessBufSize;
}

// PG_BENCH_WIRE6=1: in the benchmark's own namespace, IPv4 datagrams
// between two ports of the engines' port range (32768-49151; the
// namespace's ephemeral ports move above it) are dropped unless one end is
// a rendezvous server's port, so the loopback services log in over IPv4 but
// reach each other only over ::1. Roads in other namespaces are untouched.
bool g_wire6 = false;
constexpr const char *kWire6Rules =
    "nft 'add table ip wire6' && nft 'add set ip wire6 servers { type inet_service; }' && "
    "nft 'add chain ip wire6 out { type filter hook output priority 0; }' && "
    "nft 'add rule ip wire6 out udp sport 32768-49151 udp dport 32768-49151 udp sport != @servers "
    "udp dport != @servers drop'";

void wire6Setup() {
  std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "50000 60999\n";
  if (std::system(kWire6Rules) != 0) throw std::runtime_error("PG_BENCH_WIRE6: the nft rules failed");
}

void wire6AllowServer(const std::string &addr) {
  const std::string port = addr.substr(addr.rfind(':') + 1);
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      std::system(("nft 'add element ip wire6 servers { " + port + " }'").c_str()) != 0) {
    throw std::runtime_error("PG_BENCH_WIRE6: cannot let the server's port " + addr + " through");
  }
}

// PG_BENCH_LOGS: where the services' logs of a failed run are kept, or
// nullptr (the services then run without their engine logs).
const char *logDir() {
  const char *v = std::getenv("PG_BENCH_LOGS");
  return v && *v ? v : nullptr;
}

// A failed run's services' logs, copied into PG_BENCH_LOGS before the
// homes that hold them go (a fault seen once in hundreds of runs then names
// itself in the engines' own lines).
void keepLogs(const Road &road, const std::string &what) {
  static unsigned kept = 0;
  if (!logDir() || road.logs.empty()) return;
  ++kept;
  std::string tag = what;
  for (char &c : tag) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  for (std::size_t i = 0; i < road.logs.size(); ++i) {
    const std::string to =
        std::string(logDir()) + "/" + tag + "-" + std::to_string(kept) + "-" + std::to_string(i) + ".log";
    std::ifstream in(road.logs[i], std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (in && out && (out << in.rdbuf()))
      std::fprintf(stderr, "bench_forward: kept %s\n", to.c_str());
    else
      std::fprintf(stderr, "bench_forward: could not keep %s as %s\n", road.logs[i].c_str(), to.c_str());
  }
}

// How long the rendezvous servers may live: longer than any run.
constexpr unsigned kServerHours = 12;

// The rendezvous server, a device and a client service; the client's
// connection entry forwards to the source on the device's side.
struct Tunnel {
  Tunnel(const pgharness::NetnsHost *serverNs, const pgharness::NetnsHost *clientNs,
         const std::string &serverIp, const std::string &clientIp, uint16_t target,
         const std::string &targetIp = "127.0.0.1", const std::string &program = {}) {
    tunnelproc::RendezvousOptions rv;
    rv.bind = serverIp;
    rv.inNamespace = serverNs != nullptr;
    // The test server ends itself after its guard time; the impaired wire's
    // GiB road alone runs longer than the kit's preset of ten minutes.
    rv.timeoutSec = kServerHours * 3600;
    server = std::make_unique<tunnelproc::RendezvousProc>(rv, serverNs);
    if (g_wire6 && !serverNs) wire6AllowServer(server->addr());
    tunnelproc::HomeOptions dh;
    dh.server = server->addr();
    dh.bind = serverIp;
    dh.accept = true;
    dh.svrFilter = targetIp + ":" + std::to_string(target);
    dh.node = nodeWindow();
    dh.sessBufSize = sessBuf();
    dh.connectTimeout = connectTimeout();
    dh.logDetail = logDir() != nullptr;
    deviceHome = std::make_unique<tunnelproc::Home>(dh);
    tunnelproc::HomeOptions ch;
    ch.server = server->addr();
    ch.bind = clientIp;
    ch.node = nodeWindow();
    ch.sessBufSize = sessBuf();
    ch.connectTimeout = connectTimeout();
    ch.logDetail = logDir() != nullptr;
    clientHome = std::make_unique<tunnelproc::Home>(ch);
    const bool log = logDir() != nullptr;
    device = std::make_unique<tunnelproc::Runner>("device", serverNs, deviceHome->path(), log, program);
    client = std::make_unique<tunnelproc::Runner>("client", clientNs, clientHome->path(), log, program);
    std::string why;
    if (!device->ok("start " + deviceHome->cfg() + " DEVICE1", &why) ||
        !client->ok("start " + clientHome->cfg() + " CLIENT1", &why) ||
        !device->ok("waitstatus 0 30000", &why) || !client->ok("waitstatus 0 30000", &why)) {
      throw std::runtime_error("tunnel login: " + why);
    }
    const uint16_t local = tunnelproc::freePort(clientNs);
    if (!client->ok("auth DEVICE1 nekot", &why) ||
        !client->ok("add DEVICE1 0 1 " + targetIp + ":" + std::to_string(target) +
                        " 127.0.0.1:" + std::to_string(local),
                    &why)) {
      throw std::runtime_error("tunnel connection entry: " + why);
    }
    port = local;
  }
  // The road through this tunnel: its services' CPU time and logs.
  Road road(const pgharness::NetnsHost *ns) const {
    Road r;
    r.ns = ns;
    r.port = port;
    r.procs = {device->pid(), client->pid()};
    r.logs = {deviceHome->path() + "/runner.log", clientHome->path() + "/runner.log"};
    return r;
  }
  std::unique_ptr<tunnelproc::RendezvousProc> server;
  std::unique_ptr<tunnelproc::Home> deviceHome, clientHome;
  std::unique_ptr<tunnelproc::Runner> device, client;
  uint16_t port = 0;
};

uint64_t g_loopBytes = 0;
bool g_lossy = true;  // PG_BENCH_LOSSY=0 leaves out the impaired wire's roads
// Every declared road with its bytes, for the warm-up.
std::vector<std::pair<Road, uint64_t>> g_roads;

// PG_BENCH_FRESH=N: a tunnel's services are new processes every N measured
// runs (0: one pair for the whole run).
unsigned g_fresh = 0;
// Seconds each new pair took to start and warm up (with the old pair's end).
std::vector<double> g_starts;

// The warm-up of a road: a short transfer (a quarter of its size, at most
// 4 MiB, on its own number of connections) and, on one connection, an echo.
void warmUp(const Road &road, uint64_t bytes) {
  pullAll(road, std::min<uint64_t>(bytes, uint64_t(16) << 20) / 4);
  if (road.conns == 1) echo(road);
}

// What a new pair of loopback services carries on 32 connections before it
// is measured. A pair fresh from its start ran 32 connections at a third of
// its later speed and twice the CPU per GiB on its first 256 MiB, and came
// up to speed over about 1 GiB (its processes still growing their memory);
// runs on a younger pair measure that, not the build.
constexpr uint64_t kSettleBytes = uint64_t(1) << 30;

// One build's tunnel on one wire, shared by its roads (one per number of
// connections, the echo, the impaired wire's sizes). With g_fresh set, the
// pair is replaced every g_fresh measured runs of any of its roads (and
// after a failed run), and each new pair is brought up to speed and warmed
// up on the road about to be measured (outside the timed region; the first
// pair too, so that every pair has the same history): a check of whether a
// pair's own history sets its speed (in runs with the same build on both
// tunnels, one pair each came out 0-11 % apart, the one ahead changing from
// run to run, and fresh pairs did no better). Without, the one pair is
// brought up to speed before the benchmarks. Use from the benchmark's
// thread only.
class Services {
 public:
  // make: starts a pair (throws when it cannot); ns: where the road's
  // connections start; settle: what a new pair carries on 32 connections
  // before it is measured (see kSettleBytes).
  Services(std::function<std::unique_ptr<Tunnel>()> make, const pgharness::NetnsHost *ns, uint64_t settle)
      : m_make(std::move(make)), m_ns(ns), m_settleBytes(settle), m_tunnel(m_make()) {}
  // Brings a new pair up to speed: one connection first, so that the
  // services' session is up before many connections ask at once (32 at
  // once on a pair just started had some closed after 30 s without a
  // byte), then the settling transfer.
  void settle() {
    Road r = road();
    pull(r, uint64_t(1) << 20);
    r.conns = 32;
    if (m_settleBytes) pullAll(r, m_settleBytes);
  }
  // A road through these services (its port, processes and logs follow
  // every new pair).
  Road road() {
    Road r = m_tunnel->road(m_ns);
    r.services = this;
    return r;
  }
  // Before a measured run of the declared road (bytes: its size; name: for
  // the logs of a failed warm-up): a new pair when the current one has
  // served its runs or failed one, warmed up; the road as it now is.
  Road ready(const Road &declared, uint64_t bytes, const std::string &name) {
    if (g_fresh && (!m_tunnel || m_failed || m_served >= g_fresh)) {
      const auto start = Clock::now();
      // The old pair ends before the new one starts; killed, as its
      // rendezvous server goes with it (a clean stop waits on the server).
      if (m_tunnel) {
        m_tunnel->client->kill();
        m_tunnel->device->kill();
      }
      m_tunnel.reset();
      m_tunnel = m_make();
      m_served = 0;
      m_failed = false;
      m_warm = false;
      m_started = start;
    }
    Road r = road();
    r.conns = declared.conns;
    if (!m_warm) {
      try {
        settle();
        warmUp(r, bytes);
      } catch (const std::exception &e) {
        keepLogs(r, name + " warm-up");
        m_failed = true;
        throw std::runtime_error(std::string("warm-up of new services: ") + e.what());
      }
      m_warm = true;
      if (m_started) g_starts.push_back(std::chrono::duration<double>(Clock::now() - *m_started).count());
      m_started.reset();
    }
    ++m_served;
    return r;
  }
  void failed() { m_failed = true; }

 private:
  std::function<std::unique_ptr<Tunnel>()> m_make;
  const pgharness::NetnsHost *m_ns;
  uint64_t m_settleBytes;
  std::unique_ptr<Tunnel> m_tunnel;
  unsigned m_served = 0;
  bool m_warm = g_fresh == 0, m_failed = false;  // unfresh pairs are warmed up before the benchmarks
  std::optional<Clock::time_point> m_started;    // a new pair's start, until it is warm
};

// Every run's figure by road and measure, for the side-by-side table at
// the end; failed runs are counted, not measured.
struct Figures {
  std::vector<double> values;
  unsigned failed = 0;
};
std::map<std::string, Figures> g_throughput, g_roundTrip, g_cpu, g_sleeps;
std::vector<std::string> g_order;

// A failed run: counted in the table, its reason printed whole (the table
// counts failures only), and shown to the benchmark library as a run of
// the time it took with the counter "failed". Not SkipWithError: the
// library (1.7) crashes computing the aggregates when a road's first
// repetition is the one that failed, and the whole table is lost.
void failRun(benchmark::State &state, Figures &figures, const std::string &what, Clock::time_point start,
             const char *error) {
  ++figures.failed;
  std::fprintf(stderr, "bench_forward: a run of %s failed: %s\n", what.c_str(), error);
  state.SetIterationTime(std::max(1e-9, std::chrono::duration<double>(Clock::now() - start).count()));
  state.counters["failed"] = benchmark::Counter(1);
}

// The road to measure into road: through a tunnel, its services made ready
// first; when they cannot be, a failed run (false).
bool prepare(benchmark::State &state, Figures &figures, const std::string &what, const Road &declared,
             uint64_t bytes, const std::string &name, Road &road) {
  try {
    road = declared.services ? declared.services->ready(declared, bytes, name) : declared;
    return true;
  } catch (const std::exception &e) {
    failRun(state, figures, what, Clock::now(), e.what());
    return false;
  }
}

// PG_BENCH_TRACE=1: each measured throughput run's connections timed (see
// PullTrace.h), a line per run on stderr and the medians after the table.
bool g_trace = false, g_traceDetail = false;  // PG_BENCH_TRACE=2: each connection and the rate by slices
// PG_BENCH_PREOPEN_MS=N: in measured runs of several connections, every
// connection is made and its tunnel's transfer opened before the requests
// go out together N ms after the start; the time counts from then (how a
// run starts without the opening of its connections in it).
unsigned g_preopenMs = 0;
pulltrace::Book g_traced;

void throughput(benchmark::State &state, const std::string &name, const Road &declared, uint64_t bytes) {
  for (auto _ : state) {
    Road road;
    if (!prepare(state, g_throughput[name], name + " (throughput)", declared, bytes, name, road)) continue;
    const auto start = Clock::now();
    try {
      const RoadUse use0 = road.procs.empty() ? RoadUse{} : roadUse(road.procs);
      const UdpIn udp0 = road.procs.empty() ? UdpIn{} : udpIn(road.procs[0]);
      std::optional<pulltrace::Run> trace;
      if (g_trace) trace.emplace(road.conns, Clock::now());
      struct SourceTold {  // the source tells the run's trace, until the run ends
        explicit SourceTold(pulltrace::Run *run) { g_sourceTrace = run; }
        ~SourceTold() { g_sourceTrace = nullptr; }
      } told(g_traceDetail ? &*trace : nullptr);
      const double s = pullAll(road, bytes, trace ? &*trace : nullptr, g_preopenMs);
      const RoadUse use1 = road.procs.empty() ? RoadUse{} : roadUse(road.procs);
      const UdpIn udp1 = road.procs.empty() ? UdpIn{} : udpIn(road.procs[0]);
      if (trace) {
        pulltrace::Summary sum = trace->summarise(s);
        sum.udpDrops = udp1.drops - udp0.drops;
        sum.faults = use1.faults - use0.faults;
        pulltrace::print(stderr, name, road.conns, sum);
        if (g_traceDetail) trace->printDetail(stderr);
        g_traced.add(name, sum);
      }
      state.SetIterationTime(s);
      state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6 / s);
      g_throughput[name].values.push_back(double(bytes) / 1e6 / s);
      if (!road.procs.empty()) {
        const double cpu = (use1.cpu - use0.cpu) * double(1ull << 30) / double(bytes);
        state.counters["cpu_s_per_GiB"] = benchmark::Counter(cpu);
        g_cpu[name].values.push_back(cpu);
        const double sleeps = (use1.sleeps - use0.sleeps) * double(1 << 20) / double(bytes);
        state.counters["sleeps_per_MiB"] = benchmark::Counter(sleeps);
        g_sleeps[name].values.push_back(sleeps);
        // Which wire the road's datagrams took, and how many reads of the
        // kernel's they were: a road that leaves its batched IPv4 path shows
        // here (many more datagrams per MiB, or most of them over IPv6).
        const double mib = double(bytes) / double(1 << 20);
        state.counters["udp4_in_per_MiB"] = benchmark::Counter((udp1.v4 - udp0.v4) / mib);
        state.counters["udp6_in_per_MiB"] = benchmark::Counter((udp1.v6 - udp0.v6) / mib);
      }
    } catch (const std::exception &e) {
      failRun(state, g_throughput[name], name + " (throughput)", start, e.what());
      keepLogs(road, name);
      if (road.services) road.services->failed();
    }
  }
}

void roundTrip(benchmark::State &state, const std::string &name, const Road &declared, uint64_t bytes) {
  for (auto _ : state) {
    Road road;
    if (!prepare(state, g_roundTrip[name], name + " (round trip)", declared, bytes, name, road)) continue;
    const auto start = Clock::now();
    try {
      const double s = echo(road);
      state.SetIterationTime(s);
      state.counters["rtt_us"] = benchmark::Counter(s * 1e6);
      g_roundTrip[name].values.push_back(s * 1e6);
    } catch (const std::exception &e) {
      failRun(state, g_roundTrip[name], name + " (round trip)", start, e.what());
      keepLogs(road, name);
      if (road.services) road.services->failed();
    }
  }
}

// "median [min .. max] (n runs, k failed)", or "-" without a run.
std::string cell(const Figures *f, const char *format) {
  if (!f || (f->values.empty() && !f->failed)) return "-";
  std::string out;
  char text[128];
  if (!f->values.empty()) {
    std::vector<double> v = f->values;
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    std::snprintf(text, sizeof text, format, median, v.front(), v.back());
    out = text;
  }
  if (f->failed) {
    std::snprintf(text, sizeof text, " (%zu runs, %u failed)", f->values.size(), f->failed);
  } else {
    std::snprintf(text, sizeof text, " (%zu runs)", f->values.size());
  }
  return out + text;
}

double medianOf(const std::string &name, const std::map<std::string, Figures> &table) {
  const auto it = table.find(name);
  if (it == table.end() || it->second.values.empty()) return 0;
  std::vector<double> v = it->second.values;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The figures side by side: throughput, one-byte round trip and CPU of
// every road, then the tunnel against ssh -L on loopback (per number of
// connections) and TCP BBR on the impaired wire (per size).
void printTable(const std::vector<unsigned> &conns, const std::vector<unsigned> &lossyMb) {
  std::printf("\n%-22s %-40s %-30s %-36s %s\n", "road", "throughput MB/s: median [min .. max]",
              "round trip us: median [min .. max]", "CPU s per GiB: median [min .. max]",
              "thread sleeps per MiB: median [min .. max]");
  auto find = [](const std::map<std::string, Figures> &table, const std::string &name) {
    const auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
  };
  for (const std::string &name : g_order) {
    std::printf("%-22s %-40s %-30s %-36s %s\n", name.c_str(),
                cell(find(g_throughput, name), "%.1f [%.1f .. %.1f]").c_str(),
                cell(find(g_roundTrip, name), "%.0f [%.0f .. %.0f]").c_str(),
                cell(find(g_cpu, name), "%.2f [%.2f .. %.2f]").c_str(),
                cell(find(g_sleeps, name), "%.1f [%.1f .. %.1f]").c_str());
  }
  for (unsigned n : conns) {
    const std::string suffix = n > 1 ? " x" + std::to_string(n) : std::string();
    const double ssh = medianOf("Ssh/loopback" + suffix, g_throughput),
                 tunnel = medianOf("Tunnel/loopback" + suffix, g_throughput);
    const double base = medianOf("TunnelBase/loopback" + suffix, g_throughput);
    if (ssh > 0 && tunnel > 0)
      std::printf("tunnel / ssh -L throughput on loopback, %u connection(s): %.2f\n", n, tunnel / ssh);
    if (ssh > 0 && base > 0)
      std::printf("base tunnel / ssh -L throughput on loopback, %u connection(s): %.2f\n", n, base / ssh);
  }
  for (unsigned mb : lossyMb) {
    const std::string suffix = " " + std::to_string(mb) + "MB";
    const double bbr = medianOf("TcpBbr/lossy" + suffix, g_throughput),
                 lossy = medianOf("Tunnel/lossy" + suffix, g_throughput);
    const double base = medianOf("TunnelBase/lossy" + suffix, g_throughput);
    if (bbr > 0 && lossy > 0)
      std::printf("tunnel / TCP BBR throughput on the impaired wire, %u MB: %.2f\n", mb, lossy / bbr);
    if (bbr > 0 && base > 0)
      std::printf("base tunnel / TCP BBR throughput on the impaired wire, %u MB: %.2f\n", mb, base / bbr);
  }
  const double direct = medianOf("Direct/loopback", g_roundTrip);
  const double sshRtt = medianOf("Ssh/loopback", g_roundTrip),
               tunnelRtt = medianOf("Tunnel/loopback", g_roundTrip);
  const double baseRtt = medianOf("TunnelBase/loopback", g_roundTrip);
  if (direct > 0 && sshRtt > 0 && tunnelRtt > 0) {
    std::printf("added round trip over direct: ssh -L %.0f us, tunnel %.0f us", sshRtt - direct,
                tunnelRtt - direct);
    if (baseRtt > 0) std::printf(", base tunnel %.0f us", baseRtt - direct);
    std::printf("\n");
  }
  const double sshCpu = medianOf("Ssh/loopback", g_cpu), tunnelCpu = medianOf("Tunnel/loopback", g_cpu),
               baseCpu = medianOf("TunnelBase/loopback", g_cpu);
  if (sshCpu > 0 && tunnelCpu > 0) {
    std::printf("CPU per forwarded GiB: ssh -L %.2f s, tunnel %.2f s", sshCpu, tunnelCpu);
    if (baseCpu > 0) std::printf(", base tunnel %.2f s", baseCpu);
    std::printf("\n");
  }
  const double sshSleeps = medianOf("Ssh/loopback", g_sleeps),
               tunnelSleeps = medianOf("Tunnel/loopback", g_sleeps),
               baseSleeps = medianOf("TunnelBase/loopback", g_sleeps);
  if (sshSleeps > 0 && tunnelSleeps > 0) {
    std::printf("thread sleeps per forwarded MiB: ssh -L %.1f, tunnel %.1f", sshSleeps, tunnelSleeps);
    if (baseSleeps > 0) std::printf(", base tunnel %.1f", baseSleeps);
    std::printf("\n");
  }
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

double least(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}
double most(const std::vector<double> &v) {
  return *std::max_element(v.begin(), v.end());
}

void declare(const std::string &name, const Road &road, uint64_t bytes, bool echoes = true) {
  g_roads.emplace_back(road, bytes);
  g_order.push_back(name);
  benchmark::RegisterBenchmark((name + "/Throughput").c_str(),
                               [name, road, bytes](benchmark::State &s) { throughput(s, name, road, bytes); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", least)
      ->ComputeStatistics("max", most);
  if (!echoes) return;
  benchmark::RegisterBenchmark((name + "/RoundTrip").c_str(),
                               [name, road, bytes](benchmark::State &s) { roundTrip(s, name, road, bytes); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->ComputeStatistics("min", least)
      ->ComputeStatistics("max", most);
}

// Declares a road once per number of connections ("name xN" beyond one);
// only the single connection's road times echoes.
void declareConns(const std::string &name, Road road, uint64_t bytes, const std::vector<unsigned> &conns) {
  for (unsigned n : conns) {
    road.conns = n;
    declare(n > 1 ? name + " x" + std::to_string(n) : name, road, bytes, n == 1);
  }
}

}  // namespace

// The half-close probe (PG_BENCH_HALFCLOSE): one connection asks for
// bytes and shuts its writing side, right after its request (closeAt 0) or
// once closeAt bytes came, and reads on. Whole: every byte, the source's,
// then the end of the stream (not a reset, not a stall). Empty when whole,
// else what happened.
std::string halfCloseRun(const Road &road, uint64_t bytes, uint64_t closeAt) {
  const int fd = connectRoad(road);
  if (fd < 0) return "cannot connect";
  stallGuard(fd);
  if (!askForBytes(fd, bytes)) {
    close(fd);
    return "request not sent";
  }
  bool shut = false;
  if (closeAt == 0) shut = shutdown(fd, SHUT_WR) == 0;
  std::vector<char> buf(256 << 10), want(buf.size());
  uint64_t got = 0;
  std::optional<uint64_t> wrongAt;
  std::string how;
  for (;;) {
    const ssize_t r = recv(fd, buf.data(), buf.size(), 0);
    if (r == 0) {
      how = "end";
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      how = errno == EAGAIN || errno == EWOULDBLOCK ? "stall" : std::strerror(errno);
      break;
    }
    if (!wrongAt && got + uint64_t(r) <= bytes) {
      fillPattern(want.data(), got, std::size_t(r));
      if (std::memcmp(want.data(), buf.data(), std::size_t(r)) != 0) wrongAt = got;
    }
    got += uint64_t(r);
    if (!shut && got >= closeAt) shut = shutdown(fd, SHUT_WR) == 0;
  }
  close(fd);
  if (got == bytes && !wrongAt && how == "end") return {};
  return std::to_string(got) + " bytes, " + how +
         (wrongAt ? ", wrong bytes from " + std::to_string(*wrongAt) : "");
}

// Runs the probe `runs` times per variant on the road; prints the count of
// whole runs and the first failures.
void halfCloseProbe(const std::string &name, const Road &road, uint64_t bytes, unsigned runs) {
  for (const uint64_t closeAt : {uint64_t(0), uint64_t(1) << 20}) {
    unsigned whole = 0;
    std::vector<std::string> failures;
    for (unsigned i = 0; i < runs; ++i) {
      const std::string why = halfCloseRun(road, bytes, closeAt);
      if (why.empty())
        ++whole;
      else if (failures.size() < 3)
        failures.push_back(why);
    }
    std::printf("half-close probe, %s, %s, %llu MiB: whole %u of %u", name.c_str(),
                closeAt ? "after the first MiB" : "after the request", (unsigned long long)(bytes >> 20),
                whole, runs);
    for (const std::string &f : failures) std::printf("; %s", f.c_str());
    std::printf("\n");
    std::fflush(stdout);
  }
}

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5", mix = "--benchmark_enable_random_interleaving=true",
              agg = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps.data(), mix.data(), agg.data()});
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  g_loopBytes = envMb("PG_BENCH_MB", 64);
  const std::vector<unsigned> conns = envList("PG_BENCH_CONNS", "1,8,32");
  const std::vector<unsigned> lossyMb = envList("PG_BENCH_LOSSY_MB", "4,16");
  const char *lossy = std::getenv("PG_BENCH_LOSSY");
  g_lossy = !(lossy && std::strcmp(lossy, "0") == 0);
  if (const char *trace = std::getenv("PG_BENCH_TRACE")) {
    g_trace = std::strcmp(trace, "1") == 0 || std::strcmp(trace, "2") == 0;
    g_traceDetail = std::strcmp(trace, "2") == 0;
  }
  if (const char *pre = std::getenv("PG_BENCH_PREOPEN_MS"); pre && std::atoi(pre) > 0)
    g_preopenMs = unsigned(std::atoi(pre));
  if (const char *fresh = std::getenv("PG_BENCH_FRESH"); fresh && *fresh)
    g_fresh = unsigned(std::max(0, std::atoi(fresh)));

  std::unique_ptr<Source> source, farSource;
  std::unique_ptr<Socat> socat;
  std::unique_ptr<Ssh> ssh;
  std::unique_ptr<Services> tunnel, lossyTunnel, baseTunnel, baseLossyTunnel;
  const char *baseRunner = std::getenv("PG_BENCH_RUNNER_BASE");
  std::unique_ptr<pgharness::ImpairWire> wire;
  try {
    pgharness::isolateProcessNetwork();
    const char *wire6 = std::getenv("PG_BENCH_WIRE6");
    g_wire6 = wire6 && std::strcmp(wire6, "1") == 0;
    if (g_wire6) wire6Setup();
    source = std::make_unique<Source>(nullptr);
    socat = std::make_unique<Socat>(source->port());
    ssh = std::make_unique<Ssh>(source->port());
    declare("Direct/loopback", Road{nullptr, "127.0.0.1", source->port()}, g_loopBytes);
    declare("Socat/loopback", Road{nullptr, "127.0.0.1", socat->port, nullptr, {socat->proc.pid()}},
            g_loopBytes);
    declareConns("Ssh/loopback",
                 Road{nullptr, "127.0.0.1", ssh->port, nullptr, {ssh->ssh.pid(), ssh->sshd.pid()}},
                 g_loopBytes, conns);

    if (g_lossy) {
      pgharness::ImpairConfig ic;
      ic.seed = 45;
      ic.loss = 0.05;
      ic.delayMs = 20;
      wire = std::make_unique<pgharness::ImpairWire>();
      wire->start(ic);
      farSource = std::make_unique<Source>(&wire->hostA(), pgharness::ImpairWire::kIpA);
      for (std::size_t i = 0; i < lossyMb.size(); ++i) {
        declare("TcpBbr/lossy " + std::to_string(lossyMb[i]) + "MB",
                Road{&wire->hostB(), pgharness::ImpairWire::kIpA, farSource->port(), "bbr"},
                uint64_t(lossyMb[i]) << 20, i == 0);
      }
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_forward: cannot set up: %s\n", e.what());
    return 1;
  }
  // One build's services on a wire (program: another build's runner, or
  // empty for this one's).
  auto loopServices = [&](const std::string &program) {
    const uint16_t target = source->port();
    return std::make_unique<Services>(
        [target, program] {
          return std::make_unique<Tunnel>(nullptr, nullptr, "127.0.0.1", "127.0.0.1", target, "127.0.0.1",
                                          program);
        },
        nullptr, kSettleBytes);
  };
  auto lossyServices = [&](const std::string &program) {
    const pgharness::NetnsHost *a = &wire->hostA(), *b = &wire->hostB();
    const uint16_t target = farSource->port();
    return std::make_unique<Services>(
        [a, b, target, program] {
          return std::make_unique<Tunnel>(a, b, pgharness::ImpairWire::kIpA, pgharness::ImpairWire::kIpB,
                                          target, pgharness::ImpairWire::kIpA, program);
        },
        b, 0);  // the impaired wire, not the processes, sets its speed
  };
  try {
    tunnel = loopServices({});
    declareConns("Tunnel/loopback", tunnel->road(), g_loopBytes, conns);
    if (g_lossy) {
      lossyTunnel = lossyServices({});
      for (std::size_t i = 0; i < lossyMb.size(); ++i) {
        declare("Tunnel/lossy " + std::to_string(lossyMb[i]) + "MB", lossyTunnel->road(),
                uint64_t(lossyMb[i]) << 20, i == 0);
      }
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_forward: the tunnel is left out: %s\n", e.what());
    tunnel.reset();
    lossyTunnel.reset();
  }
  if (baseRunner && *baseRunner) {
    try {
      baseTunnel = loopServices(baseRunner);
      declareConns("TunnelBase/loopback", baseTunnel->road(), g_loopBytes, conns);
      if (g_lossy) {
        baseLossyTunnel = lossyServices(baseRunner);
        for (std::size_t i = 0; i < lossyMb.size(); ++i) {
          declare("TunnelBase/lossy " + std::to_string(lossyMb[i]) + "MB", baseLossyTunnel->road(),
                  uint64_t(lossyMb[i]) << 20, i == 0);
        }
      }
    } catch (const std::exception &e) {
      std::fprintf(stderr, "bench_forward: the base build's tunnel is left out: %s\n", e.what());
      baseTunnel.reset();
      baseLossyTunnel.reset();
    }
  }
  // Warm-up: the tunnel's pairs brought up to speed, then one transfer (of
  // the smallest size) and one echo run on every road before anything is
  // measured (when the services start afresh, all of it after each start
  // instead).
  if (!g_fresh) {
    const std::pair<Services *, const char *> pairs[] = {{tunnel.get(), "Tunnel/loopback"},
                                                         {lossyTunnel.get(), "Tunnel/lossy"},
                                                         {baseTunnel.get(), "TunnelBase/loopback"},
                                                         {baseLossyTunnel.get(), "TunnelBase/lossy"}};
    for (const auto &[s, name] : pairs) {
      try {
        if (s) s->settle();
      } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_forward: warm-up failed on the services of %s: %s\n", name, e.what());
      }
    }
  }
  for (std::size_t i = 0; i < g_roads.size(); ++i) {
    const auto &[road, bytes] = g_roads[i];
    if (road.services && g_fresh) continue;
    try {
      warmUp(road, bytes);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "bench_forward: warm-up failed on %s: %s\n", g_order[i].c_str(), e.what());
    }
  }
  // PG_BENCH_HALFCLOSE=N[,M]: the half-close probe (PG_BENCH_HALFCLOSE_MB,
  // default 64) N times per variant on the loopback roads (the source
  // itself, socat, ssh -L, the tunnel) and M times on the impaired wire
  // (TCP with BBR, the tunnel), before the benchmarks.
  if (const std::vector<unsigned> probe = envList("PG_BENCH_HALFCLOSE", ""); !probe.empty() && probe[0]) {
    const uint64_t bytes = envMb("PG_BENCH_HALFCLOSE_MB", 64);
    halfCloseProbe("Direct/loopback", Road{nullptr, "127.0.0.1", source->port()}, bytes, probe[0]);
    halfCloseProbe("Socat/loopback", Road{nullptr, "127.0.0.1", socat->port}, bytes, probe[0]);
    halfCloseProbe("Ssh/loopback", Road{nullptr, "127.0.0.1", ssh->port}, bytes, probe[0]);
    if (tunnel) halfCloseProbe("Tunnel/loopback", tunnel->road(), bytes, probe[0]);
    if (baseTunnel) halfCloseProbe("TunnelBase/loopback", baseTunnel->road(), bytes, probe[0]);
    const unsigned lossyRuns = probe.size() > 1 ? probe[1] : 0;
    if (g_lossy && lossyRuns) {
      halfCloseProbe("TcpBbr/lossy",
                     Road{&wire->hostB(), pgharness::ImpairWire::kIpA, farSource->port(), "bbr"}, bytes,
                     lossyRuns);
      if (lossyTunnel) halfCloseProbe("Tunnel/lossy", lossyTunnel->road(), bytes, lossyRuns);
      if (baseLossyTunnel) halfCloseProbe("TunnelBase/lossy", baseLossyTunnel->road(), bytes, lossyRuns);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  printTable(conns, g_lossy ? lossyMb : std::vector<unsigned>{});
  if (g_trace) g_traced.printMedians(stdout);
  if (wire) {
    const pgharness::ImpairRelay::Stats st = wire->stats();
    std::printf("impaired wire: %llu datagrams up (%llu lost), %llu down (%llu lost)\n",
                (unsigned long long)st.up.pushed, (unsigned long long)st.up.dropped,
                (unsigned long long)st.down.pushed, (unsigned long long)st.down.dropped);
  }
  if (!g_starts.empty()) {
    std::vector<double> v = g_starts;
    std::sort(v.begin(), v.end());
    std::printf(
        "tunnel services started afresh %zu times: start and warm-up %.2f s [%.2f .. %.2f], %.0f s in all\n",
        v.size(), v[v.size() / 2], v.front(), v.back(), std::accumulate(v.begin(), v.end(), 0.0));
  }
  baseLossyTunnel.reset();
  baseTunnel.reset();
  lossyTunnel.reset();
  tunnel.reset();
  ssh.reset();
  socat.reset();
  farSource.reset();
  source.reset();
  if (wire) wire->stop();
  benchmark::Shutdown();
  return 0;
}
