// The demo run's servers and the client's forward port tell the run's own
// user from another local user by the owner of the caller's socket, asked
// of the kernel by the accepted connection's exact four numbers. Real
// sockets of two users (this process, root in CI, and a child as nobody):
// each way another user could borrow an owner (a TIME_WAIT entry left
// behind, a live connection's port, the listener's own port, each used as
// the source port from 127.0.0.2) gives an unknown caller, on both roads of
// the look-up (the kernel's socket diagnostics, the /proc/net tables); plain
// callers of either user are named, and so are callers that half-closed
// before the accept, while closed ones are not; the owner is found every
// time while the machine opens and closes other connections by the hundred;
// and the server of a connection made is named by its listener, while the
// connection waits in its queue, once it is taken and once it is closed,
// also beside another user's v6-only "[::]" listener of the same port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "LocalCaller.h"
#include "PGLocalCaller.h"
#include "fakes/OtherUserSockets.h"

namespace {

using testkit::OtherUserSockets;

// A listener on 127.0.0.1 with a port of its own, as the servers have.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      return;
    port = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // The next connection, or -1 when none comes within 5 s.
  int accept() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  }
};

uint16_t localPort(int fd) {
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  return ::getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &len) == 0 ? ntohs(mine.sin_port) : 0;
}

// Waits until the peer of fd closed its side.
bool peerClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, 5000) == 1 && ::recv(fd, &c, 1, MSG_PEEK) == 0;
}

// The caller of an accepted socket, on each road of the look-up: as the
// servers ask (by the ends the request names), and from the tables alone.
struct Road {
  const char *name;
  std::function<std::optional<uint32_t>(int fd)> ask;
};

std::optional<uint32_t> askByEnds(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t a = sizeof local, b = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &a) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &b) != 0)
    return std::nullopt;
  char host[INET6_ADDRSTRLEN];
  const auto text = [&](const sockaddr_storage &s, int &port) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(s);
    port = ntohs(in.sin_port);
    return std::string(::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host));
  };
  demo::ConnectionEnds ends;
  ends.localAddress = text(local, ends.localPort);
  ends.peerAddress = text(peer, ends.peerPort);
  const std::optional<uint> user = demo::loopbackCallerUser(ends);
  return user ? std::optional<uint32_t>(*user) : std::nullopt;
}

std::optional<uint32_t> askTables(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t a = sizeof local, b = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &a) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &b) != 0)
    return std::nullopt;
  return pgLocalCallerUserFromTables(reinterpret_cast<const sockaddr *>(&local),
                                     reinterpret_cast<const sockaddr *>(&peer));
}

const Road kRoads[] = {{"socket diagnostics", [](int fd) { return pgLocalCallerUser(fd); }},
                       {"the request's ends", askByEnds},
                       {"the /proc/net tables", askTables}};

std::string said(const std::optional<uint32_t> &user) {
  return user ? "uid " + std::to_string(*user) : "unknown";
}

TEST(LocalCallerTest, EachUsersPlainCallerIsNamed) {
  OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok()) << "a child running as nobody";
  Listener server;
  ASSERT_NE(server.port, 0);
  const auto theirs = nobody.connect(server.port);
  ASSERT_GE(theirs.id, 0);
  const int theirsServed = server.accept();
  const int mine = testkit::connectLoopback(server.port);
  const int mineServed = server.accept();
  ASSERT_GE(theirsServed, 0);
  ASSERT_GE(mineServed, 0);
  for (const Road &road : kRoads) {
    EXPECT_EQ(road.ask(mineServed), std::optional<uint32_t>(::geteuid())) << road.name;
    EXPECT_EQ(road.ask(theirsServed), std::optional<uint32_t>(OtherUserSockets::kUser)) << road.name;
  }
  // Once the caller closed its end, no descriptor holds its socket: it lists
  // no owner of its own.
  ::close(mine);
  ASSERT_TRUE(peerClosed(mineServed));
  for (const Road &road : kRoads) EXPECT_EQ(road.ask(mineServed), std::nullopt) << road.name;
  for (int fd : {theirsServed, mineServed}) ::close(fd);
}

// Waits until the caller's end of fd was shut (its FIN arrived).
bool callerShut(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 5000) == 1 && (p.revents & POLLRDHUP);
}

// A caller that sent its request and shut its sending side before the
// server took the connection (its socket in FIN_WAIT1 or FIN_WAIT2, the
// accepted one in CLOSE_WAIT) is still its user's; a caller that closed its
// socket left an orphan that lists no owner of its own (older kernels list
// root for it), and is unknown whoever it was.
TEST(LocalCallerTest, AHalfClosedCallerIsNamedAndAClosedOneIsNot) {
  OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok()) << "a child running as nobody";
  Listener server;
  ASSERT_NE(server.port, 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char *name;
    bool mine;
    bool closed;  // closed rather than half-closed
    std::optional<uint32_t> user;
  };
  const Case cases[] = {
      {"this user's caller, half-closed", true, false, ::geteuid()},
      {"another user's caller, half-closed", false, false, OtherUserSockets::kUser},
      {"this user's caller, closed", true, true, std::nullopt},
      {"another user's caller, closed", false, true, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int mine = -1;
    OtherUserSockets::Connection theirs;
    if (c.mine) {
      mine = testkit::connectLoopback(server.port);
      ASSERT_GE(mine, 0);
      ASSERT_EQ(::send(mine, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
      ASSERT_EQ(c.closed ? ::close(mine) : ::shutdown(mine, SHUT_WR), 0);
    } else {
      theirs = nobody.connect(server.port);
      ASSERT_GE(theirs.id, 0);
      ASSERT_TRUE(nobody.send(theirs.id, request));
      ASSERT_TRUE(c.closed ? nobody.close(theirs.id) : nobody.shutdownSending(theirs.id));
    }
    const int served = server.accept();
    ASSERT_GE(served, 0);
    ASSERT_TRUE(callerShut(served));
    for (const Road &road : kRoads) {
      const std::optional<uint32_t> user = road.ask(served);
      EXPECT_EQ(user, c.user) << road.name << ": " << said(user);
    }
    ::close(served);
    if (!c.closed) {
      if (c.mine)
        ::close(mine);
      else
        nobody.close(theirs.id);
    }
  }
}

// The server's end of a connection this process made: another user's
// listener and the socket it takes from it are that user's, this user's are
// its own, on both roads, and so while the connection still waits in the
// listener's queue (listed with no owner of its own), once it is taken, and
// once the server closed it again.
TEST(LocalCallerTest, TheServerOfAConnectionIsNamedQueuedTakenAndClosed) {
  OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok()) << "a child running as nobody";
  const std::pair<const char *, std::function<std::optional<uint32_t>(int)>> roads[] = {
      {"socket diagnostics", [](int fd) { return pgLocalServerUser(fd); }},
      {"the /proc/net tables", [](int fd) { return pgLocalServerUserFromTables(fd); }}};
  const auto expectServer = [&](int fd, uint32_t user, const char *when) {
    for (const auto &[name, ask] : roads) {
      const std::optional<uint32_t> got = ask(fd);
      EXPECT_EQ(got, std::optional<uint32_t>(user)) << when << ", " << name << ": " << said(got);
    }
  };
  {
    SCOPED_TRACE("this user's server");
    Listener server;
    const int fd = testkit::connectLoopback(server.port);
    ASSERT_GE(fd, 0);
    expectServer(fd, ::geteuid(), "queued");
    const int served = server.accept();
    ASSERT_GE(served, 0);
    expectServer(fd, ::geteuid(), "taken");
    ::close(served);
    ASSERT_TRUE(peerClosed(fd));
    expectServer(fd, ::geteuid(), "closed by the server");
    ::close(fd);
  }
  {
    SCOPED_TRACE("another user's server");
    const auto listener = nobody.listen();
    ASSERT_GE(listener.id, 0);
    const int fd = testkit::connectLoopback(listener.port);
    ASSERT_GE(fd, 0);
    expectServer(fd, OtherUserSockets::kUser, "queued");
    const auto served = nobody.accept(listener.id);
    ASSERT_GE(served.id, 0);
    expectServer(fd, OtherUserSockets::kUser, "taken");
    nobody.close(served.id);
    ASSERT_TRUE(peerClosed(fd));
    expectServer(fd, OtherUserSockets::kUser, "closed by the server");
    ::close(fd);
    nobody.close(listener.id);
  }
}

// Another user's listener on "[::]:port", v6-only, beside this user's server
// on 127.0.0.1 of the same port (the kernel lets them share it): held by a
// child running as nobody until the object goes.
class OtherUsersV6OnlyListener {
 public:
  explicit OtherUsersV6OnlyListener(uint16_t port) {
    int up[2], down[2];
    if (::pipe(up) != 0) return;
    if (::pipe(down) != 0) {
      ::close(up[0]);
      ::close(up[1]);
      return;
    }
    m_child = ::fork();
    if (m_child == 0) {
      ::close(up[0]);
      ::close(down[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(OtherUserSockets::kUser) != 0 ||
          ::setuid(OtherUserSockets::kUser) != 0)
        ::_exit(99);
      const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
      const int yes = 1;
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_addr = in6addr_any;
      any.sin6_port = htons(port);
      const char ok = fd >= 0 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) == 0 &&
                      ::bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0 &&
                      ::listen(fd, 16) == 0;
      char done;
      if (::write(up[1], &ok, 1) == 1) (void)!::read(down[0], &done, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    m_to = down[1];
    char ok = 0;
    m_ok = m_child > 0 && ::read(up[0], &ok, 1) == 1 && ok;
    ::close(up[0]);
  }
  ~OtherUsersV6OnlyListener() {
    if (m_to >= 0) ::close(m_to);
    if (m_child > 0) ::waitpid(m_child, nullptr, 0);
  }
  OtherUsersV6OnlyListener(const OtherUsersV6OnlyListener &) = delete;
  OtherUsersV6OnlyListener &operator=(const OtherUsersV6OnlyListener &) = delete;
  bool ok() const { return m_ok; }

 private:
  pid_t m_child = -1;
  int m_to = -1;
  bool m_ok = false;
};

// A connection of this process's own user to [::1]:port, or -1.
int connectLoopback6(uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_addr = in6addr_loopback;
  to.sin6_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The server of a connection to 127.0.0.1:port is this user's beside
// another user's v6-only "[::]:port" listener, which could not have taken
// it: on both roads, queued, taken and closed. A connection to [::1]:port
// is the other user's.
TEST(LocalCallerTest, AnotherUsersV6OnlyListenerOfTheSamePortDoesNotHideTheServer) {
  Listener server;
  ASSERT_NE(server.port, 0);
  OtherUsersV6OnlyListener theirs(server.port);
  ASSERT_TRUE(theirs.ok()) << "nobody listens v6-only on [::]:" << server.port;
  const std::pair<const char *, std::function<std::optional<uint32_t>(int)>> roads[] = {
      {"socket diagnostics", [](int fd) { return pgLocalServerUser(fd); }},
      {"the /proc/net tables", [](int fd) { return pgLocalServerUserFromTables(fd); }}};
  const auto expectServer = [&](int fd, uint32_t user, const char *when) {
    for (const auto &[name, ask] : roads) {
      const std::optional<uint32_t> got = ask(fd);
      EXPECT_EQ(got, std::optional<uint32_t>(user)) << when << ", " << name << ": " << said(got);
    }
  };
  const int fd = testkit::connectLoopback(server.port);
  ASSERT_GE(fd, 0);
  expectServer(fd, ::geteuid(), "queued");
  const int served = server.accept();
  ASSERT_GE(served, 0);
  expectServer(fd, ::geteuid(), "taken");
  ::close(served);
  ASSERT_TRUE(peerClosed(fd));
  expectServer(fd, ::geteuid(), "closed by the server");
  ::close(fd);

  const int six = connectLoopback6(server.port);
  ASSERT_GE(six, 0) << "a connection to [::1]:" << server.port;
  expectServer(six, OtherUserSockets::kUser, "over IPv6");
  ::close(six);
}

// Each way in that once named the run's user for another user's connection.
TEST(LocalCallerTest, AnotherUsersBorrowedPortsNameNobodyElse) {
  OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok()) << "a child running as nobody";
  Listener server;
  ASSERT_NE(server.port, 0);
  struct Case {
    const char *name;
    // Readies the way in; returns the source port the other user then
    // sends its request from, on 127.0.0.2.
    std::function<uint16_t()> prepare;
    // The same numbers on 127.0.0.1 name no live connection of anyone's.
    bool noneAtHome;
  };
  std::vector<int> keep;
  const Case cases[] = {
      {"a TIME_WAIT entry the other user left on 127.0.0.1",
       [&]() -> uint16_t {
         const auto first = nobody.connect(server.port);
         const int served = server.accept();
         if (first.id < 0 || served < 0) return 0;
         // The other user closes first: its end stays in TIME_WAIT, which the
         // kernel lists with no owner (uid 0).
         nobody.close(first.id);
         if (!peerClosed(served)) return 0;
         ::close(served);
         return first.port;
       },
       true},
      {"the port of one of this user's live connections",
       [&]() -> uint16_t {
         const int mine = testkit::connectLoopback(server.port);
         const int served = server.accept();
         keep.insert(keep.end(), {mine, served});
         return mine >= 0 && served >= 0 ? localPort(mine) : 0;
       },
       false},
      {"the listener's own port", [&] { return server.port; }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = c.prepare();
    ASSERT_NE(port, 0);
    const auto spoof = nobody.connect(server.port, "127.0.0.2", port);
    ASSERT_GE(spoof.id, 0) << "the other user connects from 127.0.0.2:" << port;
    const int served = server.accept();
    ASSERT_GE(served, 0);
    for (const Road &road : kRoads) {
      const std::optional<uint32_t> user = road.ask(served);
      EXPECT_EQ(user, std::nullopt) << road.name << ": " << said(user);
    }
    ::close(served);
    nobody.close(spoof.id);
    if (!c.noneAtHome) continue;
    // The spoof above is refused for its address already; the same numbers
    // on 127.0.0.1 reach the kernel's look-up itself, whose entry (a
    // TIME_WAIT, the listener) is no established connection of those ends.
    const std::optional<uint> byEnds =
        demo::loopbackCallerUser({"127.0.0.1", server.port, "127.0.0.1", port});
    EXPECT_EQ(byEnds, std::nullopt) << "by the ends: uid " << (byEnds ? *byEnds : 0);
    sockaddr_in local{}, peer{};
    for (auto [end, endPort] : {std::pair{&local, server.port}, std::pair{&peer, port}}) {
      end->sin_family = AF_INET;
      end->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      end->sin_port = htons(endPort);
    }
    const std::optional<uint32_t> byTables = pgLocalCallerUserFromTables(
        reinterpret_cast<const sockaddr *>(&local), reinterpret_cast<const sockaddr *>(&peer));
    EXPECT_EQ(byTables, std::nullopt) << "by the tables: " << said(byTables);
  }
  for (int fd : keep) ::close(fd);
}

TEST(LocalCallerTest, NothingButNumericLoopbackEndsIsAsked) {
  Listener server;
  const int mine = testkit::connectLoopback(server.port);
  const int served = server.accept();
  ASSERT_GE(served, 0);
  const int port = localPort(mine);
  EXPECT_EQ(demo::loopbackCallerUser({"127.0.0.1", server.port, "127.0.0.1", port}), demo::processUser());
  EXPECT_EQ(demo::loopbackCallerUser({"::ffff:127.0.0.1", server.port, "::ffff:127.0.0.1", port}),
            demo::processUser())
      << "the same connection as an IPv6 server names it";
  for (const demo::ConnectionEnds &ends :
       std::vector<demo::ConnectionEnds>{{"127.0.0.1", server.port, "127.0.0.1", 0},
                                         {"127.0.0.1", 0, "127.0.0.1", port},
                                         {"127.0.0.1", server.port, "localhost", port},
                                         {"127.0.0.1", server.port, "127.0.0.1", port + 65536},
                                         {"", server.port, "127.0.0.1", port},
                                         {"127.0.0.1", server.port + 1, "127.0.0.1", port}})
    EXPECT_EQ(demo::loopbackCallerUser(ends), std::nullopt) << ends.peerAddress << ":" << ends.peerPort;
  ::close(mine);
  ::close(served);
}

// A caller that is missed once is refused its event stream for good.
TEST(LocalCallerTest, TheOwnerIsFoundEveryTimeWhileOtherConnectionsComeAndGo) {
  Listener server;
  const int mine = testkit::connectLoopback(server.port);
  const int served = server.accept();
  ASSERT_GE(served, 0);
  // Enough other connections that the kernel's table takes many reads, and
  // threads that open and close more the whole time.
  std::vector<std::unique_ptr<Listener>> others;
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    others.push_back(std::make_unique<Listener>());
    for (int j = 0; j < 15; ++j) {
      idle.push_back(testkit::connectLoopback(others.back()->port));
      idle.push_back(others.back()->accept());
    }
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t)
    churn.emplace_back([&] {
      Listener passing;
      while (!stop) {
        const int c = testkit::connectLoopback(passing.port);
        const int s = passing.accept();
        for (int fd : {c, s})
          if (fd >= 0) ::close(fd);
      }
    });
  int missed = 0, wrong = 0;
  for (int i = 0; i < 400; ++i) {
    const std::optional<uint32_t> user = pgLocalCallerUser(served);
    if (!user)
      ++missed;
    else if (*user != demo::processUser())
      ++wrong;
  }
  stop = true;
  for (std::thread &t : churn) t.join();
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(wrong, 0);
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  ::close(mine);
  ::close(served);
}

}  // namespace
