#pragma once
// Who may use a listener of the TCP port extension, and whom its
// connections may reach.
//
// A listener on the loopback address (the forward port the client sends its
// own requests to) serves this process's user alone: every other user of
// the machine reaches 127.0.0.1 too, and what it sends would go through the
// tunnel as this user. A connection is taken only when the kernel lists its
// caller's socket, by the connection's exact four numbers, as owned by the
// user this process runs as (PGLocalCaller.h); any other is closed at once,
// before a byte is read from it or sent on. A listener beyond loopback (only
// where the tunnel's configuration allows one) is meant for other hosts, who
// have no local user; it is not restricted here.
//
// The connect-side twin: a connection the extension makes for a peer (the
// device's tunnel service reaching its local server) is carried only when
// its server is this process's user's: the kernel lists that very
// connection's far end as a live socket of this machine, and the listener on
// its address and port (once none listens, the accepted socket) as this
// user's (PGLocalCaller.h). A server of another user (one that
// took the port of a server that died) is refused before a byte is sent to
// it; a target elsewhere has no socket in this machine's tables and is not
// restricted here.
//
// Threading: free functions without state; called by the worker that
// accepted or connected the socket.

#include "PGAddr.h"

// Whether the connection fd, accepted on a listener bound to listenAddr, may
// be served.
bool pgExtTcpAdmits(const PGAddr &listenAddr, int fd);

// Whether the connection fd, just connected to remote, reaches a server of
// this process's own user (or one on another host).
bool pgExtTcpReachesOwner(const PGAddr &remote, int fd);
