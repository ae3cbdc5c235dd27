#pragma once
// Task-list plumbing the upload and download queues share. Each function works
// on a queue's task list; the caller holds the queue's lock.

#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QList>

#include <algorithm>
#include <memory>
#include <optional>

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

// A new waiting task of the one file, holding it: named after the file, with
// its size and destination, made at now (seconds since 1970) for the device
// devmac. The file's own fields beyond those are the queue's to fill.
inline TaskElementPtr newFileTask(const FileAttributeInfoPtr &info, TaskModel model, bool isSafeBox,
                                  const std::optional<QString> &devmac, double now) {
  auto task = std::make_shared<TaskElement>();
  task->isSafeBox = isSafeBox;
  task->model = model;
  task->taskType = TaskType::File;
  task->isDeleted = false;
  task->taskState = TaskState::Waiting;
  task->isStopBreakPoint = false;
  task->finishedLength = 0;
  task->setSpeed(kNoSpeedText);
  task->speedNum = 0;
  task->devmac = devmac;

  auto file = std::make_shared<TransferElement>();
  file->fileInfo = info;
  file->savePath = info->savePath;
  file->currentTime = now;
  file->task = task;

  task->totalLength = info->fileLength;
  task->taskName = info->fileName;
  task->savePath = info->savePath;
  task->setTransferArray({file});
  return task;
}

// The task at that row, or null for a row outside the list.
inline TaskElementPtr taskAtRow(const QList<TaskElementPtr> &tasks, qint32 row) {
  if (quint32(row) >= quint32(tasks.size())) return nullptr;
  return tasks.at(row);
}

}  // namespace TransferQueueTasks
