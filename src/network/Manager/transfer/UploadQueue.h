#pragma once
// What the manager facade asks of an upload queue of the transfer engine
// (NetworkUpload): one queue for the normal spaces, one for the safe box.
// A new queue is idle until startUpload.
//
// Threading: as DownloadQueue.

#include <QtGlobal>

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
};
