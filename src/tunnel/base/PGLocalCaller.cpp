#include "PGLocalCaller.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The socket at the other end of a connection as that socket lists itself:
// its own address and port are "source", the near socket's are
// "destination". IPv4 (mapped or not) is kept as family AF_INET with the
// address in the first four bytes.
struct FarEnd {
  int family = 0;
  unsigned char src[16] = {};
  unsigned char dst[16] = {};
  uint16_t sport = 0;  // host order
  uint16_t dport = 0;
};

// What the kernel lists of one socket: its state, its owner and its inode.
// A socket no descriptor holds any more (an orphan left closing, a
// connection still in its listener's queue) has inode 0, and what it lists
// as its owner tells nothing: older kernels give root for it.
struct Listed {
  int state = 0;
  uint32_t user = 0;
  uint64_t inode = 0;
};

bool isMapped4(const in6_addr &a) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.s6_addr, prefix, sizeof prefix) == 0;
}

// One end of a socket: family AF_INET with four address bytes, or AF_INET6
// with sixteen; 0 for anything else.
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

// The far end of the connection whose near socket has these two ends, or
// false when the two ends do not make one connection.
bool farEnd(const sockaddr *local, const sockaddr *peer, FarEnd &end) {
  const int peerFamily = endOf(peer, end.src, end.sport);
  const int localFamily = endOf(local, end.dst, end.dport);
  if (!peerFamily || peerFamily != localFamily || !end.sport || !end.dport) return false;
  end.family = peerFamily;
  return true;
}

bool onLoopbackAddress(const FarEnd &end) {
  static const unsigned char loop4[4] = {127, 0, 0, 1};
  static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return end.family == AF_INET ? std::memcmp(end.src, loop4, 4) == 0 : std::memcmp(end.src, loop6, 16) == 0;
}

// An address of the kernel's listing as family AF_INET with four bytes
// (mapped IPv4 included) or AF_INET6 with sixteen.
int listedAddress(int family, const void *raw, unsigned char *out) {
  if (family == AF_INET) {
    std::memcpy(out, raw, 4);
    return AF_INET;
  }
  if (family != AF_INET6) return 0;
  in6_addr a{};
  std::memcpy(a.s6_addr, raw, 16);
  if (isMapped4(a)) {
    std::memcpy(out, a.s6_addr + 12, 4);
    return AF_INET;
  }
  std::memcpy(out, raw, 16);
  return AF_INET6;
}

// Whether the kernel's id names exactly the far end: both addresses and
// both ports. A socket of family AF_INET6 lists an IPv4 connection with
// mapped addresses.
bool sameEnd(int family, const inet_diag_sockid &id, const FarEnd &end) {
  if (ntohs(id.idiag_sport) != end.sport || ntohs(id.idiag_dport) != end.dport) return false;
  unsigned char src[16], dst[16];
  const int srcFamily = listedAddress(family, id.idiag_src, src);
  const int dstFamily = listedAddress(family, id.idiag_dst, dst);
  const size_t size = end.family == AF_INET ? 4 : 16;
  return srcFamily == end.family && dstFamily == end.family && !std::memcmp(src, end.src, size) &&
         !std::memcmp(dst, end.dst, size);
}

enum class Asked { Found, Absent, Unasked };

// A netlink socket of the kernel's socket diagnostics, answering within a
// second: the kernel answers at once, and the bound keeps a caller from
// waiting on one that never does.
int diagSocket() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  const timeval patience{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

bool sendRequest(int fd, const void *msg, size_t size) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd, msg, size, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
         static_cast<ssize_t>(size);
}

ssize_t receiveAnswer(int fd, char *buffer, size_t size) {
  ssize_t got;
  do {
    got = ::recv(fd, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

// A request to the kernel's socket diagnostics for the TCP sockets of one
// family in the given states (a bit for each state): with NLM_F_DUMP in
// flags all of them are listed, else the one socket its id names.
struct DiagRequest {
  nlmsghdr head;
  inet_diag_req_v2 req;
};

DiagRequest tcpDiagRequest(int family, uint16_t flags, uint32_t states) {
  DiagRequest msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = flags;
  msg.head.nlmsg_seq = 1;
  msg.req.sdiag_family = static_cast<__u8>(family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = states;
  return msg;
}

// One exact look-up in the kernel's socket tables. The kernel finds a socket
// the way an arriving packet would, which with no connection of those
// numbers may be a listener: so the answer counts only when its id is the
// far end's, number for number.
Asked askKernel(int family, const FarEnd &end, Listed &listed) {
  const int fd = diagSocket();
  if (fd < 0) return Asked::Unasked;
  DiagRequest msg = tcpDiagRequest(family, NLM_F_REQUEST, ~0U);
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
  Asked asked = Asked::Unasked;
  if (sendRequest(fd, &msg, sizeof msg)) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = receiveAnswer(fd, answer, sizeof answer);
    const auto *head = reinterpret_cast<const nlmsghdr *>(answer);
    if (got > 0 && NLMSG_OK(head, static_cast<unsigned>(got))) {
      if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY && head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(head));
        asked = Asked::Absent;
        if (sameEnd(found->idiag_family, found->id, end)) {
          listed = {found->idiag_state, found->idiag_uid, found->idiag_inode};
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

// Whether an IPv6 listener takes IPv4 connections too: it does unless it is
// v6-only, which the kernel's socket diagnostics list and its tables do not.
enum class DualStack { Yes, No, Unknown };

// What listeners could have taken a connection to the far end: the owners
// of those that surely could, and of those that might (an IPv6 "::"
// listener whose v6-only flag is unknown, for an IPv4 far end).
struct Listeners {
  std::vector<uint32_t> sure;
  std::vector<uint32_t> maybe;
};

// Whether a listener on addr (of the listed family) takes connections to
// the far end's address: the same address, or any ("::" takes IPv4 too,
// unless it is v6-only). Where that cannot be known, the owner goes to
// the listeners that might have.
void countListener(int listedFamily, const unsigned char *addr, DualStack dual, const FarEnd &end,
                   uint32_t owner, Listeners &out) {
  static const unsigned char any[16] = {};
  if (listedFamily == AF_INET6 && end.family == AF_INET && !std::memcmp(addr, any, 16)) {
    if (dual == DualStack::Yes) out.sure.push_back(owner);
    if (dual == DualStack::Unknown) out.maybe.push_back(owner);
    return;
  }
  if (listedFamily != end.family) return;
  const size_t size = end.family == AF_INET ? 4 : 16;
  if (!std::memcmp(addr, any, size) || !std::memcmp(addr, end.src, size)) out.sure.push_back(owner);
}

// The v6-only flag of a listed IPv6 socket, from the attributes after its
// record (the kernel lists it for every listening IPv6 socket).
DualStack dualStackOf(const nlmsghdr *head) {
  const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(head));
  if (found->idiag_family != AF_INET6) return DualStack::No;
  const size_t offset = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(inet_diag_msg)));
  if (head->nlmsg_len < offset) return DualStack::Unknown;
  unsigned left = head->nlmsg_len - static_cast<unsigned>(offset);
  for (auto *attr = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(head) + offset);
       RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
    if (attr->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attr) >= 1)
      return *static_cast<const unsigned char *>(RTA_DATA(attr)) ? DualStack::No : DualStack::Yes;
  }
  return DualStack::Unknown;
}

// The owners of the listeners of one family that take connections to the
// far end's address and port, from a dump of the kernel's listening sockets.
Asked dumpListeners(int family, const FarEnd &end, Listeners &owners) {
  const int fd = diagSocket();
  if (fd < 0) return Asked::Unasked;
  const DiagRequest msg = tcpDiagRequest(family, NLM_F_REQUEST | NLM_F_DUMP, 1U << TCP_LISTEN);
  Asked asked = Asked::Unasked;
  bool over = !sendRequest(fd, &msg, sizeof msg);
  alignas(nlmsghdr) char answer[32768];
  // A machine lists a few hundred listeners at most; the bound keeps a
  // runaway answer from holding the caller for long.
  for (int reads = 0; reads < 10000 && !over; ++reads) {
    const ssize_t got = receiveAnswer(fd, answer, sizeof answer);
    if (got <= 0) break;
    unsigned left = static_cast<unsigned>(got);
    for (auto *head = reinterpret_cast<const nlmsghdr *>(answer); !over && NLMSG_OK(head, left);
         head = NLMSG_NEXT(head, left)) {
      if (head->nlmsg_type == NLMSG_DONE) {
        asked = Asked::Found;
        over = true;
      } else if (head->nlmsg_type == NLMSG_ERROR) {
        over = true;
      } else if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(head));
        unsigned char addr[16];
        const int listedFamily = listedAddress(found->idiag_family, found->id.idiag_src, addr);
        if (found->idiag_state == TCP_LISTEN && ntohs(found->id.idiag_sport) == end.sport)
          countListener(listedFamily, addr, dualStackOf(head), end, found->idiag_uid, owners);
      }
    }
  }
  ::close(fd);
  return asked;
}

// An address as the kernel prints it in /proc/net/tcp{,6}: each 32-bit word
// of its bytes read in the machine's own order, in upper-case hex.
std::string tableAddress(const unsigned char *addr, size_t size) {
  std::string text;
  char word[9];
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t value = 0;
    std::memcpy(&value, addr + i, sizeof value);
    std::snprintf(word, sizeof word, "%08X", value);
    text += word;
  }
  return text;
}

std::string tableEnd(const unsigned char *addr, size_t size, uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, ":%04X", port);
  return tableAddress(addr, size) + text;
}

// One line of a table: "sl local rem st queues tr retrnsmt uid timeout inode ...".
struct TableLine {
  std::string local, remote;
  int state = 0;
  uint32_t user = 0;
  uint64_t inode = 0;
};

// Calls each(line) for the lines of a table until it returns false.
template <class Each>
void readTable(const char *path, Each each) {
  std::ifstream table(path);
  if (!table) return;
  std::string line;
  std::getline(table, line);  // the heading
  // A busy machine lists a few thousand sockets; the bound keeps a runaway
  // table from holding the caller for long.
  for (int lines = 0; lines < 1000000 && std::getline(table, line); ++lines) {
    char sl[16], loc[64], rem[64], queues[40], tr[40], retr[16];
    unsigned st = 0;
    unsigned long uid = 0, timeout = 0;
    unsigned long long inode = 0;
    if (line.size() > 512 ||
        std::sscanf(line.c_str(), "%15s %63s %63s %x %39s %39s %15s %lu %lu %llu", sl, loc, rem, &st, queues,
                    tr, retr, &uid, &timeout, &inode) != 10 ||
        uid > UINT32_MAX)
      continue;
    if (!each(TableLine{loc, rem, static_cast<int>(st), static_cast<uint32_t>(uid), inode})) return;
  }
}

std::optional<Listed> findInTable(const char *path, const std::string &local, const std::string &remote) {
  std::optional<Listed> found;
  readTable(path, [&](const TableLine &line) {
    if (line.local != local || line.remote != remote) return true;
    found = Listed{line.state, line.user, line.inode};
    return false;
  });
  return found;
}

std::optional<Listed> fromTables(const FarEnd &end) {
  if (end.family == AF_INET6)
    return findInTable("/proc/net/tcp6", tableEnd(end.src, 16, end.sport), tableEnd(end.dst, 16, end.dport));
  if (auto listed =
          findInTable("/proc/net/tcp", tableEnd(end.src, 4, end.sport), tableEnd(end.dst, 4, end.dport)))
    return listed;
  // An IPv6 socket on an IPv4 connection is listed in the IPv6 table, mapped.
  unsigned char src[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  unsigned char dst[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::memcpy(src + 12, end.src, 4);
  std::memcpy(dst + 12, end.dst, 4);
  return findInTable("/proc/net/tcp6", tableEnd(src, 16, end.sport), tableEnd(dst, 16, end.dport));
}

void listenersInTable(const char *path, int family, const FarEnd &end, Listeners &owners) {
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", end.sport);
  readTable(path, [&](const TableLine &line) {
    if (line.state != TCP_LISTEN || !line.local.ends_with(port)) return true;
    const std::string address = line.local.substr(0, line.local.size() - 5);
    unsigned char raw[16] = {};
    const size_t size = family == AF_INET ? 4 : 16;
    if (address.size() != size * 2) return true;
    for (size_t i = 0; i < size; i += 4) {
      char *stop = nullptr;
      const std::string word = address.substr(i * 2, 8);
      const uint32_t value = static_cast<uint32_t>(std::strtoul(word.c_str(), &stop, 16));
      if (!stop || *stop) return true;
      std::memcpy(raw + i, &value, sizeof value);
    }
    unsigned char addr[16];
    const int listedFamily = listedAddress(family, raw, addr);
    // The tables do not list the v6-only flag.
    countListener(listedFamily, addr, family == AF_INET6 ? DualStack::Unknown : DualStack::No, end, line.user,
                  owners);
    return true;
  });
}

// The far end as the kernel lists it: from its socket diagnostics, or where
// a kernel has none, from its tables.
std::optional<Listed> lookUp(const FarEnd &end, bool tablesOnly) {
  if (!tablesOnly) {
    Listed listed;
    const Asked asked = askKernel(end.family, end, listed);
    if (asked == Asked::Found) return listed;
    if (asked == Asked::Absent) return std::nullopt;
    // A kernel without IPv4 diagnostics may still list an IPv6 socket's
    // mapped connection under IPv6.
    if (end.family == AF_INET) {
      const Asked mapped = askKernel(AF_INET6, end, listed);
      if (mapped == Asked::Found) return listed;
      if (mapped == Asked::Absent) return std::nullopt;
    }
  }
  return fromTables(end);
}

// The listeners that could have taken a connection to the far end's address
// and port.
Listeners listenersOf(const FarEnd &end, bool tablesOnly) {
  Listeners listeners;
  bool asked = false;
  if (!tablesOnly) {
    asked = dumpListeners(AF_INET, end, listeners) == Asked::Found;
    asked = dumpListeners(AF_INET6, end, listeners) == Asked::Found && asked;
  }
  if (!asked) {
    listeners = {};
    listenersInTable("/proc/net/tcp", AF_INET, end, listeners);
    listenersInTable("/proc/net/tcp6", AF_INET6, end, listeners);
  }
  return listeners;
}

// The one user of a list of owners; nothing for none, or more than one.
std::optional<uint32_t> oneUser(const std::vector<uint32_t> &owners) {
  if (owners.empty()) return std::nullopt;
  for (const uint32_t user : owners)
    if (user != owners.front()) return std::nullopt;
  return owners.front();
}

// The caller of an accepted connection: a socket on 127.0.0.1 or ::1 that a
// descriptor still holds, open, or with its sending side shut (a caller that
// sent its request and then half-closed before the accept: FIN_WAIT1 until
// the accepted side's kernel acknowledged the end, FIN_WAIT2 after, while
// the accepted side sits in CLOSE_WAIT). A closed caller (an orphan, or
// TIME_WAIT) lists no owner of its own, and a look-up by ports may land on a
// listener: those, and every other state, are unknown.
std::optional<uint32_t> callerUser(const sockaddr *local, const sockaddr *peer, bool tablesOnly) {
  FarEnd end;
  if (!farEnd(local, peer, end) || !onLoopbackAddress(end)) return std::nullopt;
  const std::optional<Listed> listed = lookUp(end, tablesOnly);
  if (!listed || listed->inode == 0) return std::nullopt;
  switch (listed->state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
      return listed->user;
    default:
      return std::nullopt;
  }
}

// The server of a connection this process made: the connection's far end
// must be a live socket of this machine (the kernel lists that very
// connection), and the server is the owner of the listener that takes
// connections to its address and port (the kernel lets listeners of one user
// alone share a port); once none listens there any more, the owner of the
// accepted socket, if a descriptor holds it. The listener rather than the
// accepted socket: a server whose master listens and whose workers of
// another user accept would otherwise be named by whichever came first, the
// check or the accept.
std::optional<uint32_t> serverUser(const sockaddr *local, const sockaddr *peer, bool tablesOnly) {
  FarEnd end;
  if (!farEnd(local, peer, end)) return std::nullopt;
  const std::optional<Listed> listed = lookUp(end, tablesOnly);
  if (!listed) return std::nullopt;
  switch (listed->state) {
    case TCP_SYN_RECV:
    case TCP_ESTABLISHED:
    case TCP_CLOSE_WAIT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
      break;
    default:
      return std::nullopt;
  }
  const Listeners listeners = listenersOf(end, tablesOnly);
  // A listener that might have taken the connection, of another user than
  // the ones that surely could, leaves the answer to the accepted socket,
  // which names the one that did.
  const std::optional<uint32_t> sure = oneUser(listeners.sure);
  bool doubt = false;
  for (const uint32_t user : listeners.maybe) doubt = doubt || !sure || user != *sure;
  if (doubt && listed->inode != 0) return listed->user;
  // Where none surely could, one that might did (the kernel lets listeners
  // of one user alone share a port).
  if (const std::optional<uint32_t> listener = listeners.sure.empty() ? oneUser(listeners.maybe) : sure)
    return listener;
  if (listed->inode != 0) return listed->user;
  return std::nullopt;
}

bool socketEnds(int fd, sockaddr_storage &local, sockaddr_storage &peer) {
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  return fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) == 0 &&
         ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0;
}

}  // namespace

std::optional<uint32_t> pgLocalCallerUser(const sockaddr *local, const sockaddr *peer) {
  return callerUser(local, peer, false);
}

std::optional<uint32_t> pgLocalCallerUserFromTables(const sockaddr *local, const sockaddr *peer) {
  return callerUser(local, peer, true);
}

std::optional<uint32_t> pgLocalCallerUser(int fd) {
  sockaddr_storage local{}, peer{};
  if (!socketEnds(fd, local, peer)) return std::nullopt;
  return pgLocalCallerUser(reinterpret_cast<const sockaddr *>(&local),
                           reinterpret_cast<const sockaddr *>(&peer));
}

bool pgLocalCallerIsOwner(int fd) {
  const std::optional<uint32_t> user = pgLocalCallerUser(fd);
  return user && *user == static_cast<uint32_t>(::geteuid());
}

std::optional<uint32_t> pgLocalServerUser(int fd) {
  sockaddr_storage local{}, peer{};
  if (!socketEnds(fd, local, peer)) return std::nullopt;
  return serverUser(reinterpret_cast<const sockaddr *>(&local), reinterpret_cast<const sockaddr *>(&peer),
                    false);
}

std::optional<uint32_t> pgLocalServerUserFromTables(int fd) {
  sockaddr_storage local{}, peer{};
  if (!socketEnds(fd, local, peer)) return std::nullopt;
  return serverUser(reinterpret_cast<const sockaddr *>(&local), reinterpret_cast<const sockaddr *>(&peer),
                    true);
}
