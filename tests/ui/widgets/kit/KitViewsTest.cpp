/*
 * Exercises the list and grid views, their header and their delegates on a shared kind of item
 * model. The views hand decisions to their owner through callback members: a right click asks for
 * a menu, a plain click on empty space is reported, and a check box calls one hook for on and
 * another for off. The Table fixture wires all of this for the list and counts the calls, while
 * mouse events are sent directly to the viewport. Further tests compare row colours, header pixels
 * and named icons, and save screenshots.
 */
#include "ui/widgets/kit/KitViews.h"

#include "fakes/LogCapture.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/kit/KitPaint.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>

namespace {

// One model for both views: a check-box column, names, sizes, an option column.
std::unique_ptr<QStandardItemModel> files(int rows) {
  // Row 1 starts checked and the others unchecked, which gives the check box tests one row to
  // switch off and others to switch on. Pictures alternate between two names by odd and even row.
  auto model = std::make_unique<QStandardItemModel>(rows, 4);
  model->setHorizontalHeaderLabels(
      {QString(), QStringLiteral("文件名称"), QStringLiteral("大小"), QString()});
  for (int r = 0; r < rows; ++r) {
    auto *box = new QStandardItem;
    box->setData(r == 1 ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    model->setItem(r, 0, box);
    auto *name = new QStandardItem(QStringLiteral("文件 %1.txt").arg(r));
    name->setData(kit::namedImage(r % 2 ? QStringLiteral("收藏") : QStringLiteral("全部文件"), {48, 48}),
                  Qt::DecorationRole);
    model->setItem(r, 1, name);
    model->setItem(r, 2, new QStandardItem(QStringLiteral("%1 KB").arg(r * 3 + 1)));
    model->setItem(r, 3, new QStandardItem(QStringLiteral("···")));
  }
  return model;
}

// The selected row numbers in ascending order; selectedRows promises no order, so they are sorted
// before they are compared with a list.
QList<int> selected(const QAbstractItemView &view) {
  QList<int> rows;
  for (const QModelIndex &i : view.selectionModel()->selectedRows()) rows << i.row();
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Note the order of the last two arguments: first the buttons held during the event, then the one
// that caused it. A release of the left button is therefore sent as NoButton, LeftButton, and a
// move as LeftButton, NoButton.
void send(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons, Qt::MouseButton button) {
  QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// A list of six files ready for use. The model is declared before the view, so it is destroyed
// after it. The hooks capture this, so the fixture must stay where it was built.
struct Table {
  std::unique_ptr<QStandardItemModel> model = files(6);
  CustomTableView view;
  // Not deleted here: the view takes ownership in setHorizontalHeader.
  KitHeaderView *header = new KitHeaderView;
  QMenu menu;
  int menuAsks = 0;
  int emptyClicks = 0;

  Table() {
    view.setHorizontalHeader(header);
    view.setModel(model.get());
    header->setColumnIds({"checkboxColumn", "filenameID", "sizeID", "optionID"});
    view.setItemDelegate(new RowShadeDelegate(RowShade::RowKind::FileList, &view));
    // A delegate set for a column takes precedence over the view's own, so column 0 draws check
    // boxes and the remaining columns get the row shades.
    view.setItemDelegateForColumn(0, new CheckBoxDelegate(&view));
    view.verticalHeader()->hide();
    // Six rows of 36 pixels end at y = 216, so the tests can use any point further down in the
    // viewport, such as y = 330 or 380, as empty space.
    view.verticalHeader()->setDefaultSectionSize(36);
    view.setColumnWidth(0, 40);
    view.setColumnWidth(1, 260);
    view.resize(520, 400);
    view.doRightMouseClickedBlock = [this](QContextMenuEvent *) {
      ++menuAsks;
      return &menu;
    };
    view.doLeftMouseBlackClickedBlock = [this] { ++emptyClicks; };
    view.show();
  }
  QPoint rowPoint(int row) const { return view.visualRect(model->index(row, 1)).center(); }
  // Calls menuForEvent directly and returns the menu it chose; no menu is opened, which would
  // block the test.
  QMenu *rightClick(QPoint pos) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
    return view.menuForEvent(&event);
  }
  // Replaces the selection. The Rows flag widens each index from column 0 to its whole row, which
  // selectedRows needs in order to count it.
  void selectRows(const QList<int> &rows) {
    view.clearSelection();
    for (int r : rows)
      view.selectionModel()->select(model->index(r, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

TEST(KitViewsTest, RightClickOnAnUnselectedRowLeavesOnlyThatRow) {
  Table t;
  t.selectRows({1, 2, 3});
  // Row 5 lies outside the selected 1, 2, 3, so the view must move the selection there before the
  // owner's menu acts on it.
  EXPECT_EQ(t.rightClick(t.rowPoint(5)), &t.menu);
  EXPECT_EQ(selected(t.view), QList<int>{5});
  EXPECT_EQ(t.menuAsks, 1);
}

TEST(KitViewsTest, RightClickOnASelectedRowKeepsTheSelection) {
  Table t;
  t.selectRows({1, 2, 3});
  EXPECT_EQ(t.rightClick(t.rowPoint(2)), &t.menu);
  EXPECT_EQ(selected(t.view), (QList<int>{1, 2, 3}));
  EXPECT_EQ(t.rightClick(QPoint(100, 380)), &t.menu) << "below the last row the hook is asked too";
  EXPECT_EQ(selected(t.view), (QList<int>{1, 2, 3}));
  EXPECT_EQ(t.menuAsks, 2);
}

TEST(KitViewsTest, WithoutAMenuHookThereIsNoMenu) {
  Table t;
  // The missing hook must be noticed before the selection is touched: row 4 is clicked, yet row 1
  // stays selected.
  t.view.doRightMouseClickedBlock = nullptr;
  t.selectRows({1});
  EXPECT_EQ(t.rightClick(t.rowPoint(4)), nullptr);
  EXPECT_EQ(selected(t.view), QList<int>{1}) << "nothing is selected either";
}

TEST(KitViewsTest, ADragEndingOverEmptySpaceKeepsTheSelectionAndTheNextClickClearsIt) {
  Table t;
  // The owner answers a click on empty space by clearing its selection.
  t.view.doLeftMouseBlackClickedBlock = [&t] {
    ++t.emptyClicks;
    t.view.clearSelection();
  };
  t.selectRows({1, 2, 3});
  QWidget *vp = t.view.viewport();
  // Both points lie below the last row, so only the movement between press and release sets this
  // gesture apart from a click on empty space.
  const QPoint empty(300, 380);
  const QPoint alsoEmpty(200, 330);
  send(vp, QEvent::MouseButtonPress, empty, Qt::LeftButton, Qt::LeftButton);
  send(vp, QEvent::MouseMove, alsoEmpty, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(t.view.isDrag());
  send(vp, QEvent::MouseButtonRelease, alsoEmpty, Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(t.view.isDrag());
  EXPECT_EQ(t.emptyClicks, 0) << "the end of a drag is no click";
  EXPECT_EQ(selected(t.view), (QList<int>{1, 2, 3}));

  // Pressing and releasing at one point must count as a click again, which shows that the drag
  // state did not outlive the drag. Here the hook runs and clears the selection.
  send(vp, QEvent::MouseButtonPress, empty, Qt::LeftButton, Qt::LeftButton);
  send(vp, QEvent::MouseButtonRelease, empty, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(t.emptyClicks, 1) << "the next plain click on empty space";
  EXPECT_TRUE(selected(t.view).isEmpty());

  send(vp, QEvent::MouseButtonPress, t.rowPoint(4), Qt::LeftButton, Qt::LeftButton);
  send(vp, QEvent::MouseButtonRelease, t.rowPoint(4), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(t.emptyClicks, 1) << "a click on a row is not on empty space";
  EXPECT_EQ(selected(t.view), QList<int>{4});
}

TEST(KitViewsTest, HeaderCheckBoxAndSortArrow) {
  // Has to exist before the Table, because creating the header already logs a line that the check
  // below expects.
  testkit::LogCapture log;
  Table t;
  EXPECT_EQ(t.header->checkboxSection(), 0);
  EXPECT_EQ(t.header->sortImage(1), QStringLiteral("上下箭头"));
  EXPECT_EQ(t.header->sortImage(3), QString()) << "the option column has no arrow";
  EXPECT_FALSE(t.header->getState());
  t.header->setChecked(true);
  EXPECT_EQ(t.header->checkImage(), QStringLiteral("icon_tick_s"));
  t.header->setChecked(false);
  EXPECT_EQ(t.header->checkImage(), QStringLiteral("icon_tick"));
  EXPECT_FALSE(t.header->getState());
  QStringList logged;
  // Keeps what follows the first ") ", so the prefix of the log line does not matter to the
  // comparison.
  for (const QString &line : log.lines())
    if (line.contains("setChecked")) logged << line.section(") ", 1);
  EXPECT_EQ(logged, (QStringList{"setChecked 0", "setChecked 1", "setChecked 0"})) << "creation logs 0";
  t.header->setSortImage(2, QString());
  EXPECT_EQ(t.header->sortImage(2), QString());

  int boxClicks = 0;
  QObject::connect(t.header, &KitHeaderView::checkboxHeaderClicked, [&] { ++boxClicks; });
  // Column 0 is 40 pixels wide and column 1 the next 260, so x = 20 hits the check box section and
  // x = 120 the name section; only the first may count.
  QTest::mouseClick(t.header->viewport(), Qt::LeftButton, {}, QPoint(20, t.header->height() / 2));
  QTest::mouseClick(t.header->viewport(), Qt::LeftButton, {}, QPoint(120, t.header->height() / 2));
  EXPECT_EQ(boxClicks, 1);
}

// Columns narrower than the table: the header past the last column has the
// cells' background and separator line, not the style's grey empty header.
TEST(KitViewsTest, TheHeaderPastTheLastColumnLooksLikeItsCells) {
  Table t;
  t.view.resize(900, 400);
  QCoreApplication::processEvents();
  const int end = t.header->length();
  // Makes sure there is header left past the columns; otherwise the sample points below would fall
  // on ordinary sections and prove nothing.
  ASSERT_LT(end + 20, t.header->width());
  const QImage shot = t.header->grab().toImage();
  const int h = shot.height();
  // One point just past the last column and one near the right edge. A quarter of the way down
  // shows the background; the bottom pixel row is compared with that of the last real section.
  for (const int x : {end + 2, shot.width() - 2}) {
    EXPECT_EQ(shot.pixelColor(x, h / 4), t.header->bkColor()) << x;
    EXPECT_EQ(shot.pixelColor(x, h - 1), shot.pixelColor(end - 2, h - 1))
        << "the separator line goes on at " << x;
  }
}

TEST(KitViewsTest, CheckBoxCellReportsTheNewStateThroughItsHooks) {
  Table t;
  // The cast holds because the Table put a CheckBoxDelegate on column 0.
  auto *boxes = static_cast<CheckBoxDelegate *>(t.view.itemDelegateForColumn(0));
  QStringList calls;
  boxes->doCheckBoxCheckedBlock = [&](const QModelIndex &i) {
    calls << QStringLiteral("on %1").arg(i.row());
  };
  const QPoint box0 = CheckBoxDelegate::boxRect(t.view.visualRect(t.model->index(0, 0))).center();
  const QPoint box1 = CheckBoxDelegate::boxRect(t.view.visualRect(t.model->index(1, 0))).center();
  QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, box0);
  // Row 1 is checked, so this click asks to switch it off, and no hook is set for that yet. The
  // same click reports "off 1" further down, so this one must have left the row checked.
  QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, box1);
  EXPECT_EQ(calls, QStringList{"on 0"}) << "switching off without its hook does nothing";
  boxes->doCheckBoxUnCheckedBlock = [&](const QModelIndex &i) {
    calls << QStringLiteral("off %1").arg(i.row());
  };
  QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, box1);
  EXPECT_EQ(calls, (QStringList{"on 0", "off 1"}));
}

TEST(KitViewsTest, RowShadesOfTheDelegates) {
  RowShadeDelegate rows(RowShade::RowKind::FileList);
  EXPECT_EQ(rows.fill(true, false), QColor(240, 240, 240));
  EXPECT_EQ(rows.fill(false, true), QColor(246, 247, 248));
  EXPECT_EQ(rows.fill(false, false), QColor(Qt::white));
  // Without the background even a row with both flags set is white.
  rows.setShowBackground(false);
  EXPECT_EQ(rows.fill(true, true), QColor(Qt::white));
  RowShadeDelegate segments(RowShade::RowKind::SegmentBar);
  // In the segment bar the second flag changes nothing once the first is set: both calls give the
  // same grey.
  EXPECT_EQ(segments.fill(true, true), QColor(241, 242, 243));
  EXPECT_EQ(segments.fill(true, false), QColor(241, 242, 243));
  EXPECT_EQ(segments.fill(false, false), QColor(249, 249, 249));
}

TEST(KitViewsTest, GridRightClicksBelongToItemsExceptOnEmptySpace) {
  // Declared before the grid, so the model is still there when the grid is destroyed.
  auto model = files(3);
  CustomCollectionView grid;
  grid.setModel(model.get());
  grid.setModelColumn(1);
  grid.setGridSize({120, 120});
  grid.resize(400, 300);
  grid.show();
  QMenu menu;
  int asks = 0;
  const auto rightClick = [&](QPoint pos) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, grid.viewport()->mapToGlobal(pos));
    return grid.menuForEvent(&event);
  };
  EXPECT_EQ(rightClick(QPoint(200, 250)), nullptr) << "no hook: no menu";
  grid.doRightMouseClickedBlock = [&](QContextMenuEvent *) {
    ++asks;
    return &menu;
  };
  grid.selectionModel()->select(model->index(2, 1), QItemSelectionModel::Select);
  // Unlike the list, the grid neither asks its hook nor moves the selection for a right click on
  // an item: item 0 is clicked and item 2 stays selected.
  EXPECT_EQ(rightClick(grid.visualRect(model->index(0, 1)).center()), nullptr);
  EXPECT_EQ(asks, 0);
  EXPECT_TRUE(grid.selectionModel()->isSelected(model->index(2, 1))) << "the selection is not changed";
  EXPECT_EQ(rightClick(QPoint(200, 250)), &menu);
  EXPECT_EQ(asks, 1);

  int empty = 0;
  grid.doLeftMouseBlackClickedBlock = [&] { ++empty; };
  QWidget *vp = grid.viewport();
  // The press lands on an item and the release on empty space. That is a drag, so the empty-space
  // hook must stay silent; the plain click after it is the one that counts.
  send(vp, QEvent::MouseButtonPress, grid.visualRect(model->index(0, 1)).center(), Qt::LeftButton,
       Qt::LeftButton);
  send(vp, QEvent::MouseMove, QPoint(300, 250), Qt::LeftButton, Qt::NoButton);
  send(vp, QEvent::MouseButtonRelease, QPoint(300, 250), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(empty, 0);
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(300, 250));
  EXPECT_EQ(empty, 1);
}

TEST(KitViewsTest, ScreenshotOfTheListAndTheGrid) {
  Table t;
  t.header->setChecked(true);
  t.selectRows({1, 2});
  auto model = files(6);
  CustomCollectionView grid;
  // The grid shows the same model as the list; each view has a selection of its own, so the rows
  // selected in the list do not show up here.
  grid.setModel(t.model.get());
  grid.setModelColumn(1);
  grid.setGridSize({120, 80});
  grid.resize(400, 200);
  grid.show();
  EXPECT_FALSE(testkit::saveScreenshot(&t.view, QStringLiteral("kit_table_view")).isEmpty());
  EXPECT_FALSE(testkit::saveScreenshot(&grid, QStringLiteral("kit_collection_view")).isEmpty());

  QTableView bar;
  QStandardItemModel segments(3, 1);
  for (int r = 0; r < 3; ++r)
    segments.setItem(r, 0, new QStandardItem(QStringList{"上传", "下载", "已完成"}[r]));
  bar.setModel(&segments);
  bar.setItemDelegate(new RowShadeDelegate(RowShade::RowKind::SegmentBar, &bar));
  bar.horizontalHeader()->hide();
  bar.horizontalHeader()->setStretchLastSection(true);
  bar.verticalHeader()->hide();
  bar.setShowGrid(false);
  bar.setSelectionBehavior(QAbstractItemView::SelectRows);
  // The middle segment is selected, so the picture shows the selected shade between two plain
  // ones.
  bar.selectRow(1);
  bar.resize(160, 120);
  bar.show();
  EXPECT_FALSE(testkit::saveScreenshot(&bar, QStringLiteral("kit_segment_rows")).isEmpty());
}

// Each tool of the tools list and each service of the grid draws a figure
// of its own, none of them the folder every unknown name gets.
TEST(KitViewsTest, EveryToolAndServiceDrawsItsOwnIcon) {
  const QStringList names{"all_tool_unlineDown_icon", "all_tool_samba_icon",  "all_tool_webdav_icon",
                          "all_tool_localm_icon",     "all_tool_note_icon",   "all_tool_baidu_icon",
                          "all_tool_wanwudown_icon",  "all_tool_xunlei_icon", "天翼云",
                          "home_app_normal"};
  // An unknown name gives the folder, which serves as the picture that no listed name may produce.
  const QImage folder = kit::namedImage(QStringLiteral("no such icon"), {40, 40}).toImage();
  QList<QImage> drawn;
  for (const QString &name : names) {
    const QImage image = kit::namedImage(name, {40, 40}).toImage();
    EXPECT_NE(image, folder) << name.toStdString();
    // Each image is compared with those drawn before it, which in the end covers every pair of
    // names.
    EXPECT_FALSE(drawn.contains(image)) << name.toStdString() << " looks like another tool";
    drawn << image;
  }
  EXPECT_EQ(kit::namedImage(QStringLiteral("百度云盘"), {40, 40}).toImage(),
            kit::namedImage(QStringLiteral("all_tool_baidu_icon"), {40, 40}).toImage())
      << "the grid's Baidu entry is the tool's icon";
}

}  // namespace
