/*
 * Checks how a side bar row looks for its model, first on a single HomeListCell and then on a
 * HomeSideBar that builds its cells from a HomeListRows. The sample rows come from
 * HomeListViewModel::mySpaceArray and are picked by position, so a change in that list's order
 * breaks these tests. Clicks go to the real child widgets and are counted with signal spies.
 */
#include "ui/widgets/kit/HomeListCell.h"

#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include "ui/widgets/kit/KitPaint.h"

namespace {

QList<HomeListModel> rows() {
  return HomeListViewModel::mySpaceArray(QStringLiteral("客厅的家庭存储 NAS-2024"));
}

TEST(HomeListCellTest, RowsAreDrawnByTheirKind) {
  // One cell is reused for four kinds of row, so each setModel must also undo what the row before
  // it left behind.
  HomeListCell cell;
  cell.resize(200, 36);
  cell.show();

  cell.setModel(rows()[2]);
  EXPECT_EQ(cell.titleLabel()->text(), QStringLiteral("图片"));
  EXPECT_EQ(cell.titleLabel()->font().weight(), QFont::Normal);
  EXPECT_EQ(cell.titleLabel()->palette().color(QPalette::WindowText), QColor(102, 102, 102));
  EXPECT_EQ(cell.titleLabel()->font().pixelSize(), 14);

  cell.setModel(rows()[1]);
  EXPECT_EQ(cell.titleLabel()->font().weight(), QFont::ExtraBold);
  EXPECT_EQ(cell.titleLabel()->palette().color(QPalette::WindowText), QColor(51, 51, 51));
  EXPECT_FALSE(cell.lineView()->isVisible());
  EXPECT_EQ(cell.listIcon()->width(), 20);

  cell.setModel(rows()[0]);
  EXPECT_EQ(cell.listIcon()->width(), 0) << "the device row has no image";
  EXPECT_TRUE(cell.titleLabel()->text().endsWith(QChar(0x2026))) << "a long name is cut at the end";
  EXPECT_EQ(cell.titleLabel()->toolTip(), QStringLiteral("客厅的家庭存储 NAS-2024"));

  HomeListModel divider = rows()[8];
  // The divider gets a title on purpose: the label must be hidden because of the row's kind, not
  // because its text is empty.
  divider.title = QStringLiteral("看不见");
  cell.setModel(divider);
  EXPECT_TRUE(cell.lineView()->isVisible());
  EXPECT_FALSE(cell.titleLabel()->isVisible());
  EXPECT_FALSE(cell.backView()->isVisible());
  EXPECT_FALSE(cell.tailIcon()->isVisible());
}

TEST(HomeListCellTest, TheTailButtonShowsForATailIconAndReportsItsTap) {
  HomeListCell cell;
  cell.resize(200, 36);
  cell.show();
  HomeListModel safe = rows()[10];
  cell.setModel(safe);
  EXPECT_FALSE(cell.tailIcon()->isVisible());
  safe.tailIcon = QStringLiteral("icon_lock");
  cell.setModel(safe);
  EXPECT_TRUE(cell.tailIcon()->isVisible());
  QSignalSpy taps(&cell, &HomeListCell::tapSafe);
  QSignalSpy clicks(&cell, &HomeListCell::clicked);
  // The tail button keeps its click to itself: tapSafe fires and the cell's own clicked does not,
  // so opening the row and tapping its tail stay apart.
  QTest::mouseClick(cell.tailIcon(), Qt::LeftButton);
  EXPECT_EQ(taps.count(), 1);
  EXPECT_EQ(clicks.count(), 0);
}

TEST(HomeListCellTest, SideBarFollowsItsRowsAndReportsClicks) {
  HomeListRows model;
  model.setRows(rows());
  HomeSideBar bar;
  bar.setRows(&model);
  bar.resize(200, 560);
  bar.show();
  ASSERT_NE(bar.cellAt(16), nullptr);
  QSignalSpy clicked(&bar, &HomeSideBar::rowClicked);
  QSignalSpy tails(&bar, &HomeSideBar::tailClicked);
  QTest::mouseClick(bar.cellAt(6), Qt::LeftButton);
  QTest::mouseClick(bar.cellAt(8), Qt::LeftButton);
  ASSERT_EQ(clicked.count(), 1) << "a divider is not clickable";
  EXPECT_EQ(clicked[0][0].toInt(), 6);

  // Both changes go to the model after setRows, so the bar has to follow the model's signals; the
  // safebox entry is named by its item, and its icon must turn up on row 10.
  model.selectRow(6);
  model.setTailIcon(HomeListItem::safeboxSpace, QStringLiteral("icon_lock"));
  EXPECT_EQ(bar.cellAt(6)->look().background, (kit::Rgb{241, 242, 243}));
  EXPECT_EQ(bar.cellAt(1)->look().background, (kit::Rgb{250, 250, 250}));
  EXPECT_TRUE(bar.cellAt(10)->tailIcon()->isVisible());
  QTest::mouseClick(bar.cellAt(10)->tailIcon(), Qt::LeftButton);
  ASSERT_EQ(tails.count(), 1);
  EXPECT_EQ(tails[0][0].toInt(), 10);
  EXPECT_FALSE(testkit::saveScreenshot(&bar, QStringLiteral("kit_home_side_bar")).isEmpty());
}

}  // namespace
