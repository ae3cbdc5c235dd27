#include "tunnel/ext/PGExtTcpCaller.h"

#include <unistd.h>

#include "PGLocalCaller.h"
#include "PGLog.h"

namespace {

bool listensOnLoopback(const PGAddr &a) {
  for (unsigned i = 0; i < 12; ++i)
    if (a.ucAddr[i] != 0) return false;
  const bool loopback4 = a.ucAddr[12] == 127;
  const bool loopback6 = a.ucAddr[12] == 0 && a.ucAddr[13] == 0 && a.ucAddr[14] == 0 && a.ucAddr[15] == 1;
  return loopback4 || loopback6;
}

}  // namespace

bool pgExtTcpAdmits(const PGAddr &listenAddr, int fd) {
  if (!listensOnLoopback(listenAddr)) return true;
  const std::optional<uint32_t> user = pgLocalCallerUser(fd);
  if (user && *user == static_cast<uint32_t>(::geteuid())) return true;
  if (user)
    pgLogPrint(0, "ExtTcp: SockAccept, a connection of another local user (uid %u) is refused.", *user);
  else
    pgLogPrint(0, "ExtTcp: SockAccept, a connection of an unknown local caller is refused.");
  return false;
}
