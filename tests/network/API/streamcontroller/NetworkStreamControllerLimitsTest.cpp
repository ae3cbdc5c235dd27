// Size limits of NetworkStreamController: a reply body over the limit fails
// with -1103 without being read to its end, a failed answer (a download's
// too) keeps only the start of its body, a small download goes to disk without being held in
// memory, and one into memory stops past its caller's limit. The fake server makes its bodies as they are
// sent, so a test never holds them either, and what it sent shows what the
// client read. The limits are lowered so no test moves hundreds of megabytes.
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/LogCapture.h"
#include "fakes/ServerReady.h"
#include "fakes/UmaskGuard.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using testkit::FakeHttpServer;
using testkit::StreamedReply;
using Ctrl = NetworkStreamController;

namespace {

// Generous: the machine may be busy; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kLimit = 1 * kMiB;
// What a client that reads without a limit would take of an oversized body.
constexpr qint64 kHugeBody = 512 * kMiB;
// What a client that stops at the limit lets the server send at most: the
// limit, Qt's read-ahead and the sockets' buffers, with room to spare.
constexpr qint64 kBoundedSend = 48 * kMiB;

using Done = testkit::Completion<std::optional<QJsonValue>, std::optional<TransportError>>;
using SmallDone =
    testkit::Completion<std::optional<QByteArray>, std::optional<QUrl>, std::optional<TransportError>>;

const QByteArray kEntry = R"({"name":"IMG_0001.JPG","path":"/p/IMG_0001.JPG","size":1234},)";

class NetworkStreamControllerLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ctrl::setSizeLimitsForTesting(kLimit, kLimit);
    testkit::waitUntilServing(m_server);
  }
  void TearDown() override { Ctrl::setSizeLimitsForTesting(0, 0); }

  FakeHttpServer m_server;
};

enum class Api { JsonPost, JsonGet, Form };

struct OversizeCase {
  const char *name;
  Api api;
  int status;
  bool announceLength;
};

class NetworkStreamControllerOversizeTest : public NetworkStreamControllerLimitsTest,
                                            public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(NetworkStreamControllerOversizeTest, FailsWithoutReadingTheBodyToItsEnd) {
  const OversizeCase &c = GetParam();
  testkit::LogCapture log;
  StreamedReply reply =
      StreamedReply::repeated("{\"result\":true,\"data\":[", kEntry, kHugeBody, c.announceLength);
  reply.status = c.status;
  const QString path = QStringLiteral("/drvapi/v1/file");
  m_server.routeStreamed("*", path, reply);
  const QString url = m_server.url(path).toString();
  const QJsonObject fields{{QStringLiteral("method"), QStringLiteral("list")}};

  Done done;
  auto ctrl = Ctrl::initHTTPSession();
  switch (c.api) {
    case Api::JsonPost:
      ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, fields, done.callback());
      break;
    case Api::JsonGet:
      ctrl->startJSONRequestWithMethod(QStringLiteral("get"), url, fields, done.callback());
      break;
    case Api::Form:
      ctrl->startFormRequestWithMethod(QStringLiteral("post"), url, fields, done.callback());
      break;
  }
  ASSERT_TRUE(done.wait(kWaitMs));
  testkit::spin(50);
  EXPECT_EQ(done.calls(), 1);
  EXPECT_TRUE(done.onMainThread());
  EXPECT_FALSE(done.arg<0>().has_value());
  ASSERT_TRUE(done.arg<1>().has_value());
  EXPECT_EQ(done.arg<1>()->code, TransportError::kDataLengthExceedsMaximum);
  EXPECT_EQ(done.arg<1>()->code, -1103);
  EXPECT_EQ(done.arg<1>()->description, QStringLiteral("resource exceeds maximum size (1048576 bytes)"));
  EXPECT_EQ(done.arg<1>()->httpStatus, c.status);
  EXPECT_TRUE(done.arg<1>()->body.isEmpty());
  EXPECT_LT(m_server.streamedBytes(), kBoundedSend) << "the client read on past the limit";
  EXPECT_LE(ctrl->responseBody().size(), kLimit);
}

INSTANTIATE_TEST_SUITE_P(Replies, NetworkStreamControllerOversizeTest,
                         ::testing::Values(OversizeCase{"JsonPostChunked", Api::JsonPost, 200, false},
                                           OversizeCase{"JsonPostAnnounced", Api::JsonPost, 200, true},
                                           OversizeCase{"JsonGetChunked", Api::JsonGet, 200, false},
                                           OversizeCase{"FormPostChunked", Api::Form, 200, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A failed answer (outside 2xx) keeps only the start of its body, whatever
// its length and framing: the rest is never read, and the reply fails with
// its status and that start. A short error body still arrives whole and
// decoded, for the callers that read the device's error from it.
TEST_F(NetworkStreamControllerLimitsTest, AFailedReplyKeepsOnlyTheStartOfItsBody) {
  const QByteArray head = R"({"result":false,"error":{"code":-40000,"msg":")";
  const QString path = QStringLiteral("/drvapi/v1/file");
  const struct {
    int status;
    bool announce;
  } cases[] = {{500, false}, {500, true}, {404, false}, {403, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.announce);
    StreamedReply reply = StreamedReply::repeated(head, QByteArray(64 * 1024, 'x'), kHugeBody, c.announce);
    reply.status = c.status;
    m_server.routeStreamed("POST", path, reply);
    const qint64 before = m_server.streamedBytes();
    Done done;
    auto ctrl = Ctrl::initHTTPSession();
    ctrl->startJSONRequestWithMethod(QStringLiteral("post"), m_server.url(path).toString(), QJsonObject(),
                                     done.callback());
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_FALSE(done.arg<0>().has_value());
    ASSERT_TRUE(done.arg<1>().has_value());
    EXPECT_EQ(done.arg<1>()->code, TransportError::kBadServerResponse);
    EXPECT_EQ(done.arg<1>()->httpStatus, c.status);
    EXPECT_EQ(done.arg<1>()->body.size(), Ctrl::kMaxFailedBodyBytes);
    EXPECT_TRUE(done.arg<1>()->body.startsWith(head + "xxxx"));
    EXPECT_EQ(ctrl->responseBody(), done.arg<1>()->body);
    EXPECT_LT(m_server.streamedBytes() - before, kBoundedSend) << "the failed body was read on";
  }
  const QByteArray error = R"({"result":false,"error":{"code":-40001,"msg":"expired"}})";
  m_server.route("POST", QStringLiteral("/drvapi/v1/sys"), testkit::Reply::json(error, 401));
  Done done;
  Ctrl::initHTTPSession()->startJSONRequestWithMethod(
      QStringLiteral("post"), m_server.url(QStringLiteral("/drvapi/v1/sys")).toString(), QJsonObject(),
      done.callback());
  ASSERT_TRUE(done.wait(kWaitMs));
  ASSERT_TRUE(done.arg<0>().has_value());
  EXPECT_EQ(done.arg<0>()->toObject().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")),
            -40001);
  ASSERT_TRUE(done.arg<1>().has_value());
  EXPECT_EQ(done.arg<1>()->httpStatus, 401);
  EXPECT_EQ(done.arg<1>()->body, error);
}

// A failed download keeps only the start of its body on every road (ranged,
// small into a file, small into memory), whatever its length and framing:
// the rest is never read, and the download fails with the answer's status
// and that start (-1011, not as a write error), leaving no file.
TEST_F(NetworkStreamControllerLimitsTest, AFailedDownloadKeepsOnlyTheStartOfItsBody) {
  enum class Road { Ranged, SmallFile, SmallData };
  const QByteArray head = R"({"result":false,"error":{"code":-40301,"msg":")";
  const QString path = QStringLiteral("/drvapi/file/download");
  const struct {
    const char *name;
    Road road;
    int status;
    bool announce;
  } cases[] = {{"ranged, chunked", Road::Ranged, 500, false},
               {"ranged, announced", Road::Ranged, 404, true},
               {"small into a file", Road::SmallFile, 500, false},
               {"small into memory", Road::SmallData, 403, true}};
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    StreamedReply reply = StreamedReply::repeated(head, QByteArray(64 * 1024, 'x'), kHugeBody, c.announce);
    reply.status = c.status;
    m_server.routeStreamed("GET", path, reply);
    const qint64 before = m_server.streamedBytes();
    const QString url = m_server.url(path).toString() + QStringLiteral("?path=%2Fa.bin");
    const QString dest = dir.filePath(QStringLiteral("a.bin"));
    Ctrl::Ptr ctrl;
    std::optional<TransportError> error;
    switch (c.road) {
      case Road::Ranged: {
        testkit::Completion<std::optional<QUrl>, std::optional<TransportError>> done;
        ctrl = Ctrl::initURLForDownloadSession();
        ctrl->startDownloadFile(dest, url, nullptr, done.callback());
        ASSERT_TRUE(done.wait(kWaitMs));
        EXPECT_FALSE(done.arg<0>().has_value());
        error = done.arg<1>();
        break;
      }
      case Road::SmallFile: {
        SmallDone done;
        ctrl = Ctrl::initURLForSmallDownloadSession();
        ctrl->startSmallDownloadFile(dest, url, nullptr, done.callback());
        ASSERT_TRUE(done.wait(kWaitMs));
        EXPECT_FALSE(done.arg<0>().has_value());
        EXPECT_FALSE(done.arg<1>().has_value());
        error = done.arg<2>();
        break;
      }
      case Road::SmallData: {
        testkit::Completion<std::optional<QByteArray>, std::optional<TransportError>> done;
        ctrl = Ctrl::initURLForSmallDownloadSession();
        ctrl->startSmallDownloadData(url, nullptr, done.callback());
        ASSERT_TRUE(done.wait(kWaitMs));
        EXPECT_FALSE(done.arg<0>().has_value());
        error = done.arg<1>();
        break;
      }
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, TransportError::kBadServerResponse);
    EXPECT_EQ(error->httpStatus, c.status);
    EXPECT_EQ(error->body.size(), Ctrl::kMaxFailedBodyBytes);
    EXPECT_TRUE(error->body.startsWith(head + "xxxx"));
    EXPECT_EQ(ctrl->responseBody(), error->body);
    EXPECT_FALSE(QFile::exists(dest));
    EXPECT_LT(m_server.streamedBytes() - before, kBoundedSend) << "the failed body was read on";
  }
}

// Right at the limit a reply still arrives whole, in both framings.
TEST_F(NetworkStreamControllerLimitsTest, ReplyAtTheLimitArrivesWhole) {
  const QByteArray head = "{\"result\":true,\"pad\":\"";
  const QByteArray tail = "\"}";
  const qint64 padding = kLimit - head.size() - tail.size();
  for (const bool announce : {false, true}) {
    StreamedReply reply;
    reply.contentLength = announce ? kLimit : -1;
    reply.next = [=](qint64 sent) -> QByteArray {
      if (sent < head.size()) return head.mid(sent);
      const qint64 padded = head.size() + padding;
      if (sent < padded) return QByteArray(std::min<qint64>(64 * 1024, padded - sent), 'x');
      return tail.mid(sent - padded);
    };
    m_server.routeStreamed("POST", QStringLiteral("/drvapi/v1/sys"), reply);
    Done done;
    Ctrl::initHTTPSession()->startJSONRequestWithMethod(
        QStringLiteral("post"), m_server.url(QStringLiteral("/drvapi/v1/sys")).toString(), QJsonObject(),
        done.callback());
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_FALSE(done.arg<1>().has_value()) << done.arg<1>()->description.toStdString();
    ASSERT_TRUE(done.arg<0>().has_value());
    EXPECT_EQ(done.arg<0>()->toObject().value(QStringLiteral("pad")).toString().size(), padding);
  }
}

// A small download is written to disk as it arrives; only a file within the
// read-back limit comes back as data, a longer one by its file URL alone.
TEST_F(NetworkStreamControllerLimitsTest, SmallDownloadGoesToDiskAndIsReadBackOnlyWithinTheLimit) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray fill = "0123456789abcdef";
  for (const qint64 size : {kLimit, 8 * kMiB}) {
    StreamedReply reply = StreamedReply::repeated(QByteArray(), fill, size, true);
    reply.contentType = "application/octet-stream";
    const QString path = QStringLiteral("/drvapi/file/download");
    m_server.routeStreamed("GET", path, reply);
    const QString dest = dir.filePath(QStringLiteral("f-%1.bin").arg(size));
    SmallDone done;
    Ctrl::initURLForSmallDownloadSession()->startSmallDownloadFile(
        dest, m_server.url(path).toString() + QStringLiteral("?path=%2Ff"), nullptr, done.callback());
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_FALSE(done.arg<2>().has_value()) << done.arg<2>()->description.toStdString();
    EXPECT_EQ(done.arg<1>(), QUrl::fromLocalFile(dest));
    QFile file(dest);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), size);
    EXPECT_EQ(file.read(32), fill + fill);
    if (size <= kLimit) {
      ASSERT_TRUE(done.arg<0>().has_value());
      EXPECT_EQ(done.arg<0>()->size(), size);
    } else {
      EXPECT_FALSE(done.arg<0>().has_value()) << "a long file was read back into memory";
    }
  }
}

// A small download into memory writes nothing to disk: a body within the
// read-back limit comes back whole; a longer one fails with -1103, announced
// by its length or noticed as it arrives, and is not read to its end.
TEST_F(NetworkStreamControllerLimitsTest, SmallDownloadIntoMemoryKeepsTheBodyOnlyWithinTheLimit) {
  using DataDone = testkit::Completion<std::optional<QByteArray>, std::optional<TransportError>>;
  const QByteArray fill = "0123456789abcdef";
  struct Case {
    qint64 size;
    bool announce;
    bool fits;
  };
  for (const Case c : {Case{kLimit, true, true}, Case{kLimit, false, true}, Case{kLimit + 1, true, false},
                       Case{kHugeBody, false, false}}) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.announce);
    StreamedReply reply = StreamedReply::repeated(QByteArray(), fill, c.size, c.announce);
    reply.contentType = "text/plain";
    const QString path = QStringLiteral("/drvapi/v1/app/note/content");
    m_server.routeStreamed("GET", path, reply);
    const qint64 before = m_server.streamedBytes();
    DataDone done;
    Ctrl::initURLForSmallDownloadSession()->startSmallDownloadData(
        m_server.url(path).toString() + QStringLiteral("?nid=n1"), nullptr, done.callback());
    ASSERT_TRUE(done.wait(kWaitMs));
    if (c.fits) {
      ASSERT_FALSE(done.arg<1>().has_value()) << done.arg<1>()->description.toStdString();
      ASSERT_TRUE(done.arg<0>().has_value());
      EXPECT_EQ(done.arg<0>()->size(), c.size);
      EXPECT_EQ(done.arg<0>()->left(32), fill + fill);
    } else {
      EXPECT_FALSE(done.arg<0>().has_value());
      ASSERT_TRUE(done.arg<1>().has_value());
      EXPECT_EQ(done.arg<1>()->code, TransportError::kDataLengthExceedsMaximum);
    }
    EXPECT_LT(m_server.streamedBytes() - before, kBoundedSend) << "the body was read past the limit";
    const auto sent = m_server.requests();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().query.value(QStringLiteral("action")), QStringLiteral("open"));
  }
}

// A small download into memory under a limit of the caller's own (a device
// torrent) takes a body of exactly that limit; a longer one, announced or
// not, or one that never ends, fails with -1103 and is not read on.
TEST_F(NetworkStreamControllerLimitsTest, SmallDownloadIntoMemoryStopsPastTheCallersLimit) {
  using DataDone = testkit::Completion<std::optional<QByteArray>, std::optional<TransportError>>;
  constexpr qint64 kOwnLimit = 10000;
  const struct {
    qint64 size;
    bool announce;
    bool fits;
  } cases[] = {{kOwnLimit, false, true},
               {kOwnLimit, true, true},
               {kOwnLimit + 1, false, false},
               {kOwnLimit + 1, true, false},
               {kHugeBody, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.announce);
    StreamedReply reply = StreamedReply::repeated(QByteArray(), QByteArray(4096, 't'), c.size, c.announce);
    reply.contentType = "application/x-bittorrent";
    const QString path = QStringLiteral("/drvapi/file/download");
    m_server.routeStreamed("GET", path, reply);
    const qint64 before = m_server.streamedBytes();
    DataDone done;
    Ctrl::initURLForSmallDownloadSession()->startSmallDownloadData(
        m_server.url(path).toString() + QStringLiteral("?path=%2Fa.torrent"), nullptr, done.callback(),
        kOwnLimit);
    ASSERT_TRUE(done.wait(kWaitMs));
    if (c.fits) {
      ASSERT_FALSE(done.arg<1>().has_value()) << done.arg<1>()->description.toStdString();
      EXPECT_EQ(done.arg<0>(), QByteArray(kOwnLimit, 't'));
    } else {
      EXPECT_FALSE(done.arg<0>().has_value());
      ASSERT_TRUE(done.arg<1>().has_value());
      EXPECT_EQ(done.arg<1>()->code, TransportError::kDataLengthExceedsMaximum);
    }
    EXPECT_LT(m_server.streamedBytes() - before, kBoundedSend) << "the body was read past the limit";
  }
}

// A small download into one of the client's own folders (0700) is the
// user's alone from its first byte, whatever the file mask; into another
// folder it takes the usual mode.
TEST_F(NetworkStreamControllerLimitsTest, SmallDownloadIntoAPrivateFolderIsPrivate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const testkit::UmaskGuard mask(022);
  const QString own = dir.filePath(QStringLiteral("own"));
  const QString shared = dir.filePath(QStringLiteral("shared"));
  ASSERT_TRUE(QDir().mkpath(own) && QDir().mkpath(shared));
  ASSERT_TRUE(
      QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const QString path = QStringLiteral("/drvapi/file/download");
  m_server.route("GET", path, testkit::Reply::text("document", 200, "application/octet-stream"));
  for (const auto &[folder, mode] : {std::pair{own, 0600}, std::pair{shared, 0644}}) {
    SmallDone done;
    const QString dest = folder + QStringLiteral("/copy.docx");
    Ctrl::initURLForSmallDownloadSession()->startSmallDownloadFile(
        dest, m_server.url(path).toString() + QStringLiteral("?path=%2Fcopy.docx"), nullptr, done.callback());
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_FALSE(done.arg<2>().has_value()) << done.arg<2>()->description.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &st), 0);
    EXPECT_EQ(int(st.st_mode & 07777), mode) << dest.toStdString();
  }
}

// A reply of more JSON values than the limit fails with -1103 after one pass
// over its bytes, before anything is decoded; one at the limit arrives.
// Texts count once whatever they hold (quotes, commas, brackets).
TEST_F(NetworkStreamControllerLimitsTest, AReplyOfTooManyValuesIsRefusedBeforeItIsDecoded) {
  constexpr qint64 kValues = 1000;
  Ctrl::setValueLimitForTesting(kValues);
  const auto repeat = [](const QByteArray &one, qint64 n) {
    QByteArray out;
    for (qint64 i = 0; i < n; ++i) out += (i ? "," : "") + one;
    return out;
  };
  // {"result":true,"data":[...]} is 5 values before the list's elements.
  const struct {
    const char *name;
    QByteArray body;
    bool refused;
  } cases[] = {
      {"numbers at the limit", "{\"result\":true,\"data\":[" + repeat("12.5e3", kValues - 5) + "]}", false},
      {"numbers over it", "{\"result\":true,\"data\":[" + repeat("-7", kValues - 4) + "]}", true},
      {"texts with quotes and commas",
       "{\"result\":true,\"data\":[" + repeat(R"("a\",[b]{c}")", kValues - 5) + "]}", false},
      {"literals over it", "{\"result\":true,\"data\":[" + repeat("null", kValues - 4) + "]}", true},
      {"objects of two members",
       "{\"result\":true,\"data\":[" + repeat(R"({"k":true})", (kValues - 5) / 3) + "]}", false},
      {"objects over it",
       "{\"result\":true,\"data\":[" + repeat(R"({"k":false})", (kValues - 5) / 3 + 1) + "]}", true},
  };
  for (const auto &c : cases) {
    testkit::LogCapture log;
    m_server.route("POST", QStringLiteral("/drvapi/v1/file"), testkit::Reply::json(c.body));
    Done done;
    Ctrl::initHTTPSession()->startJSONRequestWithMethod(
        QStringLiteral("post"), m_server.url(QStringLiteral("/drvapi/v1/file")).toString(), QJsonObject(),
        done.callback());
    ASSERT_TRUE(done.wait(kWaitMs)) << c.name;
    EXPECT_EQ(done.arg<0>().has_value(), !c.refused) << c.name;
    EXPECT_EQ(done.arg<1>().has_value(), c.refused) << c.name;
    if (c.refused && done.arg<1>()) {
      EXPECT_EQ(done.arg<1>()->code, TransportError::kDataLengthExceedsMaximum) << c.name;
      EXPECT_EQ(done.arg<1>()->description, QStringLiteral("reply holds more than 1000 JSON values"));
      EXPECT_EQ(done.arg<1>()->httpStatus, 200);
      EXPECT_TRUE(log.all().contains(QLatin1String("reply of more than 1000 values refused"))) << c.name;
    }
  }
  Ctrl::setValueLimitForTesting(0);
}

// A failed reply, or any reply of the system path, is logged; a long one
// shows only the start of its body, marked as cut, however long it is. CI
// sends 24 MiB on the system path; REPLY_LOG_MIB sets another size (200 for
// the full case).
TEST_F(NetworkStreamControllerLimitsTest, AHugeLoggedReplyShowsOnlyTheStartOfItsBody) {
  const qint64 size =
      (qEnvironmentVariableIntValue("REPLY_LOG_MIB") > 0 ? qEnvironmentVariableIntValue("REPLY_LOG_MIB")
                                                         : 24) *
      kMiB;
  Ctrl::setSizeLimitsForTesting(Ctrl::kMaxReplyBytes, kLimit);
  const struct {
    const char *name;
    const char *path;
    QByteArray head;
    QByteArray tail;
    qint64 size;
  } cases[] = {
      // A refusal is held to the small cap whatever its members' order: the
      // longest that arrives.
      {"failed", "/drvapi/v1/file", R"({"error":{"code":-40000,"msg":")", R"("},"result":false})",
       Ctrl::kSmallReplyBytes},
      {"system path", "/drvapi/v1/sys", R"({"result":true,"data":{"token":"TOKEN-1","log":")", R"("}})",
       size},
  };
  for (const auto &c : cases) {
    testkit::LogCapture log;
    StreamedReply reply;
    const QByteArray tail = c.tail;
    const qint64 bytes = c.size;
    reply.contentLength = bytes;
    reply.next = [head = c.head, tail, bytes](qint64 sent) -> QByteArray {
      if (sent < head.size()) return head.mid(sent);
      const qint64 padded = bytes - tail.size();
      if (sent < padded) return QByteArray(std::min<qint64>(256 * 1024, padded - sent), 'x');
      return tail.mid(sent - padded);
    };
    m_server.routeStreamed("POST", QString::fromLatin1(c.path), reply);
    Done done;
    Ctrl::initHTTPSession()->startJSONRequestWithMethod(
        QStringLiteral("post"), m_server.url(QString::fromLatin1(c.path)).toString(),
        QJsonObject{{QStringLiteral("method"), QStringLiteral("get")}}, done.callback());
    ASSERT_TRUE(done.wait(kWaitMs * 10)) << c.name;
    ASSERT_TRUE(done.arg<0>().has_value()) << c.name;
    QStringList responses;
    for (const QString &line : log.lines())
      if (line.contains(QLatin1String("response:"))) responses << line;
    ASSERT_EQ(responses.size(), 1) << c.name;
    const QString &line = responses.first();
    const qsizetype body = line.indexOf(QLatin1String("response:")) + 9;
    const qsizetype mark = line.indexOf(QLatin1String(" ...[cut: "));
    ASSERT_GT(mark, body) << c.name;
    EXPECT_LE(line.mid(body, mark - body).toUtf8().size(), LogHelpers::kMaxBodyBytes) << c.name;
    EXPECT_TRUE(line.endsWith(QStringLiteral(" ...[cut: %1 bytes in all]").arg(bytes))) << c.name;
    EXPECT_TRUE(line.mid(body).startsWith(
        QString::fromUtf8(c.head).replace(QLatin1String("TOKEN-1"), QLatin1String("***"))))
        << c.name << ": " << line.left(200).toStdString();
    EXPECT_FALSE(log.all().contains(QLatin1String("TOKEN-1"))) << c.name;
    EXPECT_LT(log.all().toUtf8().size(), 16 * 1024) << c.name;
  }
}

}  // namespace
