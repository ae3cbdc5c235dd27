#pragma once
// A relay tunnel as the TCP relay driver drives it: one TCP connection or a
// pair of HTTP connections to a relay server, over which engine datagrams
// travel as framed records. Only the driver calls it, from the transport's
// I/O thread, except Send, which runs in the sender's thread under the
// transport lock (the tunnel guards its unsent bytes with a lock of its own).

#include <cstdint>

#include "PGAddr.h"
#include "PGSocketDriv.h"

// Receive results (low 16 bits); kPGTunnelMore is added when another whole
// record is already buffered.
enum : uint32_t {
  kPGTunnelFail = 0,
  kPGTunnelNothing = 1,
  kPGTunnelData4 = 2,
  kPGTunnelData6 = 3,
  kPGTunnelSelf4 = 4,
  kPGTunnelSelf6 = 5,
  kPGTunnelPush = 6,
  kPGTunnelMore = 65536,
};

class IPGSocketTunnel {
 public:
  // Allocates the tunnel's buffers.
  virtual int Initialize() = 0;
  virtual void Clean() = 0;
  // Creates the socket(s) and starts the non-blocking connect.
  virtual int Open(const PGAddr &relay, uint32_t bufTotal, const PGAddr &server, const char *serverName) = 0;
  virtual void Close() = 0;
  // -1 failure, 0 not connected yet, 1 connected.
  virtual int Connected(int fd, uint32_t priv, uint32_t readable) = 0;
  // Bytes accepted (the datagram plus its record head) or 0; *fd is set when
  // unsent bytes remain on that descriptor.
  virtual int Send(PGSocketBuf *buf, const PGAddr &dst, int *fd, uint32_t *priv) = 0;
  virtual uint32_t Receive(PGSocketBuf *buf, PGAddr *src, int fd, uint32_t priv) = 0;
  // 1 when the relay-side address of that family (0 IPv4, 1 IPv6) is known.
  virtual int GetSelfAddr(uint32_t family, PGAddr *out) = 0;
  // count: room in, descriptors out.
  virtual int GetFdList(int *fds, uint32_t *count) = 0;
  virtual int SetPush(uint32_t value) = 0;
  // 1 while unsent bytes remain.
  virtual int SendFlush(int fd, uint32_t priv) = 0;
  virtual void TimerProc(uint32_t second) = 0;
  virtual ~IPGSocketTunnel() = default;
};
