// How forwarded streams end, counted per case on one road (a by-hand probe,
// not run by CI; needs root for its network namespace):
//
//   probe_stream_end ROAD [RUNS]
//
// ROAD is "direct" (the source itself), "ssh" (ssh -L to a private sshd on
// 127.0.0.1), or "tunnel" (the rendezvous server, a device and a client
// service; PG_PROBE_DEVICE_RUNNER and PG_PROBE_CLIENT_RUNNER name another
// build of the service runner for that side, such as an older engine's,
// else this build's). The process runs in a network namespace of its own
// with only loopback, so several roads run side by side without meeting.
// RUNS (default 3) is the runs per case; PG_PROBE_MIB (default 64) the
// size of the long streams; PG_PROBE_CASES a comma list of the cases to run
// (default all); PG_PROBE_LOGS=DIR keeps both services' logs there.
//
// Each run of a case ends as one of: whole (every byte at its place, then
// an orderly end), short (fewer bytes, then an orderly end: data lost
// silently), reset (an error, such as ECONNRESET, after the bytes counted),
// stalled (nothing for kStallSeconds, or no end by then). The line of a case
// gives the counts and the longest time a run took.
//
// The cases (the source answers by the request line its client sends):
//   plain-close   a request without a half-close; the source sends the long
//                 answer and closes its socket (an older client's request)
//   plain-shut    the same, the source shutting its writing side and then
//                 reading to the client's end
//   upload-close  the client sends the long upload and closes its socket
//                 without reading; counted at the source
//   upload-slow   a 1 MiB upload, ended by the client's close, that the
//                 source reads at 64 KiB/s; counted at the source
//   half-slow     the client half-closes after its request and reads a
//                 1 MiB answer at 64 KiB/s
//   pause         a request without a half-close; the client reads 1 MiB
//                 of the long answer, pauses kPauseSeconds, reads on
//   half-pause    the same after a half-close
//   upload-cut    the source answers 4 MiB and shuts while the client still
//                 uploads; the client reads slowly: the answer is counted
//   held-quiet    the client half-closes after its request; the source
//                 answers only after the request's end (nothing moves)
//   held-70       70 such connections, then a plain request for the long
//                 answer: that request is counted (the 70 are told apart)
//   held-70-close the same with 70 connections that close their sockets
//                 once their requests reached the source

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Netns.h"
#include "SshForward.h"
#include "TunnelProcKit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStallSeconds = 40;  // past every held end's bound and drain
constexpr int kPauseSeconds = 15;  // past the held-end bound (10 s)
constexpr uint64_t kSlowBytes = 1 << 20;
constexpr uint64_t kSlowRate = 64 << 10;  // bytes a second
constexpr uint64_t kCutBytes = 4 << 20;
constexpr unsigned kHeld = 70;

// The byte at offset i of every stream: it never repeats within 4 GiB at
// the same place, so a byte at a wrong place shows.
inline char patternAt(uint64_t i) {
  return char((i * 0x9E3779B1u) >> 24 ^ (i >> 11));
}

void fillPattern(char *buf, uint64_t from, size_t n) {
  for (size_t k = 0; k < n; ++k) buf[k] = patternAt(from + k);
}

// An end as read: 0 orderly, an errno, or kStalled.
constexpr int kStalled = -1;

struct Read {
  uint64_t bytes = 0;
  bool inPlace = true;  // every byte the pattern's at its offset
  int end = kStalled;
};

// Reads to the end (or until stalled), checking the pattern; rate: bytes a
// second at most (0: as fast as it comes); pauseAt/pauseSec: one pause.
Read readStream(int fd, uint64_t rate = 0, uint64_t pauseAt = UINT64_MAX, int pauseSec = 0) {
  Read r;
  std::vector<char> buf(rate ? std::max<uint64_t>(rate / 16, 1024) : 256 << 10);
  auto last = Clock::now();
  const auto start = last;
  bool paused = false;
  for (;;) {
    if (!paused && r.bytes >= pauseAt) {
      std::this_thread::sleep_for(std::chrono::seconds(pauseSec));
      paused = true;
      last = Clock::now();
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) {
      r.end = errno;
      return r;
    }
    if (ready <= 0) {
      if (Clock::now() - last > std::chrono::seconds(kStallSeconds)) return r;
      continue;
    }
    size_t want = buf.size();
    if (!paused && pauseAt != UINT64_MAX) want = size_t(std::min<uint64_t>(want, pauseAt - r.bytes));
    const ssize_t n = recv(fd, buf.data(), std::max<size_t>(want, 1), 0);
    if (n == 0) {
      r.end = 0;
      return r;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      r.end = errno;
      return r;
    }
    for (ssize_t k = 0; k < n && r.inPlace; ++k)
      r.inPlace = buf[size_t(k)] == patternAt(r.bytes + uint64_t(k));
    r.bytes += uint64_t(n);
    last = Clock::now();
    if (rate) {
      const auto due = start + std::chrono::microseconds(r.bytes * 1000000 / rate);
      std::this_thread::sleep_until(due);
    }
  }
}

// Sends n pattern bytes; false on an error or when nothing went for the
// stall time.
bool sendStream(int fd, uint64_t n, const std::atomic<bool> *stop = nullptr) {
  std::vector<char> buf(256 << 10);
  uint64_t sent = 0;
  auto last = Clock::now();
  while (sent < n) {
    if (stop && *stop) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, 200);
    if (ready <= 0) {
      if (Clock::now() - last > std::chrono::seconds(kStallSeconds)) return false;
      continue;
    }
    const size_t chunk = size_t(std::min<uint64_t>(buf.size(), n - sent));
    fillPattern(buf.data(), sent, chunk);
    const ssize_t k = send(fd, buf.data(), chunk, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += uint64_t(k);
    last = Clock::now();
  }
  return true;
}

bool sendText(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t k = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    done += size_t(k);
  }
  return true;
}

int connectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The source on 127.0.0.1: a thread per connection, answering by its
// request line "VERB BYTES ID\n":
//   close   sends BYTES and closes its socket
//   shut    sends BYTES, shuts its writing side, reads to the client's end
//   serve   the same (the answer for the readers)
//   sink    reads the upload to its end; BYTES: its rate (0: at once)
//   wait    reads to the request's end, then sends BYTES and closes
// What a sink read is kept by ID.
class Source {
 public:
  Source() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(m_fd, 256) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      throw std::runtime_error("source: cannot listen");
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { acceptLoop(); });
  }
  ~Source() {
    m_stop = true;
    m_thread.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(m_mutex);
      for (int c : m_conns) shutdown(c, SHUT_RDWR);
      workers.swap(m_workers);
    }
    for (std::thread &t : workers) t.join();
    close(m_fd);
  }
  uint16_t port() const { return m_port; }
  // What the sink of id read, once it ended (or stalled).
  bool sunk(const std::string &id, Read &out, int guardSec) {
    const auto until = Clock::now() + std::chrono::seconds(guardSec);
    std::unique_lock lock(m_mutex);
    return m_cv.wait_until(lock, until, [&] {
      auto it = m_sinks.find(id);
      if (it == m_sinks.end()) return false;
      out = it->second;
      return true;
    });
  }
  unsigned waiting() const { return m_waiting; }

 private:
  void acceptLoop() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(m_mutex);
      m_conns.push_back(c);
      m_workers.emplace_back([this, c] {
        serve(c);
        std::lock_guard lock(m_mutex);
        m_conns.erase(std::find(m_conns.begin(), m_conns.end(), c));
        close(c);
      });
    }
  }
  void serve(int c) {
    std::string line;
    char ch = 0;
    while (line.size() < 200 && line.find('\n') == std::string::npos && recv(c, &ch, 1, 0) == 1) line += ch;
    std::istringstream words(line);
    std::string verb, id;
    uint64_t bytes = 0;
    if (!(words >> verb >> bytes >> id)) return;
    if (verb == "close") {
      sendStream(c, bytes, &m_stop);
    } else if (verb == "shut" || verb == "serve") {
      if (sendStream(c, bytes, &m_stop)) shutdown(c, SHUT_WR);
      readStream(c);
    } else if (verb == "sink") {
      const Read r = readStream(c, bytes);
      std::lock_guard lock(m_mutex);
      m_sinks[id] = r;
      m_cv.notify_all();
    } else if (verb == "wait") {
      ++m_waiting;
      if (readStream(c).end == 0) sendStream(c, bytes, &m_stop);
    }
  }

  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<unsigned> m_waiting{0};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<int> m_conns;
  std::vector<std::thread> m_workers;
  std::map<std::string, Read> m_sinks;
  std::thread m_thread;
};

std::string envText(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// The rendezvous server, a device and a client service, each side of the
// build named for it; both carry the client's shipped session settings (a
// paused reader keeps its stream; held ends bounded at 10 s).
struct Tunnel {
  explicit Tunnel(uint16_t target) {
    tunnelproc::RendezvousOptions rv;
    rv.timeoutSec = 4 * 3600;
    server = std::make_unique<tunnelproc::RendezvousProc>(rv, nullptr);
    const char *session = "(Session){(BlockedTimeout){0}(HeldEndTimeout){10}}";
    tunnelproc::HomeOptions dh;
    dh.server = server->addr();
    dh.accept = true;
    dh.svrFilter = "127.0.0.1:" + std::to_string(target);
    dh.extra = session;
    dh.logDetail = true;
    deviceHome = std::make_unique<tunnelproc::Home>(dh);
    tunnelproc::HomeOptions ch;
    ch.server = server->addr();
    ch.extra = session;
    ch.logDetail = true;
    clientHome = std::make_unique<tunnelproc::Home>(ch);
    device = std::make_unique<tunnelproc::Runner>("device", nullptr, deviceHome->path(), true,
                                                  envText("PG_PROBE_DEVICE_RUNNER"));
    client = std::make_unique<tunnelproc::Runner>("client", nullptr, clientHome->path(), true,
                                                  envText("PG_PROBE_CLIENT_RUNNER"));
    std::string why;
    if (!device->ok("start " + deviceHome->cfg() + " DEVICE1", &why) ||
        !client->ok("start " + clientHome->cfg() + " CLIENT1", &why) ||
        !device->ok("waitstatus 0 30000", &why) || !client->ok("waitstatus 0 30000", &why)) {
      throw std::runtime_error("tunnel login: " + why);
    }
    port = tunnelproc::freePort(nullptr);
    if (!client->ok("auth DEVICE1 nekot", &why) ||
        !client->ok(
            "add DEVICE1 0 1 127.0.0.1:" + std::to_string(target) + " 127.0.0.1:" + std::to_string(port),
            &why)) {
      throw std::runtime_error("tunnel connection entry: " + why);
    }
  }
  void keepLogs(const std::string &dir) const {
    std::filesystem::create_directories(dir);
    std::error_code ec;
    std::filesystem::copy_file(deviceHome->path() + "/runner.log", dir + "/device.log",
                               std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::copy_file(clientHome->path() + "/runner.log", dir + "/client.log",
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  std::unique_ptr<tunnelproc::RendezvousProc> server;
  std::unique_ptr<tunnelproc::Home> deviceHome, clientHome;
  std::unique_ptr<tunnelproc::Runner> device, client;
  uint16_t port = 0;
};

enum Kind { kWhole, kShort, kReset, kStall, kKinds };
const char *const kKindNames[kKinds] = {"whole", "short", "reset", "stalled"};

struct Outcome {
  Kind kind = kStall;
  std::string note;  // what a run that was not whole read
};

Outcome judge(const Read &r, uint64_t expected) {
  Outcome o;
  if (r.end == kStalled)
    o.kind = kStall;
  else if (r.end != 0)
    o.kind = kReset;
  else
    o.kind = r.bytes == expected && r.inPlace ? kWhole : kShort;
  if (o.kind != kWhole) {
    o.note = std::to_string(r.bytes) + " of " + std::to_string(expected) + " bytes" +
             (r.inPlace ? "" : ", a byte out of place") +
             (r.end > 0 ? std::string(", ") + std::strerror(r.end) : "");
  }
  return o;
}

struct Context {
  Source &source;
  uint16_t port;  // the road's entry
  uint64_t longBytes;
  unsigned next = 0;
  std::string id() { return "c" + std::to_string(++next); }
};

// Connects and sends the request line; -1 when it cannot.
int ask(Context &c, const std::string &verb, uint64_t bytes, const std::string &id) {
  const int fd = connectTo(c.port);
  if (fd >= 0 && sendText(fd, verb + " " + std::to_string(bytes) + " " + id + "\n")) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

Outcome failedToAsk() {
  Outcome o;
  o.kind = kReset;
  o.note = "the connection or its request failed";
  return o;
}

Outcome readAnswer(Context &c, const std::string &verb, uint64_t bytes, bool halfClose, uint64_t rate = 0,
                   uint64_t pauseAt = UINT64_MAX) {
  const int fd = ask(c, verb, bytes, c.id());
  if (fd < 0) return failedToAsk();
  if (halfClose) shutdown(fd, SHUT_WR);
  const Read r = readStream(fd, rate, pauseAt, kPauseSeconds);
  close(fd);
  return judge(r, bytes);
}

Outcome upload(Context &c, uint64_t bytes, uint64_t rate) {
  const std::string id = c.id();
  // The sink reads its request line first: the upload follows it.
  const int fd = ask(c, "sink", rate, id);
  if (fd < 0) return failedToAsk();
  const bool sent = sendStream(fd, bytes);
  close(fd);
  Read r;
  if (!c.source.sunk(id, r, kStallSeconds + int(rate ? bytes / rate : 0) + 5)) {
    Outcome o;
    o.note = "the source read no end" + std::string(sent ? "" : " (the send failed)");
    return o;
  }
  return judge(r, bytes);
}

Outcome uploadCut(Context &c) {
  const int fd = ask(c, "serve", kCutBytes, c.id());
  if (fd < 0) return failedToAsk();
  std::atomic<bool> done{false};
  std::thread writer([&] { sendStream(fd, UINT64_MAX, &done); });
  const Read r = readStream(fd, 4 << 20);
  done = true;
  shutdown(fd, SHUT_RDWR);
  writer.join();
  close(fd);
  return judge(r, kCutBytes);
}

// closeWhole: each of the 70 closes its socket after its request (as an
// upload ended by its close), else shuts its writing side and reads on.
Outcome heldSeventy(Context &c, std::string &side, bool closeWhole) {
  const unsigned before = c.source.waiting();
  std::vector<int> held;
  unsigned opened = 0;
  for (unsigned k = 0; k < kHeld; ++k) {
    const int fd = ask(c, "wait", 64 << 10, c.id());
    if (fd < 0) break;
    ++opened;
    if (closeWhole) {
      // Closed once the source has its request: a caller that closed
      // before the forward port took its connection is refused as one
      // whose owner it cannot tell, and never held.
      const auto seen = Clock::now() + std::chrono::seconds(5);
      while (c.source.waiting() - before < opened && Clock::now() < seen)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      close(fd);
      continue;
    }
    shutdown(fd, SHUT_WR);
    held.push_back(fd);
  }
  // Bounded: the source sees them come (or not).
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (c.source.waiting() - before < opened && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const unsigned reached = c.source.waiting() - before;
  const Outcome o = readAnswer(c, "close", c.longBytes, false);
  unsigned counts[kKinds] = {};
  std::vector<std::thread> readers;
  std::mutex m;
  for (int fd : held) {
    readers.emplace_back([&, fd] {
      const Kind k = judge(readStream(fd), 64 << 10).kind;
      std::lock_guard lock(m);
      ++counts[k];
    });
  }
  for (std::thread &t : readers) t.join();
  for (int fd : held) close(fd);
  side = std::to_string(opened) + " opened, " + std::to_string(reached) + " reached the source";
  if (closeWhole) return o;
  side += "; they ended";
  for (int k = 0; k < kKinds; ++k) side += " " + std::string(kKindNames[k]) + " " + std::to_string(counts[k]);
  return o;
}

struct Case {
  const char *name;
  std::function<Outcome(Context &, std::string &)> run;
};

std::vector<Case> cases() {
  return {
      {"plain-close", [](Context &c, std::string &) { return readAnswer(c, "close", c.longBytes, false); }},
      {"plain-shut", [](Context &c, std::string &) { return readAnswer(c, "shut", c.longBytes, false); }},
      {"upload-close", [](Context &c, std::string &) { return upload(c, c.longBytes, 0); }},
      {"upload-slow", [](Context &c, std::string &) { return upload(c, kSlowBytes, kSlowRate); }},
      {"half-slow",
       [](Context &c, std::string &) { return readAnswer(c, "serve", kSlowBytes, true, kSlowRate); }},
      {"pause",
       [](Context &c, std::string &) { return readAnswer(c, "serve", c.longBytes, false, 0, 1 << 20); }},
      {"half-pause",
       [](Context &c, std::string &) { return readAnswer(c, "serve", c.longBytes, true, 0, 1 << 20); }},
      {"upload-cut", [](Context &c, std::string &) { return uploadCut(c); }},
      {"held-quiet", [](Context &c, std::string &) { return readAnswer(c, "wait", 64 << 10, true); }},
      {"held-70", [](Context &c, std::string &side) { return heldSeventy(c, side, false); }},
      {"held-70-close", [](Context &c, std::string &side) { return heldSeventy(c, side, true); }},
  };
}

bool wanted(const std::string &name) {
  const std::string list = envText("PG_PROBE_CASES");
  if (list.empty()) return true;
  return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: probe_stream_end direct|ssh|tunnel [RUNS]\n");
    return 2;
  }
  const std::string road = argv[1];
  const unsigned runs = argc > 2 ? unsigned(std::max(1, std::atoi(argv[2]))) : 3;
  const std::string mib = envText("PG_PROBE_MIB");
  const uint64_t longBytes = uint64_t(mib.empty() ? 64 : std::max(1, std::atoi(mib.c_str()))) << 20;
  try {
    pgharness::isolateProcessNetworkPrivately();
    Source source;
    std::unique_ptr<Ssh> ssh;
    std::unique_ptr<Tunnel> tunnel;
    uint16_t port = source.port();
    if (road == "ssh") {
      ssh = std::make_unique<Ssh>(source.port());
      port = ssh->port;
    } else if (road == "tunnel") {
      tunnel = std::make_unique<Tunnel>(source.port());
      port = tunnel->port;
    } else if (road != "direct") {
      throw std::runtime_error("unknown road " + road);
    }
    Context c{source, port, longBytes};
    for (const Case &k : cases()) {
      if (!wanted(k.name)) continue;
      unsigned counts[kKinds] = {};
      double longest = 0;
      std::vector<std::string> notes;
      for (unsigned i = 0; i < runs; ++i) {
        std::string side;
        const auto start = Clock::now();
        const Outcome o = k.run(c, side);
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
        ++counts[o.kind];
        if (!o.note.empty()) notes.push_back(o.note);
        if (!side.empty()) notes.push_back(side);
      }
      std::printf("%-7s %-13s", road.c_str(), k.name);
      for (int j = 0; j < kKinds; ++j) std::printf(" %s %u", kKindNames[j], counts[j]);
      std::printf("  (longest %.1f s)\n", longest);
      for (const std::string &n : notes) std::printf("        %s\n", n.c_str());
      std::fflush(stdout);
    }
    if (tunnel && !envText("PG_PROBE_LOGS").empty()) tunnel->keepLogs(envText("PG_PROBE_LOGS"));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "probe_stream_end %s: %s\n", road.c_str(), e.what());
    return 1;
  }
  return 0;
}
