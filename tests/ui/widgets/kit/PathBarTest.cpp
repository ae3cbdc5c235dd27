/*
 * Fills PathBtnArrayView in both ways, with ready PathSegment values and with a list of paths plus
 * a level, and checks the segment buttons that result. The checks cover placement edge to edge,
 * label colours, the level a click sends out and the removal of earlier buttons on a rebuild. Each
 * test builds its own bar, so nothing carries over between them.
 */
#include "ui/widgets/kit/PathBar.h"

#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

// Gives the levels from 0 up to and including current, with the last one marked: three(2) has
// three segments, three(0) just the first. The argument must be at least 0, because last() needs a
// list that is not empty.
QList<PathSegment> three(int current) {
  QList<PathSegment> all{{0, QStringLiteral("我的空间"), false},
                         {1, QStringLiteral("照片"), false},
                         {2, QStringLiteral("2024 夏天"), false}};
  all = all.mid(0, current + 1);
  all.last().current = true;
  return all;
}

TEST(PathBarTest, SegmentsTouchAndAClickAsksForTheirLevel) {
  PathBtnArrayView bar;
  bar.resize(500, 30);
  bar.setSegments(three(2));
  bar.show();
  const auto buttons = bar.segmentButtons();
  ASSERT_EQ(buttons.size(), 3);
  // The left edge expected next. A label 60 wide makes a button of 74 with its arrow, so the
  // following button has to start at 74.
  int x = 0;
  for (PathSegmentButton *b : buttons) {
    EXPECT_EQ(b->x(), x) << "segments touch without gaps";
    EXPECT_EQ(b->width(), b->label()->width() + 14);
    EXPECT_EQ(b->arrow()->geometry(), QRect(b->label()->width(), 3, 14, 24))
        << "every segment ends with its arrow";
    x += b->width();
  }
  EXPECT_EQ(buttons[0]->label()->palette().color(QPalette::WindowText), QColor(165, 165, 165));
  EXPECT_EQ(buttons[2]->label()->palette().color(QPalette::WindowText), QColor(51, 51, 51));
  testkit::saveScreenshot(&bar, QStringLiteral("kit_path_bar"));

  QSignalSpy jumps(&bar, &PathBtnArrayView::jumpToPathIndex);
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  // The last segment is the current one, and a click on it still sends its level, hence two
  // signals.
  QTest::mouseClick(buttons[2], Qt::LeftButton);
  ASSERT_EQ(jumps.count(), 2);
  EXPECT_EQ(jumps[0][0].toInt(), 0);
  EXPECT_EQ(jumps[1][0].toInt(), 2);
}

TEST(PathBarTest, RebuildingRemovesEveryEarlierSegment) {
  PathBtnArrayView bar;
  bar.resize(500, 30);
  bar.setSegments(three(2));
  bar.setSegments(three(0));
  ASSERT_EQ(bar.segmentButtons().size(), 1);
  EXPECT_EQ(bar.segmentButtons()[0]->label()->text(), QStringLiteral("我的空间"));
  bar.setPathArray(QStringList{"/a/"}, -1);
  EXPECT_TRUE(bar.segmentButtons().isEmpty()) << "a negative level leaves the bar empty";
  EXPECT_EQ(bar.index(), -1);
}

TEST(PathBarTest, PathArrayUsesTheHistoryPaths) {
  PathBtnArrayView bar;
  bar.resize(500, 30);
  bar.setPathArray(QStringList{"/", "/x/", "/x/y/"}, 1);
  ASSERT_EQ(bar.segmentButtons().size(), 2);
  // Level 1 yields segments for levels 0 and 1, yet the bar keeps all three paths.
  EXPECT_EQ(bar.pathArray()->size(), 3);
  EXPECT_EQ(bar.segmentButtons()[1]->segment().level, 1);
  EXPECT_TRUE(bar.segmentButtons()[1]->segment().current);
}

}  // namespace
