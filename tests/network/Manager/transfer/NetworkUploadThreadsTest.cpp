// The upload queue with real threads everywhere: its own loop thread, pool
// jobs, one worker thread per started task and the store's thread, while the
// test thread reads the list and pauses and resumes everything. Meant for the
// ThreadSanitizer build; in the normal build it checks that every task ends
// exactly once.
#include "TransferFakes.h"

#include <gtest/gtest.h>

#include <thread>

using namespace transfertest;

namespace {

// Runs each job on a thread of its own; joins them all at destruction.
class ThreadExecutor {
 public:
  ~ThreadExecutor() { joinAll(); }
  TransferExecutor executor() {
    return [this](std::function<void()> job) {
      std::lock_guard g(m_mutex);
      m_threads.emplace_back(std::move(job));
    };
  }
  void joinAll() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard g(m_mutex);
        threads.swap(m_threads);
      }
      if (threads.empty()) return;
      for (auto &t : threads) t.join();
    }
  }

 private:
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
};

// A worker per started task, on its own thread: it starts, moves every byte
// and ends the task, as the chunk exchange does.
class ThreadedExchange : public UploadChunkExchange {
 public:
  explicit ThreadedExchange(NetworkUpload &queue) : m_queue(queue) {}
  ~ThreadedExchange() override { m_workers.joinAll(); }
  void beginUploadTaskElement(const TaskElementPtr &task) override {
    m_workers.executor()([this, task] {
      TaskState waiting = TaskState::Waiting;
      if (!task->taskState.compare_exchange_strong(waiting, TaskState::Running)) {
        task->workerActive = false;  // paused before this worker got going
        m_queue.setContinue(true);
        return;
      }
      task->failedReason = 0;
      m_queue.setContinue(false);
      for (const TransferElementPtr &file : task->transferArray()) {
        file->offset = file->fileInfo->fileLength;
        file->setPid(QStringLiteral("pid"));
        m_queue.records()->update(*file, TaskModel::Upload);
      }
      task->finishedLength = task->totalLength;
      if (m_queue.isRunning() && !task->isStopBreakPoint) m_queue.doCleanAssWithElement(task);
      task->workerActive = false;
      m_queue.setContinue(true);
    });
  }
  void cancelHttpSessions(const TaskElementPtr &) override {}
  void wakeWorkers(const TaskElementPtr &) override {}

 private:
  NetworkUpload &m_queue;
  ThreadExecutor m_workers;
};

TEST(NetworkUploadThreadsTest, EveryTaskEndsOnceWhileTheListIsReadAndSteered) {
  constexpr int kTasks = 12;
  StoreSandbox box;
  ThreadExecutor pool;
  std::shared_ptr<NetworkUpload> queue;
  {
    NetworkUpload::Services s;
    s.records = box.records;
    s.makeExchange = [](NetworkUpload &q) { return std::make_unique<ThreadedExchange>(q); };
    s.clock = std::make_shared<FakeTransferClock>();
    s.runner = std::make_unique<ThreadPassRunner>("upload-test", std::chrono::milliseconds(1));
    s.executor = pool.executor();
    s.limit = [] { return qint64(3); };
    s.deviceSerial = [] { return std::optional<QString>(QStringLiteral("SN-1")); };
    queue = std::make_shared<NetworkUpload>(2, false, std::move(s));
  }
  FileRecords files;
  for (int i = 0; i < kTasks; ++i) files << localFile(QStringLiteral("t%1").arg(i), 1000 + i);
  queue->setUploadFiles(files);
  queue->startUpload();

  // Steer while the workers run, then resume until every task has ended (or
  // one has ended twice).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int finished = 0;
  for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
    for (const TaskElementPtr &task : queue->uploadArray()) {
      (void)task->speed();
      (void)task->transferArray();
      (void)task->taskState.load();
    }
    if (round < 20 && round % 2 == 0) queue->stopAllUploadFiles();
    queue->resumeAllUploadFiles();
    queue->setContinue(true);
    // A task leaves the list and is recorded finished in one step: once the
    // list is empty every task has ended and the count is final, right or
    // wrong.
    const bool allEnded = queue->uploadArray().isEmpty();
    finished = int(box.records->query(TaskModel::FinishedUpload, LockRule::Wait)->size());
    if (allEnded || finished > kTasks) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(finished, kTasks);
  for (const TaskElementPtr &task : queue->uploadArray()) {
    ADD_FAILURE() << "left: " << qPrintable(task->taskName.value_or(QString())) << " state "
                  << int(task->taskState.load()) << " worker " << task->workerActive << " stop "
                  << task->isStopBreakPoint << " gate " << queue->isContinue() << " files "
                  << task->transferCount();
  }
  EXPECT_TRUE(queue->uploadArray().isEmpty());
  EXPECT_TRUE(box.records->query(TaskModel::Upload)->isEmpty());
  queue->clean();
  queue.reset();
  pool.joinAll();
}

}  // namespace
