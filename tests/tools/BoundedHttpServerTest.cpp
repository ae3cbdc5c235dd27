// The demo run's HTTP server bounds every request, whoever sends it: a
// chunked body past the body bound is refused as one with a Content-Length
// is, a request head too large or of too many lines is refused, the log of a
// long-running server keeps a few KiB of each head, a head that does not end
// in time is closed however steadily it trickles in, and callers that hold
// heads open, or another user's that trickle bodies in, do not keep the
// owner's request from its answer; what another user's bodies hold of their
// shared budget goes back when each request ends.
#include "BoundedHttpServer.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/OtherUserSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testkit::FakeHttpServer;
using testkit::RecordedRequest;
using testkit::Reply;

constexpr size_t kBodyBound = 1 << 20;

bool sendAll(int fd, const std::string &data) {
  for (size_t at = 0; at < data.size();) {
    const ssize_t sent = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += size_t(sent);
  }
  return true;
}

// Waits up to 20 s for cond; true once it holds.
bool within20s(const std::function<bool()> &cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the server answers until it closes (or is quiet for 20 s).
std::string answerOf(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) break;
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) break;
    out.append(buf, size_t(got));
  }
  return out;
}

// Open, with nothing from the server yet: no answer, no close.
bool stillOpen(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::string statusLine(const std::string &answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// A server on a loopback port, served from a thread of its own until the
// end of the scope.
class Serving {
 public:
  explicit Serving(demo::BoundedHttpServer &server) : m_server(server) {
    m_port = server.bind_to_any_port("127.0.0.1");
    if (m_port > 0) m_loop = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~Serving() {
    if (!m_loop.joinable()) return;
    m_server.stop();
    m_loop.join();
  }
  // Bound and answering (within 20 s).
  bool up() const {
    return m_port > 0 && within20s([&] { return m_server.is_running(); });
  }
  uint16_t port() const { return uint16_t(m_port); }

 private:
  demo::BoundedHttpServer &m_server;
  int m_port = 0;
  std::thread m_loop;
};

class BoundedHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.setMaxBodyBytes(kBodyBound);
    m_server.route("POST", QStringLiteral("/echo"),
                   [](const RecordedRequest &r) { return Reply::text(QByteArray::number(r.body.size())); });
    m_server.route("GET", QStringLiteral("/owner"), Reply::text("yours"));
  }
  FakeHttpServer m_server;
};

TEST_F(BoundedHttpServerTest, AChunkedBodyPastTheBoundIsRefusedAndOneWithinIsTaken) {
  const auto chunked = [](size_t bytes) {
    std::string out;
    const std::string piece(64 * 1024, 'x');
    for (size_t sent = 0; sent < bytes; sent += piece.size()) {
      const size_t n = std::min(piece.size(), bytes - sent);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      out += size + piece.substr(0, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  const std::string head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  {
    const int fd = testkit::connectLoopback(m_server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd,
                        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n" +
                            chunked(kBodyBound / 2)));
    const std::string answer = answerOf(fd);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_TRUE(answer.ends_with(std::to_string(kBodyBound / 2))) << answer;
    ::close(fd);
  }
  const int fd = testkit::connectLoopback(m_server.port());
  ASSERT_GE(fd, 0);
  // Sent beside the read: the server stops reading once the bound is passed.
  std::thread sender([&] { sendAll(fd, head + chunked(kBodyBound + kBodyBound / 2)); });
  const std::string answer = answerOf(fd);
  sender.join();
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(m_server.requestsTo(QStringLiteral("/echo")).size(), 1) << "no route saw the refused body";
  ::close(fd);
}

TEST_F(BoundedHttpServerTest, AHeadTooLargeOrOfTooManyLinesIsRefused) {
  struct Case {
    const char *name;
    size_t lines, lineBytes;
  };
  // Each line is within the library's own limit of 8 KiB.
  const Case cases[] = {{"too many lines", 1000, 40}, {"too many bytes", 40, 4000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string head = "GET /owner HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (size_t i = 0; i < c.lines; ++i)
      head += "X-Filler-" + std::to_string(i) + ": " + std::string(c.lineBytes, 'y') + "\r\n";
    const int fd = testkit::connectLoopback(m_server.port());
    ASSERT_GE(fd, 0);
    std::thread sender([&] { sendAll(fd, head + "\r\n"); });
    const std::string answer = answerOf(fd);
    sender.join();
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 431 Request Header Fields Too Large");
    ::close(fd);
  }
  EXPECT_EQ(m_server.requestCount(), 0);
  httplib::Client owner("127.0.0.1", m_server.port());
  const auto res = owner.Get("/owner");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << "a head within the bounds is served";
}

TEST_F(BoundedHttpServerTest, ALongRunningLogKeepsAFewKiBOfEachHead) {
  m_server.setRequestLog({.maxRequests = 16, .bodies = false});
  httplib::Headers many;
  for (int i = 0; i < 100; ++i) many.emplace("X-Filler-" + std::to_string(i), std::string(100, 'z'));
  httplib::Client caller("127.0.0.1", m_server.port());
  const auto res = caller.Get("/owner", many);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  ASSERT_EQ(m_server.requestCount(), 1);
  qsizetype kept = 0;
  for (const auto &h : m_server.lastRequest().headers) kept += h.first.size() + h.second.size();
  EXPECT_LE(kept, 4 * 1024);
  EXPECT_GT(kept, 0);
}

// Forty callers that keep their heads open take no thread of the owner's:
// its request is answered while they are all still open; then each of them
// is closed.
TEST_F(BoundedHttpServerTest, SlowHeadsDoNotHoldUpTheOwnerAndAreClosed) {
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    const int fd = testkit::connectLoopback(m_server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /owner HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    slow.push_back(fd);
  }
  httplib::Client owner("127.0.0.1", m_server.port());
  owner.set_read_timeout(30, 0);
  const auto res = owner.Get("/owner");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  int open = 0;
  for (int fd : slow) open += stillOpen(fd) ? 1 : 0;
  EXPECT_EQ(open, 40) << "the owner was answered while the slow heads were held";
  for (int fd : slow) {
    const std::string answer = answerOf(fd);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 408 Request Timeout");
    ::close(fd);
  }
}

// Another user's callers that each send a whole head and then trickle its
// body in, a byte well within the read timeout each time, as many as the
// server has threads for strangers: the owner's request is answered all the
// same, while they are all still held.
TEST_F(BoundedHttpServerTest, AnotherUsersTricklingBodiesDoNotHoldUpTheOwner) {
  testkit::OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok());
  std::vector<int> slow;
  for (size_t i = 0; i < demo::BoundedHttpServer::kMaxConnections; ++i) {
    const auto c = nobody.connect(m_server.port());
    ASSERT_GE(c.id, 0);
    ASSERT_TRUE(nobody.send(c.id, "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n"));
    slow.push_back(c.id);
  }
  std::atomic<int> status{0};
  std::thread ownerCall([&] {
    httplib::Client owner("127.0.0.1", m_server.port());
    owner.set_connection_timeout(30, 0);
    owner.set_read_timeout(30, 0);
    const auto res = owner.Get("/owner");
    status = res ? res->status : -1;
  });
  // The bodies go on trickling, a byte each half second, until the owner is
  // answered or gives up.
  bool held = true;
  while (status == 0) {
    for (int id : slow) held = nobody.send(id, "x") && held;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ownerCall.join();
  EXPECT_EQ(status, 200) << "the owner waited behind another user's trickling bodies";
  EXPECT_TRUE(held) << "every slow body was still being read";
  // One more of theirs waits for a thread of theirs, and is served once one
  // of them ends.
  const auto late = nobody.connect(m_server.port());
  ASSERT_GE(late.id, 0);
  ASSERT_TRUE(nobody.send(late.id, "GET /owner HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(nobody.close(slow.front()));
  EXPECT_TRUE(nobody.closedByPeer(late.id)) << "the waiting connection was served";
}

// Past the threads other callers share, as many of their connections again
// wait for one; later ones are closed at once rather than held, each with a
// descriptor of the server's. The owner is still answered.
TEST(BoundedHttpServerShareTest, AnotherUsersConnectionsPastTheWaitingOnesAreClosedAtOnce) {
  demo::BoundedHttpServer server;
  server.Post("/",
              [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
  server.Get("/owner", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("yours", "text/plain");
  });
  Serving serving(server);
  ASSERT_TRUE(serving.up());
  const uint16_t port = serving.port();
  {
    testkit::OtherUserSockets nobody;
    ASSERT_TRUE(nobody.ok());
    constexpr size_t kShare = demo::BoundedHttpServer::kMaxConnections;
    std::vector<int> slow;
    for (size_t i = 0; i < kShare; ++i) {
      const auto c = nobody.connect(port);
      ASSERT_GE(c.id, 0);
      ASSERT_TRUE(nobody.send(c.id, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n"));
      slow.push_back(c.id);
    }
    for (size_t i = 0; i < kShare; ++i) ASSERT_GE(nobody.connect(port).id, 0);
    // Each connection learns its caller on a thread of its own: the next one
    // is past the waiting ones only once they all wait.
    ASSERT_TRUE(within20s([&] { return server.waitingConnections() >= kShare; }))
        << server.waitingConnections() << " of " << kShare << " waiting";
    const auto past = nobody.connect(port);
    ASSERT_GE(past.id, 0);
    EXPECT_TRUE(nobody.closedByPeer(past.id)) << "a connection past the waiting ones was held";
    for (int id : slow) ASSERT_TRUE(nobody.send(id, "x"));
    httplib::Client owner("127.0.0.1", port);
    owner.set_read_timeout(30, 0);
    const auto res = owner.Get("/owner");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
}

// What another user's request holds of the budget their bodies share goes
// back at each end of it: a body that completed, once it is answered, though
// its connection stays open for the next request; a body cut off midway, once
// its connection closes.
TEST(BoundedHttpServerShareTest, AnotherUsersShareOfTheBodyBudgetGoesBackAtEachEnd) {
  demo::BoundedHttpServer server;
  // An idle connection is kept far past the test's patience: only the end
  // of its request gives its share back.
  server.set_keep_alive_timeout(600);
  server.Post("/",
              [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
  Serving serving(server);
  ASSERT_TRUE(serving.up());
  const uint16_t port = serving.port();
  testkit::OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok());
  const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n";
  const auto held = [&](size_t bytes) {
    return within20s([&] { return server.strangerBodyBytes() == bytes; });
  };

  const auto done = nobody.connect(port);
  ASSERT_GE(done.id, 0);
  ASSERT_TRUE(nobody.send(done.id, head));
  ASSERT_EQ(nobody.sendFiller(done.id, 600), 600);
  ASSERT_TRUE(held(600)) << server.strangerBodyBytes() << " bytes held of a body under way";
  ASSERT_EQ(nobody.sendFiller(done.id, 400), 400);
  EXPECT_TRUE(held(0)) << server.strangerBodyBytes() << " bytes still held once the body was answered";

  const auto cut = nobody.connect(port);
  ASSERT_GE(cut.id, 0);
  ASSERT_TRUE(nobody.send(cut.id, head));
  ASSERT_EQ(nobody.sendFiller(cut.id, 300), 300);
  ASSERT_TRUE(held(300)) << server.strangerBodyBytes() << " bytes held of a body under way";
  ASSERT_TRUE(nobody.close(cut.id));
  EXPECT_TRUE(held(0)) << server.strangerBodyBytes() << " bytes still held once its connection closed";
  nobody.close(done.id);
}

// The time is the head's, not each read's: a head that keeps trickling in,
// a byte well within the read timeout each time, is closed all the same.
TEST(BoundedHttpServerPatienceTest, AHeadTricklingInIsClosedWhenItsTimeIsUp) {
  demo::BoundedHttpServer server;
  server.setHeadPatience(std::chrono::milliseconds(300));
  server.Get("/",
             [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
  Serving serving(server);
  ASSERT_TRUE(serving.up());
  const int fd = testkit::connectLoopback(serving.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: "));
  // Up to a minute of trickling, one byte each 50 ms (the read timeout is 5 s).
  bool closed = false;
  for (int i = 0; i < 1200 && !closed; ++i) {
    pollfd p{fd, POLLIN, 0};
    closed = ::poll(&p, 1, 50) == 1 || !sendAll(fd, "t");
  }
  EXPECT_TRUE(closed) << "the head was still read after a minute";
  EXPECT_EQ(statusLine(answerOf(fd)), "HTTP/1.1 408 Request Timeout");
  ::close(fd);
}

}  // namespace
