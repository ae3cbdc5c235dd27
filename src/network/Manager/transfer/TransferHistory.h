#pragma once
// What the transfer lists and the sign-out ask of the transfer engine's record
// store: the finished tasks of a kind, and the removal of one task's records
// or of every record of a kind for the signed-in user on the current device.
//
// Threading: any thread. finishedRecords never waits for a busy store.

#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QList>

#include <optional>

class TransferHistory {
 public:
  virtual ~TransferHistory() = default;

  // The tasks of the model as stored, newest first; nothing when the store
  // is busy or cannot be read (the lists keep what they show and ask again).
  virtual std::optional<QList<TaskElementPtr>> finishedRecords(TaskModel model) = 0;
  // Every record of the task under the model. True when deleted.
  virtual bool deleteTaskRecords(const TaskElement &task, TaskModel model) = 0;
  // Every record of the model of the signed-in user on the current device.
  virtual bool deleteUserRecords(TaskModel model) = 0;
  // Starts the store afresh: its file and journal files are removed and an
  // empty store opened (clearing the client's cache). True when done.
  virtual bool resetStore() { return false; }
};
