/*
 * Maps selection state, mouse events and cell frames to the rows, colours and rectangles the views
 * use, keeping no state between calls. rowFill doesn't hold colours of its own: it picks one event
 * and asks tableRow or segmentRow, so a repaint and an event agree.
 */
#include "ui/model/kit/ViewRules.h"

#include <algorithm>

namespace ClickRules {

std::optional<QList<int>> selectionForRightClick(const QSet<int> &selected, int row) {
  if (row < 0 || selected.contains(row)) return std::nullopt;
  return QList<int>{row};
}

}  // namespace ClickRules

namespace RowShade {

std::optional<kit::Rgb> tableRow(Event event, bool showBackground, bool selected, kit::Rgb rowBackground) {
  if (!showBackground) return kit::kWhite;
  switch (event) {
    case Event::Selection:
      return kit::Rgb{240, 240, 240};
    case Event::Entered:
      return kit::kHoverRow;
    case Event::Exited:
      return rowBackground;
    case Event::SetSelected:
      return selected ? kit::kSelectedRow : rowBackground;
  }
  return std::nullopt;
}

std::optional<kit::Rgb> segmentRow(Event event, bool selected) {
  // Tested before the event, so hovering a chosen row doesn't change its colour.
  if (selected) return kit::kSelectedRow;
  switch (event) {
    case Event::Selection:
      return std::nullopt;
    case Event::Entered:
      return kit::kHoverRow;
    case Event::Exited:
    case Event::SetSelected:
      return kit::kHeaderBackground;
  }
  return std::nullopt;
}

kit::Rgb rowFill(RowKind kind, bool showBackground, bool selected, bool hovered, kit::Rgb rowBackground) {
  if (kind == RowKind::SegmentBar) {
    // The dereferences rely on segmentRow answering nothing only for an unselected Selection
    // event, which is not passed here.
    if (selected) return *segmentRow(Event::SetSelected, true);
    return *segmentRow(hovered ? Event::Entered : Event::Exited, false);
  }
  // Selection rather than SetSelected: the two events give a selected row different greys.
  if (selected) return *tableRow(Event::Selection, showBackground, true, rowBackground);
  return *tableRow(hovered ? Event::Entered : Event::Exited, showBackground, false, rowBackground);
}

}  // namespace RowShade

namespace HeaderCells {

QRect filledRect(const QRect &frame) {
  return frame.adjusted(0, 0, 0, -1);
}

QRect sortButtonRect(const QRect &frame, const QString &title) {
  const QRect rest = filledRect(frame);
  // A two-unit title in a cell at x = 0 gives a button from x = 3, 34 wide.
  return {rest.x() + 3, rest.y(), 12 * static_cast<int>(title.size()) + 10, rest.height()};
}

QRect checkboxButtonRect(const QRect &frame) {
  const QRect rest = filledRect(frame);
  // A cell narrower than 6 gets width 0 instead of a negative one.
  return {rest.x() + 8, rest.y(), std::max(0, rest.width() - 6), rest.height()};
}

}  // namespace HeaderCells
