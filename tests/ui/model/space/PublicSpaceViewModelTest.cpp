// The public space: tool bar and menu by the user's public permission.
#include "SpaceTestKit.h"
#include "ui/model/space/PublicSpaceViewModel.h"

namespace PublicSpaceViewModelTestFile {  // own names in a unity batch

using namespace spacefakes;

namespace {

using Kit = SpaceKit<PublicSpaceViewModel>;

// Turns the tool bar into one line per case: title/tag, then * for a highlighted and ~ for a
// dimmed button, so "下载/2001~" is a dimmed download button.
QString describe(const ToolbarSpec &spec) {
  QStringList parts;
  for (const ToolbarButton &b : spec.buttons)
    parts.append(QStringLiteral("%1/%2%3%4")
                     .arg(b.title)
                     .arg(b.tag)
                     .arg(b.highlighted ? "*" : "")
                     .arg(b.dimmed ? "~" : ""));
  return parts.join(" ");
}

// Separators are written as dashes, so the grouping of the menu is compared along with its titles.
QString titles(const MenuSpec &menu) {
  QStringList parts;
  for (const MenuItem &item : menu.items)
    parts.append(item.action == SpaceAction::Separator ? "—" : item.title);
  return parts.join(" ");
}

struct ToolbarCase {
  const char *name;
  // 1 is read and write, 0 read only, -1 no access.
  qint64 perm;
  QList<int> selected;
  QString expected;
};

void PrintTo(const ToolbarCase &c, std::ostream *os) {
  *os << c.name;
}

class PublicSpaceViewModelToolbarTest : public ::testing::TestWithParam<ToolbarCase> {};

TEST_P(PublicSpaceViewModelToolbarTest, ButtonsFollowThePermission) {
  const ToolbarCase &c = GetParam();
  Kit kit;
  kit.open(3);  // its tool-bar refresh stays unanswered
  // Set before the answer comes, since the buttons are built only then.
  kit.vm->reloadSelectedStatus(c.selected);
  kit.vm->reloadToolBar();
  // The last refresh is the one from reloadToolBar; number 0 belongs to the listing in open.
  kit.session.answerRefresh(kit.session.refreshes.size() - 1, c.perm);
  // One drawing for one answer: asking alone draws nothing.
  EXPECT_EQ(kit.view.toolbarCount, 1);
  EXPECT_EQ(describe(kit.view.toolbar), c.expected);
}

// New folder and upload need no selection and stay highlighted; the other buttons are dimmed until
// a row is selected. Without write permission only download and copy remain, and no access gives
// the same buttons as read only.
INSTANTIATE_TEST_SUITE_P(
    Table, PublicSpaceViewModelToolbarTest,
    ::testing::Values(
        ToolbarCase{
            "ReadWriteNothing", 1, {}, "新建/2003* 上传/2002* 下载/2001~ 复制/2004~ 移动/2005~ 删除/2000~"},
        ToolbarCase{"ReadWriteOne", 1, {0}, "新建/2003* 上传/2002* 下载/2001 复制/2004 移动/2005 删除/2000"},
        ToolbarCase{"ReadOnlyNothing", 0, {}, "下载/2001~ 复制/2004~"},
        ToolbarCase{"ReadOnlyTwo", 0, {0, 1}, "下载/2001 复制/2004"},
        ToolbarCase{"NoAccess", -1, {1}, "下载/2001 复制/2004"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PublicSpaceViewModelToolbarTest, ButtonsAre80By32TenApart) {
  const ToolbarSpec spec = toolbarFor(SpaceKind::Public, SpaceAccess::ReadWrite, true);
  QList<int> xs;
  for (const ToolbarButton &b : spec.buttons) {
    xs.append(b.x);
    EXPECT_EQ(b.width, 80);
    EXPECT_EQ(b.height, 32);
  }
  // Each step is the width plus the gap, 80 + 10 = 90, so the sixth button starts at 5 * 90 = 450.
  EXPECT_EQ(xs, (QList<int>{0, 90, 180, 270, 360, 450}));
}

TEST(PublicSpaceViewModelToolbarTest, EveryRebuildAsksAgainAndOnlyTheNewestAnswerDraws) {
  Kit kit;
  kit.open(3);
  kit.vm->reloadToolBar();
  kit.vm->reloadSelectedStatus({0});
  kit.vm->reloadToolBar();
  ASSERT_EQ(kit.session.refreshes.size(), 3);  // the listing's, then two
  // The newest request is answered first, with read only. If either later answer were used, six
  // buttons would replace the two.
  kit.session.answerRefresh(2, 0);
  kit.session.answerRefresh(1, 1);  // late: dropped
  kit.session.answerRefresh(0, 1);
  EXPECT_EQ(kit.view.toolbarCount, 1);
  EXPECT_EQ(describe(kit.view.toolbar), "下载/2001 复制/2004");
}

TEST(PublicSpaceViewModelToolbarTest, AnswerUsesTheSelectionOfItsMoment) {
  Kit kit;
  kit.open(3);
  kit.vm->reloadToolBar();
  kit.vm->reloadSelectedStatus({1});  // no rebuild asked
  kit.session.answerRefresh(kit.session.refreshes.size() - 1, 1);
  // Nothing was selected when the request went out, but row 1 is now, so no button is dimmed.
  EXPECT_EQ(describe(kit.view.toolbar), "新建/2003* 上传/2002* 下载/2001 复制/2004 移动/2005 删除/2000");
}

TEST(PublicSpaceViewModelToolbarTest, AnswerAfterTheModelIsGoneDoesNothing) {
  Kit kit;
  kit.vm->reloadToolBar();
  kit.vm.reset();
  // The answer arrives after the model's end and must not reach the view.
  kit.session.answerRefresh(0, 1);
  EXPECT_EQ(kit.view.toolbarCount, 0);
}

struct MenuCase {
  const char *name;
  qint64 perm;
  QList<int> selected;
  QString expected;
};

void PrintTo(const MenuCase &c, std::ostream *os) {
  *os << c.name;
}

class PublicSpaceViewModelMenuTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(PublicSpaceViewModelMenuTest, MenuFollowsTheStoredPermission) {
  const MenuCase &c = GetParam();
  Kit kit;
  kit.open(3);
  // The menu is built at once from this stored value, without waiting for a refresh as the tool
  // bar does.
  kit.session.storedPublicPerm = c.perm;
  kit.vm->reloadSelectedStatus(c.selected);
  EXPECT_EQ(titles(kit.vm->getContextMenu()), c.expected);
  // The single refresh is the one from open.
  EXPECT_TRUE(kit.session.refreshes.size() == 1);  // the menu asks nothing
}

// Open, rename and properties need exactly one row; move, rename, delete and share need write
// permission. With nothing selected only refresh is left, without a separator behind it.
INSTANTIATE_TEST_SUITE_P(
    Table, PublicSpaceViewModelMenuTest,
    ::testing::Values(
        MenuCase{"ReadWriteNothing", 1, {}, "刷新"}, MenuCase{"ReadOnlyNothing", 0, {}, "刷新"},
        MenuCase{"ReadWriteOne", 1, {0}, "刷新 — 打开 下载 — 复制到... 移动到... 重命名 — 删除 属性 分享"},
        MenuCase{"ReadWriteTwo", 1, {0, 1}, "刷新 — 下载 — 复制到... 移动到... — 删除 分享"},
        MenuCase{"ReadOnlyOne", 0, {0}, "刷新 — 打开 下载 — 复制到... — 属性"},
        MenuCase{"ReadOnlyTwo", 0, {0, 2}, "刷新 — 下载 — 复制到..."},
        MenuCase{"NoAccessOne", -1, {1}, "刷新 — 打开 下载 — 复制到... — 属性"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PublicSpaceViewModelMenuTest, RightClickLocksSelectedNamesForAWhile) {
  Kit kit;
  kit.open(2);
  kit.vm->reloadSelectedStatus({1});
  kit.view.take();
  // Called for its side effect; the menu itself is not used.
  kit.vm->getContextMenu();
  kit.scheduler.advance(1500);
  // The first number is the row, the second whether its name can be edited: row 1 is locked at
  // once and released within 1500 ms.
  EXPECT_EQ(kit.view.log, (QStringList{"setNameEditable 1 0", "setNameEditable 1 1"}));
}

}  // namespace

}  // namespace PublicSpaceViewModelTestFile
