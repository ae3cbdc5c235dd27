#pragma once
// The cells of a space's list and grid, over SpaceItemModel:
//
// SpaceListDelegate  the name, size, time and option cells of the list
//                    (CustomListTableView / OptBtnTableCellView): icon or
//                    thumbnail and name, texts, the option button "···";
// SpaceGridDelegate  the grid's tile (CheckBoxCollectionItem): icon or
//                    thumbnail, star mark, check box shown on hover and
//                    selection, two lines of name;
//
// and the in-place rename editor they share: Return hands the typed text to
// renameCommitted (the screen runs InlineRename); Tab, Escape or a click
// elsewhere closes the editor and the old name shows again. The model is
// never written by an editor.
//
// Threading: GUI thread.

#include "ui/widgets/kit/KitViews.h"

#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>

class SpaceThumbnails;

namespace SpacePaint {
// The list and grid icons ("列表-文件夹", "列表-图片", ...) drawn in code; other
// names go to the kit's named images.
QPixmap fileIcon(const QString &name, const QSize &size);
// The icon for a row: its thumbnail when one is loaded, else the placeholder.
QPixmap rowIcon(const QModelIndex &index, SpaceThumbnails *thumbnails, const QSize &size);
}  // namespace SpacePaint

// Handles the keys of a rename editor for both delegates.
class RenameEditorKeys : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void commit(QWidget *editor);
  void revert(QWidget *editor);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
};

// The list's check-box column: a press on the box belongs to the box (the
// row's selection is changed by the tick, not by the press).
class SpaceCheckBoxDelegate : public CheckBoxDelegate {
  Q_OBJECT
 public:
  using CheckBoxDelegate::CheckBoxDelegate;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};

class SpaceListDelegate : public RowShadeDelegate {
  Q_OBJECT
 public:
  SpaceListDelegate(SpaceThumbnails *thumbnails, QObject *parent = nullptr);

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const override;
  void setEditorData(QWidget *editor, const QModelIndex &index) const override;
  void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
  void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
  // Where the option button sits in its cell.
  static QRect optionButtonRect(const QRect &cell);

  // The option button of a row was clicked (the point is in the view).
  std::function<void(const QModelIndex &, const QPoint &)> doOptBtnClickedBlock;

 signals:
  void renameCommitted(const QModelIndex &index, const QString &text);

 private:
  SpaceThumbnails *m_thumbnails;
  RenameEditorKeys *m_keys;
};

class SpaceGridDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  SpaceGridDelegate(SpaceThumbnails *thumbnails, QObject *parent = nullptr);

  void setItemSize(int size) { m_itemSize = size; }
  int itemSize() const { return m_itemSize; }
  // The parts of a tile.
  QRect iconRect(const QRect &tile) const;
  static QRect checkRect(const QRect &tile);
  static QRect starRect(const QRect &tile);
  QRect titleRect(const QRect &tile) const;

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const override;
  void setEditorData(QWidget *editor, const QModelIndex &index) const override;
  void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
  void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

  std::function<void(const QModelIndex &)> doCheckBoxCheckedBlock;
  std::function<void(const QModelIndex &)> doCheckBoxUnCheckedBlock;

 signals:
  void renameCommitted(const QModelIndex &index, const QString &text);

 private:
  SpaceThumbnails *m_thumbnails;
  RenameEditorKeys *m_keys;
  int m_itemSize = 120;
};
