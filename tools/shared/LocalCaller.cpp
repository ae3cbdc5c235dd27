/*
 * Turns the textual ends of an accepted connection into binary socket addresses for the look-up by
 * caller; the look-up by server passes its descriptor straight on. Either way a failure comes back
 * as an empty optional.
 */
#include "LocalCaller.h"

#include "PGLocalCaller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace demo {

namespace {

// A numeric address and a port as a socket address; false for anything else.
bool socketAddress(const std::string &address, int port, sockaddr_storage &out) {
  if (port <= 0 || port > 65535) return false;
  out = {};
  auto *in = reinterpret_cast<sockaddr_in *>(&out);
  if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    return true;
  }
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
  if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    return true;
  }
  return false;
}

}  // namespace

std::optional<uint> loopbackCallerUser(const ConnectionEnds &ends) {
  sockaddr_storage local{}, peer{};
  if (!socketAddress(ends.localAddress, ends.localPort, local) ||
      !socketAddress(ends.peerAddress, ends.peerPort, peer))
    return std::nullopt;
  const std::optional<uint32_t> user = pgLocalCallerUser(reinterpret_cast<const sockaddr *>(&local),
                                                         reinterpret_cast<const sockaddr *>(&peer));
  // Empty must stay distinct from uid 0, which is root: test whether there is a value, not whether
  // it is nonzero.
  if (!user) return std::nullopt;
  return static_cast<uint>(*user);
}

std::optional<uint> loopbackServerUser(int fd) {
  const std::optional<uint32_t> user = pgLocalServerUser(fd);
  if (!user) return std::nullopt;
  return static_cast<uint>(*user);
}

uint processUser() {
  // The effective uid, the same one BoundedHttpServer keeps as its owner.
  return ::geteuid();
}

}  // namespace demo
