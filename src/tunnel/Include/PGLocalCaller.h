#pragma once
// Who is on the other end of an accepted TCP connection: the local user the
// kernel lists as the owner of the caller's socket, for a caller on this
// machine's loopback address.
//
// A TCP peer has no credentials of its own (SO_PEERCRED exists for local
// sockets only), so the kernel is asked for the one socket that is the
// caller's end of this very connection: the accepted socket's four numbers
// (its own address and port, its peer's address and port) read back as the
// caller's socket would list them (local and remote swapped), in ESTABLISHED
// state. The socket diagnostics of the kernel (NETLINK_SOCK_DIAG) answer an
// exact look-up; a kernel without them has its TCP tables in /proc/net read
// instead, matching the same four numbers and the state.
//
// Anything else is an unknown caller: a peer other than 127.0.0.1 or ::1
// (IPv4 mapped into IPv6 counts as IPv4), no such socket, a socket in another
// state (a TIME_WAIT entry has no owner; a lookup by ports alone may land on
// a listener), or a kernel that cannot be asked. An unknown caller is to be
// served as a stranger would be.
//
// Threading: free functions without state; each call asks the kernel afresh
// (one netlink round trip, bounded by a one-second wait for the answer).

#include <sys/socket.h>

#include <cstdint>
#include <optional>

// The user owning the caller's end of the accepted connection fd, read from
// the socket itself (getsockname, getpeername); nothing for an unknown caller.
std::optional<uint32_t> pgLocalCallerUser(int fd);

// The same for an accepted connection known by its two ends as its socket
// gave them: local from getsockname, peer from getpeername.
std::optional<uint32_t> pgLocalCallerUser(const sockaddr *local, const sockaddr *peer);

// The same answer from the TCP tables of /proc/net alone, the road taken
// where the kernel has no socket diagnostics (tests take it directly).
std::optional<uint32_t> pgLocalCallerUserFromTables(const sockaddr *local, const sockaddr *peer);
