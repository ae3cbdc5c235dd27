// The shared space screen offscreen: the strip per segment (underline,
// copy-link and delete buttons), the columns at the top and inside a share,
// copying and deleting through the strip, the table kept without touching
// the other spaces' display type; a screenshot of each segment and of the
// inside of a share.
#include "../space/SpaceScreenTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/share/SharedSpaceScreen.h"
#include "utils/FileUtils.h"

#include <QHeaderView>

namespace {

using namespace spacescreen;

// Runs the shared space screen through its three segments and into one share, answering each list
// request with canned JSON and reading the table and the strip above it. Switching a segment sends
// a new request, and answerLast replies to the newest call, so each click must be answered before
// the next. The same table columns serve different data in the segments and inside a share, which
// is why headings and cells are checked together. The display type is global state shared with
// other screens, so it is watched and restored.
const char *kRecords = R"({"records":[
  {"id":1099511627776,"uid":"1001","title":"家庭照片","ctime":1700000000},
  {"id":8,"uid":"1002","title":"“周报”等3个文件","ctime":1700100000}]})";
// The expiry times lie 604800 and 86400 seconds after creation, that is seven days and one day.
const char *kLinks = R"({"list":[
  {"id":1099511627777,"uid":"1000","title":"旅行计划.txt","code":"c1","password":"p1","create_at":1700000000,
   "expired_at":1700604800},
  {"id":9,"uid":"1000","title":"照片","code":"c2","password":"p2","create_at":1700000000,"expired_at":1700086400}]})";

class SharedSpaceScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto vm =
        std::make_unique<SharedViewModel>(k.spaceServices(), SharedViewModel::Services{&share, &clipboard});
    screen = std::make_unique<SharedSpaceScreen>(std::move(vm), k.screenServices());
    screen->resize(1000, 640);
  }
  void TearDown() override {
    // The screen goes first, while the kit, share service and clipboard it uses still exist.
    screen.reset();
    // The display type is global to the process; without this reset the 2 set below would leak
    // into later tests.
    DRVGlobalInfo::setDisplayType(0);
  }
  void answerLast(const char *json) {
    // Replies to the newest call, so a test needs no running index, but a request must have been
    // sent before.
    share.answerJson(share.calls.size() - 1, json);
    QApplication::processEvents();
  }
  void clickSegment(int index) {
    QTest::mouseClick(screen->sharedSegmentButtons().at(index), Qt::LeftButton);
    QApplication::processEvents();
  }
  QString header(int column) const {
    return screen->itemModel()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  QString cell(int row, int column) const {
    return screen->itemModel()->index(row, column).data().toString();
  }

  ScreenKit k;
  sharefakes::RecordingShareService share;
  sharefakes::RecordingClipboard clipboard;
  std::unique_ptr<SharedSpaceScreen> screen;
};

TEST_F(SharedSpaceScreenTest, EachSegmentShowsItsStripAndItsList) {
  // Set before the screen is shown, so that the last check can tell whether showing or hiding it
  // wrote to the global value.
  DRVGlobalInfo::setDisplayType(2);
  screen->show();
  QApplication::processEvents();
  ASSERT_EQ(share.texts().last(), "shareRecords from_me 0 10000000");
  answerLast(kRecords);
  EXPECT_TRUE(screen->isListShown()) << "always the table";
  EXPECT_TRUE(screen->topSharedView()->isVisible());
  // The underline moves by 120 px a segment: 42, then 162, then 282.
  EXPECT_EQ(screen->shareSegmentBottomOriginX(), 42);
  EXPECT_FALSE(screen->copyLinkBtn()->isVisible());
  EXPECT_TRUE(screen->cancelLinkBtn()->isVisible());
  // The delete button is visible for this segment but stays disabled until a row is selected.
  EXPECT_FALSE(screen->cancelLinkBtn()->isEnabled());
  // The size and time columns are reused: outside a share they hold the share time and the expiry.
  EXPECT_EQ(header(SpaceItemModel::SizeColumn), "分享时间");
  EXPECT_EQ(header(SpaceItemModel::TimeColumn), "失效时间");
  EXPECT_TRUE(screen->tableView()->isColumnHidden(SpaceItemModel::OptionColumn));
  EXPECT_EQ(cell(0, SpaceItemModel::NameColumn), "家庭照片");
  // Share records carry no expiry, so the cell shows a dash instead of a date.
  EXPECT_EQ(cell(0, SpaceItemModel::TimeColumn), "-");
  // The name column gets what is left of the 1000 px after 640 px for the rest, here 360.
  EXPECT_EQ(screen->tableView()->columnWidth(SpaceItemModel::NameColumn), 1000 - 640);
  EXPECT_EQ(screen->tableView()->columnWidth(SpaceItemModel::SizeColumn), 220);
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "SharedSpace_sent").isEmpty());

  clickSegment(1);
  EXPECT_EQ(share.texts().last(), "shareRecords to_me 0 10000000");
  answerLast(kRecords);
  EXPECT_EQ(screen->shareSegmentBottomOriginX(), 162);
  EXPECT_EQ(screen->lastSegmentBtn(), screen->sharedSegmentButtons().at(1));
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "SharedSpace_received").isEmpty());

  clickSegment(2);
  EXPECT_EQ(share.texts().last(), "accountLinks 10000000 0");
  answerLast(kLinks);
  EXPECT_EQ(screen->shareSegmentBottomOriginX(), 282);
  EXPECT_TRUE(screen->copyLinkBtn()->isVisible());
  EXPECT_EQ(cell(0, SpaceItemModel::TimeColumn), FileUtils::getDateFormat(1700604800));
  // Selecting through the view model must enable both buttons, which shows that the strip follows
  // the model and not just mouse clicks.
  screen->viewModel()->selectRow(0);
  QApplication::processEvents();
  EXPECT_TRUE(screen->copyLinkBtn()->isEnabled());
  EXPECT_TRUE(screen->cancelLinkBtn()->isEnabled());
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "SharedSpace_links").isEmpty());

  // Copy, then delete after OK.
  QTest::mouseClick(screen->copyLinkBtn(), Qt::LeftButton);
  // Row 0 is the link with code c1 and password p1; both go into one text under the centre
  // address.
  EXPECT_EQ(clipboard.texts, QStringList{"链接：" + k.facts.centerAddress() + "/s/#/c1\n提取码: p1"});
  ASSERT_FALSE(k.toasts.calls().isEmpty());
  EXPECT_TRUE(k.toasts.calls().last().endsWith(" 复制成功")) << k.toasts.calls().last().toStdString();
  QTest::mouseClick(screen->cancelLinkBtn(), Qt::LeftButton);
  ASSERT_EQ(k.dialogs.asked, QStringList{"删除分享"});
  // Deleting waits for the dialog: the request is expected after its callback is run with OK, and
  // it names the link by its code, not by its id.
  k.dialogs.pending(IDialogs::kOk);
  EXPECT_EQ(share.texts().last(), "accountDeleteLinks [c1]");

  // Leaving the screen leaves the other spaces' display type alone.
  screen->hide();
  EXPECT_EQ(DRVGlobalInfo::getDisplayType(), 2);
}

TEST_F(SharedSpaceScreenTest, InsideAShareTheColumnsAreTheFilesAndTheStripIsEmpty) {
  screen->show();
  QApplication::processEvents();
  clickSegment(1);
  answerLast(kRecords);
  auto *table = screen->tableView();
  // The clicks land on the size column of row 0, so a share opens from the row and not just from
  // its name.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCenter(table, 0, SpaceItemModel::SizeColumn));
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cellCenter(table, 0, SpaceItemModel::SizeColumn));
  QApplication::processEvents();
  // The id must arrive whole; 1099511627776 is above the 32-bit range and would be cut by a
  // narrower type.
  ASSERT_EQ(share.texts().last(), "shareContent 1099511627776");
  answerLast(R"({"files":[
    {"name":"海边","path":"/1001/家庭照片/海边","size":0,"type":"dir","cttime":1700000000},
    {"name":"行程.txt","path":"/1001/家庭照片/行程.txt","size":35,"type":"txt","cttime":1700000000},
    {"name":"../x","path":"/1001/家庭照片/..%2Fx","size":3,"type":"txt","cttime":0}]})");
  // The segment's copy and delete actions apply to shares, so both buttons disappear once files
  // are listed.
  EXPECT_FALSE(screen->copyLinkBtn()->isVisible());
  EXPECT_FALSE(screen->cancelLinkBtn()->isVisible());
  // The same columns return to their file meaning here, and the option column, hidden at the top
  // level, is shown.
  EXPECT_EQ(header(SpaceItemModel::SizeColumn), "大小");
  EXPECT_EQ(header(SpaceItemModel::TimeColumn), "更新时间");
  EXPECT_EQ(header(SpaceItemModel::OptionColumn), "   操作");
  EXPECT_FALSE(screen->tableView()->isColumnHidden(SpaceItemModel::OptionColumn));
  // The first entry is a folder with size 0, which appears as a dash rather than as zero bytes.
  EXPECT_EQ(cell(0, SpaceItemModel::SizeColumn), "-");
  EXPECT_EQ(cell(2, SpaceItemModel::NameColumn), "../x") << "a name is only text";
  // A cttime of 0 means no date is known, so the cell shows a dash and not a day in 1970.
  EXPECT_EQ(cell(2, SpaceItemModel::TimeColumn), "-");
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "SharedSpace_insideAShare").isEmpty());
}

}  // namespace
