// The download queue's libcurl request on its own: a failed answer keeps only
// the start of its body, whatever its length and framing, and the rest is not
// read. The fake server makes its bodies as they are sent, so what it sent
// shows what the request read.
#include "network/Manager/transfer/download/CurlRangedFetch.h"

#include "fakes/FakeHttpServer.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// What a request that reads without a limit would take of an error body.
constexpr qint64 kHugeBody = 512 * kMiB;
// What a request that stops at the kept start lets the server send at most:
// libcurl's buffer and the sockets' buffers, with room to spare.
constexpr qint64 kBoundedSend = 48 * kMiB;

// An endless error page (a hostile device) ends the request at the start it
// keeps: it fails with the answer's status and that start (-1011, not as a
// write error), writes nothing, and leaves the partial file as it was. A
// page of exactly that start arrives whole the same way.
TEST(CurlRangedFetchTest, AFailedAnswerKeepsOnlyTheStartOfItsBody) {
  const QByteArray head = R"({"result":false,"error":{"code":-40301,"msg":")";
  const struct {
    const char *name;
    int status;
    qint64 size;
    bool announce;
  } cases[] = {
      {"endless, chunked", 500, kHugeBody, false},
      {"endless, announced", 404, kHugeBody, true},
      {"as long as the start kept", 403, TransportError::kMaxKeptBody, true},
  };
  testkit::FakeHttpServer server;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::StreamedReply reply =
        testkit::StreamedReply::repeated(head, QByteArray(64 * 1024, 'x'), c.size, c.announce);
    reply.status = c.status;
    server.routeStreamed("GET", QStringLiteral("/drvapi/file/download"), reply);
    const qint64 before = server.streamedBytes();
    curlfetch::RangedFetch fetch;
    fetch.destination = dir.filePath(QStringLiteral("a.bin"));
    fetch.url = server.url(QStringLiteral("/drvapi/file/download")).toString() +
                QStringLiteral("?path=%2Fa.bin&action=download");
    curlsupport::CurlLane lane;
    const std::atomic<bool> stop{false};
    const std::optional<TransportError> error = curlfetch::run(lane, fetch, stop);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, TransportError::kBadServerResponse);
    EXPECT_EQ(error->httpStatus, c.status);
    EXPECT_EQ(error->body.size(), TransportError::kMaxKeptBody);
    EXPECT_TRUE(error->body.startsWith(head + "xxxx"));
    EXPECT_LT(server.streamedBytes() - before, kBoundedSend) << "the failed body was read on";
    EXPECT_FALSE(QFile::exists(fetch.destination));
    EXPECT_EQ(QFile(NetworkStreamController::partialFilePath(fetch.destination)).size(), 0);
  }
}

// A whole file never takes the place of one at its destination (a file, or
// a link, even a dangling one): without a place of the caller's the request
// fails as a move that could not be made (-3005), and what was there and the
// whole partial file both stay.
TEST(CurlRangedFetchTest, AWholeFileIsNeverMovedOverOneAtItsDestination) {
  testkit::FakeHttpServer server;
  testkit::FileReply file;
  file.data = QByteArray(5000, 'n');
  server.serveFile(QStringLiteral("/drvapi/file/download"), file);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a dangling link" : "a file");
    const QString destination = dir.filePath(link ? QStringLiteral("l.bin") : QStringLiteral("f.bin"));
    if (link) {
      ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), destination));
    } else {
      QFile old(destination);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("the old file");
    }
    curlfetch::RangedFetch fetch;
    fetch.destination = destination;
    fetch.url = server.url(QStringLiteral("/drvapi/file/download")).toString() +
                QStringLiteral("?path=%2Ff.bin&action=download");
    curlsupport::CurlLane lane;
    const std::atomic<bool> stop{false};
    const std::optional<TransportError> error = curlfetch::run(lane, fetch, stop);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, TransportError::kCannotMoveFile);
    if (link) {
      EXPECT_EQ(QFile::symLinkTarget(destination), dir.filePath(QStringLiteral("nowhere")));
      EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
    } else {
      QFile old(destination);
      ASSERT_TRUE(old.open(QIODevice::ReadOnly));
      EXPECT_EQ(old.readAll(), "the old file");
    }
    EXPECT_EQ(QFile(NetworkStreamController::partialFilePath(destination)).size(), 5000);
  }
}

}  // namespace
