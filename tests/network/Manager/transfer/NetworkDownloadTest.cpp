// The download queue against a fake device on 127.0.0.1: the request it
// sends, finished and failed ends, refused destinations, pause and resume
// from the partial file, a server that ignores Range, a restart from the
// store, a resume after the file changed on the device, a folder that lost
// records of some files, and removal.
#include "DownloadTestKit.h"
#include "network/Manager/transfer/engine/TransferQueueTasks.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace NetworkDownloadTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

const QString kDownloadPath = QStringLiteral("/drvapi/file/download");

const QByteArray kVersion1 = "\"v1\"";

class NetworkDownloadTest : public ::testing::Test {
 protected:
  // The file as the device serves it: with an ETag unless told otherwise.
  void serve(const QByteArray &data, qint64 stallAfter = -1, bool ignoreRange = false,
             testkit::HeaderList headers = {{"ETag", kVersion1}}) {
    testkit::FileReply reply;
    reply.data = data;
    reply.stallAfter = stallAfter;
    reply.ignoreRange = ignoreRange;
    reply.headers = std::move(headers);
    m_server.serveFile(kDownloadPath, reply);
  }

  // What an earlier run left behind: the task of "/<name>" in the store with
  // the origin of its partial file kept (none: a row from before origins were
  // kept), and the partial file holding `held`. Answers the queue of the next
  // run, started (its loop not yet run).
  std::shared_ptr<NetworkDownload> resumeLeftBehind(const QString &name, const QByteArray &held,
                                                    std::optional<PartialOrigin> origin) {
    QDir().mkpath(m_bench.root());
    {
      auto earlier = m_bench.makeQueue();
      earlier->setDownloadFiles({m_bench.remoteFile("/" + name, m_content.size(), name)});
      const TransferElementPtr file = earlier->downloadArray().first()->firstTransfer();
      file->setPartialOrigin(origin);
      if (origin) EXPECT_TRUE(m_bench.box.records->keepPartialOrigin(*file, TaskModel::Download));
      m_bench.box.records->flush();
    }
    EXPECT_TRUE(writeBytes(NetworkStreamController::partialFilePath(dest(name)), held));
    auto queue = m_bench.makeQueue();
    queue->startDownload();
    return queue;
  }

  // Queues one file and runs one pass of the loop.
  TaskElementPtr fetch(NetworkDownload &queue, const FileAttributeInfoPtr &file) {
    queue.setDownloadFiles({file});
    queue.startDownload();
    m_bench.pass();
    return queue.downloadArray().isEmpty() ? nullptr : queue.downloadArray().last();
  }

  static bool settled(const TaskElementPtr &task) {
    return DownloadBench::waitFor([&] {
      const TaskState s = task->taskState;
      return s == TaskState::Finished || s == TaskState::Failed || s == TaskState::Paused;
    });
  }

  QString dest(const QString &name) const { return m_bench.root() + QLatin1Char('/') + name; }

  testkit::FakeHttpServer m_server;
  DownloadBench m_bench{m_server.baseUrl()};
  QByteArray m_content = patternBytes(300000, 3);
};

TEST_F(NetworkDownloadTest, DownloadsAFileAndRecordsItFinished) {
  serve(m_content);
  auto queue = m_bench.makeQueue();
  const TaskElementPtr task = fetch(*queue, m_bench.remoteFile("/docs/a b.bin", m_content.size(), "a b.bin"));
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  EXPECT_EQ(readBytes(dest("a b.bin")), m_content);
  EXPECT_FALSE(QFile::exists(NetworkStreamController::partialFilePath(dest("a b.bin"))));
  EXPECT_TRUE(queue->downloadArray().isEmpty());

  const auto r = m_server.lastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, kDownloadPath);
  EXPECT_EQ(r.query.value("path"), "/docs/a b.bin");
  EXPECT_EQ(r.query.values("action"), QStringList({"open", "download"}));
  EXPECT_EQ(r.query.value("client"), "ios");
  EXPECT_EQ(r.query.value("session"), "S3SS");
  EXPECT_EQ(r.query.names(), QStringList({"path", "action", "client", "session", "action"}));
  EXPECT_FALSE(r.hasHeader("Range"));
  const auto finished = m_bench.box.records->query(TaskModel::FinishedDownload);
  ASSERT_EQ(finished->size(), 1);
  EXPECT_EQ(finished->first()->completeTime(), QStringLiteral("2026-03-01 10:00:00"));
  EXPECT_TRUE(m_bench.box.records->query(TaskModel::Download)->isEmpty());
}

TEST_F(NetworkDownloadTest, FailedAnswersFailTheTaskAndKeepTheOldFile) {
  const std::vector<std::pair<int, QByteArray>> cases = {
      {404, R"({"result":false,"error":{"code":-40301}})"}, {500, "oops"}, {403, ""}};
  for (const auto &[status, body] : cases) {
    SCOPED_TRACE(status);
    m_server.route("GET", kDownloadPath, testkit::Reply::json(body, status));
    auto queue = m_bench.makeQueue();
    QDir().mkpath(m_bench.root());
    ASSERT_TRUE(writeBytes(dest("old.txt"), "old contents"));
    const TaskElementPtr task = fetch(*queue, m_bench.remoteFile("/gone.txt", 10, "old.txt"));
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->taskState, TaskState::Failed);
    EXPECT_EQ(readBytes(dest("old.txt")), "old contents");
    EXPECT_EQ(queue->downloadArray().size(), 1);
    EXPECT_TRUE(m_bench.box.records->query(TaskModel::FinishedDownload)->isEmpty());
    EXPECT_EQ(m_bench.box.records->query(TaskModel::Download)->size(), 1);
    queue->removeAllDownloadFiles();
  }
}

// Answers beyond plain success and failure: a whole partial file of the same
// version asks again for its last byte and is moved into place; a 416 to a
// resume (the file is now shorter) empties the partial file and asks for the
// whole file, failing when that fails too; a redirect is not followed.
TEST_F(NetworkDownloadTest, RangeAnswersAndRedirectsDecideWhatThePartialFileBecomes) {
  struct Case {
    const char *name;
    std::optional<testkit::Reply> reply;  // none: the file itself, as served
    qint64 held;                          // bytes in the partial file before the request
    TaskState state;
    QString range;        // of the first request
    qint64 partialAfter;  // -1: no partial file left
  };
  const PartialOrigin origin{QString::fromLatin1(kVersion1), m_content.size()};
  const std::vector<Case> cases = {
      {"complete partial file", std::nullopt, m_content.size(), TaskState::Finished,
       QStringLiteral("bytes=%1-").arg(m_content.size() - 1), -1},
      {"partial file longer than the file",
       testkit::Reply::empty(416).withHeader("Content-Range", "bytes */10"), 5000, TaskState::Failed,
       "bytes=5000-", 0},
      {"redirect", testkit::Reply::empty(302).withHeader("Location", "/elsewhere"), 5000, TaskState::Failed,
       "bytes=5000-", 5000},
  };
  m_server.route("GET", "/elsewhere", testkit::Reply::json("{}"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A name of its own: what is left of the case before (its rows, its
    // files) never meets this one.
    const QString name = QStringLiteral("r%1.bin").arg(&c - cases.data());
    if (c.reply)
      m_server.route("GET", kDownloadPath, *c.reply);
    else
      serve(m_content);
    const qsizetype before = m_server.requestsTo(kDownloadPath).size();
    auto queue = resumeLeftBehind(name, m_content.left(c.held), origin);
    m_bench.pass();
    const QString partial = NetworkStreamController::partialFilePath(dest(name));
    ASSERT_EQ(queue->downloadArray().size(), 1);
    const TaskElementPtr task = queue->downloadArray().first();
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->taskState, c.state);
    const auto requests = m_server.requestsTo(kDownloadPath).mid(before);
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().header("Range"), c.range);
    EXPECT_EQ(requests.first().header("If-Range"), QString::fromLatin1(kVersion1));
    EXPECT_EQ(m_server.requestsTo(QStringLiteral("/elsewhere")).size(), 0);
    if (c.partialAfter < 0) {
      EXPECT_FALSE(QFile::exists(partial));
      EXPECT_EQ(readBytes(dest(name)), m_content);
    } else {
      EXPECT_EQ(QFileInfo(partial).size(), c.partialAfter);
      EXPECT_FALSE(QFile::exists(dest(name)));
    }
    queue->removeAllDownloadFiles();
    QFile::remove(dest(name));
  }
}

// A resume continues the partial file only from the same version of the
// file: the answer's validator (its strong ETag, else its Last-Modified) and
// whole length must be those the partial file was begun from. The fake
// server ignores If-Range, as some devices do, so the comparison alone
// decides. Any other answer empties the partial file and fetches the file
// again from 0, whose new origin is kept in the store; the result is always
// the device's file as it is now, whole.
TEST_F(NetworkDownloadTest, AResumeJoinsOnlyTheSameVersionOfTheFile) {
  const qint64 held = 100000;
  const QByteArray larger = patternBytes(m_content.size() + 5000, 9);
  const QByteArray sameSize = patternBytes(m_content.size(), 8);
  const QByteArray lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  const QByteArray laterModified = "Tue, 01 Dec 2026 10:05:00 GMT";
  struct Case {
    const char *name;
    std::optional<PartialOrigin> origin;  // what the partial file was begun from
    QByteArray served;                    // the device's file at the resume
    testkit::HeaderList headers;          // its validators
    bool resumed;                         // the bytes held were kept
    PartialOrigin kept;                   // the origin in the store afterwards
  };
  const PartialOrigin v1{QString::fromLatin1(kVersion1), m_content.size()};
  const std::vector<Case> cases = {
      {"the same version", v1, m_content, {{"ETag", kVersion1}}, true, v1},
      {"a row from before origins were kept", std::nullopt, m_content, {{"ETag", kVersion1}}, false, v1},
      {"same size, another ETag", v1, sameSize, {{"ETag", "\"v2\""}}, false, {"\"v2\"", sameSize.size()}},
      {"larger, the same ETag",
       v1,
       larger,
       {{"ETag", kVersion1}},
       false,
       {QString::fromLatin1(kVersion1), larger.size()}},
      {"larger, another ETag", v1, larger, {{"ETag", "\"v2\""}}, false, {"\"v2\"", larger.size()}},
      {"same size, a later Last-Modified",
       PartialOrigin{QString::fromLatin1(lastModified), m_content.size()},
       sameSize,
       {{"Last-Modified", laterModified}},
       false,
       {QString::fromLatin1(laterModified), sameSize.size()}},
      {"the same Last-Modified beside a weak ETag",
       PartialOrigin{QString::fromLatin1(lastModified), m_content.size()},
       m_content,
       {{"ETag", "W/\"w1\""}, {"Last-Modified", lastModified}},
       true,
       {QString::fromLatin1(lastModified), m_content.size()}},
      {"a weak ETag alone is no validator",
       PartialOrigin{"", m_content.size()},
       m_content,
       {{"ETag", "W/\"w1\""}},
       false,
       {"", m_content.size()}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QStringLiteral("v%1.bin").arg(&c - cases.data());  // a name of its own, as above
    // The partial file holds the first bytes of the version it was begun from.
    serve(c.served, -1, false, c.headers);
    const qsizetype before = m_server.requestsTo(kDownloadPath).size();
    auto queue = resumeLeftBehind(name, m_content.left(held), c.origin);
    m_bench.pass();
    ASSERT_EQ(queue->downloadArray().size(), 1);
    const TaskElementPtr task = queue->downloadArray().first();
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->taskState, TaskState::Finished);
    EXPECT_TRUE(readBytes(dest(name)) == c.served) << "the device's file, whole";
    const auto requests = m_server.requestsTo(kDownloadPath).mid(before);
    ASSERT_FALSE(requests.isEmpty());
    if (c.resumed) {
      ASSERT_EQ(requests.size(), 1);
      EXPECT_EQ(requests[0].header("Range"), QStringLiteral("bytes=%1-").arg(held));
      EXPECT_EQ(requests[0].header("If-Range"), c.origin->validator);
    } else {
      // Asked from 0: at once when the partial file could not be matched, or
      // again after an answer of another version.
      EXPECT_FALSE(requests.last().hasHeader("Range"));
      EXPECT_LE(requests.size(), 2);
    }
    EXPECT_EQ(task->firstTransfer()->partialOrigin(), std::optional<PartialOrigin>(c.kept));
    queue->removeAllDownloadFiles();
    QFile::remove(dest(name));
  }
}

// A file begun from 0 writes its first bytes without waiting for the store
// (held busy here), and its origin reaches the store without the request
// waiting for it when the file is worth resuming (longer than 1 MiB); a
// smaller file keeps its origin with the file alone, so the many small files
// of a folder cost the store nothing. Either way the store never vouches for
// bytes it has no origin of: a partial file without one starts from 0.
TEST_F(NetworkDownloadTest, ANewPartialFileWaitsForNoStoreAndKeepsItsOriginWhenWorthResuming) {
  struct Case {
    const char *name;
    qint64 size;
    bool stored;  // the origin is in the store while the file is under way
  };
  const std::vector<Case> cases = {
      {"a file of 1 MiB", 1024 * 1024, false},
      {"a file just over 1 MiB", 1024 * 1024 + 1, true},
  };
  const qint64 held = 70000;
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QStringLiteral("k%1.bin").arg(index++);
    const QByteArray content = patternBytes(c.size, 7);
    serve(content, held);
    auto queue = m_bench.makeQueue();
    queue->startDownload();
    const QString partial = NetworkStreamController::partialFilePath(dest(name));
    {
      const auto hold = m_bench.box.store->holdForTesting();
      queue->setDownloadFiles({m_bench.remoteFile("/" + name, c.size, name)});
      m_bench.pass();
      EXPECT_TRUE(DownloadBench::waitFor([&] { return QFileInfo(partial).size() == held; }, 10000))
          << "the first bytes wait for no store";
    }
    m_bench.box.records->flush();
    const auto stored = m_bench.box.records->query(TaskModel::Download);
    ASSERT_TRUE(stored && stored->size() == 1);
    const std::optional<PartialOrigin> origin =
        PartialOrigin{QString::fromLatin1(kVersion1), qint64(content.size())};
    EXPECT_EQ(stored->first()->firstTransfer()->partialOrigin(),
              c.stored ? origin : std::optional<PartialOrigin>());
    ASSERT_EQ(queue->downloadArray().size(), 1);
    EXPECT_EQ(queue->downloadArray().first()->firstTransfer()->partialOrigin(), origin);
    queue->removeAllDownloadFiles();
    m_server.releaseStalled();
  }
}

// A file whose store holds an origin and that begins again from 0 (it changed
// on the device) replaces that origin in the store before its first new
// byte: the old origin never vouches for bytes of the new version, whatever
// the file's size.
TEST_F(NetworkDownloadTest, ABeginningAgainReplacesTheKeptOriginBeforeItsFirstByte) {
  const QByteArray changed = patternBytes(m_content.size(), 8);
  serve(changed, 70000, false, {{"ETag", "\"v2\""}});
  auto queue = resumeLeftBehind("c.bin", m_content.left(100000),
                                PartialOrigin{QString::fromLatin1(kVersion1), m_content.size()});
  m_bench.pass();
  const QString partial = NetworkStreamController::partialFilePath(dest("c.bin"));
  ASSERT_TRUE(m_server.waitForStalled(1));
  ASSERT_TRUE(DownloadBench::waitFor([&] { return QFileInfo(partial).size() == 70000; }));
  const auto stored = m_bench.box.records->query(TaskModel::Download);
  ASSERT_TRUE(stored && stored->size() == 1);
  EXPECT_EQ(stored->first()->firstTransfer()->partialOrigin(),
            std::optional<PartialOrigin>({QStringLiteral("\"v2\""), changed.size()}));
  queue->removeAllDownloadFiles();
  m_server.releaseStalled();
}

// A body cut short (the device goes away mid-file) fails the task as a lost
// connection and keeps what arrived for the resume.
TEST_F(NetworkDownloadTest, ABodyCutShortFailsAndKeepsWhatArrived) {
  serve(m_content, 70000);
  auto queue = m_bench.makeQueue();
  const TaskElementPtr task = fetch(*queue, m_bench.remoteFile("/c.bin", m_content.size(), "c.bin"));
  ASSERT_TRUE(m_server.waitForStalled(1));
  m_server.stop();
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->taskState, TaskState::Failed);
  EXPECT_EQ(readBytes(NetworkStreamController::partialFilePath(dest("c.bin"))), m_content.left(70000));
  EXPECT_FALSE(QFile::exists(dest("c.bin")));
}

TEST_F(NetworkDownloadTest, DestinationsOutsideTheDownloadFolderAreRefused) {
  serve(m_content);
  const QString outside = m_bench.dir.filePath(QStringLiteral("outside.bin"));
  const std::vector<QString> paths = {
      m_bench.root() + "/../outside.bin",
      m_bench.root() + "/sub/../../outside.bin",
      m_bench.root() + "/./x.bin",
      m_bench.root() + "//x.bin",
      "relative/x.bin",
      m_bench.dir.filePath("elsewhere/x.bin"),
      m_bench.root() + "/",
      QString(m_bench.root() + "/a") + QChar(u'\0') + "b",
  };
  for (const QString &path : paths) {
    SCOPED_TRACE(path.toStdString());
    auto queue = m_bench.makeQueue();
    auto file = m_bench.remoteFile("/x.bin", m_content.size(), "x.bin");
    file->savePath = path;
    const TaskElementPtr task = fetch(*queue, file);
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->taskState, TaskState::Failed);
    queue->removeAllDownloadFiles();
  }
  EXPECT_TRUE(m_server.requests().isEmpty());
  EXPECT_FALSE(QFile::exists(outside));
  EXPECT_FALSE(QDir(m_bench.dir.filePath("elsewhere")).exists());
}

TEST_F(NetworkDownloadTest, PauseAndResumeContinueFromThePartialFile) {
  serve(m_content, 100000);
  auto queue = m_bench.makeQueue();
  const TaskElementPtr task = fetch(*queue, m_bench.remoteFile("/p.bin", m_content.size(), "p.bin"));
  const QString partial = NetworkStreamController::partialFilePath(dest("p.bin"));
  ASSERT_TRUE(m_server.waitForStalled(1));
  ASSERT_TRUE(DownloadBench::waitFor([&] { return QFileInfo(partial).size() == 100000; }));
  EXPECT_TRUE(queue->stopDownloadFile(task));
  EXPECT_EQ(task->taskState, TaskState::Paused);
  m_server.releaseStalled();
  testkit::spin(50);
  EXPECT_EQ(task->taskState, TaskState::Paused);  // the cancelled request changes nothing
  EXPECT_FALSE(QFile::exists(dest("p.bin")));

  serve(m_content);
  queue->resumeDownloadFile(task);
  m_bench.pass();
  ASSERT_TRUE(DownloadBench::waitFor([&] { return task->taskState == TaskState::Finished; }));
  EXPECT_EQ(m_server.lastRequest().header("Range"), "bytes=100000-");
  EXPECT_EQ(m_server.lastRequest().header("If-Range"), QString::fromLatin1(kVersion1));
  EXPECT_EQ(readBytes(dest("p.bin")), m_content);
}

TEST_F(NetworkDownloadTest, AWholeFileAnsweredToARangeStartsOverFromZero) {
  serve(m_content, -1, true);
  auto queue = resumeLeftBehind("w.bin", QByteArray(5000, 'x'),
                                PartialOrigin{QString::fromLatin1(kVersion1), m_content.size()});
  m_bench.pass();
  const TaskElementPtr task = queue->downloadArray().first();
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  EXPECT_EQ(m_server.lastRequest().header("Range"), "bytes=5000-");
  EXPECT_EQ(readBytes(dest("w.bin")), m_content);
}

TEST_F(NetworkDownloadTest, RestartResumesFromThePartialFileAndTheStore) {
  serve(m_content);
  // What an earlier run left behind.
  auto queue = resumeLeftBehind("r.bin", m_content.left(123456),
                                PartialOrigin{QString::fromLatin1(kVersion1), m_content.size()});
  ASSERT_EQ(queue->downloadArray().size(), 1);
  const TaskElementPtr task = queue->downloadArray().first();
  EXPECT_EQ(task->taskState, TaskState::Waiting);
  m_bench.pass();
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  EXPECT_EQ(m_server.lastRequest().header("Range"), "bytes=123456-");
  EXPECT_EQ(m_server.lastRequest().header("If-Range"), QString::fromLatin1(kVersion1));
  EXPECT_EQ(readBytes(dest("r.bin")), m_content);
}

// A task whose record was made again from its file's (an earlier build's
// salvage left the file row alone) is listed failed for it until the user
// retries it. Retried and stopped before any of it arrived, it is listed at
// the next start as any stopped task, not failed again.
TEST_F(NetworkDownloadTest, ARebuiltTaskRetriedAndStoppedIsListedAsAnyStoppedTaskAtTheNextStart) {
  StoreSandbox &box = m_bench.box;
  const QString file = box.store->path();
  const auto reopen = [&] {
    box.records.reset();
    box.store = std::make_shared<DBManager>(file);
    box.records = std::make_shared<TransferRecords>(box.store,
                                                    [&box] { return std::optional<RecordScope>(box.scope); });
  };
  {
    auto earlier = m_bench.makeQueue();
    earlier->setDownloadFiles({m_bench.remoteFile("/r.bin", m_content.size(), "r.bin")});
    box.records->flush();
  }
  box.records.reset();
  box.store.reset();
  {
    // The task row lost, as an earlier build's salvage left it.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    for (const char *sql : {"DELETE FROM tb_task_records", "PRAGMA user_version = 4"})
      EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  reopen();
  {
    auto queue = m_bench.makeQueue();
    queue->startDownload();
    ASSERT_EQ(queue->downloadArray().size(), 1);
    const TaskElementPtr task = queue->downloadArray().first();
    ASSERT_EQ(task->failedReason, kFailedReasonRecordRebuilt);
    queue->resumeDownloadFile(task);
    queue->stopDownloadFile(task);
    box.records->flush();
  }
  reopen();
  auto queue = m_bench.makeQueue();
  queue->startDownload();
  ASSERT_EQ(queue->downloadArray().size(), 1);
  const TaskElementPtr task = queue->downloadArray().first();
  EXPECT_EQ(task->taskState, TaskState::Waiting);
  EXPECT_EQ(task->failedReason, 0);
  EXPECT_FALSE(task->failedMessage());
}

// A file queued before the stored tasks are read back leaves the partial file
// of a stored task of its destination alone: the stored task resumes from
// it, the new file goes beside it.
TEST_F(NetworkDownloadTest, AFileQueuedBeforeTheReadBackLeavesAStoredTasksPartialFile) {
  serve(m_content);
  QDir().mkpath(m_bench.root());
  {
    auto earlier = m_bench.makeQueue();
    earlier->setDownloadFiles({m_bench.remoteFile("/s.bin", m_content.size(), "s.bin")});
    const TransferElementPtr file = earlier->downloadArray().first()->firstTransfer();
    file->setPartialOrigin(PartialOrigin{QString::fromLatin1(kVersion1), m_content.size()});
    ASSERT_TRUE(m_bench.box.records->keepPartialOrigin(*file, TaskModel::Download));
    m_bench.box.records->flush();
  }
  ASSERT_TRUE(writeBytes(NetworkStreamController::partialFilePath(dest("s.bin")), m_content.left(4321)));
  auto queue = m_bench.makeQueue();
  queue->setDownloadFiles({m_bench.remoteFile("/other/s.bin", m_content.size(), "s.bin")});
  queue->startDownload();
  const QList<TaskElementPtr> tasks = queue->downloadArray();
  ASSERT_EQ(tasks.size(), 2);
  m_bench.pass();
  for (const TaskElementPtr &task : tasks) {
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->taskState, TaskState::Finished);
  }
  EXPECT_EQ(tasks.first()->savePath, dest("s.bin"));  // the stored task, read back ahead
  EXPECT_EQ(tasks.last()->savePath, dest("s_0.bin"));
  QStringList ranges;
  for (const testkit::RecordedRequest &r : m_server.requestsTo(kDownloadPath))
    if (r.query.value(QStringLiteral("path")) == QLatin1String("/s.bin")) ranges << r.header("Range");
  EXPECT_EQ(ranges, QStringList{QStringLiteral("bytes=4321-")})
      << "the stored task resumes from its partial file";
  EXPECT_EQ(readBytes(dest("s.bin")), m_content);
  EXPECT_EQ(readBytes(dest("s_0.bin")), m_content);
}

// A power loss or a kill may take back the record of a file's end after the
// file was put in place: read back, a file whose record holds the mark of its
// placing (the name and the length synced, written before the move) and
// whose destination holds a file of that length and no partial file is that
// file, not fetched again beside itself. A file of another length there is
// not taken for it, nor a file of its length that the record does not vouch
// for (put there by someone else, or a store of an older client).
TEST_F(NetworkDownloadTest, AFileFetchedBeforeItsRecordWasTakenBackIsNotFetchedAgain) {
  serve(m_content);
  QDir().mkpath(m_bench.root());
  const QByteArray sameLength = QByteArray(m_content.size(), 'o');
  {
    auto earlier = m_bench.makeQueue();
    earlier->setDownloadFiles({m_bench.remoteFile("/w.bin", m_content.size(), "w.bin"),
                               m_bench.remoteFile("/x.bin", m_content.size(), "x.bin"),
                               m_bench.remoteFile("/y.bin", m_content.size(), "y.bin")});
    for (const TaskElementPtr &task : earlier->downloadArray()) {
      const TransferElementPtr file = task->firstTransfer();
      if (file->savePath == dest("y.bin")) continue;
      file->finalChunk = m_content.size();  // as the queue marks a file it moves into place
      m_bench.box.records->keepPlacedNameLater(*task, *file, TaskModel::Download);
    }
    m_bench.box.records->flush();
  }
  ASSERT_TRUE(writeBytes(dest("w.bin"), m_content));
  const QByteArray other = m_content.left(1000);
  ASSERT_TRUE(writeBytes(dest("x.bin"), other));
  ASSERT_TRUE(writeBytes(dest("y.bin"), sameLength));
  auto queue = m_bench.makeQueue();
  queue->startDownload();
  const QList<TaskElementPtr> tasks = queue->downloadArray();
  ASSERT_EQ(tasks.size(), 3);
  m_bench.pass();
  for (const TaskElementPtr &task : tasks) {
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->taskState, TaskState::Finished);
  }
  QStringList asked;
  for (const testkit::RecordedRequest &r : m_server.requestsTo(kDownloadPath)) asked << r.query.value("path");
  asked.sort();
  EXPECT_EQ(asked, (QStringList{"/x.bin", "/y.bin"}));
  EXPECT_EQ(readBytes(dest("w.bin")), m_content);
  EXPECT_FALSE(QFile::exists(dest("w_0.bin")));
  EXPECT_EQ(readBytes(dest("x.bin")), other);
  EXPECT_EQ(readBytes(dest("x_0.bin")), m_content);
  EXPECT_EQ(readBytes(dest("y.bin")), sameLength)
      << "a file of its length the record does not vouch for stays";
  EXPECT_EQ(readBytes(dest("y_0.bin")), m_content);
  int ys = 0;
  for (const TaskElementPtr &task : tasks)
    if (task->firstTransfer()->fileInfo->fullName == QStringLiteral("/y.bin")) {
      ++ys;
      EXPECT_EQ(task->savePath, dest("y_0.bin"));
    }
  EXPECT_EQ(ys, 1) << "the task of y.bin read back";
}

// The destinations the queue holds follow its list: a task read back holds
// its own, and gives it up when removed; each file of a folder gives up its
// own as it ends, and the task's last at the task's end. (Nothing is on disk
// where a name is asked for again, so only the list can hold it.)
TEST_F(NetworkDownloadTest, TheHeldDestinationsFollowTheList) {
  serve(m_content);
  QDir().mkpath(m_bench.root());
  {
    auto earlier = m_bench.makeQueue();
    earlier->setDownloadFiles({m_bench.remoteFile("/r.bin", m_content.size(), "r.bin")});
    m_bench.box.records->flush();
  }
  auto queue = m_bench.makeQueue();
  queue->startDownload();  // reads back the stored task; nothing starts before a pass
  const auto queued = [&](const QString &name) {
    queue->setDownloadFiles({m_bench.remoteFile("/other/" + name, m_content.size(), name)});
    return queue->downloadArray().last();
  };
  const TaskElementPtr readBack = queue->downloadArray().first();
  EXPECT_EQ(queued("r.bin")->savePath, dest("r_0.bin"));
  queue->removeDownloadFile(readBack);
  EXPECT_EQ(queued("r.bin")->savePath, dest("r.bin"));
  queue->removeAllDownloadFiles();
  EXPECT_EQ(queued("r.bin")->savePath, dest("r.bin"));
  queue->removeAllDownloadFiles();

  QDir().mkpath(dest("f"));
  auto folder = std::make_shared<TaskElement>();
  folder->model = TaskModel::Download;
  folder->taskName = QStringLiteral("f");
  folder->savePath = dest("f");
  folder->taskState = TaskState::Waiting;
  QList<TransferElementPtr> files;
  for (const QString &name : {QStringLiteral("f/1.bin"), QStringLiteral("f/2.bin")}) {
    auto file = std::make_shared<TransferElement>();
    file->fileInfo = m_bench.remoteFile("/" + name, m_content.size(), name);
    file->savePath = file->fileInfo->savePath;
    file->model = TaskModel::Download;
    file->task = folder;
    files << file;
  }
  folder->totalLength = 2 * m_content.size();
  folder->setTransferArray(files);
  ASSERT_TRUE(queue->setDownloadTaskFolder(folder));
  EXPECT_EQ(queued("f/2.bin")->savePath, dest("f/2_0.bin"));
  queue->removeDownloadFile(queue->downloadArray().last());
  m_bench.pass();
  // The first file is in place while the second goes on: its name is free again.
  ASSERT_TRUE(
      DownloadBench::waitFor([&] { return folder->transferCount() == 1 && QFile::exists(dest("f/1.bin")); }));
  ASSERT_TRUE(QFile::remove(dest("f/1.bin")));
  const TaskElementPtr again = queued("f/1.bin");
  EXPECT_EQ(again->savePath, dest("f/1.bin"));
  queue->removeDownloadFile(again);
  ASSERT_TRUE(settled(folder));
  EXPECT_EQ(folder->taskState, TaskState::Finished);
  EXPECT_EQ(readBytes(dest("f/2.bin")), m_content);
  ASSERT_TRUE(QFile::remove(dest("f/2.bin")));
  EXPECT_EQ(queued("f/2.bin")->savePath, dest("f/2.bin"));
  queue->clean();
}

TEST_F(NetworkDownloadTest, RemovalDeletesThePartialFileAndTheRecords) {
  serve(m_content, 1000);
  auto queue = m_bench.makeQueue();
  const TaskElementPtr task = fetch(*queue, m_bench.remoteFile("/d.bin", m_content.size(), "d.bin"));
  const QString partial = NetworkStreamController::partialFilePath(dest("d.bin"));
  ASSERT_TRUE(DownloadBench::waitFor([&] { return QFileInfo(partial).size() == 1000; }));
  queue->stopDownloadFile(task);
  queue->removeDownloadFileWithRow(5);  // outside the list: nothing
  EXPECT_EQ(queue->downloadArray().size(), 1);
  queue->removeDownloadFileWithRow(0);
  m_server.releaseStalled();
  EXPECT_TRUE(queue->downloadArray().isEmpty());
  EXPECT_TRUE(task->isDeleted);
  EXPECT_FALSE(QFile::exists(partial));
  EXPECT_TRUE(m_bench.box.records->query(TaskModel::Download)->isEmpty());
}

// A folder download whose record of one file was lost in a damaged store:
// the file it still has is fetched once, its record goes, and the task stays
// listed failed with the reason; retried, now or after a restart, it fetches
// nothing again and fails again, never finished.
TEST_F(NetworkDownloadTest, AFolderThatLostARecordFetchesEachFileItHasOnceAndStaysFailed) {
  serve(m_content);
  QDir().mkpath(m_bench.root() + "/photos");
  {
    auto task = std::make_shared<TaskElement>();
    task->model = TaskModel::Download;
    task->taskType = TaskType::Folder;
    task->taskName = QStringLiteral("photos");
    task->savePath = m_bench.root() + "/photos";
    task->taskState = TaskState::Waiting;
    QList<TransferElementPtr> files;
    for (const char *name : {"a.bin", "b.bin"}) {
      auto file = std::make_shared<TransferElement>();
      file->fileInfo = m_bench.remoteFile(QStringLiteral("/photos/%1").arg(name), m_content.size(),
                                          QStringLiteral("photos/%1").arg(name));
      file->savePath = file->fileInfo->savePath;
      file->model = TaskModel::Download;
      file->task = task;
      files << file;
    }
    task->totalLength = 2 * m_content.size();
    task->setTransferArray(files);
    ASSERT_TRUE(m_bench.box.records->insert(*task, TaskModel::Download));
    // The damage: the record of a.bin is gone, its task still counts it.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(m_bench.box.store->path().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM tb_transfer_records WHERE filename = 'a.bin'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const auto fetchesOfB = [&] {
    qsizetype n = 0;
    for (const testkit::RecordedRequest &r : m_server.requestsTo(kDownloadPath))
      if (r.query.value(QStringLiteral("path")) == QLatin1String("/photos/b.bin")) ++n;
    return n;
  };
  for (int start = 0; start < 2; ++start) {
    auto queue = m_bench.makeQueue();
    queue->startDownload();
    ASSERT_EQ(queue->downloadArray().size(), 1);
    const TaskElementPtr task = queue->downloadArray().first();
    EXPECT_EQ(task->taskState, TaskState::Failed);
    EXPECT_EQ(task->failedReason, kFailedReasonRecordsLost);
    for (int retry = 0; retry < 2; ++retry) {
      queue->resumeDownloadFile(task);
      m_bench.pass();
      ASSERT_TRUE(settled(task));
      EXPECT_EQ(task->taskState, TaskState::Failed) << "start " << start << ", retry " << retry;
      EXPECT_EQ(task->failedMessage(), TransferQueueTasks::lostRecordsMessage(1));
      EXPECT_EQ(fetchesOfB(), 1) << "start " << start << ", retry " << retry;
    }
    EXPECT_LE(task->baseFinishedLength, task->totalLength);
    queue->clean();
  }
  EXPECT_EQ(readBytes(dest("photos/b.bin")), m_content);
  EXPECT_TRUE(m_bench.box.records->query(TaskModel::FinishedDownload)->isEmpty());
}

// Partial files of files whose records a damaged store lost: the task never
// fetches those files again, so at the start that reads it back they go
// (the file in progress of a folder, the one file of a file task), while
// partial files a listed file still holds and files of other names stay.
TEST_F(NetworkDownloadTest, PartialFilesOfLostRecordsGoWithThem) {
  QDir().mkpath(m_bench.root() + "/photos/deep");
  const auto file = [&](const TaskElementPtr &task, const QString &name) {
    auto f = std::make_shared<TransferElement>();
    f->fileInfo = m_bench.remoteFile("/" + name, m_content.size(), name);
    f->savePath = f->fileInfo->savePath;
    f->model = TaskModel::Download;
    f->task = task;
    return f;
  };
  const auto task = [&](TaskType type, const QString &name, const QStringList &files) {
    auto t = std::make_shared<TaskElement>();
    t->model = TaskModel::Download;
    t->taskType = type;
    t->taskName = name;
    t->savePath = m_bench.root() + "/" + name;
    t->taskState = TaskState::Waiting;
    QList<TransferElementPtr> elements;
    for (const QString &f : files) elements << file(t, f);
    t->totalLength = files.size() * m_content.size();
    t->setTransferArray(elements);
    EXPECT_TRUE(m_bench.box.records->insert(*t, TaskModel::Download));
  };
  task(TaskType::Folder, "photos", {"photos/deep/a.bin", "photos/b.bin"});
  task(TaskType::File, "solo.bin", {"solo.bin"});
  task(TaskType::File, "photos/c.bin", {"photos/c.bin"});  // another task's file in the folder
  const auto partial = [&](const QString &name) {
    return NetworkStreamController::partialFilePath(dest(name));
  };
  const QStringList lost{partial("photos/deep/a.bin"), partial("solo.bin")};
  const QStringList kept{partial("photos/b.bin"), partial("photos/c.bin"), dest("photos/deep/notes.download"),
                         dest("photos/deep/a.bin"), partial("elsewhere.bin")};
  for (const QString &path : lost + kept) ASSERT_TRUE(writeBytes(path, m_content.left(1000)));
  // The damage: the records of a.bin and solo.bin are gone, their tasks still count them.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(m_bench.box.store->path().toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM tb_transfer_records WHERE filename IN ('a.bin', 'solo.bin')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto queue = m_bench.makeQueue();
  queue->startDownload();
  ASSERT_EQ(queue->downloadArray().size(), 3);
  for (const QString &path : lost) EXPECT_FALSE(QFile::exists(path)) << qPrintable(path);
  for (const QString &path : kept) EXPECT_EQ(readBytes(path), m_content.left(1000)) << qPrintable(path);
  queue->clean();
}

TEST_F(NetworkDownloadTest, FoldersAreSkippedAndTheLimitHoldsBackTheRest) {
  serve(m_content, 10);
  m_bench.limit = 3;
  auto queue = m_bench.makeQueue();
  FileRecords files;
  for (int i = 0; i < 4; ++i)
    files << m_bench.remoteFile(QStringLiteral("/f%1").arg(i), m_content.size(),
                                QStringLiteral("f%1").arg(i));
  auto folder = m_bench.remoteFile("/dir", 0, "dir");
  folder->fileType = QStringLiteral("dir");
  files.insert(1, folder);
  queue->setDownloadFiles(files);
  ASSERT_EQ(queue->downloadArray().size(), 4);
  queue->startDownload();
  m_bench.pass();
  const auto tasks = queue->downloadArray();
  EXPECT_EQ(tasks[0]->taskState, TaskState::Running);
  EXPECT_EQ(tasks[2]->taskState, TaskState::Running);
  EXPECT_EQ(tasks[3]->taskState, TaskState::Waiting);
  ASSERT_TRUE(m_server.waitForStalled(3));
  queue->stopDownloadFile(tasks[1]);
  m_bench.pass();
  EXPECT_EQ(tasks[3]->taskState, TaskState::Running);
  queue->clean();
  m_server.releaseStalled();
  EXPECT_FALSE(queue->isRunning());
}

}  // namespace

}  // namespace NetworkDownloadTestFile
