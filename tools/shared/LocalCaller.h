#pragma once
// Who is on the other end of a TCP connection to one of the demo run's
// servers (the demo device, the fake account server): the local user the
// kernel lists as the owner of the client's socket.
//
// The servers listen on 127.0.0.1 only, so every caller is a program of this
// machine; its user is what tells the run's own client from another user's
// program (SO_PEERCRED exists for local sockets only, so the kernel's socket
// diagnostics are asked for the connection, or, where a kernel has none, its
// TCP tables in /proc/net are read, as an ident server does).
//
// Threading: free functions without state; each call asks the kernel afresh.

#include <QtGlobal>

#include <optional>

namespace demo {

// The user owning the socket 127.0.0.1:clientPort connected to
// 127.0.0.1:serverPort (IPv4, or IPv4 mapped into IPv6), or nothing when no
// such connection is listed.
std::optional<uint> loopbackCallerUser(quint16 clientPort, quint16 serverPort);
// The user this process runs as.
uint processUser();

}  // namespace demo
