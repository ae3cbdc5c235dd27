#pragma once
// NetworkDownload: a download queue, one for the normal spaces and one for the
// safe box. It holds the user's download tasks (one file, or every file of a
// folder) in the order they were added, starts waiting tasks from a scheduler
// loop (one pass per second) up to the limit of the client settings, and
// fetches each task's current file with one ranged request of the HTTP
// exchange into a partial file beside its destination, so a paused, failed or
// restarted download continues from the partial file's size. Tasks are kept
// in the record store while unfinished and recorded as finished when done.
//
// Every 20 MiB the exchange reports a checkpoint: the file's progress is
// written to the store, and when another task of the queue waits for a free
// place the request stops and the task queues again behind it; otherwise the
// request simply goes on (a lone download is never held to 20 MiB a pass).
//
// A destination must be a plain path: a component that is empty, "." or
// "..", or a NUL, fails the task before anything is written; with a download
// root set, the destination must also lie under it. A failed request (an
// HTTP 404 included) fails the task and leaves its partial file for a resume;
// the destination is replaced only by a whole file.
//
// Ownership: made with std::make_shared (callbacks hold it weakly); the
// destructor stops the loop and every request.
//
// Threading: every operation may be called from any thread. Requests run on
// the main thread's event loop, which delivers their progress and ends. The
// task list is guarded by the queue's lock (recursive); downloadArray() is a
// copy taken under it. Lock order: the queue's lock, then the store.

#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/engine/TransferPassRunner.h"
#include "network/Manager/transfer/model/DeviceEndpoint.h"
#include "network/Manager/transfer/model/TransferClock.h"
#include "network/Manager/transfer/records/TransferRecords.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

class NetworkDownloadDelegate {
 public:
  virtual ~NetworkDownloadDelegate() = default;
  virtual void downloadProgress(float, const QString &) {}
  virtual void downloadCompletion() {}
  virtual void downloadFailed() {}
};

class NetworkDownload : public DownloadQueue, public std::enable_shared_from_this<NetworkDownload> {
 public:
  static constexpr int kSpeedWindow = 5;

  struct Services {
    std::shared_ptr<TransferRecords> records;
    std::shared_ptr<const TransferClock> clock;            // default: the system clock
    std::unique_ptr<TransferPassRunner> runner;            // default: a 1 s thread loop
    TransferExecutor executor;                             // default: Qt's global pool
    std::function<qint64()> limit;                         // default: the download concurrency setting
    std::function<std::optional<QString>()> deviceSerial;  // default: the current session's serial number
    DeviceEndpointSource endpoint;                         // default: the current session
    std::function<NetworkStreamController::Ptr()> makeController;  // default: a download session
    QString downloadRoot;  // when set, every destination must lie under it
  };

  NetworkDownload(bool isSafeBox, Services services);
  ~NetworkDownload() override;

  // DownloadQueue
  // One waiting file task per entry that is not a folder ("dir"), listed at
  // once; their records are queued to the store without waiting for it.
  bool setDownloadFiles(const FileRecords &files) override;
  // Queues a folder task built whole by the caller (on a pool thread); false
  // when it is marked deleted.
  bool setDownloadTaskFolder(const TaskElementPtr &task) override;
  QList<TaskElementPtr> downloadArray() const override;
  std::shared_ptr<TransferHistory> history() const override { return m_records; }
  void startDownload() override;
  void stopAllDownloadFiles() override;
  void clean() override;
  void clearList() override;
  qint64 taskCount() const override;

  // Starts a waiting, listed task's current file; a task without files is
  // recorded as finished.
  void beginRequest(const TaskElementPtr &task);
  // "<base>/drvapi/file/download?path=<urlencoded>&action=open&client=ios&session=<token>".
  QString codeURL(const FileAttributeInfo &file) const;
  void saveFinishedFileWithElement(const TaskElementPtr &task, const QString &time, TaskModel model);
  bool stopDownloadFile(const TaskElementPtr &task) override;
  bool resumeDownloadFile(const TaskElementPtr &task) override;
  bool resumeAllDownloadFiles() override;
  void removeDownloadFile(const TaskElementPtr &task) override;
  void removeAllDownloadFiles() override;
  void removeDownloadFileWithRow(qint32 row);
  // Deletes the finished record of the file's task.
  void deleteRecord(const TransferElementPtr &file);

  // One pass of the scheduler loop; false once the queue has stopped.
  bool runPass();

  bool isSafeBox() const { return m_isSafeBox; }
  bool isRunning() const { return m_isRunning; }
  bool isAlreadyLoadRecords() const { return m_isAlreadyLoadRecords; }
  void setDelegate(const std::shared_ptr<NetworkDownloadDelegate> &delegate);

  // Whether a destination is a plain path (and under root when root is set).
  static bool isSafeDestination(const QString &path, const QString &root = QString());

 private:
  struct Run;
  void loadRecords();
  void emptyList(bool log);
  void startFile(const TaskElementPtr &task, const TransferElementPtr &file);
  void onProgress(const std::shared_ptr<Run> &run, float p);
  void onFinished(const std::shared_ptr<Run> &run, std::optional<TransportError> error);
  void finishTask(const TaskElementPtr &task);
  void failTask(const TaskElementPtr &task, const QString &why);
  // Stops the task's request, if any (its end is then ignored); under the lock.
  void stopRun(const TaskElementPtr &task, bool removePartial);
  bool anotherTaskWaits(const TaskElementPtr &task) const;
  std::shared_ptr<NetworkDownloadDelegate> delegate() const;
  TaskModel taskModel() const { return downloadModel(m_isSafeBox); }

  const bool m_isSafeBox;
  std::shared_ptr<TransferRecords> m_records;
  std::shared_ptr<const TransferClock> m_clock;
  TransferExecutor m_executor;
  std::function<qint64()> m_limit;
  std::function<std::optional<QString>()> m_deviceSerial;
  DeviceEndpointSource m_endpoint;
  std::function<NetworkStreamController::Ptr()> m_makeController;
  QString m_downloadRoot;

  mutable std::recursive_mutex m_mutex;  // the queue lock: guards the members below
  QList<TaskElementPtr> m_tasks;
  std::map<const TaskElement *, std::shared_ptr<Run>> m_runs;  // the request of each running task
  // The controller of a folder task's last finished file, for its next file.
  std::map<const TaskElement *, NetworkStreamController::Ptr> m_idleControllers;
  std::weak_ptr<NetworkDownloadDelegate> m_delegate;

  std::atomic<bool> m_isRunning{false};
  std::atomic<bool> m_isAlreadyLoadRecords{false};
  std::atomic<bool> m_loopStarted{false};
  std::unique_ptr<TransferPassRunner> m_runner;  // stopped first in the destructor
};
