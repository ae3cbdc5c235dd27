#pragma once
// Who may use a listener of the TCP port extension.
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
// Threading: a free function without state; called by the worker that
// accepted the connection.

#include "PGAddr.h"

// Whether the connection fd, accepted on a listener bound to listenAddr, may
// be served.
bool pgExtTcpAdmits(const PGAddr &listenAddr, int fd);
