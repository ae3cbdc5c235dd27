#pragma once
// Shared by the fuzz targets that drive whole parts of the engine: a name
// service that never leaves the process (literal addresses convert as the
// system converts them, every host name fails at once and no lookup waits),
// a private network namespace for the targets that open sockets, and a
// reader of the records the targets take their input as.

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CPGAsyncDomain.h"

namespace fuzzengine {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Makes the process-wide name service the in-process one. Its clock jumps
// past the cache's keep time at every reading, so failed names never pile
// up in the cache however many a run tries.
inline void localNames() {
  static std::atomic<uint32_t> ms{0};
  static CPGAsyncDomain domain(CPGAsyncDomain::Env{
      pgLookupLiteral, [] { return ms += CPGAsyncDomain::kKeepMs + 1; }, [](unsigned) {}});
  pgAsyncDomainUse(&domain);
}

// Moves the process (its only thread) into a network namespace of its own
// with loopback up, unless it already runs in one without other interfaces
// (scripts/test.sh starts the targets that way). Needs root otherwise; a
// target that cannot isolate itself stops rather than use the machine's
// network.
inline void privateNetwork() {
  // Interfaces that cannot be listed count as the machine's.
  bool alone = false;
  if (struct if_nameindex *list = if_nameindex()) {
    alone = true;
    for (struct if_nameindex *i = list; i->if_index != 0; ++i)
      alone = alone && std::strcmp(i->if_name, "lo") == 0;
    if_freenameindex(list);
  }
  if (!alone && unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "fuzz: cannot make a private network namespace (needs root)\n");
    __builtin_trap();
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (fd >= 0) close(fd);
  if (!up) {
    std::fprintf(stderr, "fuzz: cannot bring loopback up\n");
    __builtin_trap();
  }
}

// Temporary folders (the targets' homes and caches) in memory when the
// machine has a memory file system: a run makes and removes thousands.
inline void memoryTemp() {
  if (!std::getenv("TMPDIR") && access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 0);
}

// The input as records [op][a][b][length][bytes...], the length capped by
// what is left.
struct Record {
  uint8_t op = 0, a = 0, b = 0;
  const uint8_t *data = nullptr;
  std::size_t size = 0;
  std::string Text() const { return std::string(reinterpret_cast<const char *>(data), size); }
};

class Records {
 public:
  Records(const uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
  bool Next(Record &r) {
    if (m_pos + 4 > m_size) return false;
    const uint8_t *p = m_data + m_pos;
    r.op = p[0], r.a = p[1], r.b = p[2];
    r.size = std::min<std::size_t>(p[3], m_size - m_pos - 4);
    r.data = p + 4;
    m_pos += 4 + r.size;
    return true;
  }

 private:
  const uint8_t *m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

}  // namespace fuzzengine
