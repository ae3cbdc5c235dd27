#pragma once
// The LAN driver's private interface: what the driver's GetPriv(0) hands
// out, and what CPGSocket::SockDrivGet(3) passes up to the node and its
// class modules (as a void pointer to this interface, never to the
// driver's own class). The transport uses the middle three slots; the
// peer class enables the driver, launches scans and reads the table.
//
// Results are 1/0 unless stated. Every slot is refused (0) in server mode.
//
// Threading: the slots run on the caller's thread (the node's or the
// transport's I/O thread) and take the driver's own lock; PrivEnable and
// PrivReEnable open and close the socket on the caller's thread (so a
// caller inside a network namespace opens it there).

#include <cstdint>

#include "PGAddr.h"

class IPGSocketLANPriv {
 public:
  // flag 1 opens the socket (mode 0 IPv4, 1 IPv6) and keeps this node's
  // peer name (sent in scan replies) and its label (sent in scan requests);
  // flag 0 closes it and forgets both.
  virtual int PrivEnable(uint32_t flag, uint32_t mode, const char *peer, const char *label) = 0;
  // Closes and opens the socket again after send failures.
  virtual int PrivReEnable() = 0;
  // Whether the table holds an engine at that address (16 bytes and port).
  virtual bool PrivIsLanPeer(const PGAddr &mainAddr) = 0;
  // Queues a scan; entries neither sent to nor heard from for more than
  // age seconds go first (0: none). 1 when queued.
  virtual int PrivScanLaunch(uint32_t age) = 0;
  // Copies up to count 148-byte peer-list records (the address record in
  // 20 bytes, host order, then the name in 128) into records, in table
  // order; the number copied. With null records, the number of entries.
  virtual uint32_t PrivPeerList(void *records, uint32_t count) = 0;
  // 1 when an engine of that peer name answered within the result age.
  virtual int PrivScanHasResult(const char *peer) = 0;
  virtual ~IPGSocketLANPriv() = default;
};
