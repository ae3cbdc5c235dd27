/*
 * Lays out the window once in the constructor and afterwards redraws only what changed. Choices
 * flow down: a segment pick, a tool button or the close button ends in a call on the view model.
 * Results flow back through two signals, toolbarChanged, which rebuilds the button bar, and
 * rowsReloaded, which refills the table. A reload keeps the cells already in the table and hands
 * them the current records, so a steady refresh does not recreate widgets.
 */
#include "ui/widgets/safebox/SafeBoxTaskListWindow.h"

#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/SegmentChooseView.h"
#include "ui/widgets/safebox/TransferRecordCellView.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

QWidget *divider(QWidget *parent) {
  auto *line = new kit::FillView(parent);
  line->setFill(QColor(242, 242, 242));
  line->setFixedHeight(1);
  return line;
}

}  // namespace

SafeBoxTaskListWindow::SafeBoxTaskListWindow(const TransferListServices &services,
                                             WindowRegistryCore *registry)
    : ShellWindow({QStringLiteral("SafeBoxTaskList"), QStringLiteral("保险箱任务列表"),
                   WindowSlot::SafeBoxTaskList, false, QSize(900, 560)},
                  registry),
      m_vm(new SafeBoxTaskListViewModel(services, this)) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto *header =
      new kit::TitledStrip(QStringLiteral("保险箱任务列表"), kit::TitledStrip::Close::Button, this);
  m_title = header->titleLabel();
  m_close = header->closeButton();
  layout->addWidget(header);

  m_segments = addSegmentRow(layout, this, 450, 40);
  m_segments->setup(SafeBoxTaskListViewModel::kSegmentTitles[0], SafeBoxTaskListViewModel::kSegmentTitles[1],
                    SafeBoxTaskListViewModel::kSegmentTitles[2], SafeBoxTaskListViewModel::kSegmentTitles[3]);

  m_table = new QTableWidget(0, 1, this);
  m_table->horizontalHeader()->hide();
  m_table->verticalHeader()->hide();
  // The single column stretches over the viewport, so the cells follow the window's width and lay
  // themselves out again from their own resizeEvent.
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->verticalHeader()->setDefaultSectionSize(TransferRecordLayout::kRowHeight);
  m_table->setSelectionMode(QAbstractItemView::NoSelection);
  m_table->setFocusPolicy(Qt::NoFocus);
  m_table->setShowGrid(false);
  m_table->setFrameShape(QFrame::NoFrame);
  // A scroll bar that is always present keeps the viewport, and with it the cells, at one width
  // whether or not the rows overflow.
  m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_table->setStyleSheet(QStringLiteral("QTableWidget { background: white; }"));
  layout->addWidget(m_table, 1);
  layout->addWidget(divider(this));
  // The words the transfer list says when it has nothing, so an empty
  // segment does not look like one still loading.
  m_emptyText = new QLabel(QStringLiteral("还没有文件哦"), m_table);
  m_emptyText->setObjectName(QStringLiteral("emptyText"));
  m_emptyText->setAlignment(Qt::AlignCenter);
  m_emptyText->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  // The label lies over the whole viewport, so clicks and wheel turns have to pass through it to
  // the table.
  m_emptyText->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Stays hidden until reloadRows has counted zero rows; before the first reload the table is
  // simply blank.
  m_emptyText->hide();

  m_toolBar = new QWidget(this);
  m_toolBar->setObjectName(QStringLiteral("toolBarBackgroundView"));
  m_toolBar->setFixedHeight(50);
  layout->addWidget(m_toolBar);

  connect(m_segments, &SegmentChooseView::segmentChooseViewSelectIndex, this,
          &SafeBoxTaskListWindow::chooseSegment);
  connect(m_close, &QPushButton::clicked, this, &SafeBoxTaskListWindow::closeBtnClicked);
  connect(m_vm, &SafeBoxTaskListViewModel::toolbarChanged, this, &SafeBoxTaskListWindow::reloadToolBar);
  connect(m_vm, &SafeBoxTaskListViewModel::rowsReloaded, this, &SafeBoxTaskListWindow::reloadRows);
  registerLoaded();
}

SafeBoxTaskListWindow::~SafeBoxTaskListWindow() = default;

RegisteredWindow *SafeBoxTaskListWindow::showRegistered(
    WindowRegistryCore &registry, const std::function<SafeBoxTaskListWindow *()> &make) {
  // The wrapper only turns the result into a QObject pointer. It holds make by reference, so it
  // must not be kept beyond this call.
  return registry.bringForward(WindowSlot::SafeBoxTaskList, [&make]() -> QObject * { return make(); });
}

QList<BarIconBtn *> SafeBoxTaskListWindow::toolButtons() const {
  return m_toolButtons;
}

TransferRecordCellView *SafeBoxTaskListWindow::row(int index) const {
  // Gives null for an index without a cell widget, which is how reloadRows recognises a new row.
  return qobject_cast<TransferRecordCellView *>(m_table->cellWidget(index, 0));
}

void SafeBoxTaskListWindow::chooseSegment(int index) {
  // The selector is set here as well, so a call from code leaves it agreeing with the view model.
  m_segments->selectIndex = index;
  m_vm->chooseSegment(index);
}

void SafeBoxTaskListWindow::closeBtnClicked() {
  // The view model is a child of this window, so it is told first, before closeWindow can affect
  // the window's life.
  m_vm->close();
  closeWindow();
}

void SafeBoxTaskListWindow::showEvent(QShowEvent *event) {
  ShellWindow::showEvent(event);
  m_vm->appear();
}

void SafeBoxTaskListWindow::resizeEvent(QResizeEvent *event) {
  ShellWindow::resizeEvent(event);
  // Button frames are computed from the bar's width, so a new width needs new buttons.
  reloadToolBar();
  m_emptyText->setGeometry(m_table->viewport()->geometry());
}

void SafeBoxTaskListWindow::reloadToolBar() {
  // Takes the old buttons out of the list and hides them at once, but deletes them later: a
  // rebuild reached from a button's own click would otherwise destroy the sender while its signal
  // is still running.
  for (BarIconBtn *button : std::exchange(m_toolButtons, {})) {
    button->hide();
    button->deleteLater();
  }
  // The frames need a real width, so a bar that has none yet borrows the window's.
  const QSize holder(m_toolBar->width() > 0 ? m_toolBar->width() : width(), m_toolBar->height());
  for (const SafeBoxToolButton &b : SafeBoxTaskListViewModel::toolbarFor(m_vm->segmentIndex(), holder)) {
    auto *button = new BarIconBtn(b.frame, m_toolBar);
    m_toolButtons << button;
    button->setup(b.icon, b.iconSelected, b.iconDisabled, b.title, b.tag);
    button->setIsYellowBG(false);
    connect(button, &BarIconBtn::barIconBtnClickWithTag, m_vm, &SafeBoxTaskListViewModel::toolbarClicked);
    button->show();
  }
}

void SafeBoxTaskListWindow::reloadRows() {
  const int rows = m_vm->rowCount();
  // Shrinking drops the cells of the removed rows and growing adds rows without cells. Going from
  // 5 rows to 3 and back to 5 reuses rows 0 to 2 and makes new cells for 3 and 4.
  m_table->setRowCount(rows);
  // The label is a child of the table, not of the viewport, so it takes the viewport's geometry in
  // the table's coordinates and is raised above it.
  m_emptyText->setGeometry(m_table->viewport()->geometry());
  m_emptyText->setVisible(rows == 0);
  m_emptyText->raise();
  const bool device = m_vm->segmentIndex() == SafeBoxTaskListViewModel::kDeviceSegment;
  for (int r = 0; r < rows; ++r) {
    TransferRecordCellView *cell = row(r);
    if (!cell) {
      cell = new TransferRecordCellView(m_vm->actions());
      // Sized before it gets a record, because the cell computes its frames from size().
      cell->resize(m_table->viewport()->width(), TransferRecordLayout::kRowHeight);
      // Without this attribute a QWidget subclass does not paint its style sheet background. The
      // stripe is chosen once, by row index (row 0 grey, row 1 white), and stays right because
      // cells never change rows.
      cell->setAttribute(Qt::WA_StyledBackground);
      cell->setStyleSheet(r % 2 ? QStringLiteral("TransferRecordCellView { background: white; }")
                                : QStringLiteral("TransferRecordCellView { background: rgb(249,249,249); }"));
      m_table->setCellWidget(r, 0, cell);
    }
    // A reused cell may still hold the other kind of record from the previous segment; both
    // setters clear it. The array read here must have at least rowCount() entries.
    if (device)
      cell->setMvcopyTaskElement(m_vm->copypasteTaskRunningArray().at(r));
    else
      cell->setElement(m_vm->contentArray().at(r), m_vm->isRunningType());
  }
}
