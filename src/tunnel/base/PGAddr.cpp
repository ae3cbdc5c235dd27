#include "PGAddr.h"

#include <arpa/inet.h>

uint32_t pgAddrWord(const PGAddr &addr, unsigned int i) {
  const unsigned char *p = addr.ucAddr + 4 * (i & 3);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void pgAddrSetWord(PGAddr &addr, unsigned int i, uint32_t word) {
  unsigned char *p = addr.ucAddr + 4 * (i & 3);
  p[0] = uint8_t(word >> 24);
  p[1] = uint8_t(word >> 16);
  p[2] = uint8_t(word >> 8);
  p[3] = uint8_t(word);
}

int pgAddrCompare(const PGAddr *a, const PGAddr *b) {
  for (int i = 3; i >= 0; --i) {
    const uint32_t wa = pgAddrWord(*a, unsigned(i)), wb = pgAddrWord(*b, unsigned(i));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a->usPort != b->usPort) return a->usPort < b->usPort ? -1 : 1;
  return 0;
}

namespace {

struct Range4 {
  uint32_t net;
  uint32_t mask;
};

// The ranges no peer outside can reach: this-network, private, shared
// (carrier-grade NAT), loopback, link-local.
constexpr Range4 kPrivate4[] = {
    {0x00000000u, 0xFF000000u}, {0x0A000000u, 0xFF000000u}, {0x64400000u, 0xFFC00000u},
    {0x7F000000u, 0xFF000000u}, {0xA9FE0000u, 0xFFFF0000u}, {0xAC100000u, 0xFFF00000u},
    {0xC0A80000u, 0xFFFF0000u},
};

}  // namespace

unsigned int pgAddrIsPublic4(uint32_t ip4NetOrder) {
  const uint32_t ip = ntohl(ip4NetOrder);
  for (const auto &r : kPrivate4) {
    if ((ip & r.mask) == r.net) return 0;
  }
  return 1;
}
