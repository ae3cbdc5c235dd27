// The download queue against a fake device on 127.0.0.1: the request it
// sends, finished and failed ends, refused destinations, pause and resume
// from the partial file, a server that ignores Range, a restart from the
// store, and removal.
#include "DownloadTestKit.h"

#include <gtest/gtest.h>

using namespace transfertest;

namespace {

const QString kDownloadPath = QStringLiteral("/drvapi/file/download");

class NetworkDownloadTest : public ::testing::Test {
 protected:
  void serve(const QByteArray &data, qint64 stallAfter = -1, bool ignoreRange = false) {
    testkit::FileReply reply;
    reply.data = data;
    reply.stallAfter = stallAfter;
    reply.ignoreRange = ignoreRange;
    m_server.serveFile(kDownloadPath, reply);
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

// Answers beyond plain success and failure: a 416 naming the partial file's
// size as the whole finishes it; a redirect is not followed; a 416 naming a
// smaller file empties a partial file that cannot be its prefix.
TEST_F(NetworkDownloadTest, RangeAnswersAndRedirectsDecideWhatThePartialFileBecomes) {
  struct Case {
    const char *name;
    testkit::Reply reply;
    qint64 held;  // bytes in the partial file before the request
    TaskState state;
    qint64 partialAfter;  // -1: no partial file left
  };
  const QString total = QString::number(m_content.size());
  const std::vector<Case> cases = {
      {"complete partial file",
       testkit::Reply::empty(416).withHeader("Content-Range", ("bytes */" + total).toLatin1()),
       m_content.size(), TaskState::Finished, -1},
      {"partial file longer than the file",
       testkit::Reply::empty(416).withHeader("Content-Range", "bytes */10"), 5000, TaskState::Failed, 0},
      {"redirect", testkit::Reply::empty(302).withHeader("Location", "/elsewhere"), 5000, TaskState::Failed,
       5000},
  };
  m_server.route("GET", "/elsewhere", testkit::Reply::json("{}"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_server.route("GET", kDownloadPath, c.reply);
    auto queue = m_bench.makeQueue();
    QDir().mkpath(m_bench.root());
    const QString partial = NetworkStreamController::partialFilePath(dest("r.bin"));
    ASSERT_TRUE(writeBytes(partial, m_content.left(c.held)));
    const TaskElementPtr task = fetch(*queue, m_bench.remoteFile("/r.bin", m_content.size(), "r.bin"));
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->taskState, c.state);
    EXPECT_EQ(m_server.lastRequest().header("Range"), QStringLiteral("bytes=%1-").arg(c.held));
    EXPECT_EQ(m_server.requestsTo(QStringLiteral("/elsewhere")).size(), 0);
    if (c.partialAfter < 0) {
      EXPECT_FALSE(QFile::exists(partial));
      EXPECT_EQ(readBytes(dest("r.bin")), m_content);
    } else {
      EXPECT_EQ(QFileInfo(partial).size(), c.partialAfter);
      EXPECT_FALSE(QFile::exists(dest("r.bin")));
    }
    queue->removeAllDownloadFiles();
    QFile::remove(dest("r.bin"));
  }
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
  EXPECT_EQ(readBytes(dest("p.bin")), m_content);
}

TEST_F(NetworkDownloadTest, AWholeFileAnsweredToARangeStartsOverFromZero) {
  serve(m_content, -1, true);
  QDir().mkpath(m_bench.root());
  ASSERT_TRUE(writeBytes(NetworkStreamController::partialFilePath(dest("w.bin")), QByteArray(5000, 'x')));
  auto queue = m_bench.makeQueue();
  const TaskElementPtr task = fetch(*queue, m_bench.remoteFile("/w.bin", m_content.size(), "w.bin"));
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  EXPECT_EQ(m_server.lastRequest().header("Range"), "bytes=5000-");
  EXPECT_EQ(readBytes(dest("w.bin")), m_content);
}

TEST_F(NetworkDownloadTest, RestartResumesFromThePartialFileAndTheStore) {
  serve(m_content);
  QDir().mkpath(m_bench.root());
  {
    auto first = m_bench.makeQueue();
    first->setDownloadFiles({m_bench.remoteFile("/r.bin", m_content.size(), "r.bin")});
  }
  // What an earlier run left behind.
  ASSERT_TRUE(writeBytes(NetworkStreamController::partialFilePath(dest("r.bin")), m_content.left(123456)));
  auto queue = m_bench.makeQueue();
  queue->startDownload();
  ASSERT_EQ(queue->downloadArray().size(), 1);
  const TaskElementPtr task = queue->downloadArray().first();
  EXPECT_EQ(task->taskState, TaskState::Waiting);
  m_bench.pass();
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  EXPECT_EQ(m_server.lastRequest().header("Range"), "bytes=123456-");
  EXPECT_EQ(readBytes(dest("r.bin")), m_content);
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
