#pragma once
// What the file commands need from outside, as narrow interfaces. The
// commands (FileCommands, ServiceActions) hold no widget and no device
// manager: every effect goes through one of these ports, so tests drive them
// with recording fakes (tests/fakes/FakeCommandPorts.h) or the demo device.
//
// ITransferHandOff  hands finished download and upload tasks to the transfer
//                   engine's queues (normal or safe box);
// ICommandDevice    the device and account-server requests the commands send
//                   besides the kit's IToolbarRequests (new folder, delete,
//                   move, copy and fast folders go through ToolbarManager);
// IFileViewers      the player, picture viewer and document window;
// IFileOpener       opens a local file with the desktop's default program;
// IFilePicker       lets the user pick local files and folders;
// IFolderPicker     lets the user pick a device folder (move and copy);
// IServiceWindows   the service windows the tool bars open;
// IUploadTarget     takes local files for the folder a space shows (the
//                   home screen's drop; FileCommands is the one).
//
// Threading: every port is called on the main thread, and every completion
// runs there exactly once, normally after the call returned.

#include "network/Manager/files/FileAttributeInfo.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// ---- Upload target -------------------------------------------------------------

// A space that takes local files: queues one local file or folder for upload
// into the folder it shows.
class IUploadTarget {
 public:
  virtual ~IUploadTarget() = default;
  virtual void uploadItemAtUrl(const QUrl &url) = 0;
};

// ---- Transfer hand-over ------------------------------------------------------

// One file of a folder download: the device entry and its local destination.
struct DownloadFolderFile {
  FileAttributeInfoPtr fileInfo;  // its savePath is set to the destination too
  QString savePath;
};

// A folder download as the command hands it over: one waiting folder task
// (task type 1, state waiting, lengths 0 so far) with one transfer per file.
struct DownloadFolderTask {
  QString taskName;               // the folder's name on the device
  QString savePath;               // the local folder
  std::optional<QString> devmac;  // the session's device MAC
  qint64 totalLength = 0;         // bytes, as the device reported the folder
  qint64 totalFileNum = 0;        // files collected (what the queue will move)
  QList<DownloadFolderFile> files;
};

// One file of a folder upload: its upload record (fileName, fullName as a
// file URL, fileType "coordinate") and the device folder that receives it.
struct UploadFolderFile {
  FileAttributeInfoPtr record;
  QString savePath;
  double currentTime = 0;  // seconds since 1970 when it was found
};

// A folder upload: one waiting folder task (model 2 or 7 by the queue).
struct UploadFolderTask {
  QString taskName;               // the local folder's name
  QString savePath;               // the device folder made for it
  std::optional<QString> devmac;  // the session's device MAC
  qint64 totalLength = 0;         // exact byte total of the files below
  QList<UploadFolderFile> files;
};

class ITransferHandOff {
 public:
  virtual ~ITransferHandOff() = default;
  // One waiting download task per file entry (entry savePath = destination).
  virtual void queueDownloadFiles(bool safeBox, const FileRecords &files) = 0;
  virtual void queueDownloadFolder(bool safeBox, const DownloadFolderTask &task) = 0;
  // One waiting upload task per record (fileLength = total length).
  virtual void queueUploadFiles(bool safeBox, const FileRecords &records) = 0;
  virtual void queueUploadFolder(bool safeBox, const UploadFolderTask &task) = 0;
};

// ---- Device and account-server requests --------------------------------------

// (success, the user-facing text).
using CommandDone = std::function<void(bool ok, const QString &text)>;
// (the folder's "size" and "files" or nothing on failure, text).
struct FolderSize {
  qint64 size = 0;
  qint64 files = 0;
};
using FolderSizeDone = std::function<void(std::optional<FolderSize>, const QString &text)>;
// (every entry of the folder or nothing on failure, text).
using FolderListDone = std::function<void(std::optional<FileRecords>, const QString &text)>;

class ICommandDevice {
 public:
  virtual ~ICommandDevice() = default;
  // --- Session facts ---
  // The session's device MAC (download and upload tasks carry it).
  virtual std::optional<QString> deviceMac() const = 0;
  // The device's Baidu app serves several users (feature 57).
  virtual bool baiduServesManyUsers() const = 0;
  // The firmware runs the Baidu tasks itself (sysVerno at least 5010601): it
  // asks for its own Baidu unbinding after the account server's, and lists
  // the tasks it runs.
  virtual bool baiduNeedsDeviceUnbind() const = 0;

  // --- Files ---
  virtual void folderSize(const FileAttributeInfoPtr &folder, FolderSizeDone done) = 0;
  // The whole folder in one page.
  virtual void listWholeFolder(const QString &path, FolderListDone done) = 0;
  // A fresh local copy of a device file at localPath: ok only when the whole
  // file arrived and was saved; otherwise nothing is left at localPath that
  // was not there before. The folder must exist.
  virtual void downloadCopy(const QString &devicePath, const QString &localPath, CommandDone done) = 0;

  // --- Baidu ---
  // The account server forgets the device's Baidu binding.
  virtual void baiduUnbindAtServer(CommandDone done) = 0;
  // The device's own unbinding (single-user Baidu app).
  virtual void baiduUnbindOnDevice(CommandDone done) = 0;
  // A method of the multi-user Baidu app ("unbind").
  virtual void baiduMultiMethod(const QString &method, const QJsonObject &params, CommandDone done) = 0;
};

// ---- Viewers, local files and pickers -----------------------------------------

class IFileViewers {
 public:
  virtual ~IFileViewers() = default;
  // The player with its play list, starting at index; audio shows the
  // animated audio picture. Brings the player to the front.
  virtual void openPlayer(const FileRecords &playList, int index, bool audio) = 0;
  // The picture viewer; an empty list only brings it to the front, keeping
  // what it showed.
  virtual void openPictures(const FileRecords &pictures, int index) = 0;
  // The document window with one file.
  virtual void openDocument(const FileAttributeInfoPtr &file) = 0;
};

class IFileOpener {
 public:
  virtual ~IFileOpener() = default;
  // Opens a complete local file with the desktop's program for it; false
  // when the desktop refused.
  virtual bool openLocalFile(const QString &path) = 0;
};

class IFilePicker {
 public:
  virtual ~IFilePicker() = default;
  // Lets the user pick local files and folders together (several at once).
  // done runs once with the absolute paths in the picker's order, empty when
  // the user cancelled. Never inside this call.
  virtual void pickLocalItems(QObject *anchor, std::function<void(QStringList paths)> done) = 0;
};

// The target of a move or a copy; the device folder that receives files
// pulled from the Baidu netdisk (Upload); the device file or folder pushed to
// the Baidu netdisk (PushToBaidu: files are listed, no new folder).
enum class FolderPickMode { Move, Copy, Upload, PushToBaidu };

class IFolderPicker {
 public:
  virtual ~IFolderPicker() = default;
  // Shows the device folder picker in its mode. chosen runs with the folder
  // the user confirms; newFolderIn when the user asks for a new folder inside
  // a folder (never in the push mode). Each call replaces the callbacks of the previous one. False
  // when there is no window to carry it (nothing is shown).
  virtual bool pickFolder(QObject *anchor, FolderPickMode mode,
                          std::function<void(const FileAttributeInfoPtr &folder)> chosen,
                          std::function<void(const FileAttributeInfoPtr &folder)> newFolderIn) = 0;
};

// ---- Service windows -------------------------------------------------------------

enum class ServiceWindow {
  BaiduDirectoryTaskList,  // the device-side Baidu task list
  BaiduTaskList,           // the cloud-side Baidu task list
  AddOfflineTask,          // the add-offline-task dialog
  OfflineTaskList,         // the offline task list
};

class IServiceWindows {
 public:
  virtual ~IServiceWindows() = default;
  // Brings the registered window of that kind forward, made when missing.
  virtual void showRegisteredWindow(ServiceWindow window) = 0;
};
