// Feeds the TCP port extension's HTTP tracking what a local client and a
// hostile peer can send, on 127.0.0.1: the client's requests through a
// listener in an HTTP mode (server, proxy or both, the response cache on or
// off), and the peer's answers through the writing handle the file class
// would use, with the reading handle pulling the requests, seconds passing
// and the client reading, closing its side or going away. The extension
// must refuse what is malformed, keep what it holds per connection bounded,
// keep its cache inside its folder and never crash.
//
// Input: byte 0 the listener (its mode 1 + byte % 3: 1 the HTTP server, 2
// the proxy, 3 both; bit 2 the cache on; bit 3 the filters), then records [op][a][b][length][bytes]
// (FuzzEngine.h). op % 5: 0 the client sends the bytes, 1 the peer's answer
// bytes go to the writing handle, 2 the reading handle pulls, 3 a second
// passes, 4 the client reads what came (b bit 0: then closes its side, bit
// 1: goes away).

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../tunnel/base/TempDir.h"
#include "../tunnel/ext/ExtTcpTestKit.h"
#include "FuzzEngine.h"

namespace {

using namespace exttest;
using fuzzengine::check;

// The accepted end of the client's connection inside the extension: its
// receive queue tells whether the worker read what the client sent.
int acceptedEnd(int client) {
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  if (getsockname(client, reinterpret_cast<sockaddr *>(&self), &len) != 0) return -1;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    len = sizeof peer;
    if (fd != client && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && peer.sin_port == self.sin_port &&
        peer.sin_addr.s_addr == self.sin_addr.s_addr)
      return fd;
  }
  return -1;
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
    client = connectTo(held.port);
  }
  ~Rig() {
    if (client >= 0) close(client);
    for (void *h : {reader, writer})
      if (h) ext.OnClose(h, 0, 0);
    ext.OnClean();
  }

  // Lets the worker catch up: what the client sent is read (a bounded
  // wait: in the phases where the worker does not read, the bytes wait for
  // the reading handle), and the worker's pass holding the module lock is
  // over.
  void Settle() {
    if (server < 0 && client >= 0) server = acceptedEnd(client);
    for (int i = 0; i < 256 && server >= 0; ++i) {
      int queued = 0;
      if (ioctl(server, FIONREAD, &queued) != 0 || queued == 0) break;
      std::this_thread::yield();
    }
    ext.SockCount();
    // A new carriage: the handles of the last accept.
    const auto accepts = ext.accepts();
    if (accepts.size() == carried) return;
    carried = accepts.size();
    for (void *h : {reader, writer})
      if (h) ext.OnClose(h, 0, 0);
    reader = openEnd(ext, accepts.back().name, 0, unsigned(10 * carried));
    writer = openEnd(ext, accepts.back().name, 1, unsigned(10 * carried + 1));
  }

  HeldPort held;
  pgtest::TempDir dir;
  RecordingExtProc proc;
  RecordingExtTcp ext;
  int client = -1, server = -1;
  size_t carried = 0;
  void *reader = nullptr, *writer = nullptr;
};

void step(Rig &rig, const fuzzengine::Record &r) {
  switch (r.op % 5) {
    case 0:
      if (rig.client >= 0) sendAll(rig.client, r.Text());
      break;
    case 1: {
      // The peer's answer, as much as the handle takes now.
      std::string data = r.Text();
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
  }
  rig.Settle();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzengine::memoryTemp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Rig rig(data[0]);
  check(rig.client >= 0);
  fuzzengine::Records records(data + 1, size - 1);
  fuzzengine::Record r;
  while (records.Next(r)) step(rig, r);
  // The cache stays inside its folder: whatever names the client used,
  // nothing appeared beside it.
  for (const auto &entry : std::filesystem::directory_iterator(rig.dir.path()))
    check(entry.path().filename() == "cache");
  return 0;
}
