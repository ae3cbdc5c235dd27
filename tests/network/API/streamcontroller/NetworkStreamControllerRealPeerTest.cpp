// Ranged downloads and error replies against a real nginx on 127.0.0.1.
#include "common/LogHelpers.h"
#include "fakes/EventLoop.h"
#include "fakes/LogCapture.h"
#include "fakes/NginxServer.h"
#include "network/API/streamcontroller/DownloadHarness.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <gtest/gtest.h>
#include <QJsonObject>
#include <QTemporaryDir>

namespace NetworkStreamControllerRealPeerTestFile {  // own names in a unity batch

using namespace streamtest;

namespace {

// Two checkpoints a little over 20 MiB apart, with room for a run that stops
// a few MiB late on a loaded machine; not a round size.
constexpr qsizetype kFileSize = 55 * 1024 * 1024 + 12345;
constexpr qint64 kMiB = 1024 * 1024;

// The static is filled on the first call and shared from then on, so the 55 MiB are made once per
// process, and the file nginx serves and the bytes each test compares with come from the same
// array.
const QByteArray &content() {
  static const QByteArray bytes = patternBytes(kFileSize, 7);
  return bytes;
}

// GoogleTest builds a new fixture for each test, so every test and parameter case has its own
// nginx, access log and download folder. Checks that read the whole log or its last line rely on
// this.
class NetworkStreamControllerRealPeerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may take a running server
  // and a set m_dest for granted.
  void SetUp() override {
    LogHelpers::setSwitch(nullptr);  // logging on, as by default
    ASSERT_TRUE(testkit::NginxServer::available())
        << "nginx is not installed (scripts/deps.sh installs nginx-light)";
    ASSERT_TRUE(m_dl.isValid());
    ASSERT_TRUE(m_nginx.writeFile(QStringLiteral("drvapi/file/download"), content()));
    // Finds a port with no listener: port 0 lets the system pick a free one, and the probe closes
    // when the lambda returns. Proxying to it is refused, which is how /bad502 gets a genuine 502
    // from nginx.
    const quint16 closed = [] {
      QTcpServer probe;
      probe.listen(QHostAddress::LocalHost, 0);
      return probe.serverPort();
    }();
    const QString body =
        QStringLiteral(
            "    location /norange/ { alias @ROOT@/; max_ranges 0; }\n"
            "    location = /err500 { default_type application/json;\n"
            "      return 500 '{\"result\":false,\"error\":{\"code\":-40001}}'; }\n"
            "    location = /bad502 { proxy_pass http://127.0.0.1:%1; }\n"
            "    location = /same302 { return 302 /drvapi/file/download?path=moved; }\n"
            "    location = /other302 { return 302 http://localhost:@PORT@/drvapi/file/download; }\n")
            .arg(closed);
    ASSERT_TRUE(m_nginx.start(body)) << m_nginx.lastError().toStdString();
    // A name with a percent escape shows that the destination is never decoded.
    m_dest = m_dl.filePath(QStringLiteral("movie 100%25.bin"));
  }

  // The session value is a marker: the tests that capture the log search for it to show that the
  // query's secret is not written there.
  QString url(const QString &path) const {
    return m_nginx.baseUrl() + path + QStringLiteral("?path=%2Fmovie&action=open&client=ios&session=S3CR3T");
  }
  QString fileUrl() const { return url(QStringLiteral("/drvapi/file/download")); }
  // Asks the controller for the name, so a partial file planted by a test is the very one the
  // download looks for.
  QString partial() const { return NetworkStreamController::partialFilePath(m_dest); }

  // The Range headers nginx saw, "-" for none.
  QStringList ranges() const {
    QStringList out;
    // Log fields are split at '|' and counted from 0: field 1 is the Range header, and the tests
    // below read field 2 as the status.
    for (const QString &line : m_nginx.accessLog()) out << line.section(QLatin1Char('|'), 1, 1);
    return out;
  }

  QTemporaryDir m_dl;
  testkit::NginxServer m_nginx;
  QString m_dest;
};

// Uses EXPECT, not ASSERT, so the calling test still goes on to its own checks after a failure
// here.
void expectSingleMainCompletion(const DownloadRun &run) {
  EXPECT_EQ(run.completions, 1);
  EXPECT_TRUE(run.completedOnMain);
  EXPECT_TRUE(run.progressOnMain);
}

TEST_F(NetworkStreamControllerRealPeerTest, CheckpointRunsResumeToByteExactFile) {
  testkit::LogCapture log;
  const auto runs = runToEnd(m_dest, fileUrl());
  // This line must be present for the next check to mean anything: with logging off, the session
  // value would be missing too.
  EXPECT_TRUE(log.all().contains(QLatin1String("download: ")));
  EXPECT_FALSE(log.all().contains(QLatin1String("S3CR3T")));
  ASSERT_GE(runs.size(), 3u);  // 55 MiB in runs of a little over 20 MiB
  for (const DownloadRun &run : runs) expectSingleMainCompletion(run);
  ASSERT_FALSE(runs.back().error.has_value()) << runs.back().error->description.toStdString();
  EXPECT_EQ(runs.back().fileUrl, QUrl::fromLocalFile(m_dest));
  EXPECT_TRUE(readFile(m_dest) == content());
  EXPECT_FALSE(QFile::exists(partial()));

  // Each suspended run ended with -999 right after its one negative value,
  // which came only once more than 20 MiB had arrived in that run.
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    // The loop leaves out the last run, which finished the file and so has neither an error nor a
    // closing negative value.
    ASSERT_TRUE(runs[i].error.has_value());
    EXPECT_EQ(runs[i].error->code, TransportError::kCancelled);
    EXPECT_LT(runs[i].progress.back(), 0.0f);
    for (size_t k = 0; k + 1 < runs[i].progress.size(); ++k) EXPECT_GT(runs[i].progress[k], 0.0f);
  }
  // The first run asked for the whole file, every later one resumed exactly
  // where the previous one stopped, more than 20 MiB further on.
  const QStringList seen = ranges();
  // One request per run is what lets seen[i] be matched with runs[i] below.
  ASSERT_EQ(seen.size(), static_cast<qsizetype>(runs.size()));
  EXPECT_EQ(seen.first(), QStringLiteral("-"));
  qint64 previous = 0;
  for (qsizetype i = 1; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i].startsWith(QLatin1String("bytes=")) && seen[i].endsWith(QLatin1Char('-')))
        << seen[i].toStdString();
    // Strips "bytes=" and the closing dash: "bytes=22020096-" gives 22020096, a run that stopped
    // at 21 MiB.
    const qint64 offset = seen[i].mid(6).chopped(1).toLongLong();
    EXPECT_GT(offset - previous, 20 * kMiB);
    // Request i starts where run i-1 stopped, and that run's last value is the negated share of
    // the whole file held by then: 22020096 of 57684025 bytes gives about -0.3817.
    const float magnitude = -runs[i - 1].progress.back();
    EXPECT_NEAR(magnitude, static_cast<double>(offset) / kFileSize, 1e-5);
    previous = offset;
  }
}

TEST_F(NetworkStreamControllerRealPeerTest, ResumesFromExistingPartialFile) {
  writeFile(partial(), content().left(kMiB));
  const DownloadRun run = runOnce(m_dest, fileUrl(), neverSuspend);
  expectSingleMainCompletion(run);
  ASSERT_FALSE(run.error.has_value());
  EXPECT_EQ(ranges(), QStringList{QStringLiteral("bytes=1048576-")});
  ASSERT_FALSE(run.progress.empty());
  // Progress counts the bytes already on disk: the first value must lie above 1 MiB / kFileSize,
  // about 0.018, where a count of this run's bytes alone could start lower.
  EXPECT_GT(run.progress.front(), float(kMiB) / float(kFileSize));
  EXPECT_TRUE(readFile(m_dest) == content());
}

TEST_F(NetworkStreamControllerRealPeerTest, PauseKeepsPartialAndResumeCompletesFromWorkerStart) {
  // Pause once 5 MiB are in, as the transfer list's pause button would.
  const DownloadRun paused = runOnce(
      m_dest, fileUrl(),
      [](float value, const NetworkStreamController::Ptr &) {
        // Values are shares of the whole file, so 5 MiB corresponds to about 0.091.
        return value > 5.0f * float(kMiB) / float(kFileSize);
      },
      true);
  expectSingleMainCompletion(paused);
  ASSERT_TRUE(paused.error.has_value());
  EXPECT_EQ(paused.error->code, TransportError::kCancelled);
  // Read before the second run, which takes this file over; its size is the offset that run has to
  // ask for.
  const QByteArray held = readFile(partial());
  ASSERT_GT(held.size(), 5 * kMiB);
  // Still shorter than the file: the pause took effect before the download could finish.
  ASSERT_LT(held.size(), kFileSize);
  EXPECT_TRUE(held == content().left(held.size()));
  EXPECT_FALSE(QFile::exists(m_dest));

  const DownloadRun resumed = runOnce(m_dest, fileUrl(), neverSuspend, true);
  expectSingleMainCompletion(resumed);
  ASSERT_FALSE(resumed.error.has_value());
  EXPECT_EQ(ranges().last(), QStringLiteral("bytes=%1-").arg(held.size()));
  EXPECT_TRUE(readFile(m_dest) == content());
}

TEST_F(NetworkStreamControllerRealPeerTest, ServerIgnoringRangeRestartsFileFromZero) {
  // A partial file whose bytes are wrong: appending the 200 body to it would
  // corrupt the download; starting over must replace it.
  writeFile(partial(), QByteArray(3 * kMiB, 'x'));
  const DownloadRun run = runOnce(m_dest, url(QStringLiteral("/norange/drvapi/file/download")), neverSuspend);
  expectSingleMainCompletion(run);
  ASSERT_FALSE(run.error.has_value());
  // A 200 instead of 206 confirms that the range was ignored, so the restart from zero is what was
  // exercised.
  EXPECT_EQ(m_nginx.accessLog().last().section(QLatin1Char('|'), 2, 2), QStringLiteral("200"));
  EXPECT_TRUE(readFile(m_dest) == content());
}

TEST_F(NetworkStreamControllerRealPeerTest, CompletePartialFileFinishesOnUnsatisfiableRange) {
  // The partial file already holds everything, so the request starts at byte 57684025, one past
  // the last. nginx answers 416, which has to count as finished, not as an error.
  writeFile(partial(), content());
  const DownloadRun run = runOnce(m_dest, fileUrl(), neverSuspend);
  expectSingleMainCompletion(run);
  ASSERT_FALSE(run.error.has_value());
  EXPECT_EQ(m_nginx.accessLog().last().section(QLatin1Char('|'), 2, 2), QStringLiteral("416"));
  EXPECT_TRUE(readFile(m_dest) == content());
}

struct ErrorCase {
  const char *name;
  const char *path;
  int status;
  const char *bodyHas;
};

class NetworkStreamControllerRealPeerErrorTest : public NetworkStreamControllerRealPeerTest,
                                                 public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(NetworkStreamControllerRealPeerErrorTest, ErrorAnswerWritesNothingAndKeepsBody) {
  const ErrorCase &c = GetParam();
  // A correct first MiB is planted so that an error body appended to it, or a truncation, would
  // show in the comparison at the end.
  const QByteArray prefix = content().left(kMiB);
  writeFile(partial(), prefix);
  testkit::LogCapture log;
  const DownloadRun run = runOnce(m_dest, url(QString::fromLatin1(c.path)), neverSuspend);
  EXPECT_TRUE(log.all().contains(QStringLiteral("下载失败")));
  EXPECT_FALSE(log.all().contains(QLatin1String("S3CR3T")));
  expectSingleMainCompletion(run);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->code, TransportError::kBadServerResponse);
  EXPECT_EQ(run.error->httpStatus, c.status);
  EXPECT_TRUE(run.error->body.contains(c.bodyHas)) << run.error->body.toStdString();
  EXPECT_FALSE(run.fileUrl.has_value());
  EXPECT_TRUE(readFile(partial()) == prefix);  // untouched: nothing appended
  EXPECT_FALSE(QFile::exists(m_dest));
}

// The first body is written by the configuration, the second is nginx's own error page. The
// redirect to another origin is not followed, so the 302 itself becomes the final answer and the
// error's status.
INSTANTIATE_TEST_SUITE_P(Answers, NetworkStreamControllerRealPeerErrorTest,
                         ::testing::Values(ErrorCase{"Json500", "/err500", 500, "-40001"},
                                           ErrorCase{"Page502", "/bad502", 502, "502 Bad Gateway"},
                                           ErrorCase{"CrossOriginRedirect", "/other302", 302, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NetworkStreamControllerRealPeerTest, SameOriginRedirectIsFollowed) {
  const DownloadRun run = runOnce(m_dest, url(QStringLiteral("/same302")), neverSuspend);
  expectSingleMainCompletion(run);
  ASSERT_FALSE(run.error.has_value());
  EXPECT_TRUE(readFile(m_dest) == content());
}

struct JsonErrorCase {
  const char *name;
  const char *path;
  int status;
  // Whether the callback's first argument should hold a value; the error is expected in either
  // case.
  bool replyParsed;
};

class NetworkStreamControllerRealPeerJsonTest : public NetworkStreamControllerRealPeerTest,
                                                public ::testing::WithParamInterface<JsonErrorCase> {};

// A JSON body on an HTTP error travels beside the error; an HTML error page
// gives no reply.
TEST_P(NetworkStreamControllerRealPeerJsonTest, FailedReplyKeepsBody) {
  const JsonErrorCase &c = GetParam();
  testkit::Completion<std::optional<QJsonValue>, std::optional<TransportError>> done;
  auto controller = NetworkStreamController::initHTTPSession();
  controller->startJSONRequestWithMethod(
      QStringLiteral("post"), m_nginx.baseUrl() + QString::fromLatin1(c.path),
      QJsonObject{{QStringLiteral("method"), QStringLiteral("list")}}, done.callback());
  // Fatal on a timeout, since the arguments read below exist only once the callback has run.
  ASSERT_TRUE(done.wait(30000));
  // Keeps the event loop turning a little longer, so that a second callback would be counted by
  // the next check.
  testkit::spin(30);
  EXPECT_EQ(done.calls(), 1);
  EXPECT_TRUE(done.onMainThread());
  const auto &error = done.arg<1>();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, TransportError::kBadServerResponse);
  EXPECT_EQ(error->httpStatus, c.status);
  EXPECT_EQ(done.arg<0>().has_value(), c.replyParsed);
  if (c.replyParsed) {
    const QJsonObject reply = done.arg<0>()->toObject();
    EXPECT_EQ(reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(), -40001);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, NetworkStreamControllerRealPeerJsonTest,
                         ::testing::Values(JsonErrorCase{"Json500", "/err500", 500, true},
                                           JsonErrorCase{"Page502", "/bad502", 502, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

}  // namespace NetworkStreamControllerRealPeerTestFile
