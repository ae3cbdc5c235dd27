// The favourites, app-download and documents view models, and the folder
// picker's tree node.
#include "common/DRVGlobalInfo.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/spaceview/CategorySpaceViewModel.h"
#include "ui/model/spaceview/DirectoryTreeNodeModel.h"
#include "ui/model/spaceview/OWDownloadViewModel.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/model/spaceview/StarViewModel.h"

#include "../space/SpaceTestKit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

// Holds each request instead of answering it, so a test decides when the reply arrives and whether
// it is a listing or a failure. To reply, call done on the stored Call with a JSON object, or with
// nullopt and a message. Calls are not removed, so the second request is calls[1] even after the
// first was answered.
struct FakeStars : IStarListService {
  struct Call {
    qint64 page, rows;
    SpaceDataCompletion done;
  };
  void starList(qint64 page, qint64 rows, SpaceDataCompletion done) override {
    calls.append({page, rows, std::move(done)});
  }
  QList<Call> calls;
};

// Notes the address and reports success, so no real browser is started.
struct RecordingOpener : IUrlOpener {
  bool openUrl(const QUrl &url) override {
    opened.append(url);
    return true;
  }
  QList<QUrl> opened;
};

// The size is a QJsonValue so that a test can pass text where a number is expected. An empty type
// leaves the key out of the entry altogether.
QJsonObject starEntry(const QString &name, const QString &path, const QJsonValue &size,
                      const QString &type = {}) {
  QJsonObject e{{"name", name}, {"path", path}, {"size", size}, {"time", 1700000000}};
  if (!type.isEmpty()) e.insert("type", type);
  return e;
}

class StarViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm = std::make_unique<StarViewModel>(
        SpaceServices{&k.files, &k.session, &k.commands, &k.dialogs, &k.scheduler, &k.executor}, &stars);
    vm->setView(&k.view);
  }
  // Keep vm declared last. Members are destroyed in reverse order, so the model goes first, while
  // the fakes whose raw addresses it was given are still alive.
  SpaceKit<> k;
  FakeStars stars;
  std::unique_ptr<StarViewModel> vm;
};

TEST_F(StarViewModelTest, TheRootListsFavouritesInOnePageThatNeverGrows) {
  vm->reloadCurrentPage();
  ASSERT_EQ(stars.calls.size(), 1);
  EXPECT_EQ(stars.calls[0].page, 0);
  EXPECT_EQ(stars.calls[0].rows, 200);
  QJsonArray files;
  // These 200 entries fill the requested page exactly, and the odd one below makes 201 rows. Even
  // a reply larger than the page size must leave pages() at 1.
  for (int i = 0; i < 200; ++i)
    files.append(starEntry(QString("收藏%1.txt").arg(i), QString("/a/收藏%1.txt").arg(i), 10));
  // An entry without a numeric size is kept.
  files.append(starEntry("odd", "/a/odd", "big", "dir"));
  stars.calls[0].done(QJsonObject{{"files", files}}, {});
  ASSERT_EQ(vm->rows().count(), 201);
  EXPECT_TRUE(vm->rows().isStarred(0));
  EXPECT_EQ(vm->rows().fullName(200), "/a/odd");
  EXPECT_TRUE(vm->rows().isFolderLike(200));
  EXPECT_EQ(vm->pages(), 1);
  // A full page could suggest that more follows, but the call count stays at 1: the root sends no
  // further request.
  vm->loadNextPage();
  EXPECT_EQ(stars.calls.size(), 1);
  EXPECT_TRUE(k.files.lists.isEmpty());
}

TEST_F(StarViewModelTest, FoldersBelowTheRootListAsFoldersAndLateRootRepliesAreDropped) {
  vm->reloadCurrentPage();
  // The completion is copied out so that it can run after the folder has been entered, as a slow
  // reply would.
  auto late = stars.calls[0].done;
  vm->enterFolderWithFileInfo(*spacefakes::record("/a", "相册", "dir"));
  ASSERT_EQ(k.files.lists.size(), 1);
  EXPECT_EQ(k.files.lists[0].path, "/a/相册");
  // The root's single entry must not show up in the folder, so the count stays 0 until the
  // folder's own reply brings its 3 rows.
  late(QJsonObject{{"files", QJsonArray{starEntry("x", "/x", 1)}}}, {});
  EXPECT_EQ(vm->rows().count(), 0);
  k.files.reply(0, spacefakes::listing(spacefakes::records("/a/相册", 3), 0, 1));
  EXPECT_EQ(vm->rows().count(), 3);
}

TEST_F(StarViewModelTest, AFailedRootListingKeepsTheRowsAndShowsTheMessage) {
  vm->reloadCurrentPage();
  stars.calls[0].done(QJsonObject{{"files", QJsonArray{starEntry("x", "/x", 1)}}}, {});
  // This reload sends a second request. Its failure must leave the one row from the first reply in
  // place, so rows may not be cleared when a reload starts or fails.
  vm->reloadCurrentPage();
  stars.calls[1].done(std::nullopt, "网络错误");
  EXPECT_EQ(vm->rows().count(), 1);
  EXPECT_TRUE(k.view.log.contains("showToast 网络错误"));
}

TEST_F(StarViewModelTest, SeveralFavouritesGetTheFavouritesMenuAndTheirNamesComeBackAfterTheMenu) {
  vm->reloadCurrentPage();
  stars.calls[0].done(QJsonObject{{"files", QJsonArray{starEntry("相册", "/a/相册", 0, "dir"),
                                                       starEntry("合同.pdf", "/b/合同.pdf", 9)}}},
                      {});
  // With nothing selected, the menu offers only Refresh.
  EXPECT_EQ(vm->getContextMenu().actions(), QList<SpaceAction>{SpaceAction::Refresh});
  vm->reloadSelectedStatus({0, 1});
  // Empties the log, so that the next take() returns just what building the menu caused.
  k.view.take();
  const MenuSpec menu = vm->getContextMenu();
  // A file among the rows: no fast folder; every root entry is a favourite.
  EXPECT_EQ(
      menu.actions(),
      (QList<SpaceAction>{SpaceAction::Refresh, SpaceAction::Separator, SpaceAction::Download,
                          SpaceAction::Separator, SpaceAction::Copy, SpaceAction::Move, SpaceAction::Delete,
                          SpaceAction::Separator, SpaceAction::Share, SpaceAction::Unstar}));
  // Building the menu has a side effect: it makes the names of both selected rows non-editable. A
  // timer undoes this after 1499 + 1 = 1500 on the fake scheduler, and the two advances pin that
  // limit from both sides.
  EXPECT_EQ(k.view.take(), QStringList({"setNameEditable 0 0", "setNameEditable 1 0"}));
  k.scheduler.advance(1499);
  EXPECT_TRUE(k.view.log.isEmpty());
  k.scheduler.advance(1);
  EXPECT_EQ(k.view.take(), QStringList({"setNameEditable 0 1", "setNameEditable 1 1"}));
  // With the folder in row 0 selected alone, FastFolder and Rename appear. Both were absent from
  // the menu for the folder and file together.
  vm->reloadSelectedStatus({0});
  EXPECT_TRUE(vm->getContextMenu().contains(SpaceAction::FastFolder));
  EXPECT_TRUE(vm->getContextMenu().contains(SpaceAction::Rename));
}

TEST_F(StarViewModelTest, TheToolbarIsTheFavouritesSetAtEveryLevel) {
  vm->reloadCurrentPage();
  stars.calls[0].done(QJsonObject{{"files", QJsonArray{starEntry("x", "/x", 1)}}}, {});
  vm->selectRow(0);
  // Tags act on the selected rows: 2004 copies, 2001 downloads and 2000 deletes.
  vm->performTag(2004);
  EXPECT_EQ(k.commands.calls, QStringList({"copyFiles /x"}));
  vm->performTag(2001);
  vm->performTag(2000);
  // mid(1) skips the copy that was already checked above.
  EXPECT_EQ(k.commands.calls.mid(1), QStringList({"downloadFiles /x", "deleteFiles /x"}));
}

class OWDownloadViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserInfo user;
    // The space, "&" and "=" are there on purpose: pasted unencoded into a query, this value would
    // split into sn and a second key x.
    user.setSn(QStringLiteral("SN 01&x=1"));
    user.setDeviceMac(QStringLiteral("aa:bb:cc:dd:ee:ff"));
    DRVGlobalInfo::setGlobalUserInfo(user);
    vm = std::make_unique<OWDownloadViewModel>(SpaceServices{&k.files, &k.session, &k.commands, &k.dialogs,
                                                             &k.scheduler, &k.executor, nullptr, &facts},
                                               &opener,
                                               QUrl("https://support.example.com/remote?from=client"));
    vm->setView(&k.view);
  }
  // The user info is global, so without this reset the device record would leak into later tests.
  void TearDown() override { DRVGlobalInfo::reset(); }
  SpaceKit<> k;
  NetworkSessionFacts facts;  // the session core's
  RecordingOpener opener;
  std::unique_ptr<OWDownloadViewModel> vm;
};

TEST_F(OWDownloadViewModelTest, ListsTheCompletedDownloadsFolder) {
  vm->reloadCurrentPage();
  ASSERT_EQ(k.files.lists.size(), 1);
  EXPECT_EQ(k.files.lists[0].path, "/sata/OWDownload/completed");
}

TEST_F(OWDownloadViewModelTest, TaskListOpensTheSupportPageWithTheDeviceEncoded) {
  // True means that the tag was handled, not that a page opened: the call further down also
  // returns true while the opener's count stays at 1.
  EXPECT_TRUE(vm->performOwnTag(3003));
  ASSERT_EQ(opener.opened.size(), 1);
  const QUrlQuery query(opener.opened[0]);
  EXPECT_EQ(opener.opened[0].host(), "support.example.com");
  EXPECT_EQ(query.queryItemValue("from"), "client");
  // The serial number stays one value: its "&" cannot add a key.
  EXPECT_EQ(query.queryItemValue("sn", QUrl::FullyDecoded), "SN 01&x=1");
  EXPECT_FALSE(query.hasQueryItem("x"));
  EXPECT_EQ(query.queryItemValue("mac", QUrl::FullyDecoded), "aa:bb:cc:dd:ee:ff");
  EXPECT_TRUE(k.files.lists.isEmpty());
  // Without a device record nothing opens.
  DRVGlobalInfo::reset();
  EXPECT_TRUE(vm->performOwnTag(3003));
  EXPECT_EQ(opener.opened.size(), 1);
}

TEST_F(OWDownloadViewModelTest, ToolbarAndMenuFollowTheSelection) {
  vm->reloadCurrentPage();
  k.answer(spacefakes::records("/sata/OWDownload/completed", 3), 0, 1);
  vm->reloadToolBar();
  const auto toolbars = k.view.only("setToolbar");
  ASSERT_FALSE(toolbars.isEmpty());
  vm->selectRow(0);
  MenuSpec one = vm->getContextMenu();
  EXPECT_FALSE(one.contains(SpaceAction::Share));
  EXPECT_FALSE(one.contains(SpaceAction::Star));
  EXPECT_TRUE(one.contains(SpaceAction::Download));
  // selectRow adds to the selection: row 0 stays selected, which is why the delete below receives
  // both f0 and f1, joined by a comma.
  vm->selectRow(1);
  MenuSpec many = vm->getContextMenu();
  EXPECT_FALSE(many.contains(SpaceAction::Share));
  EXPECT_TRUE(many.contains(SpaceAction::Delete));
  vm->perform(SpaceAction::Delete);
  EXPECT_EQ(k.commands.calls.last(),
            "deleteFiles /sata/OWDownload/completed/f0,/sata/OWDownload/completed/f1");
  // The folder's menu does not depend on the public permission.
  k.session.storedPublicPerm = 0;
  // Unlike selectRow, this replaces the selection, so the menu is built for row 2 alone.
  vm->reloadSelectedStatus({2});
  MenuSpec readOnly = vm->getContextMenu();
  EXPECT_TRUE(readOnly.contains(SpaceAction::Delete));
  EXPECT_TRUE(readOnly.contains(SpaceAction::Rename));
  EXPECT_FALSE(readOnly.contains(SpaceAction::Share));
}

using FakeClassify = spacefakes::FakeClassifyList;

class DocumentViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm = std::make_unique<DocumentViewModel>(
        SpaceServices{&k.files, &k.session, &k.commands, &k.dialogs, &k.scheduler, &k.executor}, &classify);
    vm->setView(&k.view);
  }
  // Answers the request with index call, which must already have been made. The prefix, such as
  // "c0-" or "c1-", keeps the names of different replies apart.
  void answer(qsizetype call, int n, qint64 page, qint64 pages) {
    classify.calls[call].done(
        spacefakes::listing(spacefakes::records("/docs", n, QString("c%1-").arg(call)), page, pages), {});
  }
  SpaceKit<> k;
  FakeClassify classify;
  std::unique_ptr<DocumentViewModel> vm;
};

TEST_F(DocumentViewModelTest, ListsTheFiveDocumentCategoriesInPagesAndReReadsThemInOne) {
  EXPECT_EQ(vm->currentPath(), "/");
  vm->reloadCurrentPage();
  ASSERT_EQ(classify.calls.size(), 1);
  // List equality also compares order, so reordering the categories in the model fails here.
  EXPECT_EQ(classify.calls[0].categories, QStringList({"txt", "doc", "xls", "ppt", "pdf"}));
  EXPECT_EQ(classify.calls[0].page, 0);
  EXPECT_EQ(classify.calls[0].rows, 200);
  answer(0, 200, 0, 3);
  EXPECT_EQ(vm->pages(), 3);
  vm->loadNextPage();
  ASSERT_EQ(classify.calls.size(), 2);
  EXPECT_EQ(classify.calls[1].page, 1);
  EXPECT_EQ(classify.calls[1].rows, 200);
  answer(1, 200, 1, 3);
  // The second page is appended to the first: 200 + 200 = 400 rows.
  EXPECT_EQ(vm->rows().count(), 400);
  EXPECT_EQ(vm->page(), 1);
  // A re-read asks for every loaded row at once and replaces them.
  vm->reloadCurrentPage();
  ASSERT_EQ(classify.calls.size(), 3);
  EXPECT_EQ(classify.calls[2].page, 0);
  // Two pages of 200 are loaded, so the re-read asks for page 0 with 2 × 200 = 400 rows. Its reply
  // must leave 400 rows, not 800.
  EXPECT_EQ(classify.calls[2].rows, 400);
  answer(2, 400, 0, 3);
  EXPECT_EQ(vm->rows().count(), 400);
  EXPECT_TRUE(k.files.lists.isEmpty());
}

TEST_F(DocumentViewModelTest, AFailureKeepsTheRowsAndIsToldOnTheDocumentsScreen) {
  vm->reloadCurrentPage();
  answer(0, 3, 0, 1);
  vm->reloadCurrentPage();
  // Drops what the reloads logged, so the exact list below covers only the handling of the failed
  // reply.
  k.view.take();
  classify.calls[1].done(std::nullopt, "获取文件列表失败");
  EXPECT_EQ(vm->rows().count(), 3);
  // The path bar and the tool bar are rebuilt before the reply is read.
  EXPECT_EQ(k.view.take(),
            QStringList({"stopIndicator", "setPathBar 0 [/]", "setToolbar", "showToast 获取文件列表失败"}));
  // An empty first page shows the empty view.
  vm->reloadCurrentPage();
  classify.calls[2].done(spacefakes::listing({}, 0, 0), {});
  // The reply reports 0 pages, yet the model still counts one.
  EXPECT_EQ(vm->pages(), 1);
  EXPECT_TRUE(k.view.log.contains("setEmptyVisible 1"));
}

TEST_F(DocumentViewModelTest, RowsOfOneNameTellTheirFoldersInTheTooltip) {
  vm->reloadCurrentPage();
  classify.calls[0].done(spacefakes::listing({spacefakes::record("/docs", "readme.txt"),
                                              spacefakes::record("/work/2024", "readme.txt"),
                                              spacefakes::record("/", "readme.txt")},
                                             0, 1),
                         {});
  // Built after the listing arrived, so it finds the three rows already in the view model. As a
  // local it is destroyed before the fixture's vm that it points to.
  SpaceItemModel items(vm.get());
  QStringList tips;
  for (int row = 0; row < items.rowCount(); ++row)
    tips << items.index(row, SpaceItemModel::NameColumn).data(Qt::ToolTipRole).toString();
  // Sorting makes the comparison independent of row order. The file in "/" gives just the root
  // label with its slash, and the shorter text sorts first.
  tips.sort();
  EXPECT_EQ(tips, (QStringList{"readme.txt\n我的空间/", "readme.txt\n我的空间/docs",
                               "readme.txt\n我的空间/work/2024"}));
  EXPECT_EQ(items.index(0, SpaceItemModel::NameColumn).data().toString(), "readme.txt")
      << "the name itself stays";
}

TEST(DirectoryTreeNodeModelTest, ChildrenStartEmptyAndKeepWhatThePickerAdds) {
  DirectoryTreeNodeModel root;
  // The root carries no record, so code that walks the tree must check fileInfo before reading it.
  EXPECT_EQ(root.fileInfo, nullptr);
  EXPECT_TRUE(root.childNodes().empty());
  root.addChild(spacefakes::record("/", "文档", "dir"));
  // addChild returns the new child, so the chained call puts "2024" under "照片" and not under the
  // root. The root therefore has 2 children, not 3.
  root.addChild(spacefakes::record("/", "照片", "dir")).addChild(spacefakes::record("/照片", "2024", "dir"));
  ASSERT_EQ(root.childNodes().size(), 2u);
  // Children keep the order in which they were added, so index 1 is the second one.
  EXPECT_EQ(*root.childNodes()[1]->fileInfo->fileName, "照片");
  EXPECT_EQ(root.childNodes()[1]->childNodes().size(), 1u);
}

}  // namespace
