#pragma once
// The side bar of the transfer page: three entries, "上传", "下载" and
// "其他传输", each with its icon and a count badge. The counts are the
// normal upload queue's tasks, the normal download queue's tasks (whatever
// their states; the safe box's are never counted) and the transfer page's
// device tasks in progress (TasklistViewModel::mvcopyingCount). A 2 s timer
// started by start() refreshes the badges for the life of the side bar.
//
// Threading: main thread. The services and the page outlive the model.

#include "ui/model/transfers/TransferListPorts.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>

class TasklistViewModel;

struct TasklistSegmentEntry {
  QString iconName;
  QString text;
};

class TasklistSegmentsModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 2000;
  static const QList<TasklistSegmentEntry> kEntries;

  TasklistSegmentsModel(ITransferQueues *queues, IScheduler *scheduler, QObject *parent = nullptr);
  ~TasklistSegmentsModel() override;

  // The transfer page whose segments this bar switches (may be null).
  void setPage(TasklistViewModel *page) { m_page = page; }
  TasklistViewModel *page() const { return m_page; }

  // Starts the repeating refresh and refreshes at once.
  void start();
  // The count of the entry with that text: "上传", "下载", else the page's
  // device tasks in progress (0 without a page).
  qint64 countFor(const QString &text) const;
  // Badge text of a count: empty (hidden) for 0.
  static QString badgeText(qint64 count);

  int selectedSegment() const { return m_selectedSegmet; }
  // A row was selected: the page shows that segment.
  void select(int row);

 signals:
  // The badges should be read again.
  void badgesChanged();
  void selectionChanged(int previous, int current);

 private:
  void tick();

  ITransferQueues *m_queues;
  IScheduler *m_scheduler;
  QPointer<TasklistViewModel> m_page;
  std::uint64_t m_timer = 0;
  int m_selectedSegmet = 0;
};
