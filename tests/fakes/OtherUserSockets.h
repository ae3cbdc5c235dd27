#pragma once
// Connections made by another local user: a child process that dropped to
// uid and gid 65534 (nobody) opens, half-closes and closes TCP connections
// and listeners on 127.0.0.0/8 when told, so a test running as root sees
// real sockets of two users.
//
//   testkit::OtherUserSockets nobody;
//   ASSERT_TRUE(nobody.ok());
//   const auto c = nobody.connect(port);                // from 127.0.0.1, any port
//   const auto d = nobody.connect(port, "127.0.0.2", c.port);  // a chosen source
//   nobody.send(c.id, "GET / HTTP/1.1\r\n\r\n");
//   EXPECT_TRUE(nobody.closedByPeer(c.id));             // the server closed it
//   nobody.close(c.id);
//   const auto l = nobody.listen();                     // on 127.0.0.1, any port
//   const auto a = nobody.accept(l.id);                 // the next connection
//   EXPECT_EQ(nobody.readUntilClosed(a.id), 0);         // nothing came before the close
//   nobody.sendFiller(c.id, 1 << 20);                   // bulk: what went before a refusal
//
// Header-only and free of Qt, for the engine's tests too. The child only
// makes system calls between fork and exit. Threading: one test thread.

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace testkit {

// A connection of this process's own user to 127.0.0.1:port, or -1.
inline int connectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class OtherUserSockets {
 public:
  static constexpr uid_t kUser = 65534;

  struct Connection {
    int id = -1;        // the child's descriptor, or -1 when the connect failed
    uint16_t port = 0;  // its local port
  };

  OtherUserSockets() {
    int down[2], up[2];
    if (::pipe(down) != 0) return;
    if (::pipe(up) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      return;
    }
    m_child = ::fork();
    if (m_child == 0) {
      ::close(down[1]);
      ::close(up[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(99);
      serve(down[0], up[1]);
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    m_to = down[1];
    m_from = up[0];
    if (m_child < 0) return;
    // The child answers once it runs as the other user.
    Reply hello{};
    m_ok = receive(hello) && hello.ok == 1;
  }
  ~OtherUserSockets() {
    if (m_child > 0) {
      send({Op::Exit, 0, 0, 0, -1});
      ::close(m_to);
      int status = 0;
      ::waitpid(m_child, &status, 0);
    }
    if (m_from >= 0) ::close(m_from);
  }
  OtherUserSockets(const OtherUserSockets &) = delete;
  OtherUserSockets &operator=(const OtherUserSockets &) = delete;

  bool ok() const { return m_ok; }

  // Connects to 127.0.0.1:toPort from fromAddress:fromPort (port 0: any).
  Connection connect(uint16_t toPort, const char *fromAddress = "127.0.0.1", uint16_t fromPort = 0) {
    in_addr from{};
    if (::inet_pton(AF_INET, fromAddress, &from) != 1) return {};
    Reply r{};
    if (!send({Op::Connect, from.s_addr, fromPort, toPort, -1}) || !receive(r) || !r.ok) return {};
    return {r.id, r.port};
  }
  // Closes the child's end of a connection.
  bool close(int id) {
    Reply r{};
    return send({Op::Close, 0, 0, 0, id}) && receive(r) && r.ok;
  }
  // Sends up to kMaxText bytes on a connection.
  bool send(int id, const std::string &text) {
    Command c{Op::Send, 0, 0, 0, id};
    if (text.size() > kMaxText) return false;
    std::memcpy(c.text, text.data(), text.size());
    c.size = static_cast<int>(text.size());
    Reply r{};
    return send(c) && receive(r) && r.ok;
  }
  // Whether the other end closed (or reset) the connection within 5 s; what
  // arrives before that is read and dropped.
  bool closedByPeer(int id) { return readUntilClosed(id) >= 0; }
  // Sends bytes of filler ('x') on a connection, as much as goes before the
  // other end stops it (an answer, a close, a reset, or 10 s without room):
  // the bytes sent.
  long long sendFiller(int id, long long bytes) {
    Command c{Op::SendFiller, 0, 0, 0, id};
    c.filler = bytes;
    Reply r{};
    if (!send(c) || !receive(r)) return -1;
    return r.bytes;
  }
  // Shuts the sending side of a connection (a half-close).
  bool shutdownSending(int id) {
    Reply r{};
    return send({Op::Shutdown, 0, 0, 0, id}) && receive(r) && r.ok;
  }
  // Listens on 127.0.0.1:port (0: any).
  Connection listen(uint16_t port = 0) {
    Reply r{};
    if (!send({Op::Listen, 0, 0, port, -1}) || !receive(r) || !r.ok) return {};
    return {r.id, r.port};
  }
  // Accepts the next connection of a listener, waiting up to 5 s.
  Connection accept(int listenerId) {
    Reply r{};
    if (!send({Op::Accept, 0, 0, 0, listenerId}) || !receive(r) || !r.ok) return {};
    return {r.id, r.port};
  }
  // The bytes a connection received until the other end closed or reset it
  // (5 s of quiet end the wait); -1 when it was not closed in that time.
  long long readUntilClosed(int id) {
    Reply r{};
    if (!send({Op::ReadAll, 0, 0, 0, id}) || !receive(r)) return -1;
    return r.ok ? r.bytes : -1;
  }

 private:
  static constexpr size_t kMaxText = 256;
  enum class Op : int { Connect, Close, Send, SendFiller, Shutdown, Listen, Accept, ReadAll, Exit };
  struct Command {
    Op op;
    uint32_t from;  // network order
    uint16_t fromPort, toPort;
    int id;
    int size = 0;
    char text[kMaxText] = {};
    long long filler = 0;
  };
  struct Reply {
    int ok;
    int id;
    uint16_t port;
    long long bytes = 0;
  };

  static void serve(int in, int out) {
    Reply hello{1, -1, 0, 0};
    if (::write(out, &hello, sizeof hello) != sizeof hello) return;
    Command c{};
    while (::read(in, &c, sizeof c) == sizeof c && c.op != Op::Exit) {
      Reply r{0, -1, 0, 0};
      if (c.op == Op::Close) {
        r.ok = ::close(c.id) == 0;
      } else if (c.op == Op::SendFiller) {
        static char filler[64 * 1024];
        std::memset(filler, 'x', sizeof filler);
        const timeval patience{10, 0};
        ::setsockopt(c.id, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        r.ok = 1;
        while (r.bytes < c.filler) {
          // An answer (a refusal) or a close ends it: the server took no more.
          pollfd p{c.id, POLLIN | POLLRDHUP, 0};
          if (::poll(&p, 1, 0) != 0) break;
          const size_t n = static_cast<size_t>(std::min<long long>(sizeof filler, c.filler - r.bytes));
          const ssize_t sent = ::send(c.id, filler, n, MSG_NOSIGNAL);
          if (sent <= 0) break;
          r.bytes += sent;
        }
      } else if (c.op == Op::Shutdown) {
        r.ok = ::shutdown(c.id, SHUT_WR) == 0;
      } else if (c.op == Op::Listen) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(c.toPort);
        socklen_t size = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0) {
          r = {1, fd, ntohs(a.sin_port), 0};
        } else if (fd >= 0) {
          ::close(fd);
        }
      } else if (c.op == Op::Accept) {
        pollfd p{c.id, POLLIN, 0};
        const int fd = ::poll(&p, 1, 5000) == 1 ? ::accept(c.id, nullptr, nullptr) : -1;
        if (fd >= 0) r = {1, fd, 0, 0};
      } else if (c.op == Op::ReadAll) {
        char sink[4096];
        for (;;) {
          pollfd p{c.id, POLLIN, 0};
          if (::poll(&p, 1, 5000) != 1) break;
          const ssize_t got = ::recv(c.id, sink, sizeof sink, 0);
          if (got <= 0) {
            r.ok = 1;
            break;
          }
          r.bytes += got;
        }
      } else if (c.op == Op::Send) {
        r.ok = c.size >= 0 && ::send(c.id, c.text, static_cast<size_t>(c.size), MSG_NOSIGNAL) == c.size;
      } else {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = c.from;
        a.sin_port = htons(c.fromPort);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(c.toPort);
        socklen_t size = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0) {
          r = {1, fd, ntohs(a.sin_port), 0};
        } else if (fd >= 0) {
          ::close(fd);
        }
      }
      if (::write(out, &r, sizeof r) != sizeof r) return;
    }
  }

  bool send(const Command &c) { return m_to >= 0 && ::write(m_to, &c, sizeof c) == sizeof c; }
  bool receive(Reply &r) { return m_from >= 0 && ::read(m_from, &r, sizeof r) == sizeof r; }

  pid_t m_child = -1;
  int m_to = -1, m_from = -1;
  bool m_ok = false;
};

}  // namespace testkit
