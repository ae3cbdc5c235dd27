/*
 * The page joins a view model to a table whose status and option columns hold real widgets instead
 * of painted items. A model reset drops those widgets and new ones are made for the rows in view;
 * a data change refills the ones that exist. Tool-bar tags go to the view model, which sends back
 * the button set to load. Scrolling, resizing and showing the list all end in
 * ensureVisibleCells(), which can be called at any time because it skips rows that already have
 * both cells.
 */
#include "ui/widgets/transfers/TasklistScreen.h"

#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/KitViews.h"
#include "ui/widgets/space/SpaceDelegates.h"
#include "ui/widgets/space/UpToolBarForPathView.h"
#include "ui/widgets/transfers/TransferCellViews.h"
#include "ui/widgets/transfers/TransferIcons.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The name column: the row's icon, then its name elided in the middle.
class TasklistNameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    painter->save();
    const QRect r = option.rect.adjusted(8, 0, -8, 0);
    const QString icon = index.data(TasklistItemModel::IconNameRole).toString();
    const QRect iconRect(r.left(), r.center().y() - 12, 24, 24);
    if (!icon.isEmpty()) painter->drawPixmap(iconRect, TransferIcons::image(icon, iconRect.size()));
    painter->setFont(kit::pixelFont(13));
    painter->setPen(QColor(51, 51, 51));
    // The 32 are the 24 wide icon and a gap of 8. The indent stays when a row has no icon, so the
    // names line up.
    const QRect text = r.adjusted(32, 0, 0, 0);
    painter->drawText(
        text, Qt::AlignVCenter | Qt::AlignLeft,
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideMiddle, text.width()));
    painter->restore();
  }
};

}  // namespace

TasklistScreen::TasklistScreen(const TransferListServices &services, QWidget *parent)
    : QWidget(parent), m_vm(new TasklistViewModel(services, this)) {
  setObjectName(QStringLiteral("TasklistViewController"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 0, 20, 0);
  layout->setSpacing(0);

  auto *top = new QWidget(this);
  top->setFixedHeight(kTopHeight);
  auto *topLayout = new QHBoxLayout(top);
  // The margins 12 and 13 around the bar's fixed height of 32 add up to kTopHeight, 57.
  topLayout->setContentsMargins(0, 12, 0, 13);
  m_toolbar = new UpToolBarForPathView(top);
  topLayout->addWidget(m_toolbar);
  topLayout->addStretch(1);
  layout->addWidget(top);

  m_table = new CustomTableView(this);
  m_header = new KitHeaderView(m_table);
  m_table->setHorizontalHeader(m_header);
  m_table->setModel(m_vm->items());
  m_header->setColumnIds(TasklistItemModel::kColumnIds);
  for (int c = 0; c < TasklistItemModel::ColumnCount; ++c) m_header->setSortImage(c, QString());
  m_header->setSectionsClickable(false);
  // Has to follow setModel(): a header ignores requests for sections it does not have yet.
  m_table->setColumnHidden(TasklistItemModel::CheckboxColumn, true);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
  m_table->setShowGrid(false);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setItemDelegateForColumn(TasklistItemModel::NameColumn, new TasklistNameDelegate(m_table));
  m_table->setFrameShape(QFrame::NoFrame);
  m_table->setStyleSheet(
      QStringLiteral("QTableView { background: white; }"
                     "QTableView::item:selected { background: rgb(241,242,243); color: black; }"));
  layout->addWidget(m_table, 1);

  // A child of the table outside any layout, so placeEmptyView() must set its geometry by hand.
  m_emptyView = new QWidget(m_table);
  m_emptyView->setObjectName(QStringLiteral("emptyView"));
  auto *empty = new QVBoxLayout(m_emptyView);
  auto *emptyIcon = new QLabel(m_emptyView);
  emptyIcon->setPixmap(SpacePaint::fileIcon(QStringLiteral("list_icon_folder"), QSize(64, 64)));
  emptyIcon->setAlignment(Qt::AlignCenter);
  auto *emptyText = new QLabel(QStringLiteral("还没有文件哦"), m_emptyView);
  emptyText->setObjectName(QStringLiteral("emptyText"));
  emptyText->setAlignment(Qt::AlignCenter);
  emptyText->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  empty->addStretch(1);
  empty->addWidget(emptyIcon);
  empty->addWidget(emptyText);
  empty->addStretch(1);
  m_emptyView->hide();

  m_indicator = new FinSpinner(QColor(153, 153, 153), m_table);
  m_indicator->setGeometry(0, 0, 20, 20);
  m_indicator->start();

  connect(m_toolbar, &UpToolBarForPathView::tagClicked, m_vm, &TasklistViewModel::performTag);
  connect(m_vm, &TasklistViewModel::toolbarChanged, m_toolbar, &UpToolBarForPathView::load);
  // The spinner runs from construction until the first refresh begins; later signals find it
  // already stopped.
  connect(m_vm, &TasklistViewModel::refreshStarted, m_indicator, [this] {
    m_indicator->stop();
    m_indicator->hide();
  });
  connect(m_vm, &TasklistViewModel::rowsChanged, this, [this](bool isEmpty) {
    m_emptyView->setVisible(isEmpty);
    placeEmptyView();
  });
  connect(m_vm, &TasklistViewModel::selectionCleared, m_table, &QTableView::clearSelection);
  // Connected after setModel(), so the view handles the reset first. Slots run in connection
  // order, and rebuildCells() relies on the old cells being gone by then; otherwise it would take
  // them for current ones and skip their rows.
  connect(m_vm->items(), &QAbstractItemModel::modelReset, this, &TasklistScreen::rebuildCells);
  connect(m_vm->items(), &QAbstractItemModel::dataChanged, this, &TasklistScreen::updateCells);
  connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, &TasklistScreen::ensureVisibleCells);
  // The viewport receives its own resize and show events, which this widget would not see without
  // a filter.
  m_table->viewport()->installEventFilter(this);

  // Everything is connected by now, so the first rows and the first tool-bar set are not missed.
  m_vm->start();
  m_vm->updateToolbar();
  layoutTableColumns();
}

TasklistScreen::~TasklistScreen() = default;

// Null for a row that has no cell yet, which is how ensureVisibleCells() finds the rows to fill
// and updateCells() the rows to pass over.
ProgressTableCellView *TasklistScreen::statusCell(int row) const {
  return qobject_cast<ProgressTableCellView *>(
      m_table->indexWidget(m_vm->items()->index(row, TasklistItemModel::StatusColumn)));
}

OptBtnTableCellView *TasklistScreen::optionCell(int row) const {
  return qobject_cast<OptBtnTableCellView *>(
      m_table->indexWidget(m_vm->items()->index(row, TasklistItemModel::OptionColumn)));
}

void TasklistScreen::selectSegment(int segment) {
  m_vm->selectSegment(segment);
  layoutTableColumns();
}

void TasklistScreen::layoutTableColumns() {
  // The 460 are the three fixed columns, 100 + 300 + 60. A page 1000 wide gives the name 430; from
  // 690 downwards it stays at 120 and the columns stop shrinking with the page.
  m_table->setColumnWidth(TasklistItemModel::NameColumn, std::max(120, width() - 460 - 110));
  m_table->setColumnWidth(TasklistItemModel::SizeColumn, 100);
  m_table->setColumnWidth(TasklistItemModel::StatusColumn, 300);
  m_table->setColumnWidth(TasklistItemModel::OptionColumn, 60);
}

void TasklistScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutTableColumns();
  placeEmptyView();
  ensureVisibleCells();
}

bool TasklistScreen::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_table->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
    ensureVisibleCells();
  // The event is only observed: the base class's answer lets the viewport handle it as usual.
  return QWidget::eventFilter(watched, event);
}

void TasklistScreen::placeEmptyView() {
  // The viewport's geometry is in the table's coordinates, the same as this child's, so the view
  // covers the rows and leaves the header visible.
  m_emptyView->setGeometry(m_table->viewport()->geometry());
  m_emptyView->raise();
}

void TasklistScreen::rebuildCells() {
  // The view dropped the old cells with the old rows.
  ensureVisibleCells();
}

void TasklistScreen::ensureVisibleCells() {
  // Cells are made for the rows in view only, so a long history costs what is shown.
  const int rows = m_vm->items()->rowCount();
  if (rows == 0) return;
  // rowAt() gives -1 where no row lies, as below the end of a short list. The last row is then
  // estimated from the height: 4 rows in an area 540 high give min(3, 0 + 10 + 1) = 3.
  int first = m_table->rowAt(0);
  int last = m_table->rowAt(m_table->viewport()->height());
  if (first < 0) first = 0;
  if (last < 0) last = std::min(rows - 1, first + m_table->viewport()->height() / kRowHeight + 1);
  for (int row = first; row <= last && row < rows; ++row) {
    // A row counts as done only with both cells; if one is missing, both are made anew and
    // setIndexWidget() replaces the one that was there.
    if (statusCell(row) && optionCell(row)) continue;
    // Made without a parent, because setIndexWidget() hands them to the table, which owns them
    // from then on.
    auto *status = new ProgressTableCellView;
    auto *option = new OptBtnTableCellView;
    fillCells(row, status, option);
    m_table->setIndexWidget(m_vm->items()->index(row, TasklistItemModel::StatusColumn), status);
    m_table->setIndexWidget(m_vm->items()->index(row, TasklistItemModel::OptionColumn), option);
  }
}

void TasklistScreen::updateCells() {
  const int rows = m_vm->items()->rowCount();
  // All rows are walked, not just those in view, since cells that scrolled out of sight are kept
  // and would otherwise show old progress when they return.
  for (int row = 0; row < rows; ++row) {
    ProgressTableCellView *status = statusCell(row);
    OptBtnTableCellView *option = optionCell(row);
    if (status && option) fillCells(row, status, option);
  }
  // The same rows keep their cells; a row in view that never had any (its
  // cells were made against an area not yet at its size) gets them now.
  ensureVisibleCells();
}

void TasklistScreen::fillCells(int row, ProgressTableCellView *status, OptBtnTableCellView *option) {
  // The item model and contentArray() are read with the same row number, so they must list the
  // same tasks in the same order, or a button would act on another row's task.
  const TasklistRow &r = m_vm->items()->row(row);
  status->showCell(r.status);
  option->setStyle(r.style);
  // The tag is only the row number at the time of filling; the click handlers below do not use it.
  option->optBtn()->setProperty("tag", row);
  // The closures keep the row's task itself, not its row number.
  const TaskElementPtr task = m_vm->contentArray().value(row);
  // The closures live in cells owned by the table, so they must not assume the view model still
  // exists when they run.
  QPointer<TasklistViewModel> vm(m_vm);
  option->doOptBtnClickedBlock = [vm, task](QPushButton *) {
    if (vm) vm->firstButtonClicked(task);
  };
  option->doOpt2BtnClickedBlock = [vm, task](QPushButton *) {
    if (vm) vm->secondButtonClicked(task);
  };
}
