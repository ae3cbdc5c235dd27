#include "PGLocalCaller.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The caller's end of a connection as the caller's own socket lists it:
// its address and port are "source", the accepted socket's own are
// "destination". IPv4 (mapped or not) is kept as family AF_INET with the
// address in the first four bytes.
struct CallerEnd {
  int family = 0;
  unsigned char src[16] = {};
  unsigned char dst[16] = {};
  uint16_t sport = 0;  // host order
  uint16_t dport = 0;
};

bool isMapped4(const in6_addr &a) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.s6_addr, prefix, sizeof prefix) == 0;
}

// One end of the accepted socket: family AF_INET with four address bytes, or
// AF_INET6 with sixteen; 0 for anything else.
int endOf(const sockaddr *a, unsigned char *addr, uint16_t &port) {
  if (!a) return 0;
  if (a->sa_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(a);
    std::memcpy(addr, &in->sin_addr, 4);
    port = ntohs(in->sin_port);
    return AF_INET;
  }
  if (a->sa_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a);
    port = ntohs(in6->sin6_port);
    if (isMapped4(in6->sin6_addr)) {
      std::memcpy(addr, in6->sin6_addr.s6_addr + 12, 4);
      return AF_INET;
    }
    std::memcpy(addr, in6->sin6_addr.s6_addr, 16);
    return AF_INET6;
  }
  return 0;
}

// The caller's end, or false when the caller is not on the loopback address
// (127.0.0.1 or ::1 exactly) or the two ends do not make one connection.
bool callerEnd(const sockaddr *local, const sockaddr *peer, CallerEnd &end) {
  const int peerFamily = endOf(peer, end.src, end.sport);
  const int localFamily = endOf(local, end.dst, end.dport);
  if (!peerFamily || peerFamily != localFamily || !end.sport || !end.dport) return false;
  end.family = peerFamily;
  static const unsigned char loop4[4] = {127, 0, 0, 1};
  static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return peerFamily == AF_INET ? std::memcmp(end.src, loop4, 4) == 0 : std::memcmp(end.src, loop6, 16) == 0;
}

// Whether the kernel's id names exactly the caller's end: both addresses
// and both ports. A socket of family AF_INET6 lists an IPv4 connection with
// mapped addresses.
bool sameEnd(int family, const inet_diag_sockid &id, const CallerEnd &end) {
  if (ntohs(id.idiag_sport) != end.sport || ntohs(id.idiag_dport) != end.dport) return false;
  const auto *src = reinterpret_cast<const unsigned char *>(id.idiag_src);
  const auto *dst = reinterpret_cast<const unsigned char *>(id.idiag_dst);
  if (end.family == AF_INET6)
    return family == AF_INET6 && !std::memcmp(src, end.src, 16) && !std::memcmp(dst, end.dst, 16);
  if (family == AF_INET) return !std::memcmp(src, end.src, 4) && !std::memcmp(dst, end.dst, 4);
  if (family != AF_INET6) return false;
  in6_addr s{}, d{};
  std::memcpy(s.s6_addr, src, 16);
  std::memcpy(d.s6_addr, dst, 16);
  return isMapped4(s) && isMapped4(d) && !std::memcmp(src + 12, end.src, 4) &&
         !std::memcmp(dst + 12, end.dst, 4);
}

enum class Asked { Found, Absent, Unasked };

// One exact look-up in the kernel's socket tables. The kernel finds a socket
// the way an arriving packet would, which may be a TIME_WAIT entry or, with
// no connection of those numbers, a listener: so the answer counts only when
// its state is ESTABLISHED and its id is the caller's end, number for number.
Asked askKernel(int family, const CallerEnd &end, uint32_t &user) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Asked::Unasked;
  // The kernel answers at once; the bound keeps a caller from waiting on one
  // that never does.
  const timeval patience{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.head.nlmsg_seq = 1;
  msg.req.sdiag_family = static_cast<__u8>(family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = 1U << TCP_ESTABLISHED;
  msg.req.id.idiag_sport = htons(end.sport);
  msg.req.id.idiag_dport = htons(end.dport);
  if (family == AF_INET6 && end.family == AF_INET) {
    // The IPv4 numbers mapped, as an IPv6 socket lists them.
    auto *src = reinterpret_cast<unsigned char *>(msg.req.id.idiag_src);
    auto *dst = reinterpret_cast<unsigned char *>(msg.req.id.idiag_dst);
    src[10] = src[11] = dst[10] = dst[11] = 0xff;
    std::memcpy(src + 12, end.src, 4);
    std::memcpy(dst + 12, end.dst, 4);
  } else {
    const size_t size = end.family == AF_INET ? 4 : 16;
    std::memcpy(msg.req.id.idiag_src, end.src, size);
    std::memcpy(msg.req.id.idiag_dst, end.dst, size);
  }
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Asked asked = Asked::Unasked;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof msg)) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t got;
    do {
      got = ::recv(fd, answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    const auto *head = reinterpret_cast<const nlmsghdr *>(answer);
    if (got > 0 && NLMSG_OK(head, static_cast<unsigned>(got))) {
      if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY && head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(head));
        asked = Asked::Absent;
        if (found->idiag_state == TCP_ESTABLISHED && sameEnd(found->idiag_family, found->id, end)) {
          user = found->idiag_uid;
          asked = Asked::Found;
        }
      } else if (head->nlmsg_type == NLMSG_ERROR && head->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        // No such socket is an answer; any other refusal (no diagnostics
        // for the family) is none.
        asked = static_cast<const nlmsgerr *>(NLMSG_DATA(head))->error == -ENOENT ? Asked::Absent
                                                                                  : Asked::Unasked;
      }
    }
  }
  ::close(fd);
  return asked;
}

// An address as the kernel prints it in /proc/net/tcp{,6}: each 32-bit word
// of its bytes read in the machine's own order, in upper-case hex, then the
// port in hex.
std::string tableEnd(const unsigned char *addr, size_t size, uint16_t port) {
  std::string text;
  char word[9];
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t value = 0;
    std::memcpy(&value, addr + i, sizeof value);
    std::snprintf(word, sizeof word, "%08X", value);
    text += word;
  }
  std::snprintf(word, sizeof word, ":%04X", port);
  return text + word;
}

// A table's line: "sl local rem st queues tr retrnsmt uid timeout inode ...".
// The caller's socket is the line whose local and remote ends are the
// caller's and the accepted socket's, in state 01 (ESTABLISHED).
std::optional<uint32_t> findInTable(const char *path, const std::string &local, const std::string &remote) {
  std::ifstream table(path);
  if (!table) return std::nullopt;
  std::string line;
  std::getline(table, line);  // the heading
  // A busy machine lists a few thousand sockets; the bound keeps a runaway
  // table from holding the caller for long.
  for (int lines = 0; lines < 1000000 && std::getline(table, line); ++lines) {
    char sl[16], loc[64], rem[64], st[8], queues[40], tr[40], retr[16];
    unsigned long uid = 0;
    if (line.size() > 512 || std::sscanf(line.c_str(), "%15s %63s %63s %7s %39s %39s %15s %lu", sl, loc, rem,
                                         st, queues, tr, retr, &uid) != 8)
      continue;
    if (local == loc && remote == rem)
      return std::strcmp(st, "01") == 0 && uid <= UINT32_MAX
                 ? std::optional<uint32_t>(static_cast<uint32_t>(uid))
                 : std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint32_t> fromTables(const CallerEnd &end) {
  if (end.family == AF_INET6)
    return findInTable("/proc/net/tcp6", tableEnd(end.src, 16, end.sport), tableEnd(end.dst, 16, end.dport));
  if (auto user =
          findInTable("/proc/net/tcp", tableEnd(end.src, 4, end.sport), tableEnd(end.dst, 4, end.dport)))
    return user;
  // An IPv6 socket on an IPv4 connection is listed in the IPv6 table, mapped.
  unsigned char src[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  unsigned char dst[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::memcpy(src + 12, end.src, 4);
  std::memcpy(dst + 12, end.dst, 4);
  return findInTable("/proc/net/tcp6", tableEnd(src, 16, end.sport), tableEnd(dst, 16, end.dport));
}

}  // namespace

std::optional<uint32_t> pgLocalCallerUser(const sockaddr *local, const sockaddr *peer) {
  CallerEnd end;
  if (!callerEnd(local, peer, end)) return std::nullopt;
  uint32_t user = 0;
  const Asked asked = askKernel(end.family, end, user);
  if (asked == Asked::Found) return user;
  if (asked == Asked::Absent) return std::nullopt;
  // A kernel without IPv4 diagnostics may still list an IPv6 socket's mapped
  // connection under IPv6.
  if (end.family == AF_INET) {
    const Asked mapped = askKernel(AF_INET6, end, user);
    if (mapped == Asked::Found) return user;
    if (mapped == Asked::Absent) return std::nullopt;
  }
  return fromTables(end);
}

std::optional<uint32_t> pgLocalCallerUserFromTables(const sockaddr *local, const sockaddr *peer) {
  CallerEnd end;
  if (!callerEnd(local, peer, end)) return std::nullopt;
  return fromTables(end);
}

std::optional<uint32_t> pgLocalCallerUser(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
    return std::nullopt;
  return pgLocalCallerUser(reinterpret_cast<const sockaddr *>(&local),
                           reinterpret_cast<const sockaddr *>(&peer));
}
