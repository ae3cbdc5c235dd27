/*
 * Checks the rules behind row selection, click handling, row colours and header-cell layout by
 * calling them with plain values and comparing the results, with no window or widget built.
 * Selection, shades and geometry are asked through static calls, so each expectation stands alone.
 * The drag guard is an object with memory, so its calls must run in the order given. Shades are
 * tested twice, first by mouse or selection event, then as the fill that follows from a row's
 * current state.
 */
#include "ui/model/kit/ViewRules.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewRulesTest, RightClickSelectionRule) {
  const QSet<int> three{1, 2, 3};
  // A list means "replace the selection with this"; nullopt means "leave it as it is".
  EXPECT_EQ(ClickRules::selectionForRightClick(three, 5), (QList<int>{5})) << "an unselected row alone";
  EXPECT_EQ(ClickRules::selectionForRightClick(three, 2), std::nullopt) << "a selected row keeps all three";
  EXPECT_EQ(ClickRules::selectionForRightClick(three, -1), std::nullopt) << "below the last row";
  EXPECT_EQ(ClickRules::selectionForRightClick({}, 0), (QList<int>{0}));
  EXPECT_TRUE(ClickRules::gridAsksMenuHook(-1));
  EXPECT_FALSE(ClickRules::gridAsksMenuHook(0));
}

TEST(ViewRulesTest, TheMouseUpThatEndsADragIsNoClick) {
  // One guard serves the whole test because the first mouse-up after dragged() uses up the drag
  // mark, and only then can the next one count as a click.
  DragClickGuard guard;
  guard.dragged();
  EXPECT_TRUE(guard.isDrag());
  EXPECT_FALSE(guard.mouseUp(false)) << "a drag ending over empty space";
  EXPECT_FALSE(guard.isDrag());
  EXPECT_TRUE(guard.mouseUp(false)) << "the next plain click";
  EXPECT_FALSE(guard.mouseUp(true)) << "a click on a row is not on empty space";
}

TEST(ViewRulesTest, TableRowShades) {
  using E = RowShade::Event;
  // Differs from white so that a row given back its own colour can be told from one with shading
  // off.
  const kit::Rgb own{250, 250, 250};
  const kit::Rgb white{255, 255, 255};
  struct Case {
    E event;
    bool show, selected;
    std::optional<kit::Rgb> expected;
  };
  const Case cases[] = {
      {E::Selection, true, true, kit::Rgb{240, 240, 240}},
      {E::Entered, true, false, kit::Rgb{246, 247, 248}},
      {E::Exited, true, false, own},
      {E::SetSelected, true, true, kit::Rgb{241, 242, 243}},
      {E::SetSelected, true, false, own},
      {E::Selection, false, true, white},
      {E::Entered, false, false, white},
      {E::Exited, false, false, white},
      {E::SetSelected, false, true, white},
  };
  for (const Case &c : cases) EXPECT_EQ(RowShade::tableRow(c.event, c.show, c.selected, own), c.expected);
}

TEST(ViewRulesTest, SegmentRowShades) {
  using E = RowShade::Event;
  const kit::Rgb chosen{241, 242, 243};
  // A selected segment keeps one shade whatever the event, so hovering does not hide the choice.
  for (E e : {E::Selection, E::Entered, E::Exited, E::SetSelected})
    EXPECT_EQ(RowShade::segmentRow(e, true), chosen);
  EXPECT_EQ(RowShade::segmentRow(E::Selection, false), std::nullopt);
  EXPECT_EQ(RowShade::segmentRow(E::Entered, false), (kit::Rgb{246, 247, 248}));
  EXPECT_EQ(RowShade::segmentRow(E::Exited, false), (kit::Rgb{249, 249, 249}));
  EXPECT_EQ(RowShade::segmentRow(E::SetSelected, false), (kit::Rgb{249, 249, 249}));
}

TEST(ViewRulesTest, HeaderCellButtonsSitWhereTheCellsDrawThem) {
  const QRect frame(100, 0, 200, 30);
  EXPECT_EQ(HeaderCells::filledRect(frame), QRect(100, 0, 200, 29));
  // For a frame at x 100, the button starts at 100 + 3 = 103, and its height is 30 - 1 = 29, as in
  // filledRect.
  EXPECT_EQ(HeaderCells::sortButtonRect(frame, "文件名称"), QRect(103, 0, 58, 29));
  EXPECT_EQ(HeaderCells::checkboxButtonRect(frame), QRect(108, 0, 194, 29));
  EXPECT_EQ(HeaderCells::sortImageFor("optionID"), "");
  EXPECT_EQ(HeaderCells::sortImageFor("sizeID"), "上下箭头");
  EXPECT_EQ(HeaderCells::tickImage(true), "icon_tick_s");
  EXPECT_EQ(HeaderCells::tickImage(false), "icon_tick");
}

}  // namespace

namespace {

TEST(ViewRulesTest, RowFillsAtRest) {
  using K = RowShade::RowKind;
  const kit::Rgb own{255, 255, 255};
  struct Case {
    K kind;
    bool show, selected, hovered;
    kit::Rgb expected;
  };
  // Selection outranks hover: a file row that is both gets 240, not the hover shade.
  const Case cases[] = {
      {K::FileList, true, true, true, {240, 240, 240}},
      {K::FileList, true, false, true, {246, 247, 248}},
      {K::FileList, true, false, false, own},
      {K::FileList, false, true, true, {255, 255, 255}},
      {K::SegmentBar, true, true, true, {241, 242, 243}},
      {K::SegmentBar, true, true, false, {241, 242, 243}},
      {K::SegmentBar, true, false, true, {246, 247, 248}},
      {K::SegmentBar, true, false, false, {249, 249, 249}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RowShade::rowFill(c.kind, c.show, c.selected, c.hovered, own), c.expected);
}

}  // namespace
