#pragma once
// What the file-operation dialogs (ToolbarManager) need from outside:
//
// IToolbarRequests   one device or account-server request per command, each
//                    completing once with (success, the user-facing text);
// IAttributePanels   the file and folder attribute panels of the file panels;
// ToolbarDelegate    the screen that asked: the view that carries spinners
//                    and toasts, and its reload.
//
// NetworkToolbarRequests (NetworkToolbarRequests.h) is IToolbarRequests over
// the device managers and the account-server client.
//
// Threading: GUI thread; every completion runs there exactly once.

#include "network/Manager/files/FileAttributeInfo.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// (success, the user-facing text of the reply).
using ToolbarDone = std::function<void(bool ok, const QString &message)>;

class IToolbarRequests {
 public:
  virtual ~IToolbarRequests() = default;
  // To the recycle bin, or for good with isClean.
  virtual void deleteFiles(const FileRecords &files, bool isClean, ToolbarDone done) = 0;
  virtual void restoreRecycleFiles(const FileRecords &files, ToolbarDone done) = 0;
  virtual void cleanRecycle(ToolbarDone done) = 0;
  virtual void deleteGroupSpace(qint64 gid, ToolbarDone done) = 0;
  virtual void umountUsb(const QString &path, ToolbarDone done) = 0;
  // The device's fast folders (nothing on failure) and the text.
  virtual void fastFolders(std::function<void(std::optional<FileRecords>, const QString &)> done) = 0;
  virtual void removeFastFolder(qint64 sid, ToolbarDone done) = 0;
  virtual void moveFiles(const FileRecords &files, const QString &toDir, ToolbarDone done) = 0;
  virtual void copyFiles(const FileRecords &files, const QString &toDir, ToolbarDone done) = 0;
  // A folder's "size", "dirs" and "files" (the reply's "data"; nothing on failure).
  virtual void folderAttributes(const FileAttributeInfoPtr &folder,
                                std::function<void(std::optional<QJsonObject> data)> done) = 0;
  virtual void renameFile(const QString &fullName, const QString &newName, ToolbarDone done) = 0;
  // folderPath ends with "/".
  virtual void newFolder(const QString &folderPath, const QString &name, ToolbarDone done) = 0;
  // path: the new folder's whole path on the Baidu netdisk.
  virtual void newBaiduFolder(const QString &path, ToolbarDone done) = 0;
  virtual void addGroupSpace(const QString &name, ToolbarDone done) = 0;
  virtual void renameGroupSpace(qint64 gid, const QString &name, ToolbarDone done) = 0;
};

class IAttributePanels {
 public:
  virtual ~IAttributePanels() = default;
  // Begins the panel as a sheet on the anchor's window; it closes itself.
  virtual void showFolderAttributes(QObject *anchor, const FileAttributeInfoPtr &folder) = 0;
  virtual void showFileAttributes(QObject *anchor, const FileAttributeInfoPtr &file) = 0;
};

class ToolbarDelegate {
 public:
  virtual ~ToolbarDelegate() = default;
  // The view that carries spinners and toasts; its window carries the sheets.
  virtual QObject *containerView() = 0;
  // Reload the listing (a space clears its selection and re-reads its page).
  virtual void refresh() = 0;
};
