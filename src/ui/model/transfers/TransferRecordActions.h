#pragma once
// The actions of one row of the transfer lists, shared by the transfer page
// (TasklistViewModel) and the safe-box transfer window's record rows:
//
// operate  pause a running or waiting task, resume a paused or failed one,
//          nothing for a finished one; on the safe-box queue of its
//          direction when the task is a safe-box task;
// remove   a device task (a task with a pid) is deleted on the device; a
//          queued task leaves its queue; a finished record leaves the store
//          (under the safe-box model when the task is a safe-box task);
// open     a finished download opens its local file; a finished upload
//          opens its local original, or the device file: video and audio in
//          the player, files of kLargeFile bytes or more only after the user
//          agreed to download them into a folder of their choice, pictures
//          in the picture viewer, anything else as a complete local copy.
//
// Nothing here reports a result: the lists show the effect at their next
// refresh.
//
// Threading: main thread. The services outlive the object.

#include "network/Manager/transfer/model/TransferTaskInfo.h"
#include "ui/model/transfers/TransferListPorts.h"

#include <QObject>

class TransferRecordActions : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kLargeFile = 20LL * 1024 * 1024;

  explicit TransferRecordActions(const TransferListServices &services, QObject *parent = nullptr);

  void operate(const TaskElementPtr &task);
  void remove(const TaskElementPtr &task);
  // Deletes a device task of the safe-box window (an empty pid is sent as such).
  void removeDeviceTask(const TransferTaskInfo &info);
  // anchor: the screen whose window carries the sheet and the toast.
  void open(const TaskElementPtr &task, QObject *anchor);

  // The category that decides the viewer: the record's type when it is a
  // category, else the one its name gives.
  static QString categoryOf(const FileAttributeInfo &file);

 private:
  void openDeviceFile(const FileAttributeInfoPtr &file, bool safeBox, QObject *anchor);
  void chooseFolderAndDownload(const FileAttributeInfoPtr &file, bool safeBox, QObject *anchor);

  TransferListServices m_services;
};
