/*
 * A column of clickable rows mirrors the segments model, with the row number serving as the
 * segment number throughout. A click goes to the model through selectRow(), and the model's
 * selectionChanged signal then moves the highlight, so a selection made directly on the model
 * shows as well. Badge changes take a separate path through reload(), which writes new counts into
 * the existing cells. The page is attached later and may go away first, hence the guarded pointer.
 */
#include "ui/widgets/transfers/TasklistLeftSegment.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/transfers/TasklistScreen.h"
#include "ui/widgets/transfers/TransferIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

TasklistLeftCellView::TasklistLeftCellView(const TasklistSegmentEntry &entry, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("tasksegmentID"));
  setFixedHeight(40);
  setCursor(Qt::PointingHandCursor);
  auto *layout = new QHBoxLayout(this);
  // The badge stays inside the selection's rounded box (8 in from each side).
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(10);
  m_image = new QLabel(this);
  m_image->setFixedSize(18, 18);
  m_image->setPixmap(TransferIcons::image(entry.iconName, QSize(18, 18)));
  m_text = kit::outsideTextLabel(entry.text, this);
  kit::setOutsideToolTip(m_text, entry.text);
  m_text->setFont(kit::pixelFont(14));
  m_text->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
  m_badge = new QLabel(this);
  m_badge->setObjectName(QStringLiteral("taskNumField"));
  m_badge->setAlignment(Qt::AlignCenter);
  // Minimum width and height are both 17 and the radius is half of that, so a short count sits in
  // a circle and a longer one stretches it into a pill.
  m_badge->setMinimumWidth(17);
  m_badge->setFixedHeight(17);
  m_badge->setFont(kit::pixelFont(11));
  m_badge->setStyleSheet(
      QStringLiteral("QLabel { background: rgb(242,96,76); color: white; border-radius: 8.5px;"
                     " padding: 0 4px; }"));
  m_badge->hide();
  layout->addWidget(m_image);
  layout->addWidget(m_text, 1);
  layout->addWidget(m_badge, 0, Qt::AlignVCenter);
}

void TasklistLeftCellView::setSelected(bool selected) {
  m_selected = selected;
  update();
}

// The row reacts to the press itself, without waiting for the release.
void TasklistLeftCellView::mousePressEvent(QMouseEvent *) {
  emit clicked();
}

void TasklistLeftCellView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // An unselected row paints the same box fully transparent, which leaves the background as it is.
  p.setBrush(m_selected ? QColor(232, 232, 232) : QColor(0, 0, 0, 0));
  p.drawRoundedRect(QRectF(rect()).adjusted(8, 2, -8, -2), 5, 5);
}

TasklistLeftSegment::TasklistLeftSegment(ITransferQueues *queues, IScheduler *scheduler, QWidget *parent)
    : QWidget(parent), m_model(new TasklistSegmentsModel(queues, scheduler, this)) {
  setObjectName(QStringLiteral("TasklistLeftSegmentVC"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 16, 0, 0);
  layout->setSpacing(4);
  for (int row = 0; row < TasklistSegmentsModel::kEntries.size(); ++row) {
    auto *cell = new TasklistLeftCellView(TasklistSegmentsModel::kEntries[row], this);
    connect(cell, &TasklistLeftCellView::clicked, this, [this, row] { selectRow(row); });
    layout->addWidget(cell);
    m_cells << cell;
  }
  layout->addStretch(1);
  // The first row is lit by hand, as the selection signal is not connected yet.
  m_cells.first()->setSelected(true);
  connect(m_model, &TasklistSegmentsModel::badgesChanged, this, &TasklistLeftSegment::reload);
  connect(m_model, &TasklistSegmentsModel::selectionChanged, this, [this](int previous, int current) {
    // cell() returns null for a row out of range, so a previous or current value that names no row
    // is skipped.
    if (TasklistLeftCellView *old = cell(previous)) old->setSelected(false);
    if (TasklistLeftCellView *now = cell(current)) now->setSelected(true);
  });
  // Started after the connections, so that signals raised while starting already reach the bar.
  m_model->start();
}

void TasklistLeftSegment::selectRow(int row) {
  if (row < 0 || row >= m_cells.size()) return;
  if (m_page) m_page->layoutTableColumns();
  m_model->select(row);
}

void TasklistLeftSegment::reload() {
  for (TasklistLeftCellView *cell : std::as_const(m_cells)) {
    // The count is looked up by the label's text, so that text must stay the one the model knows;
    // an empty badge text hides the badge.
    const QString text = TasklistSegmentsModel::badgeText(m_model->countFor(cell->textField()->text()));
    cell->taskNumField()->setText(text);
    cell->taskNumField()->setVisible(!text.isEmpty());
    cell->imageView()->show();
  }
}

void TasklistLeftSegment::setTransferPage(QObject *page) {
  // An object of another type, or null, gives a null page, and the model is then left without one.
  m_page = qobject_cast<TasklistScreen *>(page);
  m_model->setPage(m_page ? m_page->viewModel() : nullptr);
  // The page starts on the segment the bar shows.
  selectRow(m_model->selectedSegment());
  reload();
}
