/*
 * Runs the file actions of a screen: each flow ends in device requests whose answers come back
 * through the hooks of the OperationTarget. The lambdas hold their own copy of that target, so an
 * answer can still reach the hooks after the starting call has returned. New folder and
 * fast-folder removal ask through a dialog and then continue in a private method, reached through
 * a QPointer because this object may be gone when the user replies. Delete, move and copy finish
 * without touching the object again. Nothing is remembered between calls.
 */
#include "ui/model/commands/FileOperations.h"

#include "common/LogHelpers.h"
#include "ui/model/AppEvents.h"
#include "utils/FileUtils.h"

#include <QPointer>

namespace {

// Hooks are optional, and invoking an empty std::function throws, so the hooks are called through
// here or callText.
void call(const std::function<void()> &f) {
  if (f) f();
}

// An empty text shows no toast, so a failure that comes without a message stays silent.
void callText(const std::function<void(const QString &)> &f, const QString &text) {
  if (f && !text.isEmpty()) f(text);
}

}  // namespace

FileOperations::FileOperations(ICommandDevice *device, IDialogs *dialogs, AppEvents *events, QObject *parent)
    : QObject(parent), m_device(device), m_dialogs(dialogs), m_events(events) {}

// The first rule that fails decides the message: ".a:b" is answered for its leading dot, and the
// colon is never looked at.
std::optional<QString> FileOperations::folderNameProblem(const QString &name) {
  if (name.startsWith(QLatin1Char('.'))) return QStringLiteral("文件名禁止包含特殊字符");
  if (name.trimmed().isEmpty()) return QStringLiteral("请尽量不要以空格来命名文件夹");
  static const QString kForbidden = QStringLiteral("\\/:*?\"<>|");
  for (const QChar c : name) {
    // Besides the listed characters this refuses control codes, so a tab (0x09) inside "a&b" style
    // names fails here, while a name of tabs alone is already stopped by the trim test.
    if (kForbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
      return QStringLiteral("禁止包含特殊字符");
  }
  return std::nullopt;
}

// ---- New folder -------------------------------------------------------------------

void FileOperations::showNewFolderAlert(const OperationTarget &target, const QString &inFolder,
                                        bool isBaidu) {
  if (inFolder.isEmpty() || !m_dialogs) return;
  QPointer<FileOperations> guard(this);
  InputRequest request{QStringLiteral("新建文件夹"), QStringLiteral("请输入文件夹名："), std::nullopt,
                       QStringLiteral("禁止包含特殊字符")};
  m_dialogs->input(target.anchor, request, [guard, target, inFolder, isBaidu](InputSheet &sheet) {
    if (guard) guard->createFolder(target, inFolder, isBaidu, sheet);
  });
}

void FileOperations::createFolder(const OperationTarget &target, const QString &inFolder, bool isBaidu,
                                  InputSheet &sheet) {
  const QString name = sheet.textValue();
  if (name.isEmpty()) return;
  if (const std::optional<QString> problem = folderNameProblem(name)) {
    callText(target.toast, *problem);
    return;
  }
  if (!m_device) return;
  // The sheet may close (cancel) before the answer comes.
  QPointer<QObject> sheetAlive(dynamic_cast<QObject *>(&sheet));
  // The answer reads this raw pointer only after sheetAlive has shown that the sheet still exists.
  // A sheet that is not a QObject leaves sheetAlive null and is not dismissed from here.
  InputSheet *sheetPtr = &sheet;
  QPointer<FileOperations> guard(this);
  // Shared by the device and the netdisk request, so both end the same way.
  auto done = [guard, target, sheetAlive, sheetPtr](bool ok, const QString &text) {
    if (!ok) {
      callText(target.toast, text);
      return;
    }
    if (sheetAlive) sheetPtr->dismiss();
    call(target.refresh);
    // Only the announcement needs this object; the sheet and the reload are handled even when it
    // has gone.
    if (guard && guard->m_events) emit guard->m_events->refreshFileList();
  };
  if (isBaidu) {
    // Joined with exactly one slash between: "/a" and "/a/" with the name "b" both give "/a/b".
    const QString path =
        inFolder.endsWith(QLatin1Char('/')) ? inFolder + name : inFolder + QLatin1Char('/') + name;
    m_device->baiduMakeFolder(path, done);
  } else {
    m_device->makeFolder(inFolder, name, done);
  }
}

// ---- Delete, move, copy -------------------------------------------------------------

void FileOperations::showDeleteAlert(const OperationTarget &target, const FileRecords &files, bool isClean) {
  if (!m_dialogs) return;
  const QString message = isClean ? QStringLiteral("确认删除这%1个文件吗").arg(files.size())
                                  : QStringLiteral("被删除文件可在回收站中查看或还原，是否删除文件？");
  // Copied so that the dialog's answer does not go through `this`, which may be destroyed while
  // the question is open.
  ICommandDevice *device = m_device;
  m_dialogs->confirm(target.anchor, {QStringLiteral("删除项目"), message},
                     [device, target, files, isClean](int code) {
                       if (code != IDialogs::kOk) {
                         printLog(QStringLiteral("取消删除"));
                         return;
                       }
                       // Checked after the confirmation and before the spinner, since without a
                       // request no answer would come to hide it.
                       if (files.isEmpty() || !device) return;
                       call(target.showSpinner);
                       device->deleteFiles(files, isClean, [target](bool ok, const QString &text) {
                         call(target.hideSpinner);
                         if (!ok) callText(target.toast, text);
                         call(target.refresh);
                       });
                     });
}

void FileOperations::doMove(const OperationTarget &target, const FileRecords &files, const QString &toDir) {
  if (!m_device) return;
  call(target.showSpinner);
  // Captures the target alone, so the spinner is hidden and the result shown even if this object
  // is deleted during the move.
  m_device->moveFiles(files, toDir, [target](bool ok, const QString &text) {
    call(target.hideSpinner);
    if (ok)
      call(target.refresh);
    else
      callText(target.toast, text);
  });
}

void FileOperations::doCopy(const OperationTarget &target, const FileRecords &files, const QString &toDir) {
  if (!m_device) return;
  m_device->copyFiles(files, toDir, [target](bool ok, const QString &text) {
    if (ok)
      call(target.refresh);
    else
      callText(target.toast, text);
  });
}

// ---- Fast folders -----------------------------------------------------------------

void FileOperations::showRemoveFastFile(const OperationTarget &target, const QString &path) {
  if (!m_dialogs) return;
  QPointer<FileOperations> guard(this);
  const QString message = QStringLiteral("确定移除快捷文件夹“%1”？").arg(FileUtils::lastPathComponent(path));
  m_dialogs->confirm(target.anchor, {QStringLiteral("提示"), message}, [guard, target, path](int code) {
    if (guard && code == IDialogs::kOk) guard->removeFastFolder(target, path);
  });
}

void FileOperations::removeFastFolder(const OperationTarget &target, const QString &path) {
  if (!m_device) return;
  call(target.showSpinner);
  ICommandDevice *device = m_device;
  // Removal needs the entry's sid, but the caller knows only the path, so the list is fetched
  // first. The spinner covers this lookup and not the removal request that follows.
  device->fastFolders([device, target, path](std::optional<FileRecords> folders, const QString &text) {
    call(target.hideSpinner);
    if (!folders) {
      callText(target.toast, text);
      return;
    }
    for (const FileAttributeInfoPtr &folder : *folders) {
      // fullName is optional; an entry without one never equals the path and is passed over.
      if (!folder || folder->fullName != path) continue;
      device->removeFastFolder(folder->sid, [target](bool ok, const QString &) {
        if (!ok) {
          callText(target.toast, QStringLiteral("移除失败"));
          return;
        }
        callText(target.toast, QStringLiteral("移除成功"));
        call(target.refresh);
      });
      // Stops at the first match, which also keeps the "already gone" ending below from running
      // while the removal is still pending.
      return;
    }
    // Gone already: nothing to remove.
    callText(target.toast, QStringLiteral("移除成功"));
    call(target.refresh);
  });
}
