#include "fakes/FakeHttpServer.h"
#include "kit/KitClient.h"

#include <gtest/gtest.h>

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

TEST_F(EventStreamTest, DropClosesTheConnectionMidReply) {
  auto stream = m_server.addEventStream("/events");
  StreamReader reader(m_client.nam(), m_server.url("/events"));
  ASSERT_TRUE(stream->waitForConnections(1));
  stream->push("data: 1\n");
  ASSERT_TRUE(reader.waitFor("data: 1\n"));
  stream->drop();
  ASSERT_TRUE(reader.waitFinished());
  EXPECT_EQ(reader.reply->error(), QNetworkReply::RemoteHostClosedError);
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

TEST_F(EventStreamTest, StoppingTheServerEndsAnOpenStream) {
  auto stream = m_server.addEventStream("/events");
  StreamReader reader(m_client.nam(), m_server.url("/events"));
  ASSERT_TRUE(stream->waitForConnections(1));
  m_server.stop();
  ASSERT_TRUE(reader.waitFinished());
  EXPECT_NE(reader.reply->error(), QNetworkReply::NoError);
}

}  // namespace
