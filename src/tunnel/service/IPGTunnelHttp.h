#pragma once
// A transport of control commands: it posts command requests into the
// tunnel's queue and takes the tunnel's replies back. Two exist: the
// in-process call channel (CPGTunnelHttpCall) and the local HTTP server
// (CPGTunnelHttpReal).
//
// Request handles: the HTTP server's are 1..0x0FFFFFFF (stamp + slot << 16),
// the call channel's 0x10000000..0x1FFFFFFF (bit 28 + slot << 16 + stamp). A
// transport accepts a reply only while the handle's stamp is the slot's
// current one, so a late reply finds nothing.

#include <cstdint>

#include "PGAddr.h"

constexpr unsigned kPGHttpCallBase = 0x10000000u;
constexpr unsigned kPGHttpRealMax = 0x0FFFFFFFu;
constexpr unsigned kPGHttpCallMax = 0x1FFFFFFFu;
constexpr const char *kPGHttpJsonType = "application/json;charset=UTF-8";

class CPGTunnel;

class IPGTunnelHttp {
 public:
  // 1 on success, 0 on failure.
  virtual int Initialize(unsigned maxConn, unsigned portRange, const PGAddr &listen) = 0;
  virtual void Clean() = 0;
  // On the tunnel's thread. 1 when the reply reached its request.
  virtual int Reply(unsigned handle, unsigned status, const char *contentType, const char *body,
                    unsigned len) = 0;
  virtual void AbortAll() = 0;
  virtual void SetTunnel(CPGTunnel *tunnel) = 0;
  virtual ~IPGTunnelHttp() = default;
};
