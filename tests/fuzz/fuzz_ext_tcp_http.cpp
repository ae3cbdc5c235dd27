// Feeds the TCP port extension's HTTP tracking what a local client and a
// hostile peer can send, on 127.0.0.1: the client's requests through a
// listener in an HTTP mode (server, proxy or both, the response cache on or
// off), and the peer's answers through the writing handle the file class
// would use, with the reading handle pulling the requests, seconds passing,
// the client reading, closing its side or going away, and the owner
// redirecting the connection. The extension must refuse what is malformed,
// keep what it holds per connection bounded, keep its cache inside its
// folder and never crash.
//
// Input: byte 0 the listener (its mode 1 + byte % 3: 1 the HTTP server, 2
// the proxy, 3 both; bit 2 the cache on; bit 3 the filters), then records [op][a][b][length][bytes]
// (FuzzEngine.h). op % 8: 0 the client sends the bytes, 1 the peer's answer
// bytes go to the writing handle, 2 the reading handle pulls, 3 a second
// passes, 4 the client reads what came (b bit 0: then closes its side, bit
// 1: goes away), 5 the client sends a request head built from the record
// (FuzzHttp.h), 6 the peer's answer is a head built from the record, 7 the
// owner redirects the connection to a host (b bit 0: the record's bytes,
// else a built value of byte a).
//
// Half the mutations move one byte of a built head's record (a field's
// length class, kind or absence, a header's name) to another value of its
// kind; the rest are libFuzzer's own.
//
// Each input has kGiveUp to run: a step whose bytes the worker has not
// taken by then (a machine too loaded) gives the input up, never fails it.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tunnel/base/TempDir.h"
#include "../tunnel/ext/ExtTcpTestKit.h"
#include "FuzzEngine.h"
#include "FuzzHttp.h"

namespace {

using namespace exttest;
using fuzzengine::check;

constexpr auto kGiveUp = std::chrono::seconds(5);

// The head limit of the extension's readers (a buffer less its margin).
constexpr std::size_t kHeadLimit = kPGExtTcpBufSize - 256;

// Sends what the socket takes now: a built message never blocks the input
// on a worker that waits for the reading handle.
void sendSome(int fd, const std::string &data) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    const ssize_t r = send(fd, data.data() + pos, data.size() - pos, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r <= 0) return;
    pos += std::size_t(r);
  }
}

// A port of 127.0.0.1 the kernel chose, held for the rig's life: the
// holding socket is bound with SO_REUSEADDR and never listens, so the
// extension's listener (bound with SO_REUSEADDR too) shares the port while
// no other socket can take it, before the bind or after.
class HeldPort {
 public:
  HeldPort() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    check(m_fd >= 0 && setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
          bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
          getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0);
    port = ntohs(sa.sin_port);
  }
  ~HeldPort() { close(m_fd); }
  uint16_t port = 0;

 private:
  int m_fd = -1;
};

struct Rig {
  explicit Rig(uint8_t flags) {
    PGExtTcpConfig cfg;
    if (flags & 4) {
      cfg.sCachePrefix = "pgcache";
      cfg.sCacheFolder = dir.file("cache");
      std::filesystem::create_directory(cfg.sCacheFolder);
    }
    if (flags & 8) cfg.filters = {{0, "/deny"}, {2, ".JS"}, {7, "x=1"}};
    ext.SetConfig(cfg);
    check(ext.OnInitialize(0, &proc, 0) == 1);
    check(ext.ListenAdd(loopAddr(held.port), 1 + flags % 3, 5) == 1);
    // A connect the fuzzer's own timer signal interrupts (EINTR) is tried
    // again on a new socket: only a refusal is the listener's.
    do {
      client = connectTo(held.port);
    } while (client < 0 && errno == EINTR && !Late());
  }
  ~Rig() {
    if (client >= 0) close(client);
    for (void *h : {reader, writer})
      if (h) ext.OnClose(h, 0, 0);
    ext.OnClean();
  }

  bool Late() const { return std::chrono::steady_clock::now() >= deadline; }

  // Waits for the worker to accept the client's connection. False when
  // the input's time ran out first.
  bool Accepted() {
    while (ext.SockCount() == 0) {
      if (Late()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

  // Waits for the worker to take what the client sent: no socket is
  // watched with bytes waiting in it (in the phases where the worker does
  // not read, the bytes wait for the reading handle, and the wait ends at
  // once). Asking takes the module lock, so the worker's pass that held it
  // is over too. Then opens the reading and the writing handle on a
  // connection the module told last (it tells once a request head is in).
  // False when the input's time ran out first: the input is given up.
  bool Settle() {
    while (ext.SocksUnread() != 0) {
      if (Late()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // A new carriage: the handles of the last accept.
    const auto accepts = ext.accepts();
    if (accepts.size() == carried) return true;
    carried = accepts.size();
    for (void *h : {reader, writer})
      if (h) ext.OnClose(h, 0, 0);
    name = accepts.back().name;
    reader = openEnd(ext, name, 0, unsigned(10 * carried));
    writer = openEnd(ext, name, 1, unsigned(10 * carried + 1));
    return true;
  }

  HeldPort held;
  pgtest::TempDir dir;
  RecordingExtProc proc;
  RecordingExtTcp ext;
  int client = -1;
  size_t carried = 0;
  std::string name;
  void *reader = nullptr, *writer = nullptr;
  const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kGiveUp;
};

// One record; false when the input is given up.
bool step(Rig &rig, const fuzzengine::Record &r) {
  switch (r.op % 8) {
    case 0:
      if (rig.client >= 0) sendAll(rig.client, r.Text());
      break;
    case 1:
    case 6: {
      // The peer's answer, as much as the handle takes now.
      std::string data = r.op % 8 == 1 ? r.Text() : fuzzhttp::answer(r.a, r.b, r.data, r.size, kHeadLimit);
      for (int i = 0; i < 16 && rig.writer && !data.empty(); ++i) {
        unsigned len = unsigned(data.size());
        const int got = rig.ext.OnWrite(rig.writer, 0, data.data(), &len, 0);
        check(len <= data.size());
        if (got != 3) break;
        data.erase(0, len);
      }
      break;
    }
    case 2:
      for (int i = 0; i < 16 && rig.reader; ++i) {
        char buf[4096];
        unsigned len = 1 + (unsigned(r.a) << 4) % sizeof buf;
        const unsigned asked = len;
        const int got = rig.ext.OnRead(rig.reader, 0, buf, &len, 0);
        check(len <= asked);
        if (got != 3 || len == 0) break;
      }
      break;
    case 3:
      rig.ext.StepSecond();
      break;
    case 4:
      if (rig.client < 0) break;
      recvQuiet(rig.client, 0);
      if (r.b & 2) {
        close(rig.client);
        rig.client = -1;
      } else if (r.b & 1) {
        shutdown(rig.client, SHUT_WR);
      }
      break;
    case 5:
      if (rig.client >= 0) sendSome(rig.client, fuzzhttp::request(r.a, r.b, r.data, r.size, kHeadLimit));
      break;
    case 7:
      rig.ext.Redirect(rig.name, (r.b & 1) ? r.Text() : fuzzhttp::value(r.a));
      break;
  }
  return rig.Settle();
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand rng(seed);
  if (size > 1 && rng() % 2) {
    // The bytes of the built heads' records.
    std::vector<size_t> built;
    fuzzengine::Records records(data + 1, size - 1);
    fuzzengine::Record r;
    while (records.Next(r))
      if (r.op % 8 == 5 || r.op % 8 == 6)
        for (size_t i = 0; i < r.size; ++i) built.push_back(size_t(r.data - data) + i);
    if (!built.empty()) {
      uint8_t &byte = data[built[rng() % built.size()]];
      // Another length class (the low 4 bits), another kind (bits 4-6) or
      // the field left out or put back (bit 7).
      const unsigned pick = rng() % 8;
      byte = pick < 5   ? uint8_t((byte & 0xF0) | rng() % 16)
             : pick < 7 ? uint8_t((byte & 0x8F) | (rng() % 8) << 4)
                        : uint8_t(byte ^ 0x80);
      return size;
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzengine::memoryTemp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Rig rig(data[0]);
  if (rig.client < 0 && rig.Late()) return 0;
  check(rig.client >= 0);
  if (!rig.Accepted()) return 0;
  fuzzengine::Records records(data + 1, size - 1);
  fuzzengine::Record r;
  while (records.Next(r))
    if (!step(rig, r)) break;
  // The cache stays inside its folder: whatever names the client used,
  // nothing appeared beside it.
  for (const auto &entry : std::filesystem::directory_iterator(rig.dir.path()))
    check(entry.path().filename() == "cache");
  return 0;
}
