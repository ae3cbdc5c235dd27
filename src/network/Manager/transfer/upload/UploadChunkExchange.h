#pragma once
// The half of an upload queue that moves files to the device in chunks: one
// worker per running file, the chunk requests and their completions. The
// queue (NetworkUpload) owns one exchange, made for it through its services,
// and calls it for the steps below; the exchange calls the queue back
// (doCleanAssWithElement, setContinue, records(), the delegate) as a task's
// files end.
//
// Contract of beginUploadTaskElement: the task was waiting, has at least one
// file, and the queue has set its workerActive. The exchange moves the
// task's files (the first is the current one). A worker that starts turns
// the task from waiting to running in one step (compare and exchange) and
// closes the queue's gate; when the task is no longer waiting (paused or
// removed before the worker ran) it ends at once. The exchange clears
// workerActive when its last worker for the task has ended, after the task's
// end (doCleanAssWithElement) and before it reopens the gate, so that no
// second worker starts while the first one still ends the task.
//
// Threading: every call may come from any thread (the scheduler loop, a pool
// thread, the lists' thread) and must not block on the network.

#include "network/Manager/transfer/model/TransferTaskModel.h"

class UploadChunkExchange {
 public:
  virtual ~UploadChunkExchange() = default;
  virtual void beginUploadTaskElement(const TaskElementPtr &task) = 0;
  // Ends the HTTP session of every file of the task; a chunk in flight still
  // completes.
  virtual void cancelHttpSessions(const TaskElementPtr &task) = 0;
  // Wakes the worker of every file of the task.
  virtual void wakeWorkers(const TaskElementPtr &task) = 0;
};

// Callbacks of an upload queue; every one is optional (the defaults do
// nothing). Called on whichever thread the event happens.
class NetworkUploadDelegate {
 public:
  virtual ~NetworkUploadDelegate() = default;
  // Progress of the current file (0..1) and "<full name>-<name>".
  virtual void uploadProgress(float, const QString &) {}
  virtual void uploadCompletion() {}
  virtual void uploadFailed() {}
  virtual void resumeBackupForDelegate() {}
};
