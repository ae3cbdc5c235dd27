/*
 * Checks the side list of the home window from its raw values up to its item model. mySpaceArray
 * builds the fixed rows, homeListCellLook turns one row into what its cell shows, and HomeListRows
 * holds the rows and keeps a single selection. The tests address rows by their position in the
 * fixed array, so inserting or moving a row shifts the indexes used throughout.
 */
#include "ui/model/kit/HomeList.h"

#include "utils/FileUtils.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

using I = HomeListItem;

TEST(HomeListTest, RawValuesMapToKindsAndNothingOutside) {
  EXPECT_EQ(homeListItemFromRaw(0), I::myDevice);
  EXPECT_EQ(homeListItemFromRaw(9), I::safeboxSpace);
  // 14 is the highest raw value with a kind; its neighbour 15 and the negative -1 must give an
  // empty optional, not a cast to a kind that does not exist.
  EXPECT_EQ(homeListItemFromRaw(14), I::line);
  EXPECT_EQ(homeListItemFromRaw(-1), std::nullopt);
  EXPECT_EQ(homeListItemFromRaw(15), std::nullopt);
}

TEST(HomeListTest, MySpaceArrayHoldsTheSeventeenRowsInOrder) {
  struct Row {
    const char *title;
    const char *icon;
    bool isMain;
    I item;
  };
  // The position in this table is the row number that the other tests rely on: 8, 12 and 16 are
  // dividers, 10 is the safebox and 13 the fast folders.
  const Row expected[] = {
      {"NAS-客厅", "", false, I::myDevice},
      {"我的空间", "全部文件", true, I::mySpace},
      {"图片", "", false, I::myPic},
      {"视频", "", false, I::myVid},
      {"音频", "", false, I::myMus},
      {"文档", "", false, I::myDoc},
      {"公共空间", "公共空间", true, I::publicSpace},
      {"群组空间", "群组空间", true, I::groupSpace},
      {"", "", true, I::line},
      {"外部存储", "外部存储", true, I::usbSpace},
      {"保险箱", "保险箱", true, I::safeboxSpace},
      {"回收站", "回收站-0", true, I::recycleSpace},
      {"", "", true, I::line},
      {"快捷文件夹", "快捷文件", true, I::fastFolderSpace},
      {"我的分享", "我的分享", true, I::myShare},
      {"收藏", "收藏", true, I::starSpace},
      {"", "", true, I::line},
  };
  const QList<HomeListModel> rows = HomeListViewModel::mySpaceArray(QStringLiteral("NAS-客厅"));
  ASSERT_EQ(rows.size(), 17);
  for (int i = 0; i < 17; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].title, QString::fromUtf8(expected[i].title));
    EXPECT_EQ(rows[i].icon, QString::fromUtf8(expected[i].icon));
    EXPECT_EQ(rows[i].isMain, expected[i].isMain);
    EXPECT_EQ(rows[i].item, expected[i].item);
    EXPECT_EQ(rows[i].isLine, i == 8 || i == 12 || i == 16);
    // A fresh array already carries its selection, on row 1, which is why the model below reports
    // row 1 before any click.
    EXPECT_EQ(rows[i].isSelect, i == 1);
    EXPECT_TRUE(rows[i].tailIcon.isEmpty());
  }
}

TEST(HomeListTest, TheFastFolderRowNamesTheSpaceAsItsPathBarDoes) {
  const QList<HomeListModel> rows = HomeListViewModel::mySpaceArray(QString());
  // A fatal check, so that a shifted row stops the test here instead of comparing the title of
  // another row.
  ASSERT_EQ(rows[13].item, I::fastFolderSpace);
  EXPECT_EQ(rows[13].title, FileUtils::getTextWith(QStringLiteral("fastfolder"), true));
}

TEST(HomeListTest, CellLookFollowsTheRowKind) {
  const QList<HomeListModel> rows = HomeListViewModel::mySpaceArray(QStringLiteral("设备名很长很长"));
  // The device row has no icon, so it reserves no icon width, and it repeats its title as the
  // tooltip, where a long name can be read in full.
  const HomeListCellLook device = homeListCellLook(rows[0]);
  EXPECT_EQ(device.iconWidth, 0);
  EXPECT_EQ(device.toolTip, QStringLiteral("设备名很长很长"));
  EXPECT_FALSE(device.heavy);

  const HomeListCellLook pictures = homeListCellLook(rows[2]);
  EXPECT_FALSE(pictures.heavy);
  EXPECT_EQ(pictures.titleColor, (kit::Rgb{102, 102, 102}));
  EXPECT_EQ(pictures.iconWidth, 20);
  EXPECT_TRUE(pictures.toolTip.isEmpty());

  // Rows 1 and 6 are both main rows, but only row 1 starts selected, and their backgrounds differ:
  // 241, 242, 243 against 250, 250, 250.
  const HomeListCellLook mine = homeListCellLook(rows[1]);
  EXPECT_TRUE(mine.heavy);
  EXPECT_EQ(mine.titleColor, (kit::Rgb{51, 51, 51}));
  EXPECT_EQ(mine.background, (kit::Rgb{241, 242, 243}));
  EXPECT_EQ(homeListCellLook(rows[6]).background, (kit::Rgb{250, 250, 250}));

  // The copy gets a title and a tail icon on purpose: a divider must still hide its content and
  // its tail.
  HomeListModel divider = rows[8];
  divider.title = QStringLiteral("不显示");
  divider.tailIcon = QStringLiteral("lock");
  const HomeListCellLook line = homeListCellLook(divider);
  EXPECT_TRUE(line.lineVisible);
  EXPECT_TRUE(line.contentHidden);
  EXPECT_FALSE(line.tailVisible);

  HomeListModel safe = rows[10];
  EXPECT_FALSE(homeListCellLook(safe).tailVisible);
  safe.tailIcon = QStringLiteral("x");
  EXPECT_TRUE(homeListCellLook(safe).tailVisible);
}

TEST(HomeListTest, RowsModelSelectsOneRowAndSetsTheTailIcon) {
  HomeListRows model;
  // In Fatal mode the tester aborts the run as soon as the model breaks the item model contract,
  // for example with wrong change signals.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(HomeListViewModel::mySpaceArray(QStringLiteral("dev")));
  EXPECT_EQ(model.rowCount(), 17);
  EXPECT_EQ(model.selectedRow(), 1);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

  EXPECT_TRUE(model.selectRow(model.rowOf(I::safeboxSpace)));
  EXPECT_EQ(model.selectedRow(), 10);
  EXPECT_EQ(changed.count(), 2) << "the old and the new row";
  // Refused selections, on a divider or past the last row 16, return false and leave row 10
  // selected.
  EXPECT_FALSE(model.selectRow(8)) << "a divider cannot be selected";
  EXPECT_FALSE(model.selectRow(17));
  EXPECT_EQ(model.selectedRow(), 10);
  EXPECT_EQ(model.flags(model.index(8)), Qt::NoItemFlags);

  model.setTailIcon(I::safeboxSpace, QStringLiteral("lock"));
  EXPECT_EQ(model.index(10).data(HomeListRows::TailIconRole).toString(), QStringLiteral("lock"));
  EXPECT_EQ(model.index(0).data(Qt::ToolTipRole).toString(), QStringLiteral("dev"));
  EXPECT_EQ(model.index(3).data(HomeListRows::RowRole).value<HomeListModel>().item, I::myVid);
}

}  // namespace
