/*
 * Translates tasks into what the transfer page draws. A device entry first becomes a TaskElement
 * in deviceTaskRow; from there tasklistRow handles queue, history and device tasks alike, taking
 * the status from statusFor and the buttons from styleFor. The segment argument matters because
 * taskState holds a DeviceTaskState number on the device segment and a TaskState elsewhere. The
 * functions keep no state between calls, and an image name chosen by imagesOf leads back to its
 * action through actionOfImage.
 */
#include "ui/model/transfers/TransferCells.h"

#include "network/Manager/transfer/model/TransferTaskInfo.h"
#include "utils/DateText.h"
#include "utils/FileUtils.h"

#include <cmath>
#include <utility>

namespace TransferCells {

OptBtnImages imagesOf(OptBtnStyle style) {
  switch (style) {
    case OptBtnStyle::common:
      return {QStringLiteral("更多"), {}};
    case OptBtnStyle::shared:
      return {QStringLiteral("取消分享-0"), {}};
    case OptBtnStyle::sharedMore:
      return {QStringLiteral("取消分享-0"), QStringLiteral("更多")};
    case OptBtnStyle::taskStopDelete:
      return {QStringLiteral("icon_task_stop"), QStringLiteral("icon_delete")};
    case OptBtnStyle::taskStartDelete:
      return {QStringLiteral("task_start"), QStringLiteral("icon_delete")};
    case OptBtnStyle::taskRetryDelete:
      return {QStringLiteral("icon_retry_upload"), QStringLiteral("icon_delete")};
    case OptBtnStyle::open:
      return {QStringLiteral("icon_delete"), {}};
  }
  return {};
}

// Each image name that imagesOf can return needs a pair here, or its lookup ends in an empty
// action text.
QString actionOfImage(const QString &image) {
  static const std::pair<const char *, const char *> kActions[] = {
      {"icon_delete", "删除"},    {"icon_retry_upload", "重试"},
      {"icon_task_stop", "暂停"}, {"task_start", "开始"},
      {"更多", "更多"},           {"取消分享-0", "取消分享"},
  };
  for (const auto &[name, action] : kActions)
    if (image == QString::fromUtf8(name)) return QString::fromUtf8(action);
  return {};
}

QString percentText(float progress) {
  // A progress of 0.5 gives "50.00%", a NaN or infinite one "0.00%", and 1.2 the fixed "98%".
  const float percent = std::isfinite(progress) ? progress * 100.0f : 0.0f;
  if (percent > 100.0f) return QStringLiteral("98%");
  return QString::asprintf("%.2f%%", double(percent));
}

ProgressCell running(const QString &speed, bool failed, qint64 state, float progress,
                     const std::optional<QString> &reason) {
  ProgressCell cell;
  cell.mode = ProgressCell::Mode::Running;
  cell.barValue = std::isfinite(progress) ? double(progress) * 100.0 : 0.0;
  cell.percentText = percentText(progress);
  cell.speedText = speed;
  // The first match wins: a failure with a reason, then a bare failure, then the pause. Otherwise
  // the speed text set above stays.
  if (failed && reason && !reason->isEmpty())
    cell.speedText = QStringLiteral("传输失败：") + *reason;
  else if (failed)
    cell.speedText = QStringLiteral("传输失败");
  else if (state == qint64(TaskState::Paused))
    cell.speedText = QStringLiteral("已暂停...");
  return cell;
}

ProgressCell completed(const QString &completeTime, bool isUpload) {
  ProgressCell cell;
  cell.mode = ProgressCell::Mode::Completed;
  cell.completeIcon =
      isUpload ? QStringLiteral("icon_fileopt_upload") : QStringLiteral("icon_fileopt_download");
  cell.completeText = (isUpload ? QStringLiteral("上传完成 ") : QStringLiteral("下载完成 ")) + completeTime;
  return cell;
}

ProgressCell plainText(const QString &text, const QString &detail) {
  ProgressCell cell;
  cell.mode = ProgressCell::Mode::Text;
  // The second argument goes in front: a time as text with 取消 as detail reads 取消, a space, then
  // the time.
  cell.text = detail + QLatin1Char(' ') + text;
  return cell;
}

OptBtnStyle styleFor(const TaskElement &task, int segment) {
  const qint64 state = qint64(task.taskState.load());
  if (segment == kDeviceSegment) {
    if (state == qint64(DeviceTaskState::Paused)) return OptBtnStyle::taskStartDelete;
    if (state == qint64(DeviceTaskState::Failed)) return OptBtnStyle::taskRetryDelete;
    return OptBtnStyle::open;
  }
  if (task.model == TaskModel::FinishedDownload || task.model == TaskModel::FinishedUpload)
    return OptBtnStyle::open;
  // Waiting tasks get the pause button like running ones; a state not listed here is left with
  // delete alone.
  switch (state) {
    case qint64(TaskState::Running):
    case qint64(TaskState::Waiting):
      return OptBtnStyle::taskStopDelete;
    case qint64(TaskState::Paused):
      return OptBtnStyle::taskStartDelete;
    case qint64(TaskState::Failed):
      return OptBtnStyle::taskRetryDelete;
    default:
      return OptBtnStyle::open;
  }
}

ProgressCell statusFor(const TaskElement &task, int segment) {
  const qint64 state = qint64(task.taskState.load());
  const QString time = task.completeTime().value_or(QString());
  const QString speed = task.speed().value_or(QString());
  if (segment == kDeviceSegment) {
    if (state == qint64(DeviceTaskState::Cancelled)) return plainText(time, QStringLiteral("取消"));
    // For a device task speed() is no rate: deviceTaskRow puts the operation and the target folder
    // there, so a finished task reads as that text followed by its end time.
    if (state == qint64(DeviceTaskState::Finished)) return plainText(time, speed);
    return running(speed, state == qint64(DeviceTaskState::Failed), state, task.currentPorgress);
  }
  if (task.model == TaskModel::FinishedUpload) return completed(time, true);
  if (task.model == TaskModel::FinishedDownload) return completed(time, false);
  return running(speed, state == qint64(TaskState::Failed), state, task.currentPorgress,
                 task.failedMessage());
}

TasklistRow tasklistRow(const TaskElement &task, int segment) {
  TasklistRow row;
  // Device tasks are new objects after each reply and get no recordId, so taskID is what lets
  // setRows recognise them: 7 becomes "device-task:7".
  row.id = segment == kDeviceSegment ? QStringLiteral("device-task:%1").arg(task.taskID) : task.recordId;
  const TransferElementPtr first = task.firstTransfer();
  // A task failed because the records of its files were lost may have no
  // file left: the user still sees which task it was.
  if (first || task.lostFiles > 0) {
    // A folder's icon needs no file, and without a file the task name stands in. A first file that
    // lacks fileInfo leaves the icon empty, while the name is still set.
    if (task.taskType == TaskType::Folder)
      row.iconName = FileUtils::getFileIcon(QStringLiteral("dir"), QString());
    else if (!first)
      row.iconName = FileUtils::getFileIcon(QString(), task.taskName.value_or(QString()));
    else if (const FileAttributeInfoPtr info = first->fileInfo)
      row.iconName =
          FileUtils::getFileIcon(info->fileType.value_or(QString()), info->fileName.value_or(QString()));
    row.name = task.taskName.value_or(QString());
  }
  row.sizeText = FileUtils::getFileSizeFormat(task.totalLength).value_or(QString());
  row.status = statusFor(task, segment);
  row.style = styleFor(task, segment);
  return row;
}

TaskElementPtr deviceTaskRow(const QJsonValue &entry) {
  const std::optional<TransferTaskInfo> info = TransferTaskInfo::fromJson(entry);
  // The caller skips a null row, so one unreadable entry does not cost the rest of the reply.
  if (!info) return nullptr;
  auto task = std::make_shared<TaskElement>();
  task->taskID = info->id;
  task->pid = info->pid;
  task->taskState = static_cast<TaskState>(info->state);
  // Read from the entry itself; an absent field gives 0.
  task->failedReason = entry.toObject().value(QStringLiteral("err_code")).toInteger();
  // The size is also the divisor for the progress: a len of 512 with a size of 2048 gives 0.25,
  // shown as "25.00%".
  task->totalLength = info->size;
  // A task that has not measured its size yet shows no progress.
  task->currentPorgress = info->size > 0 ? float(info->len) / float(info->size) : 0.0f;
  task->savePath = info->to_dir;
  QList<TransferElementPtr> files;
  for (const QString &path : info->paths) {
    auto file = std::make_shared<TransferElement>();
    file->fileInfo = std::make_shared<FileAttributeInfo>();
    file->fileInfo->fileName = path;
    file->task = task;
    files << file;
  }
  task->setTransferArray(files);
  // Two paths of which the first is /a/b.txt give the name b.txt等2个文件. Without paths both the name
  // and the speed text stay unset.
  if (!info->paths.isEmpty()) {
    task->taskName = FileUtils::lastPathComponent(info->paths.first()) + QStringLiteral("等") +
                     QString::number(info->paths.size()) + QStringLiteral("个文件");
    const QString prefix =
        info->type == QStringLiteral("cp") ? QStringLiteral("复制：") : QStringLiteral("移动：");
    task->setSpeed(prefix + FileUtils::getTextWith(info->to_dir.value_or(QString()), false));
  }
  task->setCompleteTime(DateText::of(info->end_at));
  return task;
}

}  // namespace TransferCells
