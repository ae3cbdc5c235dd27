#pragma once
// The file spaces' list and grid views and the pieces that make the lists
// look alike. Both views show any item model (the spaces give one model to
// both) and add three things to the platform view:
//
//   doRightMouseClickedBlock     supplies the context menu for a right click
//                                (no hook: no menu at all);
//   doLeftMouseBlackClickedBlock runs for a click on empty space;
//   isDrag                       the mouse-up that ends a drag is no click.
//
// The list also selects the row under the pointer before it asks for the
// menu (an unselected row alone; a selected row keeps the selection). In the
// grid an item handles its own right click, so the hook serves empty space
// only. A press or drag over empty space never changes the selection by
// itself: clearing it is the owner's answer to the empty-space hook. Double
// clicks are the platform's doubleClicked signal. The rules are
// ClickRules and DragClickGuard (ui/model/kit/ViewRules.h).
//
// KitHeaderView draws the list's header cells: the check-box column
// ("checkboxColumn") as a tick box, every other column as its title with the
// sort-arrow image (none for "optionID"). RowShadeDelegate paints the hover
// and selection shading of the file lists and of the transfer page's segment
// bar; CheckBoxDelegate draws the check-box column's boxes and reports a
// switch through two hooks.
//
// Threading: GUI thread.

#include "ui/model/kit/ViewRules.h"

#include <QHeaderView>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

class QMenu;

// The menu for a right click, or null for none; the caller shows it.
using ContextMenuHook = std::function<QMenu *(QContextMenuEvent *event)>;
using EmptyClickHook = std::function<void()>;

class CustomTableView : public QTableView {
  Q_OBJECT
 public:
  explicit CustomTableView(QWidget *parent = nullptr);

  ContextMenuHook doRightMouseClickedBlock;
  EmptyClickHook doLeftMouseBlackClickedBlock;
  bool isDrag() const { return m_guard.isDrag(); }
  // The row under the pointer, or -1 (for the row shading).
  int hoveredRow() const { return m_hoveredRow; }

  // Selects as a right click at pos does and answers the hook's menu.
  QMenu *menuForEvent(QContextMenuEvent *event);

 protected:
  void contextMenuEvent(QContextMenuEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void leaveEvent(QEvent *event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                       const QEvent *event = nullptr) const override;

 private:
  DragClickGuard m_guard;
  int m_hoveredRow = -1;
};

class CustomCollectionView : public QListView {
  Q_OBJECT
 public:
  explicit CustomCollectionView(QWidget *parent = nullptr);

  ContextMenuHook doRightMouseClickedBlock;
  EmptyClickHook doLeftMouseBlackClickedBlock;
  bool isDrag() const { return m_guard.isDrag(); }

  // The hook's menu for empty space; none over an item.
  QMenu *menuForEvent(QContextMenuEvent *event);

 protected:
  void contextMenuEvent(QContextMenuEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                       const QEvent *event = nullptr) const override;

 private:
  DragClickGuard m_guard;
};

// The list header: one tick-box cell and sort-title cells.
class KitHeaderView : public QHeaderView {
  Q_OBJECT
 public:
  explicit KitHeaderView(QWidget *parent = nullptr);

  // The columns' identifiers, in model order ("checkboxColumn", "filenameID", ...).
  void setColumnIds(const QStringList &ids);
  // The image after a sort column's title; an empty name shows none.
  void setSortImage(int section, const QString &imageName);
  QString sortImage(int section) const;
  // The header check box (CheckboxColumnHeaderCell's setChecked / getState).
  void setChecked(bool checked);
  bool getState() const { return m_checked; }
  QString checkImage() const { return HeaderCells::tickImage(m_checked); }
  // The colour behind every cell.
  void setBkColor(const QColor &color);
  QColor bkColor() const { return m_bkColor; }
  int checkboxSection() const { return m_columnIds.indexOf(HeaderCells::kCheckboxColumn); }

 signals:
  // A click on the check-box cell (the list decides what it means).
  void checkboxHeaderClicked();

 protected:
  void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
  void paintEvent(QPaintEvent *event) override;

 private:
  // A cell's background: the colour behind the cells above the separator line.
  void paintBackground(QPainter *painter, const QRect &rect) const;

  QStringList m_columnIds;
  QHash<int, QString> m_sortImages;
  bool m_checked = false;
  QColor m_bkColor{249, 249, 249};
};

// Hover and selection shading of a row (TableRowView / SegmentTableRowView).
class RowShadeDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  RowShadeDelegate(RowShade::RowKind kind, QObject *parent = nullptr);

  // Off: every shade is white (the transfer lists).
  void setShowBackground(bool show) { m_showBackground = show; }
  bool isShowBackground() const { return m_showBackground; }
  void setRowBackground(const QColor &color) { m_rowBackground = color; }
  // The fill of a row in this state.
  QColor fill(bool selected, bool hovered) const;

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

 private:
  RowShade::RowKind m_kind;
  bool m_showBackground = true;
  QColor m_rowBackground = Qt::white;
};

// The check-box column (CheckBoxTableCellView): draws Qt::CheckStateRole as a
// tick box and reports a click through the hook of the new state; the model
// is not changed here (the screen's selection is the truth).
class CheckBoxDelegate : public RowShadeDelegate {
  Q_OBJECT
 public:
  explicit CheckBoxDelegate(QObject *parent = nullptr);

  std::function<void(const QModelIndex &)> doCheckBoxCheckedBlock;
  std::function<void(const QModelIndex &)> doCheckBoxUnCheckedBlock;

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
  // The box's place in a cell.
  static QRect boxRect(const QRect &cell);
};

// The list of a task window (offline downloads, Baidu tasks): the model's
// rows of one height, none selectable, no focus or frame, the vertical
// scroll bar always shown, on white. The caller sets the row delegate.
QListView *makeTaskListView(QAbstractItemModel *model, QWidget *parent);
