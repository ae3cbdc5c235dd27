// Listing, paging, history and late replies of the space view model.
#include "SpaceTestKit.h"

using namespace spacefakes;

namespace {

using Kit = SpaceKit<>;

// ---- Paging rule ------------------------------------------------------------------

struct PagingCase {
  // Becomes the last part of the generated test name, so it must be unique in the table and hold
  // only letters and digits; GoogleTest rejects a name with spaces or punctuation.
  const char *name;
  qint64 page;      // the entry's page before
  qint64 pages;     // the entry's pages before
  qint64 load;      // loadPage argument
  // Written as folder, first page and row count: "list /root 3 200" is page 3 with 200 rows.
  QString request;  // empty: nothing sent
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of a dump of the struct's bytes.
void PrintTo(const PagingCase &c, std::ostream *os) {
  *os << c.name;
}

class PrivateSpaceViewModelPagingTest : public ::testing::TestWithParam<PagingCase> {};

// Puts the entry's paging state in place directly, without loading those pages, so that the
// request depends on three numbers alone: page, pages and the argument.
TEST_P(PrivateSpaceViewModelPagingTest, AsksForThePageOfTheRule) {
  const PagingCase &c = GetParam();
  Kit kit;
  kit.vm->setPage(c.page);
  kit.vm->setPages(c.pages);
  kit.vm->loadPage(c.load);
  // A refused page still starts the indicator and has to stop it again, as no reply will come to
  // do it.
  if (c.request.isEmpty()) {
    EXPECT_TRUE(kit.files.lists.isEmpty());
    EXPECT_EQ(kit.view.log, (QStringList{"startIndicator", "stopIndicator"}));
  } else {
    // Has to be an ASSERT: with an empty list the next line would read a request that does not
    // exist.
    ASSERT_EQ(kit.files.lists.size(), 1);
    EXPECT_EQ(kit.files.describe(0), c.request);
    // No stop yet, because the request is still unanswered.
    EXPECT_EQ(kit.view.log, QStringList{"startIndicator"});
  }
}

// Pages count from 0. Asking for the entry's own page re-reads all rows up to it in one request:
// at page 2 that is page 0 with (2 + 1) * 200 = 600 rows. Another page in range is asked for alone
// with 200 rows. With 5 pages the last is 4, so 5 is refused, as is -1.
INSTANTIATE_TEST_SUITE_P(Rule, PrivateSpaceViewModelPagingTest,
                         ::testing::Values(PagingCase{"FirstListing", 0, 1, 0, "list /root 0 200"},
                                           PagingCase{"ReReadAtPage2", 2, 5, 2, "list /root 0 600"},
                                           PagingCase{"NextPageAfter2", 2, 5, 3, "list /root 3 200"},
                                           PagingCase{"NextPageAt0", 0, 3, 1, "list /root 1 200"},
                                           PagingCase{"PageZeroFromPage2", 2, 5, 0, "list /root 0 200"},
                                           PagingCase{"PageEqualsPages", 0, 5, 5, ""},
                                           PagingCase{"PastLastPage", 4, 5, 5, ""},
                                           PagingCase{"NegativePage", 0, 5, -1, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Replace or append ------------------------------------------------------------

struct ReplyCase {
  const char *name;
  std::function<void(Kit &)> arrange;  // state before the request
  // Must send exactly one listing; the test answers that one.
  std::function<void(Kit &)> act;      // sends the request
  QString request;
  int replyRows;
  qint64 replyPage;
  qint64 replyPages;
  // Compared as a prefix, so a long result needs only its telling rows; expectedRows checks the
  // total separately.
  QStringList expectedFirstNames;  // the first rows after the reply
  int expectedRows;
  // The page the model holds afterwards, which may differ from replyPage.
  qint64 expectedPage;
  qint64 expectedPages;
};

void PrintTo(const ReplyCase &c, std::ostream *os) {
  *os << c.name;
}

class PrivateSpaceViewModelReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PrivateSpaceViewModelReplyTest, ReplacesOrAppends) {
  const ReplyCase &c = GetParam();
  Kit kit;
  c.arrange(kit);
  // Taken after arrange, which may send listings of its own.
  const qsizetype before = kit.files.lists.size();
  c.act(kit);
  ASSERT_EQ(kit.files.lists.size(), before + 1);
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), c.request);
  // The path is read after act, so the rows belong to the folder the model has moved to, for
  // example /root again after goBack.
  kit.answer(records(kit.vm->currentPath(), c.replyRows, "n"), c.replyPage, c.replyPages);
  EXPECT_EQ(kit.vm->rows().count(), c.expectedRows);
  EXPECT_EQ(kit.names().mid(0, c.expectedFirstNames.size()), c.expectedFirstNames);
  EXPECT_EQ(kit.vm->page(), c.expectedPage);
  EXPECT_EQ(kit.vm->pages(), c.expectedPages);
}

// The cases differ in whose numbers win. A first listing takes page and pages from the reply, with
// pages raised to at least 1. A re-read keeps the entry's own numbers. A next page adds its rows
// after the old ones and keeps the page that was asked for, even when the reply says 0.
INSTANTIATE_TEST_SUITE_P(Table, PrivateSpaceViewModelReplyTest,
                         ::testing::Values(ReplyCase{"FirstListingReplaces",
                                                     [](Kit &) {},
                                                     [](Kit &k) { k.vm->reloadCurrentPage(); },
                                                     "list /root 0 200",
                                                     3,
                                                     0,
                                                     4,
                                                     {"n0", "n1", "n2"},
                                                     3,
                                                     0,
                                                     4},
                                           ReplyCase{"PagesZeroRaisedToOne",
                                                     [](Kit &) {},
                                                     [](Kit &k) { k.vm->reloadCurrentPage(); },
                                                     "list /root 0 200",
                                                     0,
                                                     0,
                                                     0,
                                                     {},
                                                     0,
                                                     0,
                                                     1},
                                           ReplyCase{"ReReadReplacesKeepsPaging",
                                                     [](Kit &k) {
                                                       // The entry now stands at page 2 of 5 with only
                                                       // three rows loaded. The re-read asks for 3 * 200 =
                                                       // 600 rows, swaps all rows for the five that come,
                                                       // and ignores the reply's page 0 and pages 9.
                                                       k.open(3, 5);
                                                       k.vm->setPage(2);
                                                     },
                                                     [](Kit &k) { k.vm->reloadCurrentPage(); },
                                                     "list /root 0 600",
                                                     5,
                                                     0,
                                                     9,
                                                     {"n0"},
                                                     5,
                                                     2,
                                                     5},
                                           ReplyCase{"NextPageAppends",
                                                     [](Kit &k) { k.open(3, 3); },
                                                     [](Kit &k) { k.vm->loadNextPage(); },
                                                     "list /root 1 200",
                                                     2,
                                                     1,
                                                     3,
                                                     {"f0", "f1", "f2", "n0", "n1"},
                                                     5,
                                                     1,
                                                     3},
                                           ReplyCase{"NextPageTakesTheAskedPage",
                                                     [](Kit &k) { k.open(3, 3); },
                                                     [](Kit &k) { k.vm->loadNextPage(); },
                                                     "list /root 1 200",
                                                     2,
                                                     0,
                                                     3,
                                                     {"f0", "f1", "f2", "n0", "n1"},
                                                     5,
                                                     1,
                                                     3},
                                           ReplyCase{"BackToEntryAtPage2AppendsToEmpty",
                                                     [](Kit &k) {
                                                       // Going back asks for page 0 although the entry
                                                       // stands at page 2, so this is no re-read and the
                                                       // request stays at 200 rows. The rows were emptied
                                                       // first, so only the new ones show, and the entry's
                                                       // 2 of 5 gives way to the reply's 0 of 6.
                                                       k.open(3, 5);
                                                       k.vm->setPage(2);
                                                       k.enter("sub");
                                                     },
                                                     [](Kit &k) { k.vm->goBack(); },
                                                     "list /root 0 200",
                                                     3,
                                                     0,
                                                     6,
                                                     {"n0", "n1", "n2"},
                                                     3,
                                                     0,
                                                     6}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- What a reply does to the screen ---------------------------------------------

TEST(PrivateSpaceViewModelTest, ReplyRebuildsTheScreenInOrder) {
  Kit kit;
  kit.vm->reloadCurrentPage();
  kit.answer(records("/root", 2), 0, 1);
  // The whole log is compared, so an extra or misplaced call fails too. The indicator stops before
  // anything is redrawn, and the list is reloaded last, when selection, path bar and tool bar
  // already match the new rows. Both flags of setBackForward are 0 since the history has a single
  // entry.
  EXPECT_EQ(kit.view.log,
            (QStringList{"startIndicator", "stopIndicator", "showSelection [] 1", "setEmptyVisible 0",
                         "setPathBar 0 [/root]", "setToolbar", "setBackForward 0 0", "reloadList"}));
}

// A finished upload (or new folder, copy, move) into the folder shown reads
// it again: once for a burst of changes, never for another folder or a search.
TEST(PrivateSpaceViewModelTest, AChangeInTheShownFolderReadsItAgainOnceForABurst) {
  Kit kit;
  kit.open(3);
  const qsizetype before = kit.files.lists.size();
  // The first three spellings all mean /root, with or without a slash at either end; the last two
  // name other folders. Together they may lead to one listing only.
  for (const char *folder : {"/root/", "root", "/root", "/other", "/root/sub"})
    emit kit.events.deviceFolderChanged(QString::fromLatin1(folder));
  EXPECT_EQ(kit.files.lists.size(), before) << "not at once";
  // The fake clock moves only here, so the test waits for no real time and can look at the moment
  // before the delay is over.
  kit.scheduler.advance(PrivateSpaceViewModel::kFolderChangeDelayMs);
  ASSERT_EQ(kit.files.lists.size(), before + 1) << "one listing for the burst";
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root 0 200");
  kit.answer(records("/root", 4), 0, 1);
  EXPECT_EQ(kit.vm->rows().count(), 4);
  // Ten more delays show that the burst left no second timer behind and that the re-read does not
  // start itself again.
  kit.scheduler.advance(10 * PrivateSpaceViewModel::kFolderChangeDelayMs);
  EXPECT_EQ(kit.files.lists.size(), before + 1);

  // A re-read started meanwhile takes the change.
  emit kit.events.deviceFolderChanged(QStringLiteral("/root"));
  // refresh sends the second listing at once. When the delay then runs out nothing is added, so
  // the count stays at before + 2 rather than before + 3.
  kit.vm->refresh();
  kit.scheduler.advance(PrivateSpaceViewModel::kFolderChangeDelayMs);
  EXPECT_EQ(kit.files.lists.size(), before + 2);
  // Gone to another folder before the re-read: that listing is fresh.
  emit kit.events.deviceFolderChanged(QStringLiteral("/root"));
  kit.enter("sub");
  // Counted after enter has sent its own listing, so any growth from here on could only come from
  // the pending change of /root.
  const qsizetype inSub = kit.files.lists.size();
  kit.scheduler.advance(PrivateSpaceViewModel::kFolderChangeDelayMs);
  EXPECT_EQ(kit.files.lists.size(), inSub);
  // The root folder of a space is "/" however it is written.
  Kit top(QStringLiteral("/"));
  top.open(1);
  // A null string has to count as "/" too. The first listing is the one from open, the second the
  // re-read.
  emit top.events.deviceFolderChanged(QString());
  top.scheduler.advance(PrivateSpaceViewModel::kFolderChangeDelayMs);
  EXPECT_EQ(top.files.lists.size(), 2);
}

TEST(PrivateSpaceViewModelTest, ListingsCarryTheSortKeyOfTheSettingsAtEachRequest) {
  SpaceKit<> k;
  k.open(3);
  // Changed between two requests: the first went out with name_asc, the second must read the
  // setting afresh and carry time_desc.
  k.settings.set(Settings::kSortOrder, QStringLiteral("time_desc"));
  k.vm->reloadCurrentPage();
  EXPECT_EQ(k.files.orders, (QStringList{"name_asc", "time_desc"}));
  // The one write is the test's own call to set above.
  EXPECT_TRUE(k.settings.writes.size() == 1) << "listing never writes the sort key";
}

TEST(PrivateSpaceViewModelTest, EmptyViewOnlyForAnEmptyFirstPage) {
  Kit kit;
  kit.vm->reloadCurrentPage();
  // The reply claims two pages but has no rows. The empty view goes by the rows, not by the page
  // count.
  kit.answer({}, 0, 2);
  EXPECT_EQ(kit.view.only("setEmptyVisible"), QStringList{"setEmptyVisible 1"});
  // Clears the log, so that the check at the end does not see the call from the first half.
  kit.view.take();
  // Rows of a first page keep it hidden when a next page comes back empty.
  kit.open(3, 2);
  kit.vm->loadNextPage();
  // The reply is empty, but three rows are still listed, so the folder does not count as empty.
  kit.answer({}, 1, 2);
  EXPECT_EQ(kit.view.only("setEmptyVisible"), QStringList{"setEmptyVisible 0"});
}

// A next page without rows: the page stays (the reply's "page" and "pages"
// notwithstanding), the paging ends, and a re-read asks only for the rows
// that are there. With rows, the page asked for is kept, not the reply's.
TEST(PrivateSpaceViewModelTest, AnEmptyNextPageKeepsThePageAndEndsThePaging) {
  struct Case {
    const char *name;
    int replyRows;
    // What the reply claims; the two fields below are what the model must hold afterwards.
    qint64 replyPage, replyPages;
    qint64 page, pages;
    QString reRead;
  } cases[] = {
      {"empty, the reply naming the page asked for", 0, 2, 5, 1, 2, "list /root 0 400"},
      {"empty, the reply repeating the last page", 0, 1, 5, 1, 2, "list /root 0 400"},
      {"rows, the reply naming another page", 3, 7, 5, 2, 5, "list /root 0 600"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Kit kit;
    // Full pages of 200, so that the row count agrees with the paging: 200 here and 400 after page
    // 1.
    kit.open(200, 5);
    kit.vm->loadNextPage();
    kit.answer(records("/root", 200, "p1-"), 1, 5);
    kit.vm->loadNextPage();
    EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root 2 200");
    kit.answer(records("/root", c.replyRows, "p2-"), c.replyPage, c.replyPages);
    EXPECT_EQ(kit.vm->rows().count(), 400 + c.replyRows);
    EXPECT_EQ(kit.vm->page(), c.page);
    // After an empty page 2 the model stays at page 1 and sets pages to 1 + 1 = 2. The next page
    // would be 2, which is no longer below pages, so the usual range rule ends the paging without
    // a flag of its own.
    EXPECT_EQ(kit.vm->pages(), c.pages);
    const qsizetype sent = kit.files.lists.size();
    kit.vm->loadNextPage();
    // With rows the model is at page 2 of 5 and sends a request for page 3, which is left open;
    // the re-read below takes its place.
    EXPECT_EQ(kit.files.lists.size(), sent + (c.replyRows > 0 ? 1 : 0))
        << "no further page after an empty one";
    kit.vm->reloadCurrentPage();
    // The size follows the page that was kept: (1 + 1) * 200 = 400 after an empty page, (2 + 1) *
    // 200 = 600 after one with rows.
    EXPECT_EQ(kit.files.describe(kit.lastRequest()), c.reRead);
  }
}

TEST(PrivateSpaceViewModelTest, FailedListingKeepsRowsAndToastsInTheHomeScreen) {
  Kit kit;
  kit.open(3, 2);
  kit.vm->loadNextPage();
  kit.files.fail(kit.lastRequest(), "获取文件列表失败,超时(-1001)");
  // Neither showSelection nor reloadList appears, so a failure leaves the selection and the list
  // as they were. The message is passed on unchanged.
  EXPECT_EQ(kit.view.log,
            (QStringList{"startIndicator", "stopIndicator", "showHomeToast 获取文件列表失败,超时(-1001)"}));
  EXPECT_EQ(kit.vm->rows().count(), 3);
  // The page moves on only with a successful reply. Had it moved when the request was sent, the
  // retry below would ask for page 2 and leave a gap in the rows.
  EXPECT_EQ(kit.vm->page(), 0);
  // The failed page may be asked for again.
  kit.vm->loadNextPage();
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root 1 200");
}

// ---- Late, stale and duplicate replies --------------------------------------------

TEST(PrivateSpaceViewModelTest, ParentReplyAfterEnteringASubfolderIsDropped) {
  Kit kit;
  kit.vm->reloadCurrentPage();                                      // request 0: /root
  kit.vm->enterFolderWithFileInfo(*record("/root", "sub", "dir"));  // request 1: /root/sub
  // Replies are given by request number here, so that the newer request can be answered before the
  // older one.
  kit.files.reply(1, listing(records("/root/sub", 2, "s"), 0, 1));
  kit.view.take();
  kit.files.reply(0, listing(records("/root", 5), 0, 1));
  // A dropped reply must not touch the screen at all, not even to stop the indicator, which may by
  // then be running for another request.
  EXPECT_TRUE(kit.view.log.isEmpty());
  EXPECT_EQ(kit.names(), (QStringList{"s0", "s1"}));
}

TEST(PrivateSpaceViewModelTest, OneNextPageInFlightAtATime) {
  Kit kit;
  kit.open(3, 5);
  kit.vm->loadNextPage();
  kit.vm->loadNextPage();  // the row near the end is drawn again
  kit.vm->loadNextPage();
  // One listing from open and one for the three calls. Without the guard the same page would be
  // appended up to three times.
  ASSERT_EQ(kit.files.lists.size(), 2);
  kit.answer(records("/root", 2, "n"), 1, 5);
  EXPECT_EQ(kit.names(), (QStringList{"f0", "f1", "f2", "n0", "n1"}));
  // The reply has freed the way for the next request, which goes on from the new page 1 and so
  // asks for page 2.
  kit.vm->loadNextPage();
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root 2 200");
}

TEST(PrivateSpaceViewModelTest, ADuplicateReplyIsAppliedOnce) {
  Kit kit;
  kit.open(3, 5);
  kit.vm->loadNextPage();
  // Kept so that both replies go to the very same request.
  const qsizetype next = kit.lastRequest();
  kit.files.reply(next, listing(records("/root", 2, "n"), 1, 5));
  kit.files.reply(next, listing(records("/root", 2, "n"), 1, 5));
  // 3 + 2 rows; applying the second reply as well would give 7 and show n0 and n1 twice.
  EXPECT_EQ(kit.vm->rows().count(), 5);
  EXPECT_EQ(kit.vm->page(), 1);
}

TEST(PrivateSpaceViewModelTest, ReReadSupersedesAPendingNextPage) {
  Kit kit;
  kit.open(3, 5);
  kit.vm->loadNextPage();       // request 1
  // A pending next page does not hold up a re-read. The model is still at page 0, since request 1
  // has no answer yet, so the size is (0 + 1) * 200.
  kit.vm->reloadCurrentPage();  // request 2: page 0, 200 rows
  EXPECT_EQ(kit.files.describe(2), "list /root 0 200");
  kit.files.reply(2, listing(records("/root", 3, "r"), 0, 5));
  // The late page belongs to the replaced rows. Appending it would put n0 and n1 behind r2 and
  // move the page to 1.
  kit.files.reply(1, listing(records("/root", 2, "n"), 1, 5));
  EXPECT_EQ(kit.names(), (QStringList{"r0", "r1", "r2"}));
  EXPECT_EQ(kit.vm->page(), 0);
}

TEST(PrivateSpaceViewModelTest, SecondListingOfTheSameFolderWins) {
  Kit kit;
  kit.vm->reloadCurrentPage();
  kit.vm->reloadCurrentPage();
  // Both requests name the same folder, page and size, so comparing paths could not tell their
  // replies apart; what counts is which request was sent last.
  kit.files.reply(1, listing(records("/root", 1, "new"), 0, 1));
  kit.files.reply(0, listing(records("/root", 4, "old"), 0, 1));
  EXPECT_EQ(kit.names(), QStringList{"new0"});
}

TEST(PrivateSpaceViewModelTest, ReplyAfterTheModelIsGoneDoesNothing) {
  Kit kit;
  kit.vm->reloadCurrentPage();
  kit.vm.reset();
  // The request outlives the model, so its callback must notice that the model is gone before
  // using it. The view is still there and shows that nothing more was called.
  kit.files.reply(0, listing(records("/root", 2), 0, 1));
  EXPECT_EQ(kit.view.log, QStringList{"startIndicator"});
}

// ---- History ----------------------------------------------------------------------

TEST(PrivateSpaceViewModelTest, EnterBackForwardJump) {
  Kit kit;
  kit.open(3);
  kit.enter("a");
  kit.enter("b");
  // Each enter adds the child of the folder shown and moves the index to the new end, so three
  // entries give index 2.
  EXPECT_EQ(kit.vm->history().paths(), (QStringList{"/root", "/root/a", "/root/a/b"}));
  EXPECT_EQ(kit.vm->pathIndex(), 2);

  kit.vm->goBack();
  EXPECT_EQ(kit.vm->pathIndex(), 1);
  EXPECT_EQ(kit.vm->rows().count(), 0);  // emptied at once
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root/a 0 200");
  kit.answer(records("/root/a", 2), 0, 1);
  // Index 1 of 0 to 2 has an entry on either side, so both directions are on. At index 2 only back
  // is left, at index 0 only forward.
  EXPECT_EQ(kit.view.only("setBackForward"), QStringList{"setBackForward 1 1"});
  kit.view.take();

  kit.vm->goForward();
  EXPECT_EQ(kit.vm->pathIndex(), 2);
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root/a/b 0 200");
  kit.answer(records("/root/a/b", 2), 0, 1);
  EXPECT_EQ(kit.view.only("setBackForward"), QStringList{"setBackForward 1 0"});
  kit.view.take();

  kit.vm->jumpToPathIndex(0);
  // This is the screen before the reply. Selection and rows are cleared first, so no row of the
  // old folder can be used under the new path; the path bar keeps all three entries and only moves
  // its index. The back and forward buttons follow with the reply.
  EXPECT_EQ(kit.view.log,
            (QStringList{"showSelection [] 1", "reloadList", "setPathBar 0 [/root,/root/a,/root/a/b]",
                         "setToolbar", "startIndicator"}));
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root 0 200");
  kit.answer(records("/root", 3), 0, 1);
  EXPECT_EQ(kit.view.only("setBackForward"), QStringList{"setBackForward 0 1"});
  EXPECT_EQ(kit.vm->history().items().size(), 3);  // a jump keeps the history
}

TEST(PrivateSpaceViewModelTest, EnteringAfterBackCutsTheForwardHistory) {
  Kit kit;
  kit.open(1);
  kit.enter("a");
  kit.enter("b");
  // Both listings stay unanswered; moving through the history does not wait for replies.
  kit.vm->goBack();
  kit.vm->goBack();
  kit.vm->enterFolderWithFileInfo(*record("/root", "c", "dir"));
  // Entering from index 0 drops everything behind it, here a and b, before c is added, so the path
  // bar never mixes two branches.
  EXPECT_EQ(kit.vm->history().paths(), (QStringList{"/root", "/root/c"}));
  EXPECT_EQ(kit.vm->pathIndex(), 1);
}

TEST(PrivateSpaceViewModelTest, EnteringTheLastEntryAgainReReadsItsPages) {
  Kit kit;
  kit.open(1);
  kit.enter("a", 3, 4);
  kit.vm->setPage(1);
  // The folder is already the last entry, so it is used again instead of being added twice. Its
  // paging stays at page 1, which makes this a re-read of (1 + 1) * 200 = 400 rows, unlike goBack,
  // which starts at page 0.
  kit.vm->enterFolderWithFileInfo(*record("/root", "a", "dir"));
  EXPECT_EQ(kit.vm->history().items().size(), 2);
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root/a 0 400");
}

TEST(PrivateSpaceViewModelTest, EachEntryKeepsItsPagingPosition) {
  Kit kit;
  kit.open(3, 4);
  kit.vm->loadNextPage();
  kit.answer(records("/root", 2, "n"), 1, 4);
  kit.enter("a", 2, 7);
  EXPECT_EQ(kit.vm->pages(), 7);
  kit.vm->goBack();
  // Checked before the reply to goBack arrives: page 1 of 4 comes from the entry itself, and the 7
  // pages of the subfolder have not leaked into it.
  EXPECT_EQ(kit.vm->page(), 1);
  EXPECT_EQ(kit.vm->pages(), 4);
}

TEST(PrivateSpaceViewModelTest, PathBarJumpToTheCurrentIndexListsPageZeroAgain) {
  Kit kit;
  kit.open(3, 4);
  // A jump to the index already shown is not skipped. It empties the rows and lists the folder
  // anew, like a jump to any other entry.
  kit.vm->jumpToPathIndex(0);
  EXPECT_EQ(kit.vm->rows().count(), 0);
  EXPECT_EQ(kit.files.describe(kit.lastRequest()), "list /root 0 200");
}

// ---- Local reordering of a large folder -------------------------------------------

TEST(PrivateSpaceViewModelTest, SortRunsOffTheMainThreadAndIsDroppedWhenRowsChange) {
  Kit kit;
  kit.open(3);
  kit.vm->sortLoadedRows(SpaceSortKey::NameDesc);
  EXPECT_EQ(kit.names(), (QStringList{"f0", "f1", "f2"}));  // not yet
  // The background work and its return to the main thread are run by hand in two steps, so the
  // state between them can be checked: the sorted rows exist, but the model must not show them
  // yet.
  kit.executor.runBackground();
  EXPECT_EQ(kit.names(), (QStringList{"f0", "f1", "f2"}));  // back on the main thread only
  kit.executor.runMain();
  EXPECT_EQ(kit.names(), (QStringList{"f2", "f1", "f0"}));
  // Only a redraw and a cleared selection: sorting sends no listing and starts no indicator.
  EXPECT_EQ(kit.view.log, (QStringList{"showSelection [] 1", "reloadList"}));

  // The second sort starts on f2, f1, f0 and stays queued while the listing below replaces the
  // rows.
  kit.vm->sortLoadedRows(SpaceSortKey::NameAsc);
  kit.vm->loadNextPage();  // nothing more: a single page
  kit.vm->reloadCurrentPage();
  kit.answer(records("/root", 2, "x"), 0, 1);
  kit.executor.runBackground();
  kit.executor.runMain();
  // Applying the finished sort would bring back the three old rows over x0 and x1.
  EXPECT_EQ(kit.names(), (QStringList{"x0", "x1"}));
}

TEST(PrivateSpaceViewModelTest, AppendingWhileASortRunsLeavesTheSnapshotAlone) {
  Kit kit;
  kit.open(3, 2);
  kit.vm->sortLoadedRows(SpaceSortKey::NameDesc);
  kit.vm->loadNextPage();
  kit.answer(records("/root", 1, "n"), 1, 2);
  // The append came first, yet the sort still works on its own three rows.
  kit.executor.runBackground();  // sorted the three rows it saw
  kit.executor.runMain();        // dropped
  // Its result lacks n0, so taking it would lose a loaded row. It is dropped and the rows stay
  // unsorted.
  EXPECT_EQ(kit.names(), (QStringList{"f0", "f1", "f2", "n0"}));
}

}  // namespace
