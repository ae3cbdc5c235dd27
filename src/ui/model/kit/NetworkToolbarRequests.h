#pragma once
// IToolbarRequests over the device managers of the shared facade (fetched
// afresh for each request, as the session may have changed) and the
// account-server client's Baidu folder request. Thin: every request and text
// is the manager's own; with no facade a request fails at once with an empty
// text.

#include "ui/model/kit/ToolbarPorts.h"

class NetworkToolbarRequests : public IToolbarRequests {
 public:
  void deleteFiles(const FileRecords &files, bool isClean, ToolbarDone done) override;
  void restoreRecycleFiles(const FileRecords &files, ToolbarDone done) override;
  void cleanRecycle(ToolbarDone done) override;
  void deleteGroupSpace(qint64 gid, ToolbarDone done) override;
  void umountUsb(const QString &path, ToolbarDone done) override;
  void fastFolders(std::function<void(std::optional<FileRecords>, const QString &)> done) override;
  void removeFastFolder(qint64 sid, ToolbarDone done) override;
  void moveFiles(const FileRecords &files, const QString &toDir, ToolbarDone done) override;
  void copyFiles(const FileRecords &files, const QString &toDir, ToolbarDone done) override;
  void folderAttributes(const FileAttributeInfoPtr &folder,
                        std::function<void(std::optional<QJsonObject> data)> done) override;
  void renameFile(const QString &fullName, const QString &newName, ToolbarDone done) override;
  void newFolder(const QString &folderPath, const QString &name, ToolbarDone done) override;
  void newBaiduFolder(const QString &path, ToolbarDone done) override;
  void addGroupSpace(const QString &name, ToolbarDone done) override;
  void renameGroupSpace(qint64 gid, const QString &name, ToolbarDone done) override;
};
