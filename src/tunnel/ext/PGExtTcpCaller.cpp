#include "tunnel/ext/PGExtTcpCaller.h"

#include <unistd.h>

#include "PGAddr.h"
#include "PGLocalCaller.h"
#include "PGLog.h"

bool pgExtTcpAdmits(const PGAddr &listenAddr, int fd) {
  if (!pgAddrIsLoopback(listenAddr)) return true;
  if (pgLocalCallerIsOwner(fd)) return true;
  if (const std::optional<uint32_t> user = pgLocalCallerUser(fd))
    pgLogPrint(0, "ExtTcp: SockAccept, a connection of another local user (uid %u) is refused.", *user);
  else
    pgLogPrint(0, "ExtTcp: SockAccept, a connection of an unknown local caller is refused.");
  return false;
}

bool pgExtTcpReachesOwner(const PGAddr &remote, int fd) {
  const std::optional<uint32_t> user = pgLocalServerUser(fd);
  if (user && *user == static_cast<uint32_t>(::geteuid())) return true;
  // A server elsewhere has no socket in this machine's tables; a loopback
  // target (or the unspecified address, which the kernel takes for this
  // host) always has one, so an unknown one there is refused too.
  const bool here = pgAddrIsLoopback(remote) || pgAddrType(&remote) == kPgAddrEmpty;
  if (!user && !here) return true;
  if (user)
    pgLogPrint(0, "ExtTcp: SockConnect, the server is another local user's (uid %u): refused.", *user);
  else
    pgLogPrint(0, "ExtTcp: SockConnect, the server's local user is unknown: refused.");
  return false;
}
