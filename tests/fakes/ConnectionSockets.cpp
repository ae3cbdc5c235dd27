/*
 * Walks the process's open descriptors in /proc/self/fd, so it needs Linux, and picks out sockets
 * by their two ports. Finding and shutting down share that walk, made afresh on each call.
 */
#include "fakes/ConnectionSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace testkit::sockets {

namespace {

int portOf(const sockaddr_storage &address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
  // No real port equals -1, so sockets of other families never match.
  return -1;
}

// Connected TCP sockets whose local port is localPort (and peer port
// remotePort unless it is -1). The listening socket has no peer, and the
// process's own client sockets have an ephemeral local port, so neither
// matches.
std::vector<int> accepted(int localPort, int remotePort) {
  std::vector<int> out;
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent *entry = readdir(dir)) {
    char *end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which hold no digits, and the descriptor this walk itself opened.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    // Fails for files and pipes, which drop out here.
    if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localLen) != 0 ||
        portOf(local) != localPort)
      continue;
    if (getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0) continue;
    if (remotePort >= 0 && portOf(peer) != remotePort) continue;
    out.push_back(int(fd));
  }
  closedir(dir);
  return out;
}

}  // namespace

int findAccepted(int localPort, int remotePort) {
  const auto found = accepted(localPort, remotePort);
  return found.empty() ? -1 : found.front();
}

void shutdownAccepted(int localPort, int remotePort) {
  // The descriptor number stays taken, so its owner's later close cannot hit a reused one.
  for (int fd : accepted(localPort, remotePort)) ::shutdown(fd, SHUT_RDWR);
}

bool peerClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  // The zero timeout never blocks. A descriptor no longer open counts as closed (POLLNVAL), but
  // poll skips a negative one, so -1 gives false.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace testkit::sockets
