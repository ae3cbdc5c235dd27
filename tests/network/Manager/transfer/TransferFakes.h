#pragma once
// Fakes for the transfer engine's tests: a clock set by hand, a scheduler loop
// stepped by hand, executors, a chunk exchange that records what the queue
// asks and lets a test end tasks, and a store in a temporary folder.

#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/Manager/transfer/engine/TransferPassRunner.h"
#include "network/Manager/transfer/model/TransferClock.h"
#include "network/Manager/transfer/records/TransferRecords.h"
#include "network/Manager/transfer/upload/NetworkUpload.h"

#include <QTemporaryDir>

#include <deque>
#include <mutex>

namespace transfertest {

class FakeTransferClock : public TransferClock {
 public:
  explicit FakeTransferClock(QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)))
      : m_now(std::move(now)) {}
  QDateTime now() const override {
    std::lock_guard g(m_mutex);
    return m_now;
  }
  void set(QDateTime now) {
    std::lock_guard g(m_mutex);
    m_now = std::move(now);
  }

 private:
  mutable std::mutex m_mutex;
  QDateTime m_now;
};

// Runs a pass only when the test calls step().
class ManualPassRunner : public TransferPassRunner {
 public:
  void start(std::function<bool()> pass) override {
    std::lock_guard g(m_mutex);
    m_pass = std::move(pass);
    m_active = true;
    ++m_starts;
  }
  void stop() override {
    std::lock_guard g(m_mutex);
    m_active = false;
  }
  // One pass when the loop runs; false when it does not (any more).
  bool step() {
    std::function<bool()> pass;
    {
      std::lock_guard g(m_mutex);
      if (!m_active) return false;
      pass = m_pass;
    }
    const bool more = pass();
    std::lock_guard g(m_mutex);
    if (!more) m_active = false;
    return more;
  }
  bool active() const {
    std::lock_guard g(m_mutex);
    return m_active;
  }
  int starts() const {
    std::lock_guard g(m_mutex);
    return m_starts;
  }

 private:
  mutable std::mutex m_mutex;
  std::function<bool()> m_pass;
  bool m_active = false;
  int m_starts = 0;
};

// Keeps jobs until the test runs them.
class QueuedExecutor {
 public:
  TransferExecutor executor() {
    return [this](std::function<void()> job) {
      std::lock_guard g(m_mutex);
      m_jobs.push_back(std::move(job));
    };
  }
  int runAll() {
    int n = 0;
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard g(m_mutex);
        if (m_jobs.empty()) return n;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      job();
      ++n;
    }
  }

 private:
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_jobs;
};

inline TransferExecutor inlineExecutor() {
  return [](std::function<void()> job) { job(); };
}

// Does what a worker does at its start (task running, gate closed) and
// records every call; the test ends tasks with finish() or fail().
class FakeChunkExchange : public UploadChunkExchange {
 public:
  explicit FakeChunkExchange(NetworkUpload &queue) : m_queue(queue) {}

  void beginUploadTaskElement(const TaskElementPtr &task) override {
    TaskState waiting = TaskState::Waiting;
    if (!task->taskState.compare_exchange_strong(waiting, TaskState::Running)) {
      task->workerActive = false;
      return;
    }
    task->failedReason = 0;
    m_queue.setContinue(false);
    std::lock_guard g(m_mutex);
    m_begun.push_back(task);
  }
  void cancelHttpSessions(const TaskElementPtr &task) override {
    std::lock_guard g(m_mutex);
    m_cancelled.push_back(task);
  }
  void wakeWorkers(const TaskElementPtr &task) override {
    std::lock_guard g(m_mutex);
    m_woken.push_back(task);
  }

  // Every byte sent: the worker ends and the task ends.
  void finish(const TaskElementPtr &task) {
    task->finishedLength = task->totalLength;
    task->baseFinishedLength = task->totalLength;
    m_queue.doCleanAssWithElement(task);
    task->workerActive = false;
    m_queue.setContinue(true);
  }
  void fail(const TaskElementPtr &task) {
    task->taskState = TaskState::Failed;
    task->workerActive = false;
    m_queue.setContinue(true);
  }

  std::vector<TaskElementPtr> begun() const {
    std::lock_guard g(m_mutex);
    return m_begun;
  }
  std::vector<TaskElementPtr> cancelled() const {
    std::lock_guard g(m_mutex);
    return m_cancelled;
  }
  std::vector<TaskElementPtr> woken() const {
    std::lock_guard g(m_mutex);
    return m_woken;
  }

 private:
  NetworkUpload &m_queue;
  mutable std::mutex m_mutex;
  std::vector<TaskElementPtr> m_begun;
  std::vector<TaskElementPtr> m_cancelled;
  std::vector<TaskElementPtr> m_woken;
};

// A store in a temporary folder, scoped to one user and device.
struct StoreSandbox {
  QTemporaryDir dir;
  std::shared_ptr<DBManager> store = std::make_shared<DBManager>(dir.filePath(DBManager::kFileName));
  RecordScope scope{QStringLiteral("alice"), QStringLiteral("SN-1")};
  std::shared_ptr<TransferRecords> records =
      std::make_shared<TransferRecords>(store, [this] { return std::optional<RecordScope>(scope); });
};

// A local file handed to an upload queue.
inline FileAttributeInfoPtr localFile(const QString &name, qint64 length,
                                      const QString &folder = "/home/alice") {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = name;
  info->fullName = QStringLiteral("file:///tmp/") + name;
  info->fileType = QStringLiteral("coordinate");
  info->fileLength = length;
  info->savePath = folder;
  return info;
}

// One run of a client's downloads over a store file: an engine of the
// admin/SN scope, its normal download queue and that queue's pass runner.
struct DownloadClient {
  std::unique_ptr<TransferEngine> engine;
  std::shared_ptr<NetworkDownload> queue;
  ManualPassRunner *runner = nullptr;
};
inline DownloadClient startDownloadClient(const QString &storeFile, DeviceEndpointSource endpoint) {
  DownloadClient run;
  TransferEngine::Parts parts;
  parts.store = std::make_shared<DBManager>(storeFile);
  parts.scope = [] {
    return std::optional<RecordScope>(RecordScope{QStringLiteral("admin"), QStringLiteral("SN")});
  };
  parts.endpoint = std::move(endpoint);
  auto made = std::make_shared<ManualPassRunner *>(nullptr);
  parts.makeRunner = [made]() -> std::unique_ptr<TransferPassRunner> {
    auto runner = std::make_unique<ManualPassRunner>();
    *made = runner.get();
    return runner;
  };
  parts.executor = inlineExecutor();
  run.engine = std::make_unique<TransferEngine>(std::move(parts));
  run.queue = run.engine->makeNetworkDownload(false);
  run.runner = *made;
  return run;
}

}  // namespace transfertest
