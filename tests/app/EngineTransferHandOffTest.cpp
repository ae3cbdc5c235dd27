// The file commands' hand-over to the transfer engine's own queues: each task
// lands in the queue of its space (normal or safe box) as the queue expects
// it, and a facade without engine queues takes nothing.
#include "app/EngineTransferHandOff.h"

#include "db/DBManager.h"
#include "fakes/FakeTransferQueues.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/transfer/TransferFakes.h"
#include "network/Manager/transfer/engine/TransferEngine.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

namespace {

using transfertest::inlineExecutor;
using transfertest::ManualPassRunner;

// Puts a real TransferEngine, with its store in a temporary folder, behind a facade holding four
// engine queues: download and upload, each for the normal space and the safe box. The tests pass
// files and folders to the hand-off, which reaches the queues through the facade, and then read
// the tasks back from those queues. No test starts a pass, so tasks can be inspected as they were
// queued. Entries made here all lie under /docs, whatever their save path.
FileAttributeInfoPtr entry(const QString &name, qint64 length, const QString &savePath) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = name;
  info->fullName = QStringLiteral("/docs/") + name;
  info->fileLength = length;
  info->savePath = savePath;
  info->fileType = QStringLiteral("txt");
  return info;
}

class EngineTransferHandOffTest : public ::testing::Test {
 protected:
  // Installs the engine's queues on the facade the hand-off already refers to; the flag passed to
  // each maker, true for the safe box, must agree with the setter it is given to.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    TransferEngine::Parts parts;
    parts.store = std::make_shared<DBManager>(m_dir.filePath(QStringLiteral("store.db")));
    // A fixed account and device, so all records of a test belong to one scope.
    parts.scope = [] {
      return std::optional<RecordScope>({QStringLiteral("alice"), QStringLiteral("SN-1")});
    };
    parts.makeRunner = [] { return std::make_unique<ManualPassRunner>(); };
    parts.executor = inlineExecutor();
    m_engine = std::make_unique<TransferEngine>(std::move(parts));
    m_facade->setDownloadHandler(m_engine->makeNetworkDownload(false));
    m_facade->setSafeboxDownloadHandler(m_engine->makeNetworkDownload(true));
    m_facade->setUploadHandler(m_engine->makeNetworkUpload(2, false));
    m_facade->setSafeboxUploadHandler(m_engine->makeNetworkUpload(2, true));
  }

  // Works only while the facade holds the engine's own queue for that space: with another kind of
  // queue the cast gives null, which is then dereferenced.
  QList<TaskElementPtr> downloads(bool safeBox) const {
    return std::dynamic_pointer_cast<NetworkDownload>(safeBox ? m_facade->safeboxDownloadHandler()
                                                              : m_facade->downloadHandler())
        ->downloadArray();
  }
  QList<TaskElementPtr> uploads(bool safeBox) const {
    return std::dynamic_pointer_cast<NetworkUpload>(safeBox ? m_facade->safeboxUploadHandler()
                                                            : m_facade->uploadHandler())
        ->uploadArray();
  }

  // Declared first and so removed last, after the engine that keeps its database file in this
  // folder.
  QTemporaryDir m_dir;
  std::unique_ptr<TransferEngine> m_engine;
  std::shared_ptr<DRVNetworkManager> m_facade = std::make_shared<DRVNetworkManager>();
  // The getter captures the fixture and returns the same facade object throughout, so handlers set
  // later are seen through it.
  EngineTransferHandOff m_handOff{[this] { return m_facade; }};
};

TEST_F(EngineTransferHandOffTest, EachHandOverLandsInTheQueueOfItsSpace) {
  // Both rounds share one fixture, so the normal queues are still filled when the safe box is
  // tried.
  for (const bool safeBox : {false, true}) {
    SCOPED_TRACE(safeBox ? "safe box" : "normal");
    m_handOff.queueDownloadFiles(safeBox,
                                 {entry("a.txt", 5, "/tmp/dl/a.txt"), entry("b.txt", 7, "/tmp/dl/b.txt")});
    // For an upload the save path is the target folder on the device, while for the downloads
    // above it is the full local file path.
    m_handOff.queueUploadFiles(safeBox, {entry("c.txt", 9, "/docs")});
    ASSERT_EQ(downloads(safeBox).size(), 2);
    ASSERT_EQ(uploads(safeBox).size(), 1);
    // In the first round the safe box is still empty, giving 0; in the second the normal queue
    // keeps its 2 from the first.
    EXPECT_EQ(downloads(!safeBox).size(), safeBox ? 2 : 0) << "the other space's queue is untouched";
    // What the home screen's transfer dot counts.
    EXPECT_EQ((safeBox ? m_facade->safeboxDownloadHandler() : m_facade->downloadHandler())->taskCount(), 2);
    EXPECT_EQ((safeBox ? m_facade->safeboxUploadHandler() : m_facade->uploadHandler())->taskCount(), 1);
    const TaskElementPtr down = downloads(safeBox).first();
    EXPECT_EQ(down->model, downloadModel(safeBox));
    EXPECT_EQ(down->savePath, QStringLiteral("/tmp/dl/a.txt"));
    EXPECT_EQ(down->taskState.load(), TaskState::Waiting);
    const TaskElementPtr up = uploads(safeBox).first();
    EXPECT_EQ(up->model, uploadModel(safeBox));
    EXPECT_EQ(up->totalLength, 9);
  }
}

TEST_F(EngineTransferHandOffTest, AFolderBecomesOneWaitingFolderTaskWithATransferPerFile) {
  DownloadFolderTask folder;
  folder.taskName = QStringLiteral("tree");
  folder.savePath = QStringLiteral("/tmp/dl/tree");
  folder.devmac = QStringLiteral("SN-1");
  folder.totalLength = 9;
  folder.totalFileNum = 2;
  // Each file comes with its own destination, so mid.txt keeps its subfolder "a" under the tree.
  folder.files = {{entry("top.txt", 5, "/tmp/dl/tree/top.txt"), QStringLiteral("/tmp/dl/tree/top.txt")},
                  {entry("mid.txt", 4, "/tmp/dl/tree/a/mid.txt"), QStringLiteral("/tmp/dl/tree/a/mid.txt")}};
  m_handOff.queueDownloadFolder(true, folder);
  ASSERT_EQ(downloads(true).size(), 1);
  EXPECT_TRUE(downloads(false).isEmpty());
  const TaskElementPtr task = downloads(true).first();
  EXPECT_EQ(task->taskType, TaskType::Folder);
  EXPECT_EQ(task->model, TaskModel::SafeBoxDownload);
  EXPECT_TRUE(task->isSafeBox);
  EXPECT_EQ(task->taskState.load(), TaskState::Waiting);
  EXPECT_EQ(task->finishedLength.load(), 0);
  EXPECT_EQ(task->taskName, QStringLiteral("tree"));
  EXPECT_EQ(task->savePath, QStringLiteral("/tmp/dl/tree"));
  EXPECT_EQ(task->devmac, QStringLiteral("SN-1"));
  EXPECT_EQ(task->totalLength, 9);
  EXPECT_EQ(task->totalFileNum, 2);
  const QList<TransferElementPtr> files = task->transferArray();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[1]->savePath, QStringLiteral("/tmp/dl/tree/a/mid.txt"));
  EXPECT_EQ(files[1]->fileInfo->fileName, QStringLiteral("mid.txt"));
  EXPECT_EQ(files[1]->model, TaskModel::SafeBoxDownload);
  // The link back to the folder task is weak, so it has to be locked; a strong one would make task
  // and files keep each other alive.
  EXPECT_EQ(files[1]->task.lock(), task);

  UploadFolderTask up;
  up.taskName = QStringLiteral("album");
  up.savePath = QStringLiteral("/photos/album");
  up.totalLength = 12;
  // Three entries, the middle one without a file record. The last number of each entry is expected
  // back as the transfer's currentTime.
  up.files = {{entry("1.jpg", 5, QString()), QStringLiteral("/photos/album"), 100},
              {nullptr, QStringLiteral("/photos/album"), 100},
              {entry("2.jpg", 7, QString()), QStringLiteral("/photos/album/sub"), 101}};
  m_handOff.queueUploadFolder(false, up);
  ASSERT_EQ(uploads(false).size(), 1);
  const TaskElementPtr upTask = uploads(false).first();
  EXPECT_EQ(upTask->taskType, TaskType::Folder);
  EXPECT_EQ(upTask->model, TaskModel::Upload);
  // Taken from the folder's own totalLength, which here equals 5 + 7.
  EXPECT_EQ(upTask->totalLength, 12) << "the exact byte total the walk measured";
  // The count was not set above: it comes from the entries, three less the empty one.
  EXPECT_EQ(upTask->totalFileNum, 2) << "an empty record is not a file";
  ASSERT_EQ(upTask->transferCount(), 2);
  // Index 1 is 2.jpg, because the empty entry leaves no gap in the list.
  EXPECT_EQ(upTask->transferArray()[1]->savePath, QStringLiteral("/photos/album/sub"));
  EXPECT_DOUBLE_EQ(upTask->transferArray()[1]->currentTime.load(), 101);
}

TEST_F(EngineTransferHandOffTest, QueuesThatAreNotTheEnginesTakeNothing) {
  // Recording queues stand in for the engine: the hand-over finds no engine queue.
  auto log = std::make_shared<testkit::TransferCallLog>();
  testkit::FakeTransferQueueFactory fakes(log);
  // Only the two normal queues are replaced; the safe-box ones stay the engine's, which the last
  // checks of this test depend on.
  m_facade->setDownloadHandler(fakes.makeDownloadQueue(false));
  m_facade->setUploadHandler(fakes.makeUploadQueue(2, false));
  // Drops anything logged while the queues were made and installed, so an entry found later can
  // only come from a hand-over.
  log->clear();
  m_handOff.queueDownloadFiles(false, {entry("a.txt", 1, "/tmp/a.txt")});
  m_handOff.queueUploadFolder(false, UploadFolderTask{});
  EXPECT_TRUE(log->entries().isEmpty());
  // No facade at all.
  EngineTransferHandOff none([] { return std::shared_ptr<DRVNetworkManager>(); });
  // With a null facade both calls must simply return.
  none.queueDownloadFolder(true, DownloadFolderTask{});
  none.queueUploadFiles(true, {entry("a.txt", 1, "/docs")});
  // Read through the fixture's facade, whose safe-box queues are still the engine's, so the casts
  // in these helpers hold.
  EXPECT_TRUE(downloads(true).isEmpty());
  EXPECT_TRUE(uploads(true).isEmpty());
}

}  // namespace
