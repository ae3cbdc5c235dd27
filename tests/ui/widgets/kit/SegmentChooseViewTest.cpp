/*
 * Checks SegmentChooseView through mouse clicks and by reading back the geometry and colours of
 * its segments. The titles given to setup decide which segments exist, and a click then moves the
 * selection and sends the index. A slot reads the view in the middle of a click, which makes the
 * order of steps inside the view part of what is tested.
 */
#include "ui/widgets/kit/SegmentChooseView.h"

#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include "ui/widgets/kit/KitPaint.h"

namespace {

// An unselected title starts in kInitial and turns to kDeselected after a click elsewhere, even if
// it was never selected itself, as the third segment shows below.
const QColor kSelected(219, 186, 146);
const QColor kInitial(127, 127, 127);
const QColor kDeselected(39, 28, 12);

TEST(SegmentChooseViewTest, WidthsAndColoursBeforeAndAfterAClickAndTheOrderOfCallbacks) {
  SegmentChooseView view;
  view.setup(QStringLiteral("上传"), QStringLiteral("下载"), QStringLiteral("已完成的传输记录列表"));
  view.resize(600, 40);
  view.show();
  ASSERT_TRUE(view.firstBtn() && view.secondBtn() && view.thirdBtn());
  EXPECT_EQ(view.forthBtn(), nullptr);

  EXPECT_EQ(view.firstBtn()->x(), 0);
  EXPECT_EQ(view.secondBtn()->x(), 120);
  // Segments start 120 apart whatever their width: 0, 120, 240. A normal one is 70 wide, which
  // leaves a gap of 50.
  EXPECT_EQ(view.thirdBtn()->x(), 240) << "placed before any segment widened";
  EXPECT_EQ(view.firstBtn()->width(), 70);
  EXPECT_EQ(view.firstBtn()->titleLabel()->geometry().width(), 70);
  EXPECT_GT(view.thirdBtn()->width(), 70) << "a wide title widens its segment";
  const kit::FillView *underline = view.thirdBtn()->bottomSegmentView();
  EXPECT_EQ(underline->width(), 70);
  // The underline keeps its width of 70 while the segment grows: in one 150 wide it would start at
  // (150 - 70) / 2 = 40.
  EXPECT_EQ(underline->x(), (view.thirdBtn()->width() - 70) / 2) << "the underline stays centred";

  EXPECT_EQ(view.firstBtn()->titleColor(), kSelected);
  EXPECT_TRUE(view.firstBtn()->bottomSegmentView()->isVisible());
  EXPECT_EQ(view.secondBtn()->titleColor(), kInitial);
  EXPECT_FALSE(view.secondBtn()->bottomSegmentView()->isVisible());
  testkit::saveScreenshot(&view, QStringLiteral("kit_segment_before"));

  QStringList order;
  // Each entry records the state at the moment of the signal. Reading the colours after the click
  // would show the end state and miss the order.
  QObject::connect(&view, &SegmentChooseView::segmentChooseViewSelectIndex, &view, [&](int index) {
    order << QStringLiteral("index %1 first:%2 second-selected:%3")
                 .arg(index)
                 .arg(view.firstBtn()->titleColor() == kDeselected ? "deselected" : "other")
                 .arg(view.secondBtn()->isSelected);
  });
  QTest::mouseClick(view.secondBtn(), Qt::LeftButton);
  EXPECT_EQ(order, QStringList{"index 1 first:deselected second-selected:0"})
      << "the delegate hears before the clicked segment looks selected";
  EXPECT_EQ(view.secondBtn()->titleColor(), kSelected);
  EXPECT_TRUE(view.secondBtn()->isSelected);
  EXPECT_EQ(view.thirdBtn()->titleColor(), kDeselected);
  // It still holds the starting index, so the current choice has to be read from isSelected or
  // followed through the signal.
  EXPECT_EQ(view.selectIndex, 0) << "a click does not change selectIndex";
  testkit::saveScreenshot(&view, QStringLiteral("kit_segment_after"));

  QTest::mouseClick(view.secondBtn(), Qt::LeftButton);
  EXPECT_EQ(order.size(), 2) << "clicking the selected segment again still reports";
}

TEST(SegmentChooseViewTest, TwoTitlesMakeTwoSegmentsAndTheIndexShowsSelected) {
  SegmentChooseView view;
  // The third title is absent and the fourth is 无, and neither yields a segment. The final 1
  // counts from zero, so the second segment starts out selected.
  view.setup(QStringLiteral("列表"), QStringLiteral("网格"), std::nullopt, QStringLiteral("无"), 1);
  view.show();
  EXPECT_EQ(view.thirdBtn(), nullptr);
  EXPECT_EQ(view.forthBtn(), nullptr);
  EXPECT_EQ(view.secondBtn()->titleColor(), kSelected);
  QSignalSpy picked(&view, &SegmentChooseView::segmentChooseViewSelectIndex);
  // Neither tag may lead to a signal in a view of two segments.
  view.barSegmentBtnClickWithTag(2002);
  view.barSegmentBtnClickWithTag(42);
  EXPECT_EQ(picked.count(), 0);
  QTest::mouseClick(view.firstBtn(), Qt::LeftButton);
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(picked[0][0].toInt(), 0);
}

}  // namespace
