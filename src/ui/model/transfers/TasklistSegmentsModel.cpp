/*
 * Keeps the side bar's selection and signals when the badges are due to be read again. A tick
 * carries no numbers: countFor reads them afresh at each call, and no count is stored here.
 */
#include "ui/model/transfers/TasklistSegmentsModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Scheduler.h"
#include "ui/model/transfers/TasklistViewModel.h"

const QList<TasklistSegmentEntry> TasklistSegmentsModel::kEntries{
    {QStringLiteral("icon_task_upload"), QStringLiteral("上传")},
    {QStringLiteral("icon_task_down"), QStringLiteral("下载")},
    {QStringLiteral("icon_other_task"), QStringLiteral("其他传输")},
};

TasklistSegmentsModel::TasklistSegmentsModel(ITransferQueues *queues, IScheduler *scheduler, QObject *parent)
    : QObject(parent), m_queues(queues), m_scheduler(scheduler) {}

TasklistSegmentsModel::~TasklistSegmentsModel() {
  if (m_timer) m_scheduler->cancel(m_timer);
}

void TasklistSegmentsModel::start() {
  // A second start() drops the pending call, so two refresh chains never run side by side.
  if (m_timer) m_scheduler->cancel(m_timer);
  tick();
}

void TasklistSegmentsModel::tick() {
  // Booked before the signal, so m_timer already names the pending call while listeners run.
  m_timer = m_scheduler->after(kRefreshMs, this, [this] { tick(); });
  emit badgesChanged();
}

qint64 TasklistSegmentsModel::countFor(const QString &text) const {
  if (text == QStringLiteral("上传")) return m_queues->taskCount(TransferDirection::Upload, false);
  if (text == QStringLiteral("下载")) return m_queues->taskCount(TransferDirection::Download, false);
  return m_page ? m_page->mvcopyingCount() : 0;
}

QString TasklistSegmentsModel::badgeText(qint64 count) {
  return count == 0 ? QString() : QString::number(count);
}

void TasklistSegmentsModel::select(int row) {
  printLog(QStringLiteral("%1, %2").arg(row).arg(m_selectedSegmet));
  // The page switches first, so listeners of selectionChanged find it on the new segment.
  if (m_page) m_page->selectSegment(row);
  const int previous = m_selectedSegmet;
  m_selectedSegmet = row;
  emit selectionChanged(previous, row);
}
