#pragma once
// What the manager facade asks of a download queue of the transfer engine
// (NetworkDownload): one queue for the normal spaces, one for the safe box.
// A new queue is idle until startDownload.
//
// Threading: every operation may be called from any thread and returns once
// its effect is recorded; the queue schedules its transfers on its own
// background work.

#include <QtGlobal>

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
};
