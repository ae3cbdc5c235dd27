#pragma once
// Conversions between PGAddr and the system's socket addresses, shared by the
// socket wrappers.

#include "PGAddr.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace pgsock {

// family 0 IPv4 (the record's last four bytes), 1 IPv6 (all sixteen).
socklen_t toSockaddr(const PGAddr &addr, unsigned family, sockaddr_storage &out);
// The system address as a record: port in host order, flag 0.
void fromSockaddr(const sockaddr_storage &in, PGAddr &out);
bool setNonBlocking(int fd);
// The display text of a record, for log lines.
std::string text(const PGAddr &addr);
bool isLoopback4(const PGAddr &addr);

}  // namespace pgsock
