// Feeds arbitrary bytes to the engine's readers of stored and received
// records: the settings file (a corrupt file, then a key written and read
// back) and the data-collection client's replies, sent from a fake service
// on 127.0.0.1 as datagrams of any shape.
//
// Input: [u8 selector][rest]. Even selector: settings; rest = file text,
// key and value separated by zero bytes. Odd selector: collection; rest =
// [u32 session value][u8 request size][u8 reply room] then frames of
// [u8 flags][u16 length][datagram]; flag 1 writes the session identifier,
// flag 2 the checksum, flag 4 runs a second of the client after the frame.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CPGDataCollectClt.h"
#include "PGSandbox.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

using Bytes = std::vector<std::uint8_t>;

// Cuts the input at zero bytes into up to three texts.
void cut(const uint8_t *data, size_t size, std::string out[3]) {
  size_t i = 0;
  for (int k = 0; k < 3 && i <= size; ++k) {
    const void *z = std::memchr(data + i, 0, size - i);
    const size_t end = z ? size_t(static_cast<const uint8_t *>(z) - data) : size;
    out[k].assign(reinterpret_cast<const char *>(data + i), end - i);
    i = end + 1;
  }
}

// A key the settings file names the same way on both paths: dotted
// segments of plain characters.
bool plainKey(const std::string &key) {
  if (key.empty() || key.size() > 255 || key.front() == '.' || key.back() == '.') return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '.' && key[i + 1] == '.') return false;
    if (!(c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  }
  return true;
}

void settings(const uint8_t *data, size_t size) {
  // A private folder, removed when the run ends; in memory where that is
  // offered, since a file emptied and rewritten is flushed to disk.
  static struct Folder {
    std::string dir, path;
    Folder() {
      for (const char *base : {"/dev/shm", "/tmp"}) {
        std::string tmpl = std::string(base) + "/fuzz-setting-XXXXXX";
        if (!mkdtemp(tmpl.data())) continue;
        dir = tmpl;
        path = dir + "/pgSetting.cfg";
        break;
      }
    }
    ~Folder() {
      if (dir.empty()) return;
      unlink(path.c_str());
      rmdir(dir.c_str());
    }
  } folder;
  const std::string &path = folder.path;
  if (path.empty()) return;
  std::string part[3];
  cut(data, size, part);
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(part[0].data(), 1, part[0].size(), f);
    std::fclose(f);
  }
  CPGSetting setting;
  check(setting.Open(path.c_str()) == 1);
  setting.Get(part[1].c_str());
  setting.Get("SANDBOX.Home");
  if (!setting.Set(part[1].c_str(), part[2].c_str())) return;
  if (!plainKey(part[1])) return;
  const char *got = setting.Get(part[1].c_str());
  check(got && part[2] == got);
  if (!setting.Save()) return;
  CPGSetting again;
  check(again.Open(path.c_str()) == 1);
  got = again.Get(part[1].c_str());
  check(got && part[2] == got);
}

// ---- Collection replies ----

struct Service {
  int fd = -1;
  std::uint16_t port = 0;
  sockaddr_in client{};
  Service() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      if (fd >= 0) close(fd);
      fd = -1;
      return;
    }
    port = ntohs(a.sin_port);
  }
  // Drops what has arrived; true when something came from the client.
  bool drain() {
    bool any = false;
    std::uint8_t buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      if (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len) < 0) break;
      client = from;
      any = true;
    }
    return any;
  }
  void send(const Bytes &dg) {
    sendto(fd, dg.data(), dg.size(), 0, reinterpret_cast<sockaddr *>(&client), sizeof client);
  }
};

struct Reports : IPGDataCollectProc {
  void OnComplete(std::uint32_t, std::uint32_t, unsigned) override {}
};

void putBe32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

// The service's checksum over a slice's data, started at its port offset.
std::uint32_t sliceSum(const std::uint8_t *d, size_t len, std::uint32_t sess) {
  std::uint32_t h = 0;
  const size_t end = std::min<size_t>(sess % 1024, std::min<size_t>(len, 1024));
  for (size_t k = sess % 8; k < end; k += 8) h = h * 31 + d[k];
  return h;
}

void collection(const uint8_t *data, size_t size) {
  static Service service;
  static Reports reports;
  if (service.fd < 0 || size < 6) return;
  std::uint32_t sess = std::uint32_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  if (!sess) sess = 1;
  const unsigned requestSize = data[4] * 40u;
  const unsigned room = data[5] * 128u;
  data += 6;
  size -= 6;
  service.drain();

  // Every random draw gives the same value: the session identifier, the
  // service name and the port offset.
  CPGDataCollectClt client([sess] { return sess; });
  client.Open(0xF022);
  for (unsigned a = 0; a < CPGDataCollectClt::kActions; ++a) client.SetCallback(a, &reports);
  client.SetService({"127.0.0.1"}, std::uint16_t(service.port - sess % 8));
  Bytes request(requestSize, 0x5A);
  check(client.PutRequest(sess % 7, 0, 0, 5, request.data(), requestSize) == sess);
  std::uint32_t t = 1;
  client.SecondProc(t);
  if (!service.drain()) {
    client.Close();
    return;
  }
  while (size >= 3) {
    const unsigned flags = data[0];
    const size_t len = std::min<size_t>(size_t(data[1]) << 8 | data[2], size - 3);
    Bytes dg(data + 3, data + 3 + len);
    data += 3 + len;
    size -= 3 + len;
    if (dg.size() >= 24) {
      if (flags & 1) putBe32(&dg[4], sess);
      if (flags & 2) putBe32(&dg[12], sliceSum(dg.data() + 24, dg.size() - 24, sess));
    }
    service.send(dg);
    if (flags & 4) {
      client.SecondProc(++t);
      service.drain();
    }
  }
  for (std::uint32_t step : {1u, 1u, 1u, 1u, 10u}) {
    client.SecondProc(t += step);
    service.drain();
  }
  Bytes reply(room);
  unsigned got = room, action = 99;
  if (client.GetReply(sess, &action, room ? reply.data() : nullptr, &got)) {
    check(got <= room && action < 256);
  }
  client.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  if (data[0] % 2 == 0)
    settings(data + 1, size - 1);
  else
    collection(data + 1, size - 1);
  return 0;
}
