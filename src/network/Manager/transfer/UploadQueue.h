#pragma once
// What the manager facade, the transfer lists and the file commands' hand-over
// ask of an upload queue of the transfer engine (NetworkUpload): one queue for
// the normal spaces, one for the safe box. A new queue is idle until
// startUpload. A queue that keeps no tasks (a stand-in) takes nothing, lists
// nothing and answers 0.
//
// Threading: as DownloadQueue. Adding never waits for the record store.

#include "network/Manager/transfer/TransferHistory.h"
#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class UploadQueue {
 public:
  virtual ~UploadQueue() = default;

  // When running, resumes every upload; otherwise marks the queue running,
  // logs "start upload loop", loads the stored upload tasks once and starts
  // its scheduler.
  virtual void startUpload() = 0;
  // Pauses every upload task that is not paused yet; the task list stays.
  virtual void stopAllUploadFiles() = 0;
  // Logs "stop upload loop", ends every transfer's HTTP session, empties the
  // transfer and task lists and marks the queue not running.
  virtual void clean() = 0;
  // As clean, without the log line.
  virtual void clearList() = 0;
  // The number of tasks in the queue's list (the home screen's transfer dot);
  // a queue that keeps no list answers 0.
  virtual qint64 taskCount() const { return 0; }

  // One new waiting file task per file ("coordinate" records of local files).
  virtual bool setUploadFiles(const FileRecords &) { return false; }
  // Queues a folder task built whole by the caller.
  virtual bool setUploadTaskFolder(const TaskElementPtr &) { return false; }
  // The tasks in the order they were added (a copy).
  virtual QList<TaskElementPtr> uploadArray() const { return {}; }
  // Pauses, resumes or removes one listed task, or resumes or removes all.
  virtual void stopUploadFile(const TaskElementPtr &) {}
  virtual void resumeUploadFile(const TaskElementPtr &) {}
  virtual void removeUploadFile(const TaskElementPtr &) {}
  virtual void resumeAllUploadFiles() {}
  virtual void removeAllUploadFiles() {}
  // The record store the queue keeps its tasks in, or none.
  virtual std::shared_ptr<TransferHistory> history() const { return nullptr; }

  // Hears of every task that ended finished, with the device folders whose
  // content it changed: a file task's folder; a folder task's own folder and
  // the folder that holds it. Called on the queue's threads, outside its
  // lock, once per finished task; the listener moves to its own thread.
  using FinishedListener = std::function<void(const QStringList &deviceFolders)>;
  // Replaces the listener (an empty one: nobody hears). A queue that keeps
  // no tasks never calls it.
  virtual void setFinishedListener(FinishedListener listener) { Q_UNUSED(listener); }
};
