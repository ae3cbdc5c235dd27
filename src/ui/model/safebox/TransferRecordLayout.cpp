/*
 * Turns a transfer record into what a row needs to draw itself: icons, texts, hidden flags and
 * frames. forTask() serves the app's own tasks, live or finished, and forDeviceTask() the copy and
 * move tasks reported by the device. Both fill the shared columns through placeCommon() and then
 * add or override frames, so that call has to stay ahead of their own frame assignments. The
 * functions keep no state between calls.
 */
#include "ui/model/safebox/TransferRecordLayout.h"

#include "utils/FileUtils.h"

#include <algorithm>
#include <cmath>

namespace TransferRecordLayout {

namespace {

const QString kZeroSpeed = QStringLiteral("0KB/s");

// A frame given from the bottom-left corner of a row of height H, in the
// row's top-left coordinates.
QRect flipped(int height, double x, double y, double w, double h) {
  // With a height of 60, y 12 and h 17 the top edge lands at 60 - 12 - 17 = 31. Rounding comes
  // last, so half pixels from centring are not simply cut off.
  return QRect(int(std::lround(x)), int(std::lround(height - y - h)), int(std::lround(w)),
               int(std::lround(h)));
}

// A filled width that no record can make absurd.
double filledWidth(double width) {
  // NaN has to be caught here: std::clamp would not stop it, and the callers cast the result to
  // int.
  if (!std::isfinite(width)) return 0;
  return std::clamp(width, 0.0, 2000.0);
}

void placeCommon(TransferRecordLook &look, const QSize &size, int titleHeight, int descriptionHeight) {
  const int W = size.width(), H = size.height();
  // The title takes what the right-anchored columns leave: at a width of 900 it is 352 wide, from
  // 78 to 430, where the description begins. Below 548 its width stays at zero rather than going
  // negative.
  look.titleFrame = flipped(H, 78, (H - titleHeight) / 2.0, std::max(0, W - 548), titleHeight);
  look.descriptionFrame = flipped(H, W - 470, (H - descriptionHeight) / 2.0, 146, descriptionHeight);
  look.deleteFrame = flipped(H, W - 54, (H - 24) / 2.0, 24, 24);
  look.operationFrame = flipped(H, W - 102, (H - 24) / 2.0, 24, 24);
  // This default overlaps the delete button by 4 pixels, so it suits only rows that hide the open
  // button; forTask() moves both for finished rows.
  look.openFrame = flipped(H, W - 34, (H - 24) / 2.0, 24, 24);
}

}  // namespace

QString taskPercent(float progress) {
  // 0.5 gives "50.00%" and exactly 1 gives "100.00%", but 1.2 gives "98.00%", so an overshoot
  // reads as almost done. NaN and infinity give "0.00%".
  float percent = std::isfinite(progress) ? progress * 100.0f : 0.0f;
  if (percent > 100.0f) percent = 98.0f;
  return QString::asprintf("%.2f%%", double(percent));
}

TransferRecordLook forTask(const TaskElement &task, bool isRunningType, const QSize &size, int titleHeight,
                           int descriptionHeight) {
  TransferRecordLook look;
  const int W = size.width(), H = size.height();
  switch (task.model) {
    case TaskModel::Download:
    case TaskModel::FinishedDownload:
    case TaskModel::SafeBoxDownload:
    case TaskModel::FinishedSafeBoxDownload:
      look.updownIcon = QStringLiteral("icon_downloading");
      break;
    default:
      look.updownIcon = QStringLiteral("icon_uploading");
      break;
  }
  const QList<TransferElementPtr> files = task.transferArray();
  // A folder gets the folder icon whatever it contains. Any other task is judged by its first
  // file, and without file info thumbIcon keeps its default.
  if (task.taskType == TaskType::Folder) {
    look.thumbIcon = FileUtils::getFileIcon(QStringLiteral("dir"), QString());
  } else if (!files.isEmpty() && files.first()->fileInfo) {
    const FileAttributeInfo &info = *files.first()->fileInfo;
    look.thumbIcon =
        FileUtils::getFileIcon(info.fileType.value_or(QString()), info.fileName.value_or(QString()));
  }
  look.title = task.taskName.value_or(QString());

  placeCommon(look, size, titleHeight, descriptionHeight);
  look.progressFrame = flipped(H, W - 324, 3.0 * H / 5.0, 200, 6);
  look.speedFrame = flipped(H, W - 324, H / 5.0, 100, 17);
  look.percentFrame = flipped(H, W - 224, H / 5.0, 100, 17);
  const float progress = task.currentPorgress;
  // The bar is 200 wide: a live task at 0.25 fills 50, a finished one is full whatever progress it
  // recorded.
  look.progressValueFrame =
      QRect(0, 0, int(filledWidth(isRunningType ? 200.0 * double(progress) : 200.0)), 6);
  look.openHidden = isRunningType;
  // Finished rows hide the operation button, so delete moves into its slot at W - 102 and open
  // goes to W - 62. The early return keeps the state texts below for live rows.
  if (!isRunningType) {
    look.openFrame = flipped(H, W - 62, (H - 24) / 2.0, 24, 24);
    look.deleteFrame = flipped(H, W - 102, (H - 24) / 2.0, 24, 24);
    look.description = FileUtils::getMemoySpaceFormat(task.totalLength);
    look.operationHidden = true;
    look.operationImage = QStringLiteral("icon_tool_play");
    look.percent = QStringLiteral("100%");
    return look;
  }

  const qint64 finished = task.finishedLength;
  // A byte count beyond the total is shown as 98% of the total: 1200 finished of 1000 gives 980.
  const qint64 done = task.totalLength < finished ? qint64(double(task.totalLength) * 0.98) : finished;
  look.percent = taskPercent(progress);
  switch (task.taskState.load()) {
    case TaskState::Running:
      look.operationImage = QStringLiteral("icon_pause");
      look.description = FileUtils::getMemoySpaceFormat(done) + QLatin1Char('/') +
                         FileUtils::getMemoySpaceFormat(task.totalLength);
      look.speed = task.speed().value_or(QString());
      break;
    case TaskState::Waiting:
      look.operationImage = QStringLiteral("icon_pause");
      look.operationAlternate = QStringLiteral("icon_pause_p");
      look.description = QStringLiteral("等待中...");
      look.speed = task.speed().value_or(QString());
      break;
    case TaskState::Paused:
      look.operationAlternate = look.operationImage = QStringLiteral("icon_tool_play");
      look.description = task.failedReason == kFailedReasonNetworkPause ? QStringLiteral("网络不稳定，暂停中")
                                                                        : QStringLiteral("暂停中...");
      look.speed = kZeroSpeed;
      break;
    case TaskState::Finished:
      look.operationAlternate = look.operationImage = QStringLiteral("icon_tool_play");
      look.description = QStringLiteral("传输完成...");
      look.speed = kZeroSpeed;
      break;
    default:
      look.operationAlternate = look.operationImage = QStringLiteral("icon_retrytask");
      look.description = task.failedReason == kFailedReasonDeviceFull
                             ? QStringLiteral("设备存储空间不足，传输失败")
                             : QStringLiteral("传输失败");
      look.speed = kZeroSpeed;
      break;
  }
  return look;
}

TransferTaskInfo normalisedDeviceTask(TransferTaskInfo info) {
  // Size 0 becomes 1 so the ratio in forDeviceTask() never divides by zero; there, size 1 with len
  // 0 also selects the "计算中..." text. The argument is a copy, so the caller's record keeps its 0.
  if (info.size == 0) info.size = 1;
  return info;
}

bool isRunningDeviceTask(const TransferTaskInfo &info) {
  // State 2, drawn as paused, counts as running here so that its bar stays at the reached ratio;
  // other states get a full bar.
  return info.state == 0 || info.state == 1 || info.state == 2;
}

QString deviceTitle(const QStringList &paths) {
  if (paths.isEmpty()) return QStringLiteral("未知");
  if (paths.size() == 1) return FileUtils::lastPathComponent(paths.first());
  // The count includes the named file: three paths starting with /a/b.txt show b.txt and the
  // number 3.
  return QStringLiteral("“") + FileUtils::lastPathComponent(paths.first()) + QStringLiteral("“等") +
         QString::number(paths.size()) + QStringLiteral("个文件");
}

TransferRecordLook forDeviceTask(const TransferTaskInfo &raw, const QSize &size, int titleHeight,
                                 int descriptionHeight) {
  const TransferTaskInfo info = normalisedDeviceTask(raw);
  TransferRecordLook look;
  const int W = size.width(), H = size.height();
  look.deviceRow = true;
  look.updownHidden = true;
  if (info.paths.size() == 1)
    look.thumbIcon = FileUtils::getFileIcon(QString(), info.paths.first());
  else if (info.paths.size() > 1)
    look.thumbIcon = FileUtils::getFileIcon(QStringLiteral("dir"), QString());
  look.title = deviceTitle(info.paths);
  if (info.type == QStringLiteral("cp")) look.typeText = QStringLiteral("复制");
  if (info.type == QStringLiteral("mv")) look.typeText = QStringLiteral("移动");
  look.fromto = QStringLiteral(">> ") + FileUtils::getTextWith(info.to_dir.value_or(QString()), false);

  placeCommon(look, size, titleHeight, descriptionHeight);
  // Stacked around the middle: at a height of 60 the type and from/to texts span 10 to 27, the bar
  // 27 to 33, and speed and percent 33 to 50.
  look.progressFrame = flipped(H, W - 324, H / 2.0 - 3, 200, 6);
  look.speedFrame = flipped(H, W - 324, H / 2.0 - 20, 100, 17);
  look.percentFrame = flipped(H, W - 224, H / 2.0 - 20, 100, 17);
  look.typeFrame = flipped(H, W - 324, H / 2.0 + 3, 30, 17);
  look.fromtoFrame = flipped(H, W - 284, H / 2.0 + 3, 160, 17);
  const bool running = isRunningDeviceTask(info);
  // With len 50 of size 200 the ratio is 0.25, which fills 50 of the bar's 200 pixels and reads
  // "25.00%".
  const double ratio = double(info.len) / double(info.size);
  look.progressValueFrame = QRect(0, 0, int(filledWidth(running ? ratio * 200.0 : 200.0)), 6);
  look.openHidden = true;
  look.operationHidden = true;

  const QString percent = QString::asprintf("%.2f%%", std::isfinite(ratio) ? ratio * 100.0 : 0.0);
  const QString sizes = info.size == 1 && info.len == 0
                            ? QStringLiteral("计算中...")
                            : FileUtils::getMemoySpaceFormat(info.len) + QLatin1Char('/') +
                                  FileUtils::getMemoySpaceFormat(info.size);
  const QString speed = FileUtils::getMemoySpaceFormat(info.speed) + QStringLiteral("/s");
  look.percent = percent;
  switch (info.state) {
    case 0:
      look.operationImage = QStringLiteral("icon_pause");
      look.operationAlternate = QStringLiteral("icon_pause_p");
      look.description = sizes;
      look.speed = speed;
      break;
    case 1:
      look.operationImage = QStringLiteral("icon_pause");
      look.description = sizes;
      look.speed = speed;
      break;
    case 2:
      look.operationAlternate = look.operationImage = QStringLiteral("icon_tool_play");
      look.description = QStringLiteral("暂停中...");
      look.speed = speed;
      break;
    case 4:
      look.operationAlternate = look.operationImage = QStringLiteral("icon_tool_play");
      look.description = QStringLiteral("传输完成...");
      look.speed = kZeroSpeed;
      look.speedHidden = true;
      // Replaces the computed text, so a finished task reads 100% even if its last len fell short
      // of size.
      look.percent = QStringLiteral("100%");
      break;
    case 3:
      look.operationAlternate = look.operationImage = QStringLiteral("icon_retrytask");
      look.description = QStringLiteral("任务取消");
      look.speed = kZeroSpeed;
      look.speedHidden = true;
      break;
    default:
      look.operationAlternate = look.operationImage = QStringLiteral("icon_retrytask");
      look.description = QStringLiteral("任务失败");
      look.speed = kZeroSpeed;
      break;
  }
  return look;
}

}  // namespace TransferRecordLayout
