// The side-bar spaces' screens offscreen: the category spaces' low strips,
// the recycle bin that opens nothing on a double click, the fast folders'
// headers without sort arrows and the external disks' option column; with a
// screenshot of each.
#include "SpaceScreenTestKit.h"

#include "fakes/Screenshot.h"
#include "ui/model/spaceview/USBViewModel.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/KitViews.h"
#include "ui/widgets/kit/PathBar.h"
#include "ui/widgets/space/SpaceScreens.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>

namespace {

using namespace spacescreen;
using spacefakes::listing;
using spacefakes::record;

// Each screen is built by its factory on a fake service that stores the request's completion, so
// nothing is listed until the test answers by hand. The usual path is to show the screen, check
// that one request was made, answer it with rows, let events run and then read the widgets.
// Folders inside a space are listed through the kit's file service instead, which is why the tests
// count its requests separately. The common rows are one folder first and four files after it, and
// the tests rely on that order: row 0 can be entered, rows 1 to 4 are files.
FileRecords mixedRows(const QString &folder) {
  FileRecords rows{record(folder, "旧照片", "dir"), record(folder, "西湖日落.jpg", "file"),
                   record(folder, "会议纪要.docx", "file"), record(folder, "旅行视频.mp4", "file"),
                   record(folder, "年度报告 2024.pdf", "file")};
  qint64 size = 4000;
  // Each size is nine times the one before, starting at 4000 * 9 = 36000 and then 324000, so the
  // size column shows clearly different values in the screenshots.
  for (const auto &row : rows) row->fileLength = (size *= 9);
  return rows;
}

class SpaceVariantScreensTest : public ::testing::Test {
 protected:
  // The factory and the service are template parameters because each kind of space takes its own
  // service type. The service must outlive the returned screen, so the tests declare the fake
  // first and it is destroyed last.
  template <class Make, class Service>
  std::unique_ptr<SpaceScreen> show(Make make, Service *service, const QString &name) {
    // The parent is null, so the unique pointer is the screen's only owner.
    std::unique_ptr<SpaceScreen> screen(make(k.spaceServices(), service, k.screenServices(), nullptr));
    screen->setObjectName(name);
    screen->resize(1100, 640);
    screen->show();
    // Lets queued work from showing the screen run before the caller looks at the requests.
    QApplication::processEvents();
    return screen;
  }
  ScreenKit k;
};

// Flat category lists: no path row, and no crumb of the space's root in the
// tool bar's row either.
TEST_F(SpaceVariantScreensTest, CategorySpacesHaveTheLowStrip) {
  struct Case {
    const char *name;
    // The four category factories share this signature, so one table can hold them as plain
    // function pointers.
    SpaceScreen *(*make)(SpaceServices, IClassifyListService *, SpaceScreenServices, QWidget *);
    QString categories;
  } cases[] = {
      {"space_pictures", makePictureScreen, "pic"},
      {"space_videos", makeVideoScreen, "video"},
      {"space_audio", makeAudioScreen, "audio"},
      {"space_documents_low", makeDocumentScreen, "txt,doc,xls,ppt,pdf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case keeps calls[0] the request of this case's screen alone.
    spacefakes::FakeClassifyList classify;
    std::unique_ptr<SpaceScreen> screen = show(c.make, &classify, c.name);
    ASSERT_EQ(classify.calls.size(), 1);
    EXPECT_EQ(classify.calls[0].categories.join(','), c.categories);
    classify.calls[0].done(listing(mixedRows("/media"), 0, 1), {});
    QApplication::processEvents();
    EXPECT_EQ(screen->itemModel()->rowCount(), 5);
    EXPECT_EQ(screen->topHeight(), SpaceScreen::kLowTopHeight);
    EXPECT_FALSE(screen->backButton()->isVisible());
    EXPECT_FALSE(screen->topPathBtnArrayView()->isVisible());
    EXPECT_FALSE(screen->pathBar()->isVisible());
    EXPECT_EQ(screen->toolbar()->buttons().size(), 6);
    // Everything of the strip fits its 57 points.
    EXPECT_LE(screen->topCommonView()->geometry().bottom(), SpaceScreen::kLowTopHeight);
    EXPECT_FALSE(testkit::saveScreenshot(screen.get(), c.name).isEmpty());
  }
}

TEST_F(SpaceVariantScreensTest, ADoubleClickInTheRecycleBinOpensNothingInListOrGrid) {
  spacefakes::FakeRecycleList recycle;
  std::unique_ptr<SpaceScreen> bin = show(makeRecycleScreen, &recycle, "recycle");
  ASSERT_EQ(recycle.calls.size(), 1);
  recycle.calls[0].done(listing(mixedRows("/.recycle"), 0, 1), {});
  QApplication::processEvents();
  EXPECT_FALSE(bin->opensOnDoubleClick());
  EXPECT_EQ(bin->topHeight(), SpaceScreen::kTopHeight) << "the bin keeps the browser's strip";
  // The same double clicks on the user's own space open the folder and the file.
  std::unique_ptr<SpaceScreen> own = k.make("/own");
  k.showWith(*own, mixedRows("/own"));
  // Counted after the own space has had its first listing, so only requests caused by the double
  // clicks show up in the difference.
  const qsizetype ownListings = k.files.lists.size();
  // Row 0 is the folder and row 1 the picture, so the own space is expected to add one listing and
  // one openFile while the bin adds nothing.
  for (int row : {0, 1}) {
    for (SpaceScreen *screen : {bin.get(), own.get()}) {
      screen->viewModel()->clearSelection();
      // The signal below is emitted without any mouse event, so the selection a real click would
      // have made is set by hand.
      screen->viewModel()->selectRow(row);
      emit screen->tableView()->doubleClicked(screen->itemModel()->index(row, SpaceItemModel::NameColumn));
      QApplication::processEvents();
    }
  }
  EXPECT_EQ(k.files.lists.size(), ownListings + 1) << "the own space entered its folder";
  EXPECT_EQ(k.commands.calls, QStringList({"openFile /own/西湖日落.jpg"}));
  EXPECT_EQ(bin->viewModel()->pathIndex(), 0);
  // The bin did not ask its own service again either, so the double clicks changed neither its
  // path nor its list.
  EXPECT_EQ(recycle.calls.size(), 1);

  // The grid is a separate view with its own signal, so the same two rows are tried there too; the
  // counts must stay where the table left them.
  bin->showCollection();
  QApplication::processEvents();
  for (int row : {0, 1}) {
    emit bin->gridView()->doubleClicked(bin->itemModel()->index(row, SpaceItemModel::NameColumn));
    QApplication::processEvents();
  }
  EXPECT_EQ(bin->viewModel()->pathIndex(), 0);
  EXPECT_EQ(k.commands.calls.size(), 1);
  EXPECT_EQ(k.files.lists.size(), ownListings + 1);
  bin->showTable();
  bin->viewModel()->clearSelection();
  bin->viewModel()->selectRow(1);
  QApplication::processEvents();
  // A disabled button gets a trailing "~", so the expected titles without it also state that both
  // buttons are enabled for a selected file.
  QStringList buttons;
  for (BarIconBtn *b : bin->toolbar()->buttons())
    buttons.append(b->title() + (b->isClickEnabled() ? "" : "~"));
  EXPECT_EQ(buttons, QStringList({"清空回收站", "还原"}));
  EXPECT_FALSE(testkit::saveScreenshot(bin.get(), "space_recycle").isEmpty());
}

// Return enters a recycled folder and opens no recycled file; the
// select-all boxes untick once the last entry is restored.
TEST_F(SpaceVariantScreensTest, TheBinEntersFoldersByReturnOpensNoFileAndUnticksSelectAllWhenEmptied) {
  spacefakes::FakeRecycleList recycle;
  std::unique_ptr<SpaceScreen> bin = show(makeRecycleScreen, &recycle, "recycle_keys");
  ASSERT_EQ(recycle.calls.size(), 1);
  recycle.calls[0].done(listing(mixedRows("/.recycle"), 0, 1), {});
  QApplication::processEvents();
  // Rows 1 to 3 are a picture, a document and a video, so three different file types are tried
  // with Return.
  for (int row : {1, 2, 3}) {
    bin->viewModel()->reloadSelectedStatus({row});
    QTest::keyClick(bin->tableView(), Qt::Key_Return);
  }
  EXPECT_TRUE(k.commands.calls.isEmpty()) << k.commands.calls.join(", ").toStdString();
  EXPECT_EQ(bin->viewModel()->pathIndex(), 0);

  // Everything ticked by the header, then restored: the bin lists empty.
  emit bin->header()->sectionClicked(SpaceItemModel::CheckColumn);
  EXPECT_TRUE(bin->header()->getState());
  EXPECT_TRUE(bin->gridHeaderCheckBox()->isChecked());
  bin->viewModel()->refresh();
  // The latest request is answered with no rows, as after restoring everything, and both boxes
  // have to follow the now empty list.
  recycle.calls.last().done(listing({}, 0, 1), {});
  QApplication::processEvents();
  EXPECT_FALSE(bin->header()->getState());
  EXPECT_FALSE(bin->gridHeaderCheckBox()->isChecked());

  // A recycled folder is entered by Return and listed as a folder.
  recycle.calls.clear();
  bin->viewModel()->reloadCurrentPage();
  ASSERT_EQ(recycle.calls.size(), 1);
  recycle.calls[0].done(listing(mixedRows("/.recycle"), 0, 1), {});
  QApplication::processEvents();
  bin->viewModel()->reloadSelectedStatus({0});
  // The count before the key press is also the index of the next request, so describe(listings)
  // below reads exactly the one that Return caused.
  const qsizetype listings = k.files.lists.size();
  QTest::keyClick(bin->tableView(), Qt::Key_Return);
  EXPECT_EQ(bin->viewModel()->pathIndex(), 1);
  // The folder is listed by the kit's file service and not by the recycle service, although its
  // path lies inside the bin.
  ASSERT_EQ(k.files.lists.size(), listings + 1);
  EXPECT_EQ(k.files.describe(listings), "list /.recycle/旧照片 0 200");
}

TEST_F(SpaceVariantScreensTest, FastFolderHeadersDrawNoSortArrow) {
  spacefakes::FakeFastFolders fast;
  std::unique_ptr<SpaceScreen> screen = show(makeFastFolderScreen, &fast, "fastfolder");
  // An ordinary space for comparison: without it, empty arrow names could also mean that no header
  // draws arrows.
  std::unique_ptr<SpaceScreen> own = k.make("/own");
  ASSERT_EQ(fast.calls.size(), 1);
  // This fake stores the completion itself, so the entry is called directly with the folders and
  // an empty second argument.
  fast.calls[0](FileRecords{record("/", "工作", "dir"), record("/photos", "2024 旅行", "dir"),
                            record("/", "项目资料", "dir")},
                {});
  QApplication::processEvents();
  // Name, size, time and option are checked; an empty image name means that no arrow is drawn in
  // that section.
  for (int section : {SpaceItemModel::NameColumn, SpaceItemModel::SizeColumn, SpaceItemModel::TimeColumn,
                      SpaceItemModel::OptionColumn}) {
    EXPECT_EQ(screen->header()->sortImage(section), QString()) << section;
  }
  EXPECT_EQ(own->header()->sortImage(SpaceItemModel::NameColumn), "上下箭头") << "other spaces keep theirs";
  screen->viewModel()->selectRow(0);
  QApplication::processEvents();
  ASSERT_EQ(screen->toolbar()->buttons().size(), 1);
  EXPECT_EQ(screen->toolbar()->buttons()[0]->title(), "移除");
  EXPECT_TRUE(screen->toolbar()->buttons()[0]->isClickEnabled());
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "space_fast_folders").isEmpty());
}

TEST_F(SpaceVariantScreensTest, TheDisksOptionColumnIsTitledAndHasButtonsOnlyInsideADisk) {
  spacefakes::FakeUsbDisks disks;
  std::unique_ptr<SpaceScreen> screen = show(makeUsbScreen, &disks, "usb");
  ASSERT_EQ(disks.lists.size(), 1);
  // The second disk's name differs from the last part of its directory, so a name taken from the
  // path would look different in the screenshot.
  disks.lists[0](QJsonArray{QJsonObject{{"name", "SanDisk"}, {"dir", "/sata/usbdisk/SanDisk"}},
                            QJsonObject{{"name", "备份盘"}, {"dir", "/sata/usbdisk/backup"}}},
                 {});
  QApplication::processEvents();
  SpaceItemModel *model = screen->itemModel();
  // Both helpers ask the model afresh on every call, because the title and the button flag change
  // when the screen enters or leaves a disk.
  const auto optionTitle = [model] {
    return model->headerData(SpaceItemModel::OptionColumn, Qt::Horizontal, Qt::DisplayRole).toString();
  };
  const auto optionShown = [model] {
    return model->index(0, SpaceItemModel::OptionColumn).data(SpaceItemModel::OptionShownRole).toBool();
  };
  EXPECT_EQ(optionTitle(), "");
  EXPECT_FALSE(optionShown());
  screen->viewModel()->selectRow(0);
  QApplication::processEvents();
  ASSERT_EQ(screen->toolbar()->buttons().size(), 1);
  EXPECT_EQ(screen->toolbar()->buttons()[0]->title(), "弹出");
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "space_usb_root").isEmpty());
  // A click where the option button would be opens no menu at the disk level.
  QTest::mouseClick(screen->tableView()->viewport(), Qt::LeftButton, {},
                    cellCenter(screen->tableView(), 0, SpaceItemModel::OptionColumn));
  EXPECT_EQ(screen->lastMenu(), nullptr);

  // Entering the disk goes through the file service, so the rows are supplied by k.answerLast and
  // not by the disks fake.
  screen->openRow(0, true);
  k.answerLast(mixedRows("/sata/usbdisk/SanDisk"), 0, 1);
  EXPECT_EQ(optionTitle(), USBSpaceScreen::kOptionTitle);
  // The literal pins the constant's value, including the three leading spaces.
  EXPECT_EQ(optionTitle(), "   操作");
  EXPECT_TRUE(optionShown());
  EXPECT_EQ(screen->toolbar()->buttons().size(), 5);
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "space_usb_disk").isEmpty());
  screen->doBackAction();
  // Going back asks for the disks again, so there is a second request to answer before the title
  // and the buttons can be checked at the disk level.
  ASSERT_EQ(disks.lists.size(), 2);
  disks.lists[1](QJsonArray{QJsonObject{{"name", "SanDisk"}, {"dir", "/sata/usbdisk/SanDisk"}}}, {});
  QApplication::processEvents();
  EXPECT_EQ(optionTitle(), "");
  EXPECT_FALSE(optionShown());
}

}  // namespace
