#pragma once
// Who is on the other end of a TCP connection to one of the demo run's
// servers (the demo device, the fake account server): the local user the
// kernel lists as the owner of the caller's socket. And the other way round,
// who serves a connection one of them made to a program beside it (the demo
// device's calls to aria2 and qBittorrent): the owner of the listener that
// took it.
//
// The servers listen on 127.0.0.1 only, so every caller is a program of this
// machine; its user is what tells the run's own client from another user's
// program. The look-up is the engine's (PGLocalCaller.h), the same one the
// client's forward port uses: the caller is known only when the kernel lists
// exactly the accepted connection's four numbers for a socket a descriptor
// holds, open or half-closed, with the peer on 127.0.0.1 or ::1. Anything else is an unknown caller, to be
// served as a stranger would be.
//
// Threading: free functions without state; each call asks the kernel afresh.

#include <QtGlobal>

#include <optional>
#include <string>

namespace demo {

// The two ends of an accepted connection as its own socket names them
// (getsockname, getpeername): numeric addresses and ports.
struct ConnectionEnds {
  std::string localAddress;
  int localPort = 0;
  std::string peerAddress;
  int peerPort = 0;
};

// The ends of the connection an HTTP request came on (an httplib::Request,
// whose addresses the server read from the accepted socket).
template <class Request>
ConnectionEnds connectionEndsOf(const Request &req) {
  return {req.local_addr, req.local_port, req.remote_addr, req.remote_port};
}

// The user owning the caller's socket of the connection, or nothing for an
// unknown caller (or addresses that are not numeric).
std::optional<uint> loopbackCallerUser(const ConnectionEnds &ends);
// The user owning the server's end of the connection fd this process made
// to a loopback port: the owner of the listener on that address and port
// (the engine's rule, pgLocalServerUser), or nothing when that is not
// known. Another user may listen on the port of a program that died, or on
// a port a program was to take before it did.
std::optional<uint> loopbackServerUser(int fd);
// The user this process runs as.
uint processUser();

}  // namespace demo
