#pragma once
// FileOperations: the sheets and requests behind the file commands' new
// folder, delete, move, copy and fast-folder removal (IFileOperations).
//
// - New folder: an input sheet ("新建文件夹", "请输入文件夹名："); the typed
//   name must pass the folder-name rule (no leading ".", not only white
//   space, none of \ / : * ? " < > | and no control character); a refused
//   name shows its message and the sheet stays. The folder is made on the
//   device (in the folder as given, the manager adds the "/"), or on the
//   Baidu netdisk at the folder joined with the name. Success closes the
//   sheet, reloads the screen and announces "refreshFileList"; a failure
//   shows the message and the sheet stays.
// - Delete: "删除项目" with the recycle-bin or the for-good message; OK with
//   no entry does nothing; else spinner, request, the failure's message, and
//   a reload either way.
// - Move: spinner, request, then a reload or the message. Copy: the same
//   without spinner.
// - Remove fast folder: "确定移除快捷文件夹“<name>”？", then the device's
//   list of fast folders is searched for the path and its id removed
//   ("移除成功" and a reload; "移除失败" on failure).
//
// Threading: main thread. The services outlive it; a flow whose screen went
// away skips the screen's hooks (OperationTarget).

#include "ui/model/Dialogs.h"
#include "ui/model/commands/CommandPorts.h"

#include <QObject>

class AppEvents;

class FileOperations : public QObject, public IFileOperations {
  Q_OBJECT

 public:
  // events may be null (nothing is announced).
  FileOperations(ICommandDevice *device, IDialogs *dialogs, AppEvents *events, QObject *parent = nullptr);

  // The folder-name rule: nothing when the name passes, else the message.
  // An empty name is refused by the input sheet itself.
  static std::optional<QString> folderNameProblem(const QString &name);

  void showNewFolderAlert(const OperationTarget &target, const QString &inFolder, bool isBaidu) override;
  void showDeleteAlert(const OperationTarget &target, const FileRecords &files, bool isClean) override;
  void doMove(const OperationTarget &target, const FileRecords &files, const QString &toDir) override;
  void doCopy(const OperationTarget &target, const FileRecords &files, const QString &toDir) override;
  void showRemoveFastFile(const OperationTarget &target, const QString &path) override;

 private:
  void createFolder(const OperationTarget &target, const QString &inFolder, bool isBaidu, InputSheet &sheet);
  void removeFastFolder(const OperationTarget &target, const QString &path);

  ICommandDevice *m_device;
  IDialogs *m_dialogs;
  AppEvents *m_events;
};
