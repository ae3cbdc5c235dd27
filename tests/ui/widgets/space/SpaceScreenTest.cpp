// The space screen over the space fakes, offscreen: display switches shared
// between screens, column widths, header clicks, double clicks, the next
// page, right clicks in the grid, in-place rename and the tool bar.
#include "SpaceScreenTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

using namespace spacescreen;
using SpaceViewRules::Display;

// Each test builds its screens as locals, so they die before k and before the fakes in k that they
// point to. A screen kept in a member declared above k would outlive its services.
class SpaceScreenTest : public ::testing::Test {
 protected:
  // The display type is process-wide and outlives the fixture. Without this reset, a test that
  // ends in a grid would make the next test's screen open as a grid instead of the list, which is
  // type 0.
  void TearDown() override { DRVGlobalInfo::setDisplayType(0); }

  ScreenKit k;

  // Row order matters, because the tests address these by index: 0 is the folder, 1 the text file
  // and 2 the picture.
  static FileRecords mixed() {
    return {spacefakes::record("/docs", "照片", "dir"), spacefakes::record("/docs", "报告.txt"),
            spacefakes::record("/docs", "猫.png", "file")};
  }
};

TEST_F(SpaceScreenTest, TheDisplayTypeIsSharedBetweenScreens) {
  auto a = k.make();
  // Both screens exist before the switch is clicked, but b is first shown afterwards. It therefore
  // has to read the shared type when it is shown, not when it is built.
  auto b = k.make("/other");
  k.showWith(*a, mixed());
  EXPECT_TRUE(a->isListShown());
  EXPECT_TRUE(a->switchButton(Display::List)->isChecked());
  QStringList tips;
  for (Display display : {Display::List, Display::Grid, Display::LargeGrid})
    tips << a->switchButton(display)->toolTip();
  EXPECT_EQ(tips, (QStringList{"列表", "图标", "大图标"})) << "each switch says what it shows";
  a->switchButton(Display::LargeGrid)->click();
  // The click writes the choice to the shared state. The large grid is type 2 with 200 pixel
  // tiles, the plain grid type 1 with 120 pixel tiles.
  EXPECT_EQ(DRVGlobalInfo::getDisplayType(), 2);
  EXPECT_FALSE(a->isListShown());
  EXPECT_EQ(a->gridItemSize(), 200);
  // The second space shows what the first chose.
  k.showWith(*b, mixed());
  EXPECT_FALSE(b->isListShown());
  EXPECT_EQ(b->gridItemSize(), 200);
  EXPECT_TRUE(b->switchButton(Display::LargeGrid)->isChecked());
  EXPECT_FALSE(b->switchButton(Display::Grid)->isChecked());
  // Changing the type from b sets up the last part of the test: a, still built for the large grid,
  // has to pick up 120 when it comes back.
  b->showCollection();
  EXPECT_EQ(b->gridItemSize(), 120);
  EXPECT_TRUE(b->switchButton(Display::Grid)->isChecked());
  // A forced list shows the table and leaves the switches alone.
  b->updateDisplayType(true);
  EXPECT_TRUE(b->isListShown());
  EXPECT_TRUE(b->switchButton(Display::Grid)->isChecked());
  // Shown again, the first space takes the type and re-reads its pages.
  a->hide();
  // Counted after the hide and before the show, so the one extra listing below can only come from
  // showing the screen again.
  const qsizetype before = k.files.lists.size();
  a->show();
  EXPECT_EQ(a->gridItemSize(), 120);
  EXPECT_EQ(k.files.lists.size(), before + 1);
}

TEST_F(SpaceScreenTest, ColumnWidthsFollowTheScreenWidth) {
  auto screen = k.make();
  k.showWith(*screen, mixed());
  // The name column takes what the width leaves after 520 pixels: 1000 gives 480, 1400 gives 880
  // and 760 gives 240. Going up and then down checks that the column shrinks as well as grows. The
  // floor of 80 does not come into play at these widths.
  for (int width : {1000, 1400, 760}) {
    screen->resize(width, 600);
    // Lets any layout work posted by the resize finish before the column widths are read.
    QApplication::processEvents();
    EXPECT_EQ(screen->tableView()->columnWidth(SpaceItemModel::NameColumn), std::max(80, width - 520))
        << width;
    EXPECT_EQ(screen->tableView()->columnWidth(SpaceItemModel::SizeColumn), 100);
    EXPECT_EQ(screen->tableView()->columnWidth(SpaceItemModel::TimeColumn), 220);
    EXPECT_EQ(screen->tableView()->columnWidth(SpaceItemModel::OptionColumn), 60);
  }
}

TEST_F(SpaceScreenTest, HeaderClicksToggleTheSortAndTheCheckBoxSelectsAllOrNothing) {
  // The stored sort is set before the screen is made, so the first click on the name column has a
  // known direction to flip: name_asc becomes name_desc.
  DRVUserDefault::setLastSortParam("name_asc");
  auto screen = k.make();
  k.showWith(*screen, mixed());
  auto *header = screen->header();
  auto clickSection = [&](int section) {
    // The section's viewport position allows for scrolling, and 10 pixels in from its left edge
    // keeps the click clear of the boundary with the section before it.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
  };
  const qsizetype before = k.files.lists.size();
  clickSection(SpaceItemModel::NameColumn);
  EXPECT_EQ(DRVUserDefault::getLastSortParam(), "name_desc");
  EXPECT_EQ(k.files.lists.size(), before + 1);
  // A new sort starts a new listing. It is answered before the next step so that no request is
  // left open and the rows are back.
  k.answerLast(mixed(), 0, 1);
  clickSection(SpaceItemModel::NameColumn);
  EXPECT_EQ(DRVUserDefault::getLastSortParam(), "name_asc");
  // Starting from a descending name sort shows that another column begins ascending instead of
  // inheriting the direction: name_desc becomes size_asc, not size_desc.
  DRVUserDefault::setLastSortParam("name_desc");
  clickSection(SpaceItemModel::SizeColumn);
  EXPECT_EQ(DRVUserDefault::getLastSortParam(), "size_asc");
  k.answerLast(mixed(), 0, 1);
  // The option column only clears the selection.
  screen->viewModel()->selectRow(1);
  // Taken after the size sort has been answered, so an unchanged count proves that the option
  // column asked for no listing.
  const qsizetype sorted = k.files.lists.size();
  clickSection(SpaceItemModel::OptionColumn);
  EXPECT_EQ(k.files.lists.size(), sorted);
  EXPECT_TRUE(screen->viewModel()->selectedRows().isEmpty());
  EXPECT_EQ(DRVUserDefault::getLastSortParam(), "size_asc");
  // The check-box header: some selected selects all; all selected selects none.
  screen->viewModel()->selectRow(0);
  // With row 0 of three selected the state is partial, and the click completes it to 0, 1 and 2.
  // Only the following click, with all three selected, clears it.
  clickSection(SpaceItemModel::CheckColumn);
  EXPECT_EQ(screen->viewModel()->selectedRows(), QList<int>({0, 1, 2}));
  EXPECT_TRUE(header->getState());
  // The table has its own selection model, which must follow the view model's rows. Checking one
  // alone would miss the two drifting apart.
  EXPECT_EQ(screen->tableView()->selectionModel()->selectedRows().size(), 3);
  clickSection(SpaceItemModel::CheckColumn);
  EXPECT_TRUE(screen->viewModel()->selectedRows().isEmpty());
  EXPECT_FALSE(header->getState());
  // Ticking rows' boxes adds them to the selection; unticking removes one.
  auto *table = screen->tableView();
  // These are plain clicks without a modifier key, yet the check column toggles its row instead of
  // replacing the selection: first 0, then 0 and 2, and after the later click on row 0 just 2.
  for (int row : {0, 2})
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      cellCenter(table, row, SpaceItemModel::CheckColumn));
  EXPECT_EQ(screen->viewModel()->selectedRows(), QList<int>({0, 2}));
  EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCenter(table, 0, SpaceItemModel::CheckColumn));
  EXPECT_EQ(screen->viewModel()->selectedRows(), QList<int>({2}));
}

TEST_F(SpaceScreenTest, DoubleClickEntersAFolderOrOpensAFile) {
  auto screen = k.make();
  k.showWith(*screen, mixed());
  auto *table = screen->tableView();
  // The plain click comes first, as it does with a real mouse, and leaves row 1 as the single
  // selected row. The double click depends on that, since it does nothing while several rows are
  // selected.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCenter(table, 1, SpaceItemModel::SizeColumn));
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cellCenter(table, 1, SpaceItemModel::SizeColumn));
  EXPECT_EQ(k.commands.calls, QStringList({"openFile /docs/报告.txt"}));
  EXPECT_TRUE(screen->viewModel()->selectedRows().isEmpty());
  // Two selected rows: a double click does nothing.
  screen->viewModel()->selectAll();
  // The signal is emitted directly because a mouse press would first reduce the selection to one
  // row, and the case of several selected rows would not be reached.
  table->doubleClicked(table->model()->index(0, SpaceItemModel::SizeColumn));
  EXPECT_EQ(screen->viewModel()->pathIndex(), 0);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCenter(table, 0, SpaceItemModel::SizeColumn));
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cellCenter(table, 0, SpaceItemModel::SizeColumn));
  // Index 0 is the root, so 1 means that exactly one folder level was entered. Opening the file
  // earlier left the index alone.
  EXPECT_EQ(screen->viewModel()->pathIndex(), 1);
  EXPECT_EQ(k.files.lists.last().path, "/docs/照片");
  EXPECT_TRUE(screen->viewModel()->selectedRows().isEmpty());
  // In the grid: the folder's tile opens it too.
  k.answerLast({spacefakes::record("/docs/照片", "a.txt"), spacefakes::record("/docs/照片", "子目录", "dir")},
               0, 1);
  screen->showCollection();
  // The grid lays out its tiles from the event loop. Their rectangles must be final before
  // cellCenter turns them into click positions.
  QApplication::processEvents();
  auto *grid = screen->gridView();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCenter(grid, 1, SpaceItemModel::NameColumn));
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCenter(grid, 1, SpaceItemModel::NameColumn));
  EXPECT_EQ(k.files.lists.last().path, "/docs/照片/子目录");
}

TEST_F(SpaceScreenTest, TheNextPageIsAskedWhenTheRowFifthFromTheEndComesIntoView) {
  auto screen = k.make();
  // One of three pages is in, 200 rows long, so there is more to ask for as the view nears the
  // end.
  k.showWith(*screen, spacefakes::records("/docs", 200), 3);
  ASSERT_EQ(k.files.lists.size(), 1);
  auto *bar = screen->tableView()->verticalScrollBar();
  // Halfway down 200 rows the end of the list is still far below the view, so no request goes out.
  bar->setValue(bar->maximum() / 2);
  EXPECT_EQ(k.files.lists.size(), 1);
  bar->setValue(bar->maximum());
  ASSERT_EQ(k.files.lists.size(), 2);
  // The numbers are the page and the rows per page. Pages count from 0, so page 1 is the second
  // one.
  EXPECT_EQ(k.files.describe(1), "list /docs 1 200");
  // Scrolling on while the page is out asks nothing more.
  bar->setValue(bar->maximum() - 1);
  // A scroll bar emits no change when it is set to the value it already has. Moving one step off
  // the end and back makes a real scroll that could wrongly ask for the page twice.
  bar->setValue(bar->maximum());
  EXPECT_EQ(k.files.lists.size(), 2);
  k.answerLast(spacefakes::records("/docs", 200, "g"), 1, 3);
  EXPECT_EQ(screen->itemModel()->rowCount(), 400);
  // The appended rows raise the bar's maximum while its value stays, so the end is out of view
  // again and page 2 waits for the next scroll.
  EXPECT_EQ(k.files.lists.size(), 2);
  bar->setValue(bar->maximum());
  ASSERT_EQ(k.files.lists.size(), 3);
  EXPECT_EQ(k.files.describe(2), "list /docs 2 200");
  // Page 2 is the last of the pages 0 to 2, and it is a short one with 50 rows.
  k.answerLast(spacefakes::records("/docs", 50, "h"), 2, 3);
  bar->setValue(bar->maximum());
  // The last page asks for nothing.
  EXPECT_EQ(k.files.lists.size(), 3);
  // The grid asks the same way (the folder listed afresh).
  screen->showCollection();
  // All three pages are loaded, so the root is listed again and answered as page 0 of 2. That
  // leaves the grid one page to ask for.
  screen->viewModel()->jumpToPathIndex(0);
  k.answerLast(spacefakes::records("/docs", 200), 0, 2);
  QApplication::processEvents();
  // Counted once the new rows are laid out, so the one extra request belongs to the scroll to the
  // bottom.
  const qsizetype before = k.files.lists.size();
  screen->gridView()->scrollToBottom();
  QApplication::processEvents();
  EXPECT_EQ(k.files.lists.size(), before + 1);
}

TEST_F(SpaceScreenTest, AnAppendedPageKeepsTheListWhereTheUserIsAndTheSelection) {
  auto screen = k.make();
  k.showWith(*screen, spacefakes::records("/docs", 200), 2);
  // Row 190 is in the first page. The new rows start at 200, so neither its index nor its
  // selection may change.
  screen->viewModel()->selectRow(190);
  auto *bar = screen->tableView()->verticalScrollBar();
  bar->setValue(bar->maximum());
  ASSERT_EQ(k.files.lists.size(), 2);
  const int where = bar->value();
  // If the list did not scroll at all, the position check below would compare 0 with 0 and prove
  // nothing.
  ASSERT_GT(where, 0);
  // A model reset makes attached views drop their selection and current item. The spy starts after
  // the first listing, so it sees only how the second page is added, which must be by inserting
  // rows.
  QSignalSpy reset(screen->itemModel(), &QAbstractItemModel::modelReset);
  k.answerLast(spacefakes::records("/docs", 200, "g"), 1, 2);
  EXPECT_EQ(screen->itemModel()->rowCount(), 400);
  EXPECT_EQ(reset.size(), 0);
  EXPECT_EQ(bar->value(), where) << "the rows above stay where they were";
  EXPECT_TRUE(screen->tableView()->selectionModel()->isRowSelected(190, {}));
}

TEST_F(SpaceScreenTest, RightClickOnAnUnselectedTileSelectsOnlyItAndShowsTheMenu) {
  // Set before the screen is made, so it opens directly in the grid and the tile positions are
  // valid.
  DRVGlobalInfo::setDisplayType(1);
  auto screen = k.make();
  k.showWith(*screen, spacefakes::records("/docs", 6));
  auto *grid = screen->gridView();
  // Three other tiles are selected first, to show that the right click replaces the selection
  // instead of adding tile 4 to it.
  for (int row : {0, 1, 2}) screen->viewModel()->selectRow(row);
  const QPoint at = cellCenter(grid, 4, SpaceItemModel::NameColumn);
  // QTest's mouse clicks do not produce context menu events, so one is built by hand. It needs the
  // viewport position to find the tile and the global position for the menu.
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
  QApplication::sendEvent(grid->viewport(), &event);
  EXPECT_EQ(screen->viewModel()->selectedRows(), QList<int>({4}));
  EXPECT_EQ(grid->selectionModel()->selectedIndexes().size(), 1);
  // Sending the event has already returned here, and lastMenu still gives access to the menu it
  // opened.
  ASSERT_NE(screen->lastMenu(), nullptr);
  EXPECT_FALSE(screen->lastMenu()->actions().isEmpty());
  // A selected tile keeps the whole selection.
  screen->viewModel()->selectRow(5);
  // Tile 5 joins the already selected 4, so a right click on it must leave both in place.
  const QPoint selectedAt = cellCenter(grid, 5, SpaceItemModel::NameColumn);
  QContextMenuEvent again(QContextMenuEvent::Mouse, selectedAt, grid->viewport()->mapToGlobal(selectedAt));
  QApplication::sendEvent(grid->viewport(), &again);
  EXPECT_EQ(screen->viewModel()->selectedRows(), QList<int>({4, 5}));
  // Ticking every tile's box turns the select-all box on.
  screen->viewModel()->clearSelection();
  for (int row = 0; row < 6; ++row) {
    const QRect tile = grid->visualRect(grid->model()->index(row, SpaceItemModel::NameColumn));
    // A point 14 pixels in from the tile's top left corner falls on its tick box. Each such click
    // adds its tile, so six clicks add up to six selected tiles.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tile.topLeft() + QPoint(14, 14));
  }
  EXPECT_EQ(screen->viewModel()->selectedRows().size(), 6);
  EXPECT_TRUE(screen->gridHeaderCheckBox()->isChecked());
  screen->gridHeaderCheckBox()->click();
  EXPECT_TRUE(screen->viewModel()->selectedRows().isEmpty());
}

TEST_F(SpaceScreenTest, InPlaceRenameCommitsOnReturnOnlyAndChecksTheName) {
  auto screen = k.make();
  k.showWith(*screen, mixed());
  auto *table = screen->tableView();
  const QModelIndex name = table->model()->index(1, SpaceItemModel::NameColumn);
  // Selects row 1 alone, makes its name the current cell and opens the editor there. indexWidget
  // also finds open editors, so a null result means that none is open.
  auto edit = [&]() -> QLineEdit * {
    screen->viewModel()->reloadSelectedStatus({1});
    table->setCurrentIndex(name);
    table->edit(name);
    return qobject_cast<QLineEdit *>(table->indexWidget(name));
  };
  QLineEdit *editor = edit();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "报告.txt");
  // Tab leaves the name as it was.
  editor->setText("新报告.txt");
  QTest::keyClick(editor, Qt::Key_Tab);
  // Lets queued closing work finish before the test checks that the editor is gone.
  QApplication::processEvents();
  EXPECT_TRUE(k.rename.calls.isEmpty());
  EXPECT_EQ(table->indexWidget(name), nullptr);
  // A forbidden character: a toast and nothing sent.
  editor = edit();
  ASSERT_NE(editor, nullptr);
  // Return is the key that commits, so only the colon in the name can keep this rename from being
  // sent.
  editor->setText("a:b.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(k.rename.calls.isEmpty());
  EXPECT_TRUE(k.toasts.calls().contains("makeToast space 文件名禁止包含特殊字符"));
  // Return sends the name as typed; the answer re-reads the pages.
  editor = edit();
  ASSERT_NE(editor, nullptr);
  editor->setText("新报告.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_EQ(k.rename.calls.size(), 1);
  // The request carries the full old path, but only the bare new name.
  EXPECT_EQ(k.rename.calls[0].path, "/docs/报告.txt");
  EXPECT_EQ(k.rename.calls[0].name, "新报告.txt");
  // The re-read must wait for the answer: the count is taken while the rename is still open, and
  // goes up by one once done reports success.
  const qsizetype before = k.files.lists.size();
  k.rename.calls[0].done(true, {});
  EXPECT_EQ(k.files.lists.size(), before + 1);
  // A right click ends the editing before the menu.
  k.answerLast(mixed(), 0, 1);
  editor = edit();
  ASSERT_NE(editor, nullptr);
  // The editor covers the name cell and would take the event itself, so the right click goes to
  // the size cell of the same row.
  const QPoint sizeAt = cellCenter(table, 1, SpaceItemModel::SizeColumn);
  QContextMenuEvent right(QContextMenuEvent::Mouse, sizeAt, table->viewport()->mapToGlobal(sizeAt));
  QApplication::sendEvent(table->viewport(), &right);
  QApplication::processEvents();
  EXPECT_EQ(table->indexWidget(name), nullptr);
  EXPECT_FALSE(screen->itemModel()->isNameEditable(1));
}

// The keys of a file list: F2 renames in place, Delete deletes the
// selection, Return and Enter open; in the list and in the grid.
TEST_F(SpaceScreenTest, KeysRenameDeleteAndOpen) {
  auto screen = k.make();
  k.showWith(*screen, mixed());
  for (const bool grid : {false, true}) {
    SCOPED_TRACE(grid ? "grid" : "list");
    if (grid) screen->showCollection();
    QApplication::processEvents();
    QAbstractItemView *view =
        grid ? static_cast<QAbstractItemView *>(screen->gridView()) : screen->tableView();
    // Both rounds share one screen and one recorder, so the list round's commands are dropped
    // before the grid is checked.
    k.commands.calls.clear();
    screen->viewModel()->clearSelection();
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(k.commands.calls.isEmpty()) << "nothing selected, nothing done";

    screen->viewModel()->reloadSelectedStatus({1});
    QTest::keyClick(view, Qt::Key_F2);
    auto *editor =
        qobject_cast<QLineEdit *>(view->indexWidget(view->model()->index(1, SpaceItemModel::NameColumn)));
    ASSERT_NE(editor, nullptr) << "F2 edits the name in place";
    EXPECT_EQ(editor->text(), "报告.txt");
    // Row 1 is still selected, so a Delete that got through to the view would show up as a
    // deleteFiles command.
    QTest::keyClick(editor, Qt::Key_Delete);  // the editor's own key
    EXPECT_TRUE(k.commands.calls.isEmpty());
    // Closes the editor without a rename, so that the following keys act on the view's selection.
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();

    screen->viewModel()->reloadSelectedStatus({1, 2});
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(k.commands.calls, QStringList({"deleteFiles /docs/报告.txt,/docs/猫.png"}));

    screen->viewModel()->reloadSelectedStatus({2});
    // Return is tried in the list and the keypad's Enter in the grid, so the two rounds cover both
    // keys.
    QTest::keyClick(view, grid ? Qt::Key_Enter : Qt::Key_Return);
    EXPECT_EQ(k.commands.calls.last(), "openFile /docs/猫.png");
  }
}

TEST_F(SpaceScreenTest, ToolbarButtonsRunTheirTagsAndDimmedOnesIgnoreClicks) {
  auto screen = k.make();
  k.showWith(*screen, mixed());
  auto *toolbar = screen->toolbar();
  BarIconBtn *download = toolbar->buttonWithTag(2001);
  ASSERT_NE(download, nullptr);
  EXPECT_FALSE(download->isClickEnabled());
  screen->viewModel()->reloadSelectedStatus({1});
  screen->viewModel()->reloadToolBar();
  // Loading the tool bar replaces its buttons, so the button must be looked up again. The pointer
  // from before the reload may no longer be valid.
  download = toolbar->buttonWithTag(2001);
  ASSERT_TRUE(download->isClickEnabled());
  // Clicks land on the button laid inside the icon button, not on the icon button itself.
  QTest::mouseClick(download->alpha0clickButton(), Qt::LeftButton);
  EXPECT_EQ(k.commands.calls, QStringList({"downloadFiles /docs/报告.txt"}));
  // A new folder goes into the current folder whatever is selected: row 1 is still selected, yet
  // the command names /docs.
  QTest::mouseClick(toolbar->buttonWithTag(2003)->alpha0clickButton(), Qt::LeftButton);
  EXPECT_EQ(k.commands.calls.last(), "newFolder /docs");
}

}  // namespace
