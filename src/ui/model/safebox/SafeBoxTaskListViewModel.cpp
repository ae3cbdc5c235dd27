/*
 * Feeds one list from three sources, picked by m_segmentIndex: the transfer queues, the
 * finished-task history and the device's own task list. The refresh timer and a segment change
 * both end in doFetcherRecordsData(), which swaps in local rows at once but only starts a request
 * for the device segment, whose rows arrive later in applyDeviceTaskList(). m_isRequestCopyPasteOK
 * keeps those requests from overlapping. appear() starts the refresh chain; close() or the
 * destructor ends it.
 */
#include "ui/model/safebox/SafeBoxTaskListViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Scheduler.h"

#include <QPointer>

const QStringList SafeBoxTaskListViewModel::kSegmentTitles{QStringLiteral("上传中"), QStringLiteral("下载中"),
                                                           QStringLiteral("其它传输"),
                                                           QStringLiteral("历史记录")};

SafeBoxTaskListViewModel::SafeBoxTaskListViewModel(const TransferListServices &services, QObject *parent)
    : QObject(parent), m_services(services), m_actions(new TransferRecordActions(services, this)) {}

SafeBoxTaskListViewModel::~SafeBoxTaskListViewModel() {
  close();
}

void SafeBoxTaskListViewModel::appear() {
  emit toolbarChanged();
  close();
  tick();
}

void SafeBoxTaskListViewModel::close() {
  // Zero means no timer is pending, so a second close() does nothing. appear() relies on this call
  // to drop an older chain before it starts a new one.
  if (m_timer) m_services.scheduler->cancel(m_timer);
  m_timer = 0;
}

void SafeBoxTaskListViewModel::tick() {
  // The next tick is booked before the refresh, so m_timer already holds its id when rowsReloaded
  // fires; a close() called from that signal's handler then really stops the chain.
  m_timer = m_services.scheduler->after(kRefreshMs, this, [this] { tick(); });
  doFetcherRecordsData();
}

void SafeBoxTaskListViewModel::chooseSegment(int index) {
  m_segmentIndex = index;
  emit toolbarChanged();
  doFetcherRecordsData();
}

void SafeBoxTaskListViewModel::doFetcherRecordsData() {
  QList<TaskElementPtr> rows;
  switch (m_segmentIndex) {
    case kDeviceSegment:
      fetchDeviceTasks();
      return;
    case 0:
      rows = m_services.queues->tasks(TransferDirection::Upload, true);
      break;
    case 1:
      rows = m_services.queues->tasks(TransferDirection::Download, true);
      break;
    default:
      // Downloads come first, uploads after them; a model without a record list is skipped and the
      // other still shows.
      for (TaskModel model : {TaskModel::FinishedSafeBoxDownload, TaskModel::FinishedSafeBoxUpload}) {
        const auto records = m_services.history->finishedRecords(model);
        if (!records) continue;
        for (const TaskElementPtr &task : *records) {
          task->isSafeBox = true;
          rows << task;
        }
      }
      break;
  }
  m_contentArray = rows;
  emit rowsReloaded();
}

void SafeBoxTaskListViewModel::fetchDeviceTasks() {
  if (!m_isRequestCopyPasteOK) return;
  // Cleared before the call because the completion sets it again. If nothing was sent, the flag is
  // restored below, or the segment would stop refreshing.
  m_isRequestCopyPasteOK = false;
  QPointer<SafeBoxTaskListViewModel> self(this);
  const bool sent = m_services.deviceTasks->listTasks({QStringLiteral("cp"), QStringLiteral("mv")}, 1,
                                                      [self](std::optional<QJsonValue> data) {
                                                        if (self) self->applyDeviceTaskList(data);
                                                      });
  if (!sent) m_isRequestCopyPasteOK = true;
}

void SafeBoxTaskListViewModel::applyDeviceTaskList(const std::optional<QJsonValue> &data) {
  // Set on failure too, so the next tick asks again; a failed or non-array reply keeps the
  // previous device rows.
  m_isRequestCopyPasteOK = true;
  if (!data || !data->isArray()) {
    printLog(QStringLiteral("cannot fetcher copymove data"));
    return;
  }
  m_deviceTasks = TransferTaskInfo::listFromJson(*data);
  if (m_segmentIndex == kDeviceSegment) emit rowsReloaded();
}

int SafeBoxTaskListViewModel::rowCount() const {
  return int(m_segmentIndex == kDeviceSegment ? m_deviceTasks.size() : m_contentArray.size());
}

QList<SafeBoxToolButton> SafeBoxTaskListViewModel::toolbarFor(int segment, const QSize &holder) {
  const int y = (holder.height() - 27) / 2;
  auto button = [y](int tag, const char *title, const QString &icon, int x) {
    SafeBoxToolButton b;
    b.tag = tag;
    b.title = QString::fromUtf8(title);
    b.icon = icon;
    b.iconSelected = icon + QStringLiteral("_s");
    b.iconDisabled = icon + QStringLiteral("_d");
    b.frame = QRect(x, y, 108, 32);
    return b;
  };
  if (segment == kDeviceSegment || segment == kHistorySegment)
    return {button(kDeleteAllTag, "全部删除", QStringLiteral("icon_fileopt_delete"), holder.width() - 120)};
  // Buttons are 108 wide and 118 apart, leaving 10 between them: a holder 800 wide puts them at
  // 440, 558 and 676.
  const int x = holder.width() - 360;
  return {button(kPauseAllTag, "全部暂停", QStringLiteral("icon_tool_pause"), x),
          button(kStartAllTag, "全部开始", QStringLiteral("icon_tool_play"), x + 118),
          button(kCancelAllTag, "全部取消", QStringLiteral("icon_tool_dropall"), x + 236)};
}

void SafeBoxTaskListViewModel::toolbarClicked(int tag) {
  const TransferDirection direction =
      m_segmentIndex == 0 ? TransferDirection::Upload : TransferDirection::Download;
  switch (tag) {
    case kPauseAllTag:
      m_services.queues->stopAll(direction, true);
      break;
    case kStartAllTag:
      m_services.queues->resumeAll(direction, true);
      break;
    case kCancelAllTag:
      m_services.queues->removeAll(direction, true);
      break;
    case kDeleteAllTag:
      // One command goes out for each task of the last device reply, while history is cleared for
      // both finished models. No rows are reloaded here; a running timer's next tick reads the
      // lists again.
      if (m_segmentIndex == kDeviceSegment) {
        for (const TransferTaskInfo &task : m_deviceTasks)
          m_services.deviceTasks->taskCommand(QStringLiteral("delete"), task.pid.value_or(QString()));
      } else {
        m_services.history->deleteUserRecords(TaskModel::FinishedSafeBoxDownload);
        m_services.history->deleteUserRecords(TaskModel::FinishedSafeBoxUpload);
      }
      break;
    default:
      break;
  }
}
