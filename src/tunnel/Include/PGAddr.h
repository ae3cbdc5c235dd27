#pragma once
// The engine's address record and its operations.
//
// PGAddr (20 bytes, copied by value): 16 address bytes in network order (an
// IPv4 address in the last four with the first twelve zero; IPv6 fills all
// sixteen), the port in host order and a flag word the subsystems use for
// their own purposes. Word i of the address is bytes 4i..4i+3. An all-zero
// record means no address (the any-address for a bind).
//
// Threading: plain functions without state; callable from any thread.

#include <cstdint>

struct PGAddr {
  unsigned char ucAddr[16];
  unsigned short usPort;
  unsigned short usFlag;
};
static_assert(sizeof(PGAddr) == 20, "PGAddr is a 20-byte record");

// Address word i (0..3) read big-endian.
uint32_t pgAddrWord(const PGAddr &addr, unsigned int i);
void pgAddrSetWord(PGAddr &addr, unsigned int i, uint32_t word);

// -1, 0 or 1: address words 3, 2, 1, 0 (each big-endian unsigned), then the
// ports; the flag word is ignored.
int pgAddrCompare(const PGAddr *a, const PGAddr *b);
// True for an IPv4 address in 127/8 and for ::1 (the port is not looked at).
bool pgAddrIsLoopback(const PGAddr &addr);
// 0 inside 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16;
// 1 otherwise. ip4 is the address as stored (network order).
unsigned int pgAddrIsPublic4(uint32_t ip4NetOrder);

// ---- Kinds and texts ----

enum : unsigned int { kPgAddrIPv4 = 0, kPgAddrIPv6 = 1, kPgAddrEmpty = 2 };

// 1 (IPv6) when any of the first 12 bytes is set; else 2 (empty) for a zero
// last word, 1 for ::1, and 0 (IPv4) otherwise. So 0.0.0.1 reads as ::1.
unsigned int pgAddrType(const PGAddr *addr);
// Display text: "a.b.c.d:port", "[x:x:x:x:x:x:x:x]:port" (no "::"), or the
// hexadecimal text for an empty record. True when it fitted.
bool pgAddrToStr(const PGAddr *addr, char *buf, unsigned int size);
// "%x:%x:%x:%x:%u:%u": the four address words, the port and the flag.
bool pgAddrToHex(const PGAddr *addr, char *buf, unsigned int size);
// Parses the hexadecimal text (the fourth word may be dotted IPv4). True
// when six fields were read; the record is cleared first.
bool pgAddrFromHex(const char *text, PGAddr *addr);

// Sizes of the pgPaserDomainIPnPort outputs.
inline constexpr unsigned int kPgHostSize = 128;
inline constexpr unsigned int kPgPortSize = 16;
// Splits "host[:port]" (IPv6 hosts in square brackets) into host (at most
// 127 characters, brackets stripped) and port (digits only, at most 15,
// possibly empty).
bool pgPaserDomainIPnPort(const char *text, char host[kPgHostSize], char port[kPgPortSize]);
// 0 IPv4 literal, 1 IPv6 literal, 2 anything else; a hexadecimal text gives
// the kind of the record it holds.
unsigned int pgAddrStrType(const char *text);
bool pgAddrIsLiteral(const char *text);

// ---- Scope ----

bool pgAddrIsPublic(const PGAddr *addr);
enum : unsigned int {
  kPgScopeLoop4 = 0,
  kPgScopePrivate4 = 1,
  kPgScopePublic4 = 2,
  kPgScopeLoop6 = 3,
  kPgScopeLocal6 = 4,
  kPgScopeOther6 = 5,
  kPgScopeEmpty = 6,
};
unsigned int pgAddrScopeClass(const PGAddr *addr);
// True when remote is reachable from local (same family, compatible scope).
bool pgAddrScopeMatch(const PGAddr *local, const PGAddr *remote);

// Source of the default network card's address in a family (only IPv4 is
// offered). The network-card service installs it; until then pgSelectAddr
// goes straight to the datagram connect.
using PGDefCardAddrFn = bool (*)(unsigned int family, PGAddr *out);
void pgSelectAddrSetCardSource(PGDefCardAddrFn fn);
// Writes the local address to use toward target (port and flag 0 on the
// connect path). Sends nothing: a datagram connect only picks a route.
bool pgSelectAddr(PGAddr *local, const PGAddr *target, unsigned int logFlag);
