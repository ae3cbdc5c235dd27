#pragma once
// The UDP4 driver's private interface: what the driver's GetPriv hands out
// (when its clients carry relay forwarding), and what
// CPGSocket::SockDrivGet(0) passes up to the node and its class modules (as
// a void pointer to this interface, never to the driver's own class). The
// peer class sets the forwarding options (its option items and the options
// the server pushes) and reads the forwarding figures for its reports.
//
// Threading: any thread; the driver takes its own locks.

#include <cstdint>

class IPGSocketUDP4Priv {
 public:
  // Forwarding settings 0..5 (code 5 reads three values, the others one);
  // others ignored. Each code has its own rule for values it refuses.
  virtual void PrivSetOption(uint32_t code, const uint32_t *values) = 0;
  // The relay-control status as 0 off, 2 offering, 1 paused, 3 relaying,
  // and the pairs relayed for others.
  virtual void PrivRelayStatus(uint32_t *status, uint32_t *pairs) = 0;
  // With statistics on: the smoothed relay rate and the bytes relayed since
  // the last call; returns the rate.
  virtual uint32_t PrivFwdStat(uint32_t *rate, uint32_t *bytes) = 0;
  // With statistics on: {bytes per second, bytes} sent and received through
  // relays since the last call.
  virtual void PrivSpeed(uint32_t sent[2], uint32_t recv[2]) = 0;
  virtual ~IPGSocketUDP4Priv() = default;
};
