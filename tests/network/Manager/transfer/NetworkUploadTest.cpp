// The upload queue with a recording chunk exchange, a hand-stepped loop and a
// store in a temporary folder: the concurrency limit and the start gate,
// reload at the first start, removal, pause and resume, and task ends.
#include "TransferFakes.h"

#include "network/Manager/transfer/engine/TransferQueueTasks.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QFile>

#include <thread>

using namespace transfertest;

namespace {

class NetworkUploadTest : public ::testing::Test {
 protected:
  std::shared_ptr<NetworkUpload> makeQueue(bool isSafeBox = false, qint64 uploadModel = 2,
                                           std::shared_ptr<TransferRecords> records = nullptr) {
    NetworkUpload::Services s;
    s.records = records ? std::move(records) : m_box.records;
    s.makeExchange = [this](NetworkUpload &queue) {
      auto exchange = std::make_unique<FakeChunkExchange>(queue);
      m_exchange = exchange.get();
      return exchange;
    };
    s.clock = m_clock;
    auto runner = std::make_unique<ManualPassRunner>();
    m_runner = runner.get();
    s.runner = std::move(runner);
    s.executor = m_executor.executor();
    s.limit = [this] { return m_limit.load(); };
    s.deviceSerial = [] { return std::optional<QString>(QStringLiteral("SN-1")); };
    return std::make_shared<NetworkUpload>(uploadModel, isSafeBox, std::move(s));
  }

  // Adds n one-file tasks "f0".."f<n-1>" and starts the queue.
  std::shared_ptr<NetworkUpload> startedQueueWith(int n) {
    auto queue = makeQueue();
    FileRecords files;
    for (int i = 0; i < n; ++i) files << localFile(QStringLiteral("f%1").arg(i), 100);
    queue->setUploadFiles(files);
    queue->startUpload();
    m_executor.runAll();
    return queue;
  }

  // One pass of the loop, then the pool jobs it queued.
  void pass() {
    m_runner->step();
    m_executor.runAll();
  }

  static int countIn(const QList<TaskElementPtr> &tasks, TaskState state) {
    return int(std::count_if(tasks.cbegin(), tasks.cend(),
                             [&](const TaskElementPtr &t) { return t->taskState == state; }));
  }

  QStringList begunNames() const {
    QStringList names;
    for (const auto &t : m_exchange->begun()) names << t->taskName.value_or(QString());
    return names;
  }

  StoreSandbox m_box;
  std::shared_ptr<FakeTransferClock> m_clock = std::make_shared<FakeTransferClock>();
  QueuedExecutor m_executor;
  std::atomic<qint64> m_limit{3};
  FakeChunkExchange *m_exchange = nullptr;
  ManualPassRunner *m_runner = nullptr;
};

TEST_F(NetworkUploadTest, AddsWaitingFileTasksAndRecordsThem) {
  auto queue = makeQueue(true);
  auto info = localFile("a.jpg", 4096, "/safe");
  ASSERT_TRUE(queue->setUploadFiles({info}));
  EXPECT_TRUE(queue->isRunning());
  const auto tasks = queue->uploadArray();
  ASSERT_EQ(tasks.size(), 1);
  const TaskElementPtr task = tasks[0];
  EXPECT_EQ(task->model, TaskModel::SafeBoxUpload);
  EXPECT_TRUE(task->isSafeBox);
  EXPECT_EQ(task->taskState, TaskState::Waiting);
  EXPECT_EQ(task->taskType, TaskType::File);
  EXPECT_EQ(task->taskName, QStringLiteral("a.jpg"));
  EXPECT_EQ(task->savePath, QStringLiteral("/safe"));
  EXPECT_EQ(task->totalLength, 4096);
  EXPECT_EQ(task->speed(), QStringLiteral("0b/s"));
  EXPECT_EQ(task->devmac, QStringLiteral("SN-1"));
  ASSERT_EQ(task->transferCount(), 1);
  const auto file = task->transferArray()[0];
  EXPECT_EQ(file->fileInfo, info);
  EXPECT_EQ(file->task.lock(), task);
  EXPECT_EQ(file->currentTime, double(m_clock->now().toSecsSinceEpoch()));
  EXPECT_EQ(m_box.records->query(TaskModel::SafeBoxUpload)->size(), 1);
}

TEST_F(NetworkUploadTest, LimitThreeRunsThreeAndTheFourthStartsWhenOneEnds) {
  auto queue = startedQueueWith(5);
  pass();
  EXPECT_EQ(begunNames(), (QStringList{"f0", "f1", "f2"}));
  EXPECT_FALSE(queue->isContinue());

  // Three run: later passes start nothing, whatever the gate says.
  for (int i = 0; i < 3; ++i) pass();
  queue->setContinue(true);
  pass();
  EXPECT_EQ(m_exchange->begun().size(), 3u);
  EXPECT_EQ(countIn(queue->uploadArray(), TaskState::Running), 3);

  // One ends: it leaves the list as a finished record, and the next pass starts f3.
  const TaskElementPtr first = m_exchange->begun()[0];
  m_exchange->finish(first);
  EXPECT_EQ(first->taskState, TaskState::Finished);
  EXPECT_FALSE(queue->uploadArray().contains(first));
  pass();
  EXPECT_EQ(begunNames(), (QStringList{"f0", "f1", "f2", "f3"}));
  EXPECT_EQ(countIn(queue->uploadArray(), TaskState::Running), 3);

  // A failure or a pause frees a place as well.
  m_exchange->fail(m_exchange->begun()[1]);
  pass();
  EXPECT_EQ(begunNames().last(), "f4");
  EXPECT_EQ(countIn(queue->uploadArray(), TaskState::Running), 3);
}

TEST_F(NetworkUploadTest, LimitZeroRunsNone) {
  m_limit = 0;
  auto queue = startedQueueWith(2);
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_TRUE(m_exchange->begun().empty());
  EXPECT_EQ(countIn(queue->uploadArray(), TaskState::Waiting), 2);
}

TEST_F(NetworkUploadTest, AClosedGateOpensOnceEveryTaskWaits) {
  auto queue = startedQueueWith(2);
  queue->setContinue(false);
  pass();  // all wait: the loop itself opens the gate
  EXPECT_TRUE(queue->isContinue());
  EXPECT_TRUE(m_exchange->begun().empty());
  pass();
  EXPECT_EQ(m_exchange->begun().size(), 2u);
}

TEST_F(NetworkUploadTest, ReloadsUnfinishedTasksAtTheFirstStartOnly) {
  {
    auto earlier = makeQueue();
    earlier->setUploadFiles({localFile("paused.mov", 500), localFile("failed.mov", 700)});
    earlier->stopAllUploadFiles();
  }
  auto queue = makeQueue();
  queue->startUpload();
  EXPECT_TRUE(queue->uploadArray().isEmpty());  // loaded on a pool thread
  m_executor.runAll();
  const auto tasks = queue->uploadArray();
  ASSERT_EQ(tasks.size(), 2);
  for (const TaskElementPtr &task : tasks) {
    EXPECT_EQ(task->taskState, TaskState::Waiting);
    EXPECT_EQ(task->speed(), QStringLiteral("0b/s"));
    EXPECT_FALSE(task->isSafeBox);
  }
  EXPECT_EQ(tasks[0]->taskName, QStringLiteral("paused.mov"));
  pass();
  EXPECT_EQ(m_exchange->begun().size(), 2u);

  // clean keeps the records; a later start does not read them again.
  queue->clean();
  EXPECT_FALSE(queue->isRunning());
  EXPECT_FALSE(m_runner->step());  // the loop ends
  queue->startUpload();
  EXPECT_EQ(m_executor.runAll(), 0);
  EXPECT_TRUE(queue->uploadArray().isEmpty());
  EXPECT_EQ(m_box.records->query(TaskModel::Upload)->size(), 2);
}

// A store busy at the first start delays the reload; it never skips it.
TEST_F(NetworkUploadTest, ReloadWaitsForABusyStore) {
  {
    auto earlier = makeQueue();
    earlier->setUploadFiles({localFile("kept.mov", 500)});
  }
  auto queue = makeQueue();
  queue->startUpload();
  std::thread loader;
  {
    const auto hold = m_box.store->holdForTesting();
    loader = std::thread([this] { m_executor.runAll(); });
  }
  loader.join();
  ASSERT_EQ(queue->uploadArray().size(), 1);
  EXPECT_EQ(queue->uploadArray()[0]->taskName, QStringLiteral("kept.mov"));
}

TEST_F(NetworkUploadTest, CleanKeepsRecordsAndRemoveAllDeletesThem) {
  auto queue = startedQueueWith(3);
  pass();
  const auto running = m_exchange->begun();
  queue->clean();
  EXPECT_TRUE(queue->uploadArray().isEmpty());
  EXPECT_EQ(m_exchange->cancelled().size(), 3u);
  EXPECT_EQ(m_box.records->query(TaskModel::Upload)->size(), 3);

  auto again = startedQueueWith(0);
  ASSERT_EQ(again->uploadArray().size(), 3);
  again->removeAllUploadFiles();
  EXPECT_TRUE(again->uploadArray().isEmpty());
  EXPECT_TRUE(m_box.records->query(TaskModel::Upload)->isEmpty());
}

TEST_F(NetworkUploadTest, AFinishedTaskLeavesTheListAndIsRecordedAsFinished) {
  m_clock->set(QDateTime(QDate(2024, 12, 30), QTime(8, 9, 10)));
  for (const bool safeBox : {false, true}) {
    auto queue = makeQueue(safeBox);
    queue->setUploadFiles({localFile("done.txt", 10)});
    queue->startUpload();
    m_executor.runAll();
    pass();
    const TaskElementPtr task = m_exchange->begun().back();
    m_exchange->finish(task);
    EXPECT_TRUE(task->isDeleted);
    EXPECT_TRUE(queue->uploadArray().isEmpty());
    EXPECT_EQ(task->completeTime(), QStringLiteral("2024-12-30 08:09:10"));
    EXPECT_TRUE(m_box.records->query(uploadModel(safeBox))->isEmpty());
    const auto finished = m_box.records->query(finishedUploadModel(safeBox));
    ASSERT_EQ(finished->size(), 1);
    EXPECT_EQ(finished->first()->completeTime(), QStringLiteral("2024-12-30 08:09:10"));
  }
}

TEST_F(NetworkUploadTest, ATaskWithoutFilesIsFinishedWhenTheLoopStartsIt) {
  auto queue = startedQueueWith(0);
  auto folder = std::make_shared<TaskElement>();
  folder->taskName = QStringLiteral("empty");
  folder->savePath = QStringLiteral("/up");
  folder->model = TaskModel::Upload;
  folder->taskState = TaskState::Waiting;
  queue->setUploadTaskFolder(folder);
  m_executor.runAll();
  EXPECT_EQ(folder->taskType, TaskType::Folder);
  ASSERT_EQ(queue->uploadArray().size(), 1);
  pass();
  EXPECT_TRUE(m_exchange->begun().empty());
  EXPECT_EQ(folder->taskState, TaskState::Finished);
  EXPECT_TRUE(queue->uploadArray().isEmpty());
  EXPECT_EQ(m_box.records->query(TaskModel::FinishedUpload)->size(), 1);
  EXPECT_TRUE(m_box.records->query(TaskModel::Upload)->isEmpty());
}

// A folder task handed twice is listed and recorded once.
TEST_F(NetworkUploadTest, AFolderTaskHandedTwiceIsListedAndRecordedOnce) {
  auto queue = makeQueue();
  auto folder = std::make_shared<TaskElement>();
  folder->taskName = QStringLiteral("twice");
  folder->savePath = QStringLiteral("/up");
  folder->model = TaskModel::Upload;
  folder->taskState = TaskState::Waiting;
  queue->setUploadTaskFolder(folder);
  queue->setUploadTaskFolder(folder);
  m_executor.runAll();
  EXPECT_EQ(queue->uploadArray().size(), 1);
  EXPECT_EQ(m_box.records->query(TaskModel::Upload)->size(), 1);
}

// The spaces hear which device folders a finished task changed: once per
// finished task, nothing for a failed one or a second end.
TEST_F(NetworkUploadTest, TheListenerHearsTheFoldersOfEachFinishedTask) {
  auto queue = makeQueue();
  std::vector<QStringList> heard;
  queue->setFinishedListener([&heard](const QStringList &folders) { heard.push_back(folders); });
  queue->setUploadFiles({localFile("a.txt", 10, "/home/alice"), localFile("b.txt", 10, "/home/alice/"),
                         localFile("c.txt", 10, "/home/bob")});
  queue->startUpload();
  m_executor.runAll();
  pass();
  const std::vector<TaskElementPtr> begun = m_exchange->begun();
  ASSERT_EQ(begun.size(), 3u);
  m_exchange->finish(begun[0]);
  begun[1]->finishedLength = 4;  // bytes missing: failed
  queue->doCleanAssWithElement(begun[1]);
  m_exchange->finish(begun[2]);
  begun[2]->taskState = TaskState::Running;
  queue->doCleanAssWithElement(begun[2]);  // a late second end
  EXPECT_EQ(heard, (std::vector<QStringList>{{"/home/alice"}, {"/home/bob"}}));

  // A folder task changed its own folder and the one it was made in.
  struct Case {
    const char *savePath;
    QStringList folders;
  } cases[] = {{"/up/pics", {"/up/pics", "/up/"}},
               {"/up/pics/", {"/up/pics/", "/up/"}},
               {"pics", {"pics", "/"}},
               {"/pics", {"/pics", "/"}}};
  for (const Case &c : cases) {
    TaskElement folder;
    folder.taskType = TaskType::Folder;
    folder.savePath = QString::fromLatin1(c.savePath);
    EXPECT_EQ(NetworkUpload::changedFolders(folder), c.folders) << c.savePath;
  }
  queue->setFinishedListener({});
  queue->setUploadFiles({localFile("d.txt", 10)});
  pass();
  m_exchange->finish(m_exchange->begun().back());
  EXPECT_EQ(heard.size(), 2u) << "an empty listener: nobody hears";
}

TEST_F(NetworkUploadTest, ATaskMissingBytesFails) {
  auto queue = startedQueueWith(1);
  pass();
  const TaskElementPtr task = m_exchange->begun()[0];
  task->finishedLength = 40;
  queue->doCleanAssWithElement(task);
  EXPECT_EQ(task->taskState, TaskState::Failed);
  EXPECT_EQ(queue->uploadArray().size(), 1);
  EXPECT_TRUE(m_box.records->query(TaskModel::FinishedUpload)->isEmpty());
}

// A second end of the same task (a late worker) records nothing more, and a
// task marked running whose worker never got going is resumed like the others.
TEST_F(NetworkUploadTest, ATaskEndsOnceAndNoTaskIsLeftRunningWithoutAWorker) {
  auto queue = startedQueueWith(2);
  pass();
  const TaskElementPtr done = m_exchange->begun()[0];
  m_exchange->finish(done);
  done->taskState = TaskState::Running;
  queue->doCleanAssWithElement(done);
  EXPECT_EQ(m_box.records->query(TaskModel::FinishedUpload)->size(), 1);

  const TaskElementPtr orphan = m_exchange->begun()[1];
  orphan->workerActive = false;  // its worker ended without ending the task
  queue->resumeAllUploadFiles();
  EXPECT_EQ(orphan->taskState, TaskState::Waiting);
  queue->setContinue(true);
  pass();
  EXPECT_EQ(m_exchange->begun().size(), 3u);
}

TEST_F(NetworkUploadTest, RemovesByRowOnlyInsideTheList) {
  auto queue = startedQueueWith(2);
  for (const qint32 row : {-1, 2, 1000}) {
    queue->removeUploadFileWithRow(row);
    EXPECT_EQ(queue->uploadArray().size(), 2) << row;
  }
  queue->removeUploadFileWithRow(1);
  ASSERT_EQ(queue->uploadArray().size(), 1);
  EXPECT_EQ(queue->uploadArray()[0]->taskName, QStringLiteral("f0"));
  // A task that was not running touched no HTTP session.
  EXPECT_TRUE(m_exchange->cancelled().empty());
  EXPECT_EQ(m_box.records->query(TaskModel::Upload)->size(), 1);
}

TEST_F(NetworkUploadTest, PauseAllAndResumeAll) {
  m_limit = 1;
  auto queue = startedQueueWith(3);
  pass();
  const TaskElementPtr running = m_exchange->begun()[0];
  queue->stopAllUploadFiles();
  for (const TaskElementPtr &task : queue->uploadArray()) EXPECT_EQ(task->taskState, TaskState::Paused);
  EXPECT_TRUE(running->isStopBreakPoint);
  EXPECT_GE(m_exchange->woken().size(), 3u);

  // The paused task's worker has not ended yet: resumed, it waits for it.
  queue->resumeAllUploadFiles();
  for (const TaskElementPtr &task : queue->uploadArray()) {
    EXPECT_EQ(task->taskState, TaskState::Waiting);
    EXPECT_FALSE(task->isStopBreakPoint);
  }
  queue->setContinue(true);
  pass();
  EXPECT_EQ(begunNames(), (QStringList{"f0", "f1"}));
  // A running task keeps its single worker through a resume-all.
  queue->resumeAllUploadFiles();
  EXPECT_EQ(m_exchange->begun()[1]->taskState, TaskState::Running);
}

TEST_F(NetworkUploadTest, StartsItsLoopEvenWhenFilesCameFirst) {
  auto queue = makeQueue();
  queue->setUploadFiles({localFile("early.jpg", 10)});
  EXPECT_FALSE(m_runner->active());
  queue->startUpload();
  m_executor.runAll();
  EXPECT_TRUE(m_runner->active());
  pass();
  EXPECT_EQ(begunNames(), QStringList{"early.jpg"});
  // A second start while the loop runs only resumes.
  queue->startUpload();
  EXPECT_EQ(m_runner->starts(), 1);
}

TEST_F(NetworkUploadTest, AQueueWithAnotherRecordModeKeepsNoRecords) {
  auto queue = makeQueue(false, 0);
  queue->setUploadFiles({localFile("x", 1)});
  EXPECT_TRUE(m_box.records->query(TaskModel::Upload)->isEmpty());
}

// A store of the version before tasks counted their files: a folder upload
// of four files and a file upload, nothing sent, their file rows lost. Each
// is listed failed for the lost records; the file task lost its one file,
// and the folder task's count was never kept, so it gives none rather than
// a wrong one.
TEST_F(NetworkUploadTest, AnOlderTaskThatLostItsFilesSaysHowManyOnlyWhereThatIsKnown) {
  const QString file = m_box.dir.filePath(QStringLiteral("older.db"));
  const RecordScope scope = m_box.scope;
  const auto scopeSource = [scope] { return std::optional<RecordScope>(scope); };
  {
    auto records = std::make_shared<TransferRecords>(std::make_shared<DBManager>(file), scopeSource);
    auto folder = std::make_shared<TaskElement>();
    folder->taskName = QStringLiteral("photos");
    folder->savePath = QStringLiteral("/up");
    folder->taskType = TaskType::Folder;
    QList<TransferElementPtr> files;
    for (int i = 0; i < 4; ++i) {
      auto element = std::make_shared<TransferElement>();
      element->fileInfo = localFile(QStringLiteral("p%1.jpg").arg(i), 100, "/up");
      element->task = folder;
      files << element;
      folder->totalLength += 100;
    }
    folder->setTransferArray(files);
    ASSERT_TRUE(records->insert(*folder, TaskModel::Upload));
    const TaskElementPtr one = TransferQueueTasks::newFileTask(localFile("one.bin", 100, "/up"),
                                                               TaskModel::Upload, false, "SN-1", 0);
    ASSERT_TRUE(records->insert(*one, TaskModel::Upload));
  }
  {
    // As the version before tasks had ids and counts wrote it, its file rows lost.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    for (const char *sql :
         {"DROP INDEX IF EXISTS idx_task_records_uid", "DROP INDEX IF EXISTS idx_transfer_records_uid",
          "ALTER TABLE tb_task_records DROP COLUMN task_uid",
          "ALTER TABLE tb_task_records DROP COLUMN task_files",
          "ALTER TABLE tb_task_records DROP COLUMN task_overwrite",
          "ALTER TABLE tb_transfer_records DROP COLUMN task_uid", "DELETE FROM tb_transfer_records",
          "PRAGMA user_version = 3"})
      EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  auto queue =
      makeQueue(false, 2, std::make_shared<TransferRecords>(std::make_shared<DBManager>(file), scopeSource));
  queue->startUpload();
  m_executor.runAll();
  QStringList said;
  for (const TaskElementPtr &task : queue->uploadArray()) {
    EXPECT_EQ(task->taskState, TaskState::Failed);
    EXPECT_EQ(task->failedReason, kFailedReasonRecordsLost);
    said << task->taskName.value_or(QString()) + ": " + task->failedMessage().value_or(QString());
  }
  EXPECT_EQ(said, (QStringList{QStringLiteral("photos: 部分文件的传输记录已丢失（个数不明）"),
                               QStringLiteral("one.bin: 1 个文件的传输记录已丢失")}));
}

// A task whose record was made again from its file's (the store an earlier
// build salvaged left the file row alone) is listed failed for it until the
// user retries it. Retried and stopped before any of it moved, it is listed
// at the next start as any stopped task, not failed again.
TEST_F(NetworkUploadTest, ARebuiltTaskRetriedAndStoppedIsListedAsAnyStoppedTaskAtTheNextStart) {
  const QString file = m_box.dir.filePath(QStringLiteral("rebuilt.db"));
  const RecordScope scope = m_box.scope;
  const auto records = [&] {
    return std::make_shared<TransferRecords>(std::make_shared<DBManager>(file),
                                             [scope] { return std::optional<RecordScope>(scope); });
  };
  {
    const TaskElementPtr one = TransferQueueTasks::newFileTask(localFile("one.bin", 100, "/up"),
                                                               TaskModel::Upload, false, "SN-1", 0);
    ASSERT_TRUE(records()->insert(*one, TaskModel::Upload));
  }
  {
    // The task row lost, as an earlier build's salvage left it.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    for (const char *sql : {"DELETE FROM tb_task_records", "PRAGMA user_version = 4"})
      EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  const auto listed = [&](const std::shared_ptr<NetworkUpload> &queue) {
    queue->startUpload();
    m_executor.runAll();
    const QList<TaskElementPtr> tasks = queue->uploadArray();
    EXPECT_EQ(tasks.size(), 1);
    return tasks.value(0);
  };
  {
    auto first = makeQueue(false, 2, records());
    const TaskElementPtr task = listed(first);
    ASSERT_TRUE(task);
    ASSERT_EQ(task->failedReason, kFailedReasonRecordRebuilt);
    first->resumeUploadFile(task);
    first->stopUploadFile(task);
    first->clean();
  }
  auto second = makeQueue(false, 2, records());
  const TaskElementPtr task = listed(second);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->taskState, TaskState::Waiting);
  EXPECT_EQ(task->failedReason, 0);
  EXPECT_FALSE(task->failedMessage());
}

// ---- Records lost to a damaged store ----

// The leaf pages of the file table, by the page table SQLite keeps.
QList<qint64> fileLeaves(const QString &path) {
  QList<qint64> pages;
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT pageno FROM dbstat WHERE name = 'tb_transfer_records' AND pagetype = 'leaf' "
                     "ORDER BY pageno",
                     -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) pages << sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return pages;
}

QByteArray pageOf(const QString &path, qint64 page) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || !f.seek((page - 1) * 4096)) return {};
  return f.read(4096);
}

void writePage(const QString &path, qint64 page, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek((page - 1) * 4096));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

quint64 readVarint(const QByteArray &page, int &at) {
  quint64 v = 0;
  for (int i = 0; i < 9 && at < page.size(); ++i) {
    const auto b = quint8(page[at++]);
    if (i == 8) return (v << 8) | b;
    v = (v << 7) | (b & 0x7f);
    if (!(b & 0x80)) break;
  }
  return v;
}

// Points the first overflow page of the file row whose payload overflows
// (the one long row) past the end of the file: that row alone no longer reads.
void breakOverflowPointer(const QString &path) {
  constexpr int kUsable = 4096, kMaxLocal = kUsable - 35, kMinLocal = (kUsable - 12) * 32 / 255 - 23;
  for (const qint64 leaf : fileLeaves(path)) {
    QByteArray page = pageOf(path, leaf);
    const int cells = (quint8(page[3]) << 8) | quint8(page[4]);
    for (int c = 0; c < cells; ++c) {
      int at = (quint8(page[8 + 2 * c]) << 8) | quint8(page[9 + 2 * c]);
      const qint64 payload = qint64(readVarint(page, at));
      readVarint(page, at);  // the row id
      if (payload <= kMaxLocal) continue;
      const qint64 k = kMinLocal + (payload - kMinLocal) % (kUsable - 4);
      const int pointer = at + int(k <= kMaxLocal ? k : kMinLocal);
      for (int i = 0; i < 4; ++i) page[pointer + i] = char(0x7f);  // page 2139062143
      writePage(path, leaf, page);
      return;
    }
  }
  FAIL() << "no file row overflows";
}

struct LostRowsCase {
  const char *name;
  std::function<void(const QString &path)> damage;
};

class NetworkUploadLostRecordsTest : public NetworkUploadTest,
                                     public ::testing::WithParamInterface<LostRowsCase> {};

// Upload tasks of one file each (one with a long path, whose row overflows
// its page), then damage that costs some file rows: every task whose file
// row was lost is listed failed with the reason, fails again when retried,
// and is never recorded finished; the others go on and finish.
TEST_P(NetworkUploadLostRecordsTest, ATaskWhoseFileRecordsWereLostFailsAndNeverFinishes) {
  constexpr int kTasks = 400;
  const QString file = m_box.dir.filePath(QStringLiteral("damaged.db"));
  const RecordScope scope = m_box.scope;
  const auto scopeSource = [scope] { return std::optional<RecordScope>(scope); };
  {
    auto records = std::make_shared<TransferRecords>(std::make_shared<DBManager>(file), scopeSource);
    for (int i = 0; i < kTasks; ++i) {
      auto info = localFile(QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0')), 100, "/up");
      if (i == kTasks / 2) info->fullName = QStringLiteral("file:///tmp/") + QString(5000, u'x') + "/f.bin";
      const TaskElementPtr task =
          TransferQueueTasks::newFileTask(info, TaskModel::Upload, false, QStringLiteral("SN-1"), 0);
      ASSERT_TRUE(records->insert(*task, TaskModel::Upload));
    }
  }  // the store closes: its log is in the file
  GetParam().damage(file);

  auto records = std::make_shared<TransferRecords>(std::make_shared<DBManager>(file), scopeSource);
  m_limit = kTasks;
  auto queue = makeQueue(false, 2, records);
  queue->startUpload();
  m_executor.runAll();
  const QList<TaskElementPtr> listed = queue->uploadArray();
  ASSERT_GT(listed.size(), kTasks / 2);
  QList<TaskElementPtr> lost;
  for (const TaskElementPtr &task : listed) {
    if (task->transferCount() > 0) continue;
    lost << task;
    EXPECT_EQ(task->taskState, TaskState::Failed) << task->taskName->toStdString();
    EXPECT_EQ(task->failedReason, kFailedReasonRecordsLost);
    EXPECT_EQ(task->failedMessage(), TransferQueueTasks::lostRecordsMessage(1));
  }
  ASSERT_FALSE(lost.isEmpty()) << "the damage cost file rows";
  // The user retries them: they fail again, with the reason.
  for (const TaskElementPtr &task : lost) queue->resumeUploadFile(task);
  pass();
  for (const TaskElementPtr &task : m_exchange->begun()) m_exchange->finish(task);
  pass();
  const auto finishedTasks = records->query(TaskModel::FinishedUpload);
  ASSERT_TRUE(finishedTasks);
  QStringList finished;
  for (const TaskElementPtr &task : *finishedTasks) finished << *task->taskName;
  EXPECT_EQ(finished.size(), listed.size() - lost.size());
  for (const TaskElementPtr &task : lost) {
    EXPECT_EQ(task->taskState, TaskState::Failed);
    EXPECT_EQ(task->failedReason, kFailedReasonRecordsLost);
    EXPECT_FALSE(finished.contains(*task->taskName)) << task->taskName->toStdString();
    EXPECT_TRUE(queue->uploadArray().contains(task)) << "the user sees it";
  }
  // Still failed, still there, at the next start.
  auto later = makeQueue(false, 2, records);
  later->startUpload();
  m_executor.runAll();
  ASSERT_EQ(later->uploadArray().size(), lost.size());
  for (const TaskElementPtr &task : later->uploadArray()) EXPECT_EQ(task->taskState, TaskState::Failed);
}

INSTANTIATE_TEST_SUITE_P(Damage, NetworkUploadLostRecordsTest,
                         ::testing::Values(LostRowsCase{"GarbageFileTableLeaf",
                                                        [](const QString &path) {
                                                          const QList<qint64> leaves = fileLeaves(path);
                                                          ASSERT_GT(leaves.size(), 2);
                                                          writePage(path, leaves.at(leaves.size() / 2),
                                                                    QByteArray(4096, '\x5a'));
                                                        }},
                                           LostRowsCase{"OneBadOverflowPointer", breakOverflowPointer}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
