// The download queue against a real nginx: 20 MiB checkpoints, byte-exact
// results and a folder task of three files.
#include "NginxDevice.h"

#include <gtest/gtest.h>

namespace NetworkDownloadRealPeerTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The server is declared before the bench, so the bench goes first at the end of a test: its
// destructor waits for queues still alive while nginx can still answer them.
class NetworkDownloadRealPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing nginx fails the test instead of skipping it, and a fatal failure in SetUp keeps
    // the test body from running with no bench.
    ASSERT_TRUE(testkit::NginxServer::available()) << "nginx is not installed (scripts/deps.sh installs it)";
    ASSERT_TRUE(m_device.start()) << m_device.lastError().toStdString();
    m_bench = std::make_unique<DownloadBench>(m_device.baseUrl());
  }

  // True for a failed end too, so a broken download ends the wait at once instead of after 60 s;
  // callers check for Finished themselves.
  static bool finished(const TaskElementPtr &task) {
    return DownloadBench::waitFor(
        [&] {
          const TaskState s = task->taskState;
          return s == TaskState::Finished || s == TaskState::Failed;
        },
        60000);
  }

  NginxDevice m_device;
  std::unique_ptr<DownloadBench> m_bench;
};

// 50 MiB passes the 20 and 40 MiB checkpoints, but no other task waits for a place, so the
// download never steps back. The single "-" is one request logged without a Range header.
TEST_F(NetworkDownloadRealPeerTest, ALoneDownloadGoesOnPastCheckpointsInOneRequest) {
  const QByteArray content = patternBytes(50 * kMiB, 11);
  ASSERT_TRUE(m_device.put("/big.bin", content));
  auto queue = m_bench->makeQueue();
  queue->setDownloadFiles({m_bench->remoteFile("/big.bin", content.size(), "big.bin")});
  queue->startDownload();
  m_bench->pass();
  // Taken before the wait, because a finished task leaves the queue's list.
  const TaskElementPtr task = queue->downloadArray().first();
  ASSERT_TRUE(finished(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  EXPECT_EQ(m_device.ranges(), QStringList({"-"}));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 50 MiB arrays.
  EXPECT_TRUE(readBytes(m_bench->root() + "/big.bin") == content);
}

TEST_F(NetworkDownloadRealPeerTest, CheckpointsMakeWayForAWaitingTaskAndResumeByteExact) {
  // One place: at each checkpoint the running download steps back and queues
  // again; being first in the list it is started again from its partial file.
  const QByteArray content = patternBytes(50 * kMiB, 12);
  ASSERT_TRUE(m_device.put("/big.bin", content));
  ASSERT_TRUE(m_device.put("/small.bin", "small"));
  // With a single place small.bin has to wait, which gives big.bin a reason to step back.
  m_bench->limit = 1;
  auto queue = m_bench->makeQueue();
  queue->setDownloadFiles({m_bench->remoteFile("/big.bin", content.size(), "big.bin"),
                           m_bench->remoteFile("/small.bin", 5, "small.bin")});
  queue->startDownload();
  const auto tasks = queue->downloadArray();
  // Each pass starts big.bin once more, and the wait ends when it leaves Running, at a checkpoint
  // or at its end. Three passes should do; the bound of 20 stops a download that never finishes.
  for (int i = 0; i < 20 && tasks[0]->taskState != TaskState::Finished; ++i) {
    m_bench->pass();
    ASSERT_TRUE(DownloadBench::waitFor([&] { return tasks[0]->taskState != TaskState::Running; }, 60000));
  }
  ASSERT_EQ(tasks[0]->taskState, TaskState::Finished);
  EXPECT_TRUE(readBytes(m_bench->root() + "/big.bin") == content);
  // Read before the pass that starts small.bin, so the log holds the requests for big.bin alone.
  const QStringList ranges = m_device.ranges();
  ASSERT_EQ(ranges.size(), 3);
  EXPECT_EQ(ranges[0], "-");
  // Each later run continues from the partial file: past a 20 MiB checkpoint.
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(ranges[i].startsWith("bytes=")) << ranges[i].toStdString();
    // Cuts "bytes=" and the final dash: "bytes=20971600-" gives 20971600, just past 20 MiB
    // (20971520).
    const qint64 from = ranges[i].mid(6).chopped(1).toLongLong();
    EXPECT_GT(from, i * 20 * kMiB);
    EXPECT_LT(from, content.size());
  }
  // The place is free only now, so small.bin needs a pass of its own to start.
  m_bench->pass();
  ASSERT_TRUE(finished(tasks[1]));
  EXPECT_EQ(readBytes(m_bench->root() + "/small.bin"), "small");
}

TEST_F(NetworkDownloadRealPeerTest, AFolderOfThreeFilesEndsAsOneFinishedTask) {
  const QList<QByteArray> contents = {patternBytes(3 * kMiB, 1), patternBytes(1, 2),
                                      patternBytes(kMiB + 7, 3)};
  auto task = std::make_shared<TaskElement>();
  task->taskName = QStringLiteral("album");
  task->savePath = m_bench->root() + "/album";
  task->model = TaskModel::Download;
  task->taskState = TaskState::Waiting;
  QList<TransferElementPtr> files;
  qint64 total = 0;
  for (int i = 0; i < 3; ++i) {
    const QString devicePath = QStringLiteral("/album/%1.bin").arg(i);
    ASSERT_TRUE(m_device.put(devicePath, contents[i]));
    auto file = std::make_shared<TransferElement>();
    file->fileInfo =
        m_bench->remoteFile(devicePath, contents[i].size(), QStringLiteral("album/%1.bin").arg(i));
    file->savePath = file->fileInfo->savePath;
    file->task = task;
    files << file;
    total += contents[i].size();
  }
  // The sum of the three sizes, 3145728 + 1 + 1048583 = 4194312, which baseFinishedLength must
  // reach at the end.
  task->totalLength = total;
  task->setTransferArray(files);
  auto queue = m_bench->makeQueue();
  ASSERT_TRUE(queue->setDownloadTaskFolder(task));
  // The folder and its three file records are in the store before the loop has run.
  EXPECT_EQ(m_bench->box.records->query(TaskModel::Download)->first()->transferArray().size(), 3);
  queue->startDownload();
  // One pass is enough: the queue goes through the folder's files without being stepped again.
  m_bench->pass();
  ASSERT_TRUE(finished(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(readBytes(m_bench->root() + QStringLiteral("/album/%1.bin").arg(i)) == contents[i]) << i;
  EXPECT_EQ(task->baseFinishedLength, total);
  // The end moves the record: gone from the downloads, listed once among the finished ones.
  EXPECT_TRUE(m_bench->box.records->query(TaskModel::Download)->isEmpty());
  const auto done = m_bench->box.records->query(TaskModel::FinishedDownload);
  ASSERT_EQ(done->size(), 1);
  EXPECT_EQ(done->first()->taskName, QStringLiteral("album"));
  // One request per file, with nothing fetched twice.
  EXPECT_EQ(m_device.accessLog().size(), 3);
}

}  // namespace

}  // namespace NetworkDownloadRealPeerTestFile
