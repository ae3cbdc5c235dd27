#pragma once
// What the tests of stations meeting at the test rendezvous server share: a
// loopback host address and a UDP4 driver bound to it whose addresses are
// fixed, so no test depends on the machine's interfaces.

#include <cstdint>
#include <memory>

#include "CPGSockDrivUDP4.h"
#include "PGAddr.h"

namespace rendezvoustest {

// The port of a test server that stops and starts again on its address. In
// the namespace a CI run's tests share, another test's socket could be given
// the port while the server is away, and keep it from coming back: such a
// test takes a namespace of its own (isolateProcessNetworkPrivately) and
// this port, below the kernel's range of ephemeral ports (32768 and up), so
// that not even its own engines' new sockets can be given it.
inline constexpr uint16_t kRestartServerPort = 7010;

// 127.0.0.last, with a port.
inline PGAddr ip4(uint8_t last, uint16_t port = 0) {
  PGAddr a{};
  a.ucAddr[12] = 127;
  a.ucAddr[15] = last;
  a.usPort = port;
  return a;
}

// A UDP4 driver that sees host as the machine's only IPv4 address and binds
// exactly to it, with the given NAT clients (none by default).
inline std::unique_ptr<CPGSockDrivUDP4> hostUdp4(const PGAddr &host,
                                                 IPGSockDrivUDP4Clients *clients = nullptr) {
  PGSockNetEnv net;
  net.listAddrs = [host](PGAddr *out, unsigned room, unsigned family) -> unsigned {
    if (family != 0 || room == 0) return 0;
    out[0] = host;
    return 1;
  };
  net.selectAddr = [host](PGAddr *out, const PGAddr &) {
    *out = host;
    return true;
  };
  auto udp4 = std::make_unique<CPGSockDrivUDP4>(net, clients);
  PGAddr bind = host;
  bind.usFlag = 1;
  udp4->SetLocalAddr(&bind);
  return udp4;
}

}  // namespace rendezvoustest
