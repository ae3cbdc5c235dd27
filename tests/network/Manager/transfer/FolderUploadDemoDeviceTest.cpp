// A folder upload from the upload queue to the demo device: the folder task
// as the composition root hands it over (each file's device folder is the
// uploaded folder joined with the file's sub-folder; the client makes no
// folder), sent by the real chunk exchange on the queue's own loop. The device
// makes the folders: every file ends at its path. A folder upload whose target
// runs through a link, out of the root or into the closed safe box fails and
// makes nothing on the device or outside it.
#include "TransferFakes.h"
#include "UploadTestKit.h"
#include "fakes/EventLoop.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/Manager/transfer/upload/NetworkUploadExchange.h"
#include "tools/DemoDeviceHarness.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QUrl>

namespace FolderUploadDemoDeviceTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

constexpr int kWaitMs = 60000;

class FolderUploadDemoDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_FALSE(m_session.isEmpty());
    TransferEngine::Parts parts;
    parts.store = std::make_shared<DBManager>(m_dir.filePath(DBManager::kFileName));
    parts.scope = [] {
      return std::optional<RecordScope>({QStringLiteral("admin"), QStringLiteral("SN-1")});
    };
    parts.endpoint = [this] { return std::optional<DeviceEndpoint>({m_demo.device().baseUrl(), m_session}); };
    parts.makeRunner = [] {
      return std::make_unique<ThreadPassRunner>("upload-loop", std::chrono::milliseconds(20));
    };
    m_engine = std::make_unique<TransferEngine>(std::move(parts));
    m_upload = m_engine->makeNetworkUpload(2, false);
    m_upload->startUpload();
  }

  // The local folder uploaded into deviceFolder: a folder task with one
  // transfer per file below it, each to the device folder that mirrors its
  // local folder (as the upload command and the hand-over build it).
  TaskElementPtr uploadFolder(const QString &local, const QString &deviceFolder) {
    const QString name = QFileInfo(local).fileName();
    auto task = std::make_shared<TaskElement>();
    task->model = TaskModel::Upload;
    task->taskType = TaskType::Folder;
    task->taskName = name;
    task->savePath = deviceFolder + u'/' + name;
    task->devmac = QStringLiteral("SN-1");
    task->taskState = TaskState::Waiting;
    task->finishedLength = 0;
    task->baseFinishedLength = 0;
    task->isDeleted = false;
    task->setSpeed(kNoSpeedText);
    QList<TransferElementPtr> files;
    qint64 total = 0;
    QDirIterator it(local, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo info(it.next());
      const QString folder =
          deviceFolder + u'/' + QDir(QFileInfo(local).path()).relativeFilePath(info.absolutePath());
      auto record = std::make_shared<FileAttributeInfo>();
      record->fileName = info.fileName();
      record->fullName = QUrl::fromLocalFile(info.absoluteFilePath()).toString();
      record->fileType = QStringLiteral("coordinate");
      record->fileLength = info.size();
      record->savePath = folder;
      auto file = std::make_shared<TransferElement>();
      file->fileInfo = record;
      file->savePath = folder;
      file->model = TaskModel::Upload;
      file->currentTime = 1'700'000'000.0;
      file->task = task;
      files << file;
      total += info.size();
    }
    task->totalLength = total;
    task->totalFileNum = files.size();
    task->setTransferArray(files);
    m_upload->setUploadTaskFolder(task);
    return task;
  }
  // Waits for the task's end: finished or failed (or the wait's bound).
  static TaskState ended(const TaskElementPtr &task) {
    testkit::waitUntil(
        [&] {
          const TaskState state = task->taskState;
          return state == TaskState::Finished || state == TaskState::Failed;
        },
        kWaitMs);
    return task->taskState;
  }

  demotest::DemoDeviceHarness m_demo;
  QString m_session = m_demo.login();
  QTemporaryDir m_dir;
  std::unique_ptr<TransferEngine> m_engine;
  std::shared_ptr<NetworkUpload> m_upload;
};

TEST_F(FolderUploadDemoDeviceTest, EveryFileOfANestedFolderArrivesAtItsPath) {
  const QString pack = m_dir.filePath(QStringLiteral("pack"));
  const QByteArray inner("inner text\n");
  const QByteArray deep = patternBytes(NetworkUploadExchange::kChunkBytes + 3000, 11);  // two chunks
  ASSERT_TRUE(QDir().mkpath(pack + QStringLiteral("/子目录/更深")));
  ASSERT_TRUE(writeBytes(pack + QStringLiteral("/inner.txt"), inner));
  ASSERT_TRUE(writeBytes(pack + QStringLiteral("/子目录/deep.bin"), deep));
  ASSERT_TRUE(writeBytes(pack + QStringLiteral("/子目录/更深/last.txt"), "last\n"));

  const TaskElementPtr task = uploadFolder(pack, QStringLiteral("/docs"));
  EXPECT_EQ(ended(task), TaskState::Finished);
  const QString stored = m_demo.root() + QStringLiteral("/docs/pack");
  EXPECT_TRUE(readBytes(stored + QStringLiteral("/inner.txt")) == inner);
  EXPECT_TRUE(readBytes(stored + QStringLiteral("/子目录/deep.bin")) == deep);
  EXPECT_TRUE(readBytes(stored + QStringLiteral("/子目录/更深/last.txt")) == "last\n");
  const std::map<QString, qint64> expected{{stored + QStringLiteral("/inner.txt"), inner.size()},
                                           {stored + QStringLiteral("/子目录"), -1},
                                           {stored + QStringLiteral("/子目录/deep.bin"), deep.size()},
                                           {stored + QStringLiteral("/子目录/更深"), -1},
                                           {stored + QStringLiteral("/子目录/更深/last.txt"), 5}};
  EXPECT_EQ(demotest::snapshot(stored), expected) << "each file once, nothing else";
}

TEST_F(FolderUploadDemoDeviceTest, AFolderUploadTheDeviceRefusesFailsAndMakesNothing) {
  ASSERT_TRUE(
      QFile::link(m_demo.root() + QStringLiteral("/photos"), m_demo.root() + QStringLiteral("/docs/pics")));
  const QString pack = m_dir.filePath(QStringLiteral("pack"));
  ASSERT_TRUE(QDir().mkpath(pack + QStringLiteral("/子目录")));
  ASSERT_TRUE(writeBytes(pack + QStringLiteral("/子目录/deep.bin"), "deep"));
  struct Case {
    const char *name;
    QString deviceFolder;
  };
  const std::vector<Case> cases = {{"through a link inside the root", QStringLiteral("/docs/pics")},
                                   {"through a link out of the root", QStringLiteral("/escape")},
                                   {"into the closed safe box", QStringLiteral("/.SafeBox")}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = std::pair(demotest::snapshot(m_demo.root()), demotest::snapshot(m_demo.outside()));
    const TaskElementPtr task = uploadFolder(pack, c.deviceFolder);
    EXPECT_EQ(ended(task), TaskState::Failed);
    // Failed for the device's refusal of the folder, not for another reason.
    EXPECT_TRUE(task->failedMessage().value_or(QString()).contains(QStringLiteral("（-40003）")))
        << task->failedMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(before == std::pair(demotest::snapshot(m_demo.root()), demotest::snapshot(m_demo.outside())))
        << "nothing made on the device or outside it";
  }
}

}  // namespace

}  // namespace FolderUploadDemoDeviceTestFile
