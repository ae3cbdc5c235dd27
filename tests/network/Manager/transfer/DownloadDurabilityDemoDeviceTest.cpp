// Downloads against the demo device whose end a power loss or a kill cut
// short: the download folder under a layer that knows which bytes and which
// moves reached the disk (DownloadDisk), the store under PowerLossVfs. A
// download listed finished holds its own whole bytes, none is fetched twice
// into a second name, and a file of a download's length that the client did
// not put there is never taken for it.
#include "TransferFakes.h"
#include "UploadTestKit.h"
#include "fakes/EventLoop.h"
#include "fakes/PowerLossVfs.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/transfer/download/DownloadDisk.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/Manager/transfer/engine/TransferQueueTasks.h"
#include "tools/DemoDeviceHarness.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>
#include <mutex>

namespace DownloadDurabilityDemoDeviceTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

constexpr int kWaitMs = 60000;
const QString kDownloadPath = QStringLiteral("/drvapi/file/download");

QString folderOf(const QString &path) {
  return QFileInfo(path).absolutePath();
}

// The download folder as a disk sees it: the bytes of each file as of its
// last data sync, and the moves not yet followed by a sync of their folder
// (after a power loss the file is still under its old name). Files there
// when the layer is made count as on the disk. image() writes the folder as
// a power loss at that moment leaves it; onStep hears every step ("data",
// "move", "folder") after it is made, beforeMove each move before it is made.
class PowerLossDownloadDisk : public DownloadDisk {
 public:
  explicit PowerLossDownloadDisk(QString root) : m_root(QDir::cleanPath(root)) {
    QDirIterator it(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      m_synced[path] = QFileInfo(path).size();
    }
    DownloadDisk::install(this);
  }
  ~PowerLossDownloadDisk() override { DownloadDisk::install(nullptr); }

  std::function<void(const char *step, const QString &path)> onStep;
  std::function<void(const QString &from, const QString &to)> beforeMove;

  bool syncData(int fd, const QString &path) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    {
      std::lock_guard g(m_mutex);
      m_synced[QDir::cleanPath(path)] = qint64(st.st_size);
    }
    step("data", path);
    return true;
  }
  bool moveWithoutReplacing(const QString &from, const QString &to) override {
    if (beforeMove) beforeMove(from, to);
    if (!DownloadDisk::moveWithoutReplacing(from, to)) return false;
    {
      std::lock_guard g(m_mutex);
      const QString f = QDir::cleanPath(from), t = QDir::cleanPath(to);
      m_synced[t] = m_synced.count(f) ? m_synced[f] : 0;
      m_synced.erase(f);
      m_unsyncedMoves[t] = f;
    }
    step("move", to);
    return true;
  }
  bool syncFolder(const QString &folder) override {
    {
      std::lock_guard g(m_mutex);
      for (auto it = m_unsyncedMoves.begin(); it != m_unsyncedMoves.end();)
        it = folderOf(it->first) == QDir::cleanPath(folder) ? m_unsyncedMoves.erase(it) : std::next(it);
    }
    step("folder", folder);
    return true;
  }

  // Writes the folder as a power loss now leaves it into `into`.
  void image(const QString &into) {
    std::lock_guard g(m_mutex);
    QDirIterator it(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const auto moved = m_unsyncedMoves.find(path);
      const QString at = moved != m_unsyncedMoves.end() ? moved->second : path;
      const auto synced = m_synced.find(path);
      const QByteArray bytes = readBytes(path).left(synced != m_synced.end() ? synced->second : 0);
      const QString target = into + at.mid(m_root.size());
      QDir().mkpath(folderOf(target));
      EXPECT_TRUE(writeBytes(target, bytes));
    }
  }

 private:
  void step(const char *name, const QString &path) {
    if (onStep) onStep(name, path);
  }

  const QString m_root;
  std::mutex m_mutex;
  std::map<QString, qint64> m_synced;          // bytes on the disk, by the file's name now
  std::map<QString, QString> m_unsyncedMoves;  // a name moved to, not synced: the name before
};

class DownloadDurabilityDemoDeviceTest : public ::testing::Test {
 protected:
  using Run = DownloadClient;
  Run startClient() {
    return startDownloadClient(store(), [this] {
      return std::optional<DeviceEndpoint>({m_demo.device().baseUrl(), m_session});
    });
  }
  QString store() const { return m_dir.filePath(DBManager::kFileName); }
  QString dl() const { return m_dir.filePath(QStringLiteral("dl")); }
  QString local(const QString &name) const { return dl() + u'/' + name; }

  // The device file /<folder>/<name> with bytes of its own, to be fetched to dl/<localName>.
  FileAttributeInfoPtr deviceFile(const QString &folder, const QString &name, qint64 size,
                                  const QString &localName = QString()) {
    const QString devicePath = u'/' + folder + u'/' + name;
    const QByteArray bytes = patternBytes(size, 40 + quint32(m_contents.size()));
    EXPECT_TRUE(QDir().mkpath(m_demo.root() + u'/' + folder));
    EXPECT_TRUE(writeBytes(m_demo.root() + devicePath, bytes));
    m_contents.insert(devicePath, bytes);
    auto info = std::make_shared<FileAttributeInfo>();
    info->fileName = name;
    info->fullName = devicePath;
    info->fileType = QStringLiteral("default");
    info->fileLength = size;
    info->savePath = local(localName.isEmpty() ? name : localName);
    return info;
  }
  // A folder task of the device files, fetched into dl/<name>.
  TaskElementPtr folderTask(const QString &name, const QList<FileAttributeInfoPtr> &infos) {
    auto task = std::make_shared<TaskElement>();
    task->model = TaskModel::Download;
    task->taskType = TaskType::Folder;
    task->taskName = name;
    task->savePath = local(name);
    task->taskState = TaskState::Waiting;
    QList<TransferElementPtr> files;
    for (const FileAttributeInfoPtr &info : infos) {
      auto file = std::make_shared<TransferElement>();
      file->fileInfo = info;
      file->savePath = info->savePath;
      file->model = TaskModel::Download;
      file->task = task;
      files << file;
      task->totalLength += info->fileLength;
    }
    task->setTransferArray(files);
    return task;
  }

  // Lets go of the run on this thread once nothing else holds its queue or
  // its store (a settling round may hold the queue a moment longer), so that
  // neither outlives the layers under them.
  static void endRun(Run &run) {
    std::shared_ptr<NetworkDownload> queue = std::move(run.queue);
    std::shared_ptr<DBManager> store = run.engine->records()->store();
    run = Run{};
    ASSERT_TRUE(testkit::waitUntil([&] { return queue.use_count() == 1; }, kWaitMs));
    queue.reset();
    ASSERT_TRUE(testkit::waitUntil([&] { return store.use_count() == 1; }, kWaitMs));
    store.reset();
  }
  static bool ended(const TaskElementPtr &task) {
    const TaskState s = task->taskState;
    return s == TaskState::Finished || s == TaskState::Failed;
  }
  static void runToEnd(Run &run, const QList<TaskElementPtr> &tasks) {
    run.runner->step();
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          return std::all_of(tasks.cbegin(), tasks.cend(), [](const TaskElementPtr &t) { return ended(t); });
        },
        kWaitMs));
    for (const TaskElementPtr &task : tasks)
      EXPECT_EQ(task->taskState, TaskState::Finished)
          << task->failedMessage().value_or(QString()).toStdString();
  }

  // Every file of the download folder (partial files too), by its name under it.
  QStringList filesInDl() const {
    QStringList found;
    QDirIterator it(dl(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next().mid(dl().size() + 1);
    found.sort();
    return found;
  }
  int downloadsAsked() {
    int n = 0;
    for (const demo::DemoRequest &r : m_demo.device().requests()) n += r.path == kDownloadPath;
    return n;
  }
  // Queues y.bin (5000 bytes), whose fetch the device stalls after 1000.
  void queueStalledDownload(Run &run, QList<TaskElementPtr> &tasks) {
    demo::DemoFault stall;
    stall.stallAfterBytes = 1000;
    m_demo.device().setFault(kDownloadPath, stall);
    ASSERT_TRUE(run.queue->setDownloadFiles({deviceFile("a", "y.bin", 5000)}));
    tasks = run.queue->downloadArray();
    ASSERT_EQ(tasks.size(), 1);
  }
  // Starts it; while it stalls the user puts a file of their own at its
  // name; then the device goes on.
  void startWhileTheUserPutsAFileAtItsName(Run &run) {
    run.queue->startDownload();
    run.runner->step();
    ASSERT_TRUE(testkit::waitUntil([&] { return m_demo.device().stalledCount() == 1; }, kWaitMs));
    ASSERT_TRUE(writeBytes(local(QStringLiteral("y.bin")), "the user's own"));
    m_demo.device().clearFaults();
    m_demo.device().releaseStalled();
  }
  void resetDisk() {
    QDir(dl()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dl()));
    for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(store() + QLatin1String(suffix));
  }
  // The store and the download folder as kept in `from`.
  void restore(const QString &from) {
    QDir(dl()).removeRecursively();
    for (const char *suffix : {"", "-wal", "-shm"}) {
      QFile::remove(store() + QLatin1String(suffix));
      const QString kept = from + u'/' + DBManager::kFileName + QLatin1String(suffix);
      if (QFile::exists(kept)) ASSERT_TRUE(QFile::copy(kept, store() + QLatin1String(suffix)));
    }
    ASSERT_TRUE(QDir().mkpath(dl()));
    QDirIterator it(from + QStringLiteral("/dl"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString target = dl() + path.mid(from.size() + 3);
      QDir().mkpath(folderOf(target));
      ASSERT_TRUE(QFile::copy(path, target));
    }
  }

  QTemporaryDir m_dir;
  demotest::DemoDeviceHarness m_demo;
  QString m_session = m_demo.login();
  QHash<QString, QByteArray> m_contents;  // by device path
};

// The power goes at each step of putting two file tasks and a folder task of
// three files in place (and once after all have ended): the next run lists
// each task finished once, each file whole under its own name, nothing else
// in the folder (no second copy, no empty file, no partial file left).
TEST_F(DownloadDurabilityDemoDeviceTest, APowerLossAtAnyStepLeavesEachDownloadWholeOnce) {
  ASSERT_FALSE(m_session.isEmpty());
  const QStringList want{"a.bin", "b.bin", "f/1.bin", "f/2.bin", "f/3.bin"};
  const QString lost = m_dir.filePath(QStringLiteral("lost"));
  int steps = -1;  // counted by the first round, which cuts after the end
  for (int cut = 0; steps < 0 || cut <= steps; ++cut) {
    SCOPED_TRACE(cut == 0 ? std::string("after every task ended") : "at step " + std::to_string(cut));
    ASSERT_NO_FATAL_FAILURE(resetDisk());
    QDir(lost).removeRecursively();
    m_contents.clear();
    {
      testkit::PowerLossVfs vfs;
      PowerLossDownloadDisk disk(dl());
      std::atomic<int> step{0};
      std::atomic<bool> taken{false};
      const auto powerGoes = [&] {
        vfs.snapshot(m_dir.path(), lost, testkit::PowerLoss::DropUnsynced);
        disk.image(lost + QStringLiteral("/dl"));
        taken = true;
      };
      // Heard by the first round (from the queue's threads): the cuts of
      // the later rounds are its steps.
      std::mutex heardMutex;
      QStringList moved;
      bool folderSynced = false;
      disk.onStep = [&](const char *kind, const QString &path) {
        if (cut == 0) {
          std::lock_guard g(heardMutex);
          if (qstrcmp(kind, "move") == 0) moved << path.mid(dl().size() + 1);
          if (qstrcmp(kind, "folder") == 0) folderSynced = true;
        }
        if (++step == cut) powerGoes();
      };
      Run run = startClient();
      ASSERT_TRUE(
          run.queue->setDownloadFiles({deviceFile("d", "a.bin", 70000), deviceFile("d", "b.bin", 1)}));
      ASSERT_TRUE(run.queue->setDownloadTaskFolder(
          folderTask("f", {deviceFile("f", "1.bin", 65536, "f/1.bin"), deviceFile("f", "2.bin", 0, "f/2.bin"),
                           deviceFile("f", "3.bin", 99999, "f/3.bin")})));
      const QList<TaskElementPtr> tasks = run.queue->downloadArray();
      ASSERT_EQ(tasks.size(), 3);
      run.queue->startDownload();
      ASSERT_NO_FATAL_FAILURE(runToEnd(run, tasks));
      ASSERT_TRUE(testkit::waitUntil([&] { return run.queue->downloadArray().isEmpty(); }, kWaitMs));
      run.engine->records()->flush();
      if (cut == 0) {
        std::lock_guard g(heardMutex);
        moved.sort();
        ASSERT_EQ(moved, want) << "every file is moved into place through the layer";
        ASSERT_TRUE(folderSynced) << "and its folder synced through it";
        steps = step;
      }
      // A round may batch its files otherwise and take fewer steps: its
      // power goes after the end.
      if (!taken) powerGoes();
      ASSERT_NO_FATAL_FAILURE(endRun(run));
    }
    ASSERT_NO_FATAL_FAILURE(restore(lost));
    {
      Run next = startClient();
      next.queue->startDownload();
      const QList<TaskElementPtr> again = next.queue->downloadArray();
      ASSERT_NO_FATAL_FAILURE(runToEnd(next, again));
      const auto finished = next.engine->records()->query(TaskModel::FinishedDownload);
      ASSERT_TRUE(finished);
      QStringList names;
      for (const TaskElementPtr &task : *finished) names << task->taskName.value_or(QString());
      names.sort();
      EXPECT_EQ(names, (QStringList{"a.bin", "b.bin", "f"})) << "each task finished once";
      ASSERT_NO_FATAL_FAILURE(endRun(next));
    }
    EXPECT_EQ(filesInDl(), want) << "each file once, nothing beside it";
    for (const QString &name : want) {
      const QString devicePath = name.startsWith(u'f') ? u'/' + name : QStringLiteral("/d/") + name;
      EXPECT_TRUE(readBytes(local(name)) == m_contents.value(devicePath)) << name.toStdString();
    }
  }
}

// A file came to the destination while the download ran; the finished file
// is moved beside it and the client is killed right after the move: the next
// run finds it where its record says, and fetches nothing again.
TEST_F(DownloadDurabilityDemoDeviceTest, AKillRightAfterAFileWasMovedAsideDoesNotFetchItAgain) {
  ASSERT_FALSE(m_session.isEmpty());
  ASSERT_NO_FATAL_FAILURE(resetDisk());
  const QString killed = m_dir.filePath(QStringLiteral("killed"));
  {
    PowerLossDownloadDisk disk(dl());
    std::atomic<bool> taken{false};
    disk.onStep = [&](const char *step, const QString &path) {
      // A kill loses nothing written: the store's files and the folder as they are.
      if (qstrcmp(step, "move") != 0 || taken.exchange(true)) return;
      EXPECT_EQ(path, local(QStringLiteral("y_0.bin")));
      QDir().mkpath(killed + QStringLiteral("/dl"));
      for (const char *suffix : {"", "-wal", "-shm"})
        if (QFile::exists(store() + QLatin1String(suffix)))
          EXPECT_TRUE(QFile::copy(store() + QLatin1String(suffix),
                                  killed + u'/' + DBManager::kFileName + QLatin1String(suffix)));
      for (const QString &name : QDir(dl()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(QFile::copy(local(name), killed + QStringLiteral("/dl/") + name));
    };
    Run run = startClient();
    QList<TaskElementPtr> tasks;
    ASSERT_NO_FATAL_FAILURE(queueStalledDownload(run, tasks));
    ASSERT_NO_FATAL_FAILURE(startWhileTheUserPutsAFileAtItsName(run));
    ASSERT_NO_FATAL_FAILURE(runToEnd(run, tasks));
    ASSERT_TRUE(taken);
    ASSERT_NO_FATAL_FAILURE(endRun(run));
  }
  ASSERT_NO_FATAL_FAILURE(restore(killed));
  m_demo.device().clearRequests();
  Run next = startClient();
  next.queue->startDownload();
  const QList<TaskElementPtr> again = next.queue->downloadArray();
  ASSERT_EQ(again.size(), 1) << "the task was not finished when the client was killed";
  ASSERT_NO_FATAL_FAILURE(runToEnd(next, again));
  EXPECT_EQ(downloadsAsked(), 0) << "nothing fetched again";
  EXPECT_EQ(again.first()->savePath, local(QStringLiteral("y_0.bin")));
  EXPECT_EQ(filesInDl(), (QStringList{"y.bin", "y_0.bin"}));
  EXPECT_EQ(readBytes(local(QStringLiteral("y.bin"))), "the user's own");
  EXPECT_TRUE(readBytes(local(QStringLiteral("y_0.bin"))) == m_contents.value(QStringLiteral("/a/y.bin")));
}

// The user removes a download while its finished file is being put in place,
// after it was given another name (a file came to its destination) and
// before it moved: nothing of it is put in place, and its partial file goes.
TEST_F(DownloadDurabilityDemoDeviceTest, ADownloadRemovedWhileItsFileIsPutInPlaceLeavesNothing) {
  ASSERT_FALSE(m_session.isEmpty());
  ASSERT_NO_FATAL_FAILURE(resetDisk());
  PowerLossDownloadDisk disk(dl());
  Run run = startClient();
  QList<TaskElementPtr> tasks;
  ASSERT_NO_FATAL_FAILURE(queueStalledDownload(run, tasks));
  std::atomic<bool> removed{false};
  disk.beforeMove = [&](const QString &, const QString &to) {
    if (to != local(QStringLiteral("y_0.bin")) || removed.exchange(true)) return;
    run.queue->removeDownloadFile(tasks.first());
  };
  ASSERT_NO_FATAL_FAILURE(startWhileTheUserPutsAFileAtItsName(run));
  ASSERT_TRUE(testkit::waitUntil([&] { return removed.load(); }, kWaitMs));
  ASSERT_NO_FATAL_FAILURE(endRun(run));
  EXPECT_EQ(filesInDl(), QStringList{QStringLiteral("y.bin")});
  EXPECT_EQ(readBytes(local(QStringLiteral("y.bin"))), "the user's own");
}

// A file of a queued download's length and other bytes at its destination,
// put there while no client ran, is not taken for it: a folder task's file,
// and the second of two tasks an older store gave one destination (the
// first one's file is there). Each is fetched into a free name beside it.
TEST_F(DownloadDurabilityDemoDeviceTest, AFileOfTheSameLengthTheClientDidNotPutThereIsNotTaken) {
  ASSERT_FALSE(m_session.isEmpty());
  ASSERT_NO_FATAL_FAILURE(resetDisk());
  constexpr qint64 kSize = 3000;
  const QByteArray stranger(kSize, 's');
  {
    Run first = startClient();
    ASSERT_TRUE(first.queue->setDownloadTaskFolder(folderTask(
        "g", {deviceFile("g", "1.bin", kSize, "g/1.bin"), deviceFile("g", "2.bin", kSize, "g/2.bin")})));
    for (const char *folder : {"a", "b"}) {
      const TaskElementPtr task = TransferQueueTasks::newFileTask(
          deviceFile(QString::fromLatin1(folder), QStringLiteral("y.bin"), kSize), TaskModel::Download, false,
          QStringLiteral("SN"), 0);
      task->firstTransfer()->model = TaskModel::Download;
      ASSERT_TRUE(first.engine->records()->insert(*task, TaskModel::Download));
    }
    first.engine->records()->flush();
    ASSERT_NO_FATAL_FAILURE(endRun(first));
  }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(store().toUtf8().constData(), &db), SQLITE_OK);
  for (const char *sql :
       {"DROP INDEX IF EXISTS idx_task_records_uid", "DROP INDEX IF EXISTS idx_transfer_records_uid",
        "ALTER TABLE tb_task_records DROP COLUMN task_uid",
        "ALTER TABLE tb_task_records DROP COLUMN task_files",
        "ALTER TABLE tb_task_records DROP COLUMN task_overwrite",
        "ALTER TABLE tb_transfer_records DROP COLUMN task_uid", "PRAGMA user_version = 3"})
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
  ASSERT_TRUE(QDir().mkpath(local(QStringLiteral("g"))));
  ASSERT_TRUE(writeBytes(local(QStringLiteral("g/1.bin")), stranger));
  {
    // The first task of y.bin runs alone and puts its file there.
    Run run = startClient();
    run.queue->startDownload();
    const QList<TaskElementPtr> tasks = run.queue->downloadArray();
    ASSERT_EQ(tasks.size(), 3);
    TaskElementPtr y;
    for (const TaskElementPtr &task : tasks)
      if (task->taskName == QStringLiteral("y.bin") && !y) y = task;
    ASSERT_TRUE(y);
    for (const TaskElementPtr &task : tasks)
      if (task->taskName == QStringLiteral("y.bin") && task != y) run.queue->stopDownloadFile(task);
    QList<TaskElementPtr> running;
    for (const TaskElementPtr &task : tasks)
      if (task == y || task->taskName == QStringLiteral("g")) running << task;
    ASSERT_NO_FATAL_FAILURE(runToEnd(run, running));
    ASSERT_EQ(y->savePath, local(QStringLiteral("y.bin")));
    ASSERT_NO_FATAL_FAILURE(endRun(run));
  }
  const QByteArray firstY = readBytes(local(QStringLiteral("y.bin")));
  Run next = startClient();
  next.queue->startDownload();
  const QList<TaskElementPtr> rest = next.queue->downloadArray();
  ASSERT_EQ(rest.size(), 1);
  next.queue->resumeAllDownloadFiles();
  ASSERT_NO_FATAL_FAILURE(runToEnd(next, rest));
  EXPECT_EQ(rest.first()->savePath, local(QStringLiteral("y_0.bin")));
  EXPECT_EQ(filesInDl(), (QStringList{"g/1.bin", "g/1_0.bin", "g/2.bin", "y.bin", "y_0.bin"}));
  EXPECT_EQ(readBytes(local(QStringLiteral("g/1.bin"))), stranger) << "the stranger's file stays as it was";
  EXPECT_TRUE(readBytes(local(QStringLiteral("g/1_0.bin"))) == m_contents.value(QStringLiteral("/g/1.bin")));
  EXPECT_TRUE(readBytes(local(QStringLiteral("g/2.bin"))) == m_contents.value(QStringLiteral("/g/2.bin")));
  EXPECT_EQ(readBytes(local(QStringLiteral("y.bin"))), firstY);
  const QByteArray a = m_contents.value(QStringLiteral("/a/y.bin")),
                   b = m_contents.value(QStringLiteral("/b/y.bin"));
  EXPECT_TRUE((firstY == a && readBytes(local(QStringLiteral("y_0.bin"))) == b) ||
              (firstY == b && readBytes(local(QStringLiteral("y_0.bin"))) == a))
      << "each task's own bytes";
}

}  // namespace

}  // namespace DownloadDurabilityDemoDeviceTestFile
