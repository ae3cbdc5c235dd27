// The local HTTP control server on loopback: commands, pre-flights, the
// built-in script, bad requests, full slots, the listen address, and the
// owner alone served.

#include "tunnel/service/CPGTunnelHttpReal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../fakes/OtherUserSockets.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

int connectTo(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string &text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
}

// One response: the head, and the body by its Content-Length. Empty when the
// server closed the connection first.
std::string readResponse(int fd) {
  std::string data;
  char buf[4096];
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t want = 0;
      const size_t cl = data.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) want = std::stoul(data.substr(cl + 16));
      if (data.size() >= end + 4 + want) return data.substr(0, end + 4 + want);
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return data.find("\r\n\r\n") == std::string::npos ? std::string() : data;
    data.append(buf, static_cast<size_t>(n));
  }
}

std::string httpExchange(unsigned port, const std::string &request) {
  const int fd = connectTo(port);
  if (fd < 0) return "<no connection>";
  sendAll(fd, request);
  std::string r = readResponse(fd);
  ::close(fd);
  return r;
}

bool closedByServer(int fd) {
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

class HttpRig : public ServiceRig {
 public:
  HttpRig() : ServiceRig(nullptr, "(Base){(MaxHttp){4}(HttpPortRange){64}(AddrHttpListen){0.0.0.0:17881}}") {
    EXPECT_EQ(Start(), 1);
    port = tunnel->HttpReal().ListenPort();
    token = tunnel->HttpReal().Token();
    tunnel->HttpReal().SetAccess(token, {"http://a.test", "http://p.test"});
    auth = "Host: 127.0.0.1\r\nX-PGTunnel-Token: " + token + "\r\n";
    loop = std::thread([this] { tunnel->MsgLoop(); });
  }
  ~HttpRig() {
    tunnel->Stop();
    loop.join();
  }
  unsigned port = 0;
  std::string token, auth;  // the run's token; the headers a local program sends
  std::thread loop;
};

TEST(CPGTunnelHttpRealTest, CommandsAnswerWithJson) {
  HttpRig rig;
  ASSERT_GE(rig.port, 17881u);
  const std::string r = httpExchange(rig.port, "GET /statusget?option=0 HTTP/1.1\r\n" + rig.auth + "\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\nServer: pgTunnel 1.0\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("Content-Type: application/json;charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(r.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
  EXPECT_NE(r.find("\r\n\r\nstatusget:{\"result\":\"0\",\"status\":\""), std::string::npos) << r;
  // With an origin, that origin is allowed.
  const std::string o =
      httpExchange(rig.port, "GET /versionget HTTP/1.1\r\n" + rig.auth + "Origin: http://a.test\r\n\r\n");
  EXPECT_NE(o.find("Access-Control-Allow-Origin: http://a.test\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("versionget:{\"version\":\"2.10.8.118\"}"), std::string::npos);
}

TEST(CPGTunnelHttpRealTest, PostBodyInTwoPiecesAndKeepAlive) {
  HttpRig rig;
  const int fd = connectTo(rig.port);
  ASSERT_GE(fd, 0);
  sendAll(fd, "POST /statusget HTTP/1.1\r\n" + rig.auth + "Content-Length: 8\r\n\r\nopti");
  std::this_thread::yield();
  sendAll(fd, "on=0");
  std::string r = readResponse(fd);
  EXPECT_NE(r.find("statusget:{\"result\":\"0\""), std::string::npos) << r;
  sendAll(fd, "GET /versionget HTTP/1.1\r\n" + rig.auth + "\r\n");
  r = readResponse(fd);
  EXPECT_NE(r.find("versionget:{"), std::string::npos) << r;
  ::close(fd);
}

TEST(CPGTunnelHttpRealTest, PreflightOnlyForListedOrigins) {
  HttpRig rig;
  const std::string with =
      httpExchange(rig.port,
                   "OPTIONS /cnntadd HTTP/1.1\r\nHost: localhost:1\r\nOrigin: http://p.test\r\n"
                   "Access-Control-Request-Headers: x-y\r\n\r\n");
  EXPECT_NE(with.find("Access-Control-Allow-Headers: x-y\r\nAccess-Control-Allow-Origin: http://p.test\r\n"),
            std::string::npos)
      << with;
  EXPECT_NE(with.find("Access-Control-Max-Age: 86400\r\n"), std::string::npos);
  // Without an origin, or from one not listed, nothing is answered.
  EXPECT_EQ(httpExchange(rig.port, "OPTIONS /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
  EXPECT_EQ(
      httpExchange(rig.port, "OPTIONS /x HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.test\r\n\r\n"),
      "");
}

TEST(CPGTunnelHttpRealTest, CommandsNeedTheTokenAndALoopbackHost) {
  HttpRig rig;
  ASSERT_EQ(rig.token.size(), 32u);
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string request;
    bool answered;
  } cases[] = {
      {"GET /versionget HTTP/1.1\r\n" + host + "\r\n", false},
      {"GET /versionget HTTP/1.1\r\n" + host + "X-PGTunnel-Token: x" + rig.token.substr(1) + "\r\n\r\n",
       false},
      {"GET /versionget?token=" + rig.token + " HTTP/1.1\r\n" + host + "\r\n", true},
      {"POST /versionget HTTP/1.1\r\n" + host + "Content-Length: 38\r\n\r\ntoken=" + rig.token, true},
      {"GET /versionget?token=" + rig.token + " HTTP/1.1\r\nHost: evil.test\r\n\r\n", false},
      {"GET /versionget?token=" + rig.token + " HTTP/1.1\r\n\r\n", false},
      {"GET /versionget HTTP/1.1\r\nHost: [::1]:80\r\nX-PGTunnel-Token: " + rig.token + "\r\n\r\n", true},
      {"GET /versionget HTTP/1.1\r\n" + rig.auth + "Origin: http://evil.test\r\n\r\n", false},
  };
  for (const Case &c : cases) {
    const std::string r = httpExchange(rig.port, c.request);
    EXPECT_EQ(r.find("versionget:{") != std::string::npos, c.answered) << c.request << "\n" << r;
  }
  // "exit" through the server needs the token as its pass.
  EXPECT_NE(httpExchange(rig.port, "GET /exit?pass=1 HTTP/1.1\r\n" + rig.auth + "\r\n")
                .find("exit:{\"result\":\"2\"}"),
            std::string::npos);
  EXPECT_NE(httpExchange(rig.port, "GET /exit?pass=" + rig.token + " HTTP/1.1\r\n" + rig.auth + "\r\n")
                .find("exit:{\"result\":\"0\"}"),
            std::string::npos);
}

// The commands drive the tunnel as its user: another local user (a child
// running as nobody), even one that holds the token, is closed unanswered,
// while the owner's same request is answered.
TEST(CPGTunnelHttpRealTest, AnotherUsersConnectionIsClosedUnanswered) {
  testkit::OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok()) << "a child running as nobody";
  HttpRig rig;
  const std::string request = "GET /versionget HTTP/1.1\r\n" + rig.auth + "\r\n";
  const auto theirs = nobody.connect(static_cast<uint16_t>(rig.port));
  ASSERT_GE(theirs.id, 0);
  ASSERT_TRUE(nobody.send(theirs.id, request));
  EXPECT_EQ(nobody.readUntilClosed(theirs.id), 0) << "the other user's connection was answered or kept";
  nobody.close(theirs.id);
  EXPECT_NE(httpExchange(rig.port, request).find("versionget:{"), std::string::npos);
}

TEST(CPGTunnelHttpRealTest, ScriptAndMissingFiles) {
  HttpRig rig;
  for (const char *path : {"pgTunnel.js", "PGTUNNEL.JS"}) {
    const std::string r =
        httpExchange(rig.port, std::string("GET /") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(r.find("Content-Type: application/x-javascript\r\n"), std::string::npos) << path;
    EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), CPGTunnelHttpReal::Script());
  }
  EXPECT_NE(CPGTunnelHttpReal::Script().find("function pgTunnelRequest_XDomain"), std::string::npos);
  const std::string missing = httpExchange(rig.port, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(
      missing,
      "HTTP/1.1 404 OK\r\nServer: pgTunnel 1.0\r\nCache-Control: no-cache\r\nAccess-Control-Allow-Origin: "
      "*\r\n\r\n");
  const std::string escape =
      httpExchange(rig.port, "GET /..%2F..%2Fetc%2Fpasswd.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(escape.rfind("HTTP/1.1 404 OK", 0), 0u);
}

TEST(CPGTunnelHttpRealTest, BadRequestsAreClosed) {
  HttpRig rig;
  for (const char *bad : {"FOO / HTTP/1.1\r\n\r\n", "GET nopath\r\n\r\n", "\r\n"}) {
    const int fd = connectTo(rig.port);
    ASSERT_GE(fd, 0);
    sendAll(fd, bad);
    EXPECT_TRUE(closedByServer(fd)) << bad;
    ::close(fd);
  }
  // A head that fills the buffer is closed too.
  const int fd = connectTo(rig.port);
  sendAll(fd, "GET /x HTTP/1.1\r\nX: " + std::string(CPGTunnelHttpReal::kBufSize, 'a'));
  EXPECT_TRUE(closedByServer(fd));
  ::close(fd);
  // A stale handle finds nothing.
  EXPECT_EQ(rig.tunnel->HttpReal().Reply(0x1234, 200, "text/plain", "x", 1), 0);
}

// The server closes connection after connection while another thread of the
// process keeps making sockets, which take the lowest free number: each
// connection must have left the server's poll before it closed, or the
// server's next wait names a number that is another socket's by then (a race
// under ThreadSanitizer).
TEST(CPGTunnelHttpRealTest, ClosedConnectionsLeaveThePollFirst) {
  HttpRig rig;
  std::atomic<bool> stop{false};
  // Bursts of sockets held together, so a number the server just freed is
  // taken even when a lower one is free as well.
  std::thread maker([&] {
    int fds[16];
    while (!stop.load()) {
      for (int &fd : fds) fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      for (int fd : fds) {
        if (fd >= 0) ::close(fd);
      }
    }
  });
  int kept = 0;
  for (int i = 0; i < 2000; ++i) {
    const int fd = connectTo(rig.port);
    if (fd < 0) {
      ++kept;
      continue;
    }
    sendAll(fd, i % 2 ? "FOO / HTTP/1.1\r\n\r\n" : "GET nopath\r\n\r\n");
    if (!closedByServer(fd)) ++kept;
    ::close(fd);
  }
  stop = true;
  maker.join();
  EXPECT_EQ(kept, 0) << "connections not closed by the server";
  // The server still serves.
  EXPECT_NE(httpExchange(rig.port, "GET /versionget HTTP/1.1\r\n" + rig.auth + "\r\n").find("versionget"),
            std::string::npos);
}

TEST(CPGTunnelHttpRealTest, FullSlotsCloseNewConnections) {
  HttpRig rig;
  int fds[4];
  for (int &fd : fds) {
    fd = connectTo(rig.port);
    sendAll(fd, "GET /versionget HTTP/1.1\r\n" + rig.auth + "\r\n");
    ASSERT_NE(readResponse(fd).find("versionget"), std::string::npos);
  }
  const int extra = connectTo(rig.port);
  EXPECT_TRUE(closedByServer(extra));
  ::close(extra);
  for (int fd : fds) ::close(fd);
}

// Connections that stay idle hold no slot past the time-out: one that never
// sent a byte, one whose request stopped half-way, and one kept alive after
// its answer are closed, and a new client is served. Seconds pass on the
// server's own tick, stepped by hand.
TEST(CPGTunnelHttpRealTest, IdleConnectionsAreClosedAfterTheTimeOut) {
  HttpRig rig;
  int fds[4];
  fds[0] = connectTo(rig.port);
  fds[1] = connectTo(rig.port);
  sendAll(fds[1], "GET /versionget HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // never finished
  fds[2] = connectTo(rig.port);
  sendAll(fds[2], "POST /statusget HTTP/1.1\r\n" + rig.auth + "Content-Length: 100\r\n\r\nopt");
  fds[3] = connectTo(rig.port);
  sendAll(fds[3], "GET /versionget HTTP/1.1\r\n" + rig.auth + "\r\n");
  ASSERT_NE(readResponse(fds[3]).find("versionget"), std::string::npos);  // kept alive after it
  const int full = connectTo(rig.port);
  EXPECT_TRUE(closedByServer(full)) << "every slot is held";
  ::close(full);

  // Half the time-out (the server's own tick may add a second or two).
  rig.tunnel->HttpReal().TickForTesting(CPGTunnelHttpReal::kIdleCloseSeconds / 2);
  const int early = connectTo(rig.port);
  EXPECT_TRUE(closedByServer(early)) << "closed before the time-out";
  ::close(early);
  rig.tunnel->HttpReal().TickForTesting(CPGTunnelHttpReal::kIdleCloseSeconds);
  for (int fd : fds) {
    EXPECT_TRUE(closedByServer(fd));
    ::close(fd);
  }
  const std::string r = httpExchange(rig.port, "GET /versionget HTTP/1.1\r\n" + rig.auth + "\r\n");
  EXPECT_NE(r.find("versionget:{"), std::string::npos) << r;
}

TEST(CPGTunnelHttpRealTest, ListensOnLoopbackOnly) {
  HttpRig rig;
  // The configured 0.0.0.0 became 127.0.0.1: the kernel's table shows the
  // listening socket bound to loopback.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", rig.port);
  bool found = false;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state == "0A" && local.substr(local.find(':') + 1) == portHex) {
      found = true;
      EXPECT_EQ(local.substr(0, 8), "0100007F") << line;
    }
  }
  EXPECT_TRUE(found);
}

TEST(CPGTunnelHttpRealTest, DisabledServerLeavesTheChannel) {
  ServiceRig rig;
  ASSERT_EQ(rig.Start(), 1);
  EXPECT_EQ(rig.tunnel->HttpReal().ListenPort(), 0u);
  EXPECT_TRUE(rig.tunnel->HttpCall().IsInitialised());
}

TEST(CPGTunnelHttpRealTest, ContentTypesAndDecoding) {
  const std::pair<const char *, const char *> types[] = {{"a.HTML", "text/html"},
                                                         {"x.png", "image/png"},
                                                         {"y.ico", "image/x-icon"},
                                                         {"z.unknown", "application/octet-stream"},
                                                         {"noext", "application/octet-stream"},
                                                         {"m.mp4", "video/mpeg4"},
                                                         {"a.class", "java/*"},
                                                         {"b.svg", "text/xml"},
                                                         {"c.htm", "text/html"},
                                                         {"d.js", "application/x-javascript"},
                                                         {"e.css", "text/css"},
                                                         {"f.txt", "text/plain"},
                                                         {"g.xml", "text/xml"},
                                                         {"h.ivf", "video/x-ivf"},
                                                         {"i.pdf", "application/pdf"},
                                                         {"j.eps", "application/x-ps"},
                                                         {"k.dwf", "Model/vnd.dwf"},
                                                         {"l.x_t", "application/x-x_t"},
                                                         {"n.torrent", "application/x-bittorrent"},
                                                         {"o.gif", "image/gif"},
                                                         {"p.jpg", "image/jpeg"}};
  for (auto [path, type] : types) EXPECT_STREQ(CPGTunnelHttpReal::ContentType(path), type) << path;
  std::string t = "a%20b%2x%4+c%";
  CPGTunnelHttpReal::UrlDecode(t);
  EXPECT_EQ(t, "a b%2x%4+c%");
}

}  // namespace
}  // namespace svctest
