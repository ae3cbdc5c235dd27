#pragma once
// The transfer lists' ports over the signed-in session: the manager facade's
// four queues (UploadQueue, DownloadQueue), the record store they share, and the device file manager's task
// requests. Every call looks the facade up again, so the lists follow a new sign-in; without a facade, a
// queue or a file manager a call does nothing (lists come back empty, requests are not sent).
//
// Threading: main thread.

#include "network/Manager/connection/DRVNetworkManager.h"
#include "ui/model/transfers/TransferListPorts.h"

#include <functional>
#include <memory>

class DownloadQueue;
class TransferHistory;
class UploadQueue;

class NetworkTransferLists : public ITransferQueues, public ITransferHistory, public IDeviceTaskList {
 public:
  using FacadeSource = std::function<DRVNetworkManager::Ptr()>;

  // facade: default the shared facade.
  explicit NetworkTransferLists(FacadeSource facade = {});

  // ITransferQueues
  QList<TaskElementPtr> tasks(TransferDirection direction, bool safeBox) const override;
  qint64 taskCount(TransferDirection direction, bool safeBox) const override;
  void stopTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) override;
  void resumeTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) override;
  void removeTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) override;
  void stopAll(TransferDirection direction, bool safeBox) override;
  void resumeAll(TransferDirection direction, bool safeBox) override;
  void removeAll(TransferDirection direction, bool safeBox) override;
  void downloadFiles(bool safeBox, const FileRecords &files) override;

  // ITransferHistory
  std::optional<QList<TaskElementPtr>> finishedRecords(TaskModel model) override;
  void deleteRecord(const TaskElementPtr &task, TaskModel model) override;
  void deleteUserRecords(TaskModel model) override;

  // IDeviceTaskList
  bool listTasks(const QStringList &types, qint64 area, ListDone done) override;
  void taskCommand(const QString &cmd, const QString &pid) override;

 private:
  std::shared_ptr<UploadQueue> upload(bool safeBox) const;
  std::shared_ptr<DownloadQueue> download(bool safeBox) const;
  std::shared_ptr<TransferHistory> records() const;

  FacadeSource m_facade;
};
