/*
 * Checks the geometry and state of a segmented chooser without any view. The frame functions place
 * the label and underline, while SegmentChooser holds titles, tags, colours and the selection. A
 * click takes two calls: clickWithTag deselects and reports the index, then markSelected
 * highlights the clicked segment.
 */
#include "ui/model/kit/SegmentRules.h"

#include <gtest/gtest.h>

namespace {

using namespace SegmentRules;

TEST(SegmentRulesTest, ANarrowTitleIsCentredInASeventyPointLabel) {
  // A title 30 wide still gets the minimum width of 70, at x = (110 - 70) / 2 = 20. A title 110
  // wide starts at 0 instead.
  EXPECT_EQ(labelFrame(30, 18), QRect(20, 11, 70, 18));
  EXPECT_EQ(underlineFrame(70), QRect(0, 36, 70, 4));
}

TEST(SegmentRulesTest, AWideTitleWidensTheSegmentAndKeepsTheUnderlineCentred) {
  EXPECT_EQ(labelFrame(110, 18), QRect(0, 11, 110, 18));
  EXPECT_EQ(underlineFrame(110), QRect(20, 36, 70, 4));
}

TEST(SegmentRulesTest, SegmentsExistOnlyForTitlesThatAreSet) {
  const auto two = SegmentChooser::build("上传", "下载", std::nullopt, QStringLiteral("ignored"), 0);
  ASSERT_EQ(two.segments().size(), 2) << "a fourth title without a third makes no segment";
  const auto four = SegmentChooser::build("a", "b", QStringLiteral("c"), QStringLiteral("d"), 2);
  ASSERT_EQ(four.segments().size(), 4);
  EXPECT_EQ(four.initialX(), (QList<int>{0, 120, 240, 360}));
  for (int i = 0; i < 4; ++i) {
    // Tags start at 2000, so a tag gives its index by subtraction: 2001 is segment 1.
    EXPECT_EQ(four.segments()[i].tag, 2000 + i);
    EXPECT_EQ(four.segments()[i].isSelected, i == 2);
    EXPECT_EQ(four.segments()[i].color, i == 2 ? kSelectedColor : kInitialUnselectedColor);
  }
}

TEST(SegmentRulesTest, AClickDeselectsTheOthersBeforeTheClickedOneLooksSelected) {
  auto chooser = SegmentChooser::build("a", "b", QStringLiteral("c"), std::nullopt, 0);
  const std::optional<int> index = chooser.clickWithTag(2001);
  ASSERT_EQ(index, 1);
  EXPECT_EQ(chooser.segments()[0].color, kDeselectedColor);
  EXPECT_FALSE(chooser.segments()[0].isSelected);
  EXPECT_EQ(chooser.segments()[2].color, kDeselectedColor);
  EXPECT_EQ(chooser.segments()[1].color, kInitialUnselectedColor) << "not selected yet";
  chooser.markSelected(2001);
  EXPECT_TRUE(chooser.segments()[1].isSelected);
  EXPECT_EQ(chooser.segments()[1].color, kSelectedColor);

  EXPECT_EQ(chooser.clickWithTag(2001), 1) << "the selected segment again still reports";
  // 2003 would be index 3, but only three segments were built, so the tag is rejected.
  EXPECT_EQ(chooser.clickWithTag(2003), std::nullopt) << "no fourth segment";
  EXPECT_EQ(chooser.clickWithTag(7), std::nullopt);
}

}  // namespace
