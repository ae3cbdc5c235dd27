/*
 * Classifies, compares, prints and parses address records, and finds the local address to use
 * toward a target. A record holds sixteen address bytes, a port and a flag; IPv4 occupies the last
 * four bytes behind twelve zeros, and pgAddrType relies on that to tell the kinds apart. The scope
 * functions and the printing build on its answer. Texts come either as host and port or as six
 * colon-separated fields, and pgAddrStrType picks the parser by counting colons. pgSelectAddr
 * tries an installed card source first and the kernel's routing second.
 */
#include "PGAddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PGLog.h"
#include "pgUtil.h"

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

// Word 3 is compared first and word 0 last, then the port, so IPv4 records sort by their address
// at once, but IPv6 records do not sort in their textual order. usFlag takes no part: records that
// differ only there are equal.
int pgAddrCompare(const PGAddr *a, const PGAddr *b) {
  for (int i = 3; i >= 0; --i) {
    const uint32_t wa = pgAddrWord(*a, unsigned(i)), wb = pgAddrWord(*b, unsigned(i));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a->usPort != b->usPort) return a->usPort < b->usPort ? -1 : 1;
  return 0;
}

bool pgAddrIsLoopback(const PGAddr &addr) {
  for (unsigned i = 0; i < 12; ++i)
    if (addr.ucAddr[i] != 0) return false;
  const bool loopback4 = addr.ucAddr[12] == 127;
  const bool loopback6 =
      addr.ucAddr[12] == 0 && addr.ucAddr[13] == 0 && addr.ucAddr[14] == 0 && addr.ucAddr[15] == 1;
  return loopback4 || loopback6;
}

namespace {

// Both values are in host byte order, and net must have no bits outside mask, or the comparison in
// pgAddrIsPublic4 could never match.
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

// ---- Kinds and texts ----

namespace {

bool isZero(const unsigned char *p, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

bool isLoop6(const PGAddr &a) {
  return isZero(a.ucAddr, 15) && a.ucAddr[15] == 1;
}
// fe80::/9: link-local fe80::/10 and site-local fec0::/10.
bool isLocal6(const PGAddr &a) {
  return a.ucAddr[0] == 0xFE && (a.ucAddr[1] & 0x80);
}
bool isLinkLocal6(const PGAddr &a) {
  // The top two bits of the second byte separate the two local scopes: 80..BF is link-local,
  // C0..FF is site-local.
  return a.ucAddr[0] == 0xFE && (a.ucAddr[1] & 0xC0) == 0x80;
}
bool isSiteLocal6(const PGAddr &a) {
  return a.ucAddr[0] == 0xFE && (a.ucAddr[1] & 0xC0) == 0xC0;
}
// Looks at one byte only, so the caller must already know that the record is IPv4.
bool isLoop4(const PGAddr &a) {
  return a.ucAddr[12] == 127;
}

// The IPv4 address of a record as stored (network order).
uint32_t stored4(const PGAddr &a) {
  uint32_t v;
  std::memcpy(&v, a.ucAddr + 12, 4);
  return v;
}

// snprintf returns the length it wanted to write, so a result equal to size already means that the
// text was cut.
bool fits(int n, unsigned int size) {
  return n > 0 && unsigned(n) < size;
}

// Constant-initialised, so it is ready before any static initialiser in another file stores a
// function here.
std::atomic<PGDefCardAddrFn> g_cardSource{nullptr};

}  // namespace

unsigned int pgAddrType(const PGAddr *addr) {
  if (!addr) return kPgAddrEmpty;
  if (!isZero(addr->ucAddr, 12)) return kPgAddrIPv6;
  if (isZero(addr->ucAddr + 12, 4)) return kPgAddrEmpty;
  // ::1 also starts with twelve zero bytes and would otherwise pass for the IPv4 address 0.0.0.1.
  // The port is not looked at, so a record with just a port counts as empty.
  if (isLoop6(*addr)) return kPgAddrIPv6;
  return kPgAddrIPv4;
}

bool pgAddrToHex(const PGAddr *addr, char *buf, unsigned int size) {
  if (!addr || !buf || size == 0) return false;
  const int n = std::snprintf(buf, size, "%x:%x:%x:%x:%u:%u", pgAddrWord(*addr, 0), pgAddrWord(*addr, 1),
                              pgAddrWord(*addr, 2), pgAddrWord(*addr, 3), unsigned(addr->usPort),
                              unsigned(addr->usFlag));
  return fits(n, size);
}

bool pgAddrToStr(const PGAddr *addr, char *buf, unsigned int size) {
  if (!addr || !buf || size == 0) return false;
  const unsigned char *b = addr->ucAddr;
  int n;
  switch (pgAddrType(addr)) {
    case kPgAddrIPv4:
      n = std::snprintf(buf, size, "%u.%u.%u.%u:%u", b[12], b[13], b[14], b[15], unsigned(addr->usPort));
      break;
    case kPgAddrIPv6: {
      unsigned int g[8];
      // Each group joins two bytes and zero groups are not shortened, so the result looks like
      // "[fe80:0:0:0:0:0:0:1]:80".
      for (int i = 0; i < 8; ++i) g[i] = unsigned(b[2 * i]) << 8 | b[2 * i + 1];
      n = std::snprintf(buf, size, "[%x:%x:%x:%x:%x:%x:%x:%x]:%u", g[0], g[1], g[2], g[3], g[4], g[5], g[6],
                        g[7], unsigned(addr->usPort));
      break;
    }
    default:
      // An empty address has no readable form and is written as six fields instead.
      return pgAddrToHex(addr, buf, size);
  }
  return fits(n, size);
}

bool pgAddrFromHex(const char *text, PGAddr *addr) {
  if (!addr) return false;
  // The record is cleared first and then filled field by field, so after a false result it may
  // hold the fields read so far.
  std::memset(addr, 0, sizeof *addr);
  if (!text) return false;
  const char *p = text;
  for (unsigned int field = 0; field < 6; ++field) {
    const char *colon = std::strchr(p, ':');
    const size_t n = colon ? size_t(colon - p) : std::strlen(p);
    if (n > 63) return false;
    char f[64];
    std::memcpy(f, p, n);
    f[n] = 0;
    if (field < 3) {
      pgAddrSetWord(*addr, field, uint32_t(std::strtoul(f, nullptr, 16)));
    } else if (field == 3) {
      if (std::count(f, f + n, '.') == 3) {
        in_addr v4{};
        if (inet_pton(AF_INET, f, &v4) == 1) std::memcpy(addr->ucAddr + 12, &v4, 4);
      } else {
        pgAddrSetWord(*addr, 3, uint32_t(std::strtoul(f, nullptr, 16)));
      }
    } else if (field == 4) {
      addr->usPort = (unsigned short)std::strtoul(f, nullptr, 10);
    } else {
      addr->usFlag = (unsigned short)std::strtoul(f, nullptr, 10);
      return true;  // anything after the sixth field is ignored
    }
    // Reached only before the sixth field, so a missing colon means too few fields.
    if (!colon) return false;
    p = colon + 1;
  }
  return false;
}

bool pgPaserDomainIPnPort(const char *text, char host[kPgHostSize], char port[kPgPortSize]) {
  if (!text || !host || !port) return false;
  const size_t len = std::strlen(text);
  // The last colon separates the port, so an IPv6 host has to be bracketed: "[::1]:80" splits into
  // "[::1]" and "80".
  const char *colon = std::strrchr(text, ':');
  // A bracketed IPv6 literal without a port has colons only inside its
  // brackets: it is all host.
  if (colon && len > 1 && text[0] == '[' && text[len - 1] == ']') colon = nullptr;
  size_t hostLen = len;
  if (colon) {
    hostLen = size_t(colon - text);
    const char *portText = colon + 1;
    const size_t portLen = std::strlen(portText);
    bool digits = portLen <= kPgPortSize - 1;
    // Nothing after the colon is accepted as an empty port; a sign, a space or a letter is
    // refused.
    for (size_t i = 0; digits && i < portLen; ++i) digits = portText[i] >= '0' && portText[i] <= '9';
    if (!digits) {
      pgLogDebug("pgPaserDomainIPnPort: Invalid port. szPort='%s'", portText);
      return false;
    }
    if (hostLen > kPgHostSize - 1) return false;
    std::memcpy(port, portText, portLen + 1);
  } else {
    if (hostLen > kPgHostSize - 1) return false;
    port[0] = 0;
  }
  std::memcpy(host, text, hostLen);
  host[hostLen] = 0;
  // The closing bracket goes first, which makes hostLen right for the move: "[::1]" shrinks from 5
  // to 4, and moving 4 bytes brings "::1" together with its terminator.
  if (hostLen > 0 && host[hostLen - 1] == ']') host[--hostLen] = 0;
  if (host[0] == '[') std::memmove(host, host + 1, hostLen);
  return true;
}

namespace {

// A text with four or more colons and no square bracket is the hexadecimal
// form.
bool isHexForm(const char *text) {
  return std::count(text, text + std::strlen(text), ':') >= 4 && !std::strpbrk(text, "[]");
}

// The longest run of characters for which `in` holds.
template <class Pred>
size_t longestRun(const char *s, Pred in) {
  size_t best = 0, run = 0;
  for (; *s; ++s) {
    run = in(*s) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned int literalKind(const char *host) {
  const size_t len = std::strlen(host);
  const auto dots = std::count(host, host + len, '.');
  const auto colons = std::count(host, host + len, ':');
  if (dots == 3 && std::all_of(host, host + len, [](char c) { return c == '.' || isDigit(c); }) &&
      longestRun(host, isDigit) <= 3)
    return kPgAddrIPv4;
  // Two colons are the least, as in "::1", and seven the most, as in an address with all eight
  // groups.
  if (colons >= 2 && colons <= 7 &&
      std::all_of(host, host + len, [](char c) { return c == ':' || isHexDigit(c); }) &&
      longestRun(host, isHexDigit) <= 4)
    return kPgAddrIPv6;
  return kPgAddrEmpty;
}

}  // namespace

unsigned int pgAddrStrType(const char *text) {
  if (!text) return kPgAddrEmpty;
  if (isHexForm(text)) {
    PGAddr a;
    // The six-field form is judged by the value it holds, not by its look, so all-zero fields give
    // kPgAddrEmpty.
    return pgAddrFromHex(text, &a) ? pgAddrType(&a) : kPgAddrEmpty;
  }
  char host[kPgHostSize], port[kPgPortSize];
  if (!pgPaserDomainIPnPort(text, host, port)) return kPgAddrEmpty;
  return literalKind(host);
}

bool pgAddrIsLiteral(const char *text) {
  // Unlike pgAddrStrType, the six-field form is not accepted as a literal here.
  if (!text || isHexForm(text)) return false;
  char host[kPgHostSize], port[kPgPortSize];
  if (!pgPaserDomainIPnPort(text, host, port)) return false;
  return literalKind(host) != kPgAddrEmpty;
}

// ---- Scope ----

bool pgAddrIsPublic(const PGAddr *addr) {
  switch (pgAddrType(addr)) {
    case kPgAddrIPv4:
      return pgAddrIsPublic4(stored4(*addr)) != 0;
    case kPgAddrIPv6:
      return !isLoop6(*addr) && !isLocal6(*addr);
    default:
      return false;
  }
}

unsigned int pgAddrScopeClass(const PGAddr *addr) {
  switch (pgAddrType(addr)) {
    case kPgAddrIPv4:
      if (isLoop4(*addr)) return kPgScopeLoop4;
      return pgAddrIsPublic4(stored4(*addr)) ? kPgScopePublic4 : kPgScopePrivate4;
    case kPgAddrIPv6:
      if (isLoop6(*addr)) return kPgScopeLoop6;
      return isLocal6(*addr) ? kPgScopeLocal6 : kPgScopeOther6;
    default:
      return kPgScopeEmpty;
  }
}

// The test is not symmetric: a private local address matches a public remote one, but a public
// local address does not match a private remote one. Records of different kinds, or empty ones,
// never match.
bool pgAddrScopeMatch(const PGAddr *local, const PGAddr *remote) {
  const unsigned int kind = pgAddrType(local);
  if (kind == kPgAddrEmpty || kind != pgAddrType(remote)) return false;
  if (kind == kPgAddrIPv4) {
    const unsigned int l = pgAddrScopeClass(local), r = pgAddrScopeClass(remote);
    if (l == kPgScopeLoop4) return r == kPgScopeLoop4;
    if (l == kPgScopePrivate4) return r != kPgScopeLoop4;
    return r == kPgScopePublic4;
  }
  // Site-local, link-local and loopback addresses each match only a remote address of their own
  // scope.
  if (isSiteLocal6(*local)) return isSiteLocal6(*remote);
  if (isLinkLocal6(*local)) return isLinkLocal6(*remote);
  if (isLoop6(*local)) return isLoop6(*remote);
  return !isLocal6(*remote);
}

// ---- Local address toward a target ----

void pgSelectAddrSetCardSource(PGDefCardAddrFn fn) {
  // Storing null switches the card source off, and pgSelectAddr then goes straight to the route
  // lookup.
  g_cardSource.store(fn);
}

namespace {

// Asks the kernel which local address a datagram to target would leave
// from: connect() on a UDP socket picks the route and sends nothing.
bool routeSourceAddr(const PGAddr &target, bool v6, PGAddr &local) {
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto *sa = reinterpret_cast<sockaddr_in6 *>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(target.usPort);
    std::memcpy(&sa->sin6_addr, target.ucAddr, 16);
    len = sizeof *sa;
  } else {
    auto *sa = reinterpret_cast<sockaddr_in *>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(target.usPort);
    std::memcpy(&sa->sin_addr, target.ucAddr + 12, 4);
    len = sizeof *sa;
  }
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage own{};
  socklen_t ownLen = sizeof own;
  // connect makes the kernel bind a source address, and getsockname reads it, so the order
  // matters. A target without a route fails here.
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownLen) == 0;
  close(fd);
  if (!ok) return false;
  // Just the address is copied from the socket; port and flag of the result stay zero.
  std::memset(&local, 0, sizeof local);
  if (v6) {
    std::memcpy(local.ucAddr, &reinterpret_cast<sockaddr_in6 *>(&own)->sin6_addr, 16);
  } else {
    std::memcpy(local.ucAddr + 12, &reinterpret_cast<sockaddr_in *>(&own)->sin_addr, 4);
  }
  return true;
}

}  // namespace

bool pgSelectAddr(PGAddr *local, const PGAddr *target, unsigned int logFlag) {
  if (!local || !target) return false;
  const unsigned int kind = pgAddrType(target);
  if (kind == kPgAddrEmpty) {
    pgLogPrint(0, "pgSelectAddr: Proxy address invalid.");
    return false;
  }
  const bool v6 = kind == kPgAddrIPv6;
  // The longest IPv6 text has 39 characters of groups, two brackets, a colon and five port digits,
  // 47 in all, so 64 bytes are enough.
  char text[64];
  bool ok = false;
  PGAddr found{};
  // A source that declines, for example because no default card is set, leads to the route lookup.
  // Both write to found, so *local changes only on success.
  if (const PGDefCardAddrFn source = g_cardSource.load(); source && source(v6 ? AF_INET6 : AF_INET, &found)) {
    *local = found;
    pgAddrToStr(local, text, sizeof text);
    pgLogPrint(0, "pgSelectAddr: Get ip address from default net card. szAddr=%s", text);
    ok = true;
  } else if (routeSourceAddr(*target, v6, found)) {
    *local = found;
    ok = true;
  }
  if (logFlag) {
    char targetText[64];
    // text has no content yet when the lookup failed, so it is emptied before being logged.
    if (!ok || !pgAddrToStr(local, text, sizeof text)) text[0] = 0;
    if (!pgAddrToStr(target, targetText, sizeof targetText)) targetText[0] = 0;
    pgLogDebug("pgSelectAddr: Addr=%s, AddrProxy=%s, Res=%u", text, targetText, ok ? 1u : 0u);
    pgLogPrint(0, "pgSelectAddr: Addr=%s, AddrProxy=%s, Res=%u", text, targetText, ok ? 1u : 0u);
  }
  return ok;
}
