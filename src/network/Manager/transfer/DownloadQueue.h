#pragma once
// What the manager facade, the transfer lists and the file commands' hand-over
// ask of a download queue of the transfer engine (NetworkDownload): one queue
// for the normal spaces, one for the safe box. A new queue is idle until
// startDownload. A queue that keeps no tasks (a stand-in) takes nothing,
// lists nothing and answers 0.
//
// Threading: every operation may be called from any thread and returns once
// its effect is recorded; the queue schedules its transfers on its own
// background work. Adding never waits for the record store.

#include "network/Manager/transfer/TransferHistory.h"
#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QList>
#include <QtGlobal>

#include <memory>

class DownloadQueue {
 public:
  virtual ~DownloadQueue() = default;

  // When running, resumes every download; otherwise marks the queue running,
  // logs "start download loop", loads the stored download tasks of its kind
  // once and starts its scheduler.
  virtual void startDownload() = 0;
  // Pauses every download task (state 2) and suspends its transfers; the task
  // list stays.
  virtual void stopAllDownloadFiles() = 0;
  // Logs "stop download loop", suspends every transfer, empties the transfer
  // and task lists and marks the queue not running.
  virtual void clean() = 0;
  // As clean, without the log line.
  virtual void clearList() = 0;
  // The number of tasks in the queue's list (the home screen's transfer dot);
  // a queue that keeps no list answers 0.
  virtual qint64 taskCount() const { return 0; }

  // One waiting file task per entry that is not a folder ("dir").
  virtual bool setDownloadFiles(const FileRecords &) { return false; }
  // Queues a folder task built whole by the caller; false when it is marked
  // deleted.
  virtual bool setDownloadTaskFolder(const TaskElementPtr &) { return false; }
  // The tasks in the order they were added (a copy).
  virtual QList<TaskElementPtr> downloadArray() const { return {}; }
  // Pauses, resumes or removes one listed task, or resumes or removes all.
  virtual bool stopDownloadFile(const TaskElementPtr &) { return false; }
  virtual bool resumeDownloadFile(const TaskElementPtr &) { return false; }
  virtual void removeDownloadFile(const TaskElementPtr &) {}
  virtual bool resumeAllDownloadFiles() { return false; }
  virtual void removeAllDownloadFiles() {}
  // The record store the queue keeps its tasks in, or none.
  virtual std::shared_ptr<TransferHistory> history() const { return nullptr; }
};
