// The side-bar spaces built on the browser: the category spaces, the recycle
// bin, fast folders and the external disks, with their disk records.
#include "ui/model/offline/OffineViewModel.h"
#include "ui/model/spaceview/CategorySpaceViewModel.h"
#include "ui/model/spaceview/FastFolderViewModel.h"
#include "ui/model/spaceview/RecycleViewModel.h"
#include "ui/model/spaceview/USBListModel.h"
#include "ui/model/spaceview/USBViewModel.h"

#include "../space/SpaceTestKit.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

using namespace spacefakes;
using A = SpaceAction;

// "title[ dim]" of every button.
QStringList buttons(const ToolbarSpec &spec) {
  QStringList out;
  // Title and dimmed state share one string, so a single list comparison checks the buttons, their
  // order and whether each can be used.
  for (const ToolbarButton &b : spec.buttons) out.append(b.title + (b.dimmed ? " dim" : ""));
  return out;
}

// Builds a space on the kit's six basic services and attaches the kit's view. The kit and the
// service are held by pointer, so both must outlive the returned space; the callers declare them
// first.
template <class VM, class Service>
std::unique_ptr<VM> make(SpaceKit<> &k, Service *service) {
  auto vm = std::make_unique<VM>(
      SpaceServices{&k.files, &k.session, &k.commands, &k.dialogs, &k.scheduler, &k.executor}, service);
  vm->setView(&k.view);
  return vm;
}

// ---- Category spaces ------------------------------------------------------------------

struct CategoryCase {
  const char *name;
  // Each entry returns a pointer to its own space class, which std::function converts to the
  // common base, so one loop can drive all four.
  std::function<std::unique_ptr<CategorySpaceViewModel>(SpaceKit<> &, FakeClassifyList *)> make;
  QStringList categories;
};

// Both template arguments are spelled out because the functions are only named here, not called,
// so there is no argument to deduce the service type from.
const CategoryCase kCategories[] = {
    {"pictures", make<PictureViewModel, FakeClassifyList>, {"pic"}},
    {"videos", make<VideoViewModel, FakeClassifyList>, {"video"}},
    {"audio", make<AudioViewModel, FakeClassifyList>, {"audio"}},
    {"documents", make<DocumentViewModel, FakeClassifyList>, {"txt", "doc", "xls", "ppt", "pdf"}},
};

TEST(CategorySpaceViewModelTest, EachSpaceAsksItsCategoriesAndPagesByTheRule) {
  for (const CategoryCase &c : kCategories) {
    SCOPED_TRACE(c.name);
    SpaceKit<> k;
    FakeClassifyList classify;
    auto vm = c.make(k, &classify);
    EXPECT_EQ(vm->currentPath(), "/");
    vm->reloadCurrentPage();
    ASSERT_EQ(classify.calls.size(), 1);
    EXPECT_EQ(classify.calls[0].categories, c.categories);
    // Pages are counted from 0 and hold 200 rows.
    EXPECT_EQ(std::make_pair(classify.calls[0].page, classify.calls[0].rows), std::make_pair(0LL, 200LL));
    classify.calls[0].done(listing(records("/", 200, "a"), 0, 5), {});
    // Pages 1, 2 and 3 follow one at a time.
    for (qint64 p = 1; p <= 3; ++p) {
      vm->loadNextPage();
      vm->loadNextPage();  // ignored while the page is out
      // The first listing plus one request per page so far: with p = 1 there are 2 calls, although
      // loadNextPage() was called twice.
      ASSERT_EQ(classify.calls.size(), p + 1);
      EXPECT_EQ(std::make_pair(classify.calls.last().page, classify.calls.last().rows),
                std::make_pair(p, 200LL));
      classify.calls.last().done(listing(records("/", 200, QString("p%1-").arg(p)), p, 5), {});
    }
    // Four pages of 200 rows, 0 to 3, are now held.
    EXPECT_EQ(vm->rows().count(), 800);
    // A re-read at page 3 asks page 0 for the 800 rows and keeps page and pages.
    vm->reloadCurrentPage();
    // One request replaces the four: (3 + 1) * 200 = 800 rows from page 0, so the user keeps the
    // rows already scrolled to.
    EXPECT_EQ(std::make_pair(classify.calls.last().page, classify.calls.last().rows),
              std::make_pair(0LL, 800LL));
    // The reply claims 9 pages, but that count belongs to a request for 800 rows and not to pages
    // of 200, so 5 must stay.
    classify.calls.last().done(listing(records("/", 800, "r"), 0, 9), {});
    EXPECT_EQ(vm->page(), 3);
    EXPECT_EQ(vm->pages(), 5);
    EXPECT_TRUE(k.files.lists.isEmpty()) << "no folder listing";
  }
}

TEST(CategorySpaceViewModelTest, PagesZeroIsOneOnTheFirstPageAndEndsThePagingLater) {
  // A count of 0 or less after a next page ends the paging at the page
  // shown, which a refresh still reads again.
  struct Case {
    // An unset count stands for a reply that gives no page count; it must behave like 0.
    std::optional<qint64> firstPages, laterPages;
    qint64 pagesAfterFirst, pagesAfterLater;
  } cases[] = {
      {0, 0, 1, 2},
      {-3, -3, 1, 2},  // a negative count reads as no further page
      {std::nullopt, std::nullopt, 1, 2},
      {3, 3, 3, 3},
      {3, 4000000000LL, 3, 4000000000LL},
  };
  for (const Case &c : cases) {
    SpaceKit<> k;
    FakeClassifyList classify;
    auto vm = make<PictureViewModel>(k, &classify);
    vm->reloadCurrentPage();
    classify.calls[0].done(listing(records("/", 2), 0, c.firstPages), {});
    EXPECT_EQ(vm->pages(), c.pagesAfterFirst);
    // With a count of 1 the next page would not be requested at all, and the later reply could not
    // be tested.
    if (vm->pages() < 2) {
      vm->setPages(2);  // as if the device had said so
    }
    vm->loadNextPage();
    ASSERT_EQ(classify.calls.size(), 2);
    classify.calls[1].done(listing(records("/", 1, "n"), 1, c.laterPages), {});
    // 4000000000 does not fit in 32 bits, so this case also holds the count to 64-bit arithmetic.
    EXPECT_EQ(vm->pages(), c.pagesAfterLater);
    vm->loadNextPage();
    // Page 1 is showing. With a count of 2 there is no page 2 and the calls stay at 2; with a
    // count of 3 or more page 2 is requested and makes it 3.
    ASSERT_EQ(classify.calls.size(), c.pagesAfterLater > 2 ? 3 : 2);
    vm->refresh();
    ASSERT_EQ(classify.calls.size(), c.pagesAfterLater > 2 ? 4 : 3) << "a refresh reads the rows shown";
    // Pages 0 and 1 are shown, so the refresh asks for 2 * 200 = 400 rows. The size follows the
    // pages and not the 3 rows received, and a page 2 still on its way does not add to it.
    EXPECT_EQ(std::make_pair(classify.calls.back().page, classify.calls.back().rows),
              std::make_pair(0LL, 400LL));
  }
}

TEST(CategorySpaceViewModelTest, AStaleReplyChangesNothingAndFailuresAreToldOnTheSpace) {
  SpaceKit<> k;
  FakeClassifyList classify;
  auto vm = make<VideoViewModel>(k, &classify);
  vm->reloadCurrentPage();
  vm->reloadCurrentPage();  // the user re-reads before the first answer
  // The second request is answered first, which makes the first one stale.
  classify.calls[1].done(listing(records("/", 2, "new"), 0, 1), {});
  k.view.take();
  // The late reply to the older request must touch neither the view nor the rows; otherwise the
  // older listing would replace the newer one.
  classify.calls[0].done(listing(records("/", 5, "old"), 0, 1), {});
  EXPECT_TRUE(k.view.log.isEmpty());
  EXPECT_EQ(vm->rows().fileName(0), "new0");
  vm->reloadCurrentPage();
  classify.calls[2].done(std::nullopt, "获取文件列表失败");
  // A failed re-read keeps the two rows from the last good listing.
  EXPECT_EQ(vm->rows().count(), 2);
  // The path bar and the tool bar are rebuilt before the reply is read.
  EXPECT_EQ(k.view.take(), QStringList({"startIndicator", "stopIndicator", "setPathBar 0 [/]", "setToolbar",
                                        "showToast 获取文件列表失败"}));
}

// A failed first listing leaves each of these spaces its tool bar (the
// offline folder's is its only road to the add dialog and the task list).
TEST(SpaceVariantsFailedListingTest, AFailedFirstListingStillShowsTheToolbar) {
  struct Case {
    const char *name;
    // The space and its fake service live only inside this call; the checks afterwards read what
    // remains in the kit's view.
    std::function<void(SpaceKit<> &)> run;  // makes the space, lists and fails
    QStringList toolbar;
  };
  const Case cases[] = {
      {"recycle bin",
       [](SpaceKit<> &k) {
         FakeRecycleList recycle;
         auto vm = make<RecycleViewModel>(k, &recycle);
         vm->reloadCurrentPage();
         recycle.calls[0].done(std::nullopt, "获取文件列表失败");
       },
       {"清空回收站", "还原 dim"}},
      {"fast folders",
       [](SpaceKit<> &k) {
         FakeFastFolders fast;
         auto vm = make<FastFolderViewModel>(k, &fast);
         vm->reloadCurrentPage();
         fast.calls[0](std::nullopt, "获取文件列表失败");
       },
       {"移除 dim"}},
      {"pictures",
       [](SpaceKit<> &k) {
         FakeClassifyList classify;
         auto vm = make<PictureViewModel>(k, &classify);
         vm->reloadCurrentPage();
         classify.calls[0].done(std::nullopt, "获取文件列表失败");
       },
       {"新建", "上传", "下载 dim", "复制 dim", "移动 dim", "删除 dim"}},
      {"offline downloads",
       [](SpaceKit<> &k) {
         OffineViewModel vm(
             SpaceServices{&k.files, &k.session, &k.commands, &k.dialogs, &k.scheduler, &k.executor});
         vm.setView(&k.view);
         vm.reloadCurrentPage();
         // ASSERT_EQ returns from the lambda only, not from the test. It guards the fail(0) below,
         // which needs a listing to fail; this space lists through the ordinary file service
         // rather than one of its own.
         ASSERT_EQ(k.files.lists.size(), 1);
         k.files.fail(0, "获取文件列表失败");
       },
       {"新建下载任务", "任务列表"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SpaceKit<> k;
    c.run(k);
    const QStringList log = k.view.take();
    // One tool bar per failed listing: none would leave the space without buttons, and a second
    // would be a needless rebuild.
    EXPECT_EQ(log.filter("setToolbar").size(), 1) << log.join(", ").toStdString();
    EXPECT_EQ(buttons(k.view.toolbar), c.toolbar);
    EXPECT_TRUE(log.last().contains("获取文件列表失败")) << "told after the bars";
  }
}

// A change of a device folder is read again by the spaces that show that
// folder; a category space lists one kind of file from every folder, and its
// "/" is not the device's root folder: it is not read again.
TEST(CategorySpaceViewModelTest, ADeviceFolderChangeReReadsNoCategory) {
  SpaceKit<> k(QStringLiteral("/"));
  FakeClassifyList classify;
  // The pictures get a view of their own, because the kit's view already serves the kit's own
  // space.
  RecordingSpaceView view;
  // Built by hand because make() passes no event source, and without one this space could not
  // react to the signal whatever its rule is.
  PictureViewModel pictures(SpaceServices{&k.files, &k.session, &k.commands, &k.dialogs, &k.scheduler,
                                          &k.executor, &k.settings, nullptr, &k.events},
                            &classify);
  pictures.setView(&view);
  pictures.reloadCurrentPage();
  ASSERT_EQ(classify.calls.size(), 1);
  classify.calls[0].done(listing(records("/", 2, "a"), 0, 1), {});
  k.open(2);  // the user's own space at the device's root
  // Counted after the root has been opened, so only the listing caused by the signal adds to it.
  const qsizetype folderLists = k.files.lists.size();
  emit k.events.deviceFolderChanged(QStringLiteral("/"));
  // The re-read waits for this delay on the kit's scheduler, so the test moves that clock forward
  // instead of sleeping.
  k.scheduler.advance(PrivateSpaceViewModel::kFolderChangeDelayMs);
  EXPECT_EQ(k.files.lists.size(), folderLists + 1) << "the root folder is read again";
  EXPECT_EQ(classify.calls.size(), 1) << "the pictures are not";
}

// ---- Recycle bin ------------------------------------------------------------------------

class RecycleViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { vm = make<RecycleViewModel>(k, &recycle); }
  // Brings the bin to a listed root with n entries named f0, f1 and so on, as page 0 of 1, then
  // empties the view's log so that a test sees only its own effects.
  void openRoot(int n) {
    vm->reloadCurrentPage();
    recycle.calls.last().done(listing(records("/.recycle", n), 0, 1), {});
    k.view.take();
  }
  SpaceKit<> k;
  FakeRecycleList recycle;
  // Declared last and so destroyed first, while the kit and the fake service it points to still
  // exist.
  std::unique_ptr<RecycleViewModel> vm;
};

TEST_F(RecycleViewModelTest, TheRootAsksTheSevenFoldersInOnePagedRequest) {
  EXPECT_EQ(vm->currentPath(), "/.recycle/");
  vm->reloadCurrentPage();
  ASSERT_EQ(recycle.calls.size(), 1);
  // Names, order and trailing slashes are compared exactly as they are sent.
  EXPECT_EQ(recycle.calls[0].folders,
            QStringList({"/.recycle", "public/.recycle/", "/sata/download/.recycle", "/sata/owapp/.recycle/",
                         "/sata/OWDownload/.recycle/", "/sata/download/.recycle/.samba/",
                         "/sata/OWDownload/.recycle/.samba/"}));
  EXPECT_EQ(std::make_pair(recycle.calls[0].page, recycle.calls[0].rows), std::make_pair(0LL, 200LL));
  recycle.calls[0].done(listing(records("/.recycle", 200), 0, 2), {});
  vm->loadNextPage();
  EXPECT_EQ(std::make_pair(recycle.calls[1].page, recycle.calls[1].rows), std::make_pair(1LL, 200LL));
  recycle.calls[1].done(listing(records("/.recycle", 3, "n"), 1, 0), {});
  EXPECT_EQ(vm->pages(), 2) << "a count of 0 after a next page ends the paging at the page shown";
  // Below the root the entries are ordinary folders.
  vm->enterFolderWithFileInfo(*record("/.recycle", "old", "dir"));
  ASSERT_EQ(k.files.lists.size(), 1);
  EXPECT_EQ(k.files.describe(0), "list /.recycle/old 0 200");
  // Still the two root requests: the folder was listed through the file service and not through
  // the recycle list.
  EXPECT_EQ(recycle.calls.size(), 2);
}

TEST_F(RecycleViewModelTest, ToolbarMenuAndTheirCommands) {
  openRoot(3);
  vm->reloadToolBar();
  EXPECT_EQ(buttons(k.view.toolbar), QStringList({"清空回收站", "还原 dim"}));
  EXPECT_EQ(k.view.toolbar.buttons[0].width, 122);
  EXPECT_EQ(k.view.toolbar.buttons[1].iconName(), "icon_retry");
  // With nothing selected the menu offers Refresh alone.
  EXPECT_EQ(vm->getContextMenu().actions(), QList<SpaceAction>{A::Refresh});

  vm->selectRow(0);
  // The restore button lights up without a reloadToolBar() call, since selecting a row rebuilds
  // the tool bar by itself.
  EXPECT_EQ(buttons(k.view.toolbar), QStringList({"清空回收站", "还原"}));
  EXPECT_EQ(vm->getContextMenu().actions(), (QList<SpaceAction>{A::Refresh, A::Separator, A::RecoverRecycle,
                                                                A::Delete, A::Separator, A::Attributes}));
  // selectRow() adds to the selection, so rows 0 and 2 are now both selected and Attributes, which
  // is for a single entry, leaves the menu.
  vm->selectRow(2);
  EXPECT_EQ(vm->getContextMenu().actions(),
            (QList<SpaceAction>{A::Refresh, A::Separator, A::RecoverRecycle, A::Delete}));
  // Restore takes every selected entry; the tags reach the commands.
  EXPECT_TRUE(vm->performTag(2014));
  EXPECT_TRUE(vm->performTag(2013));
  EXPECT_TRUE(vm->perform(A::RecoverRecycle));
  EXPECT_EQ(k.commands.calls, QStringList({"restoreRecycleFiles /.recycle/f0,/.recycle/f2", "cleanRecycle",
                                           "restoreRecycleFiles /.recycle/f0,/.recycle/f2"}));
}

TEST_F(RecycleViewModelTest, EmptyingAndRestoringFollowWhatIsShown) {
  struct Case {
    const char *name;
    int rows;
    // When set, the test enters a folder of the bin and the row count is not used: the root gets
    // the single entry d0 and the folder itself is empty.
    bool deeper;
    QList<int> selected;
    SpaceAction action;
    QStringList calls;
  } cases[] = {
      {"an empty bin at the root is not emptied", 0, false, {}, A::CleanRecycle, {}},
      {"a bin with entries asks", 2, false, {}, A::CleanRecycle, {"cleanRecycle"}},
      {"an empty folder below the root still asks", 0, true, {}, A::CleanRecycle, {"cleanRecycle"}},
      {"nothing selected restores nothing", 2, false, {}, A::RecoverRecycle, {}},
      {"two selected restore two",
       3,
       false,
       {0, 1},
       A::RecoverRecycle,
       {"restoreRecycleFiles /.recycle/f0,/.recycle/f1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SpaceKit<> kit;
    FakeRecycleList list;
    auto bin = make<RecycleViewModel>(kit, &list);
    bin->reloadCurrentPage();
    list.calls.last().done(listing(records("/.recycle", c.deeper ? 1 : c.rows, c.deeper ? "d" : "f"), 0, 1),
                           {});
    if (c.deeper) {
      bin->enterFolderWithFileInfo(*record("/.recycle", "d0", "dir"));
      // The folder's listing is answered with no rows, so the emptying below runs with nothing on
      // screen and yet has to ask, because the root may still hold entries.
      kit.files.reply(0, listing({}, 0, 1));
    }
    for (int row : c.selected) bin->selectRow(row);
    bin->perform(c.action);
    EXPECT_EQ(kit.commands.calls, c.calls);
  }
}

TEST_F(RecycleViewModelTest, ARecycledFileIsNeverOpenedAndARecycledFolderIsEntered) {
  vm->reloadCurrentPage();
  FileRecords rows{record("/.recycle", "old", "dir"), record("/.recycle", "a.jpg", "file")};
  recycle.calls[0].done(listing(rows, 0, 1), {});
  vm->selectRow(1);
  // The action is reported as handled although nothing opens; the check below makes sure that no
  // command was sent.
  EXPECT_TRUE(vm->perform(A::Open));
  vm->openFileWithFileInfo(rows[1]);
  EXPECT_TRUE(k.commands.calls.isEmpty()) << k.commands.calls.join(", ").toStdString();
  // Row 1 would otherwise stay selected next to row 0, and Open is meant for a single entry.
  vm->clearSelection();
  vm->selectRow(0);
  vm->perform(A::Open);
  ASSERT_EQ(k.files.lists.size(), 1);
  EXPECT_EQ(k.files.describe(0), "list /.recycle/old 0 200");
}

// ---- Fast folders -------------------------------------------------------------------------

class FastFolderViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { vm = make<FastFolderViewModel>(k, &fast); }
  SpaceKit<> k;
  FakeFastFolders fast;
  std::unique_ptr<FastFolderViewModel> vm;
};

TEST_F(FastFolderViewModelTest, TheRootIsReadWholeWithoutPaging) {
  EXPECT_EQ(vm->currentPath(), "fastfolder");
  vm->reloadCurrentPage();
  ASSERT_EQ(fast.calls.size(), 1);
  // The reply carries only the records and a text. There is no page count, which is why the root
  // counts as complete.
  fast.calls[0](records("/", 3, "pin"), "获取文件列表成功");
  EXPECT_EQ(vm->rows().count(), 3);
  vm->loadNextPage();
  vm->setPages(9);  // whatever a count says, the root has no next page
  vm->loadNextPage();
  EXPECT_EQ(fast.calls.size(), 1);
  EXPECT_TRUE(k.files.lists.isEmpty());
  // A failure keeps the list and is told on the space; an empty reply shows the empty view.
  vm->reloadCurrentPage();
  // Empties the log so that the toast found below can only come from this failure.
  k.view.take();
  fast.calls[1](std::nullopt, "获取文件列表失败");
  EXPECT_EQ(vm->rows().count(), 3);
  EXPECT_TRUE(k.view.log.contains("showToast 获取文件列表失败"));
  vm->reloadCurrentPage();
  // An empty list is an answer and replaces the rows, unlike the unset value above, which reports
  // a failure and keeps them.
  fast.calls[2](FileRecords{}, {});
  EXPECT_TRUE(k.view.log.contains("setEmptyVisible 1"));
  // Inside a pinned folder: the folder listing and its paging.
  vm->enterFolderWithFileInfo(*record("/", "docs", "dir"));
  ASSERT_EQ(k.files.lists.size(), 1);
  EXPECT_EQ(k.files.describe(0), "list /docs 0 200");
  k.answer(records("/docs", 200), 0, 2);
  vm->loadNextPage();
  // Paging depends on the level: the count of 2 is followed here, while the 9 set at the root was
  // ignored.
  EXPECT_EQ(k.files.describe(1), "list /docs 1 200");
}

TEST_F(FastFolderViewModelTest, ToolbarOnOneRowAndTheMenuNeverPinsAgain) {
  vm->reloadCurrentPage();
  FileRecords pins = records("/", 3, "pin");
  // A starred row makes the menu offer Unstar in place of Star, which is checked on row 1 further
  // down.
  pins[1]->star = 1;
  fast.calls[0](pins, {});
  // Remove works on exactly one row, so the button is dim both with no selection and with two
  // rows.
  struct Case {
    QList<int> selected;
    QStringList toolbar;
  } cases[] = {{{}, {"移除 dim"}}, {{0}, {"移除"}}, {{0, 2}, {"移除 dim"}}};
  for (const Case &c : cases) {
    vm->clearSelection();
    for (int row : c.selected) vm->selectRow(row);
    vm->reloadToolBar();
    EXPECT_EQ(buttons(k.view.toolbar), c.toolbar);
    EXPECT_EQ(k.view.toolbar.buttons[0].tag, 2026);
    EXPECT_FALSE(vm->getContextMenu().contains(A::FastFolder));
  }
  // "移除" is the space's service action: the model hands it on.
  EXPECT_FALSE(vm->performTag(2026));
  vm->clearSelection();
  vm->selectRow(1);
  const MenuSpec menu = vm->getContextMenu();
  EXPECT_TRUE(menu.contains(A::Unstar));
  EXPECT_FALSE(menu.contains(A::Star));
  vm->enterFolderWithFileInfo(*record("/", "pin0", "dir"));
  k.answer(records("/pin0", 1), 0, 1);
  // Inside a pinned folder the root's single button gives way to the ordinary tool bar of a
  // folder.
  EXPECT_EQ(buttons(k.view.toolbar),
            QStringList({"新建", "上传", "下载 dim", "复制 dim", "移动 dim", "删除 dim"}));
}

// ---- External disks ------------------------------------------------------------------------

QJsonValue diskList(const QStringList &names) {
  // Gives each name a folder directly below /sata/usbdisk/, so the expected paths can be read off
  // the names: "a" becomes /sata/usbdisk/a.
  QJsonArray disks;
  for (const QString &name : names)
    disks.append(QJsonObject{{"name", name}, {"dir", "/sata/usbdisk/" + name}, {"dev", "sdb1"}});
  return disks;
}

class USBViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { vm = make<USBViewModel>(k, &disks); }
  void family(bool p7) { k.session.p7Family = p7; }
  // Answers the disk list, so it fits only a session outside the P7 family; that family sends a
  // probe instead. The log is emptied afterwards.
  void openDisks(const QStringList &names) {
    vm->reloadCurrentPage();
    disks.lists.last()(diskList(names), {});
    k.view.take();
  }
  SpaceKit<> k;
  FakeUsbDisks disks;
  std::unique_ptr<USBViewModel> vm;
};

TEST_F(USBViewModelTest, RootsByDeviceFamily) {
  struct Case {
    const char *name;
    bool p7;
    // Unset means that the probe failed, while an empty list is a good answer from an unused
    // storage disk. The first gives no rows at all, the second still gives the USB row.
    std::optional<FileRecords> probe;  // the storage disk's entries (P7)
    std::optional<QJsonValue> list;    // the disk list (others)
    QStringList names, paths;
  } cases[] = {
      {"P7, empty storage disk", true, FileRecords{}, {}, {"USB"}, {"/sata/usbdisk/"}},
      {"P7, storage disk in use",
       true,
       records("/sata/storagedisk", 1),
       {},
       {"USB", "外挂盘"},
       {"/sata/usbdisk/", "/sata/storagedisk/"}},
      {"P7, failed probe", true, std::nullopt, {}, {}, {}},
      {"other, three disks",
       false,
       {},
       diskList({"a", "b", "c"}),
       {"a", "b", "c"},
       {"/sata/usbdisk/a", "/sata/usbdisk/b", "/sata/usbdisk/c"}},
      {"other, failed list", false, {}, std::nullopt, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SpaceKit<> kit;
    kit.session.p7Family = c.p7;
    FakeUsbDisks service;
    auto usb = make<USBViewModel>(kit, &service);
    EXPECT_EQ(usb->currentPath(), "/sata/usbdisk");
    // The rows are stamped with the time of the listing. Taking the clock before and after
    // brackets that value without relying on an exact second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    usb->reloadCurrentPage();
    // Exactly one kind of request goes out per family: the probe for P7, the disk list for the
    // others.
    ASSERT_EQ(service.probes.size(), c.p7 ? 1 : 0);
    ASSERT_EQ(service.lists.size(), c.p7 ? 0 : 1);
    if (c.p7)
      service.probes[0](c.probe, "x");
    else
      service.lists[0](c.list, "x");
    QStringList names, paths;
    for (int i = 0; i < usb->rows().count(); ++i) {
      names << usb->rows().fileName(i);
      paths << usb->rows().fullName(i);
      EXPECT_EQ(usb->rows().fileType(i), "dir");
      EXPECT_GE(usb->rows().at(i).time, before);
      EXPECT_LE(usb->rows().at(i).time, QDateTime::currentSecsSinceEpoch());
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(paths, c.paths);
    // Both failures come with the text "x", which must not reach the user.
    EXPECT_TRUE(kit.view.only("showToast").isEmpty()) << "a failed root listing says nothing";
    EXPECT_TRUE(kit.files.lists.isEmpty());
  }
}

TEST_F(USBViewModelTest, ToolbarPerLevelAdministratorAndRight) {
  struct Case {
    const char *name;
    bool p7;
    QStringList path;  // the folders entered from the root
    // In these cases 1 allows changes and 0 only reading, which dims new, upload and delete. The
    // right applies to the USB disks alone: inside the storage disk even -1 leaves the full tool
    // bar.
    qint64 usbPerm;
    bool admin;
    int selected;
    QStringList toolbar;
    // Follows the level and not the right: names can be edited inside a disk, but neither at the
    // root nor on the two P7 levels below it, whose rows are disks.
    bool editable;
  } cases[] = {
      {"other root, admin", false, {}, 1, true, 0, {"弹出 dim"}, false},
      {"other root, admin, one disk", false, {}, 1, true, 1, {"弹出"}, false},
      {"other root, admin, two disks", false, {}, 1, true, 2, {"弹出 dim"}, false},
      {"other root, not admin", false, {}, 1, false, 1, {}, false},
      {"inside a disk, full right",
       false,
       {"/sata/usbdisk/a"},
       1,
       true,
       0,
       {"新建", "上传", "下载 dim", "复制 dim", "删除 dim"},
       true},
      {"inside a disk, read only",
       false,
       {"/sata/usbdisk/a"},
       0,
       true,
       1,
       {"新建 dim", "上传 dim", "下载", "复制", "删除 dim"},
       true},
      {"P7 root", true, {}, 1, true, 1, {}, false},
      {"P7 USB level", true, {"/sata/usbdisk/"}, 1, true, 1, {"弹出"}, false},
      {"P7 storage level", true, {"/sata/storagedisk/"}, 0, true, 1, {}, false},
      {"P7 inside the storage disk",
       true,
       {"/sata/storagedisk/", "/sata/storagedisk/x"},
       -1,
       false,
       0,
       {"新建", "上传", "下载 dim", "复制 dim", "删除 dim"},
       true},
      {"P7 inside a USB disk",
       true,
       {"/sata/usbdisk/", "/sata/usbdisk/a"},
       0,
       true,
       0,
       {"新建 dim", "上传 dim", "下载 dim", "复制 dim", "删除 dim"},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SpaceKit<> kit;
    kit.session.p7Family = c.p7;
    kit.session.storedUsbPerm = c.usbPerm;
    kit.session.admin = c.admin;
    FakeUsbDisks service;
    auto usb = make<USBViewModel>(kit, &service);
    for (const QString &folder : c.path) {
      auto entry = record("/", "x", "dir");
      // The path is set directly because the P7 levels are recognised with their trailing slash,
      // as in "/sata/usbdisk/".
      entry->fullName = folder;
      usb->enterFolderWithFileInfo(*entry);
    }
    if (c.path.isEmpty()) {
      usb->reloadCurrentPage();
      if (c.p7)
        service.probes[0](records("/sata/storagedisk", 1), {});
      else
        service.lists[0](diskList({"a", "b"}), {});
    } else {
      // Only one listing is answered, after the last folder has been entered; a P7 path passes its
      // first level without waiting for rows.
      kit.answer(records(c.path.last(), 2), 0, 1);
    }
    // Selects from the top. The listings here hold two rows, which is enough for the largest
    // selection in the table.
    for (int row = 0; row < c.selected; ++row) usb->selectRow(row);
    usb->reloadToolBar();
    EXPECT_EQ(buttons(kit.view.toolbar), c.toolbar);
    EXPECT_EQ(usb->isCanEditName(), c.editable);
  }
}

TEST_F(USBViewModelTest, MenuPerRightAndCount) {
  struct Case {
    const char *name;
    bool inside;
    // Here 1 is the full right, 0 is read only and -1 is no right. Download and Copy remain in all
    // three, while Rename and Delete need the full right.
    qint64 usbPerm;
    // Open, Rename and Attributes act on a single entry and drop out when two are selected.
    int selected;
    QList<SpaceAction> menu;
  } cases[] = {
      {"root, a disk selected", false, 1, 1, {A::Refresh}},
      {"inside, nothing selected", true, 1, 0, {A::Refresh}},
      {"inside, full, one",
       true,
       1,
       1,
       {A::Refresh, A::Separator, A::Open, A::Download, A::Separator, A::Copy, A::Rename, A::Delete,
        A::Separator, A::Attributes}},
      {"inside, full, two",
       true,
       1,
       2,
       {A::Refresh, A::Separator, A::Download, A::Separator, A::Copy, A::Delete}},
      {"inside, read only, one",
       true,
       0,
       1,
       {A::Refresh, A::Separator, A::Open, A::Download, A::Separator, A::Copy, A::Separator, A::Attributes}},
      {"inside, no right, two", true, -1, 2, {A::Refresh, A::Separator, A::Download, A::Separator, A::Copy}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SpaceKit<> kit;
    kit.session.storedUsbPerm = c.usbPerm;
    FakeUsbDisks service;
    auto usb = make<USBViewModel>(kit, &service);
    if (c.inside) {
      usb->enterFolderWithFileInfo(*record("/sata/usbdisk", "a", "dir"));
      kit.answer(records("/sata/usbdisk/a", 3), 0, 1);
    } else {
      usb->reloadCurrentPage();
      // The root menu stays at Refresh even with a disk selected, since ejecting is offered by the
      // tool bar only.
      service.lists[0](diskList({"a", "b"}), {});
    }
    for (int row = 0; row < c.selected; ++row) usb->selectRow(row);
    EXPECT_EQ(usb->getContextMenu().actions(), c.menu);
  }
}

TEST_F(USBViewModelTest, EjectAsksForTheOneSelectedDiskAndReportsByOutcome) {
  openDisks({"U盘", "backup"});
  // Nothing, or two disks, selected: no question.
  vm->doUpUSB();
  vm->selectRow(0);
  vm->selectRow(1);
  // The tag is reported as handled even though two disks are selected and no question follows.
  EXPECT_TRUE(vm->performTag(2018));
  EXPECT_TRUE(k.dialogs.calls.isEmpty());
  vm->clearSelection();
  vm->selectRow(0);
  vm->performTag(2018);
  // One question in all confirms that the two attempts above asked nothing.
  ASSERT_EQ(k.dialogs.calls.size(), 1);
  EXPECT_EQ(k.dialogs.calls[0],
            "confirm 是否确认弹出 确认U盘无读写操作! \n是否立即弹出? cancel:1 anchored:1");
  // The recording dialog only notes the question and does not answer it, so the eject request has
  // to wait.
  EXPECT_TRUE(disks.ejects.isEmpty()) << "nothing before the answer";
}

TEST_F(USBViewModelTest, EjectOutcomes) {
  struct Case {
    int code;
    EjectOutcome outcome;
    // Grouped by kind and not by time: the stop entries come first, then the start entries, then
    // the toasts, as the test puts them together below.
    QStringList after;  // what the view shows after the reply
    // Includes the listing that opens the root. A successful eject reads the disks again, which
    // makes 1 + 1 = 2; the other outcomes leave it at 1.
    int listings;       // root listings in all
  } cases[] = {
      {IDialogs::kCancel, EjectOutcome::Ejected, {}, 1},
      {IDialogs::kOk, EjectOutcome::Ejected, {"stopIndicator", "startIndicator"}, 2},
      {IDialogs::kOk,
       EjectOutcome::Refused,
       {"stopIndicator", "showToast " + USBViewModel::kEjectBusyText},
       1},
      {IDialogs::kOk, EjectOutcome::NoAnswer, {"stopIndicator", "showToast 弹出失败-1001"}, 1},
  };
  for (const Case &c : cases) {
    // Answers inside confirm(), before it returns, so the eject code is also run with a callback
    // that arrives while it is still asking. The base class gets an empty callback and only
    // records the question.
    struct AnsweringDialogs : RecordingSpaceDialogs {
      int code = 0;
      bool confirm(QObject *a, const ConfirmRequest &r, std::function<void(int)> done) override {
        RecordingSpaceDialogs::confirm(a, r, {});
        done(code);
        return true;
      }
    } dialogs;
    dialogs.code = c.code;
    SpaceKit<> kit;
    FakeUsbDisks service;
    // Built without make(), which would pass the kit's dialogs instead of the answering ones.
    auto usb = std::make_unique<USBViewModel>(
        SpaceServices{&kit.files, &kit.session, &kit.commands, &dialogs, &kit.scheduler, &kit.executor},
        &service);
    usb->setView(&kit.view);
    usb->reloadCurrentPage();
    service.lists[0](diskList({"a"}), {});
    usb->selectRow(0);
    usb->doUpUSB();
    if (c.code != IDialogs::kOk) {
      EXPECT_TRUE(service.ejects.isEmpty());
      // After a cancel there is no eject request whose reply could be played, so the case ends
      // here.
      continue;
    }
    ASSERT_EQ(service.ejects.size(), 1);
    EXPECT_EQ(service.ejects[0].first, "/sata/usbdisk/a");
    // Removes the entries from opening and selecting, so that what follows comes from the reply
    // alone.
    kit.view.take();
    // Every outcome is given the same text, but only NoAnswer shows it; a refusal shows the fixed
    // busy text and a success shows none.
    service.ejects[0].second(c.outcome, "弹出失败-1001");
    QStringList shown =
        kit.view.only("stopIndicator") + kit.view.only("startIndicator") + kit.view.only("showToast");
    EXPECT_EQ(shown, c.after);
    EXPECT_EQ(service.lists.size(), c.listings);
  }
}

// ---- Disk records ---------------------------------------------------------------------------

TEST(USBListModelTest, DecodesTolerantlyAndSkipsWhatCannotBeShown) {
  // Ten entries: four are not objects and are skipped by listOf(), which leaves 6. Of those,
  // rowsOf() also drops the names with a slash or a tab and the entries without a usable name or
  // folder, which leaves 2 rows.
  const QByteArray reply = R"([
    {"name": "U盘", "dir": "/sata/usbdisk/sdb1"},
    {"name": "b", "dir": "/sata/usbdisk/b", "dev": "sdc1", "type": "ntfs", "isSelect": true,
     "vfs": {"bfree": 5, "blocks": 10, "bsize": 4096, "extra": "kept"}, "unknown": [1, 2]},
    "not an object", 7, null, [],
    {"name": "a/b", "dir": "/sata/usbdisk/x"},
    {"name": "tab\there", "dir": "/sata/usbdisk/y"},
    {"name": "nodir"},
    {"name": 12, "dir": 13, "dev": {}, "isSelect": "yes", "vfs": "none"}
  ])";
  const QJsonValue data = QJsonDocument::fromJson(reply).array();
  const QList<USBListModel> disks = USBListModel::listOf(data);
  ASSERT_EQ(disks.size(), 6);
  EXPECT_EQ(disks[0].name, "U盘");
  // Keys that are missing read as empty, so a disk that reports only a name and a folder is still
  // shown.
  EXPECT_EQ(disks[0].dev, "");
  EXPECT_EQ(disks[0].type, "");
  EXPECT_TRUE(disks[0].vfs.isEmpty());
  EXPECT_FALSE(disks[0].isSelect);
  EXPECT_TRUE(disks[1].isSelect);
  EXPECT_EQ(disks[1].vfs.value("extra").toString(), "kept") << "vfs is kept as it came";
  const USBVfsModel vfs = USBVfsModel::fromJson(disks[1].vfs);
  // frsize and bavail are not in the reply and read 0.
  EXPECT_EQ(std::make_tuple(vfs.bfree, vfs.blocks, vfs.bsize, vfs.frsize, vfs.bavail),
            std::make_tuple(5LL, 10LL, 4096LL, 0LL, 0LL));
  // Index 5 is the last entry, where each key has the wrong type: the number 12 is not turned into
  // the text "12".
  EXPECT_EQ(disks[5].name, "") << "a key of another type keeps its default";
  // Every figure is a whole 64-bit integer, read from the reply's text
  // without passing through a double; one beyond 64 bits reads 0.
  const USBVfsModel whole = USBVfsModel::fromJson(
      QJsonDocument::fromJson(R"({"bfree": 9007199254740993, "blocks": 9223372036854775807,
                                  "bsize": -9223372036854775808, "frsize": 1e300, "bavail": 2.5})")
          .object());
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a detour through
  // one would give ...992. The two limits of the 64-bit range survive as well, 1e300 becomes 0 and
  // 2.5 loses its fraction.
  EXPECT_EQ(std::make_tuple(whole.bfree, whole.blocks, whole.bsize, whole.frsize, whole.bavail),
            std::make_tuple(9007199254740993LL, std::numeric_limits<qint64>::max(),
                            std::numeric_limits<qint64>::min(), 0LL, 2LL));
  EXPECT_FALSE(disks[5].isSelect);

  // The second argument is the time stamped on the rows, since the reply has none for the disks.
  const FileRecords rows = USBListModel::rowsOf(data, 1700000000);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->fileName, "U盘");
  EXPECT_EQ(rows[0]->fullName, "/sata/usbdisk/sdb1");
  EXPECT_EQ(rows[1]->fileTime, 1700000000);
  EXPECT_TRUE(USBListModel::rowsOf(QJsonArray(), 1).isEmpty());
  // An object in place of the list gives no rows, the same as an empty list.
  EXPECT_TRUE(USBListModel::rowsOf(QJsonObject{{"files", 1}}, 1).isEmpty());
}

}  // namespace
