// The space screens' rules: next page, sort toggling, display types, column
// widths and the tool-bar sets of the spaces that have their own.
#include "fakes/FakeSpacePorts.h"
#include "ui/model/spaceview/SpaceViewRules.h"

#include <gtest/gtest.h>

namespace {

using namespace SpaceViewRules;

// The trigger is one exact row, count - 5, so 195 of 200 asks while 194 and 199 don't. With four
// rows that sum gives -1, which is also the row of "nothing", so the -1 case checks that a
// negative row is turned down before the comparison can match. Pages count from 0: page 2 of 3 is
// the last.
TEST(SpaceViewRulesTest, NextPageIsAskedOnlyForTheRowFifthFromTheEndWhileAPageRemains) {
  struct Case {
    int row, count;
    qint64 page, pages;
    bool asks;
  } cases[] = {
      {195, 200, 0, 3, true}, {194, 200, 0, 3, false}, {199, 200, 0, 3, false},
      {2, 4, 0, 3, false},    {-1, 4, 0, 3, false},    {195, 200, 2, 3, false},  // last page
      {395, 400, 1, 3, true}, {195, 200, 0, 0, false},                           // no pages known
  };
  for (const Case &c : cases)
    EXPECT_EQ(asksNextPage(c.row, c.count, c.page, c.pages), c.asks)
        << c.row << "/" << c.count << " p" << c.page;
}

// A click on the stored sort's own column flips its direction. A click on another column starts at
// ascending, whatever direction was stored, and so does an empty stored value. The option and
// checkbox columns give nullopt, which tells the caller to leave the stored sort as it is.
TEST(SpaceViewRulesTest, HeaderClickTogglesTheStoredSortOfItsColumn) {
  struct Case {
    QString column, stored;
    std::optional<QString> next;
  } cases[] = {
      {kNameColumn, "name_asc", QString("name_desc")}, {kNameColumn, "name_desc", QString("name_asc")},
      {kSizeColumn, "name_desc", QString("size_asc")}, {kTimeColumn, "time_asc", QString("time_desc")},
      {kTimeColumn, "", QString("time_asc")},          {kOptionColumn, "name_asc", std::nullopt},
      {kCheckboxColumn, "name_asc", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(nextSortParam(c.column, c.stored), c.next) << c.column.toStdString();
}

TEST(SpaceViewRulesTest, DisplayTypesAndColumnWidths) {
  EXPECT_EQ(displayOf(0), Display::List);
  EXPECT_EQ(displayOf(1), Display::Grid);
  EXPECT_EQ(displayOf(2), Display::LargeGrid);
  // A display number outside the known ones falls back to the list.
  EXPECT_EQ(displayOf(7), Display::List);
  EXPECT_EQ(gridItemSize(Display::Grid), 120);
  EXPECT_EQ(gridItemSize(Display::LargeGrid), 200);
  // The name column gets what the fixed 520 leaves, 680 of 1200, and an extra reserve comes off
  // that, leaving 575. At 300 the same sum would be -220, hence the floor of 80 below.
  EXPECT_EQ(columnWidth(kNameColumn, 1200), 1200 - 520);
  EXPECT_EQ(columnWidth(kNameColumn, 1200, kAppDownloadNameReserve), 1200 - 520 - 105);
  EXPECT_EQ(columnWidth(kSizeColumn, 1200), 100);
  EXPECT_EQ(columnWidth(kTimeColumn, 1200), 220);
  EXPECT_EQ(columnWidth(kOptionColumn, 1200), 60);
  // A narrow window keeps a usable name column.
  EXPECT_EQ(columnWidth(kNameColumn, 300), 80);
}

using spacefakes::describe;

// Each button starts 10 after the end of the one before it, so changing one width moves all that
// follow: in the last set 0+80+10 is 90, 90+120+10 is 220 and 220+120+10 is 350.
TEST(SpaceViewRulesTest, ButtonSetsFollowTheSelection) {
  EXPECT_EQ(describe(starToolbar(false)),
            QStringList({"下载/下载/2001 x0 w80 dim", "复制/复制/2004 x90 w80 dim",
                         "移动/移动/2005 x180 w80 dim", "删除/删除/2000 x270 w80 dim"}));
  EXPECT_EQ(describe(starToolbar(true)).first(), "下载/下载/2001 x0 w80");
  EXPECT_EQ(describe(appDownloadToolbar(false)),
            QStringList({"任务列表/传输/3003 x0 w120 hl", "下载/下载/2001 x130 w80 dim",
                         "删除/删除/2000 x220 w80 dim"}));
  EXPECT_EQ(describe(offlineToolbar()),
            QStringList({"新建下载任务/新建/2015 x0 w130 hl", "任务列表/传输/2016 x140 w108"}));
  // Only the upload button waits for a selection here; the other four stay usable without one.
  EXPECT_EQ(describe(baiduFolderToolbar(false)),
            QStringList({"新建/新建/3001 x0 w80 hl", "推送到百度/下载/3002 x90 w120",
                         "上传到设备/上传/3005 x220 w120 hl dim", "任务列表/传输/3003 x350 w108",
                         "解除绑定/usb_popup_icon/3004 x468 w108"}));
  // The file-command buttons keep their actions, so the view model runs them.
  EXPECT_EQ(starToolbar(true).buttons.at(1).action, SpaceAction::Copy);
}

// Keys match by exact case, and an unknown or empty key gives an empty title.
TEST(SpaceViewRulesTest, FileTypeBarTitles) {
  const QList<std::pair<QString, QString>> cases{{"pic", "图片"}, {"video", "视频"}, {"audio", "音乐"},
                                                 {"doc", "文档"}, {"txt", ""},       {"", ""},
                                                 {"PIC", ""}};
  for (const auto &[classify, title] : cases)
    EXPECT_EQ(fileTypeTitle(classify), title) << classify.toStdString();
}

}  // namespace
