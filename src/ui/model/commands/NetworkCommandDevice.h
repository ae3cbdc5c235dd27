#pragma once
// ICommandDevice over the landed device managers, the account-server client
// and the current session record. A thin adapter: every request and text is
// the manager's own; a folder is listed in one page of up to 1000000 entries.

#include "ui/model/commands/CommandPorts.h"

#include <memory>

class NetworkFileManager;
class NetworkOthersManager;

class NetworkCommandDevice : public ICommandDevice {
 public:
  static constexpr qint64 kWholeFolderRows = 1000000;
  // The device's multi-user Baidu app ("app_baidu" reporting "multi_users").
  static constexpr int kBaiduMultiUserFeature = 57;
  // Firmware from which the device unbinds Baidu itself after the account server.
  static constexpr qint64 kDeviceUnbindVerno = 5010601;

  NetworkCommandDevice(std::shared_ptr<NetworkFileManager> files,
                       std::shared_ptr<NetworkOthersManager> others);

  std::optional<QString> deviceMac() const override;
  bool baiduServesManyUsers() const override;
  bool baiduNeedsDeviceUnbind() const override;

  void folderSize(const FileAttributeInfoPtr &folder, FolderSizeDone done) override;
  void listWholeFolder(const QString &path, FolderListDone done) override;
  void makeFolder(const QString &inFolder, const QString &name, CommandDone done) override;
  void deleteFiles(const FileRecords &files, bool isClean, CommandDone done) override;
  void moveFiles(const FileRecords &files, const QString &toDir, CommandDone done) override;
  void copyFiles(const FileRecords &files, const QString &toDir, CommandDone done) override;
  void fastFolders(FastFoldersDone done) override;
  void removeFastFolder(qint64 sid, CommandDone done) override;
  void downloadCopy(const QString &devicePath, const QString &localPath, CommandDone done) override;

  void baiduMakeFolder(const QString &path, CommandDone done) override;
  void baiduUnbindAtServer(CommandDone done) override;
  void baiduUnbindOnDevice(CommandDone done) override;
  void baiduMultiMethod(const QString &method, const QJsonObject &params, CommandDone done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
  std::shared_ptr<NetworkOthersManager> m_others;
};
