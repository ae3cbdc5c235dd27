#pragma once
// NetworkUpload: an upload queue, one for the normal spaces and one for the
// safe box. It holds the user's upload tasks in the order they were added,
// starts waiting tasks from a scheduler loop (one pass per second) up to the
// limit of the client settings, offers pause, resume and removal of one or of
// every task and the emptying of the whole queue, and keeps its tasks in the
// record store: unfinished tasks when they are added (and loaded back at the
// queue's first start), finished ones when they end. Moving the files is its
// chunk exchange's work (UploadChunkExchange).
//
// Start gate (isContinue): the loop starts waiting tasks only while it is
// open; a file's worker closes it when it starts and it reopens when a worker
// ends, fails or is paused, when a task ends or is resumed, and by the loop
// itself once every listed task waits.
//
// Ownership: made with std::make_shared (background jobs hold it weakly). It
// owns its exchange and its loop; the destructor stops the loop first.
//
// Threading: every operation may be called from any thread. The task list is
// guarded by the queue's lock (recursive); the lists read it through
// uploadArray(), a copy taken under that lock. Store calls made under the
// lock take the store after it (queue lock first, always).

#include "network/Manager/transfer/UploadQueue.h"
#include "network/Manager/transfer/engine/ListedTasks.h"
#include "network/Manager/transfer/engine/TransferPassRunner.h"
#include "network/Manager/transfer/model/TransferClock.h"
#include "network/Manager/transfer/records/TransferRecords.h"
#include "network/Manager/transfer/upload/UploadChunkExchange.h"

#include <atomic>
#include <memory>
#include <mutex>

class NetworkUpload : public UploadQueue, public std::enable_shared_from_this<NetworkUpload> {
 public:
  struct Services {
    std::shared_ptr<TransferRecords> records;
    std::function<std::unique_ptr<UploadChunkExchange>(NetworkUpload &queue)> makeExchange;
    std::shared_ptr<const TransferClock> clock;            // default: the system clock
    std::unique_ptr<TransferPassRunner> runner;            // default: a 1 s thread loop
    TransferExecutor executor;                             // default: Qt's global pool
    std::function<qint64()> limit;                         // default: the upload concurrency setting
    std::function<std::optional<QString>()> deviceSerial;  // default: the current session's serial number
  };

  // uploadModel 2 makes the queue keep its tasks in the store.
  NetworkUpload(qint64 uploadModel, bool isSafeBox, Services services);
  ~NetworkUpload() override;

  // UploadQueue
  // One new waiting file task per file, listed at once; their records are
  // queued to the store without waiting for it.
  bool setUploadFiles(const FileRecords &files) override;
  // Queues a folder task built whole by the file browser (on a pool thread).
  bool setUploadTaskFolder(const TaskElementPtr &task) override;
  void startUpload() override;
  void stopAllUploadFiles() override;
  void clean() override;
  void clearList() override;
  QList<TaskElementPtr> uploadArray() const override;
  qint64 taskCount() const override;
  std::shared_ptr<TransferHistory> history() const override { return m_records; }
  void setFinishedListener(FinishedListener listener) override;
  // The device folders a finished task changed (see UploadQueue).
  static QStringList changedFolders(const TaskElement &task);

  // Starts a waiting task's current file (only one still listed and
  // waiting); a task without files is finished at once.
  void beginRequest(const TaskElementPtr &task);
  // Ends a task after its last file: finished, or failed when bytes are
  // missing. Only a listed, running task that is not paused ends, once.
  void doCleanAssWithElement(const TaskElementPtr &task);
  void saveFinishedFileWithElement(const TaskElementPtr &task, const QString &time, TaskModel model);
  void removeUploadFile(const TaskElementPtr &task) override;
  // Removes the task at that index; nothing for an index outside the list.
  void removeUploadFileWithRow(qint32 row);
  // Removes every task and deletes the queue's unfinished records.
  void removeAllUploadFiles() override;
  // Pauses one task: stop flag, paused, its workers woken.
  void stopUploadFile(const TaskElementPtr &task) override;
  void resumeUploadFile(const TaskElementPtr &task) override;
  // Resumes every task but those running with a worker (they keep it).
  void resumeAllUploadFiles() override;

  // One pass of the scheduler loop; false once the queue has stopped.
  bool runPass();

  qint64 uploadModel() const { return m_uploadModel; }
  bool isSafeBox() const { return m_isSafeBox; }
  bool isRunning() const { return m_isRunning; }
  bool isContinue() const { return m_isContinue; }
  void setContinue(bool open) { m_isContinue = open; }
  bool isAlreadyLoadRecords() const { return m_isAlreadyLoadRecords; }
  const std::shared_ptr<TransferRecords> &records() const { return m_records; }
  const TransferClock &clock() const { return *m_clock; }
  std::shared_ptr<NetworkUploadDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<NetworkUploadDelegate> &delegate);

 private:
  void loadRecords();
  // Takes the task out of the list (ending its transfer when it runs);
  // under the queue lock. The records are the caller's.
  void dropFromList(const TaskElementPtr &task);
  void emptyList();
  // A retried task is no longer one whose record was made again.
  void forgetRebuilt(TaskElement &task);
  bool keepsRecords() const { return m_uploadModel == 2; }
  TaskModel taskModel() const { return ::uploadModel(m_isSafeBox); }

  const qint64 m_uploadModel;
  const bool m_isSafeBox;
  std::shared_ptr<TransferRecords> m_records;
  std::shared_ptr<const TransferClock> m_clock;
  TransferExecutor m_executor;
  std::function<qint64()> m_limit;
  std::function<std::optional<QString>()> m_deviceSerial;

  mutable std::recursive_mutex m_mutex;  // the queue lock: guards m_tasks and m_delegate
  ListedTasks m_tasks;
  std::weak_ptr<NetworkUploadDelegate> m_delegate;
  std::shared_ptr<const FinishedListener> m_finished;  // under the queue lock

  std::atomic<bool> m_isRunning{false};
  std::atomic<bool> m_isContinue{true};
  std::atomic<bool> m_isAlreadyLoadRecords{false};
  std::atomic<bool> m_loopStarted{false};

  std::unique_ptr<UploadChunkExchange> m_exchange;
  std::unique_ptr<TransferPassRunner> m_runner;  // stopped first in the destructor
};
