// An upload that the client and the device both come back to: the client
// stopped in the middle of a file (its record one chunk behind what the
// device holds, as when the last answer was lost at quit), the demo device
// restarted meanwhile (as scripts/run.sh restarts it). The next run goes on
// from the device's offset with the same upload, the file arrives byte for
// byte, and nothing is left of it in the device's partial uploads. An empty
// file is made on the device by its one empty chunk.
#include "DemoDevice.h"
#include "TransferFakes.h"
#include "UploadTestKit.h"
#include "fakes/EventLoop.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/Manager/transfer/upload/NetworkUploadExchange.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace UploadResumeDemoDeviceTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

constexpr int kWaitMs = 60000;
constexpr qint64 kChunk = NetworkUploadExchange::kChunkBytes;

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
  // overwrite: the upload-override setting (none: the client's setting).
  Run startClient(std::optional<bool> overwrite = std::nullopt) {
    Run run;
    TransferEngine::Parts parts;
    if (overwrite) {
      parts.makeUploadExchange = [this,
                                  overwrite](NetworkUpload &queue) -> std::unique_ptr<UploadChunkExchange> {
        NetworkUploadExchange::Services s;
        s.endpoint = [this] { return std::optional<DeviceEndpoint>({m_device->baseUrl(), m_session}); };
        s.overwrite = [on = *overwrite] { return on; };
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

// The device stored the last chunk, and the client went away before it read
// the answer. The next run resumes with the upload's old identifier, which
// the device no longer knows (-42010): the client finds the whole file at
// its target and ends the task, so one byte-exact file results whatever the
// override setting, and nothing is sent again.
TEST_F(UploadResumeDemoDeviceTest, AnUploadStoppedAfterTheDeviceStoredItsLastChunkLeavesOneFile) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "override on" : "override off");
    const QString name = overwrite ? QStringLiteral("on.bin") : QStringLiteral("off.bin");
    const QByteArray bytes = patternBytes(2 * kChunk + 1000, overwrite ? 7 : 8);
    const QString path = m_dir.filePath(name);
    ASSERT_TRUE(writeBytes(path, bytes));
    demo::DemoFault hold;
    hold.holdStoredUpload = true;
    m_device->setFault(QStringLiteral("/drvapi/v1/file/upload"), hold);
    {
      Run first = startClient(overwrite);
      auto info = localFile(name, bytes.size(), QStringLiteral("/docs"));
      info->fullName = QStringLiteral("file://") + path;
      ASSERT_TRUE(first.queue->setUploadFiles({info}));
      first.queue->startUpload();
      first.runner->step();
      ASSERT_TRUE(testkit::waitUntil([&] { return m_device->stalledCount() == 1; }, kWaitMs));
      ASSERT_TRUE(QFileInfo::exists(m_config.root + QStringLiteral("/docs/") + name)) << "stored";
    }  // the client goes away before it reads the answer
    m_device->releaseStalled();
    m_device->clearFaults();
    m_device->clearRequests();

    Run second = startClient(overwrite);
    second.queue->startUpload();
    ASSERT_TRUE(testkit::waitUntil([&] { return second.queue->uploadArray().size() == 1; }, kWaitMs));
    const TaskElementPtr task = second.queue->uploadArray().first();
    second.runner->step();
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return !task->workerActive && task->taskState != TaskState::Running; }, kWaitMs));
    EXPECT_EQ(task->taskState, TaskState::Finished);
    EXPECT_TRUE(readBytes(m_config.root + QStringLiteral("/docs/") + name) == bytes) << "byte for byte";
    const QStringList copies =
        QDir(m_config.root + QStringLiteral("/docs")).entryList({name.chopped(4) + QStringLiteral("*")});
    EXPECT_EQ(copies, QStringList{name}) << "one file";
    int uploads = 0;
    for (const demo::DemoRequest &r : m_device->requests())
      uploads += r.path == QLatin1String("/drvapi/v1/file/upload");
    EXPECT_EQ(uploads, 1) << "the refused chunk alone: nothing sent again";
    EXPECT_TRUE(partials().isEmpty()) << partials().join(u',').toStdString();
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

}  // namespace

}  // namespace UploadResumeDemoDeviceTestFile
