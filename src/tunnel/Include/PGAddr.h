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
// 0 inside 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16;
// 1 otherwise. ip4 is the address as stored (network order).
unsigned int pgAddrIsPublic4(uint32_t ip4NetOrder);
