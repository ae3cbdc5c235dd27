/*
 * Gathers the shown segment's tasks in m_contentArray and publishes them as rows, on a repeating
 * timer and at each segment change. Queue and history rows are read directly; device rows come
 * through handleDeviceTaskReply, which also keeps the count of busy device tasks. publishRows
 * follows each change of m_contentArray, so row n of m_items stands for element n of that list.
 * The tool bar's actions work on that list or on a whole queue, as m_segmentIndex decides, while
 * single-row actions go to m_actions.
 */
#include "ui/model/transfers/TasklistViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Scheduler.h"

#include <QJsonArray>
#include <QPointer>

namespace {

struct ToolButtonRow {
  int tag;
  const char *title;
  const char *image;
  int width;
  bool onDeviceSegment;
};

// The order here is the order on screen. The last field keeps a button on the device segment,
// which holds for cancel all and clear completed. A new tag also needs its case in performTag.
constexpr ToolButtonRow kToolButtons[] = {
    {TasklistViewModel::kStartAllTag, "全部开始", "小开始", 108, false},
    {TasklistViewModel::kStopAllTag, "全部暂停", "icon_task_upload_2", 108, false},
    {TasklistViewModel::kCancelAllTag, "全部取消", "icon_delete", 108, true},
    {TasklistViewModel::kRetryFailedTag, "重试失败任务", "icon_retry_upload", 136, false},
    {TasklistViewModel::kDeleteFailedTag, "删除失败任务", "icon_share_delete", 136, false},
    {TasklistViewModel::kClearCompletedTag, "清除全部已完成", "icon_open", 148, true},
};

// Matches live tasks alone: finished records carry FinishedDownload or FinishedUpload, which
// neither this nor isUploadModel accepts, so the retry and delete loops pass them over.
bool isDownloadModel(TaskModel model) {
  return model == TaskModel::Download || model == TaskModel::SafeBoxDownload;
}

bool isUploadModel(TaskModel model) {
  return model == TaskModel::Upload || model == TaskModel::SafeBoxUpload;
}

}  // namespace

TasklistViewModel::TasklistViewModel(const TransferListServices &services, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_actions(new TransferRecordActions(services, this)),
      m_items(new TasklistItemModel(this)),
      m_toolbar(toolbarFor(0)) {}

TasklistViewModel::~TasklistViewModel() {
  if (m_timer) m_services.scheduler->cancel(m_timer);
}

void TasklistViewModel::start() {
  if (m_timer) m_services.scheduler->cancel(m_timer);
  // Only books the first refresh, one interval ahead; rows wanted sooner have to come from
  // selectSegment or reloadFileList.
  m_timer = m_services.scheduler->after(kRefreshMs, this, [this] { tick(); });
}

void TasklistViewModel::tick() {
  m_timer = m_services.scheduler->after(kRefreshMs, this, [this] { tick(); });
  reloadFileList();
}

void TasklistViewModel::selectSegment(int segment) {
  // Taken before m_segmentIndex is overwritten. Selecting the shown segment again keeps its rows
  // in place until the reload replaces them, so the view need not go blank in between.
  const bool changed = segment != m_segmentIndex;
  m_segmentIndex = segment;
  deselectAll();
  updateToolbar();
  // Another segment's rows never show under this one, not even until the
  // device answers (or when it cannot).
  if (changed && !m_contentArray.isEmpty()) {
    m_contentArray.clear();
    publishRows();
  }
  reloadFileList();
}

void TasklistViewModel::reloadFileList() {
  emit refreshStarted();
  if (m_segmentIndex == TransferCells::kDeviceSegment) {
    fetchDeviceTasks();
    return;
  }
  // The counter stands at 0, 1 and 2 on the first three refreshes and at 3 on the fourth, which
  // asks the device. The reset and the increment below then leave 1, so the next turn comes three
  // refreshes later. A turn that finds a request still open is spent all the same.
  if (m_limitMVCPRequest > 2) {
    fetchDeviceTasks();
    m_limitMVCPRequest = 0;
  }
  ++m_limitMVCPRequest;

  QList<TaskElementPtr> rows;
  if (m_segmentIndex == TransferCells::kUploadSegment || m_segmentIndex == TransferCells::kDownloadSegment) {
    const bool upload = m_segmentIndex == TransferCells::kUploadSegment;
    rows = m_services.queues->tasks(upload ? TransferDirection::Upload : TransferDirection::Download, false);
    const auto finished =
        m_services.history->finishedRecords(upload ? TaskModel::FinishedUpload : TaskModel::FinishedDownload);
    if (finished) rows += *finished;
  }
  m_contentArray = rows;
  publishRows();
}

void TasklistViewModel::fetchDeviceTasks() {
  if (!m_isRequestCopyPasteOK) return;
  // Closed before the call, so that a reply delivered while listTasks is still running can open it
  // again.
  m_isRequestCopyPasteOK = false;
  // The reply may arrive after this model is gone; the guarded pointer is then null and the reply
  // is dropped.
  QPointer<TasklistViewModel> self(this);
  const bool sent = m_services.deviceTasks->listTasks(
      {QStringLiteral("cp"), QStringLiteral("mv"), QStringLiteral("deco"), QStringLiteral("zip")}, 2,
      [self](std::optional<QJsonValue> data) {
        if (self) self->handleDeviceTaskReply(data);
      });
  // An unsent request brings no reply to open the flag, so it is opened here; left false, it would
  // block every later device request.
  if (!sent) m_isRequestCopyPasteOK = true;
}

void TasklistViewModel::handleDeviceTaskReply(const std::optional<QJsonValue> &data) {
  // Opened before the checks, so a failed reply does not end the polling.
  m_isRequestCopyPasteOK = true;
  // An empty array passes as a good reply: the count drops to 0 and the device segment shows no
  // rows.
  if (!data || !data->isArray()) {
    printLog(QStringLiteral("cannot fetcher copymove data"));
    return;
  }
  qint64 count = 0;
  QList<TaskElementPtr> rows;
  for (const QJsonValue &entry : data->toArray()) {
    const TaskElementPtr row = TransferCells::deviceTaskRow(entry);
    if (!row) continue;
    // taskState holds the device's own number, stored by deviceTaskRow under the TaskState type,
    // so it is compared as a number with DeviceTaskState.
    const qint64 state = qint64(row->taskState.load());
    if (state == qint64(DeviceTaskState::Running) || state == qint64(DeviceTaskState::Waiting)) ++count;
    rows << row;
  }
  const bool changed = count != m_mvcopyingCount;
  m_mvcopyingCount = count;
  if (changed) emit mvcopyingCountChanged(count);
  // The segment is read now, not when the request went out: a reply that lands after a switch to
  // uploads updates the count alone.
  if (m_segmentIndex == TransferCells::kDeviceSegment) {
    m_contentArray = rows;
    publishRows();
  }
}

void TasklistViewModel::publishRows() {
  QList<TasklistRow> rows;
  rows.reserve(m_contentArray.size());
  for (const TaskElementPtr &task : m_contentArray) rows << TransferCells::tasklistRow(*task, m_segmentIndex);
  m_items->setRows(rows);
  emit rowsChanged(m_contentArray.isEmpty());
}

ToolbarSpec TasklistViewModel::toolbarFor(int segment) {
  ToolbarSpec spec;
  int x = 0;
  for (const ToolButtonRow &row : kToolButtons) {
    if (segment == TransferCells::kDeviceSegment && !row.onDeviceSegment) continue;
    ToolbarButton button;
    button.tag = row.tag;
    button.title = QString::fromUtf8(row.title);
    button.icon = QString::fromUtf8(row.image);
    button.x = x;
    button.width = row.width;
    button.height = 32;
    spec.buttons << button;
    // Width plus a gap of 10: uploads get x = 0, 118, 236, 354, 500 and 646. The device segment
    // gets 0 and 118, since skipped buttons do not advance x.
    x += row.width + 10;
  }
  return spec;
}

void TasklistViewModel::updateToolbar() {
  m_toolbar = toolbarFor(m_segmentIndex);
  emit toolbarChanged(m_toolbar);
}

void TasklistViewModel::deselectAll() {
  m_selected.clear();
  emit selectionCleared();
}

void TasklistViewModel::addSelectedRow(int row) {
  m_selected.insert(row);
}

void TasklistViewModel::removeSelectedRow(int row) {
  m_selected.remove(row);
}

bool TasklistViewModel::performTag(int tag) {
  switch (tag) {
    case kStartAllTag:
      doStartAllTask();
      return true;
    case kStopAllTag:
      doStopAllTask();
      return true;
    case kCancelAllTag:
      doCancelAllTask();
      return true;
    case kRetryFailedTag:
      doRetryAllFailedTask();
      return true;
    case kDeleteFailedTag:
      doDeleteAllFailedTask();
      return true;
    case kClearCompletedTag:
      doClearCompletionTask();
      return true;
    default:
      return false;
  }
}

// Acts on the whole queue rather than on m_contentArray. On the device segment neither test holds
// and nothing is sent.
void TasklistViewModel::doStartAllTask() {
  if (m_segmentIndex == TransferCells::kUploadSegment)
    m_services.queues->resumeAll(TransferDirection::Upload, false);
  if (m_segmentIndex == TransferCells::kDownloadSegment)
    m_services.queues->resumeAll(TransferDirection::Download, false);
}

void TasklistViewModel::doStopAllTask() {
  if (m_segmentIndex == TransferCells::kUploadSegment)
    m_services.queues->stopAll(TransferDirection::Upload, false);
  if (m_segmentIndex == TransferCells::kDownloadSegment)
    m_services.queues->stopAll(TransferDirection::Download, false);
}

void TasklistViewModel::doCancelAllTask() {
  if (m_segmentIndex == TransferCells::kUploadSegment)
    m_services.queues->removeAll(TransferDirection::Upload, false);
  if (m_segmentIndex == TransferCells::kDownloadSegment)
    m_services.queues->removeAll(TransferDirection::Download, false);
  if (m_segmentIndex == TransferCells::kDeviceSegment) sendToEveryRow(QStringLiteral("cancel"));
}

void TasklistViewModel::doClearCompletionTask() {
  if (m_segmentIndex == TransferCells::kUploadSegment)
    m_services.history->deleteUserRecords(TaskModel::FinishedUpload);
  if (m_segmentIndex == TransferCells::kDownloadSegment)
    m_services.history->deleteUserRecords(TaskModel::FinishedDownload);
  if (m_segmentIndex == TransferCells::kDeviceSegment) sendToEveryRow(QStringLiteral("delete"));
}

void TasklistViewModel::sendToEveryRow(const QString &cmd) {
  // No row is changed here; the effect shows with a later device reply. A task without a pid sends
  // an empty one.
  for (const TaskElementPtr &task : m_contentArray)
    m_services.deviceTasks->taskCommand(cmd, task->pid.value_or(QString()));
}

void TasklistViewModel::doRetryAllFailedTask() {
  // Device tasks number their states their own way; they are never retried here.
  if (m_segmentIndex == TransferCells::kDeviceSegment) return;
  for (const TaskElementPtr &task : m_contentArray) {
    if (task->taskState != TaskState::Failed) continue;
    if (isDownloadModel(task->model))
      m_services.queues->resumeTask(TransferDirection::Download, task->isSafeBox, task);
    else if (isUploadModel(task->model))
      m_services.queues->resumeTask(TransferDirection::Upload, task->isSafeBox, task);
  }
}

void TasklistViewModel::doDeleteAllFailedTask() {
  if (m_segmentIndex == TransferCells::kDeviceSegment) return;
  // m_contentArray is this model's own list, so a queue that drops a task does not disturb the
  // loop. The model picks the queue's direction and isSafeBox picks which of the two queues.
  for (const TaskElementPtr &task : m_contentArray) {
    if (task->taskState != TaskState::Failed) continue;
    if (isDownloadModel(task->model))
      m_services.queues->removeTask(TransferDirection::Download, task->isSafeBox, task);
    else if (isUploadModel(task->model))
      m_services.queues->removeTask(TransferDirection::Upload, task->isSafeBox, task);
  }
}

void TasklistViewModel::operateRecordWithElement(const TaskElementPtr &task) {
  m_actions->operate(task);
}

void TasklistViewModel::deleteRecordWithElement(const TaskElementPtr &task) {
  m_actions->remove(task);
}

void TasklistViewModel::openFileWithElement(const TaskElementPtr &task, QObject *anchor) {
  m_actions->open(task, anchor);
}

void TasklistViewModel::firstButtonClicked(const TaskElementPtr &task) {
  if (!task) return;
  // The segment is tested first because deviceTaskRow sets no model, so a device row cannot be
  // told by it.
  if (m_segmentIndex == TransferCells::kDeviceSegment || task->model == TaskModel::FinishedDownload ||
      task->model == TaskModel::FinishedUpload)
    deleteRecordWithElement(task);
  else
    operateRecordWithElement(task);
}

void TasklistViewModel::secondButtonClicked(const TaskElementPtr &task) {
  deleteRecordWithElement(task);
}
