#pragma once
// Who is on the other end of a TCP connection on this machine: the local
// user the kernel lists as the owner of the socket at the far end.
//
// A TCP peer has no credentials of its own (SO_PEERCRED exists for local
// sockets only), so the kernel is asked for the one socket that is the far
// end of this very connection: the near socket's four numbers (its own
// address and port, its peer's address and port) read back as the far
// socket lists them (local and remote swapped). The socket diagnostics of
// the kernel (NETLINK_SOCK_DIAG) answer an exact look-up; a kernel without
// them has its TCP tables in /proc/net read instead, matching the same four
// numbers.
//
// Only a socket that a descriptor holds lists an owner of its own: the
// kernel lists inode 0 for one no descriptor holds (a connection still in
// its listener's queue, an orphan left closing, a TIME_WAIT entry), and
// with it root or no one as its owner.
//
// The caller of an accepted connection is known when its socket is on
// 127.0.0.1 or ::1 (IPv4 mapped into IPv6 counts as IPv4), held by a
// descriptor, and open or half-closed (ESTABLISHED; FIN_WAIT1 or FIN_WAIT2
// after it shut its sending side, the accepted side then in CLOSE_WAIT).
// Anything else is an unknown caller: a peer on another address (127.0.0.2
// borrowing a live connection's port), no such socket, a closed one, a
// look-up that lands on a listener, or a kernel that cannot be asked. An
// unknown caller is to be served as a stranger would be.
//
// The server of a connection this process made is known when the kernel
// lists that very connection's far end as a live socket of this machine:
// it is the owner of the listener that takes connections to that address
// and port (the kernel lets listeners of one user alone share a port), or
// once none listens there any more, the owner of the accepted socket if a
// descriptor holds it. A listener counts only where it could have taken
// the connection: an IPv6 "::" listener for an IPv4 connection only when it
// is not v6-only (another user may listen v6-only on "[::]" beside an IPv4
// server of the same port). Where that flag cannot be read (the /proc/net
// tables do not list it), the accepted socket names the server.
//
// Threading: free functions without state; each call asks the kernel afresh
// (a netlink round trip or two, each bounded by a one-second wait for the
// answer).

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

// Whether the caller of the accepted connection fd is this process's own
// user (its effective uid): the one check of every loopback listener that
// serves its owner alone.
bool pgLocalCallerIsOwner(int fd);

// The user owning the server's end of the connection fd this process made
// (connected, or at least with its handshake done); nothing when the far end
// is no socket of this machine's, or is not known.
std::optional<uint32_t> pgLocalServerUser(int fd);

// The same answer from the TCP tables of /proc/net alone.
std::optional<uint32_t> pgLocalServerUserFromTables(int fd);
