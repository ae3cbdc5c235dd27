// Downloads whose files have one local destination, against the demo device:
// two tasks of one name from two device folders, queued together, read back
// together from a store (as written now, and as the version before task ids
// wrote it), one queued after the other finished, and a file put at the
// destination while the download runs. Every file ends byte for byte where
// its task says it is, none written over another, and a retry of a failed
// task writes over nothing either.
#include "TransferFakes.h"
#include "UploadTestKit.h"
#include "fakes/EventLoop.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/Manager/transfer/engine/TransferQueueTasks.h"
#include "tools/DemoDeviceHarness.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DownloadDestinationDemoDeviceTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

constexpr int kWaitMs = 60000;
constexpr qint64 kSize = 1024 * 1024 + 77;
constexpr qint64 kStallAt = 256 * 1024;
const QString kDownloadPath = QStringLiteral("/drvapi/file/download");

bool execAll(const QString &path, const std::vector<const char *> &statements) {
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK;
  for (const char *sql : statements) ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

class NetworkDownloadDestinationDemoDeviceTest : public ::testing::Test {
 protected:
  using Run = DownloadClient;
  Run startClient() {
    return startDownloadClient(m_dir.filePath(DBManager::kFileName), [this] {
      return std::optional<DeviceEndpoint>({m_demo.device().baseUrl(), m_session});
    });
  }

  // The device file /<folder>/<name> with bytes of its own, to be fetched to dl/<name>.
  FileAttributeInfoPtr deviceFile(const QString &folder, const QString &name) {
    const QString devicePath = u'/' + folder + u'/' + name;
    const QByteArray bytes = patternBytes(kSize, 40 + quint32(m_contents.size()));
    EXPECT_TRUE(QDir().mkpath(m_demo.root() + u'/' + folder));
    EXPECT_TRUE(writeBytes(m_demo.root() + devicePath, bytes));
    m_contents.insert(devicePath, bytes);
    auto info = std::make_shared<FileAttributeInfo>();
    info->fileName = name;
    info->fullName = devicePath;
    info->fileType = QStringLiteral("default");
    info->fileLength = kSize;
    info->savePath = local(name);
    return info;
  }

  QString local(const QString &name) const { return m_dir.filePath(QStringLiteral("dl/") + name); }

  static bool ended(const TaskElementPtr &task) {
    const TaskState s = task->taskState;
    return s == TaskState::Finished || s == TaskState::Failed;
  }

  // Steps the loop until every task has ended; a failed one is retried once.
  static void runToEnd(Run &run, const QList<TaskElementPtr> &tasks) {
    for (int round = 0; round < 2; ++round) {
      run.runner->step();
      ASSERT_TRUE(testkit::waitUntil(
          [&] {
            return std::all_of(tasks.cbegin(), tasks.cend(),
                               [](const TaskElementPtr &t) { return ended(t); });
          },
          kWaitMs));
      for (const TaskElementPtr &task : tasks)
        if (task->taskState == TaskState::Failed) run.queue->resumeDownloadFile(task);
    }
  }

  // Holds every download after its first bytes until release(), so that
  // the tasks run at once.
  void stallDownloads() {
    demo::DemoFault stall;
    stall.stallAfterBytes = kStallAt;
    m_demo.device().setFault(kDownloadPath, stall);
  }
  void waitStalled(int count) {
    ASSERT_TRUE(testkit::waitUntil([&] { return m_demo.device().stalledCount() == count; }, kWaitMs));
  }
  void releaseWhenStalled(int count) {
    ASSERT_NO_FATAL_FAILURE(waitStalled(count));
    m_demo.device().clearFaults();
    m_demo.device().releaseStalled();
  }

  // Each task finished, its file where it says, holding its device file's
  // bytes; the download folder holds those files and `others`, nothing more.
  void expectEachFileWhereItsTaskSays(const QList<TaskElementPtr> &tasks, const QStringList &others = {}) {
    QStringList expected = others;
    for (const TaskElementPtr &task : tasks) {
      EXPECT_EQ(task->taskState, TaskState::Finished)
          << task->failedMessage().value_or(QString()).toStdString();
      ASSERT_EQ(task->transferCount(), 1);
      const TransferElementPtr file = task->firstTransfer();
      const QString at = task->savePath.value_or(QString());
      EXPECT_EQ(file->savePath, at);
      EXPECT_TRUE(readBytes(at) == m_contents.value(file->fileInfo->fullName.value_or(QString())))
          << at.toStdString() << " holds the bytes of " << file->fileInfo->fullName->toStdString();
      expected << QFileInfo(at).fileName();
    }
    QStringList found = QDir(m_dir.filePath(QStringLiteral("dl"))).entryList(QDir::Files | QDir::Hidden);
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected) << "each file once, no partial file left";
  }

  QTemporaryDir m_dir;
  demotest::DemoDeviceHarness m_demo;
  QString m_session = m_demo.login();
  QHash<QString, QByteArray> m_contents;  // by device path
};

TEST_F(NetworkDownloadDestinationDemoDeviceTest, TwoTasksQueuedTogetherKeepBothFiles) {
  ASSERT_FALSE(m_session.isEmpty());
  ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("dl"))));
  Run run = startClient();
  stallDownloads();
  ASSERT_TRUE(run.queue->setDownloadFiles({deviceFile("a", "x.bin"), deviceFile("b", "x.bin")}));
  const QList<TaskElementPtr> tasks = run.queue->downloadArray();
  ASSERT_EQ(tasks.size(), 2);
  run.queue->startDownload();
  run.runner->step();
  ASSERT_NO_FATAL_FAILURE(releaseWhenStalled(2));
  ASSERT_NO_FATAL_FAILURE(runToEnd(run, tasks));
  expectEachFileWhereItsTaskSays(tasks);
  const auto finished = run.engine->records()->query(TaskModel::FinishedDownload);
  ASSERT_TRUE(finished);
  QStringList stored;
  for (const TaskElementPtr &task : *finished) stored << task->savePath.value_or(QString());
  stored.sort();
  EXPECT_EQ(stored, (QStringList{local("x.bin"), local("x_0.bin")}))
      << "the records say where the files went";
}

// Tasks that a store gives one destination (as written before destinations
// were kept apart): read back, they still run at once and keep both files.
TEST_F(NetworkDownloadDestinationDemoDeviceTest, TwoTasksReadBackWithOneDestinationKeepBothFiles) {
  ASSERT_FALSE(m_session.isEmpty());
  ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("dl"))));
  for (const bool migrated : {false, true}) {
    SCOPED_TRACE(migrated ? "a store of the version before task ids" : "a store of this version");
    QDir(m_dir.filePath(QStringLiteral("dl"))).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("dl"))));
    for (const char *suffix : {"", "-wal", "-shm"})
      QFile::remove(m_dir.filePath(DBManager::kFileName + QString::fromLatin1(suffix)));
    {
      Run first = startClient();
      for (const char *folder : {"a", "b"}) {
        const TaskElementPtr task =
            TransferQueueTasks::newFileTask(deviceFile(QString::fromLatin1(folder), QStringLiteral("y.bin")),
                                            TaskModel::Download, false, QStringLiteral("SN"), 0);
        task->firstTransfer()->model = TaskModel::Download;
        ASSERT_TRUE(first.engine->records()->insert(*task, TaskModel::Download));
      }
      first.engine->records()->flush();
    }
    if (migrated)
      ASSERT_TRUE(execAll(
          m_dir.filePath(DBManager::kFileName),
          {"DROP INDEX IF EXISTS idx_task_records_uid", "DROP INDEX IF EXISTS idx_transfer_records_uid",
           "ALTER TABLE tb_task_records DROP COLUMN task_uid",
           "ALTER TABLE tb_task_records DROP COLUMN task_files",
           "ALTER TABLE tb_task_records DROP COLUMN task_overwrite",
           "ALTER TABLE tb_transfer_records DROP COLUMN task_uid", "PRAGMA user_version = 3"}));
    Run run = startClient();
    stallDownloads();
    run.queue->startDownload();
    const QList<TaskElementPtr> tasks = run.queue->downloadArray();
    ASSERT_EQ(tasks.size(), 2);
    run.runner->step();
    ASSERT_NO_FATAL_FAILURE(releaseWhenStalled(2));
    ASSERT_NO_FATAL_FAILURE(runToEnd(run, tasks));
    expectEachFileWhereItsTaskSays(tasks);
  }
}

// A file at the destination that another task wrote before, or that came
// there while the download ran: it stays, and the download goes beside it.
TEST_F(NetworkDownloadDestinationDemoDeviceTest, AFileAlreadyAtTheDestinationStays) {
  ASSERT_FALSE(m_session.isEmpty());
  ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("dl"))));
  Run run = startClient();
  run.queue->startDownload();
  ASSERT_TRUE(run.queue->setDownloadFiles({deviceFile("a", "z.bin")}));
  const QList<TaskElementPtr> first = run.queue->downloadArray();
  ASSERT_NO_FATAL_FAILURE(runToEnd(run, first));

  stallDownloads();
  ASSERT_TRUE(run.queue->setDownloadFiles({deviceFile("b", "z.bin"), deviceFile("c", "w.bin")}));
  const QList<TaskElementPtr> later = run.queue->downloadArray();
  ASSERT_EQ(later.size(), 2);
  run.runner->step();
  ASSERT_NO_FATAL_FAILURE(waitStalled(2));
  // Not there when w.bin was queued: a file of the user's, come meanwhile.
  const QString users = local(QStringLiteral("w.bin"));
  ASSERT_TRUE(writeBytes(users, "the user's own"));
  ASSERT_NO_FATAL_FAILURE(releaseWhenStalled(2));
  ASSERT_NO_FATAL_FAILURE(runToEnd(run, later));
  expectEachFileWhereItsTaskSays(first + later, {QStringLiteral("w.bin")});
  EXPECT_EQ(readBytes(users), "the user's own");
  EXPECT_EQ(later.at(1)->savePath, local(QStringLiteral("w_0.bin")));
}

}  // namespace

}  // namespace DownloadDestinationDemoDeviceTestFile
