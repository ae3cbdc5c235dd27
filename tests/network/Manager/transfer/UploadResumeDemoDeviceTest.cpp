// An upload that the client and the device both come back to: the client
// stopped in the middle of a file (its record one chunk behind what the
// device holds, as when the last answer was lost at quit), the demo device
// restarted meanwhile (as scripts/run.sh restarts it). The next run goes on
// from the device's offset with the same upload, the file arrives byte for
// byte, and nothing is left of it in the device's partial uploads. An empty
// file is made on the device by its one empty chunk. A store that lost task
// rows to a bad block, or that an older version wrote, still sends each
// file once, with its own task.
#include "DemoDevice.h"
#include "TransferFakes.h"
#include "UploadTestKit.h"
#include "fakes/EventLoop.h"
#include "fakes/PowerLossVfs.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/Manager/transfer/engine/TransferQueueTasks.h"
#include "network/Manager/transfer/upload/NetworkUploadExchange.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QUrl>

namespace UploadResumeDemoDeviceTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

constexpr int kWaitMs = 60000;
constexpr qint64 kChunk = NetworkUploadExchange::kChunkBytes;

// A folder task to /docs as the client makes it for a folder the user
// picked: one file of the task for each of the files (name and size),
// already written in dir.
TaskElementPtr folderTask(const QString &taskName, const QString &dir,
                          const QList<std::pair<QString, qint64>> &files) {
  auto task = std::make_shared<TaskElement>();
  task->taskName = taskName;
  task->savePath = QStringLiteral("/docs");
  task->model = TaskModel::Upload;
  task->taskState = TaskState::Waiting;
  QList<TransferElementPtr> elements;
  for (const auto &[name, size] : files) {
    auto info = localFile(name, size, QStringLiteral("/docs"));
    info->fullName = QStringLiteral("file://") + dir + u'/' + name;
    auto file = std::make_shared<TransferElement>();
    file->fileInfo = info;
    file->savePath = QStringLiteral("/docs");
    file->model = TaskModel::Upload;
    file->task = task;
    elements << file;
    task->totalLength += size;
  }
  task->totalFileNum = elements.size();
  task->setTransferArray(elements);
  return task;
}

class UploadResumeDemoDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_config.root = m_dir.filePath(QStringLiteral("root"));
    m_config.tempDir = m_dir.filePath(QStringLiteral("temp"));
    m_config.password = QStringLiteral("pass-1");
    QDir().mkpath(m_config.root + QStringLiteral("/docs"));
    startDevice();
  }

  // A device on the same folders (and the same port, once there was one).
  void startDevice() {
    if (m_device) m_config.port = m_device->port();
    m_device.reset();
    m_device = std::make_unique<demo::DemoDevice>(m_config);
    ASSERT_TRUE(m_device->start()) << m_device->lastError().toStdString();
    NetworkLogin login;
    testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> done;
    login.doNativeLoginWithUrl(m_device->baseUrl(), QStringLiteral("admin"), QStringLiteral("pass-1"),
                               done.callback());
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_TRUE(done.arg<0>().has_value());
    m_session = done.arg<0>()->toObject().value(QStringLiteral("access_token")).toString();
  }

  // One run of the client: an engine over the store file, its upload queue.
  struct Run {
    std::unique_ptr<TransferEngine> engine;
    std::shared_ptr<NetworkUpload> queue;
    ManualPassRunner *runner = nullptr;
  };
  // Starts the run's queue, which reads back one task, and runs one pass:
  // the task once its worker has ended and it runs no more (none, the
  // failure added, when it was not read back or did not end in time).
  TaskElementPtr passTheOneTaskReadBack(const Run &run) {
    run.queue->startUpload();
    if (!testkit::waitUntil([&] { return run.queue->uploadArray().size() == 1; }, kWaitMs)) {
      ADD_FAILURE() << "no task read back";
      return nullptr;
    }
    const TaskElementPtr task = run.queue->uploadArray().first();
    run.runner->step();
    if (!testkit::waitUntil([&] { return !task->workerActive && task->taskState != TaskState::Running; },
                            kWaitMs)) {
      ADD_FAILURE() << "the task still runs";
      return nullptr;
    }
    return task;
  }
  // Hears each chunk's answer before the worker does.
  using ChunkHook = std::function<void(const ChunkRequest &)>;
  class HookedPoster : public ChunkPoster {
   public:
    explicit HookedPoster(ChunkHook hook) : m_hook(std::move(hook)) {}
    ChunkAnswer post(const ChunkRequest &request) override {
      ChunkAnswer answer = m_inner->post(request);
      m_hook(request);
      return answer;
    }
    ChunkAnswer call(const QString &url, const QJsonObject &envelope) override {
      return m_inner->call(url, envelope);
    }
    void cancel() override { m_inner->cancel(); }

   private:
    ChunkHook m_hook;
    std::unique_ptr<ChunkPoster> m_inner = makeCurlChunkPoster();
  };

  // overwrite: the upload-override setting (none: the client's setting);
  // onDamage hears of a salvage of the store; afterChunk of each chunk's
  // answer before the worker does.
  Run startClient(std::optional<bool> overwrite = std::nullopt, DBManager::DamageHandler onDamage = nullptr,
                  ChunkHook afterChunk = nullptr) {
    Run run;
    TransferEngine::Parts parts;
    parts.onStoreDamage = std::move(onDamage);
    if (overwrite) {
      parts.makeUploadExchange = [this, overwrite,
                                  afterChunk](NetworkUpload &queue) -> std::unique_ptr<UploadChunkExchange> {
        NetworkUploadExchange::Services s;
        s.endpoint = [this] { return std::optional<DeviceEndpoint>({m_device->baseUrl(), m_session}); };
        s.overwrite = [on = *overwrite] { return on; };
        if (afterChunk) s.makePoster = [afterChunk] { return std::make_unique<HookedPoster>(afterChunk); };
        return std::make_unique<NetworkUploadExchange>(queue, std::move(s));
      };
    }
    parts.store = std::make_shared<DBManager>(m_dir.filePath(DBManager::kFileName));
    parts.scope = [] {
      return std::optional<RecordScope>(RecordScope{QStringLiteral("admin"), QStringLiteral("SN")});
    };
    parts.endpoint = [this] { return std::optional<DeviceEndpoint>({m_device->baseUrl(), m_session}); };
    auto made = std::make_shared<ManualPassRunner *>(nullptr);
    parts.makeRunner = [made]() -> std::unique_ptr<TransferPassRunner> {
      auto runner = std::make_unique<ManualPassRunner>();
      *made = runner.get();
      return runner;
    };
    run.engine = std::make_unique<TransferEngine>(std::move(parts));
    run.queue = run.engine->makeNetworkUpload(2, false);
    run.runner = *made;
    return run;
  }
  QStringList partials() const {
    return QDir(m_config.tempDir).entryList(QDir::Files | QDir::NoDotAndDotDot);
  }
  // Passes of a run's loop, at most `passes` and until its queue is empty,
  // each until none of the tasks' workers runs.
  static void stepUntilEnded(Run &run, const QList<TaskElementPtr> &tasks, int passes) {
    for (int pass = 0; pass < passes && !run.queue->uploadArray().isEmpty(); ++pass) {
      run.runner->step();
      ASSERT_TRUE(testkit::waitUntil(
          [&] {
            return std::none_of(tasks.begin(), tasks.end(),
                                [](const TaskElementPtr &t) { return t->workerActive.load(); });
          },
          kWaitMs));
    }
  }

  // Stops a task once the device has answered a chunk: hook() goes to
  // startClient before the task exists, stop() names it once it does (the
  // hook runs on the worker's thread).
  class StopAfterChunk {
   public:
    ChunkHook hook() {
      return [this](const ChunkRequest &) {
        std::lock_guard g(m_mutex);
        if (m_stop) m_stop();
      };
    }
    void stop(const Run &run, const TaskElementPtr &task) {
      std::lock_guard g(m_mutex);
      m_stop = [queue = run.queue.get(), task] { queue->stopUploadFile(task); };
    }
    void disarm() {
      std::lock_guard g(m_mutex);
      m_stop = nullptr;
    }

   private:
    std::mutex m_mutex;
    std::function<void()> m_stop;
  };

  QTemporaryDir m_dir;
  demo::DemoConfig m_config;
  std::unique_ptr<demo::DemoDevice> m_device;
  QString m_session;
};

TEST_F(UploadResumeDemoDeviceTest, AResumedUploadGoesOnFromTheDevicesOffset) {
  const QByteArray bytes = patternBytes(3 * kChunk + 1000);
  const QString path = m_dir.filePath(QStringLiteral("big.bin"));
  ASSERT_TRUE(writeBytes(path, bytes));
  {
    Run first = startClient();
    auto info = localFile(QStringLiteral("big.bin"), bytes.size(), QStringLiteral("/docs"));
    info->fullName = QStringLiteral("file://") + path;
    ASSERT_TRUE(first.queue->setUploadFiles({info}));
    first.queue->startUpload();
    const TaskElementPtr task = first.queue->uploadArray().first();
    const TransferElementPtr file = task->transferArray().first();
    first.runner->step();
    ASSERT_TRUE(testkit::waitUntil([&] { return file->offset >= kChunk; }, kWaitMs));
    first.queue->stopAllUploadFiles();
    ASSERT_TRUE(testkit::waitUntil([&] { return !task->workerActive; }, kWaitMs));
    ASSERT_LT(file->offset, bytes.size());
    // The last answer was lost at quit: the record is one chunk behind the device.
    file->offset = file->offset - kChunk;
    first.engine->records()->update(*file, TaskModel::Upload);
  }
  ASSERT_FALSE(partials().isEmpty());
  startDevice();  // the device was restarted meanwhile
  m_device->clearRequests();

  Run second = startClient();
  second.queue->startUpload();
  ASSERT_TRUE(testkit::waitUntil([&] { return second.queue->uploadArray().size() == 1; }, kWaitMs));
  const TaskElementPtr task = second.queue->uploadArray().first();
  second.runner->step();
  ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, kWaitMs))
      << int(task->taskState.load());
  QFile stored(m_config.root + QStringLiteral("/docs/big.bin"));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_TRUE(stored.readAll() == bytes) << "byte for byte";
  EXPECT_FALSE(QFile::exists(m_config.root + QStringLiteral("/docs/big(1).bin")));
  EXPECT_TRUE(partials().isEmpty()) << partials().join(u',').toStdString();
  int uploads = 0;
  for (const demo::DemoRequest &r : m_device->requests())
    uploads += r.path == QLatin1String("/drvapi/v1/file/upload");
  EXPECT_LE(uploads, 4) << "the refused chunk, then the rest: nothing sent again from the start";
}

// The device stored the file's last chunk, and the client went away before
// it read the answer (as a kill would leave it). The next run finds this
// very file in the target folder (the device's duplicates look-up, by the
// MD5) under whatever name the device gave it and ends the task: one new
// copy results, beside an older file of the same name where there was one,
// and the older file is left as it was. A one-chunk file (no upload
// identifier came back), an empty one and one of several chunks alike.
TEST_F(UploadResumeDemoDeviceTest, AnUploadStoppedAfterTheDeviceStoredItsLastChunkLeavesOneNewCopy) {
  struct Case {
    const char *name;
    qint64 size;
    std::optional<qint64> older;  // the size of an older file of the same name in the folder
    bool overwrite;
    std::optional<bool> overwriteLater;  // the setting at the restart, when the user switched it
  };
  const std::vector<Case> cases = {
      {"one chunk", 1000, std::nullopt, false},
      {"an empty file", 0, std::nullopt, false},
      {"a whole chunk", kChunk, std::nullopt, false},
      {"several chunks", 2 * kChunk + 1000, std::nullopt, false},
      {"one chunk over an older file of another length", 1000, 700, false},
      {"several chunks over an older file of another length", 2 * kChunk + 1000, 5000, false},
      {"several chunks over an older file of the same length", 2 * kChunk + 1000, 2 * kChunk + 1000, false},
      {"one chunk, override on", 1000, 1000, true},
      {"several chunks, override on", 2 * kChunk + 1000, 2 * kChunk + 1000, true},
      // The copy counts by the setting it was sent with, not by the one of the moment.
      {"one chunk, override switched on at the restart", 1000, 1000, false, true},
      {"several chunks, override switched on at the restart", 2 * kChunk + 1000, 2 * kChunk + 1000, false,
       true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString stem = QStringLiteral("k%1").arg(n++);
    const QString name = stem + QStringLiteral(".bin");
    const QString folder = m_config.root + QStringLiteral("/docs/");
    const QByteArray bytes = patternBytes(c.size, 8 + n);
    const QByteArray older = c.older ? patternBytes(*c.older, 100 + n) : QByteArray();
    if (c.older) ASSERT_TRUE(writeBytes(folder + name, older));
    const QString path = m_dir.filePath(name);
    ASSERT_TRUE(writeBytes(path, bytes));
    demo::DemoFault hold;
    hold.holdStoredUpload = true;
    m_device->setFault(QStringLiteral("/drvapi/v1/file/upload"), hold);
    {
      Run first = startClient(c.overwrite);
      auto info = localFile(name, bytes.size(), QStringLiteral("/docs"));
      info->fullName = QStringLiteral("file://") + path;
      ASSERT_TRUE(first.queue->setUploadFiles({info}));
      first.queue->startUpload();
      first.runner->step();
      ASSERT_TRUE(testkit::waitUntil([&] { return m_device->stalledCount() == 1; }, kWaitMs));
    }  // the client goes away before it reads the answer
    ASSERT_EQ(m_device->stalledCount(), 1) << "the answer is still held";
    m_device->releaseStalled();
    m_device->clearFaults();
    m_device->clearRequests();

    Run second = startClient(c.overwriteLater.value_or(c.overwrite));
    second.queue->startUpload();
    TaskElementPtr task;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          for (const TaskElementPtr &t : second.queue->uploadArray())
            if (t->taskName == name) task = t;
          return task != nullptr;
        },
        kWaitMs));
    second.runner->step();
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return !task->workerActive && task->taskState != TaskState::Running; }, kWaitMs));
    EXPECT_EQ(task->taskState, TaskState::Finished);
    QStringList copies = QDir(folder).entryList({stem + QStringLiteral("*")}, QDir::Files);
    copies.sort();
    QStringList newCopies;
    for (const QString &copy : copies)
      if (readBytes(folder + copy) == bytes) newCopies << copy;
    EXPECT_EQ(newCopies.size(), 1) << copies.join(u',').toStdString();
    if (c.older && !c.overwrite) {
      QStringList both{name, stem + QStringLiteral("(1).bin")};
      both.sort();
      EXPECT_EQ(copies.join(u',').toStdString(), both.join(u',').toStdString());
      EXPECT_TRUE(readBytes(folder + name) == older) << "the older file is left as it was";
    } else {
      EXPECT_EQ(copies.join(u',').toStdString(), name.toStdString());
    }
    int uploads = 0;
    for (const demo::DemoRequest &r : m_device->requests())
      uploads += r.path == QLatin1String("/drvapi/v1/file/upload");
    // A file of several chunks sends its last chunk again and meets -42010;
    // a one-chunk file asks before it sends anything.
    EXPECT_EQ(uploads, c.size > kChunk ? 1 : 0) << "nothing sent again";
    EXPECT_TRUE(partials().isEmpty()) << partials().join(u',').toStdString();
    second.engine->records()->removeUser(TaskModel::Upload);  // whatever a failed case left
  }
}

// The device forgot the upload in the middle (it restarted with its temporary
// folder cleaned), and the target folder holds an older file of the same
// name and length: the next run sends the file again from its start, and the
// device ends up with the new bytes (over the older file with override on,
// beside it with override off). The file is never taken as stored for its
// name and length.
TEST_F(UploadResumeDemoDeviceTest, AnUploadForgottenMidwayOverAnOlderFileOfTheSameLengthIsSentAgain) {
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "override on" : "override off");
    const QString stem = overwrite ? QStringLiteral("same-on") : QStringLiteral("same-off");
    const QString name = stem + QStringLiteral(".bin");
    const QString folder = m_config.root + QStringLiteral("/docs/");
    const QByteArray bytes = patternBytes(3 * kChunk + 1000, overwrite ? 21 : 22);
    const QByteArray older = patternBytes(bytes.size(), overwrite ? 31 : 32);
    ASSERT_TRUE(writeBytes(folder + name, older));
    const QString path = m_dir.filePath(name);
    ASSERT_TRUE(writeBytes(path, bytes));
    // Each chunk is answered late, so the client stops with its first one
    // answered and the others never sent.
    demo::DemoFault slow;
    slow.delay = std::chrono::milliseconds(300);
    m_device->setFault(QStringLiteral("/drvapi/v1/file/upload"), slow);
    m_device->clearRequests();
    {
      Run first = startClient(overwrite);
      auto info = localFile(name, bytes.size(), QStringLiteral("/docs"));
      info->fullName = QStringLiteral("file://") + path;
      ASSERT_TRUE(first.queue->setUploadFiles({info}));
      first.queue->startUpload();
      const TaskElementPtr task = first.queue->uploadArray().first();
      const TransferElementPtr file = task->transferArray().first();
      first.runner->step();
      ASSERT_TRUE(testkit::waitUntil([&] { return !m_device->requests().empty(); }, kWaitMs));
      first.queue->stopAllUploadFiles();
      ASSERT_TRUE(testkit::waitUntil([&] { return !task->workerActive; }, kWaitMs));
      ASSERT_EQ(file->offset, kChunk) << "stopped after the first chunk";
    }
    m_device->clearFaults();
    // The device restarts and its temporary folder is cleaned: the upload is gone.
    QDir(m_config.tempDir).removeRecursively();
    QDir().mkpath(m_config.tempDir);
    startDevice();

    Run second = startClient(overwrite);
    const TaskElementPtr task = passTheOneTaskReadBack(second);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->taskState, TaskState::Finished);
    const QString newCopy = overwrite ? name : stem + QStringLiteral("(1).bin");
    EXPECT_TRUE(readBytes(folder + newCopy) == bytes) << "the new bytes are on the device";
    if (!overwrite) EXPECT_TRUE(readBytes(folder + name) == older);
    EXPECT_TRUE(partials().isEmpty()) << partials().join(u',').toStdString();
  }
}

// Two different files of one name queued to one folder (two cameras'
// IMG_0001.JPG): the first finishes, the client goes away before the second
// starts, and the next run still has the second and sends it. Both end up
// on the device, each once.
TEST_F(UploadResumeDemoDeviceTest, TwoFilesOfOneNameIntoOneFolderBothArriveOnceAcrossARestart) {
  const QString folder = m_config.root + QStringLiteral("/docs/");
  QList<QByteArray> bytes;
  FileRecords infos;
  for (const char *camera : {"a", "b"}) {
    bytes << patternBytes(1000 + bytes.size() * 10, 50 + bytes.size());
    const QString dir = m_dir.filePath(QString::fromLatin1(camera));
    QDir().mkpath(dir);
    ASSERT_TRUE(writeBytes(dir + QStringLiteral("/IMG_0001.JPG"), bytes.last()));
    auto info = localFile(QStringLiteral("IMG_0001.JPG"), bytes.last().size(), QStringLiteral("/docs"));
    info->fullName = QStringLiteral("file://") + dir + QStringLiteral("/IMG_0001.JPG");
    infos << info;
  }
  {
    Run first = startClient(false);
    ASSERT_TRUE(first.queue->setUploadFiles(infos));
    first.queue->startUpload();
    const QList<TaskElementPtr> tasks = first.queue->uploadArray();
    ASSERT_EQ(tasks.size(), 2);
    first.queue->stopUploadFile(tasks[1]);  // not started before the client goes away
    first.runner->step();
    ASSERT_TRUE(testkit::waitUntil([&] { return tasks[0]->taskState == TaskState::Finished; }, kWaitMs));
  }
  m_device->clearRequests();
  Run second = startClient(false);
  second.queue->startUpload();
  ASSERT_TRUE(testkit::waitUntil([&] { return second.queue->uploadArray().size() == 1; }, kWaitMs))
      << "the second file is still queued";
  const TaskElementPtr task = second.queue->uploadArray().first();
  second.runner->step();
  ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, kWaitMs))
      << int(task->taskState.load());
  QStringList stored = QDir(folder).entryList({QStringLiteral("IMG_0001*")}, QDir::Files);
  stored.sort();
  EXPECT_EQ(stored, (QStringList{"IMG_0001(1).JPG", "IMG_0001.JPG"}));
  EXPECT_TRUE(readBytes(folder + QStringLiteral("IMG_0001.JPG")) == bytes[0]);
  EXPECT_TRUE(readBytes(folder + QStringLiteral("IMG_0001(1).JPG")) == bytes[1]);
}

// Two folders of one name uploaded into one folder, then the client goes
// away and comes back: each folder task sends its own files, once.
TEST_F(UploadResumeDemoDeviceTest, TwoFoldersOfOneNameIntoOneFolderEachSendTheirOwnFilesOnce) {
  const QString folder = m_config.root + QStringLiteral("/docs/");
  QHash<QString, QList<QByteArray>> sent;  // file name: the contents of each folder's file
  {
    Run first = startClient(false);
    int n = 0;
    for (const char *from : {"a", "b"}) {
      const QString dir = m_dir.filePath(QString::fromLatin1(from) + QStringLiteral("/pics"));
      QDir().mkpath(dir);
      QList<std::pair<QString, qint64>> files;
      for (const QString &name : {QStringLiteral("p0.bin"), QStringLiteral("p1.bin")}) {
        const QByteArray content = patternBytes(2000 + 10 * n, 70 + n);
        ++n;
        ASSERT_TRUE(writeBytes(dir + u'/' + name, content));
        sent[name] << content;
        files.push_back({name, content.size()});
      }
      ASSERT_TRUE(first.queue->setUploadTaskFolder(folderTask(QStringLiteral("pics"), dir, files)));
    }
    ASSERT_TRUE(testkit::waitUntil([&] { return first.queue->uploadArray().size() == 2; }, kWaitMs));
    first.engine->records()->flush();
  }  // the client goes away before either starts
  Run second = startClient(false);
  second.queue->startUpload();
  ASSERT_TRUE(testkit::waitUntil([&] { return second.queue->uploadArray().size() == 2; }, kWaitMs));
  const QList<TaskElementPtr> tasks = second.queue->uploadArray();
  for (const TaskElementPtr &task : tasks) EXPECT_EQ(task->transferCount(), 2) << "its own files alone";
  second.runner->step();
  for (const TaskElementPtr &task : tasks)
    ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, kWaitMs))
        << int(task->taskState.load());
  QStringList stored = QDir(folder).entryList({QStringLiteral("p*")}, QDir::Files);
  stored.sort();
  EXPECT_EQ(stored, (QStringList{"p0(1).bin", "p0.bin", "p1(1).bin", "p1.bin"})) << "each file once";
  for (const QString &name : {QStringLiteral("p0"), QStringLiteral("p1")}) {
    QList<QByteArray> got{readBytes(folder + name + QStringLiteral(".bin")),
                          readBytes(folder + name + QStringLiteral("(1).bin"))};
    QList<QByteArray> want = sent.value(name + QStringLiteral(".bin"));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got == want) << name.toStdString();
  }
}

TEST_F(UploadResumeDemoDeviceTest, AnEmptyFileIsMadeOnTheDevice) {
  const QString path = m_dir.filePath(QStringLiteral("empty.txt"));
  ASSERT_TRUE(writeBytes(path, QByteArray()));
  Run run = startClient();
  auto info = localFile(QStringLiteral("empty.txt"), 0, QStringLiteral("/docs"));
  info->fullName = QStringLiteral("file://") + path;
  ASSERT_TRUE(run.queue->setUploadFiles({info}));
  run.queue->startUpload();
  const TaskElementPtr task = run.queue->uploadArray().first();
  run.runner->step();
  ASSERT_TRUE(testkit::waitUntil([&] { return !task->workerActive; }, kWaitMs));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  const QFileInfo stored(m_config.root + QStringLiteral("/docs/empty.txt"));
  EXPECT_TRUE(stored.isFile());
  EXPECT_EQ(stored.size(), 0);
  EXPECT_TRUE(partials().isEmpty()) << partials().join(u',').toStdString();
}

// ---- A damaged store, and a store from before tasks had ids ----

// The leaf pages of a table in key order, by the page table SQLite keeps.
QList<qint64> leavesOf(const QString &path, const char *table) {
  QList<qint64> pages;
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY path", -1,
                     &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
  while (sqlite3_step(stmt) == SQLITE_ROW) pages << sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return pages;
}

// Runs each statement on the file with a connection of its own.
bool execAll(const QString &path, std::initializer_list<const char *> statements) {
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  for (const char *sql : statements) ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The folder's files whose names begin with the prefix, sorted.
QStringList filesIn(const QString &folder, const QString &prefix) {
  QStringList names = QDir(folder).entryList({prefix + u'*'}, QDir::Files);
  names.sort();
  return names;
}

// A bad block in the task table (one of its leaf pages garbled, a page the
// salvage cannot read): every task whose files' records were kept is listed
// again, those whose own record was on the page failed, with the reason, and
// the user is told how many were rebuilt. Retried, each file reaches the
// device once: one whose first chunk was on the device goes on from there,
// one the device held whole (its last answer lost) is not sent again.
TEST_F(UploadResumeDemoDeviceTest, TasksWhoseRecordsWereOnABadBlockAreListedAndARetrySendsEachFileOnce) {
  constexpr int kSmall = 80;
  const QString folder = m_config.root + QStringLiteral("/docs/");
  const QString local = m_dir.filePath(QStringLiteral("local"));
  ASSERT_TRUE(QDir().mkpath(local));
  QHash<QString, QByteArray> contents;
  const auto fileToSend = [&](const QString &name, const QByteArray &bytes) {
    EXPECT_TRUE(writeBytes(local + u'/' + name, bytes));
    contents.insert(name, bytes);
    auto info = localFile(name, bytes.size(), QStringLiteral("/docs"));
    info->fullName = QStringLiteral("file://") + local + u'/' + name;
    return info;
  };
  {
    // The client stops once the device has answered a first chunk.
    StopAfterChunk stopper;
    Run first = startClient(false, nullptr, stopper.hook());
    // big.bin: its first chunk reaches the device, then the client stops.
    ASSERT_TRUE(
        first.queue->setUploadFiles({fileToSend(QStringLiteral("big.bin"), patternBytes(kChunk + 1000, 3))}));
    const TaskElementPtr big = first.queue->uploadArray().first();
    const TransferElementPtr bigFile = big->firstTransfer();
    stopper.stop(first, big);
    first.queue->startUpload();
    first.runner->step();
    ASSERT_TRUE(testkit::waitUntil([&] { return bigFile->offset >= kChunk && !big->workerActive; }, kWaitMs));
    ASSERT_LT(bigFile->offset, kChunk + 1000);
    // whole.bin: the device stored it, and its answer was lost.
    ASSERT_TRUE(first.queue->setUploadFiles({fileToSend(QStringLiteral("whole.bin"), patternBytes(700, 4))}));
    const TransferElementPtr wholeFile = first.queue->uploadArray().last()->firstTransfer();
    wholeFile->finalChunk = 0;
    ASSERT_TRUE(first.engine->records()->keepFinalChunks({wholeFile}, TaskModel::Upload));
    ASSERT_TRUE(
        writeBytes(folder + QStringLiteral("whole.bin"), contents.value(QStringLiteral("whole.bin"))));
    // The rest not begun.
    FileRecords rest;
    for (int i = 0; i < kSmall; ++i)
      rest << fileToSend(QStringLiteral("s%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                         patternBytes(100 + i, 10 + i));
    ASSERT_TRUE(first.queue->setUploadFiles(rest));
    first.engine->records()->flush();
  }  // the store closes: its log is in the file
  const QString store = m_dir.filePath(DBManager::kFileName);
  const QList<qint64> taskLeaves = leavesOf(store, "tb_task_records");
  ASSERT_GE(taskLeaves.size(), 2) << "the task table spans pages";
  {
    // The first leaf holds the first tasks' rows: big.bin's and whole.bin's among them.
    QFile f(store);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek((taskLeaves.first() - 1) * 4096));
    ASSERT_EQ(f.write(QByteArray(4096, '\x5a')), 4096);
  }

  std::mutex toldMutex;
  std::vector<StoreDamage> told;
  Run second = startClient(false, [&](const StoreDamage &d) {
    std::lock_guard g(toldMutex);
    told.push_back(d);
  });
  second.queue->startUpload();
  ASSERT_TRUE(testkit::waitUntil([&] { return second.queue->uploadArray().size() == kSmall + 2; }, kWaitMs))
      << "listed: " << second.queue->uploadArray().size();
  QStringList rebuilt, names;
  for (const TaskElementPtr &task : second.queue->uploadArray()) {
    const QString name = task->taskName.value_or(QString());
    names << name;
    EXPECT_EQ(task->transferCount(), 1) << name.toStdString();
    if (task->taskState != TaskState::Failed) {
      EXPECT_EQ(task->taskState, TaskState::Waiting) << name.toStdString();
      continue;
    }
    rebuilt << name;
    EXPECT_EQ(task->failedReason, kFailedReasonRecordRebuilt) << name.toStdString();
    EXPECT_EQ(task->failedMessage(), TransferQueueTasks::rebuiltRecordMessage());
    EXPECT_EQ(task->totalLength, contents.value(name).size()) << name.toStdString();
  }
  names.sort();
  QStringList all = contents.keys();
  all.sort();
  EXPECT_EQ(names, all) << "every task whose files' records were kept";
  EXPECT_TRUE(rebuilt.contains(QStringLiteral("big.bin")) && rebuilt.contains(QStringLiteral("whole.bin")))
      << rebuilt.join(u' ').toStdString();
  {
    std::lock_guard g(toldMutex);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rebuiltTasks, rebuilt.size());
    EXPECT_EQ(told[0].keptTasks + told[0].rebuiltTasks, kSmall + 2);
    EXPECT_EQ(told[0].lostFiles, 0);
  }

  // The user retries them; passes of the loop until every task has ended
  // (each starts at least one while any waits).
  for (const TaskElementPtr &task : second.queue->uploadArray())
    if (task->taskState == TaskState::Failed) second.queue->resumeUploadFile(task);
  const QList<TaskElementPtr> tasks = second.queue->uploadArray();
  ASSERT_NO_FATAL_FAILURE(stepUntilEnded(second, tasks, kSmall + 3));
  for (const TaskElementPtr &task : tasks)
    EXPECT_EQ(task->taskState, TaskState::Finished) << task->taskName.value_or(QString()).toStdString();
  EXPECT_EQ(filesIn(folder, QString()), all) << "each file once";
  for (const QString &name : all)
    EXPECT_TRUE(readBytes(folder + name) == contents.value(name)) << name.toStdString();
  EXPECT_TRUE(partials().isEmpty()) << partials().join(u',').toStdString();
  const auto finished = second.engine->records()->query(TaskModel::FinishedUpload);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->size(), kSmall + 2);
}

// A store of the version before tasks had ids, with two upload folders of
// one name into one folder: A's first file half sent (its first chunk on the
// device, counted in A's finished length), B not begun. After the migration
// each task holds its own files, and each file reaches the device once, each
// task ending at its own length.
TEST_F(UploadResumeDemoDeviceTest, TwoSameNamedFoldersOfAnOlderStoreKeepTheirFilesAndEachFileArrivesOnce) {
  const QString folder = m_config.root + QStringLiteral("/docs/");
  QHash<QString, QByteArray> contents;  // by the local path
  const auto photosOf = [&](const char *from, const QList<std::pair<QString, qint64>> &files) {
    const QString dir = m_dir.filePath(QString::fromLatin1(from) + QStringLiteral("/photos"));
    QDir().mkpath(dir);
    for (const auto &[name, size] : files) {
      const QByteArray bytes = patternBytes(size, 20 + quint32(contents.size()));
      EXPECT_TRUE(writeBytes(dir + u'/' + name, bytes));
      contents.insert(dir + u'/' + name, bytes);
    }
    return folderTask(QStringLiteral("photos"), dir, files);
  };
  {
    StopAfterChunk stopper;
    Run first = startClient(false, nullptr, stopper.hook());
    const TaskElementPtr a =
        photosOf("a", {{QStringLiteral("p0.bin"), kChunk + 1000}, {QStringLiteral("p1.bin"), 10}});
    const TaskElementPtr b =
        photosOf("b", {{QStringLiteral("q0.bin"), 300}, {QStringLiteral("q1.bin"), 400}});
    ASSERT_TRUE(first.queue->setUploadTaskFolder(a));
    ASSERT_TRUE(testkit::waitUntil([&] { return first.queue->uploadArray().size() == 1; }, kWaitMs));
    ASSERT_TRUE(first.queue->setUploadTaskFolder(b));
    ASSERT_TRUE(testkit::waitUntil([&] { return first.queue->uploadArray().size() == 2; }, kWaitMs));
    first.queue->stopUploadFile(b);
    stopper.stop(first, a);  // A stops once the device has answered its first chunk
    first.queue->startUpload();
    const TransferElementPtr p0 = a->firstTransfer();
    first.runner->step();
    ASSERT_TRUE(testkit::waitUntil([&] { return p0->offset >= kChunk && !a->workerActive; }, kWaitMs));
    ASSERT_LT(p0->offset, kChunk + 1000);
    ASSERT_EQ(a->baseFinishedLength, p0->offset.load());
    first.engine->records()->flush();
  }
  // The same file as the version before tasks had ids wrote it.
  ASSERT_TRUE(
      execAll(m_dir.filePath(DBManager::kFileName),
              {"DROP INDEX IF EXISTS idx_task_records_uid", "DROP INDEX IF EXISTS idx_transfer_records_uid",
               "ALTER TABLE tb_task_records DROP COLUMN task_uid",
               "ALTER TABLE tb_task_records DROP COLUMN task_files",
               "ALTER TABLE tb_task_records DROP COLUMN task_overwrite",
               "ALTER TABLE tb_transfer_records DROP COLUMN task_uid", "PRAGMA user_version = 3"}));

  Run second = startClient(false);
  second.queue->startUpload();
  ASSERT_TRUE(testkit::waitUntil([&] { return second.queue->uploadArray().size() == 2; }, kWaitMs));
  const QList<TaskElementPtr> tasks = second.queue->uploadArray();
  QStringList held;
  for (const TaskElementPtr &task : tasks) {
    QStringList files;
    for (const TransferElementPtr &file : task->transferArray())
      files << QFileInfo(QUrl(file->fileInfo->fullName.value_or(QString())).toLocalFile()).fileName();
    held << files.join(u' ');
  }
  EXPECT_EQ(held, (QStringList{"p0.bin p1.bin", "q0.bin q1.bin"})) << "each task its own files";
  ASSERT_NO_FATAL_FAILURE(stepUntilEnded(second, tasks, 4));
  for (const TaskElementPtr &task : tasks) {
    EXPECT_EQ(task->taskState, TaskState::Finished);
    EXPECT_EQ(task->finishedLength, task->totalLength) << "no task passes its own length";
  }
  EXPECT_EQ(filesIn(folder, QString()), (QStringList{"p0.bin", "p1.bin", "q0.bin", "q1.bin"}))
      << "each file once";
  for (auto it = contents.cbegin(); it != contents.cend(); ++it)
    EXPECT_TRUE(readBytes(folder + QFileInfo(it.key()).fileName()) == it.value()) << it.key().toStdString();
  EXPECT_TRUE(partials().isEmpty()) << partials().join(u',').toStdString();
}

// ---- A store that lags behind what the device holds ----

using testkit::PowerLoss;

// The store's file(s) set back to the copy kept in backup (the store closed).
void restoreStore(const QString &store, const QString &backup) {
  for (const char *suffix : {"", "-wal", "-shm"}) {
    QFile::remove(store + QLatin1String(suffix));
    if (QFile::exists(backup + QLatin1String(suffix)))
      ASSERT_TRUE(QFile::copy(backup + QLatin1String(suffix), store + QLatin1String(suffix)));
  }
}

int uploadRequests(const demo::DemoDevice &device) {
  int uploads = 0;
  for (const demo::DemoRequest &r : device.requests())
    uploads += r.path == QLatin1String("/drvapi/v1/file/upload");
  return uploads;
}

// The device holds the whole file, and the record the next run starts from
// is an earlier one (the store rolled back: a power loss, a restored copy):
// an upload with its identifier and an offset before the end, or a task
// still queued. The next run finds this very file on the device and ends
// the task, with no second copy; a file of the task's name and length that
// is not this one (an older file, never sent by the task) is no proof, and
// the file is sent.
TEST_F(UploadResumeDemoDeviceTest, AFinishedUploadWhoseRecordWasRolledBackIsNotSentAgain) {
  struct Case {
    const char *name;
    qint64 size;
    bool sentBefore;       // the task ran to its end before the store was set back
    bool firstChunkKept;   // the record set back holds the upload after its first chunk
    bool olderSameLength;  // the folder holds an older, other file of its name and length
  };
  const std::vector<Case> cases = {
      {"set back to an offset before the end", 3 * kChunk + 1000, true, true, false},
      {"set back to the queued task", 3 * kChunk + 1000, true, false, false},
      {"one chunk, set back to the queued task", 1000, true, false, false},
      {"set back to the queued task, beside an older file", 2000, true, false, true},
      {"never sent, beside an older file of its name and length", 2000, false, false, true},
  };
  const QString folder = m_config.root + QStringLiteral("/docs/");
  const QString store = m_dir.filePath(DBManager::kFileName);
  const QString backup = m_dir.filePath(QStringLiteral("backup.db"));
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString stem = QStringLiteral("r%1").arg(n++);
    const QString name = stem + QStringLiteral(".bin");
    const QByteArray bytes = patternBytes(c.size, 40 + n);
    const QByteArray older = patternBytes(c.size, 60 + n);
    if (c.olderSameLength) ASSERT_TRUE(writeBytes(folder + name, older));
    const QString path = m_dir.filePath(name);
    ASSERT_TRUE(writeBytes(path, bytes));
    {
      StopAfterChunk stopper;
      Run first = startClient(false, nullptr, stopper.hook());
      auto info = localFile(name, bytes.size(), QStringLiteral("/docs"));
      info->fullName = QStringLiteral("file://") + path;
      ASSERT_TRUE(first.queue->setUploadFiles({info}));
      const TaskElementPtr task = first.queue->uploadArray().first();
      const TransferElementPtr file = task->firstTransfer();
      if (c.firstChunkKept) {
        stopper.stop(first, task);
        first.queue->startUpload();
        first.runner->step();
        ASSERT_TRUE(
            testkit::waitUntil([&] { return file->offset >= kChunk && !task->workerActive; }, kWaitMs));
        ASSERT_LT(file->offset, bytes.size());
      }
      // The record as it is now is the one the store will be set back to.
      first.engine->records()->store()->release();
      first.engine->records()->flush();
      for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(backup + QLatin1String(suffix));
      ASSERT_TRUE(QFile::copy(store, backup));
      if (c.sentBefore) {
        stopper.disarm();
        if (c.firstChunkKept) first.queue->resumeUploadFile(task);
        first.queue->startUpload();
        first.runner->step();
        ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, kWaitMs))
            << int(task->taskState.load());
      }
    }
    ASSERT_NO_FATAL_FAILURE(restoreStore(store, backup));
    m_device->clearRequests();

    Run second = startClient(false);
    const TaskElementPtr task = passTheOneTaskReadBack(second);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->taskState, TaskState::Finished);
    const QString copy = c.olderSameLength ? stem + QStringLiteral("(1).bin") : name;
    QStringList want{name};
    if (c.olderSameLength) want << copy;
    want.sort();
    EXPECT_EQ(filesIn(folder, stem).join(u',').toStdString(), want.join(u',').toStdString())
        << "one new copy";
    EXPECT_TRUE(readBytes(folder + copy) == bytes);
    if (c.olderSameLength)
      EXPECT_TRUE(readBytes(folder + name) == older) << "the older file is left as it was";
    if (c.sentBefore)
      EXPECT_EQ(uploadRequests(*m_device), c.firstChunkKept ? 1 : 0) << "nothing sent again";
    else
      EXPECT_GE(uploadRequests(*m_device), 1) << "sent";
    EXPECT_TRUE(partials().isEmpty()) << partials().join(u',').toStdString();
  }
}

// The power goes once a task has ended and another was queued after it:
// the store opened from what the disk held keeps the first finished (it is
// not sent again) and the second queued.
TEST_F(UploadResumeDemoDeviceTest, APowerLossAfterATasksEndAndAQueuedTaskLosesNeither) {
  const QString folder = m_config.root + QStringLiteral("/docs/");
  const QString store = m_dir.filePath(DBManager::kFileName);
  const QString lost = m_dir.filePath(QStringLiteral("after-power-loss"));
  const QByteArray done = patternBytes(2 * kChunk + 1000, 81);
  const QByteArray queued = patternBytes(3000, 82);
  ASSERT_TRUE(writeBytes(m_dir.filePath(QStringLiteral("done.bin")), done));
  ASSERT_TRUE(writeBytes(m_dir.filePath(QStringLiteral("queued.bin")), queued));
  const auto fileToSend = [&](const QString &name, qint64 size) {
    auto info = localFile(name, size, QStringLiteral("/docs"));
    info->fullName = QStringLiteral("file://") + m_dir.filePath(name);
    return info;
  };
  {
    Run earlier = startClient(false);  // an earlier run queued the first task and quit
    ASSERT_TRUE(earlier.queue->setUploadFiles({fileToSend(QStringLiteral("done.bin"), done.size())}));
    earlier.engine->records()->flush();
  }
  for (const PowerLoss loss : {PowerLoss::DropUnsynced, PowerLoss::GarbleUnsynced}) {
    SCOPED_TRACE(loss == PowerLoss::DropUnsynced ? "the log's unsynced tail dropped" : "garbled");
    const QString kept = m_dir.filePath(QStringLiteral("kept.db"));
    if (loss == PowerLoss::DropUnsynced) {
      QFile::remove(kept);
      ASSERT_TRUE(QFile::copy(store, kept));
    } else {
      ASSERT_NO_FATAL_FAILURE(restoreStore(store, kept));
    }
    QDir(lost).removeRecursively();
    for (const QString &name : filesIn(folder, QString())) QFile::remove(folder + name);
    {
      testkit::PowerLossVfs disk;
      {
        Run run = startClient(false);
        run.queue->startUpload();
        ASSERT_TRUE(testkit::waitUntil([&] { return run.queue->uploadArray().size() == 1; }, kWaitMs));
        const TaskElementPtr task = run.queue->uploadArray().first();
        run.runner->step();
        ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, kWaitMs))
            << int(task->taskState.load());
        ASSERT_TRUE(testkit::waitUntil([&] { return run.queue->uploadArray().isEmpty(); }, kWaitMs));
        ASSERT_TRUE(run.queue->setUploadFiles({fileToSend(QStringLiteral("queued.bin"), queued.size())}));
        run.engine->records()->flush();
        disk.snapshot(m_dir.path(), lost, loss);  // the power goes
      }
    }
    ASSERT_NO_FATAL_FAILURE(restoreStore(store, lost + QLatin1Char('/') + DBManager::kFileName));
    m_device->clearRequests();
    Run next = startClient(false);
    next.queue->startUpload();
    ASSERT_TRUE(testkit::waitUntil([&] { return !next.queue->uploadArray().isEmpty(); }, kWaitMs))
        << "the queued task is listed";
    QStringList listed;
    for (const TaskElementPtr &t : next.queue->uploadArray()) listed << t.get()->taskName.value_or(QString());
    EXPECT_EQ(listed.join(u',').toStdString(), "queued.bin") << "the finished task is not queued again";
    const auto finished = next.engine->records()->query(TaskModel::FinishedUpload);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->size(), 1);
    const TaskElementPtr task = next.queue->uploadArray().first();
    next.runner->step();
    ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, kWaitMs));
    EXPECT_EQ(filesIn(folder, QString()).join(u',').toStdString(), "done.bin,queued.bin") << "each file once";
    EXPECT_TRUE(readBytes(folder + QStringLiteral("queued.bin")) == queued);
    EXPECT_EQ(uploadRequests(*m_device), 1) << "only the queued file is sent";
  }
}

}  // namespace

}  // namespace UploadResumeDemoDeviceTestFile
