#pragma once
// Task-list plumbing the upload and download queues share. Each function works
// on a queue's task list; the caller holds the queue's lock.

#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QList>

#include <algorithm>

namespace TransferQueueTasks {

// Puts the tasks read back from the store ahead of the listed ones, skipping
// those already listed (same name and destination: added meanwhile). Each one
// taken is made waiting, with no speed, in the queue's space. Returns the
// tasks taken.
inline QList<TaskElementPtr> prependLoaded(QList<TaskElementPtr> &tasks, const QList<TaskElementPtr> &loaded,
                                           bool isSafeBox) {
  QList<TaskElementPtr> merged;
  for (const TaskElementPtr &task : loaded) {
    const bool listed = std::any_of(tasks.cbegin(), tasks.cend(), [&](const TaskElementPtr &t) {
      return t->taskName == task->taskName && t->savePath == task->savePath;
    });
    if (listed) continue;
    task->taskState = TaskState::Waiting;
    task->setSpeed(kNoSpeedText);
    task->speedNum = 0;
    task->isSafeBox = isSafeBox;
    merged << task;
  }
  tasks = merged + tasks;
  return merged;
}

// The task at that row, or null for a row outside the list.
inline TaskElementPtr taskAtRow(const QList<TaskElementPtr> &tasks, qint32 row) {
  if (quint32(row) >= quint32(tasks.size())) return nullptr;
  return tasks.at(row);
}

}  // namespace TransferQueueTasks
