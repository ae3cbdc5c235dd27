#pragma once
// FileCommands: what happens when a user acts on files of a space. It is the
// space view model's ISpaceCommands (one per space, attached with setSpace):
// open by type, download, upload, new folder, delete, move and copy. Rename,
// attributes and share are handed on to `others`.
//
// - Open: OpenByType picks the viewer; a file of 20 MiB or more that is not
//   media asks "文件太大，是否下载后打开？" and, on OK, is downloaded (never
//   opened by this path).
// - Download: at most kMaxItems entries. A file is handed over at once with
//   its local path under the download folder; a folder is walked on the
//   device (FolderDownloadWalk) and handed over once. Unsafe device names are
//   refused and reported. Each entry goes to the safe-box queue when its own
//   device path lies in the safe box.
// - Upload: the file picker, at most kMaxItems items, then each picked item is
//   prepared off the main thread (UploadPreparation; one command's items in
//   order, never two preparations at once) and handed over on the main thread.
//   The queue is chosen from the folder the upload goes to, when the command
//   runs.
// - New folder, delete, move, copy, and the recycle bin's restore and
//   empty: the UI kit's ToolbarManager does the
//   sheets and requests, with the space as its delegate (the space's view
//   carries the sheets, spinners and toasts; its reload follows a change).
//   Delete sends entries of the recycle-bin places ("我的空间",
//   "公共空间", "离线下载", "doru") to the recycle bin and the others for
//   good, one request per kind; move and copy open the folder picker with the
//   selection as it is now.
//
// Threading: main thread. Ownership: the screen owns it with its view model;
// the services outlive it. Work that finishes after it is gone is dropped.

#include "ui/model/Dialogs.h"
#include "ui/model/Executor.h"
#include "ui/model/commands/CommandPorts.h"
#include "ui/model/kit/ToolbarManager.h"
#include "ui/model/space/SpacePorts.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <mutex>

class PrivateSpaceViewModel;
struct PreparedUpload;

struct FileCommandServices {
  ICommandDevice *device = nullptr;
  ITransferHandOff *handOff = nullptr;
  IFileViewers *viewers = nullptr;
  IFilePicker *filePicker = nullptr;
  IFolderPicker *folderPicker = nullptr;
  // The kit's file-operation dialogs and their requests (new folder, delete,
  // move, copy, fast folders; the folder a folder upload makes).
  ToolbarServices toolbar;
  IDialogs *dialogs = nullptr;
  IExecutor *executor = nullptr;     // none: the global pool
  ISpaceCommands *others = nullptr;  // rename, attributes, share
  // The download folder (setting, else the session's default folder).
  ISessionFacts *session = nullptr;
  ISettingsStore *settings = nullptr;
};

class FileCommands : public QObject, public ISpaceCommands, public IUploadTarget {
  Q_OBJECT

 public:
  static constexpr int kMaxItems = 500;

  explicit FileCommands(FileCommandServices services, QObject *parent = nullptr);
  ~FileCommands() override;

  // The space whose rows, view and reload the commands use (not owned).
  void setSpace(PrivateSpaceViewModel *space);

  // ---- ISpaceCommands ------------------------------------------------------
  void openFile(const FileAttributeInfoPtr &file) override;
  void downloadFiles(const FileRecords &files) override;
  void uploadFiles(const QString &toFolder) override;
  void newFolder(const QString &inFolder) override;
  void deleteFiles(const FileRecords &files) override;
  void moveFiles(const FileRecords &files) override;
  void copyFiles(const FileRecords &files) override;
  void showRenameDialog(const FileAttributeInfoPtr &file) override;
  void showAttributes(const FileAttributeInfoPtr &file) override;
  void showShareWindow(const FileRecords &files) override;
  void restoreRecycleFiles(const FileRecords &files) override;
  void cleanRecycle() override;

  // One entry, as the large-file question does it: queued, then one toast.
  void downloadOneFile(const FileAttributeInfoPtr &file);
  // Prepares and queues local paths for upload into the device folder, as
  // the picker does after its count check.
  void queueUploadPaths(const QStringList &paths, const QString &toFolder);

  // ---- IUploadTarget (the home screen's drop) --------------------------------
  // A local file or folder into the folder the space shows (nothing without
  // a space or for a URL that is not a local file).
  void uploadItemAtUrl(const QUrl &url) override;

  // Whether a delete of the entry goes through the recycle bin (never for
  // an entry already in a recycle folder).
  static bool usesRecycleBin(const FileAttributeInfo &file);
  // The toast after an upload walk left entries out.
  static QString skippedText(int count);

  // The kit's file-operation dialogs for the space, as the commands use them.
  ToolbarManager toolbarManager() const;

 private:
  class SpaceDelegate;

  // Queues one entry; answers whether something was queued or a walk started.
  bool queueDownload(const FileAttributeInfoPtr &entry, int &refused);
  void handOverUpload(const PreparedUpload &prepared, const QString &toFolder, bool safeBox);
  void showLimitSheet();
  // The device folder picker for a move or copy of the files.
  void pickTarget(FolderPickMode mode, const FileRecords &files);
  void toast(const QString &text);
  QObject *anchor() const;
  FileRecords listing() const;
  // Where top-level downloads go (empty: nowhere, every download is refused).
  QString downloadRoot() const;

  FileCommandServices m_services;
  QPointer<PrivateSpaceViewModel> m_space;
  SpaceDelegate *m_delegate;  // child: gone with the commands
  // Upload preparations run one at a time.
  std::shared_ptr<std::mutex> m_uploadSerial = std::make_shared<std::mutex>();
};
