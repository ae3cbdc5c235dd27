/*
 * Draws the rows and tiles of the file views and turns mouse and key events on them into hooks and
 * signals. Painting and hit testing share small rect functions, so a click is tested against the
 * place that was drawn. The list and grid delegates take their picture from rowIcon(), which falls
 * back to the type icons of fileIcon(). A rename goes from createEditor() through the key filter,
 * which emits commit or revert; a commit leaves as renameCommitted with the cell and the text, and
 * the new name is not written to the model here.
 */
#include "ui/widgets/space/SpaceDelegates.h"

#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/space/SpaceThumbnails.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

struct IconLook {
  QColor color;
  QString label;
};

// The type icons' colours and short labels.
IconLook lookOf(const QString &name) {
  static const QHash<QString, IconLook> looks{
      {QStringLiteral("列表-文件夹(6)"), {QColor(88, 166, 230), QStringLiteral("IMG")}},
      {QStringLiteral("列表-文件夹(7)"), {QColor(151, 104, 214), QStringLiteral("VID")}},
      {QStringLiteral("列表-文件夹(3)"), {QColor(84, 135, 220), QStringLiteral("DOC")}},
      {QStringLiteral("列表-文件夹(8)"), {QColor(232, 120, 60), QStringLiteral("PPT")}},
      {QStringLiteral("列表-文件夹(2)"), {QColor(70, 160, 90), QStringLiteral("XLS")}},
      {QStringLiteral("列表-文件夹"), {QColor(220, 80, 70), QStringLiteral("PDF")}},
      {QStringLiteral("file_icon_music"), {QColor(235, 110, 120), QStringLiteral("MP3")}},
      {QStringLiteral("file_icon_zip"), {QColor(230, 170, 60), QStringLiteral("ZIP")}},
      {QStringLiteral("file_icon_bt"), {QColor(60, 150, 160), QStringLiteral("BT")}},
  };
  // A name missing from the table gets grey and no label, which makes fileIcon() draw a plain bar
  // in place of the lettered band.
  return looks.value(name, {QColor(160, 168, 178), QString()});
}

// The rename editor of a name cell; it remembers the cell it edits.
QLineEdit *makeRenameEditor(QWidget *parent, RenameEditorKeys *keys, const QModelIndex &index) {
  auto *editor = new QLineEdit(parent);
  editor->setFrame(true);
  editor->setFont(kit::pixelFont(13));
  editor->installEventFilter(keys);
  // A persistent index follows its row when rows are inserted or removed during the edit, and
  // turns invalid when the row itself is removed.
  editor->setProperty("renameIndex", QVariant::fromValue(QPersistentModelIndex(index)));
  return editor;
}

void setRenameEditorText(QWidget *editor, const QModelIndex &index) {
  // The cast relies on createEditor() of both delegates returning the QLineEdit from
  // makeRenameEditor() and nothing else but null.
  static_cast<QLineEdit *>(editor)->setText(index.data(SpaceItemModel::FileNameRole).toString());
}

// Return commits the rename (the editor closes, then the delegate reports the
// cell and text); Escape closes the editor and drops the text.
template <typename Delegate>
void connectRenameKeys(Delegate *delegate, RenameEditorKeys *keys) {
  QObject::connect(keys, &RenameEditorKeys::commit, delegate, [delegate](QWidget *editor) {
    // The index and the text are read before closeEditor is emitted, because the view gives the
    // editor up for deletion when it handles that signal.
    const QModelIndex index = editor->property("renameIndex").toModelIndex();
    const QString text = static_cast<QLineEdit *>(editor)->text();
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    // If the row was removed during the edit, the stored index is invalid: the editor closes and
    // no rename is reported.
    if (index.isValid()) emit delegate->renameCommitted(index, text);
  });
  QObject::connect(keys, &RenameEditorKeys::revert, delegate, [delegate](QWidget *editor) {
    emit delegate->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  });
}

}  // namespace

namespace SpacePaint {

// Names in the drawn sets are painted here, as a folder or as a page with a coloured mark; other
// names are looked up as images by the kit.
QPixmap fileIcon(const QString &name, const QSize &size) {
  const bool folder =
      name == QStringLiteral("list_icon_folder") || name == QStringLiteral("icon_group_thumb");
  const bool known =
      folder || name.startsWith(QStringLiteral("列表-")) || name.startsWith(QStringLiteral("file_icon_"));
  if (!known) return kit::namedImage(name, size);
  // The pixmap holds twice the pixels but is painted in logical units: for a size of 20 x 20 it is
  // 40 x 40 pixels, and the coordinates below still run from 0 to 20.
  const qreal dpr = 2.0;
  QPixmap pixmap(size * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, size.width(), size.height());
  if (folder) {
    // Painted from back to front: the tab, the back panel, then the lighter front, which starts
    // lower and leaves a strip of the back visible. At 20 x 20 the tab starts at y 3, the back at
    // 4.4 and the front at 6.4; both panels end at 17.4.
    const QColor back(240, 190, 80);
    const QColor front(250, 208, 100);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(
        QRectF(r.x() + r.width() * 0.05, r.y() + r.height() * 0.15, r.width() * 0.4, r.height() * 0.2), 2, 2);
    p.drawRoundedRect(
        QRectF(r.x() + r.width() * 0.05, r.y() + r.height() * 0.22, r.width() * 0.9, r.height() * 0.65), 3,
        3);
    p.setBrush(front);
    p.drawRoundedRect(
        QRectF(r.x() + r.width() * 0.05, r.y() + r.height() * 0.32, r.width() * 0.9, r.height() * 0.55), 3,
        3);
    return pixmap;
  }
  const IconLook look = lookOf(name);
  const QRectF page(r.x() + r.width() * 0.15, r.y() + r.height() * 0.05, r.width() * 0.7, r.height() * 0.9);
  QPainterPath path;
  // The outline skips the page's top right corner and cuts across it. At 60 x 60 the page is 42
  // wide, so the cut takes 12.6 off both the top and the right edge.
  const qreal fold = page.width() * 0.3;
  path.moveTo(page.topLeft());
  path.lineTo(page.right() - fold, page.top());
  path.lineTo(page.right(), page.top() + fold);
  path.lineTo(page.bottomRight());
  path.lineTo(page.bottomLeft());
  path.closeSubpath();
  p.setPen(QPen(look.color.darker(115), 1));
  p.setBrush(QColor(250, 250, 252));
  p.drawPath(path);
  // Letters need room, so icons narrower than 32 get a bar without text. The list's 20-pixel icons
  // take that branch; the grid's 60 and 120 can carry a label, with fonts of 8 and 17 pixels (60 /
  // 7 and 120 / 7, rounded down). The minimum of 7 applies below a width of 56.
  if (!look.label.isEmpty() && size.width() >= 32) {
    const QRectF band(page.left(), page.center().y() - page.height() * 0.1, page.width(),
                      page.height() * 0.28);
    p.setPen(Qt::NoPen);
    p.setBrush(look.color);
    p.drawRect(band);
    p.setPen(Qt::white);
    p.setFont(kit::pixelFont(std::max(7, size.width() / 7), QFont::Bold));
    p.drawText(band, Qt::AlignCenter, look.label);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(look.color);
    p.drawRect(QRectF(page.left() + 2, page.center().y(), page.width() - 4, page.height() * 0.2));
  }
  return pixmap;
}

// Picks the row's picture: the thumbnail when the row has a path, a thumbnail source was given and
// the picture is ready, and the type icon in the other cases. thumbnails may be null.
QPixmap rowIcon(const QModelIndex &index, SpaceThumbnails *thumbnails, const QSize &size) {
  const QString path = index.data(SpaceItemModel::ThumbnailPathRole).toString();
  if (!path.isEmpty() && thumbnails) {
    if (const std::optional<QPixmap> thumb = thumbnails->thumbnail(path))
      return thumb->scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // While it loads: the picture or video placeholder.
    // While it loads: the picture or video placeholder, which is the type icon.
    return fileIcon(index.data(SpaceItemModel::IconNameRole).toString(), size);
  }
  return fileIcon(index.data(SpaceItemModel::IconNameRole).toString(), size);
}

}  // namespace SpacePaint

// ---- Rename editor keys ---------------------------------------------------------------

bool RenameEditorKeys::eventFilter(QObject *watched, QEvent *event) {
  auto *editor = qobject_cast<QWidget *>(watched);
  // Returning false passes the event on to the editor; true eats the key, so the editor does not
  // see it.
  if (!editor || event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent *>(event)->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    emit commit(editor);
    return true;
  }
  // Tab and Backtab that reach this filter count as Escape: the typed text is dropped, not
  // committed.
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape) {
    emit revert(editor);
    return true;
  }
  return false;
}

// ---- List ------------------------------------------------------------------------------

SpaceListDelegate::SpaceListDelegate(SpaceThumbnails *thumbnails, QObject *parent)
    : RowShadeDelegate(RowShade::RowKind::FileList, parent),
      m_thumbnails(thumbnails),
      m_keys(new RenameEditorKeys(this)) {
  // One key filter serves the editors of this delegate; its signals carry the editor they concern,
  // so nothing about the current edit is kept here.
  connectRenameKeys(this, m_keys);
}

// Centres a 28 x 20 button in the cell: in a 100 x 40 cell at the origin it starts at (36, 10).
// paint() and editorEvent() both use it, so the dots and their click area stay together.
QRect SpaceListDelegate::optionButtonRect(const QRect &cell) {
  return {cell.x() + (cell.width() - 28) / 2, cell.y() + (cell.height() - 20) / 2, 28, 20};
}

// Paints background and content itself instead of calling the base. The columns differ in text
// colour and left edge, and the option column draws dots in place of text.
void SpaceListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const {
  bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  // In a CustomTableView the hover comes from the table's row, not from the cell's own state, so
  // the cells of that row are shaded alike.
  if (const auto *table = qobject_cast<const CustomTableView *>(option.widget))
    hovered = table->hoveredRow() == index.row();
  painter->save();
  painter->fillRect(option.rect, fill(option.state.testFlag(QStyle::State_Selected), hovered));
  painter->setFont(kit::pixelFont(13));
  painter->setPen(QColor(51, 51, 51));
  QRect text = option.rect.adjusted(10, 0, -6, 0);
  switch (index.column()) {
    case SpaceItemModel::NameColumn: {
      const QRect icon(option.rect.x() + 10, option.rect.y() + (option.rect.height() - 20) / 2, 20, 20);
      painter->drawPixmap(icon, SpacePaint::rowIcon(index, m_thumbnails, icon.size()));
      // QRect::right() is the last pixel inside: an icon at x 10 and 20 wide has right() 29, so
      // the name starts at 37.
      text.setLeft(icon.right() + 8);
      break;
    }
    case SpaceItemModel::OptionColumn: {
      if (index.data(SpaceItemModel::OptionShownRole).toBool()) {
        painter->setPen(QColor(102, 102, 102));
        painter->drawText(optionButtonRect(option.rect), Qt::AlignCenter, QStringLiteral("···"));
      }
      // This branch leaves early and must restore the painter itself to match the save() above.
      painter->restore();
      return;
    }
    default:
      painter->setPen(QColor(102, 102, 102));
      break;
  }
  const QString value = index.data(Qt::DisplayRole).toString();
  // Cutting in the middle keeps the start and the end of a long name, and with it the extension.
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    painter->fontMetrics().elidedText(value, Qt::ElideMiddle, text.width()));
  painter->restore();
}

QWidget *SpaceListDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                         const QModelIndex &index) const {
  // Returning null tells the view to open no editor, so renaming is limited to the name column.
  if (index.column() != SpaceItemModel::NameColumn) return nullptr;
  return makeRenameEditor(parent, m_keys, index);
}

void SpaceListDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
  setRenameEditorText(editor, index);
}

void SpaceListDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                             const QModelIndex &) const {
  // Starts 36 pixels in, past the icon, so the edited text lies about where the name was drawn and
  // the icon stays visible.
  editor->setGeometry(option.rect.adjusted(36, 4, -4, -4));
}

bool SpaceListDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                    const QStyleOptionViewItem &option, const QModelIndex &index) {
  // The button acts on release, and where the role hides the dots a click there is left to the
  // base class.
  if (index.column() == SpaceItemModel::OptionColumn && event->type() == QEvent::MouseButtonRelease &&
      index.data(SpaceItemModel::OptionShownRole).toBool()) {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QRect button = optionButtonRect(option.rect);
    if (mouse->button() == Qt::LeftButton && button.contains(mouse->position().toPoint())) {
      // The hook gets a point 10 pixels below the button, which is 20 high: for a button at (36,
      // 10) it is (46, 40), in the coordinates of option.rect. The release counts as handled even
      // when no hook is set.
      if (doOptBtnClickedBlock) doOptBtnClickedBlock(index, button.topLeft() + QPoint(10, 30));
      return true;
    }
  }
  return RowShadeDelegate::editorEvent(event, model, option, index);
}

// ---- Check box ---------------------------------------------------------------------------

bool SpaceCheckBoxDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                        const QStyleOptionViewItem &option, const QModelIndex &index) {
  // A left press inside the box is reported as handled, so the view does not change its selection
  // on it. A press elsewhere returns false and selects as usual; releases and other events go to
  // the base class.
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    return mouse->button() == Qt::LeftButton && boxRect(option.rect).contains(mouse->position().toPoint());
  }
  return CheckBoxDelegate::editorEvent(event, model, option, index);
}

// ---- Grid ------------------------------------------------------------------------------

SpaceGridDelegate::SpaceGridDelegate(SpaceThumbnails *thumbnails, QObject *parent)
    : QStyledItemDelegate(parent), m_thumbnails(thumbnails), m_keys(new RenameEditorKeys(this)) {
  connectRenameKeys(this, m_keys);
}

// Tiles of 200 and more get a 120-pixel icon, smaller ones 60. The title depends on this rect, so
// a change here moves the title and the rename editor too.
QRect SpaceGridDelegate::iconRect(const QRect &tile) const {
  const int side = m_itemSize >= 200 ? 120 : 60;
  return {tile.x() + (tile.width() - side) / 2, tile.y() + 12, side, side};
}

QRect SpaceGridDelegate::checkRect(const QRect &tile) {
  return {tile.x() + 8, tile.y() + 8, 16, 16};
}

QRect SpaceGridDelegate::starRect(const QRect &tile) {
  return {tile.right() - 22, tile.y() + 8, 14, 14};
}

QRect SpaceGridDelegate::titleRect(const QRect &tile) const {
  const QRect icon = iconRect(tile);
  // Takes the space left under the icon. For a 200 x 200 tile at the origin the icon's bottom is
  // 131, so the title starts at y 137 and is 188 wide and 60 high, ending at 196.
  return {tile.x() + 6, icon.bottom() + 6, tile.width() - 12, tile.bottom() - icon.bottom() - 8};
}

QSize SpaceGridDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
  return {m_itemSize, m_itemSize};
}

// Paints back to front: background, picture, tick box, star, title. The tick box appears on
// selected or hovered tiles; the star depends on the row's role alone.
void SpaceGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const {
  const QRect tile = option.rect;
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QColor back = selected ? kit::toQColor(kit::kSelectedRow)
                               : (hovered ? kit::toQColor(kit::kHoverRow) : QColor(Qt::white));
  painter->setPen(Qt::NoPen);
  painter->setBrush(back);
  painter->drawRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), 6, 6);
  const QRect icon = iconRect(tile);
  painter->drawPixmap(icon, SpacePaint::rowIcon(index, m_thumbnails, icon.size()));
  if (selected || hovered) {
    // The check state belongs to the check column, so it is read from that sibling of the tile's
    // index; editorEvent() reads it the same way.
    const bool checked =
        index.siblingAtColumn(SpaceItemModel::CheckColumn).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    painter->drawPixmap(checkRect(tile), kit::namedImage(HeaderCells::tickImage(checked), {16, 16}));
  }
  if (index.data(SpaceItemModel::StarRole).toBool())
    painter->drawPixmap(starRect(tile), kit::namedImage(QStringLiteral("收藏"), {14, 14}));
  painter->setFont(kit::pixelFont(12));
  painter->setPen(QColor(51, 51, 51));
  const QRect title = titleRect(tile);
  const QString name = index.data(SpaceItemModel::FileNameRole).toString();
  // Two lines at most; the second is cut at its end.
  const QFontMetrics metrics = painter->fontMetrics();
  QString first = name;
  QString second;
  if (metrics.horizontalAdvance(name) > title.width()) {
    // Shortens the first line from its end until it fits, but keeps at least one character, so a
    // very narrow tile still ends the loop. If five letters of "abcdefgh" fit, the first line is
    // "abcde" and the second "fgh", which is cut with an ellipsis when it is too wide.
    int cut = name.size();
    while (cut > 1 && metrics.horizontalAdvance(name.left(cut)) > title.width()) --cut;
    first = name.left(cut);
    second = metrics.elidedText(name.mid(cut), Qt::ElideRight, title.width());
  }
  // CJK fallback glyphs run taller than the primary font says.
  const int line = metrics.lineSpacing() + 4;
  painter->drawText(QRect(title.x(), title.y(), title.width(), line), Qt::AlignHCenter | Qt::AlignTop, first);
  if (!second.isEmpty())
    painter->drawText(QRect(title.x(), title.y() + line, title.width(), line),
                      Qt::AlignHCenter | Qt::AlignTop, second);
  painter->restore();
}

QWidget *SpaceGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                         const QModelIndex &index) const {
  QLineEdit *editor = makeRenameEditor(parent, m_keys, index);
  editor->setAlignment(Qt::AlignCenter);
  return editor;
}

void SpaceGridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
  setRenameEditorText(editor, index);
}

void SpaceGridDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                             const QModelIndex &) const {
  const QRect title = titleRect(option.rect);
  // The editor has a fixed height of 24 and starts 2 pixels above the title, over its first line,
  // whatever the length of the name.
  editor->setGeometry(title.x(), title.y() - 2, title.width(), 24);
}

// Handles the tick box drawn inside the tile: the press is claimed and the release runs a hook.
// Events outside the box, and other kinds of event, keep their normal handling.
bool SpaceGridDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                    const QStyleOptionViewItem &option, const QModelIndex &index) {
  const bool press =
      event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  if (press || event->type() == QEvent::MouseButtonRelease) {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const bool inBox = checkRect(option.rect).contains(mouse->position().toPoint());
    // The press on the box is the box's: the view must not select on it.
    if (press) return inBox && mouse->button() == Qt::LeftButton;
    if (mouse->button() == Qt::LeftButton && inBox) {
      // nowOn is the state the click asks for, the opposite of the stored one: a checked tile
      // gives false and runs doCheckBoxUnCheckedBlock. The model is not changed here, so the tick
      // follows once the hook's owner has updated the check state.
      const bool nowOn =
          index.siblingAtColumn(SpaceItemModel::CheckColumn).data(Qt::CheckStateRole).toInt() != Qt::Checked;
      const auto &hook = nowOn ? doCheckBoxCheckedBlock : doCheckBoxUnCheckedBlock;
      if (hook) hook(index);
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}
