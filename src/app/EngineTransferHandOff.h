#pragma once
// ITransferHandOff over the transfer engine's queues: the file commands'
// finished download and upload tasks go to the queues of the current manager
// facade (normal or safe box). File entries go through the queues' own
// one-file operations; a folder becomes one folder task built here, with one
// transfer per file, as the queues expect it (waiting, nothing moved yet, the
// exact byte total of an upload's files).
//
// A queue the facade does not have (no facade yet, or no transfer engine
// installed) drops the hand-over with a log line, and a queue that keeps no
// tasks takes nothing: nothing is queued twice and nothing half.
//
// Threading: main thread; the queues take it from there.

#include "network/Manager/transfer/model/TransferTaskModel.h"
#include "ui/model/commands/CommandPorts.h"

#include <functional>
#include <memory>

class DRVNetworkManager;
class DownloadQueue;
class UploadQueue;

class EngineTransferHandOff : public ITransferHandOff {
 public:
  using FacadeSource = std::function<std::shared_ptr<DRVNetworkManager>()>;

  // facades: where the queues are found at each hand-over; default: the
  // shared facade of the current sign-in.
  explicit EngineTransferHandOff(FacadeSource facades = {});

  void queueDownloadFiles(bool safeBox, const FileRecords &files) override;
  void queueDownloadFolder(bool safeBox, const DownloadFolderTask &task) override;
  void queueUploadFiles(bool safeBox, const FileRecords &records) override;
  void queueUploadFolder(bool safeBox, const UploadFolderTask &task) override;

  // The folder tasks as the queues take them (now: seconds since 1970).
  static TaskElementPtr downloadFolderTask(bool safeBox, const DownloadFolderTask &task, double now);
  static TaskElementPtr uploadFolderTask(bool safeBox, const UploadFolderTask &task);

 private:
  std::shared_ptr<DownloadQueue> downloadQueue(bool safeBox) const;
  std::shared_ptr<UploadQueue> uploadQueue(bool safeBox) const;

  FacadeSource m_facades;
};
