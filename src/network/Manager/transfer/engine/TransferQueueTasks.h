#pragma once
// Task-list plumbing the upload and download queues share. Each function works
// on a queue's task list; the caller holds the queue's lock.

#include "network/Manager/transfer/engine/ListedTasks.h"
#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QList>
#include <QSet>

#include <algorithm>
#include <memory>
#include <optional>

namespace TransferQueueTasks {

// What a task whose files' records were lost says of it; a count that was
// not kept is not made up.
inline QString lostRecordsMessage(qint64 files, bool counted = true) {
  if (!counted) return QStringLiteral("部分文件的传输记录已丢失（个数不明）");
  return QStringLiteral("%1 个文件的传输记录已丢失").arg(files);
}

// What a task read back from a record made again from its files' records says.
inline QString rebuiltRecordMessage() {
  return QStringLiteral("任务记录已损坏，已按其文件记录重建；重试即可继续传输");
}

// A task whose files' records were lost (TaskElement::lostFiles) cannot send
// those files: it ends failed with that reason, never finished. True when
// the task was made so.
inline bool failIfRecordsLost(TaskElement &task) {
  if (task.lostFiles <= 0) return false;
  task.taskState = TaskState::Failed;
  task.failedReason = kFailedReasonRecordsLost;
  task.setFailedMessage(lostRecordsMessage(task.lostFiles, task.lostFilesCounted));
  return true;
}

// A task whose own record was made again (TaskElement::recordRebuilt) is
// listed failed with that reason until the user retries it (and it is sent
// as any task) or removes it. True when the task was made so.
inline bool failIfRebuilt(TaskElement &task) {
  if (!task.recordRebuilt) return false;
  task.taskState = TaskState::Failed;
  task.failedReason = kFailedReasonRecordRebuilt;
  task.setFailedMessage(rebuiltRecordMessage());
  return true;
}

// Puts the tasks read back from the store ahead of the listed ones, skipping
// those already listed (the same task, by its record id: added meanwhile).
// Each one taken is made waiting (or failed, when records of its files were
// lost or its own was made again), with no speed, in the queue's space.
// Returns the tasks taken.
inline QList<TaskElementPtr> prependLoaded(ListedTasks &tasks, const QList<TaskElementPtr> &loaded,
                                           bool isSafeBox) {
  QList<TaskElementPtr> merged;
  QSet<QString> listed;
  listed.reserve(tasks.size());
  for (const TaskElementPtr &t : tasks) listed.insert(t->recordId);
  for (const TaskElementPtr &task : loaded) {
    if (listed.contains(task->recordId)) continue;
    task->taskState = TaskState::Waiting;
    if (!failIfRecordsLost(*task)) failIfRebuilt(*task);
    task->setSpeed(kNoSpeedText);
    task->speedNum = 0;
    task->isSafeBox = isSafeBox;
    merged << task;
  }
  tasks.prepend(merged);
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
