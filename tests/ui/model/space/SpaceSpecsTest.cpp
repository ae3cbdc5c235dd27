// Menu and tool-bar tables and their helpers.
#include "fakes/FakeSpacePorts.h"
#include "ui/model/space/SpaceSpecs.h"

#include <gtest/gtest.h>

namespace SpaceSpecsTestFile {  // own names in a unity batch

namespace {

using A = SpaceAction;

// Pins the tables that decide what a space offers: context menus, tool-bar buttons and the mapping
// from button tags to commands. A menu or tool bar depends on the kind of space, the access right
// and how many rows are selected, and the tests sweep those inputs or spell out chosen
// combinations. Menus are compared as action lists or by membership, tool bars mostly through
// describe, which flattens a button into one string. The helpers that turn raw permission numbers
// and row counts into these inputs are checked at the end.
TEST(SpaceSpecsTest, MenuTitles) {
  const QList<std::pair<SpaceAction, QString>> cases{{A::Refresh, "刷新"},
                                                     {A::Open, "打开"},
                                                     {A::Download, "下载"},
                                                     {A::Delete, "删除"},
                                                     {A::Rename, "重命名"},
                                                     {A::Move, "移动到..."},
                                                     {A::Copy, "复制到..."},
                                                     {A::Attributes, "属性"},
                                                     {A::Share, "分享"},
                                                     {A::Star, "收藏"},
                                                     {A::Unstar, "取消收藏"},
                                                     {A::FastFolder, "设为快捷文件夹"},
                                                     {A::CleanRecycle, "清空回收站"},
                                                     {A::RecoverRecycle, "还原"},
                                                     {A::EjectDisk, "弹出"},
                                                     {A::RemoveFastFolder, "移除"},
                                                     {A::Separator, QString()}};
  for (const auto &[action, title] : cases) EXPECT_EQ(menuTitle(action), title) << title.toStdString();
}

// The sweeps below walk this hand-written list. A kind added to the enum is not covered by them
// until it is added here too.
constexpr SpaceKind kKinds[] = {SpaceKind::Private,     SpaceKind::Public,  SpaceKind::Favourites,
                                SpaceKind::AppDownload, SpaceKind::Recycle, SpaceKind::FastFolder,
                                SpaceKind::UsbRoot,     SpaceKind::UsbDisk, SpaceKind::Offline};

TEST(SpaceSpecsTest, EveryMenuWithNothingSelectedOnlyRefreshes) {
  for (SpaceKind kind : kKinds) {
    // Read-write access is the generous case, so a lone refresh item here shows that the empty
    // selection, not a missing right, removes the rest.
    const MenuSpec menu = contextMenuFor(kind, SpaceAccess::ReadWrite, SelectionCount::None);
    EXPECT_EQ(menu.actions(), QList<SpaceAction>{A::Refresh});
  }
}

TEST(SpaceSpecsTest, SeveralRowsNeverOfferSingleRowItems) {
  for (SpaceKind kind : kKinds) {
    for (SpaceAccess access : {SpaceAccess::ReadWrite, SpaceAccess::ReadOnly}) {
      const MenuSpec menu = contextMenuFor(kind, access, SelectionCount::Many);
      EXPECT_FALSE(menu.contains(A::Open));
      EXPECT_FALSE(menu.contains(A::Rename));
      EXPECT_FALSE(menu.contains(A::Attributes));
    }
  }
}

TEST(SpaceSpecsTest, ReadOnlyPublicMenusNeverChangeFiles) {
  for (SelectionCount count : {SelectionCount::One, SelectionCount::Many}) {
    const MenuSpec menu = contextMenuFor(SpaceKind::Public, SpaceAccess::ReadOnly, count);
    // Download and copy read from the public space and leave it unchanged, so they remain, while
    // these four go.
    for (SpaceAction action : {A::Delete, A::Share, A::Rename, A::Move}) EXPECT_FALSE(menu.contains(action));
    EXPECT_TRUE(menu.contains(A::Download));
    EXPECT_TRUE(menu.contains(A::Copy));
  }
}

TEST(SpaceSpecsTest, FavouritesOfferTheOwnSpaceItemsAndAppDownloadsNeverShareOrMark) {
  for (SelectionCount count : {SelectionCount::One, SelectionCount::Many}) {
    // Comparing items rather than actions covers the titles and the order as well.
    EXPECT_EQ(contextMenuFor(SpaceKind::Favourites, SpaceAccess::ReadWrite, count).items,
              contextMenuFor(SpaceKind::Private, SpaceAccess::ReadWrite, count).items);
    for (SpaceKind kind : {SpaceKind::AppDownload, SpaceKind::Offline}) {
      const MenuSpec app = contextMenuFor(kind, SpaceAccess::ReadWrite, count);
      for (SpaceAction action : {A::Share, A::Star, A::Unstar, A::FastFolder})
        EXPECT_FALSE(app.contains(action));
      for (SpaceAction action : {A::Download, A::Copy, A::Move, A::Delete}) EXPECT_TRUE(app.contains(action));
    }
  }
  // The full sequence is pinned once, so a moved item or separator fails here even though the
  // membership checks above would still pass.
  EXPECT_EQ(contextMenuFor(SpaceKind::AppDownload, SpaceAccess::ReadWrite, SelectionCount::One).actions(),
            (QList<SpaceAction>{A::Refresh, A::Separator, A::Open, A::Download, A::Separator, A::Copy,
                                A::Move, A::Rename, A::Separator, A::Delete, A::Attributes}));
}

TEST(SpaceSpecsTest, TidySeparatorsDropsLeadingTrailingAndRepeated) {
  MenuSpec menu;
  // The input covers the three cases at once: the separator before Refresh goes, the pair in the
  // middle shrinks to one, and the separator after Open goes. Six items become three.
  for (SpaceAction a : {A::Separator, A::Refresh, A::Separator, A::Separator, A::Open, A::Separator})
    menu.items.append({a, menuTitle(a)});
  menu.tidySeparators();
  EXPECT_EQ(menu.actions(), (QList<SpaceAction>{A::Refresh, A::Separator, A::Open}));
}

TEST(SpaceSpecsTest, ReplaceKeepsThePlaceAndRetitles) {
  MenuSpec menu = contextMenuFor(SpaceKind::Private, SpaceAccess::ReadWrite, SelectionCount::One);
  // The position has to be read before the replacement, since Star can no longer be found
  // afterwards. The check then looks at the same index, so removing the item and appending a new
  // one would fail.
  const qsizetype at = menu.actions().indexOf(A::Star);
  menu.replace(A::Star, A::Unstar);
  EXPECT_EQ(menu.items[at], (MenuItem{A::Unstar, "取消收藏"}));
}

TEST(SpaceSpecsTest, ToolbarTagsMapToTheirCommands) {
  const QList<std::pair<int, SpaceAction>> cases{{2000, A::Delete},    {2001, A::Download}, {2002, A::Upload},
                                                 {2003, A::NewFolder}, {2004, A::Copy},     {2005, A::Move}};
  for (const auto &[tag, action] : cases) EXPECT_EQ(actionForTag(tag), action) << tag;
  // 1999 and 2006 sit directly outside the run 2000 to 2005, so an off-by-one range check would
  // show up. An unknown tag gives nullopt, not a default command.
  EXPECT_EQ(actionForTag(1999), std::nullopt);
  EXPECT_EQ(actionForTag(2006), std::nullopt);
  const QList<std::pair<int, SpaceAction>> spaceTags{
      {2013, A::CleanRecycle}, {2014, A::RecoverRecycle}, {2018, A::EjectDisk}, {2026, A::RemoveFastFolder}};
  for (const auto &[tag, action] : spaceTags) EXPECT_EQ(actionForTag(tag), action) << tag;
}

using spacefakes::describe;

TEST(SpaceSpecsTest, TheSpacesOwnToolbarsBySelection) {
  using S = SelectionCount;
  const SpaceAccess rw = SpaceAccess::ReadWrite, ro = SpaceAccess::ReadOnly;
  struct Case {
    SpaceKind kind;
    SpaceAccess access;
    SelectionCount count;
    QStringList buttons;
  } cases[] = {
      {SpaceKind::Recycle,
       rw,
       S::None,
       {"清空回收站/删除/2013 x0 w122", "还原/icon_retry/2014 x132 w80 dim"}},
      {SpaceKind::Recycle, rw, S::Many, {"清空回收站/删除/2013 x0 w122", "还原/icon_retry/2014 x132 w80"}},
      {SpaceKind::FastFolder, rw, S::None, {"移除/删除/2026 x0 w80 dim"}},
      {SpaceKind::FastFolder, rw, S::One, {"移除/删除/2026 x0 w80"}},
      {SpaceKind::FastFolder, rw, S::Many, {"移除/删除/2026 x0 w80 dim"}},
      {SpaceKind::UsbRoot, rw, S::One, {"弹出/usb_popup_icon/2018 x0 w80"}},
      {SpaceKind::UsbRoot, rw, S::Many, {"弹出/usb_popup_icon/2018 x0 w80 dim"}},
      {SpaceKind::UsbRoot, ro, S::One, {}},
      {SpaceKind::UsbDisk,
       rw,
       S::None,
       {"新建/新建/2003 x0 w80 hl", "上传/上传/2002 x90 w80 hl", "下载/下载/2001 x180 w80 dim",
        "复制/复制/2004 x270 w80 dim", "删除/删除/2000 x360 w80 dim"}},
      {SpaceKind::UsbDisk,
       ro,
       S::One,
       {"新建/新建/2003 x0 w80 hl dim", "上传/上传/2002 x90 w80 hl dim", "下载/下载/2001 x180 w80",
        "复制/复制/2004 x270 w80", "删除/删除/2000 x360 w80 dim"}},
  };
  // An empty list stands for a tool bar without buttons, as for the disk overview with read-only
  // access.
  for (const Case &c : cases) EXPECT_EQ(describe(toolbarFor(c.kind, c.access, c.count)), c.buttons);
}

TEST(SpaceSpecsTest, TheSpacesOwnMenusKeepTheirPurpose) {
  for (SelectionCount count : {SelectionCount::One, SelectionCount::Many}) {
    const MenuSpec bin = contextMenuFor(SpaceKind::Recycle, SpaceAccess::ReadWrite, count);
    EXPECT_TRUE(bin.contains(A::RecoverRecycle) && bin.contains(A::Delete));
    EXPECT_FALSE(bin.contains(A::Open) || bin.contains(A::Share) || bin.contains(A::Move));
    // A row in this space is already a fast folder, so the command that makes one is left out.
    EXPECT_FALSE(
        contextMenuFor(SpaceKind::FastFolder, SpaceAccess::ReadWrite, count).contains(A::FastFolder));
    for (SpaceAccess access : {SpaceAccess::ReadWrite, SpaceAccess::ReadOnly}) {
      // Even a selected disk gets nothing but refresh in the menu; ejecting is offered by the tool
      // bar in the table above.
      EXPECT_EQ(contextMenuFor(SpaceKind::UsbRoot, access, count).actions(), QList<SpaceAction>{A::Refresh});
      const MenuSpec disk = contextMenuFor(SpaceKind::UsbDisk, access, count);
      EXPECT_FALSE(disk.contains(A::Move) || disk.contains(A::Share));
      // The comparison checks both directions at once: delete must be there with write access and
      // must be gone without it.
      EXPECT_EQ(disk.contains(A::Delete), access == SpaceAccess::ReadWrite);
    }
  }
}

TEST(SpaceSpecsTest, PrivateToolbarIsTheStandardSix) {
  const ToolbarSpec spec = toolbarFor(SpaceKind::Private, SpaceAccess::ReadWrite, false);
  QStringList titles;
  for (const ToolbarButton &b : spec.buttons) titles.append(b.title);
  EXPECT_EQ(titles, (QStringList{"新建", "上传", "下载", "复制", "移动", "删除"}));
  // The two buttons are addressed by position, which is sound because the title check before has
  // just fixed new at 0 and upload at 1. Neither needs a selected row, so neither is dimmed.
  EXPECT_TRUE(spec.buttons[0].highlighted && spec.buttons[1].highlighted);
  EXPECT_FALSE(spec.buttons[0].dimmed || spec.buttons[1].dimmed);
}

TEST(SpaceSpecsTest, PermissionsAndCounts) {
  // Only the exact value 1 grants writing. Negative and larger numbers fall back to read-only, so
  // an unexpected permission value does not open up changes.
  EXPECT_EQ(spaceAccessOf(1), SpaceAccess::ReadWrite);
  EXPECT_EQ(spaceAccessOf(0), SpaceAccess::ReadOnly);
  EXPECT_EQ(spaceAccessOf(-1), SpaceAccess::ReadOnly);
  EXPECT_EQ(spaceAccessOf(2), SpaceAccess::ReadOnly);
  EXPECT_EQ(selectionCountOf(0), SelectionCount::None);
  EXPECT_EQ(selectionCountOf(1), SelectionCount::One);
  EXPECT_EQ(selectionCountOf(2), SelectionCount::Many);
}

}  // namespace

}  // namespace SpaceSpecsTestFile
