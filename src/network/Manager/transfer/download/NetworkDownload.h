#pragma once
// NetworkDownload: a download queue, one for the normal spaces and one for the
// safe box. It holds the user's download tasks (one file, or every file of a
// folder) in the order they were added, starts waiting tasks from a scheduler
// loop (one pass per second) up to the limit of the client settings, and
// fetches each task's current file with one ranged libcurl request on a
// worker thread of its own, straight into a partial file beside its
// destination (curlfetch::run), so a paused, failed or restarted download
// continues from the partial file's size. Workers take kept-alive libcurl
// lanes from the queue's pool in turn, so the files of a folder and small
// downloads one after another reuse their connections; at most the queue's
// parallel count of requests (and so of connections in use) run at once. Tasks are kept
// in the record store while unfinished and recorded as finished when done.
//
// Progress reaches the task at most a few times a second per request. Every
// 20 MiB the request reports a checkpoint: the file's progress is
// written to the store, and when another task of the queue waits for a free
// place the request stops and the task queues again behind it; otherwise the
// request simply goes on (a lone download is never held to 20 MiB a pass).
//
// A destination must be a plain path: a component that is empty, "." or
// "..", or a NUL, fails the task before anything is written; with a download
// root set, the destination must also lie under it. A failed request (an
// HTTP 404 included) fails the task and leaves its partial file for a resume.
//
// A download never writes over a file: each file of a task queued gets a
// destination of its own, as the client names a file beside one that is
// there (PathUtils::freeName: "<base>_0.<ext>", ...), when its own is held by
// a file of another listed task (whose partial file it would share) or by
// something on disk (a partial file too: a stored task not read back yet may
// own it); a task read back from the store gets one when another
// listed task holds its destination. A whole file that still meets a file at
// its destination goes to the next free name, and the task keeps where it
// went.
//
// A file is finished only once its own bytes are on the disk under its
// name: a whole partial file is handed to the queue's settling round
// ("download-sync"), which takes every file handed meanwhile as one batch:
// their bytes synced (in parallel), the name each goes to and its length
// written into its record (the mark, one store sync for the batch), the
// files moved into place, their folders synced once each, then the ends
// queued (synced with the store's next synced write: a row brought back
// still holds its mark; a task's last file ends with the task, synced). The
// task's next file is fetched meanwhile; a task ends once its files are
// settled. "Already here" (a file whose end a kill or power loss took back)
// trusts only that mark: the file at the name the record says, of the
// length it says, and no partial file.
//
// Ownership: made with std::make_shared (callbacks hold it weakly); the
// destructor stops the loop and every request.
//
// Threading: every operation may be called from any thread. Requests run on
// the queue's worker threads, which deliver their progress and ends; the GUI
// thread takes no part. The task list is guarded by the queue's lock
// (recursive); downloadArray() is a copy taken under it. Lock order: the
// queue's lock, then a run's own lock, then the store.

#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/download/DestinationIndex.h"
#include "network/Manager/transfer/engine/CurlSupport.h"
#include "network/Manager/transfer/engine/ListedTasks.h"
#include "network/Manager/transfer/engine/TransferPassRunner.h"
#include "network/Manager/transfer/engine/TransferWorkers.h"
#include "network/Manager/transfer/model/DeviceEndpoint.h"
#include "network/Manager/transfer/model/TransferClock.h"
#include "network/Manager/transfer/records/TransferRecords.h"

#include <QSet>

#include <atomic>
#include <deque>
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
    std::shared_ptr<curlsupport::CurlLanePool> lanes;      // default: a pool of the queue's own
    QString downloadRoot;                                  // when set, every destination must lie under it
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
  // The partial files of download rows the store removed as lost (their
  // local destinations): regular files only, links not followed. Any thread.
  static void dropPartialsOfRemovedRows(const QStringList &destinations);

 private:
  struct Run;
  void loadRecords();
  void emptyList(bool log);
  void startFile(const TaskElementPtr &task, const TransferElementPtr &file);
  // False when the run is to stop (no longer current, or making way).
  bool onProgress(const std::shared_ptr<Run> &run, float p);
  void onFinished(const std::shared_ptr<Run> &run, std::optional<TransportError> error);
  void finishTask(const TaskElementPtr &task);
  void failTask(const TaskElementPtr &task, const QString &why);
  // Stops the task's request, if any (its end is then ignored); under the lock.
  void stopRun(const TaskElementPtr &task, bool removePartial);
  bool anotherTaskWaits(const TaskElementPtr &task) const;
  // Under the lock, for a task being listed or just read back: gives each
  // of its files whose destination a listed file holds (or, with onDisk,
  // that has something there or at its partial file) a free one, and enters
  // the task's files in m_destinations.
  void giveOwnDestinations(TaskElement &task, bool onDisk);
  // Under the lock, for a task read back that lost records of some of its
  // files: their partial files go, as it never fetches those files again.
  // Nothing names them any more, so for a file task it is the partial file
  // of its destination, for a folder task each partial file (by this
  // client's naming: 32 hexadecimal digits and ".download") in its own
  // folder tree, links not followed, that no listed file holds
  // (heldPartials: the partial files of the listed files, as keyOf gives them).
  void dropUnheldPartials(const TaskElement &task, const QSet<QString> &heldPartials);

  // A file whose record holds the mark of its placing (finalChunk: the
  // length synced, written before the move) and whose destination holds a
  // file of that length and no partial file: the file this queue put there
  // before a kill or a power loss took back the record's end. A file of
  // the right length without the mark is another's.
  static bool isOwnFetchedFile(const TransferElement &file, const QString &destination);
  // Hands the run's whole partial file to the settling round
  // (RangedFetch::place).
  std::optional<TransportError> placeFile(const std::shared_ptr<Run> &run, const QString &partial,
                                          const QString &destination);
  struct Settling;
  // The settling round, on its own thread: batches until nothing is handed.
  void settleRounds();
  void settleBatch(std::vector<Settling> &batch);
  // Under the lock: a free name for a whole file at destination (its own,
  // else the next free one), none of `also`; nothing when none is left.
  std::optional<QString> freeNameFor(const TransferElement &file, const QString &destination,
                                     const QSet<QString> &also) const;
  // A file settled (error: it could not be): its task goes on or ends.
  void onSettled(const Settling &item, std::optional<TransportError> error);
  // Under the lock, for a task removed: the partial files of its files
  // handed to the settling round and not yet in place go, under the names
  // they were fetched into (a file given another name at its end keeps its
  // partial file's). Taken under the lock the moves are made under, so a
  // removal before a file's move leaves nothing of it in place.
  void dropHandedPartials(const TaskElement &task);
  std::shared_ptr<NetworkDownloadDelegate> delegate() const;
  TaskModel taskModel() const { return downloadModel(m_isSafeBox); }

  const bool m_isSafeBox;
  std::shared_ptr<TransferRecords> m_records;
  std::shared_ptr<const TransferClock> m_clock;
  TransferExecutor m_executor;
  std::function<qint64()> m_limit;
  std::function<std::optional<QString>()> m_deviceSerial;
  DeviceEndpointSource m_endpoint;
  std::shared_ptr<curlsupport::CurlLanePool> m_lanes;
  QString m_downloadRoot;
  std::unique_ptr<TransferWorkers> m_workers;  // ended first in the destructor, after the runs
  std::unique_ptr<TransferWorkers> m_settler;  // the settling round
  std::unique_ptr<TransferWorkers> m_syncers;  // its data syncs, in parallel

  mutable std::recursive_mutex m_mutex;  // the queue lock: guards the members below
  ListedTasks m_tasks;
  DestinationIndex m_destinations;                             // the destinations of every file of m_tasks
  std::map<const TaskElement *, std::shared_ptr<Run>> m_runs;  // the request of each running task
  // The last run started for each task, whose end its next run waits for.
  std::map<const TaskElement *, std::weak_ptr<Run>> m_lastRuns;
  std::weak_ptr<NetworkDownloadDelegate> m_delegate;
  std::deque<Settling> m_toSettle;  // handed, not yet taken by a round
  bool m_settling = false;          // a round runs
  // Per task: its files handed and not yet settled, and whether its last
  // file's fetch has ended (it ends once they are settled).
  struct Unsettled {
    int files = 0;
    bool ends = false;
  };
  std::map<TaskElementPtr, Unsettled> m_unsettled;
  // Each file handed and not yet in place (it holds its destination): its
  // task and the partial file it was fetched into.
  struct HandedFile {
    const TaskElement *task = nullptr;
    QString partial;
  };
  std::map<TransferElementPtr, HandedFile> m_settlingFiles;

  std::atomic<bool> m_isRunning{false};
  std::atomic<bool> m_isAlreadyLoadRecords{false};
  std::atomic<bool> m_loopStarted{false};
  std::unique_ptr<TransferPassRunner> m_runner;  // stopped first in the destructor
};
