// The factory the manager facade gets its queues from.
#include "network/Manager/transfer/engine/TransferEngine.h"

#include "TransferFakes.h"

#include <gtest/gtest.h>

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

TEST(TransferEngineTest, KeepsItsDatabaseInTheApplicationDataFolder) {
  const QString path = TransferEngine::defaultDatabasePath();
  EXPECT_TRUE(path.endsWith("/com.marvek.fermival/.db_drevan.db")) << qPrintable(path);
}

}  // namespace
