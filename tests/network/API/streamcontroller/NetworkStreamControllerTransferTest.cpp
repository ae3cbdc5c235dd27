// Downloads and uploads of NetworkStreamController against the fake server.
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/LogCapture.h"
#include "fakes/ServerReady.h"
#include "network/API/streamcontroller/DownloadHarness.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "utils/DataTapKit.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace NetworkStreamControllerTransferTestFile {  // own names in a unity batch

using namespace streamtest;
using testkit::FakeHttpServer;
using testkit::FileReply;
using testkit::Reply;
using Ctrl = NetworkStreamController;

namespace {

// Generous: the machine may be busy; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

// The routes and url() both take this path, so a request built by url() reaches whatever reply a
// test registers under it.
const QString kPath = QStringLiteral("/drvapi/file/download");

// GoogleTest builds a new fixture for every test, so each one starts with its own empty folder and
// its own server. Partial files and recorded requests cannot leak from one test into the next.
class NetworkStreamControllerTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // usable folder.
    ASSERT_TRUE(m_dir.isValid());
    testkit::waitUntilServing(m_server);
    // Emptied after the wait, so that a requestCount() of 0 in a test means its own code sent
    // nothing.
    m_server.clearRequests();
  }
  // The address already has a query, so an added action has to be joined with "&", as the observer
  // check on "&action=open" relies on. The slash in the path value is sent encoded as %2F.
  QString url() const { return m_server.url(kPath).toString() + QStringLiteral("?path=%2Fa&session=S3CR3T"); }
  QString dest(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
  void serve(const QByteArray &data) {
    FileReply file;
    file.data = data;
    m_server.serveFile(kPath, file);
  }

  // Members are destroyed in reverse order, so the server goes first and the folder is removed
  // after it.
  QTemporaryDir m_dir;
  FakeHttpServer m_server;
};

// Only the last component goes into the digest, as UTF-8 and with "%25" left undecoded. The folder
// part stays readable in front of it, so the partial file lies beside its destination and the
// later move stays inside one folder.
TEST_F(NetworkStreamControllerTransferTest, PartialFileIsNamedByDigestOfTheLastComponent) {
  const QString d = dest(QStringLiteral("电影 100%25.mkv"));
  EXPECT_EQ(Ctrl::partialFilePath(d),
            m_dir.path() + QLatin1Char('/') +
                DataTapKit::DG_MD5HashString(QStringLiteral("电影 100%25.mkv").toUtf8()) +
                QStringLiteral(".download"));
}

// No partial file exists for this destination, so there is nothing to continue and the request
// must ask for the whole body.
TEST_F(NetworkStreamControllerTransferTest, FreshDownloadSendsNoRangeAndKeepsTheNameLiteral) {
  const QByteArray data = patternBytes(300000);
  serve(data);
  // Never percent-decoded: a device name that decodes to "../x" stays one
  // literal file name inside the folder.
  const QString d = dest(QStringLiteral("..%2Fx 100%25.bin"));
  const DownloadRun run = runOnce(d, url(), neverSuspend);
  // The streamed text is evaluated only when the assertion fails, which is exactly when the error
  // holds a value to read.
  ASSERT_FALSE(run.error.has_value()) << run.error->description.toStdString();
  EXPECT_EQ(run.completions, 1);
  EXPECT_TRUE(run.completedOnMain);
  EXPECT_EQ(run.fileUrl, QUrl::fromLocalFile(d));
  // Compared inside EXPECT_TRUE, so a mismatch prints "false" instead of two dumps of 300000
  // bytes.
  EXPECT_TRUE(readFile(d) == data);
  // Hidden files are listed too. A single entry shows that the digest-named partial file was moved
  // to the final name, not copied and left behind.
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("..%2Fx 100%25.bin")});
  const auto req = m_server.lastRequest();
  EXPECT_FALSE(req.hasHeader("Range"));
  EXPECT_EQ(req.query.value(QStringLiteral("action")), QStringLiteral("download"));
  ASSERT_FALSE(run.progress.empty());
  // The last report is plus one. The sign matters, because a download past the checkpoint size
  // ends on minus one instead.
  EXPECT_FLOAT_EQ(run.progress.back(), 1.0f);
}

TEST_F(NetworkStreamControllerTransferTest, DoubledSlashIsCollapsedForTheMoveOnly) {
  serve("abc");
  const QString d = m_dir.path() + QStringLiteral("//f.bin");
  const DownloadRun run = runOnce(d, url(), neverSuspend);
  ASSERT_FALSE(run.error.has_value());
  // The reported URL is built from the destination as the caller wrote it, with both slashes,
  // while the bytes are found under the path with one slash.
  EXPECT_EQ(run.fileUrl, QUrl::fromLocalFile(d));
  EXPECT_EQ(readFile(dest(QStringLiteral("f.bin"))), QByteArray("abc"));
}

TEST_F(NetworkStreamControllerTransferTest, RefusesDestinationsThatLeaveTheFolder) {
  serve("abc");
  // Four shapes are refused: a parent step in front, a "." component in the middle, an empty last
  // component after a trailing slash, and ".." as the last component itself.
  for (const QString &bad : {dest(QStringLiteral("../escape.bin")), dest(QStringLiteral("a/./b.bin")),
                             dest(QStringLiteral("sub/")), dest(QStringLiteral(".."))}) {
    SCOPED_TRACE(bad.toStdString());
    const DownloadRun run = runOnce(bad, url(), neverSuspend);
    ASSERT_TRUE(run.error.has_value());
    EXPECT_EQ(run.error->code, TransportError::kCannotCreateFile);
  }
  // The destination is checked before anything is sent, so four refusals leave the request count
  // at 0.
  EXPECT_EQ(m_server.requestCount(), 0);
  // This looks in the parent of the temporary folder, which is where "../escape.bin" would have
  // landed.
  EXPECT_FALSE(QFile::exists(QFileInfo(m_dir.path()).dir().filePath(QStringLiteral("escape.bin"))));
}

TEST_F(NetworkStreamControllerTransferTest, FailedFinalMoveIsAFailureAndKeepsThePartialFile) {
  serve("abcdef");
  const QString d = dest(QStringLiteral("taken"));
  // mkpath creates "taken" and "taken/inside" in one call. The download itself can succeed, since
  // its bytes go to the digest-named file, and only the last step meets the folder.
  ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/inside")));  // a non-empty folder is in the way
  const DownloadRun run = runOnce(d, url(), neverSuspend);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->code, TransportError::kCannotMoveFile);
  EXPECT_FALSE(run.fileUrl.has_value());
  // All six bytes had arrived, so they must survive under the partial name when the move fails.
  EXPECT_EQ(readFile(Ctrl::partialFilePath(d)), QByteArray("abcdef"));
}

// The ten bytes on disk make the controller ask for "bytes=10-", but the reply announces 0-4 of
// 20. Appending it would put the start of the file at offset 10, so the answer has to be rejected
// before any write.
TEST_F(NetworkStreamControllerTransferTest, PartialAnswerThatDoesNotContinueTheFileWritesNothing) {
  m_server.route(
      "GET", kPath,
      Reply::text("WRONG", 206, "application/octet-stream").withHeader("Content-Range", "bytes 0-4/20"));
  const QString d = dest(QStringLiteral("f.bin"));
  writeFile(Ctrl::partialFilePath(d), "0123456789");
  const DownloadRun run = runOnce(d, url(), neverSuspend);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->code, TransportError::kBadServerResponse);
  EXPECT_EQ(m_server.lastRequest().header("Range"), QByteArray("bytes=10-"));
  // Still the ten original digits: "WRONG" was neither appended nor written over the beginning.
  EXPECT_EQ(readFile(Ctrl::partialFilePath(d)), QByteArray("0123456789"));
}

// 20 * 1024 * 1024 is 20971520. A file of exactly that size ends on +1.0, and one byte more ends
// on -1.0, so the limit itself does not count as past it.
TEST_F(NetworkStreamControllerTransferTest, CheckpointComesOnlyPastTwentyMebibytes) {
  const struct {
    qsizetype size;
    bool negative;
  } cases[] = {{20971520, false}, {20971521, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    serve(QByteArray(c.size, 'z'));
    const QString d = dest(QStringLiteral("cp%1.bin").arg(c.size));
    const DownloadRun run = runOnce(d, url(), neverSuspend);
    ASSERT_FALSE(run.error.has_value());
    ASSERT_FALSE(run.progress.empty());
    // Each report before the last must be above zero, so the negative value can appear only at the
    // end. Writing i + 1 < size() avoids the unsigned wrap that size() - 1 would give on an empty
    // list.
    for (size_t i = 0; i + 1 < run.progress.size(); ++i) EXPECT_GT(run.progress[i], 0.0f);
    EXPECT_EQ(run.progress.back() < 0, c.negative);
    // The sign carries the checkpoint and the magnitude carries the progress, so a reader of the
    // value has to take the absolute value to get the fraction.
    EXPECT_FLOAT_EQ(std::fabs(run.progress.back()), 1.0f);
  }
}

TEST_F(NetworkStreamControllerTransferTest, SuspendKeepsPartialFileAndCancelDeletesIt) {
  // The reply is held back for 20 seconds, so the transfer is still open when the test stops it.
  m_server.route("GET", kPath,
                 Reply::text("late", 200, "application/octet-stream").withDelay(std::chrono::seconds(20)));
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    const QString d = dest(QStringLiteral("held.bin"));
    // Written anew in each turn, because both turns use the same destination and so the same
    // partial file name.
    writeFile(Ctrl::partialFilePath(d), "held");
    auto ctrl = Ctrl::initURLForDownloadSession();
    testkit::Completion<std::optional<QUrl>, std::optional<TransportError>> done;
    ctrl->startDownloadFile(d, url(), nullptr, done.callback());
    // Stopping only after the server has seen the request makes sure that a running transfer is
    // interrupted, not one that has yet to start.
    ASSERT_TRUE(testkit::waitUntil([&] { return m_server.requestCount() > 0; }, kWaitMs));
    // Without this, the request of the first turn would satisfy the wait above in the second turn
    // at once.
    m_server.clearRequests();
    cancel ? ctrl->cancelDownloadTask() : ctrl->suspendDownloadFile();
    ASSERT_TRUE(done.wait(kWaitMs));
    // A little more event loop time lets a second, unwanted callback show up before the calls are
    // counted.
    testkit::spin(20);
    EXPECT_EQ(done.calls(), 1);
    ASSERT_TRUE(done.arg<1>().has_value());
    // Suspend and cancel report the same code, so a caller cannot tell them apart by the error.
    // The partial file is the only difference checked here: suspend keeps it, cancel removes it.
    EXPECT_EQ(done.arg<1>()->code, TransportError::kCancelled);
    EXPECT_EQ(QFile::exists(Ctrl::partialFilePath(d)), !cancel);
  }
}

// An empty address is not an error: the callback gets neither a file nor an error. It runs before
// the start call returns, which is why the count is checked without running the event loop.
TEST_F(NetworkStreamControllerTransferTest, AbsentUrlCompletesAtOnceWithNothing) {
  int calls = 0;
  Ctrl::initURLForDownloadSession()->startDownloadFile(
      dest(QStringLiteral("x")), QString(), nullptr,
      [&](std::optional<QUrl> u, std::optional<TransportError> e) {
        ++calls;
        EXPECT_FALSE(u || e);
      });
  Ctrl::initURLForSmallDownloadSession()->startSmallDownloadFile(
      dest(QStringLiteral("x")), QString(), nullptr,
      [&](std::optional<QByteArray> b, std::optional<QUrl> u, std::optional<TransportError> e) {
        ++calls;
        EXPECT_FALSE(b || u || e);
      });
  EXPECT_EQ(calls, 2);
}

// ---- Small download --------------------------------------------------------------

TEST_F(NetworkStreamControllerTransferTest, SmallDownloadReplacesTheFileOnlyOnSuccess) {
  const QString d = dest(QStringLiteral("thumb 100%25.jpg"));
  writeFile(d, "old");
  std::vector<std::pair<QString, int>> observed;
  // The observer is set on the class, not on one controller, and it holds a reference to the local
  // vector. It therefore has to be reset before that vector goes out of scope.
  Ctrl::setDownloadTaskObserver([&](const QString &u, const std::optional<TransportError> &e) {
    observed.emplace_back(u, e ? e->code : 0);
  });
  // The order of the cases matters. The 404 must run while the file still holds "old", since the
  // second case replaces that content with "NEW".
  const struct {
    Reply reply;
    QByteArray expectedFile;
    int errorCode;
  } cases[] = {
      {Reply::text("<html>gone</html>", 404, "text/html"), "old", TransportError::kBadServerResponse},
      {Reply::text("NEW", 200, "image/jpeg"), "NEW", 0}};
  for (const auto &c : cases) {
    m_server.route("GET", kPath, c.reply);
    using SmallDone =
        testkit::Completion<std::optional<QByteArray>, std::optional<QUrl>, std::optional<TransportError>>;
    SmallDone done;
    // The test keeps no handle to the controller, and the callback must still arrive.
    Ctrl::initURLForSmallDownloadSession()->startSmallDownloadFile(d, url(), nullptr, done.callback());
    ASSERT_TRUE(done.wait(kWaitMs));
    testkit::spin(20);
    EXPECT_EQ(done.calls(), 1);
    EXPECT_TRUE(done.onMainThread());
    // 0 stands for "no error" here, as it does in the observer's list.
    EXPECT_EQ(done.arg<2>() ? done.arg<2>()->code : 0, c.errorCode);
    EXPECT_EQ(readFile(d), c.expectedFile);
    // The bytes are handed over only on success, so the HTML body of the 404 never reaches the
    // caller as file content.
    EXPECT_EQ(done.arg<0>().has_value(), c.errorCode == 0);
    if (c.errorCode == 0) {
      EXPECT_EQ(*done.arg<0>(), c.expectedFile);
      EXPECT_EQ(done.arg<1>(), QUrl::fromLocalFile(d));
    }
    // A small download asks for the action "open", where the resumable one asks for "download".
    EXPECT_EQ(m_server.lastRequest().query.value(QStringLiteral("action")), QStringLiteral("open"));
  }
  Ctrl::setDownloadTaskObserver(nullptr);
  ASSERT_EQ(observed.size(), 2u);
  // The observer is given the address with the action already appended, not the one the caller
  // passed in. It is told about failures and successes alike.
  EXPECT_TRUE(observed[0].first.endsWith(QLatin1String("&action=open")));
  EXPECT_EQ(observed[0].second, TransportError::kBadServerResponse);
  EXPECT_EQ(observed[1].second, 0);
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
            1);  // no temporary file left behind
}

// A body cut short of its announced length (here: the server stops mid-file)
// is a lost connection, whatever the HTTP stack says: the old file stays, and
// nothing is reported as a copy.
TEST_F(NetworkStreamControllerTransferTest, SmallDownloadCutShortOfItsLengthFails) {
  const QString d = dest(QStringLiteral("cut.bin"));
  writeFile(d, "old");
  // The cut is repeated on one destination, so the file must still read "old" after each of the
  // six rounds.
  for (int run = 0; run < 6; ++run) {
    FileReply file;
    // The body is 256 * 1024 = 262144 bytes and the server stalls after 1000, so most of the
    // announced length is still missing when the connection goes.
    file.data = QByteArray(256 * 1024, 'c');
    file.stallAfter = 1000;
    m_server.serveFile(kPath, file);
    using SmallDone =
        testkit::Completion<std::optional<QByteArray>, std::optional<QUrl>, std::optional<TransportError>>;
    SmallDone done;
    Ctrl::initURLForSmallDownloadSession()->startSmallDownloadFile(d, url(), nullptr, done.callback());
    // Waiting for the stall places the stop in the middle of the body and not before the answer
    // has begun.
    ASSERT_TRUE(m_server.waitForStalled(1, kWaitMs));
    m_server.stop();
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_TRUE(done.arg<2>().has_value()) << "run " << run;
    EXPECT_FALSE(done.arg<1>().has_value());
    EXPECT_EQ(readFile(d), "old");
    // The next round needs a running server again. It also asks url() afresh, so it uses the
    // address the server has then.
    ASSERT_TRUE(m_server.start());
  }
}

// ---- Multipart upload --------------------------------------------------------------

using UploadDone = testkit::Completion<std::optional<QJsonValue>, std::optional<TransportError>>;

TEST_F(NetworkStreamControllerTransferTest, UploadSendsFieldsThenTheFilePart) {
  m_server.route("POST", QStringLiteral("/drvapi/v1/file/upload"),
                 Reply::json(R"({"result":true,"data":{"id":"u1"}})"));
  // The keys are deliberately out of order here. QJsonObject keeps its keys sorted, which fixes
  // the order of the parts checked below.
  const QJsonObject fields =
      QJsonDocument::fromJson(
          R"({"todir":"/home/u","chunks":"1","chunk":0,"session":"S","name":"N","overwrite":1})")
          .object();
  UploadDone done;
  float lastProgress = 0;
  testkit::LogCapture log;
  Ctrl::initHTTPSession()->startUploadData(
      "\x01\x02\x03", m_server.url(QStringLiteral("/drvapi/v1/file/upload")).toString(),
      QStringLiteral("image/jpeg"), fields, [&](float p) { lastProgress = p; }, done.callback());
  ASSERT_TRUE(done.wait(kWaitMs));
  testkit::spin(20);
  EXPECT_EQ(done.calls(), 1);
  EXPECT_TRUE(done.onMainThread());
  ASSERT_FALSE(done.arg<1>().has_value());
  EXPECT_EQ(done.arg<0>()->toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("id")),
            QJsonValue(QStringLiteral("u1")));
  EXPECT_FLOAT_EQ(lastProgress, 1.0f);
  EXPECT_TRUE(log.all().contains(QLatin1String("startUploadData return")));

  const auto req = m_server.lastRequest();
  ASSERT_EQ(req.bodyKind, testkit::BodyKind::Multipart);
  QStringList names;
  for (const auto &part : req.parts) names << part.name;
  // The fields come in key order, so "chunk" precedes "chunks" although "todir" was written first.
  // The file part follows them all, so a receiver that reads in sequence knows every field before
  // the data begins.
  EXPECT_EQ(names, (QStringList{QStringLiteral("chunk"), QStringLiteral("chunks"), QStringLiteral("name"),
                                QStringLiteral("overwrite"), QStringLiteral("session"),
                                QStringLiteral("todir"), QStringLiteral("file")}));
  const auto *file = req.part(QStringLiteral("file"));
  ASSERT_NE(file, nullptr);
  // The upload has no local path to take a name from, so the file part is named by the "name"
  // field, here "N".
  EXPECT_EQ(file->fileName, std::optional<QString>(QStringLiteral("N")));
  EXPECT_EQ(file->contentType, QByteArray("image/jpeg"));
  EXPECT_EQ(file->data, QByteArray("\x01\x02\x03"));
  // The JSON number 1 is sent as the text "1", since a form part holds only bytes.
  EXPECT_EQ(req.part(QStringLiteral("overwrite"))->data, QByteArray("1"));
}

// A failed upload may fill both callback arguments: the error carries the HTTP status, and the
// parsed body stays available so that the caller can read the server's own error code.
TEST_F(NetworkStreamControllerTransferTest, UploadFailureKeepsJsonBody) {
  m_server.route("POST", QStringLiteral("/up"),
                 Reply::json(R"({"result":false,"error":{"code":-40001}})", 500));
  UploadDone done;
  Ctrl::initHTTPSession()->startUploadData(
      "x", m_server.url(QStringLiteral("/up")).toString(), QStringLiteral("application/octet-stream"),
      QJsonObject{{QStringLiteral("name"), QStringLiteral("n")}}, nullptr, done.callback());
  ASSERT_TRUE(done.wait(kWaitMs));
  ASSERT_TRUE(done.arg<1>().has_value());
  EXPECT_EQ(done.arg<1>()->httpStatus, 500);
  ASSERT_TRUE(done.arg<0>().has_value());
  EXPECT_EQ(done.arg<0>()->toObject().value(QStringLiteral("result")), QJsonValue(false));
}

// The multipart body read back by Python's standard e-mail parser, an
// implementation that shares nothing with ours.
class NetworkStreamControllerMultipartRealPeerTest : public NetworkStreamControllerTransferTest {};

TEST_F(NetworkStreamControllerMultipartRealPeerTest, BodyReadsBackWithIndependentParser) {
  // The system interpreter first: a version-manager shim on PATH is slow to start.
  QString python = QStringLiteral("/usr/bin/python3");
  if (!QFile::exists(python)) python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  ASSERT_FALSE(python.isEmpty()) << "python3 is not installed (scripts/deps.sh installs it)";
  m_server.route("POST", QStringLiteral("/up"), Reply::json(R"({"result":true})"));
  const QByteArray data = patternBytes(70000, 3);
  // The name mixes non-ASCII characters, quotes and a space, and the folder holds "&" and "=".
  // Those last two would split a URL-encoded form but must pass through a multipart body
  // unchanged.
  const QJsonObject fields{{QStringLiteral("name"), QStringLiteral("照片 \"1\".jpg")},
                           {QStringLiteral("todir"), QStringLiteral("/home/a&b=c")}};
  UploadDone done;
  Ctrl::initHTTPSession()->startUploadData(data, m_server.url(QStringLiteral("/up")).toString(),
                                           QStringLiteral("image/jpeg"), fields, nullptr, done.callback());
  ASSERT_TRUE(done.wait(kWaitMs));
  const auto req = m_server.lastRequest();

  // The boundary is known only from the Content-Type header, so the script puts that header in
  // front of the raw body before parsing. The data comes back as base64, because JSON text cannot
  // carry arbitrary bytes.
  const char *script = R"PY(
import sys, json, email, email.policy, base64
raw = sys.stdin.buffer.read()
ctype = sys.argv[1]
msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + raw, policy=email.policy.HTTP)
parts = []
for p in msg.iter_parts():
    parts.append({"name": p.get_param("name", header="content-disposition"),
                  "filename": p.get_filename(),
                  "type": p.get_content_type() if p.get("content-type") else None,
                  "data": base64.b64encode(p.get_payload(decode=True)).decode()})
print(json.dumps({"defects": len(msg.defects), "parts": parts}))
)PY";
  QProcess py;
  py.start(python, {QStringLiteral("-c"), QString::fromLatin1(script),
                    QString::fromUtf8(req.header("Content-Type"))});
  ASSERT_TRUE(py.waitForStarted());
  py.write(req.body);
  // The script reads its input to the end, so it starts parsing only once this channel is closed.
  // Left open, it would keep reading until the wait below ran out.
  py.closeWriteChannel();
  ASSERT_TRUE(py.waitForFinished(60000));
  const QJsonObject out = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
  // If the script fails it prints no JSON and the object is empty, so its error output is shown
  // instead.
  ASSERT_FALSE(out.isEmpty()) << py.readAllStandardError().toStdString();
  // The parser records malformed structure as defects instead of raising an error, so the count
  // has to be checked separately.
  EXPECT_EQ(out.value(QStringLiteral("defects")).toInt(), 0);
  const QJsonArray parts = out.value(QStringLiteral("parts")).toArray();
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(parts[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("name"));
  // As a field value the name keeps its real quotes, since it lies in the part's body. Only the
  // file name parameter further down needs them replaced.
  EXPECT_EQ(QByteArray::fromBase64(parts[0].toObject().value(QStringLiteral("data")).toString().toLatin1()),
            QStringLiteral("照片 \"1\".jpg").toUtf8());
  EXPECT_EQ(QByteArray::fromBase64(parts[1].toObject().value(QStringLiteral("data")).toString().toLatin1()),
            QByteArray("/home/a&b=c"));
  const QJsonObject file = parts[2].toObject();
  EXPECT_EQ(file.value(QStringLiteral("name")).toString(), QStringLiteral("file"));
  // The quotes of a device name are escaped, so they cannot end the parameter.
  EXPECT_EQ(file.value(QStringLiteral("filename")).toString(), QStringLiteral("照片 %221%22.jpg"));
  EXPECT_EQ(file.value(QStringLiteral("type")).toString(), QStringLiteral("image/jpeg"));
  EXPECT_TRUE(QByteArray::fromBase64(file.value(QStringLiteral("data")).toString().toLatin1()) == data);
}

}  // namespace

namespace {

// The part's name and type both come from the local file: "notes 1.txt" goes out as text/plain,
// and the "ignored/type" passed by the caller is not used. The callback reports only an optional
// error, with no JSON body.
TEST_F(NetworkStreamControllerTransferTest, SmallFileUploadSendsTheFileUnderItsOwnName) {
  m_server.route("POST", QStringLiteral("/up"), Reply::json(R"({"result":true})"));
  const QString local = dest(QStringLiteral("notes 1.txt"));
  writeFile(local, "hello");
  testkit::Completion<std::optional<TransportError>> done;
  Ctrl::initHTTPSession()->startUploadSmallFile(
      local, m_server.url(QStringLiteral("/up")).toString(), QStringLiteral("ignored/type"),
      QJsonObject{{QStringLiteral("todir"), QStringLiteral("/d")}}, nullptr, done.callback());
  ASSERT_TRUE(done.wait(kWaitMs));
  EXPECT_FALSE(done.arg<0>().has_value());
  const auto *file = m_server.lastRequest().part(QStringLiteral("file"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileName, std::optional<QString>(QStringLiteral("notes 1.txt")));
  EXPECT_EQ(file->contentType, QByteArray("text/plain"));
  EXPECT_EQ(file->data, QByteArray("hello"));
  EXPECT_EQ(m_server.lastRequest().part(QStringLiteral("todir"))->data, QByteArray("/d"));
}

TEST_F(NetworkStreamControllerTransferTest, ResumeStartsTheStoredDownloadAgainAfterASuspend) {
  const QByteArray data = patternBytes(200000, 9);
  FileReply file;
  file.data = data;
  m_server.serveFile(kPath, file);
  const QString d = dest(QStringLiteral("r.bin"));
  // The first 1000 of 200000 bytes are already on disk, so both the first start and the resume
  // find a partial file.
  writeFile(Ctrl::partialFilePath(d), data.left(1000));
  auto ctrl = Ctrl::initURLForDownloadSession();
  std::vector<int> codes;
  // One callback serves both runs. It is called once for the suspend and once more when the
  // resumed download ends, so it must stay valid after its first call.
  ctrl->startDownloadFile(d, url(), nullptr, [&](std::optional<QUrl>, std::optional<TransportError> e) {
    codes.push_back(e ? e->code : 0);
  });
  ctrl->suspendDownloadFile();
  ASSERT_TRUE(testkit::waitUntil([&] { return codes.size() == 1; }, kWaitMs));
  // Resume takes no arguments: the controller reuses the destination, address and callback of the
  // earlier start. The test waits for the cancelled callback first, so the two results arrive in a
  // known order.
  ctrl->resumeDownloadFile();
  ASSERT_TRUE(testkit::waitUntil([&] { return codes.size() == 2; }, kWaitMs));
  EXPECT_EQ(codes, (std::vector<int>{TransportError::kCancelled, 0}));
  // The joined file must equal the source in full, which would show a gap or a repeated stretch
  // around byte 1000.
  EXPECT_TRUE(readFile(d) == data);
}

}  // namespace

// A paused upload sends nothing more until resumed, and then completes with
// its whole body; resuming anything else says why it cannot.
TEST_F(NetworkStreamControllerTransferTest, UploadPausesAndResumes) {
  m_server.route("POST", QStringLiteral("/up"), Reply::json(R"({"result":true})"));
  const auto ctrl = Ctrl::initHTTPSession();
  testkit::LogCapture log;
  // resumeUploadFile() returns the state it found, not the one it leaves behind. With no upload
  // started yet that is None, and nothing is resumed.
  EXPECT_EQ(ctrl->resumeUploadFile(), Ctrl::TaskState::None);
  EXPECT_TRUE(log.all().contains(QLatin1String("cannot resume upload, others")));

  const QByteArray data = patternBytes(300000, 5);
  UploadDone done;
  ctrl->startUploadData(data, m_server.url(QStringLiteral("/up")).toString(), QStringLiteral("image/jpeg"),
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("n")}}, nullptr, done.callback());
  // The state is Running as soon as the start call returns, before the event loop has had a turn.
  EXPECT_EQ(ctrl->uploadTaskState(), Ctrl::TaskState::Running);
  EXPECT_EQ(ctrl->resumeUploadFile(), Ctrl::TaskState::Running);
  EXPECT_TRUE(log.all().contains(QLatin1String("cannot resume upload, running")));
  // Despite its name this pauses the upload: the state becomes Suspended, the callback stays
  // silent, and the same upload can go on later.
  ctrl->stopUploadData();
  EXPECT_EQ(ctrl->uploadTaskState(), Ctrl::TaskState::Suspended);
  // These 100 ms of event loop would let a paused upload that kept sending finish and be counted.
  testkit::spin(100);
  EXPECT_EQ(done.calls(), 0);
  EXPECT_EQ(m_server.requestCount(), 0);  // the body never finished

  // Suspended is again the state found on entry. It is the one answer in this test after which the
  // upload really continues.
  EXPECT_EQ(ctrl->resumeUploadFile(), Ctrl::TaskState::Suspended);
  ASSERT_TRUE(done.wait(kWaitMs));
  EXPECT_FALSE(done.arg<1>().has_value());
  const auto *file = m_server.lastRequest().part(QStringLiteral("file"));
  ASSERT_NE(file, nullptr);
  // The body must match all 300000 bytes, so the pause neither dropped nor repeated a piece.
  EXPECT_EQ(file->data, data);
  EXPECT_EQ(ctrl->uploadTaskState(), Ctrl::TaskState::Completed);
  EXPECT_EQ(ctrl->resumeUploadFile(), Ctrl::TaskState::Completed);
  EXPECT_TRUE(log.all().contains(QLatin1String("cannot resume upload, completed")));
}

}  // namespace NetworkStreamControllerTransferTestFile
