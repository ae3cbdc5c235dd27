#pragma once
// The memory client behind the server's memory requests (peer-class method
// 27). The server names an address, a kind and a value; what a client does
// with them is the client's own business, and the peer class only carries
// the fields and sends the answers (method 28).
//
// CPGPeerMemoryClt, the engine's own client, takes no request: a server must
// not be able to make this node reach addresses on its behalf. Every request
// is then answered at once as refused. Tests and other products plug in a
// client of their own through the peer class's service part
// (CPGClassPeerService::SetMemoryClient).
//
// Threading: called under the node's lock only, like the peer class.

#include <cstdint>

#include "PGAddr.h"

class IPGPeerMemoryClt {
 public:
  virtual ~IPGPeerMemoryClt() = default;
  // One request: its id, address, kind byte, value, data and flag byte.
  // 1 when a slot took it (it is answered later), 0 when refused.
  virtual unsigned int RequestAdd(uint32_t id, const PGAddr &addr, uint8_t kind, uint32_t value,
                                  const uint8_t *data, unsigned int size, uint8_t flag) = 0;
  // Once a second while the node is logged in: bit 1 (value 2) set when a
  // request is finished.
  virtual unsigned int TimerProc(unsigned int second) = 0;
  // Takes one finished request: its id, value, two result bytes and data
  // (*size in: room, out: bytes). 1 when one was taken.
  virtual unsigned int ResultGet(uint32_t *id, uint32_t *value, uint8_t bytes[2], uint8_t *data,
                                 unsigned int *size) = 0;
};

class CPGPeerMemoryClt final : public IPGPeerMemoryClt {
 public:
  unsigned int RequestAdd(uint32_t, const PGAddr &, uint8_t, uint32_t, const uint8_t *, unsigned int,
                          uint8_t) override {
    return 0;
  }
  unsigned int TimerProc(unsigned int) override { return 0; }
  unsigned int ResultGet(uint32_t *, uint32_t *, uint8_t *, uint8_t *, unsigned int *) override { return 0; }
};
