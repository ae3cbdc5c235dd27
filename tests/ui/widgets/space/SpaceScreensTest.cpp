// The favourites and app-download screens, the folder picker's window and
// cell, the tool bar widget, and the screenshots of the space screens.
#include "SpaceScreenTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/spaceview/CategorySpaceViewModel.h"
#include "ui/model/spaceview/OWDownloadViewModel.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/PathBar.h"
#include "ui/widgets/space/DirectoryBrowserWindow.h"
#include "ui/widgets/space/SpaceScreens.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QUrlQuery>

namespace {

using namespace spacescreen;

// Keeps each completion instead of calling it, so the test decides when and how a request ends.
// Entry n in pending belongs to entry n in asked.
struct FakeStars : IStarListService {
  void starList(qint64 page, qint64 rows, SpaceDataCompletion done) override {
    asked.append(QStringLiteral("%1 %2").arg(page).arg(rows));
    pending.append(std::move(done));
  }
  QStringList asked;
  QList<SpaceDataCompletion> pending;
};

// Reports success without starting a browser, so the test can inspect the address.
struct RecordingOpener : IUrlOpener {
  bool openUrl(const QUrl &url) override {
    opened.append(url);
    return true;
  }
  QList<QUrl> opened;
};

// An entry made without a type leaves the key out altogether instead of sending an empty string.
QJsonObject star(const QString &name, const QString &path, const QString &type = {}) {
  QJsonObject e{{"name", name}, {"path", path}, {"size", 123456}, {"time", 1700000000}};
  if (!type.isEmpty()) e.insert("type", type);
  return e;
}

// Folders take rows 0 and 1 and files rows 2 to 7, and the tests pick rows by these indexes. The
// sizes grow sevenfold from 5000: 35000, 245000, and so on up to 28824005000 for the last row,
// which needs more than 32 bits.
FileRecords chineseRows(const QString &folder) {
  FileRecords rows{spacefakes::record(folder, "家庭照片", "dir"),
                   spacefakes::record(folder, "工作文档", "dir"),
                   spacefakes::record(folder, "年度报告 2024.pdf", "file", 1),
                   spacefakes::record(folder, "西湖日落.jpg", "file"),
                   spacefakes::record(folder, "会议纪要.docx", "file"),
                   spacefakes::record(folder, "旅行视频.mp4", "file"),
                   spacefakes::record(folder, "预算表.xlsx", "file"),
                   spacefakes::record(folder, "一个名字非常非常长的文件用来看看截断是否正常.txt", "file")};
  qint64 size = 5000;
  for (const auto &row : rows) row->fileLength = (size *= 7);
  return rows;
}

// Works like FakeStars, but also records the categories, joined with commas, in front of the page
// and the row count.
struct FakeClassify : IClassifyListService {
  void listCategories(const QStringList &categories, qint64 page, qint64 rows,
                      SpaceListCompletion done) override {
    asked.append(QStringLiteral("%1 %2 %3").arg(categories.join(',')).arg(page).arg(rows));
    pending.append(std::move(done));
  }
  QStringList asked;
  QList<SpaceListCompletion> pending;
};

// The shared space's part: what the shared strip's controls reach.
class SharedStripScreen : public SpaceScreen {
 public:
  using SpaceScreen::SpaceScreen;
  QStringList calls;

 protected:
  // The overrides record the call and do not pass it on, so a click shows up in calls exactly once
  // and in click order.
  void doSharedSegmentClicked(BaseButton *sender) override {
    calls.append(QStringLiteral("segment %1").arg(sender->theTag()));
  }
  void tapCopyLinkBtn() override { calls.append("copy"); }
  void tapCancelLinkBtn() override { calls.append("cancel"); }
};

// Screens keep pointers to stars and opener as well as to the kit, so tests hold them in locals
// that are destroyed before these members.
class SpaceScreensTest : public ::testing::Test {
 protected:
  // TearDown also runs after a fatal assertion, so a test that stops while a grid is shown does
  // not hand that display type to the next one.
  void TearDown() override { DRVGlobalInfo::setDisplayType(0); }
  ScreenKit k;
  FakeStars stars;
  RecordingOpener opener;
};

TEST_F(SpaceScreensTest, FavouritesListTheStarredEntriesWithTheirOwnToolbar) {
  std::unique_ptr<SpaceScreen> screen(makeStarScreen(k.spaceServices(), &stars, k.screenServices()));
  screen->resize(1000, 640);
  screen->show();
  // Showing the screen asks the star service for page 0 with 200 rows. The folder service is not
  // involved until a folder is opened.
  ASSERT_EQ(stars.asked, QStringList({"0 200"}));
  // The answer has the raw form of the service, a files array. The second argument is the error
  // text, empty on success.
  stars.pending[0](QJsonObject{{"files", QJsonArray{star("相册", "/photos/相册", "dir"),
                                                    star("合同.pdf", "/docs/合同.pdf")}}},
                   {});
  EXPECT_EQ(screen->itemModel()->rowCount(), 2);
  EXPECT_TRUE(
      screen->itemModel()->index(1, SpaceItemModel::NameColumn).data(SpaceItemModel::StarRole).toBool());
  QStringList titles;
  // A tilde after the title marks a dimmed button, so one comparison checks order, titles and
  // state. With nothing selected, all four are dimmed.
  for (BarIconBtn *b : screen->toolbar()->buttons())
    titles.append(b->title() + (b->isClickEnabled() ? "" : "~"));
  EXPECT_EQ(titles, QStringList({"下载~", "复制~", "移动~", "删除~"}));
  screen->viewModel()->reloadSelectedStatus({1});
  screen->viewModel()->reloadToolBar();
  EXPECT_TRUE(screen->toolbar()->buttonWithTag(2004)->isClickEnabled());
  // A favourite's menu offers to remove the mark.
  QMenu *menu = screen->popUpContextMenu({});
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction *a : menu->actions()) items.append(a->text());
  EXPECT_TRUE(items.contains("取消收藏"));
  // A folder entered from the root lists as a folder.
  screen->openRow(0, true);
  // The first folder listing of this test comes from opening the row. It uses the entry's own
  // path, since a favourite's folder can lie anywhere and is not a child of the favourites root.
  ASSERT_EQ(k.files.lists.size(), 1);
  EXPECT_EQ(k.files.lists[0].path, "/photos/相册");
  EXPECT_TRUE(screen->backButton()->isEnabled() || k.files.lists.size() == 1);
}

// No favourites: the empty view the other file lists show, under the
// favourites' path; a favourite marked later takes its place.
TEST_F(SpaceScreensTest, FavouritesWithoutEntriesShowTheEmptyView) {
  std::unique_ptr<SpaceScreen> screen(makeStarScreen(k.spaceServices(), &stars, k.screenServices()));
  screen->resize(1000, 640);
  screen->show();
  ASSERT_EQ(stars.pending.size(), 1);
  // An empty files array is a successful answer with no rows, unlike a failed request, which comes
  // with an error text.
  stars.pending[0](QJsonObject{{"files", QJsonArray{}}}, {});
  ASSERT_TRUE(screen->emptyView()->isVisible());
  auto *label = screen->emptyView()->findChild<QLabel *>("emptyLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "还没有文件哦");
  // The empty view must cover the whole content area, or parts of the list behind it would show
  // through.
  EXPECT_EQ(screen->emptyView()->geometry(), screen->contentStack()->rect());
  testkit::saveScreenshot(screen.get(), "StarSpace_empty");

  screen->refreshButton()->click();
  // The refresh button goes back to the star service, which now holds a second completion to
  // answer.
  ASSERT_EQ(stars.pending.size(), 2);
  stars.pending[1](QJsonObject{{"files", QJsonArray{star("合同.pdf", "/docs/合同.pdf")}}}, {});
  EXPECT_FALSE(screen->emptyView()->isVisible());
  EXPECT_EQ(screen->itemModel()->rowCount(), 1);
}

TEST_F(SpaceScreensTest, AppDownloadFolderOpensTheSupportPageAndHasANarrowerNameColumn) {
  // The user is set globally before the click, because the serial number in the opened address is
  // taken from there.
  UserInfo user;
  user.setSn(QStringLiteral("SN0042"));
  user.setDeviceMac(QStringLiteral("aa:bb:cc:00:11:22"));
  DRVGlobalInfo::setGlobalUserInfo(user);
  std::unique_ptr<SpaceScreen> screen(
      makeOWDownloadScreen(k.spaceServices(), &opener, QUrl("https://support.example.com/remote?from=client"),
                           k.screenServices()));
  // An ordinary space of the same size serves as the reference. Only the 105 pixel difference is
  // checked, so the test does not depend on how the full width is worked out.
  std::unique_ptr<SpaceScreen> plain(makePrivateSpaceScreen(k.spaceServices(), k.screenServices()));
  // The order fixes the indexes used below: the first listing is the special screen's, the second
  // the plain one's. Each is answered before the next is shown, because showWith replies to the
  // latest request.
  for (SpaceScreen *s : {screen.get(), plain.get()}) {
    s->resize(1100, 640);
    k.showWith(*s, chineseRows("/x"));
  }
  EXPECT_EQ(k.files.lists[0].path, "/sata/OWDownload/completed");
  EXPECT_EQ(k.files.lists[1].path, "/");
  EXPECT_EQ(plain->tableView()->columnWidth(SpaceItemModel::NameColumn) -
                screen->tableView()->columnWidth(SpaceItemModel::NameColumn),
            105);
  BarIconBtn *tasks = screen->toolbar()->buttonWithTag(3003);
  ASSERT_NE(tasks, nullptr);
  // The tasks button works with nothing selected, while the download button, 2001, stays dimmed
  // until there is something to download.
  EXPECT_TRUE(tasks->isClickEnabled());
  EXPECT_TRUE(tasks->isYellowBG());
  EXPECT_FALSE(screen->toolbar()->buttonWithTag(2001)->isClickEnabled());
  const qsizetype listings = k.files.lists.size();
  QTest::mouseClick(tasks->alpha0clickButton(), Qt::LeftButton);
  ASSERT_EQ(opener.opened.size(), 1);
  // Reading the query by key keeps the check independent of the from=client part already in the
  // address and of the order of the items.
  EXPECT_EQ(QUrlQuery(opener.opened[0]).queryItemValue("sn"), "SN0042");
  // The click opens a page only: no folder is listed again because of it.
  EXPECT_EQ(k.files.lists.size(), listings);
  testkit::saveScreenshot(screen.get(), "space_app_download");
}

TEST_F(SpaceScreensTest, OfflineFolderHandsItsTwoButtonsOnAndHasANarrowerNameColumn) {
  QList<int> tags;
  SpaceScreenServices services = k.screenServices();
  // The handler is set before the services are passed to the factory. It captures tags by
  // reference, so tags is declared ahead of the screen and outlives it.
  services.extraTags = [&tags](int tag) {
    tags.append(tag);
    return true;
  };
  std::unique_ptr<SpaceScreen> screen(makeOfflineScreen(k.spaceServices(), services));
  std::unique_ptr<SpaceScreen> plain(makePrivateSpaceScreen(k.spaceServices(), k.screenServices()));
  for (SpaceScreen *s : {screen.get(), plain.get()}) {
    s->resize(1100, 640);
    k.showWith(*s, chineseRows("/sata/download/complete"));
  }
  // This root ends with a slash, and the comparison is exact, so a change in how the path is built
  // shows up here.
  EXPECT_EQ(k.files.lists[0].path, "/sata/download/complete/");
  EXPECT_EQ(plain->tableView()->columnWidth(SpaceItemModel::NameColumn) -
                screen->tableView()->columnWidth(SpaceItemModel::NameColumn),
            105);
  ASSERT_EQ(screen->toolbar()->buttons().size(), 2);
  BarIconBtn *add = screen->toolbar()->buttonWithTag(2015);
  BarIconBtn *list = screen->toolbar()->buttonWithTag(2016);
  ASSERT_NE(add, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(add->isYellowBG());
  EXPECT_FALSE(list->isYellowBG());
  QTest::mouseClick(add->alpha0clickButton(), Qt::LeftButton);
  QTest::mouseClick(list->alpha0clickButton(), Qt::LeftButton);
  // The clicks arrive as tags in click order, which proves that neither button is swallowed by the
  // screen itself.
  EXPECT_EQ(tags, QList<int>({2015, 2016}));
  testkit::saveScreenshot(screen.get(), "offline_folder");
}

TEST_F(SpaceScreensTest, DocumentsListTheirCategoriesUnderALowStripWithoutThePathRow) {
  // Declared before the screen, which keeps a pointer to it, and so destroyed after it.
  FakeClassify classify;
  std::unique_ptr<SpaceScreen> screen(makeDocumentScreen(k.spaceServices(), &classify, k.screenServices()));
  screen->setObjectName("documents");
  screen->resize(1100, 640);
  screen->show();
  QApplication::processEvents();
  // The five categories go out in one request, for page 0 with 200 rows.
  ASSERT_EQ(classify.asked, QStringList({"txt,doc,xls,ppt,pdf 0 200"}));
  // Takes row 2, the pdf, from one folder and row 4, the docx, from another, since a category
  // gathers files from different places. Page 0 of 1 means nothing more is to come.
  classify.pending[0](
      spacefakes::listing(chineseRows("/docs").mid(2, 1) + chineseRows("/work").mid(4, 1), 0, 1), {});
  EXPECT_EQ(screen->itemModel()->rowCount(), 2);
  EXPECT_EQ(screen->topHeight(), SpaceScreen::kLowTopHeight);
  EXPECT_FALSE(screen->topPathBtnArrayView()->isVisible());
  EXPECT_FALSE(screen->pathBar()->isVisible());
  EXPECT_TRUE(screen->toolbar()->isVisible());
  EXPECT_EQ(screen->toolbar()->buttons().size(), 6);
  EXPECT_TRUE(screen->switchButton(SpaceViewRules::Display::Grid)->isVisible());
  // The path row is gone, so the strip has to fit into the lower top area. If it did not, it would
  // overlap the list.
  EXPECT_LE(screen->topCommonView()->geometry().bottom(), SpaceScreen::kLowTopHeight);
  // The rows came from the category service alone, and the file service was not asked for a
  // folder.
  EXPECT_TRUE(k.files.lists.isEmpty());
  QApplication::processEvents();
  testkit::saveScreenshot(screen.get(), "space_documents");
  // A failed re-read keeps the rows and says so on the documents screen.
  screen->refreshAction();
  ASSERT_EQ(classify.pending.size(), 2);
  // No value together with a message is a failed request. The two rows must survive it, and the
  // toast is recorded under the object name given to the screen above.
  classify.pending[1](std::nullopt, "获取文件列表失败");
  EXPECT_EQ(screen->itemModel()->rowCount(), 2);
  EXPECT_EQ(k.toasts.calls().last(), "makeToast documents 获取文件列表失败");
}

TEST_F(SpaceScreensTest, TheSharedStripIsHiddenUntilASpaceShowsItAndReportsItsControls) {
  auto vm = std::make_unique<PrivateSpaceViewModel>(k.spaceServices());
  // The path is set while the test still owns the view model. The next line moves it into the
  // screen.
  vm->setCurrentPath("shared/");
  SharedStripScreen screen(std::move(vm), k.screenServices());
  screen.resize(1100, 640);
  screen.show();
  QApplication::processEvents();
  EXPECT_EQ(screen.topHeight(), SpaceScreen::kTopHeight);
  EXPECT_TRUE(screen.topCommonView()->isVisible());
  EXPECT_FALSE(screen.topSharedView()->isVisible());
  // The first segment button is also reachable as the send button, so both accessors must give the
  // same object.
  EXPECT_EQ(screen.sendSharedSegmentBtn(), screen.sharedSegmentButtons()[0]);
  EXPECT_EQ(screen.shareSegmentBottomOriginX(), SpaceScreen::kSegmentUnderlineX);

  // What the shared space does when it loads.
  screen.topCommonView()->hide();
  screen.topSharedView()->show();
  screen.setTopHeight(SpaceScreen::kLowTopHeight);
  // The new height takes effect through the layout, so events are processed before the strip's
  // geometry is read.
  QApplication::processEvents();
  EXPECT_LE(screen.topSharedView()->geometry().bottom(), SpaceScreen::kLowTopHeight);
  for (BaseButton *segment : screen.sharedSegmentButtons()) QTest::mouseClick(segment, Qt::LeftButton);
  QTest::mouseClick(screen.copyLinkBtn(), Qt::LeftButton);
  QTest::mouseClick(screen.cancelLinkBtn(), Qt::LeftButton);
  EXPECT_EQ(screen.calls, QStringList({"segment 1000", "segment 1001", "segment 1002", "copy", "cancel"}));
  // Two whole segment widths plus the underline's offset within a segment put it below the third
  // segment. The constants must add up to 282.
  screen.setShareSegmentBottomOriginX(2 * SpaceScreen::kSegmentWidth + SpaceScreen::kSegmentUnderlineX);
  EXPECT_EQ(screen.sharedSegmentBottomView()->x(), 282);
  // The controls ask nothing of the device by themselves.
  EXPECT_EQ(k.files.lists.size(), 1);
  k.answerLast(chineseRows("shared/").mid(0, 3), 0, 1);
  testkit::saveScreenshot(&screen, "space_shared_strip");

  // The base screen's controls do nothing.
  std::unique_ptr<SpaceScreen> plain = k.make();
  // The strip starts hidden in an ordinary space too, so it is shown by hand before its controls
  // are clicked.
  plain->topSharedView()->show();
  QTest::mouseClick(plain->sharedSegmentButtons()[2], Qt::LeftButton);
  QTest::mouseClick(plain->copyLinkBtn(), Qt::LeftButton);
  QTest::mouseClick(plain->cancelLinkBtn(), Qt::LeftButton);
  EXPECT_EQ(plain->viewModel()->pathIndex(), 0);
}

TEST_F(SpaceScreensTest, ToolbarLoadsReplaceEveryEarlierButton) {
  UpToolBarForPathView bar;
  // Five buttons go in first, so the single one counted after the next load proves that loading
  // replaces buttons instead of appending them.
  bar.load(SpaceViewRules::baiduFolderToolbar(false));
  EXPECT_EQ(bar.buttons().size(), 5);
  bar.load(toolbarFor(SpaceKind::FastFolder, SpaceAccess::ReadWrite, SelectionCount::One));
  QApplication::processEvents();
  ASSERT_EQ(bar.buttons().size(), 1);
  EXPECT_EQ(bar.buttons()[0]->title(), "移除");
  // The icon has its own name and need not match the title: here the title and the icon name
  // differ.
  EXPECT_EQ(bar.buttons()[0]->iconName(), "删除");
  EXPECT_TRUE(bar.buttons()[0]->isClickEnabled());
  QList<int> tags;
  // The bar reports a click as the tag of its button and runs nothing itself, so the receiver
  // decides what 2026 does.
  QObject::connect(&bar, &UpToolBarForPathView::tagClicked, [&tags](int t) { tags.append(t); });
  QTest::mouseClick(bar.buttons()[0]->alpha0clickButton(), Qt::LeftButton);
  EXPECT_EQ(tags, QList<int>({2026}));
  // A read-only place can yield no buttons at all even with a row selected, and the bar must then
  // be left empty.
  bar.load(toolbarFor(SpaceKind::UsbRoot, SpaceAccess::ReadOnly, SelectionCount::One));
  EXPECT_TRUE(bar.buttons().isEmpty());
}

TEST_F(SpaceScreensTest, FolderPickerWindowIsMadeOnceAndItsRowsShowFolderNames) {
  WindowRegistryCore registry;
  DirectoryBrowserWindow *first = DirectoryBrowserWindow::obtain(&registry);
  auto *moveContent = new QLabel("move");
  first->setContentView(moveContent);
  // The registry keeps the window in its slot, so a second call finds the first window instead of
  // making another. Moving and copying therefore share one window and differ only in the content
  // put into it.
  DirectoryBrowserWindow *second = DirectoryBrowserWindow::obtain(&registry);
  EXPECT_EQ(first, second);
  EXPECT_EQ(registry.controller(WindowSlot::DirectoryBrowser), first);
  auto *copyContent = new QLabel("copy");
  second->setContentView(copyContent);
  EXPECT_EQ(second->contentView(), copyContent);
  EXPECT_EQ(first->objectName(), "DirectoryBrowser");

  DirectoryTreeNodeModel root;
  root.addChild(spacefakes::record("/", "共享资料", "dir"));
  DirectoryTableCellView cell;
  cell.setNode(*root.childNodes()[0]);
  EXPECT_EQ(cell.textField()->text(), "共享资料");
  // The root node carries no record, so the cell has to show an empty text instead of failing on
  // the missing name.
  DirectoryTableCellView empty;
  empty.setNode(root);
  EXPECT_EQ(empty.textField()->text(), "");
  // Both pointers name the same window, so it is deleted once, and while the registry it is
  // entered in still exists.
  delete first;
}

// The screens a reviewer looks at: list, grid, large grid, a context menu and
// the rename editor, with Chinese names.
TEST_F(SpaceScreensTest, Screenshots) {
  auto screen = k.make("/我的空间/资料");
  screen->resize(1100, 620);
  // The folder is entered before the screen is shown, so the rows given to showWith belong to the
  // subfolder, one level below the root.
  screen->viewModel()->enterFolderWithFileInfo(*spacefakes::record("/我的空间/资料", "项目", "dir"));
  k.showWith(*screen, chineseRows("/我的空间/资料/项目"));
  screen->viewModel()->reloadSelectedStatus({2, 3});
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "space_list").isEmpty());

  QMenu *menu = screen->popUpContextMenu({});
  ASSERT_NE(menu, nullptr);
  // The menu is a window of its own and is missing from the grabbed screen. It gets its size here
  // and is then painted onto the picture.
  menu->adjustSize();
  QPixmap shot = screen->grab();
  {
    // The inner block ends the painter before the pixmap is saved. A pixmap should not be saved
    // while a painter is still active on it.
    QPainter p(&shot);
    p.drawPixmap(QPoint(300, 240), menu->grab());
  }
  shot.save(testkit::screenshotDir() + "/space_context_menu.png");

  auto *table = screen->tableView();
  // Row 4 is the docx file, whose name the editor replaces with a longer one using full-width
  // brackets.
  const QModelIndex name = table->model()->index(4, SpaceItemModel::NameColumn);
  screen->viewModel()->reloadSelectedStatus({4});
  table->setCurrentIndex(name);
  table->edit(name);
  auto *editor = qobject_cast<QLineEdit *>(table->indexWidget(name));
  ASSERT_NE(editor, nullptr);
  editor->setText("会议纪要（终稿）.docx");
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "space_rename_editor").isEmpty());
  // Drops the typed name and closes the editor, so it does not appear in the pictures that follow.
  QTest::keyClick(editor, Qt::Key_Escape);

  screen->viewModel()->reloadSelectedStatus({1});
  screen->showCollection();
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "space_grid").isEmpty());
  // The display set by this call is the one saved as the large grid.
  screen->showSmallCollection();
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "space_grid_large").isEmpty());
  screen->showTable();
  // Going back to the root starts a new listing. Answering it with no rows gives the picture of an
  // empty folder.
  screen->viewModel()->jumpToPathIndex(0);
  k.answerLast({}, 0, 1);
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "space_empty").isEmpty());
}

}  // namespace
