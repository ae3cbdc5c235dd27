/*
 * Shows one space as a list and as a grid, with a strip of navigation and tools above them. Both
 * views read the same SpaceItemModel, and clicks, keys, ticks and menu choices are passed to the
 * view model, which answers through the ISpaceView methods at the end. The view model holds the
 * selection: a change in a view is reported to it, and showSelection writes its rows back to both
 * views with m_syncing set, so that the write is not reported again. The constructor builds the
 * thumbnails and the model first, then the widgets, and only then attaches itself to the view
 * model.
 */
#include "ui/widgets/space/SpaceScreen.h"

#include "common/LogHelpers.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Executor.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/PathBar.h"
#include "ui/widgets/kit/SortOrderMenuController.h"
#include "ui/widgets/space/SpaceDelegates.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using SpaceViewRules::Display;

namespace {

// Given to the table's hidden vertical header as its default section size, so it sets the height
// of the rows.
constexpr int kRowHeight = 40;

// The default width fits a single sign; a button with a word on it, such as the sort button,
// passes its own.
QPushButton *flatButton(const QString &text, QWidget *parent, int width = 32) {
  auto *button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setFixedSize(width, 28);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(kit::pixelFont(13));
  return button;
}

// Joins neighbouring rows into one range each, so that a large selection stays a short list of
// ranges: rows 2, 3, 4, 7 give the ranges 2 to 4 and 7 to 7. The rows should be ascending; in
// another order the same rows are selected, only in more ranges. No rows give an empty selection.
QItemSelection rangesOf(const QAbstractItemModel *model, const QList<int> &rows, int firstColumn,
                        int lastColumn) {
  QItemSelection selection;
  // The loop has no step of its own: i jumps past the run that j has just measured.
  for (qsizetype i = 0; i < rows.size();) {
    qsizetype j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    selection.select(model->index(rows[i], firstColumn), model->index(rows[j], lastColumn));
    i = j + 1;
  }
  return selection;
}

// A selection lists cells, so a selected row of the table comes up once for each of its columns.
// The set keeps one of each, and the sort is needed because selectedIndexes promises no order.
QList<int> rowsOf(const QItemSelectionModel *selection) {
  QList<int> rows;
  QSet<int> seen;
  for (const QModelIndex &index : selection->selectedIndexes()) {
    if (!seen.contains(index.row())) {
      seen.insert(index.row());
      rows.append(index.row());
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

// ---- SpaceGridView ---------------------------------------------------------------------

void SpaceGridView::contextMenuEvent(QContextMenuEvent *event) {
  // A click on empty space, or one without a handler, takes the base class's way. On an item the
  // handler only builds the menu, and it is placed here at the pointer; when it returns null
  // nothing opens, but the event still counts as handled.
  const QModelIndex item = indexAt(event->pos());
  if (!item.isValid() || !doItemRightMouseClickedBlock) {
    CustomCollectionView::contextMenuEvent(event);
    return;
  }
  if (QMenu *menu = doItemRightMouseClickedBlock(item)) menu->popup(event->globalPos());
  event->accept();
}

// ---- Construction ----------------------------------------------------------------------

SpaceScreen::SpaceScreen(std::unique_ptr<PrivateSpaceViewModel> viewModel, SpaceScreenServices services,
                         QWidget *parent)
    : QWidget(parent), m_viewModel(std::move(viewModel)), m_services(std::move(services)) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  // The helpers and the model come before the widgets: buildList and buildGrid hand m_thumbnails
  // to their delegates and m_model to their views. Without an executor in the services the
  // process-wide one is used.
  m_rename = new InlineRename(m_services.rename, m_services.dialogs, this);
  m_thumbnails = new SpaceThumbnails(m_services.executor ? m_services.executor : &processExecutor(),
                                     m_services.session, m_services.thumbnailFetch, this);
  m_model = new SpaceItemModel(m_viewModel.get(), this);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildTopStrip());
  m_stack = new QStackedWidget(this);
  m_stack->addWidget(buildList());
  m_stack->addWidget(buildGrid());
  layout->addWidget(m_stack, 1);
  buildEmptyView();

  // The signal is not traced to a row: both viewports are repainted whole, and the delegates look
  // up their icons again as they paint.
  connect(m_thumbnails, &SpaceThumbnails::thumbnailReady, this, [this] {
    m_table->viewport()->update();
    m_grid->viewport()->update();
  });
  if (m_services.events) {
    // An empty key starts no search. Any other is searched with the page the view model is on.
    connect(m_services.events, &AppEvents::searchKey, this, [this](const QString &key) {
      if (!key.isEmpty()) m_viewModel->searchFileListWithPage(m_viewModel->page(), key);
    });
  }
  // Attached only now, because the view model may call the ISpaceView methods from here on and
  // these use the widgets built above.
  m_viewModel->setView(this);
  m_table->installEventFilter(this);
  m_grid->installEventFilter(this);
  updateDisplayType(false);
}

QWidget *SpaceScreen::contentStack() const {
  return m_stack;
}

SpaceScreen::~SpaceScreen() {
  // The view model is a member and still alive here; detaching it first keeps it from calling a
  // screen that is being taken apart.
  m_viewModel->setView(nullptr);
}

QWidget *SpaceScreen::buildTopStrip() {
  m_topBg = new QWidget(this);
  m_topBg->setFixedHeight(kTopHeight);
  auto *column = new QVBoxLayout(m_topBg);
  column->setContentsMargins(20, 12, 20, 12);
  column->setSpacing(0);
  // Both strips share one column, and the shared one starts hidden, so the common strip is what
  // shows at first.
  column->addWidget(buildCommonStrip(m_topBg));
  column->addWidget(buildSharedStrip(m_topBg));
  column->addStretch();
  // A child of the screen and not of the strip, since placeIndicator puts it below the strip, in
  // the screen's coordinates.
  m_indicator = new FinSpinner(QColor(102, 102, 102), this);
  m_indicator->setFixedSize(20, 20);
  m_indicator->hide();
  return m_topBg;
}

// Two rows: the path with back and forward above, the tool bar with refresh and the display
// switches below. Back and forward stay disabled until the view model calls setBackForward.
QWidget *SpaceScreen::buildCommonStrip(QWidget *strip) {
  m_topCommonView = new QWidget(strip);
  auto *column = new QVBoxLayout(m_topCommonView);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  m_topPathBtnArrayView = new QWidget(m_topCommonView);
  auto *pathRow = new QHBoxLayout(m_topPathBtnArrayView);
  pathRow->setContentsMargins(0, 0, 0, 0);
  pathRow->setSpacing(6);
  m_backBtn = flatButton(QStringLiteral("‹"), m_topPathBtnArrayView);
  m_forwardBtn = flatButton(QStringLiteral("›"), m_topPathBtnArrayView);
  m_backBtn->setEnabled(false);
  m_forwardBtn->setEnabled(false);
  m_pathBar = new PathBtnArrayView(m_topPathBtnArrayView);
  m_pathBar->setFixedHeight(28);
  pathRow->addWidget(m_backBtn);
  pathRow->addWidget(m_forwardBtn);
  pathRow->addWidget(m_pathBar, 1);
  column->addWidget(m_topPathBtnArrayView);

  auto *toolRow = new QHBoxLayout;
  toolRow->setSpacing(6);
  m_toolbar = new UpToolBarForPathView(m_topCommonView);
  toolRow->addWidget(m_toolbar);
  toolRow->addStretch();
  m_refreshBtn = flatButton(QStringLiteral("⟳"), m_topCommonView);
  toolRow->addWidget(m_refreshBtn);
  // The order matters: switchButton and refreshSwitchButtons use the integer value of a Display as
  // the index of its switch, so titles, tips and the connections below must keep the same order as
  // the enum.
  const QString titles[3] = {QStringLiteral("☰"), QStringLiteral("▦"), QStringLiteral("◼")};
  // The signs alone do not say which display each one gives.
  const QString tips[3] = {QStringLiteral("列表"), QStringLiteral("图标"), QStringLiteral("大图标")};
  for (int i = 0; i < 3; ++i) {
    m_switches[i] = flatButton(titles[i], m_topCommonView);
    m_switches[i]->setToolTip(tips[i]);
    m_switches[i]->setCheckable(true);
    // A flat button does not normally paint its background; with this set it is filled with the
    // palette's Button colour, which refreshSwitchButtons changes to mark the switch that is on.
    m_switches[i]->setAutoFillBackground(true);
    toolRow->addWidget(m_switches[i]);
  }
  column->addLayout(toolRow);

  connect(m_backBtn, &QPushButton::clicked, this, &SpaceScreen::doBackAction);
  connect(m_forwardBtn, &QPushButton::clicked, this, &SpaceScreen::doForwardAction);
  connect(m_refreshBtn, &QPushButton::clicked, this, &SpaceScreen::refreshAction);
  connect(m_switches[0], &QPushButton::clicked, this, &SpaceScreen::showTable);
  connect(m_switches[1], &QPushButton::clicked, this, &SpaceScreen::showCollection);
  connect(m_switches[2], &QPushButton::clicked, this, &SpaceScreen::showSmallCollection);
  connect(m_pathBar, &PathBtnArrayView::jumpToPathIndex, this,
          [this](int level) { m_viewModel->jumpToPathIndex(level); });
  connect(m_toolbar, &UpToolBarForPathView::tagClicked, this, &SpaceScreen::performTag);
  return m_topCommonView;
}

QWidget *SpaceScreen::buildSharedStrip(QWidget *strip) {
  m_topSharedView = new QWidget(strip);
  m_topSharedView->setFixedHeight(UpToolBarForPathView::kHeight);
  auto *row = new QHBoxLayout(m_topSharedView);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // The segments sit side by side; the underline is placed by its x.
  auto *segmentArea = new QWidget(m_topSharedView);
  // The area has no layout on purpose: a layout would move the underline back whenever it ran,
  // undoing setShareSegmentBottomOriginX.
  segmentArea->setFixedSize(3 * kSegmentWidth, UpToolBarForPathView::kHeight);
  const QString titles[3] = {QStringLiteral("我的分享"), QStringLiteral("收到的分享"),
                             QStringLiteral("链接分享")};
  for (int i = 0; i < 3; ++i) {
    m_segments[i] = new BaseButton(titles[i], segmentArea);
    m_segments[i]->setFlat(true);
    m_segments[i]->setFont(kit::pixelFont(14));
    // Segment i starts at i times the segment width, so the third starts at two widths. The 2
    // pixels left free at the bottom hold the underline.
    m_segments[i]->setGeometry(i * kSegmentWidth, 0, kSegmentWidth, UpToolBarForPathView::kHeight - 2);
    // The tags run on from kFirstSegmentTag in the order of the titles, so a handler can tell the
    // segments apart by tag.
    m_segments[i]->setTheTag(kFirstSegmentTag + i);
    BaseButton *sender = m_segments[i];
    connect(sender, &BaseButton::baseButtonClickWithTag, this,
            [this, sender] { doSharedSegmentClicked(sender); });
  }
  auto *underline = new kit::FillView(segmentArea);
  underline->setFill(QColor(208, 170, 125));
  underline->setGeometry(kSegmentUnderlineX, UpToolBarForPathView::kHeight - 2, 36, 2);
  m_segmentUnderline = underline;
  row->addWidget(segmentArea);
  row->addStretch();
  m_copyLinkBtn = new BorderButton(QStringLiteral("复制链接"), m_topSharedView);
  m_cancelLinkBtn = new BorderButton(QStringLiteral("取消分享"), m_topSharedView);
  for (BorderButton *button : {m_copyLinkBtn, m_cancelLinkBtn}) {
    button->setFixedSize(100, 30);
    button->setFont(kit::pixelFont(13));
    row->addWidget(button);
  }
  connect(m_copyLinkBtn, &QPushButton::clicked, this, [this] { tapCopyLinkBtn(); });
  connect(m_cancelLinkBtn, &QPushButton::clicked, this, [this] { tapCancelLinkBtn(); });
  m_topSharedView->hide();
  return m_topSharedView;
}

QWidget *SpaceScreen::buildList() {
  m_table = new CustomTableView(this);
  m_header = new KitHeaderView(m_table);
  m_table->setHorizontalHeader(m_header);
  // The model must be set before the selectionChanged connection below: setModel gives the view a
  // new selection model, and a connection to the earlier one would stay silent.
  m_table->setModel(m_model);
  m_header->setColumnIds(SpaceViewRules::columnIds());
  m_header->setStretchLastSection(false);
  m_header->setFixedHeight(36);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
  m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A click on a row that is already selected starts the rename, while the first click only
  // selects. Which names may be edited is told to the model by showSelection and setNameEditable.
  m_table->setEditTriggers(QAbstractItemView::SelectedClicked);
  m_table->setFrameShape(QFrame::NoFrame);
  m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

  auto *check = new SpaceCheckBoxDelegate(m_table);
  check->doCheckBoxCheckedBlock = [this](const QModelIndex &index) { tickRow(index.row()); };
  check->doCheckBoxUnCheckedBlock = [this](const QModelIndex &index) { untickRow(index.row()); };
  // A delegate set for a column wins over the view's general one, so the check column keeps this
  // delegate although setItemDelegate is called later.
  m_table->setItemDelegateForColumn(SpaceItemModel::CheckColumn, check);
  m_listDelegate = new SpaceListDelegate(m_thumbnails, m_table);
  m_listDelegate->doOptBtnClickedBlock = [this](const QModelIndex &index, const QPoint &pos) {
    optionClicked(index.row(), pos);
  };
  m_table->setItemDelegate(m_listDelegate);
  connect(m_listDelegate, &SpaceListDelegate::renameCommitted, this, &SpaceScreen::renameCommitted);

  // Given a position, popUpContextMenu opens the menu itself and returns null, so the table gets
  // no menu to show a second time.
  m_table->doRightMouseClickedBlock = [this](QContextMenuEvent *event) -> QMenu * {
    return popUpContextMenu(event->globalPos());
  };
  m_table->doLeftMouseBlackClickedBlock = [this] { m_viewModel->clearSelection(); };
  // While showSelection writes the selection m_syncing is true and the change is ignored; only
  // changes made by the user, or by the view itself, are reported to the view model.
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!m_syncing) viewSelectionChanged(rowsOf(m_table->selectionModel()));
  });
  // Opens only when the clicked row is the whole selection, so a double click that leaves several
  // rows selected, or none, opens nothing.
  connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
    if (!m_opensOnDoubleClick) return;
    const QList<int> rows = m_viewModel->selectedRows();
    if (rows.size() != 1 || rows.first() != index.row()) return;
    openRow(index.row(), false);
  });
  connect(m_header, &KitHeaderView::sectionClicked, this, &SpaceScreen::headerClicked);
  connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, &SpaceScreen::checkNextPage);
  return m_table;
}

// The grid shows the same rows as the list, but has no column headers, so a strip above it carries
// the select-all box and the sort button. The container, not the grid, is the page of the stack.
QWidget *SpaceScreen::buildGrid() {
  m_gridContainer = new QWidget(this);
  auto *column = new QVBoxLayout(m_gridContainer);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto *strip = new kit::FillView(m_gridContainer);
  strip->setFill(kit::toQColor(kit::kHeaderBackground));
  strip->setFixedHeight(36);
  auto *stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(20, 0, 20, 0);
  m_gridCheck = new QCheckBox(QStringLiteral("全选"), strip);
  m_gridCheck->setFont(kit::pixelFont(12));
  stripRow->addWidget(m_gridCheck);
  stripRow->addStretch();
  // The grid has no column headers: its sort button opens the sort popover.
  m_sortButton = flatButton(QStringLiteral("排序"), strip, 56);
  m_sortButton->setObjectName(QStringLiteral("sortButton"));
  m_sortButton->setFont(kit::pixelFont(12));
  stripRow->addWidget(m_sortButton);
  column->addWidget(strip);

  m_grid = new SpaceGridView(m_gridContainer);
  m_grid->setModel(m_model);
  // A list view shows one column only, so the grid's selection is made of name cells.
  // showSelection selects that same column for it.
  m_grid->setModelColumn(SpaceItemModel::NameColumn);
  m_grid->setSpacing(SpaceViewRules::kGridSpacing / 2);
  m_grid->setEditTriggers(QAbstractItemView::SelectedClicked);
  m_grid->setFrameShape(QFrame::NoFrame);
  m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_gridDelegate = new SpaceGridDelegate(m_thumbnails, m_grid);
  m_gridDelegate->doCheckBoxCheckedBlock = [this](const QModelIndex &index) { tickRow(index.row()); };
  m_gridDelegate->doCheckBoxUnCheckedBlock = [this](const QModelIndex &index) { untickRow(index.row()); };
  m_grid->setItemDelegate(m_gridDelegate);
  connect(m_gridDelegate, &SpaceGridDelegate::renameCommitted, this, &SpaceScreen::renameCommitted);
  column->addWidget(m_grid, 1);

  m_grid->doRightMouseClickedBlock = [this](QContextMenuEvent *event) -> QMenu * {
    return popUpContextMenu(event->globalPos());
  };
  // A right click on a selected tile keeps the whole selection, so the menu is for all of it; on
  // an unselected tile the selection is first replaced by that tile. With 1 and 2 selected, a
  // click on 2 keeps both and a click on 5 leaves only 5.
  m_grid->doItemRightMouseClickedBlock = [this](const QModelIndex &item) -> QMenu * {
    if (!m_viewModel->selectedRows().contains(item.row())) {
      m_viewModel->clearSelection();
      m_viewModel->selectRow(item.row());
      m_viewModel->reloadHeaderCheckBox();
    }
    // The caller shows the menu at the pointer.
    return popUpContextMenu(QPoint());
  };
  m_grid->doLeftMouseBlackClickedBlock = [this] { m_viewModel->clearSelection(); };
  connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!m_syncing) viewSelectionChanged(rowsOf(m_grid->selectionModel()));
  });
  // Unlike the list, the grid opens the clicked tile without looking at the rest of the selection,
  // and clears the selection before opening.
  connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
    if (m_opensOnDoubleClick) openRow(index.row(), true);
  });
  // clicked comes only from the user. setHeaderChecked changes the box with setChecked, which does
  // not emit it, so showing the state does not start another select-all.
  connect(m_gridCheck, &QCheckBox::clicked, this, &SpaceScreen::doCollectHeaderCheckBox);
  connect(m_sortButton, &QPushButton::clicked, this, &SpaceScreen::showSortPopover);
  connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &SpaceScreen::checkNextPage);
  return m_gridContainer;
}

void SpaceScreen::buildEmptyView() {
  // A child of the stack but not one of its pages, so it lies over whichever view is current. No
  // layout places it: resizeEvent and setEmptyVisible give it the stack's size.
  m_emptyView = new QWidget(m_stack);
  auto *column = new QVBoxLayout(m_emptyView);
  column->addStretch();
  auto *icon = new QLabel(m_emptyView);
  icon->setPixmap(SpacePaint::fileIcon(QStringLiteral("list_icon_folder"), {96, 96}));
  icon->setAlignment(Qt::AlignCenter);
  auto *label = new QLabel(QStringLiteral("还没有文件哦"), m_emptyView);
  label->setObjectName(QStringLiteral("emptyLabel"));
  label->setAlignment(Qt::AlignCenter);
  label->setFont(kit::pixelFont(14));
  label->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153);"));
  column->addWidget(icon);
  column->addWidget(label);
  column->addStretch();
  // Clicks pass through to the view below, so its context menu still works on an empty list.
  m_emptyView->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_emptyView->hide();
}

// ---- Display ---------------------------------------------------------------------------

QPushButton *SpaceScreen::switchButton(Display display) const {
  return m_switches[static_cast<int>(display)];
}

// The spinner hangs below the strip, so each change of the strip's height has to move it too.
void SpaceScreen::setTopHeight(int height) {
  m_topBg->setFixedHeight(height);
  placeIndicator();
}

void SpaceScreen::placeIndicator() {
  // At the right end of the list's header, clear of both top strips.
  m_indicator->move(width() - 30, topHeight() + 8);
}

int SpaceScreen::topHeight() const {
  // setFixedHeight sets the minimum and the maximum at once, so the maximum is the new height
  // immediately, while height() may still be the old one until the layout has run.
  return m_topBg->maximumHeight();
}

void SpaceScreen::setOptionColumn(const QString &title, bool cellsShown) {
  m_model->setOptionColumn(title, cellsShown);
  m_header->viewport()->update();
  m_table->viewport()->update();
}

QList<BaseButton *> SpaceScreen::sharedSegmentButtons() const {
  return {m_segments[0], m_segments[1], m_segments[2]};
}

void SpaceScreen::setShareSegmentBottomOriginX(int x) {
  m_segmentUnderline->move(x, m_segmentUnderline->y());
}

int SpaceScreen::shareSegmentBottomOriginX() const {
  return m_segmentUnderline->x();
}

bool SpaceScreen::isListShown() const {
  return m_stack->currentWidget() == m_table;
}

int SpaceScreen::gridItemSize() const {
  return m_gridDelegate->itemSize();
}

// The choice is stored before updateDisplayType runs, because that reads the stored value back and
// would otherwise return to the old display. Without settings the choice lives in m_display alone.
void SpaceScreen::chooseDisplay(Display display) {
  m_display = static_cast<int>(display);
  if (m_services.settings) m_services.settings->set(Settings::kDisplayType, m_display);
  updateDisplayType(false);
}

// With forceList the table is shown for now, while the stored choice, the tile size and the
// switches stay as they are; the next call without it returns to the stored display. Both ways end
// by reloading the rows.
void SpaceScreen::updateDisplayType(bool forceList) {
  if (forceList) {
    m_stack->setCurrentWidget(m_table);
    reloadList();
    return;
  }
  if (m_services.settings) m_display = m_services.settings->get(Settings::kDisplayType);
  const Display display = SpaceViewRules::displayOf(m_display);
  m_stack->setCurrentWidget(display == Display::List ? static_cast<QWidget *>(m_table) : m_gridContainer);
  m_gridDelegate->setItemSize(SpaceViewRules::gridItemSize(display));
  refreshSwitchButtons();
  reloadList();
}

// Works from what is on screen and not from m_display: the table means List, a tile size of 120
// means Grid and any other size LargeGrid. If the size that gridItemSize gives for Grid changes,
// the 120 here must change with it.
void SpaceScreen::refreshSwitchButtons() {
  Display shown = Display::List;
  if (!isListShown()) shown = gridItemSize() == 120 ? Display::Grid : Display::LargeGrid;
  for (int i = 0; i < 3; ++i) {
    const bool on = static_cast<int>(shown) == i;
    // A checkable button flips itself when clicked, even the one already on, so all three are set
    // each time and exactly one ends up checked.
    m_switches[i]->setChecked(on);
    QPalette palette = m_switches[i]->palette();
    palette.setColor(QPalette::Button, on ? QColor(246, 246, 246) : QColor(Qt::white));
    m_switches[i]->setPalette(palette);
  }
}

// A column's number is its place in columnIds, the same list the header was given. The widths
// depend on the screen's width, so this runs on each show and resize.
void SpaceScreen::layoutTableColumns() {
  const QStringList ids = SpaceViewRules::columnIds();
  for (int i = 0; i < ids.size(); ++i)
    m_table->setColumnWidth(i, SpaceViewRules::columnWidth(ids[i], width(), m_services.nameReserve));
}

void SpaceScreen::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Another space may have changed the display type; a shown space starts
  // with nothing selected and its pages read again.
  updateDisplayType(false);
  m_viewModel->clearSelection();
  m_viewModel->reloadCurrentPage();
  layoutTableColumns();
}

// A larger window can bring the last rows into sight without any scrolling, so the next page is
// checked for here as well.
void SpaceScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutTableColumns();
  m_emptyView->setGeometry(m_stack->rect());
  placeIndicator();
  checkNextPage();
}

// ---- Actions ---------------------------------------------------------------------------

void SpaceScreen::refreshAction() {
  m_viewModel->reloadCurrentPage();
}

void SpaceScreen::doBackAction() {
  m_viewModel->goBack();
}

void SpaceScreen::doForwardAction() {
  m_viewModel->goForward();
}

// The click has already flipped the box; reloadHeaderCheckBox afterwards has it follow the
// selection that really resulted.
void SpaceScreen::doCollectHeaderCheckBox(bool checked) {
  if (checked)
    m_viewModel->selectAll();
  else
    m_viewModel->clearSelection();
  m_viewModel->reloadHeaderCheckBox();
  m_viewModel->reloadToolBar();
}

void SpaceScreen::headerClicked(int section) {
  const QString id = SpaceViewRules::columnIds().value(section);
  if (id == SpaceViewRules::kCheckboxColumn) {
    // With 10 rows and 4 selected a click selects all; with all 10 selected it clears them. An
    // empty list has nothing to clear and takes the selectAll branch.
    const int count = m_viewModel->rows().count();
    if (m_viewModel->selectedRows().size() < count || count == 0)
      m_viewModel->selectAll();
    else
      m_viewModel->clearSelection();
    m_viewModel->reloadHeaderCheckBox();
    m_viewModel->reloadToolBar();
    return;
  }
  // The selection goes on a click on any other column, even one for which nextSortParam gives no
  // key and the order stays.
  m_viewModel->clearSelection();
  if (!m_services.settings) return;
  const std::optional<QString> sort =
      SpaceViewRules::nextSortParam(id, m_services.settings->get(Settings::kSortOrder));
  if (sort) sortBy(*sort);
}

// Header clicks and the sort popover both end here. The key is not handed to the view model: it is
// stored, and the page is then read again. Without settings only the selection is cleared.
void SpaceScreen::sortBy(const QString &key) {
  m_viewModel->clearSelection();
  if (!m_services.settings) return;
  m_services.settings->set(Settings::kSortOrder, key);
  m_viewModel->reloadCurrentPage();
}

SortOrderMenuController *SpaceScreen::sortPopover() const {
  return qobject_cast<SortOrderMenuController *>(m_sortPopover.data());
}

void SpaceScreen::showSortPopover() {
  // A new popover each time, ticked as the stored key reads.
  if (m_sortPopover) m_sortPopover->close();
  const QString stored = m_services.settings ? m_services.settings->get(Settings::kSortOrder) : QString();
  auto *popover = new SortOrderMenuController(SortOrderMenuModel::forKey(stored), this);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  popover->waitCallback = [this](const QString &key) { sortBy(key); };
  m_sortPopover = popover;
  // The popover's right edge lines up with the button's, 2 pixels below it: if the button ends at
  // x 900 and the popover is 160 wide, it starts at 740.
  const QPoint below = m_sortButton->mapToGlobal(QPoint(m_sortButton->width(), m_sortButton->height()));
  popover->move(below.x() - popover->width(), below.y() + 2);
  popover->show();
}

// The file and its kind are fetched before the selection is cleared or a folder entered, since
// after that the row number may no longer mean the same file. A row outside the list is ignored.
// The grid passes clearFirst as true, the list as false, which clears only after the opening.
void SpaceScreen::openRow(int row, bool clearFirst) {
  const SpaceRows &rows = m_viewModel->rows();
  if (row < 0 || row >= rows.count()) return;
  const FileAttributeInfoPtr file = rows.fileInfo(row);
  const bool folder = rows.isFolderLike(row);
  if (clearFirst) m_viewModel->clearSelection();
  if (folder)
    m_viewModel->enterFolderWithFileInfo(*file);
  else
    m_viewModel->openFileWithFileInfo(file);
  if (!clearFirst) m_viewModel->clearSelection();
}

// Returning true keeps the key from the view. Keys that handleKey declines go on to the view and
// keep their usual meaning there.
bool SpaceScreen::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress && (watched == m_table || watched == m_grid) &&
      handleKey(static_cast<QAbstractItemView *>(watched), static_cast<QKeyEvent *>(event)->key()))
    return true;
  return QWidget::eventFilter(watched, event);
}

// Returns true only when the key was used. With a name editor visible or nothing selected it
// declines at once, so typing Return or Delete in an editor never opens or deletes a row.
bool SpaceScreen::handleKey(QAbstractItemView *view, int key) {
  // A name being edited keeps its keys.
  const QList<QLineEdit *> editors = view->findChildren<QLineEdit *>();
  if (std::any_of(editors.begin(), editors.end(), [](const QLineEdit *e) { return e->isVisible(); }))
    return false;
  const QList<int> selected = m_viewModel->selectedRows();
  if (selected.isEmpty()) return false;
  // What the context menu offers decides; asking for it locks the names as a
  // right click would, and a key is no right click: the selection is shown
  // again, names editable.
  const MenuSpec menu = m_viewModel->getContextMenu();
  m_viewModel->reloadSelectedStatus(selected);
  switch (key) {
    case Qt::Key_F2: {
      // Rename takes exactly one row, and only if the menu would offer it.
      if (selected.size() != 1 || !menu.contains(SpaceAction::Rename)) return false;
      const QModelIndex name = m_model->index(selected.first(), SpaceItemModel::NameColumn);
      // In place where the name may be edited now, else the rename sheet.
      if (!m_model->isNameEditable(selected.first())) {
        m_viewModel->perform(SpaceAction::Rename);
        return true;
      }
      // The row is brought into view before the editor opens on it, as it may have been scrolled
      // away.
      view->scrollTo(name);
      view->setCurrentIndex(name);
      view->edit(name);
      return true;
    }
    case Qt::Key_Delete:
      if (!menu.contains(SpaceAction::Delete)) return false;
      m_viewModel->perform(SpaceAction::Delete);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (selected.size() != 1) return false;
      // The second argument repeats what a double click does in the view shown: the grid clears
      // the selection first, the list afterwards.
      openRow(selected.first(), !isListShown());
      return true;
    default:
      return false;
  }
}

// Works in two ways. With a position it opens the menu there and returns null; with a null point
// it returns the menu for the caller to show. The spec depends on the selection, so callers must
// set that first. An empty spec gives null, though open editors have been closed by then.
QMenu *SpaceScreen::popUpContextMenu(const QPoint &globalPos) {
  const MenuSpec spec = m_viewModel->getContextMenu();
  // A right click ends any editing in place before the menu opens.
  closeEditorsExcept({});
  if (spec.items.isEmpty()) return nullptr;
  if (m_lastMenu) m_lastMenu->deleteLater();
  auto *menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(kit::pixelFont(13));
  for (const MenuItem &item : spec.items) {
    if (item.action == SpaceAction::Separator) {
      menu->addSeparator();
      continue;
    }
    QAction *action = menu->addAction(item.title);
    // Copied for the lambda, because item belongs to spec, which is gone by the time an entry is
    // chosen.
    const SpaceAction chosen = item.action;
    connect(action, &QAction::triggered, this, [this, chosen] { m_viewModel->perform(chosen); });
  }
  m_lastMenu = menu;
  if (!globalPos.isNull() && isVisible()) menu->popup(globalPos);
  return globalPos.isNull() ? menu : nullptr;
}

// Loads more once the fifth row from the end can be seen: with 20 rows that is row 15. Fewer than
// 5 rows make the target negative and nothing is loaded. asksNextPage has the last word, from the
// page reached and the number of pages.
void SpaceScreen::checkNextPage() {
  const int count = m_viewModel->rows().count();
  const int target = count - 5;
  if (target < 0 || !isVisible()) return;
  // The scroll bars of both views lead here, but only the view on screen is measured.
  QAbstractItemView *view = isListShown() ? static_cast<QAbstractItemView *>(m_table) : m_grid;
  const QRect visible = view->viewport()->rect();
  const QModelIndex index = m_model->index(target, SpaceItemModel::NameColumn);
  if (!visible.intersects(view->visualRect(index))) return;
  if (!SpaceViewRules::asksNextPage(target, count, m_viewModel->page(), m_viewModel->pages())) return;
  printLog(QStringLiteral("自动加载下一页"));
  m_viewModel->loadNextPage();
}

// The view model gets the tag first; only one it does not handle goes to extraTags, if that is
// set.
void SpaceScreen::performTag(int tag) {
  if (m_viewModel->performTag(tag)) return;
  if (m_services.extraTags) m_services.extraTags(tag);
}

// ---- Selection -------------------------------------------------------------------------

void SpaceScreen::viewSelectionChanged(const QList<int> &rows) {
  m_viewModel->reloadSelectedStatus(rows);
  m_viewModel->reloadHeaderCheckBox();
  m_viewModel->reloadToolBar();
}

void SpaceScreen::tickRow(int row) {
  m_viewModel->selectRow(row);
  m_viewModel->reloadHeaderCheckBox();
}

// The selection is set anew without the row: with 2, 5 and 7 selected, unticking 5 sets 2 and 7. A
// row that was not selected changes nothing in the list.
void SpaceScreen::untickRow(int row) {
  QList<int> rows = m_viewModel->selectedRows();
  rows.removeAll(row);
  m_viewModel->reloadSelectedStatus(rows);
  m_viewModel->reloadToolBar();
  m_viewModel->reloadHeaderCheckBox();
}

// The row becomes the whole selection before the menu is built, so the menu is for this row even
// if others were selected. The point is in the viewport, hence the mapping from there and not from
// the table.
void SpaceScreen::optionClicked(int row, const QPoint &viewPos) {
  m_viewModel->clearSelection();
  m_viewModel->selectRow(row);
  m_viewModel->reloadHeaderCheckBox();
  popUpContextMenu(m_table->viewport()->mapToGlobal(viewPos));
}

// Looks only at the current row of each view and leaves it alone when it is in rows; an empty list
// therefore spares none. Both views are checked, as each has its own editor.
void SpaceScreen::closeEditorsExcept(const QList<int> &rows) {
  for (QAbstractItemView *view :
       {static_cast<QAbstractItemView *>(m_table), static_cast<QAbstractItemView *>(m_grid)}) {
    const QModelIndex current = view->currentIndex();
    if (!current.isValid() || rows.contains(current.row())) continue;
    const QModelIndex name = current.siblingAtColumn(SpaceItemModel::NameColumn);
    // The view's open editor for the name, if any: closed, the old name shows.
    if (QWidget *editor = view->indexWidget(name))
      emit view->itemDelegateForIndex(name)->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  }
}

// Reached from the editors of both views. The typed text is not written to the model here;
// InlineRename gets it together with the old names and reports the outcome through the hooks.
void SpaceScreen::renameCommitted(const QModelIndex &index, const QString &text) {
  const int row = index.row();
  const SpaceRows &rows = m_viewModel->rows();
  if (row < 0 || row >= rows.count()) return;
  // The hooks may run after the screen is gone, so they hold a guarded pointer and do nothing once
  // it is null.
  QPointer<SpaceScreen> guard(this);
  RenameHooks hooks;
  hooks.toast = [guard](const QString &message) {
    if (guard) guard->showToast(message);
  };
  // Nothing was renamed, so reloading the model from the rows at hand is enough to show the old
  // name; after a real rename the page is read again.
  hooks.restore = [guard] {
    if (guard) guard->m_model->reload();
  };
  hooks.renamed = [guard] {
    if (guard) guard->m_viewModel->reloadCurrentPage();
  };
  m_rename->commit(this, rows.fullName(row), rows.fileName(row), text, std::move(hooks));
}

// ---- ISpaceView ------------------------------------------------------------------------

void SpaceScreen::startIndicator() {
  m_indicator->show();
  m_indicator->raise();
  m_indicator->start();
}

void SpaceScreen::stopIndicator() {
  m_indicator->stop();
  m_indicator->hide();
}

void SpaceScreen::setPathBar(const QStringList &paths, int index) {
  // Without a session the path bar gets an empty map of groups.
  m_pathBar->setPathArray(paths, index,
                          m_services.session ? m_services.session->groupDictionary() : QVariantMap());
}

void SpaceScreen::setBackForward(bool backEnabled, bool forwardEnabled) {
  m_backBtn->setEnabled(backEnabled);
  m_forwardBtn->setEnabled(forwardEnabled);
}

// The size is taken afresh because no layout keeps the view in step with the stack, and raising it
// puts it above the current page.
void SpaceScreen::setEmptyVisible(bool visible) {
  m_emptyView->setGeometry(m_stack->rect());
  m_emptyView->setVisible(visible);
  if (visible) m_emptyView->raise();
}

// The model is reloaded first, then the view model's selection is put back in both views. Passing
// false leaves no name editable and closes an open editor.
void SpaceScreen::reloadList() {
  m_model->reload();
  showSelection(m_viewModel->selectedRows(), false);
}

// Only the rows from first on are added, and the selection is then shown again, with names locked
// as after a reload.
void SpaceScreen::rowsAppended(int first) {
  m_model->appendRows(first);
  showSelection(m_viewModel->selectedRows(), false);
}

void SpaceScreen::setToolbar(const ToolbarSpec &spec) {
  m_toolbar->load(spec);
}

void SpaceScreen::setHeaderChecked(bool checked) {
  m_header->setChecked(checked);
  m_gridCheck->setChecked(checked);
}

// The way from the view model to the views. The table gets whole rows and the grid only name
// cells, each replacing what was selected; no rows clears both. Only the rows shown here can
// become editable, and editors on other rows are closed.
void SpaceScreen::showSelection(const QList<int> &rows, bool namesEditable) {
  // Holds for the whole method and is put back on every way out. Without it each select call would
  // report its change to the view model as if the user had made it.
  QScopedValueRollback<bool> syncing(m_syncing, true);
  m_table->selectionModel()->select(rangesOf(m_model, rows, 0, SpaceItemModel::ColumnCount - 1),
                                    QItemSelectionModel::ClearAndSelect);
  m_grid->selectionModel()->select(
      rangesOf(m_model, rows, SpaceItemModel::NameColumn, SpaceItemModel::NameColumn),
      QItemSelectionModel::ClearAndSelect);
  m_model->selectionChanged();
  m_model->setEditableRows(namesEditable ? rows : QList<int>());
  closeEditorsExcept(namesEditable ? rows : QList<int>());
  // The select-all boxes follow every selection shown: a cleared selection,
  // or a list whose last rows went (restored, deleted), unticks them.
  m_viewModel->reloadHeaderCheckBox();
}

// Locking a row also closes its editor. The other selected rows are passed as exceptions, so an
// editor open on one of them stays.
void SpaceScreen::setNameEditable(int row, bool editable) {
  m_model->setNameEditable(row, editable);
  if (!editable) {
    QList<int> others = m_viewModel->selectedRows();
    others.removeAll(row);
    closeEditorsExcept(others);
  }
}

void SpaceScreen::showToast(const QString &text) {
  if (m_services.toasts) m_services.toasts->makeToast(this, text);
}

// Shown on the home container when there is one, else on this screen. Without a toast service
// nothing is shown.
void SpaceScreen::showHomeToast(const QString &text) {
  if (m_services.toasts)
    m_services.toasts->makeToast(m_services.homeContainer ? m_services.homeContainer : this, text);
}

void SpaceScreen::showSpinner() {
  if (m_services.toasts) m_services.toasts->showSpinner(this);
}

void SpaceScreen::hideSpinner() {
  if (m_services.toasts) m_services.toasts->hide({});
}
