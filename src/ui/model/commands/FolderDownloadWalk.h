#pragma once
// One folder download: the device is asked for the folder's size, the folder
// is listed folder by folder (sub-folder listings are in flight together and
// answer in any order), every file found becomes one transfer of the task
// with its local path under the folder's, and the task is handed over exactly
// once, when every listing has answered. Nothing touches the task after the
// hand-over.
//
// Names from the device go through DownloadPaths: an unsafe name is refused
// (its entry, and for a folder everything below it, is skipped) and the
// count of refused entries is reported. A failed listing hands over what was
// collected and reports the device's message; a folder with no file is not
// handed over (its local folders exist). The queue is chosen once, from the
// folder's own device path.
//
// Threading: main thread. The walk keeps itself alive through its pending
// requests; the reporter is called with texts for the user.

#include "ui/model/commands/CommandPorts.h"

#include <functional>
#include <memory>

class FolderDownloadWalk : public std::enable_shared_from_this<FolderDownloadWalk> {
 public:
  using Report = std::function<void(const QString &text)>;

  static constexpr const char *kQueued = "已加入下载队列";
  static constexpr const char *kFolderFailed = "文件夹创建失败";

  // Starts the walk for a folder entry whose local folder is localPath.
  static void start(ICommandDevice *device, ITransferHandOff *handOff, const FileAttributeInfoPtr &folder,
                    const QString &localPath, Report report);

  // The text reporting refused names.
  static QString refusedText(int count);

 private:
  FolderDownloadWalk(ICommandDevice *device, ITransferHandOff *handOff, Report report);
  void begin(const FileAttributeInfoPtr &folder, const QString &localPath);
  void list(const QString &devicePath, const QString &localPath);
  void onListing(const QString &localPath, std::optional<FileRecords> entries, const QString &text);
  void finishOne();

  ICommandDevice *m_device;
  ITransferHandOff *m_handOff;
  Report m_report;
  DownloadFolderTask m_task;
  bool m_safeBox = false;
  int m_pending = 0;
  int m_refused = 0;
  qint64 m_collectedBytes = 0;
  QString m_failure;
  bool m_done = false;
};
