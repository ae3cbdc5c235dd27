#pragma once
// What the cells of the transfer page show, as pure functions of a task
// record, so every text, image name and button style is tested without a
// widget:
//
// - OptBtnStyle: the operation column's styles and their two image names
//   (OptBtnTableCellView draws them);
// - ProgressCell: the status column in one of its three modes, running,
//   finished or one line of text (ProgressTableCellView draws it);
// - TasklistRow: one row of the page for its segment (0 uploads, 1
//   downloads, 2 the device's own tasks);
// - deviceTaskRow: a device task entry of the "list" reply as a page row.
//
// Pure: no state, any thread.

#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QJsonValue>
#include <QString>

// The operation cell's styles, numbered as the product numbers them.
enum class OptBtnStyle {
  common = 0,           // "更多"
  shared = 1,           // "取消分享-0"
  sharedMore = 2,       // "取消分享-0", "更多"
  taskStopDelete = 3,   // pause, delete
  taskStartDelete = 4,  // start, delete
  taskRetryDelete = 5,  // retry, delete
  open = 6,             // one button: delete the record
};

struct OptBtnImages {
  QString first;
  QString second;  // empty: the second button is hidden
};

// Device task states as the device numbers them (not the local TaskState).
enum class DeviceTaskState : qint64 {
  Failed = -1,
  Running = 0,
  Waiting = 1,
  Paused = 2,
  Cancelled = 3,
  Finished = 4,
};

// The status column's content.
struct ProgressCell {
  enum class Mode { Running, Completed, Text };
  Mode mode = Mode::Text;
  // Running: the bar's value in percent (0-100 drawn), the percentage and
  // the speed or state text (also its tool tip).
  double barValue = 0;
  QString percentText;
  QString speedText;
  // Completed: the direction icon and the completion text (also its tool tip).
  QString completeIcon;
  QString completeText;
  // Text: the one line (also its tool tip).
  QString text;
};

// One row of the transfer page.
struct TasklistRow {
  // The task's own identity: its record's id, or on the device segment the
  // device's id of the task. A refresh reads finished records and device
  // tasks afresh, as new objects, so the row is known by this, not by them.
  QString id;
  QString name;      // file name column
  QString iconName;  // its icon (empty: no icon)
  QString sizeText;  // size column
  ProgressCell status;
  OptBtnStyle style = OptBtnStyle::open;
};

namespace TransferCells {

// Segments of the transfer page.
inline constexpr int kUploadSegment = 0;
inline constexpr int kDownloadSegment = 1;
inline constexpr int kDeviceSegment = 2;

OptBtnImages imagesOf(OptBtnStyle style);
// What a button of the operation cell does, in the user's words (its
// tooltip): 删除, 重试, 暂停, 开始, 更多, 取消分享; empty for an image no
// button shows.
QString actionOfImage(const QString &image);

// The percentage of a progress fraction: "%.2f%%" of progress x 100 in
// single precision, "98%" above 100 (an overshoot is never shown as done),
// and 0 for a value that is not a finite number.
QString percentText(float progress);

// A failed task's line says why, where a reason is known (outside text: the
// cell shows it plain).
ProgressCell running(const QString &speed, bool failed, qint64 state, float progress,
                     const std::optional<QString> &reason = std::nullopt);
ProgressCell completed(const QString &completeTime, bool isUpload);
// The line reads the detail, one blank, then the text.
ProgressCell plainText(const QString &text, const QString &detail);

// The page's row for the task on that segment.
TasklistRow tasklistRow(const TaskElement &task, int segment);
OptBtnStyle styleFor(const TaskElement &task, int segment);
ProgressCell statusFor(const TaskElement &task, int segment);

// A device task entry as a page row: the device's state in taskState, its
// copy or move description in speed, "<first name>等<n>个文件" as its name.
// Decoded tolerantly: a missing or mistyped key leaves its field empty; a
// size of 0 gives progress 0. Nothing when the entry is not an object.
TaskElementPtr deviceTaskRow(const QJsonValue &entry);

}  // namespace TransferCells
