#include "tunnel/ext/PGExtTcpCaller.h"

#include <unistd.h>

#include "PGAddr.h"
#include "PGLocalCaller.h"
#include "PGLog.h"

bool pgExtTcpAdmits(const PGAddr &listenAddr, int fd) {
  if (!pgAddrIsLoopback(listenAddr)) return true;
  const std::optional<uint32_t> user = pgLocalCallerUser(fd);
  if (user && *user == static_cast<uint32_t>(::geteuid())) return true;
  if (user)
    pgLogPrint(0, "ExtTcp: SockAccept, a connection of another local user (uid %u) is refused.", *user);
  else
    pgLogPrint(0, "ExtTcp: SockAccept, a connection of an unknown local caller is refused.");
  return false;
}
