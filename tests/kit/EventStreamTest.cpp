#include "fakes/FakeHttpServer.h"
#include "kit/KitClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace testkit;

namespace {

// Reads a streaming reply as it arrives.
struct StreamReader {
  explicit StreamReader(QNetworkAccessManager &nam, const QUrl &url) {
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    reply.reset(nam.get(request));
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [this] { received += reply->readAll(); });
  }
  bool waitFor(const QByteArray &expected) {
    // Generous deadlines: these run beside many other test processes.
    return waitUntil([&] { return received.size() >= expected.size() || reply->isFinished(); }, 20000) &&
           received == expected;
  }
  bool waitFinished() {
    return waitUntil([&] { return reply->isFinished(); }, 20000);
  }

  std::unique_ptr<QNetworkReply> reply;
  QByteArray received;
};

const QByteArray kEvents = QString::fromUtf8(
                               "data: {\"action\":\"format\",\"step\":3,\"name\":\"磁盘一\"}\n\n"
                               ": comment\r\n"
                               "event: x\r\ndata: 中文\r\n\r\n")
                               .toUtf8();

// Splits kEvents at the given offsets; each piece goes out as its own chunk.
QList<QByteArray> splitAt(const QList<int> &offsets) {
  QList<QByteArray> pieces;
  int from = 0;
  for (int at : offsets) {
    pieces << kEvents.mid(from, at - from);
    from = at;
  }
  pieces << kEvents.mid(from);
  return pieces;
}

int offsetInside(const char *utf8Text, int byteInto) {
  return int(kEvents.indexOf(QString::fromUtf8(utf8Text).toUtf8())) + byteInto;
}

// A fake server and a client of it.
class EventStreamTest : public ::testing::Test {
 protected:
  FakeHttpServer m_server;
  KitClient m_client;
};

struct SplitCase {
  const char *name;
  QList<int> offsets;
};

class EventStreamSplitTest : public EventStreamTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(EventStreamSplitTest, ClientReceivesChunksInOrderAndTheEnd) {
  auto stream = m_server.addEventStream("/drvapi/event/sub");
  StreamReader reader(m_client.nam(), m_server.url("/drvapi/event/sub"));
  ASSERT_TRUE(stream->waitForConnections(1));
  for (const QByteArray &piece : splitAt(GetParam().offsets)) stream->push(piece);
  EXPECT_TRUE(reader.waitFor(kEvents)) << reader.received.toStdString();
  EXPECT_FALSE(reader.reply->isFinished());
  stream->end();
  ASSERT_TRUE(reader.waitFinished());
  EXPECT_EQ(reader.reply->error(), QNetworkReply::NoError);
  EXPECT_EQ(reader.reply->header(QNetworkRequest::ContentTypeHeader).toString(), "text/event-stream");
  EXPECT_EQ(m_server.lastRequest().header("Accept"), "text/event-stream");
}

INSTANTIATE_TEST_SUITE_P(Splits, EventStreamSplitTest,
                         ::testing::Values(SplitCase{"Whole", {}},
                                           SplitCase{"InsideLineAndUtf8",
                                                     {7, offsetInside("磁盘一", 1), offsetInside("中文", 2)}},
                                           SplitCase{"BetweenCrAndLf", {offsetInside("\r\nevent", 1)}},
                                           SplitCase{"EveryByte",
                                                     [] {
                                                       QList<int> all;
                                                       for (int i = 1; i < kEvents.size(); ++i) all << i;
                                                       return all;
                                                     }()}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EventStreamTest, ItemsPushedBeforeTheClientConnectsWaitForIt) {
  auto stream = m_server.addEventStream("/events");
  stream->push("data: 1\n\n");
  stream->end();
  const Fetched fetched = m_client.get(m_server.url("/events"));
  EXPECT_EQ(fetched.error, QNetworkReply::NoError);
  EXPECT_EQ(fetched.body, "data: 1\n\n");
}

TEST_F(EventStreamTest, ReconnectingClientGetsTheNextItems) {
  auto stream = m_server.addEventStream("/events");
  auto first = std::make_unique<StreamReader>(m_client.nam(), m_server.url("/events"));
  ASSERT_TRUE(stream->waitForConnections(1));
  first->reply->abort();
  first.reset();
  // The server notices the client left, so the count shows only live ones.
  ASSERT_TRUE(waitUntil([&] { return stream->connectionCount() == 0; }));
  StreamReader second(m_client.nam(), m_server.url("/events"));
  ASSERT_TRUE(stream->waitForConnections(1));
  stream->push("data: 2\n\n");
  EXPECT_TRUE(second.waitFor("data: 2\n\n"));
  EXPECT_EQ(m_server.requestsTo("/events").size(), 2);
}

// Reads one connection's bytes as they come, without an HTTP client in
// between: what a client sees on the wire.
class RawConnection {
 public:
  explicit RawConnection(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A guard that only stops a broken run.
    timeval limit{20, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(m_fd); }
  bool send(const QByteArray &bytes) {
    return m_connected && ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
  }
  // Reads until out ends with text; false when the connection ends first.
  bool readUntil(QByteArray &out, const QByteArray &text) {
    while (!out.endsWith(text))
      if (read(out) <= 0) return false;
    return true;
  }
  // Everything until the server closes the connection; false when the guard
  // ran out first.
  bool readToEnd(QByteArray &out) {
    for (;;) {
      const ssize_t n = read(out);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  ssize_t read(QByteArray &out) {
    char buf[4096];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n > 0) out.append(buf, n);
    return n;
  }

  int m_fd;
  bool m_connected = false;
};

// Dropping the stream or stopping the server cuts an open stream: the reply
// ends, and on the wire without the last chunk, so nothing tells the client
// the stream was over. (Qt reports a connection closed inside a chunked body
// either as an error or as the body's end, whichever of its socket events it
// handles first, so the reply's error code says nothing here.)
struct CutCase {
  const char *name;
  void (*cut)(FakeHttpServer &, EventStream &);
};

class EventStreamCutTest : public EventStreamTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(EventStreamCutTest, TheReplyEndsWithoutTheLastChunk) {
  auto stream = m_server.addEventStream("/events");
  StreamReader reader(m_client.nam(), m_server.url("/events"));
  RawConnection raw(m_server.port());
  ASSERT_TRUE(raw.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n"));
  ASSERT_TRUE(stream->waitForConnections(2));
  stream->push("data: 1\n");
  ASSERT_TRUE(reader.waitFor("data: 1\n")) << reader.received.toStdString();
  QByteArray wire;
  ASSERT_TRUE(raw.readUntil(wire, "data: 1\n\r\n")) << wire.toStdString();
  EXPECT_TRUE(wire.startsWith("HTTP/1.1 200")) << wire.toStdString();
  GetParam().cut(m_server, *stream);
  ASSERT_TRUE(reader.waitFinished());
  EXPECT_EQ(reader.received, "data: 1\n");
  ASSERT_TRUE(raw.readToEnd(wire)) << wire.toStdString();
  EXPECT_TRUE(wire.endsWith("data: 1\n\r\n")) << "more after the cut: " << wire.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, EventStreamCutTest,
    ::testing::Values(CutCase{"Drop", [](FakeHttpServer &, EventStream &s) { s.drop(); }},
                      CutCase{"ServerStop", [](FakeHttpServer &server, EventStream &) { server.stop(); }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
