#pragma once
// The UDP socket of a transport driver: bound exactly to the address it is
// given (a loopback address stays loopback, so tests can run two drivers on
// 127.0.0.2 and 127.0.0.3), non-blocking, with a per-datagram time-to-live
// and a count of consecutive send failures that calls the owner back after
// its threshold.
//
// Threading: the owner's (a driver's sockets are opened, used and closed
// under the rules of that driver).

#include <cstdint>
#include <functional>

#include "PGAddr.h"
#include "PGSocketDriv.h"

class PGSockUdpSocket {
 public:
  using ErrorFn = std::function<void(int err, const PGAddr &dest)>;

  PGSockUdpSocket() = default;
  ~PGSockUdpSocket() { Close(); }
  PGSockUdpSocket(const PGSockUdpSocket &) = delete;
  PGSockUdpSocket &operator=(const PGSockUdpSocket &) = delete;

  // family 0 IPv4, 1 IPv6; bufBytes 0 keeps the system's sizes. False when
  // the socket cannot be made or bound.
  // Buffer bytes sized from a driver's configuration (its buffer total in
  // KB); 0, the system's, when it gives none.
  static unsigned BufBytes(const PGSocketDrivConfig &config);
  bool Open(unsigned family, const PGAddr &bind, unsigned bufBytes, unsigned failLimit, ErrorFn onError);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  unsigned Family() const { return m_family; }
  // The bound address and port.
  const PGAddr &Local() const { return m_local; }
  // Bytes sent; a full send buffer counts as sent (Full tells it apart); -1
  // on failure (0 when the failure carried no error number). ttl 0 keeps the
  // socket's.
  int Send(const void *data, unsigned length, const PGAddr &dest, unsigned ttl);
  // The last Send found the send buffer full: nothing went.
  bool Full() const { return m_full; }
  // The datagram's length with its sender, or -1 when nothing was read.
  int Receive(void *buffer, unsigned size, PGAddr *from);

 private:
  int m_fd = -1;
  unsigned m_family = 0;
  unsigned m_failLimit = 0;
  unsigned m_failCount = 0;
  bool m_full = false;
  PGAddr m_local{};
  ErrorFn m_onError;
};
