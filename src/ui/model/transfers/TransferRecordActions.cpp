/*
 * Turns one action on a transfer row into a call on the ports given at construction; no state is
 * kept between calls. The target is picked in two ways: operate goes by the task's state, remove
 * and open by its model, though remove looks for a device pid first. Opening an uploaded file
 * takes the longest path: open handles local sources, openDeviceFile picks a viewer or asks the
 * user, and chooseFolderAndDownload queues a download once a folder is chosen.
 */
#include "ui/model/transfers/TransferRecordActions.h"

#include "common/LogHelpers.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/commands/DownloadPaths.h"
#include "utils/FileUtils.h"

#include <QPointer>
#include <QUrl>

// Models not listed here count as uploads, so a new download model has to be added to the cases or
// its tasks go to the upload side.
TransferDirection directionOf(TaskModel model) {
  switch (model) {
    case TaskModel::Download:
    case TaskModel::FinishedDownload:
    case TaskModel::SafeBoxDownload:
    case TaskModel::FinishedSafeBoxDownload:
      return TransferDirection::Download;
    default:
      return TransferDirection::Upload;
  }
}

TransferRecordActions::TransferRecordActions(const TransferListServices &services, QObject *parent)
    : QObject(parent), m_services(services) {}

void TransferRecordActions::operate(const TaskElementPtr &task) {
  if (!task) return;
  const TransferDirection direction =
      task->model == TaskModel::Download || task->model == TaskModel::SafeBoxDownload
          ? TransferDirection::Download
          : TransferDirection::Upload;
  // The state is loaded once, so the whole decision rests on a single value even if the transfer
  // changes it meanwhile.
  switch (task->taskState.load()) {
    case TaskState::Running:
    case TaskState::Waiting:
      m_services.queues->stopTask(direction, task->isSafeBox, task);
      break;
    case TaskState::Finished:
      break;
    default:  // paused, failed
      m_services.queues->resumeTask(direction, task->isSafeBox, task);
      break;
  }
}

void TransferRecordActions::remove(const TaskElementPtr &task) {
  if (!task) return;
  // The pid is tested before the model: a device task is in neither a local queue nor the record
  // store, so its model must not choose the branch.
  if (task->pid && !task->pid->isEmpty()) {
    m_services.deviceTasks->taskCommand(QStringLiteral("delete"), *task->pid);
    return;
  }
  const bool safe = task->isSafeBox;
  switch (task->model) {
    case TaskModel::Download:
    case TaskModel::SafeBoxDownload:
      m_services.queues->removeTask(TransferDirection::Download, safe, task);
      break;
    case TaskModel::Upload:
    case TaskModel::SafeBoxUpload:
      m_services.queues->removeTask(TransferDirection::Upload, safe, task);
      break;
    case TaskModel::FinishedDownload:
    case TaskModel::FinishedSafeBoxDownload:
      m_services.history->deleteRecord(task, finishedDownloadModel(safe));
      break;
    case TaskModel::FinishedUpload:
    case TaskModel::FinishedSafeBoxUpload:
      m_services.history->deleteRecord(task, finishedUploadModel(safe));
      break;
  }
}

void TransferRecordActions::removeDeviceTask(const TransferTaskInfo &info) {
  m_services.deviceTasks->taskCommand(QStringLiteral("delete"), info.pid.value_or(QString()));
}

// A stored type wins only when it is one of the three viewer categories; any other type is ignored
// in favour of the file name. Type "video" is returned as it is, whereas type "doc" with the name
// "a.mp4" is decided by "a.mp4". Without a name the type string itself goes to the lookup.
QString TransferRecordActions::categoryOf(const FileAttributeInfo &file) {
  static const QStringList kViewerCategories{QStringLiteral("pic"), QStringLiteral("video"),
                                             QStringLiteral("audio")};
  const QString type = file.fileType.value_or(QString());
  if (kViewerCategories.contains(type)) return type;
  return FileUtils::getFileTypeByName(file.fileName.value_or(type));
}

void TransferRecordActions::open(const TaskElementPtr &task, QObject *anchor) {
  if (!task || !task->taskName) return;
  const TaskModel model = task->model;
  if (model == TaskModel::FinishedDownload || model == TaskModel::FinishedSafeBoxDownload) {
    const QString path = task->savePath.value_or(QString());
    if (!path.isEmpty()) m_services.files->openLocalFile(path);
    return;
  }
  if (model != TaskModel::FinishedUpload && model != TaskModel::FinishedSafeBoxUpload) return;
  // A folder record stands for many files, so there is no single one to open and the user is only
  // told where to look.
  if (task->taskType == TaskType::Folder) {
    m_services.toasts->makeToast(anchor, QStringLiteral("请在对应目录中打开"));
    return;
  }
  const QList<TransferElementPtr> files = task->transferArray();
  if (files.isEmpty() || !files.first()->fileInfo) return;
  const FileAttributeInfoPtr file = files.first()->fileInfo;
  const QString fullName = file->fullName.value_or(QString());
  if (fullName.contains(QStringLiteral("file://"))) {
    QString local = fullName;
    local.remove(QStringLiteral("file://"));
    local = QUrl::fromPercentEncoding(local.toUtf8());
    if (!local.isEmpty()) m_services.files->openLocalFile(local);
    return;
  }
  if (fullName.isEmpty()) return;
  openDeviceFile(file, task->isSafeBox, anchor);
}

// The order of the tests is the rule: media goes to the player whatever its size, and the size
// test comes before the picture test, so a 25 MB picture asks for a download instead of opening in
// the viewer.
void TransferRecordActions::openDeviceFile(const FileAttributeInfoPtr &file, bool safeBox, QObject *anchor) {
  const QString category = categoryOf(*file);
  if (category == QStringLiteral("video") || category == QStringLiteral("audio")) {
    m_services.files->openMedia(file, category == QStringLiteral("audio"));
    return;
  }
  // The limit is inclusive: a file of exactly 20971520 bytes already asks.
  if (file->fileLength >= kLargeFile) {
    // The answer arrives after this call has returned, when the row actions or the screen may be
    // gone. The guarded pointers turn null then, while the captured shared pointer keeps the file
    // record alive.
    QPointer<TransferRecordActions> self(this);
    QPointer<QObject> where(anchor);
    m_services.dialogs->confirm(anchor,
                                {QStringLiteral("提示"), QStringLiteral("文件太大，是否下载后打开？")},
                                [self, where, file, safeBox](int code) {
                                  if (self && code == IDialogs::kOk)
                                    self->chooseFolderAndDownload(file, safeBox, where);
                                });
    return;
  }
  if (category == QStringLiteral("pic")) {
    m_services.files->openPicture(file);
    return;
  }
  m_services.files->openDeviceCopy(file);
}

void TransferRecordActions::chooseFolderAndDownload(const FileAttributeInfoPtr &file, bool safeBox,
                                                    QObject *anchor) {
  QPointer<TransferRecordActions> self(this);
  m_services.files->chooseLocalFolder(anchor, [self, file, safeBox](std::optional<QString> folder) {
    if (!self || !folder) return;
    const std::optional<QString> target =
        DownloadPaths::childPath(*folder, file->fileName.value_or(QString()));
    if (!target) {
      printLog(QStringLiteral("download refused the name of %1").arg(file->fullName.value_or(QString())));
      return;
    }
    // The destination is written to a copy because the record is shared with the task it came
    // from; setting savePath on it directly would change that task too.
    auto copy = std::make_shared<FileAttributeInfo>(*file);
    copy->savePath = *target;
    self->m_services.queues->downloadFiles(safeBox, {copy});
  });
}
