#pragma once
// What one row of the safe-box transfer window shows (TransferRecordCellView
// draws it): texts, image names, visibility and the frame of every part, for
// a local task (TaskElement) or a device task (TransferTaskInfo). Frames are
// in the row's own top-left coordinates.
//
// A field left empty (nullopt) keeps what the row showed before: a row is a
// reused view, and a few parts keep their last value for some records (the
// direction icon of an unknown model, the speed of a finished record, the
// kind of a device task that is neither a copy nor a move).
//
// Pure: any thread.

#include "network/Manager/transfer/model/TransferTaskInfo.h"
#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QRect>
#include <QString>

#include <optional>

struct TransferRecordLook {
  // Parts shown only in device rows.
  bool deviceRow = false;
  // Direction icon (hidden on device rows) and type icon.
  bool updownHidden = false;
  std::optional<QString> updownIcon;
  std::optional<QString> thumbIcon;
  QString title;
  QString description;
  std::optional<QString> speed;
  bool speedHidden = false;
  QString percent;
  std::optional<QString> typeText;  // device rows
  QString fromto;                   // device rows
  QString operationImage;
  std::optional<QString> operationAlternate;
  bool operationHidden = false;
  bool openHidden = false;

  QRect titleFrame, descriptionFrame, progressFrame, progressValueFrame, speedFrame, percentFrame;
  QRect typeFrame, fromtoFrame, openFrame, deleteFrame, operationFrame;
};

namespace TransferRecordLayout {

// Every row is this high in the window.
inline constexpr int kRowHeight = 40;

// The row for a local task in a row of that size; titleHeight and
// descriptionHeight are the heights of those labels fitted to their texts.
TransferRecordLook forTask(const TaskElement &task, bool isRunningType, const QSize &size, int titleHeight,
                           int descriptionHeight);
// A device task as the row keeps it: a size of 0 becomes 1.
TransferTaskInfo normalisedDeviceTask(TransferTaskInfo info);
// Device rows are live while the task is in state 0, 1 or 2.
bool isRunningDeviceTask(const TransferTaskInfo &info);
// The row for a device task (normalised first).
TransferRecordLook forDeviceTask(const TransferTaskInfo &info, const QSize &size, int titleHeight,
                                 int descriptionHeight);

// The title of a device task: its one path's last component, "“a.txt“等3个文件"
// for several, "未知" for none.
QString deviceTitle(const QStringList &paths);
// "%.2f%%" of progress x 100 (single precision), 98 for an overshoot.
QString taskPercent(float progress);

}  // namespace TransferRecordLayout
