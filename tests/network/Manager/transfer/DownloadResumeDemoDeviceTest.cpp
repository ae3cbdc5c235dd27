// A download that the client comes back to after the file changed on the
// device: the client went away in the middle of the file (its partial file
// and its store left behind), the file was replaced on the demo device (which
// answers a resume with its ETag and Last-Modified and ignores If-Range),
// and the next run of the client resumes from its store. The result is the
// device's file as it is now, whole and byte for byte: never the old first
// bytes joined to the new file's tail.
#include "TransferFakes.h"
#include "UploadTestKit.h"
#include "fakes/EventLoop.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "tools/DemoDeviceHarness.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DownloadResumeDemoDeviceTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

constexpr int kWaitMs = 60000;
constexpr qint64 kMiB = 1024 * 1024;
const QString kDownloadPath = QStringLiteral("/drvapi/file/download");

class DownloadResumeDemoDeviceTest : public ::testing::Test {
 protected:
  // One run of the client: an engine over the store file, its download queue.
  using Run = DownloadClient;
  Run startClient() {
    return startDownloadClient(m_dir.filePath(DBManager::kFileName), [this] {
      return std::optional<DeviceEndpoint>({m_demo.device().baseUrl(), m_session});
    });
  }

  // Writes the device's file with the given modification time (a later
  // version of a file is written later).
  void putOnDevice(const QString &devicePath, const QByteArray &bytes, const QDateTime &modified) {
    const QString local = m_demo.root() + devicePath;
    ASSERT_TRUE(writeBytes(local, bytes));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
  }

  QString destination(const QString &name) const { return m_dir.filePath(QStringLiteral("dl/") + name); }

  QTemporaryDir m_dir;
  demotest::DemoDeviceHarness m_demo;
  QString m_session = m_demo.login();
};

TEST_F(DownloadResumeDemoDeviceTest, AFileChangedBetweenTheStopAndTheResumeArrivesAsItIsNow) {
  const qint64 size = 3 * kMiB + 123;
  const qint64 held = kMiB;  // what the first run wrote before it went away
  const QByteArray original = patternBytes(size, 1);
  struct Case {
    const char *name;
    QByteArray now;  // the device's file at the resume
    bool changed;
  };
  const std::vector<Case> cases = {
      {"unchanged", original, false},
      {"replaced by a file of the same size", patternBytes(size, 2), true},
      {"replaced by a larger file", patternBytes(size + 2 * kMiB, 3), true},
      {"replaced by a smaller file that is longer than the bytes held", patternBytes(2 * kMiB, 4), true},
      {"replaced by a file shorter than the bytes held", patternBytes(kMiB / 2, 5), true},
  };
  const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-3600);
  ASSERT_FALSE(m_session.isEmpty());
  ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("dl"))));
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QStringLiteral("f%1.bin").arg(index++);
    const QString devicePath = QStringLiteral("/docs/") + name;
    putOnDevice(devicePath, original, first);
    demo::DemoFault stall;
    stall.stallAfterBytes = held;
    m_demo.device().setFault(kDownloadPath, stall);
    {
      Run run = startClient();
      auto info = std::make_shared<FileAttributeInfo>();
      info->fileName = name;
      info->fullName = devicePath;
      info->fileType = QStringLiteral("default");
      info->fileLength = size;
      info->savePath = destination(name);
      ASSERT_TRUE(run.queue->setDownloadFiles({info}));
      run.queue->startDownload();
      run.runner->step();
      const QString partial = NetworkStreamController::partialFilePath(destination(name));
      ASSERT_TRUE(testkit::waitUntil(
          [&] { return m_demo.device().stalledCount() == 1 && QFileInfo(partial).size() == held; }, kWaitMs));
    }  // the client goes away in the middle of the file
    m_demo.device().releaseStalled();
    m_demo.device().clearFaults();
    if (c.changed) putOnDevice(devicePath, c.now, first.addSecs(60));
    m_demo.device().clearRequests();

    Run run = startClient();
    run.queue->startDownload();
    ASSERT_EQ(run.queue->downloadArray().size(), 1);
    const TaskElementPtr task = run.queue->downloadArray().first();
    run.runner->step();
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          const TaskState s = task->taskState;
          return s == TaskState::Finished || s == TaskState::Failed;
        },
        kWaitMs));
    EXPECT_EQ(task->taskState, TaskState::Finished);
    EXPECT_TRUE(readBytes(destination(name)) == c.now) << "the device's file as it is now, whole";
    EXPECT_FALSE(QFile::exists(NetworkStreamController::partialFilePath(destination(name))));
    QStringList ranges;
    for (const demo::DemoRequest &r : m_demo.device().requests())
      if (r.path == kDownloadPath) ranges << r.range;
    ASSERT_FALSE(ranges.isEmpty());
    EXPECT_EQ(ranges.first(), QStringLiteral("bytes=%1-").arg(held)) << "the resume asks for the rest";
    if (!c.changed) EXPECT_EQ(ranges.size(), 1) << "the same version goes on from the bytes held";
  }
}

}  // namespace

}  // namespace DownloadResumeDemoDeviceTestFile
