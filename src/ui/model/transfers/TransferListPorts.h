#pragma once
// What the transfer lists need from outside, as narrow interfaces, so their
// view models are tested with recording fakes and no engine, store, device or
// desktop:
//
// ITransferQueues   the four transfer queues of the signed-in session: copies
//                   of their task lists and the pause, resume and remove
//                   operations on one task or on all of them;
// ITransferHistory  the finished-transfer records of the record store;
// IDeviceTaskList   the device's own file tasks (copy, move, compress,
//                   decompress): the list request and the task commands;
// ITransferFiles    opening a finished transfer on this computer: a local
//                   file, a copy of a device file, the picture viewer, the
//                   player, and choosing a local folder.
//
// NetworkTransferLists implements the first three over the manager facade;
// the widget layer's DesktopTransferFiles the last.
//
// Threading: every port is called on the main thread; every completion runs
// there, exactly once, never inside the call that started it.

#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class IDialogs;
class IScheduler;
class IToasts;

enum class TransferDirection { Upload, Download };

// The direction of a task's model: downloads are models 0, 1, 5 and 6.
TransferDirection directionOf(TaskModel model);

class ITransferQueues {
 public:
  virtual ~ITransferQueues() = default;
  // A copy of the queue's task list in queue order (empty without a queue:
  // before sign-in, or after the session ended).
  virtual QList<TaskElementPtr> tasks(TransferDirection direction, bool safeBox) const = 0;
  virtual qint64 taskCount(TransferDirection direction, bool safeBox) const = 0;
  // One task of the queue of that direction and space; nothing without a queue.
  virtual void stopTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) = 0;
  virtual void resumeTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) = 0;
  virtual void removeTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) = 0;
  // Every task of the queue.
  virtual void stopAll(TransferDirection direction, bool safeBox) = 0;
  virtual void resumeAll(TransferDirection direction, bool safeBox) = 0;
  virtual void removeAll(TransferDirection direction, bool safeBox) = 0;
  // Queues one download per device file (each file's savePath is its local
  // destination).
  virtual void downloadFiles(bool safeBox, const FileRecords &files) = 0;
};

class ITransferHistory {
 public:
  virtual ~ITransferHistory() = default;
  // The finished records of the model (1, 3, 6 or 8) of the signed-in user
  // and device, newest first; nothing while the store is busy (never waits:
  // the lists read it every 2 s on the main thread).
  virtual std::optional<QList<TaskElementPtr>> finishedRecords(TaskModel model) = 0;
  // Deletes one finished record and its file rows under that model.
  virtual void deleteRecord(const TaskElementPtr &task, TaskModel model) = 0;
  // Deletes every record of the model of the signed-in user and device.
  virtual void deleteUserRecords(TaskModel model) = 0;
};

class IDeviceTaskList {
 public:
  using ListDone = std::function<void(std::optional<QJsonValue> data)>;
  virtual ~IDeviceTaskList() = default;
  // Asks the device for its tasks of those types in that area ("list");
  // done gets the reply's "data", or nothing when the request failed.
  // False when there is no device to ask (done never runs).
  virtual bool listTasks(const QStringList &types, qint64 area, ListDone done) = 0;
  // Sends a task command ("cancel", "delete") for the task named pid; its
  // answer is not read (the next list shows the device's state).
  virtual void taskCommand(const QString &cmd, const QString &pid) = 0;
};

class ITransferFiles {
 public:
  virtual ~ITransferFiles() = default;
  // Opens a complete local file with the desktop's program for it; false
  // when refused (missing, not a plain file, or a kind that would run code).
  virtual bool openLocalFile(const QString &path) = 0;
  // Downloads a fresh copy of the device file into the user's temporary
  // folder and opens it only once the whole file has arrived.
  virtual void openDeviceCopy(const FileAttributeInfoPtr &file) = 0;
  virtual void openPicture(const FileAttributeInfoPtr &file) = 0;
  virtual void openMedia(const FileAttributeInfoPtr &file, bool audio) = 0;
  // Lets the user choose one local folder; done gets it, or nothing when
  // the user cancelled.
  virtual void chooseLocalFolder(QObject *anchor,
                                 std::function<void(std::optional<QString> folder)> done) = 0;
};

// What the transfer lists' view models are built with; every pointer is
// required and outlives the models.
struct TransferListServices {
  ITransferQueues *queues = nullptr;
  ITransferHistory *history = nullptr;
  IDeviceTaskList *deviceTasks = nullptr;
  ITransferFiles *files = nullptr;
  IScheduler *scheduler = nullptr;
  IToasts *toasts = nullptr;
  IDialogs *dialogs = nullptr;
};
