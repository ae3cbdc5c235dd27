// Search mode and the selection rules of the space view model.
#include "SpaceTestKit.h"

using namespace spacefakes;

namespace {

using Kit = SpaceKit<>;

// ---- Search -----------------------------------------------------------------------

TEST(PrivateSpaceViewModelSearchTest, NewSearchReplacesRowsWithItsFirstPage) {
  // The folder has 4 pages and is scrolled to page 1 first, so that the model holds a position,
  // extra rows and a selection which the search has to deal with.
  Kit kit;
  kit.open(3, 4);
  kit.vm->loadNextPage();
  kit.answer(records("/root", 2, "n"), 1, 4);
  kit.vm->selectRow(0);
  kit.view.take();

  // Page 1 is passed in, but the keyword is new, so the request must ask for page 0.
  kit.vm->searchFileListWithPage(kit.vm->page(), "kw");
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "search /root 0 200 kw");
  kit.answer(records("/root", 2, "s"), 0, 3);
  // The order matters: the selection is emptied and the bars are rebuilt before reloadList, so the
  // view does not draw the new rows with the old selection.
  EXPECT_EQ(kit.view.log,
            (QStringList{"startIndicator", "stopIndicator", "setPathBar 0 [/root]", "setToolbar",
                         "showSelection [] 1", "setEmptyVisible 0", "setBackForward 0 0", "reloadList"}));
  EXPECT_EQ(kit.names(), (QStringList{"s0", "s1"}));
  EXPECT_TRUE(kit.vm->isSearching());
  EXPECT_TRUE(kit.vm->selectedRows().isEmpty());
  EXPECT_EQ(kit.vm->page(), 1);  // the folder's own position is kept
}

// The folder has 9 pages and the search 3. Paging must stop after search page 2, which shows that
// the search's own page count is used and not the folder's.
TEST(PrivateSpaceViewModelSearchTest, NextPageContinuesTheSearch) {
  Kit kit;
  kit.open(3, 9);
  kit.vm->searchFileListWithPage(0, "kw");
  kit.answer(records("/root", 2, "s"), 0, 3);
  kit.vm->loadNextPage();
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "search /root 1 200 kw");
  kit.answer(records("/root", 2, "t"), 1, 3);
  EXPECT_EQ(kit.names(), (QStringList{"s0", "s1", "t0", "t1"}));
  kit.vm->loadNextPage();
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "search /root 2 200 kw");
  kit.answer(records("/root", 1, "u"), 2, 3);
  // The count is taken after the third page was answered, so any further request would be noticed.
  // The rows add up to 2 + 2 + 1 = 5.
  const qsizetype sent = kit.files.lists.size();
  kit.vm->loadNextPage();  // the last page: nothing more
  EXPECT_EQ(kit.files.lists.size(), sent);
  EXPECT_EQ(kit.vm->rows().count(), 5);
}

// The folder's 3 rows stay, as there is no result to replace them, and so the log has no
// reloadList. The bars are still rebuilt, and before the toast.
TEST(PrivateSpaceViewModelSearchTest, FailedSearchRebuildsBarsThenToastsInTheHomeScreen) {
  Kit kit;
  kit.open(3);
  kit.vm->searchFileListWithPage(0, "kw");
  kit.files.fail(kit.lastRequest(), "搜索失败");
  EXPECT_EQ(kit.view.log, (QStringList{"startIndicator", "stopIndicator", "setPathBar 0 [/root]",
                                       "setToolbar", "showHomeToast 搜索失败"}));
  EXPECT_EQ(kit.vm->rows().count(), 3);
}

struct LeaveCase {
  const char *name;
  // Performs the one step that should end the search. It leaves its request unanswered, because
  // the test answers it afterwards.
  std::function<void(Kit &)> act;
  QString request;
};

void PrintTo(const LeaveCase &c, std::ostream *os) {
  *os << c.name;
}

class PrivateSpaceViewModelSearchLeaveTest : public ::testing::TestWithParam<LeaveCase> {};

// The search runs in /root/a and not in /root, so that going back has an entry to return to.
TEST_P(PrivateSpaceViewModelSearchLeaveTest, LeavesSearchModeAndListsTheFolder) {
  Kit kit;
  kit.open(3);
  kit.enter("a");
  kit.vm->searchFileListWithPage(0, "kw");
  // The search is answered first, so the model is showing results when the step is taken, not
  // merely waiting for them.
  kit.answer(records("/root/a", 2, "s"), 0, 1);
  GetParam().act(kit);
  EXPECT_FALSE(kit.vm->isSearching());
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), GetParam().request);
  // Scrolling now pages the folder, not the search.
  kit.answer(records(kit.vm->currentPath(), 2, "x"), 0, 2);
  // The folder was just answered with page 0 of 2, so there is a next page to ask for. The path in
  // that answer is read from the model because it differs from case to case.
  kit.vm->loadNextPage();
  EXPECT_TRUE(kit.files.describe(kit.lastRequest()).startsWith("list "));
}

// An empty keyword is a way out of the search, not a search for everything. Back and Jump both end
// in /root, entering s0 goes one level down, and the other two list the current folder again; all
// start at page 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateSpaceViewModelSearchLeaveTest,
    ::testing::Values(
        LeaveCase{"Refresh", [](Kit &k) { k.vm->refresh(); }, "list /root/a 0 200"},
        LeaveCase{"EmptyKeyword", [](Kit &k) { k.vm->searchFileListWithPage(0, ""); }, "list /root/a 0 200"},
        LeaveCase{"EnterFolder",
                  [](Kit &k) { k.vm->enterFolderWithFileInfo(*record("/root/a", "s0", "dir")); },
                  "list /root/a/s0 0 200"},
        LeaveCase{"Back", [](Kit &k) { k.vm->goBack(); }, "list /root 0 200"},
        LeaveCase{"Jump", [](Kit &k) { k.vm->jumpToPathIndex(0); }, "list /root 0 200"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PrivateSpaceViewModelSearchTest, SearchReplyAfterLeavingIsDropped) {
  Kit kit;
  kit.open(3);
  kit.vm->searchFileListWithPage(0, "kw");
  // The request's index is kept because lastRequest() will point at the refresh by the time the
  // late reply is delivered.
  const qsizetype search = kit.lastRequest();
  kit.vm->refresh();
  kit.answer(records("/root", 4, "r"), 0, 1);
  // The old search is answered after the refresh. Its single row must not replace the 4 rows of
  // the folder, nor switch search mode back on.
  kit.files.reply(search, listing(records("/root", 1, "s"), 0, 1));
  EXPECT_EQ(kit.vm->rows().count(), 4);
  EXPECT_FALSE(kit.vm->isSearching());
}

// The first search has 5 pages, so page 1 would be valid for "one". For "two" it is ignored and
// the search starts at page 0.
TEST(PrivateSpaceViewModelSearchTest, AnotherKeywordStartsOver) {
  Kit kit;
  kit.open(3);
  kit.vm->searchFileListWithPage(0, "one");
  kit.answer(records("/root", 2, "s"), 0, 5);
  kit.vm->searchFileListWithPage(1, "two");
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "search /root 0 200 two");
}

// ---- Selection --------------------------------------------------------------------

TEST(PrivateSpaceViewModelSelectionTest, ViewSelectionBecomesTheModelsInsideTheRows) {
  // The view may report rows in any order and outside the list. With 3 rows, {2, 0, 7, -1} becomes
  // [0,2]: 7 and -1 are dropped and the rest is sorted, and the result is sent back to the view.
  Kit kit;
  kit.open(3);
  kit.vm->reloadSelectedStatus({2, 0, 7, -1});
  EXPECT_EQ(kit.vm->selectedRows(), (QList<int>{0, 2}));
  EXPECT_EQ(kit.view.log, QStringList{"showSelection [0,2] 1"});
}

// The header box is on only when every row is selected: 3 of 3 gives 1, and 1 of 3 gives 0.
TEST(PrivateSpaceViewModelSelectionTest, SelectAllClearAndHeaderBox) {
  Kit kit;
  kit.vm->reloadHeaderCheckBox();  // no rows: off, though "every" row is selected
  kit.open(3);
  kit.vm->selectAll();
  kit.vm->reloadHeaderCheckBox();
  kit.vm->reloadSelectedStatus({1});
  kit.vm->reloadHeaderCheckBox();
  kit.vm->clearSelection();
  EXPECT_EQ(kit.view.log, (QStringList{"showSelection [0,1,2] 1", "setHeaderChecked 1", "showSelection [1] 1",
                                       "setHeaderChecked 0", "showSelection [] 1"}));
}

// Only the first call changes the selection. Selecting row 1 again and row 9, which does not
// exist, leave it alone, yet each of the three calls rebuilds the tool bar.
TEST(PrivateSpaceViewModelSelectionTest, SelectRowAddsOnceAndAlwaysRebuildsTheToolBar) {
  Kit kit;
  kit.open(3);
  kit.vm->selectRow(1);
  kit.vm->selectRow(1);
  kit.vm->selectRow(9);
  EXPECT_EQ(kit.view.log, (QStringList{"showSelection [1] 1", "setToolbar", "setToolbar", "setToolbar"}));
  EXPECT_EQ(kit.vm->selectedRows(), QList<int>{1});
}

// The four buttons that work on selected files are dimmed; any others stay usable. No second
// reloadToolBar() is needed, because selectRow() already sends a new tool bar to the view.
TEST(PrivateSpaceViewModelSelectionTest, ToolBarDimsTheSelectionButtonsWhenNothingIsSelected) {
  Kit kit;
  kit.open(3);
  kit.vm->reloadToolBar();
  QStringList dimmed;
  for (const ToolbarButton &b : kit.view.toolbar.buttons) {
    if (b.dimmed) dimmed.append(b.title);
  }
  EXPECT_EQ(dimmed, (QStringList{"下载", "复制", "移动", "删除"}));
  kit.vm->selectRow(0);
  for (const ToolbarButton &b : kit.view.toolbar.buttons) EXPECT_FALSE(b.dimmed) << b.title.toStdString();
}

struct ClearCase {
  const char *name;
  std::function<void(Kit &)> act;  // changes the rows (answers its own request)
  // True if the selection must be empty afterwards, false if it must survive the step.
  bool cleared;
};

void PrintTo(const ClearCase &c, std::ostream *os) {
  *os << c.name;
}

class PrivateSpaceViewModelSelectionClearTest : public ::testing::TestWithParam<ClearCase> {};

// Walks from /root to a and b and back to a, so that the history has entries on both sides and
// forward, back and jump can all act. Folder a is answered with page 0 of 3, which leaves a next
// page to append.
TEST_P(PrivateSpaceViewModelSelectionClearTest, SelectionFollowsTheRows) {
  Kit kit;
  kit.open(1);
  kit.enter("a");
  kit.enter("b", 3, 3);
  kit.vm->goBack();
  // Going back sends a listing of its own. It has to be answered before rows 0 and 2 can be
  // selected, as rows outside the list are dropped.
  kit.answer(records("/root/a", 3), 0, 3);
  kit.vm->reloadSelectedStatus({0, 2});
  GetParam().act(kit);
  EXPECT_EQ(kit.vm->selectedRows().isEmpty(), GetParam().cleared);
}

// Moving to another folder clears the selection at once, so those cases leave their request
// unanswered. The other cases depend on the reply, and there the selection lives on only if the
// rows it refers to are still the same.
INSTANTIATE_TEST_SUITE_P(Cases, PrivateSpaceViewModelSelectionClearTest,
                         ::testing::Values(ClearCase{"Forward", [](Kit &k) { k.vm->goForward(); }, true},
                                           ClearCase{"Back", [](Kit &k) { k.vm->goBack(); }, true},
                                           ClearCase{"Jump", [](Kit &k) { k.vm->jumpToPathIndex(1); }, true},
                                           ClearCase{"Enter",
                                                     [](Kit &k) {
                                                       k.vm->enterFolderWithFileInfo(
                                                           *record("/root/a", "f0", "dir"));
                                                     },
                                                     true},
                                           ClearCase{"Search",
                                                     [](Kit &k) {
                                                       k.vm->searchFileListWithPage(0, "kw");
                                                       // A search empties the selection when its reply
                                                       // arrives, not when it is sent, so this case needs
                                                       // the answer.
                                                       k.answer(records("/root/a", 3, "s"), 0, 1);
                                                     },
                                                     true},
                                           ClearCase{"ReReadWithOtherRows",
                                                     [](Kit &k) {
                                                       k.vm->reloadCurrentPage();
                                                       k.answer(records("/root/a", 3, "other"), 0, 3);
                                                     },
                                                     true},
                                           ClearCase{"ReReadWithFewerRows",
                                                     [](Kit &k) {
                                                       k.vm->reloadCurrentPage();
                                                       // Row 0 is still there, but the selection is dropped
                                                       // as a whole and not cut down to the rows that
                                                       // remain.
                                                       k.answer(records("/root/a", 2), 0, 3);
                                                     },
                                                     true},
                                           ClearCase{"ReReadWithTheSameRows",
                                                     [](Kit &k) {
                                                       k.vm->reloadCurrentPage();
                                                       // The same rows in the same places: a plain re-read
                                                       // must not lose what the user has selected.
                                                       k.answer(records("/root/a", 3), 0, 3);
                                                     },
                                                     false},
                                           ClearCase{"NextPageAppends",
                                                     [](Kit &k) {
                                                       k.vm->loadNextPage();
                                                       // New rows go to the end, so indexes 0 and 2 still
                                                       // mean the same files.
                                                       k.answer(records("/root/a", 2, "n"), 1, 3);
                                                     },
                                                     false},
                                           ClearCase{"FailedReRead",
                                                     [](Kit &k) {
                                                       k.vm->reloadCurrentPage();
                                                       // The rows on show are kept after a failure, and the
                                                       // selection with them.
                                                       k.files.fail(k.lastRequest(), "x");
                                                     },
                                                     false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
