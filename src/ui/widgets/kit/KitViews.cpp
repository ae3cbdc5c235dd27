/*
 * Turns mouse events on the file list and grid into selection changes, context menus and
 * empty-space calls, and paints the header cells, row shading and tick boxes. Moves with the left
 * button held feed each view's drag guard; the release goes to finishClick, which asks that guard
 * whether a click took place. The table also records the hovered row from these moves, and the
 * delegates read it back while painting. Clicks on tick boxes go out through hooks or a signal, so
 * the owner has to store the new state before a tick changes.
 */
#include "ui/widgets/kit/KitViews.h"

#include "common/LogHelpers.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Several selected cells of one row collapse into one entry: a selected row of four columns gives
// four indexes but one number. A null selection model gives an empty set.
QSet<int> selectedRows(const QItemSelectionModel *selection) {
  QSet<int> rows;
  if (!selection) return rows;
  for (const QModelIndex &index : selection->selectedIndexes()) rows.insert(index.row());
  return rows;
}

// The end of a click in a view: after a drag nothing more; otherwise the view
// takes the focus, and a click on empty space calls the hook.
void finishClick(QAbstractItemView *view, DragClickGuard &guard, bool overItem, const EmptyClickHook &hook) {
  // The drag state is read before mouseUp is given the guard; mouseUp still runs after a drag, so
  // the guard hears of that release too.
  const bool wasDrag = guard.isDrag();
  const bool emptyClick = guard.mouseUp(overItem);
  if (wasDrag) return;
  view->setFocus(Qt::MouseFocusReason);
  if (emptyClick && hook) hook();
}

}  // namespace

// ---- CustomTableView ---------------------------------------------------------

CustomTableView::CustomTableView(QWidget *parent) : QTableView(parent) {
  kit::showItemToolTipsAsText(this);
  // Without tracking, moves arrive only while a button is held, and the hovered row would not
  // follow a free pointer.
  setMouseTracking(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setShowGrid(false);
}

QMenu *CustomTableView::menuForEvent(QContextMenuEvent *event) {
  if (!doRightMouseClickedBlock) return nullptr;
  setFocus(Qt::MouseFocusReason);
  const int row = rowAt(event->pos().y());
  if (row >= 0 && model()) {
    // An answer replaces the selection and must hold at least one row, as first() is called on it;
    // no answer leaves the selection alone.
    if (const auto rows = ClickRules::selectionForRightClick(selectedRows(selectionModel()), row)) {
      selectionModel()->select(model()->index(rows->first(), 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      selectionModel()->setCurrentIndex(model()->index(rows->first(), 0), QItemSelectionModel::NoUpdate);
    }
  }
  // The hook runs after the selection is settled, so it can build its menu from the selected rows.
  return doRightMouseClickedBlock(event);
}

void CustomTableView::contextMenuEvent(QContextMenuEvent *event) {
  // popup returns at once and does not delete the menu, so its lifetime is up to the hook. The
  // event is accepted even without a menu, which keeps it from going on to the parent widget.
  if (QMenu *menu = menuForEvent(event)) menu->popup(event->globalPos());
  event->accept();
}

void CustomTableView::mouseMoveEvent(QMouseEvent *event) {
  QTableView::mouseMoveEvent(event);
  if (event->buttons() & Qt::LeftButton) m_guard.dragged();
  const int row = rowAt(event->position().toPoint().y());
  // The whole viewport is repainted because one row loses the shade and another gains it. Below
  // the last row rowAt gives -1.
  if (row != m_hoveredRow) {
    m_hoveredRow = row;
    viewport()->update();
  }
}

void CustomTableView::leaveEvent(QEvent *event) {
  QTableView::leaveEvent(event);
  m_hoveredRow = -1;
  viewport()->update();
}

void CustomTableView::mouseReleaseEvent(QMouseEvent *event) {
  QTableView::mouseReleaseEvent(event);
  // The row is found by height alone, so space to the right of the last column still counts as a
  // row.
  const bool overRow = rowAt(event->position().toPoint().y()) >= 0;
  finishClick(this, m_guard, overRow, doLeftMouseBlackClickedBlock);
}

QItemSelectionModel::SelectionFlags CustomTableView::selectionCommand(const QModelIndex &index,
                                                                      const QEvent *event) const {
  // Qt's extended selection answers a plain press on no item with Clear; NoUpdate prevents that.
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  return QTableView::selectionCommand(index, event);
}

// ---- CustomCollectionView --------------------------------------------------------

CustomCollectionView::CustomCollectionView(QWidget *parent) : QListView(parent) {
  kit::showItemToolTipsAsText(this);
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setMouseTracking(true);
}

QMenu *CustomCollectionView::menuForEvent(QContextMenuEvent *event) {
  if (!doRightMouseClickedBlock) return nullptr;
  setFocus(Qt::MouseFocusReason);
  const QModelIndex item = indexAt(event->pos());
  if (!ClickRules::gridAsksMenuHook(item.isValid() ? item.row() : -1)) return nullptr;
  return doRightMouseClickedBlock(event);
}

void CustomCollectionView::contextMenuEvent(QContextMenuEvent *event) {
  if (QMenu *menu = menuForEvent(event)) menu->popup(event->globalPos());
  event->accept();
}

void CustomCollectionView::mouseMoveEvent(QMouseEvent *event) {
  QListView::mouseMoveEvent(event);
  if (event->buttons() & Qt::LeftButton) m_guard.dragged();
}

void CustomCollectionView::mouseReleaseEvent(QMouseEvent *event) {
  QListView::mouseReleaseEvent(event);
  // Unlike the table's test by height, indexAt needs an item at the point itself, so gaps between
  // icons count as empty.
  const bool overItem = indexAt(event->position().toPoint()).isValid();
  finishClick(this, m_guard, overItem, doLeftMouseBlackClickedBlock);
}

QItemSelectionModel::SelectionFlags CustomCollectionView::selectionCommand(const QModelIndex &index,
                                                                           const QEvent *event) const {
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  return QListView::selectionCommand(index, event);
}

// ---- KitHeaderView -------------------------------------------------------------------

KitHeaderView::KitHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The section is looked up at click time, so later column changes are followed. Without a
  // check-box column it is -1, which no clicked section equals.
  connect(this, &QHeaderView::sectionClicked, this, [this](int section) {
    if (section == checkboxSection()) emit checkboxHeaderClicked();
  });
  DRVLOG("setChecked %d", 0);
}

// An identifier's position is its section number: {"checkboxColumn", "filenameID"} leaves one
// image entry, at key 1. The map is rebuilt here, so images given to setSortImage earlier are lost
// and must be set again.
void KitHeaderView::setColumnIds(const QStringList &ids) {
  m_columnIds = ids;
  m_sortImages.clear();
  for (int i = 0; i < ids.size(); ++i)
    if (ids[i] != HeaderCells::kCheckboxColumn) m_sortImages.insert(i, HeaderCells::sortImageFor(ids[i]));
  viewport()->update();
}

void KitHeaderView::setSortImage(int section, const QString &imageName) {
  m_sortImages.insert(section, imageName);
  viewport()->update();
}

QString KitHeaderView::sortImage(int section) const {
  return m_sortImages.value(section);
}

// Emits no signal, so it can be called in answer to checkboxHeaderClicked without a loop.
void KitHeaderView::setChecked(bool checked) {
  DRVLOG("setChecked %d", checked ? 1 : 0);
  m_checked = checked;
  viewport()->update();
}

void KitHeaderView::setBkColor(const QColor &color) {
  m_bkColor = color;
  viewport()->update();
}

void KitHeaderView::paintBackground(QPainter *painter, const QRect &rect) const {
  // The bottom strip stays unfilled: the header's separator line shows there.
  painter->fillRect(rect, QColor(226, 226, 226));
  painter->fillRect(HeaderCells::filledRect(rect), m_bkColor);
}

void KitHeaderView::paintEvent(QPaintEvent *event) {
  QHeaderView::paintEvent(event);
  // Past the last column the header keeps its own background and separator
  // line instead of the style's empty header.
  const int end = length() - offset();
  // With sections 500 wide in total and scrolled by 40, end is 460; a viewport 640 wide then gets
  // a strip of 180. Sections that reach the right edge leave nothing to fill.
  if (end >= viewport()->width()) return;
  QPainter painter(viewport());
  paintBackground(&painter, QRect(end, 0, viewport()->width() - end, viewport()->height()));
}

void KitHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
  painter->save();
  paintBackground(painter, rect);
  if (logicalIndex == checkboxSection()) {
    const QRect button = HeaderCells::checkboxButtonRect(rect);
    const QRect box(rect.x() + (rect.width() - 16) / 2, button.y() + (button.height() - 16) / 2, 16, 16);
    painter->drawPixmap(box, kit::namedImage(checkImage(), {16, 16}));
  } else {
    const QString title = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    const QRect button = HeaderCells::sortButtonRect(rect, title);
    painter->setFont(kit::pixelFont(12));
    painter->setPen(kit::toQColor(HeaderCells::kTitleColor));
    // drawText reports the bounds of the drawn title here, so the arrow follows the text and not
    // the cell's edge. A title at x 10 and 48 wide has right() 57, which puts the image at 61.
    QRect textRect;
    painter->drawText(button, Qt::AlignLeft | Qt::AlignVCenter, title, &textRect);
    const QString image = m_sortImages.value(logicalIndex);
    if (!image.isEmpty())
      painter->drawPixmap(QRect(textRect.right() + 4, button.y() + (button.height() - 14) / 2, 10, 14),
                          kit::namedImage(image, {10, 14}));
  }
  painter->restore();
}

// ---- Delegates ---------------------------------------------------------------------------

RowShadeDelegate::RowShadeDelegate(RowShade::RowKind kind, QObject *parent)
    : QStyledItemDelegate(parent), m_kind(kind) {}

QColor RowShadeDelegate::fill(bool selected, bool hovered) const {
  const kit::Rgb own{m_rowBackground.red(), m_rowBackground.green(), m_rowBackground.blue(),
                     m_rowBackground.alpha()};
  return kit::toQColor(RowShade::rowFill(m_kind, m_showBackground, selected, hovered, own));
}

void RowShadeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
  bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  // In a CustomTableView the tracked row decides, so the cells of that row are shaded together; in
  // other views the item's own mouse-over flag stands.
  if (const auto *table = qobject_cast<const CustomTableView *>(option.widget))
    hovered = table->hoveredRow() == index.row();
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  painter->fillRect(option.rect, fill(selected, hovered));
  QStyleOptionViewItem plain(option);
  // With these flags left on, the style would draw its own selection, hover and focus marks over
  // the fill. The base class then adds icon and text; a model's foreground colour still wins over
  // the palette set here.
  plain.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
  plain.palette.setColor(QPalette::Text, QColor(51, 51, 51));
  QStyledItemDelegate::paint(painter, plain, index);
}

CheckBoxDelegate::CheckBoxDelegate(QObject *parent) : RowShadeDelegate(RowShade::RowKind::FileList, parent) {}

// Painting and hit testing share this rectangle, so the clickable area is the drawn one. A cell 40
// by 30 at (0, 60) puts the box at (12, 67).
QRect CheckBoxDelegate::boxRect(const QRect &cell) {
  return {cell.x() + (cell.width() - 16) / 2, cell.y() + (cell.height() - 16) / 2, 16, 16};
}

void CheckBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
  bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  if (const auto *table = qobject_cast<const CustomTableView *>(option.widget))
    hovered = table->hoveredRow() == index.row();
  painter->fillRect(option.rect, fill(option.state.testFlag(QStyle::State_Selected), hovered));
  const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  painter->drawPixmap(boxRect(option.rect), kit::namedImage(HeaderCells::tickImage(checked), {16, 16}));
}

bool CheckBoxDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto *mouse = static_cast<QMouseEvent *>(event);
  if (mouse->button() != Qt::LeftButton || !boxRect(option.rect).contains(mouse->position().toPoint()))
    return false;
  // The new state is the opposite of what the model holds, with a partial check counting as off.
  // The release is consumed even when that state's hook is empty.
  const bool nowOn = index.data(Qt::CheckStateRole).toInt() != Qt::Checked;
  const auto &hook = nowOn ? doCheckBoxCheckedBlock : doCheckBoxUnCheckedBlock;
  if (hook) hook(index);
  return true;
}

// The parent owns the list, but setModel does not take the model over, so the model's lifetime
// stays with the caller. The permanent scroll bar keeps the row width steady as rows come and go.
QListView *makeTaskListView(QAbstractItemModel *model, QWidget *parent) {
  auto *list = new QListView(parent);
  list->setModel(model);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setFrameShape(QFrame::NoFrame);
  list->setUniformItemSizes(true);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setStyleSheet(QStringLiteral("QListView { background: white; }"));
  return list;
}
