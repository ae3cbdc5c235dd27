#pragma once
// TasklistLeftSegment: the side bar beside the transfer page: "上传",
// "下载" and "其他传输", each with its icon and a count badge (hidden at
// 0), refreshed every 2 s without rebuilding the rows. Choosing a row
// switches the transfer page to that segment and moves the highlight. The
// home screen hands it the page (setTransferPage); it starts on uploads.
//
// Threading: GUI thread. The queues and the scheduler outlive the bar.

#include "ui/model/home/HomeChildren.h"
#include "ui/model/transfers/TasklistSegmentsModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class TasklistScreen;

// One entry: icon, text and badge.
class TasklistLeftCellView : public QWidget {
  Q_OBJECT
 public:
  TasklistLeftCellView(const TasklistSegmentEntry &entry, QWidget *parent = nullptr);

  QLabel *imageView() const { return m_image; }
  QLabel *textField() const { return m_text; }
  QLabel *taskNumField() const { return m_badge; }
  void setSelected(bool selected);
  bool isSelected() const { return m_selected; }

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  QLabel *m_image;
  QLabel *m_text;
  QLabel *m_badge;
  bool m_selected = false;
};

class TasklistLeftSegment : public QWidget, public IHomeTransferSegments {
  Q_OBJECT
 public:
  TasklistLeftSegment(ITransferQueues *queues, IScheduler *scheduler, QWidget *parent = nullptr);

  TasklistSegmentsModel *model() const { return m_model; }
  TasklistLeftCellView *cell(int row) const { return m_cells.value(row); }
  // Chooses a row as a click does.
  void selectRow(int row);
  // Reads every badge again.
  void reload();

  // IHomeTransferSegments
  void setTransferPage(QObject *page) override;

 private:
  TasklistSegmentsModel *m_model;
  QList<TasklistLeftCellView *> m_cells;
  QPointer<TasklistScreen> m_page;
};
