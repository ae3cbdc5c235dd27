#pragma once
// The rules of the kit's list and grid views as plain functions and small
// state, so they are tested without a window: which rows a right click
// leaves selected, when a mouse-up counts as a click on empty space, the row
// shading of the file lists and the transfer page's segment bar, and where the
// header cells draw their button. CustomTableView, CustomCollectionView,
// KitHeaderView and the row delegates (ui/widgets/kit/KitViews.h) use them.
//
// Threading: GUI thread (plain values).

#include "ui/model/kit/KitColors.h"

#include <QList>
#include <QRect>
#include <QSet>
#include <QString>

#include <optional>

namespace ClickRules {

// The selection a right click on row leaves before the menu is asked for:
// a row that is not selected becomes the only selected row; a selected row,
// or no row (row < 0), keeps the selection as it is (nothing answered).
std::optional<QList<int>> selectionForRightClick(const QSet<int> &selected, int row);

// Whether the grid asks its menu hook for a right click: only on empty space;
// an item (item >= 0) handles its own right click.
inline bool gridAsksMenuHook(int item) {
  return item < 0;
}

}  // namespace ClickRules

// Keeps the end of a drag from counting as a click: set by a drag, cleared
// and swallowed by the next mouse-up.
class DragClickGuard {
 public:
  void dragged() { m_isDrag = true; }
  bool isDrag() const { return m_isDrag; }
  // The mouse went up over the view; overItem: a row or item lies under it.
  // Answers whether this is a click on empty space.
  bool mouseUp(bool overItem) {
    const bool wasDrag = m_isDrag;
    m_isDrag = false;
    return !wasDrag && !overItem;
  }

 private:
  bool m_isDrag = false;
};

namespace RowShade {

enum class Event { Selection, Entered, Exited, SetSelected };

// The file lists' row (TableRowView): the fill for the event, given whether
// shading is on, the row is selected and the row's own background. Nothing:
// no colour is set.
std::optional<kit::Rgb> tableRow(Event event, bool showBackground, bool selected, kit::Rgb rowBackground);
// The transfer page's segment bar row (SegmentTableRowView).
std::optional<kit::Rgb> segmentRow(Event event, bool selected);

enum class RowKind { FileList, SegmentBar };

// What a row shows at rest, as the events above leave it: a file-list row is
// (240, 240, 240) when selected (the selection fill covers the hover), hover
// grey when hovered, else its own background; a segment-bar row is
// (241, 242, 243) when it is the chosen one, hover grey when hovered, else
// (249, 249, 249). Shading off paints file-list rows white.
kit::Rgb rowFill(RowKind kind, bool showBackground, bool selected, bool hovered, kit::Rgb rowBackground);

}  // namespace RowShade

namespace HeaderCells {

inline const QString kSortIcon = QStringLiteral("上下箭头");
inline const QString kTick = QStringLiteral("icon_tick");
inline const QString kTickSelected = QStringLiteral("icon_tick_s");
inline const QString kCheckboxColumn = QStringLiteral("checkboxColumn");
inline const QString kOptionColumn = QStringLiteral("optionID");
inline constexpr kit::Rgb kBackground{249, 249, 249};
inline constexpr kit::Rgb kTitleColor{102, 102, 102};

// The part of a header cell's frame that is filled: all but the 1-pt strip at
// its bottom edge, where the header's separator line shows.
QRect filledRect(const QRect &frame);
// Where the sort header draws its button: 3 from the left, 12 per UTF-16
// unit of the title plus 10 wide (the arrow follows the title).
QRect sortButtonRect(const QRect &frame, const QString &title);
// Where the check-box header draws its box.
QRect checkboxButtonRect(const QRect &frame);
// The tick image for a check box state.
inline QString tickImage(bool checked) {
  return checked ? kTickSelected : kTick;
}
// The sort image a list column starts with: none for the option column.
inline QString sortImageFor(const QString &columnId) {
  return columnId == kOptionColumn ? QString() : kSortIcon;
}

}  // namespace HeaderCells
