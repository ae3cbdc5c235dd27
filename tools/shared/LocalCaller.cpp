#include "LocalCaller.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace demo {

namespace {

// What the kernel says of one connection, asked by its four numbers.
enum class Asked { Found, Absent, Unasked };

// Asks the kernel's socket diagnostics for the socket family/addr:clientPort
// connected to addr:serverPort. One exact look-up: the kernel finds the
// socket in its tables at once, where reading /proc/net/tcp takes many reads
// between which the table moves (sockets that come and go shift the rest),
// so that a socket that is there all along can be missed.
Asked askKernel(int family, const unsigned char *addr, size_t size, quint16 clientPort, quint16 serverPort,
                uint &user) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Asked::Unasked;
  // The kernel answers at once; the bound only keeps a request from waiting on
  // a kernel that never does.
  const timeval patience{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<__u8>(family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0U;
  msg.req.id.idiag_sport = htons(clientPort);
  msg.req.id.idiag_dport = htons(serverPort);
  std::memcpy(msg.req.id.idiag_src, addr, size);
  std::memcpy(msg.req.id.idiag_dst, addr, size);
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
    if (got > 0) {
      const auto *head = reinterpret_cast<const nlmsghdr *>(answer);
      if (NLMSG_OK(head, static_cast<unsigned>(got))) {
        if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          user = static_cast<const inet_diag_msg *>(NLMSG_DATA(head))->idiag_uid;
          asked = Asked::Found;
        } else if (head->nlmsg_type == NLMSG_ERROR && head->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
          // No such socket is an answer; any other refusal is none.
          asked = static_cast<const nlmsgerr *>(NLMSG_DATA(head))->error == -ENOENT ? Asked::Absent
                                                                                    : Asked::Unasked;
        }
      }
    }
  }
  ::close(fd);
  return asked;
}

// A table's line: "sl local rem st queues tr retrnsmt uid timeout inode ...";
// addresses are the kernel's hex words, ports big-endian hex. Read only where
// the kernel cannot be asked (a kernel without socket diagnostics).
std::optional<uint> findInTable(const char *path, const QByteArray &local, const QByteArray &remote) {
  QFile table(QString::fromLatin1(path));
  if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
  table.readLine();  // the heading
  // A busy machine lists a few thousand sockets; the bound keeps a runaway
  // table from holding the request for long.
  for (int lines = 0; lines < 1000000 && !table.atEnd(); ++lines) {
    const QList<QByteArray> fields = table.readLine().simplified().split(' ');
    if (fields.size() < 8 || fields[1] != local || fields[2] != remote) continue;
    bool ok = false;
    const uint uid = fields[7].toUInt(&ok);
    if (ok) return uid;
  }
  return std::nullopt;
}

QByteArray port(quint16 value) {
  return QByteArray::number(value, 16).toUpper().rightJustified(4, '0');
}

// An address as the kernel prints it: each 32-bit word of its bytes read in
// the machine's own order, in hex.
QByteArray address(const std::vector<unsigned char> &bytes) {
  QByteArray text;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    quint32 word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    text += QByteArray::number(word, 16).toUpper().rightJustified(8, '0');
  }
  return text;
}

}  // namespace

std::optional<uint> loopbackCallerUser(quint16 clientPort, quint16 serverPort) {
  if (clientPort == 0 || serverPort == 0) return std::nullopt;
  static const std::vector<unsigned char> v4{127, 0, 0, 1};
  static const std::vector<unsigned char> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  uint user = 0;
  const Asked asked4 = askKernel(AF_INET, v4.data(), v4.size(), clientPort, serverPort, user);
  if (asked4 == Asked::Found) return user;
  const Asked asked6 = askKernel(AF_INET6, v6.data(), v6.size(), clientPort, serverPort, user);
  if (asked6 == Asked::Found) return user;
  if (asked4 == Asked::Absent && asked6 == Asked::Absent) return std::nullopt;
  static const QByteArray t4 = address(v4), t6 = address(v6);
  if (auto uid = findInTable("/proc/net/tcp", t4 + ':' + port(clientPort), t4 + ':' + port(serverPort)))
    return uid;
  return findInTable("/proc/net/tcp6", t6 + ':' + port(clientPort), t6 + ':' + port(serverPort));
}

uint processUser() {
  return ::geteuid();
}

}  // namespace demo
