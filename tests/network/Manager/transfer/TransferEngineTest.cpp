// The factory the manager facade gets its queues from.
#include "network/Manager/transfer/engine/TransferEngine.h"

#include "TransferFakes.h"

#include "network/API/streamcontroller/NetworkStreamController.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <thread>

using namespace transfertest;

namespace {

TEST(TransferEngineTest, MakesUploadAndDownloadQueuesOverOneStore) {
  StoreSandbox box;
  TransferEngine::Parts parts;
  parts.store = box.store;
  parts.scope = [&box] { return std::optional<RecordScope>(box.scope); };
  parts.makeUploadExchange = [](NetworkUpload &q) { return std::make_unique<FakeChunkExchange>(q); };
  parts.makeRunner = [] { return std::make_unique<ManualPassRunner>(); };
  parts.executor = inlineExecutor();
  TransferEngine engine(std::move(parts));

  const auto download = std::dynamic_pointer_cast<NetworkDownload>(engine.makeDownloadQueue(false));
  const auto safeDownload = engine.makeNetworkDownload(true);
  ASSERT_TRUE(download);
  EXPECT_FALSE(download->isSafeBox());
  EXPECT_TRUE(safeDownload->isSafeBox());
  EXPECT_FALSE(download->isRunning());
  const auto normal = engine.makeNetworkUpload(2, false);
  const auto safe = std::dynamic_pointer_cast<NetworkUpload>(engine.makeUploadQueue(2, true));
  ASSERT_TRUE(safe);
  EXPECT_EQ(normal->uploadModel(), 2);
  EXPECT_FALSE(normal->isRunning());
  EXPECT_TRUE(safe->isSafeBox());

  normal->setUploadFiles({localFile("n.jpg", 1)});
  safe->setUploadFiles({localFile("s.jpg", 1)});
  EXPECT_EQ(engine.records()->query(TaskModel::Upload)->size(), 1);
  EXPECT_EQ(engine.records()->query(TaskModel::SafeBoxUpload)->size(), 1);
  auto remote = localFile("d.jpg", 1);
  remote->fileType = QStringLiteral("pic");
  safeDownload->setDownloadFiles({remote});
  EXPECT_EQ(engine.records()->query(TaskModel::SafeBoxDownload)->size(), 1);
  EXPECT_TRUE(engine.records()->query(TaskModel::Download)->isEmpty());
}

// Adding files from the GUI thread never waits for the store: with the
// store's thread held busy, 1,000 files go into each queue through the
// queues' own interfaces, and each call returns while the store is still
// held. The records are written, in order, once the store is free again.
TEST(TransferEngineTest, AddingFilesNeverWaitsForABusyStore) {
  StoreSandbox box;
  TransferEngine::Parts parts;
  parts.store = box.store;
  parts.scope = [&box] { return std::optional<RecordScope>(box.scope); };
  parts.makeUploadExchange = [](NetworkUpload &q) { return std::make_unique<FakeChunkExchange>(q); };
  parts.makeRunner = [] { return std::make_unique<ManualPassRunner>(); };
  parts.executor = inlineExecutor();
  TransferEngine engine(std::move(parts));
  const std::shared_ptr<UploadQueue> upload = engine.makeUploadQueue(2, false);
  const std::shared_ptr<DownloadQueue> download = engine.makeDownloadQueue(false);
  FileRecords local, remote;
  for (int i = 0; i < 1000; ++i) {
    local << localFile(QStringLiteral("u%1.jpg").arg(i), 10);
    auto file = localFile(QStringLiteral("d%1.jpg").arg(i), 10, QStringLiteral("/tmp/dl"));
    file->fileType = QStringLiteral("pic");
    file->savePath = QStringLiteral("/tmp/dl/d%1.jpg").arg(i);
    remote << file;
  }

  // A second thread holds the store until it is told the calls returned; a
  // call that waited for the store would find it released first (the thread
  // gives up after a minute so that such a fault fails instead of hanging).
  std::mutex mutex;
  std::condition_variable wake;
  bool returned = false;
  bool released = false;
  bool holding = false;
  std::thread holder([&] {
    auto hold = box.store->holdForTesting();
    std::unique_lock lock(mutex);
    holding = true;
    wake.notify_all();
    wake.wait_for(lock, std::chrono::minutes(1), [&] { return returned; });
    released = true;
    hold.reset();
  });
  {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return holding; });
  }
  EXPECT_TRUE(upload->setUploadFiles(local));
  EXPECT_TRUE(download->setDownloadFiles(remote));
  {
    std::lock_guard g(mutex);
    EXPECT_FALSE(released) << "adding waited for the store";
    returned = true;
  }
  wake.notify_all();
  EXPECT_EQ(upload->taskCount(), 1000);
  EXPECT_EQ(download->taskCount(), 1000);
  EXPECT_EQ(upload->uploadArray().first()->taskName, QStringLiteral("u0.jpg"));
  holder.join();

  const auto uploads = engine.records()->query(TaskModel::Upload);
  const auto downloads = engine.records()->query(TaskModel::Download);
  ASSERT_TRUE(uploads && downloads);
  EXPECT_EQ(uploads->size(), 1000);
  EXPECT_EQ(downloads->size(), 1000);
  // A removal right after the add comes after its record: nothing is left.
  upload->setUploadFiles({localFile("late.jpg", 1)});
  upload->removeUploadFile(upload->uploadArray().last());
  EXPECT_EQ(engine.records()->query(TaskModel::Upload)->size(), 1000);
}

// A download row the store removes as lost (too bare to make its task
// again) takes its partial file with it: no task is left to resume it. A
// partial file no removed row named stays.
TEST(TransferEngineTest, APartialFileOfADownloadRowTheStoreRemovedGoesWithIt) {
  QTemporaryDir dir;
  const QString file = dir.filePath(DBManager::kFileName);
  {
    auto earlier = std::make_shared<DBManager>(file);
    earlier->flush();
  }
  const QString gone = dir.filePath("gone.bin"), kept = dir.filePath("kept.bin");
  {
    // An earlier build's salvage left a download row without its task, and
    // without the names it would take to make the task again.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const QByteArray insert =
        "INSERT INTO tb_transfer_records (filename, filepath, mode, task_uid) VALUES "
        "('gone.bin', '" +
        gone.toUtf8() + "', 0, 'vanished')";
    for (const char *sql : {insert.constData(), "PRAGMA user_version = 4"})
      EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  for (const QString &path : {gone, kept}) {
    QFile partial(NetworkStreamController::partialFilePath(path));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write("partial");
  }
  std::vector<qint64> lost;
  TransferEngine::Parts parts;
  parts.store = std::make_shared<DBManager>(file);
  parts.scope = [] { return std::optional<RecordScope>(RecordScope{"alice", "SN-1"}); };
  parts.executor = inlineExecutor();
  parts.onStoreDamage = [&lost](const StoreDamage &damage) { lost.push_back(damage.lostFiles); };
  TransferEngine engine(std::move(parts));
  EXPECT_TRUE(engine.records()->query(TaskModel::Download)->isEmpty());
  engine.records()->flush();
  EXPECT_EQ(lost, std::vector<qint64>{1});
  EXPECT_FALSE(QFile::exists(NetworkStreamController::partialFilePath(gone)));
  EXPECT_TRUE(QFile::exists(NetworkStreamController::partialFilePath(kept)));
}

TEST(TransferEngineTest, KeepsItsDatabaseInTheApplicationDataFolder) {
  const QString path = TransferEngine::defaultDatabasePath();
  EXPECT_TRUE(path.endsWith("/com.marvek.fermival/.db_drevan.db")) << qPrintable(path);
}

}  // namespace
