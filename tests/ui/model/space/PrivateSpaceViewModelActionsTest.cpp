// Right-click menus, the action dispatch table and the menu actions of the
// space view model.
#include "SpaceTestKit.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace spacefakes;

namespace {

using Kit = SpaceKit<>;

// Opens /root with the given rows (name, type, star).
void openWith(Kit &kit, const QList<std::tuple<QString, QString, int>> &rows) {
  // The reload sends the listing request and must come before the answer to it. That request is
  // the first in kit.files.lists, so tests that count requests start from 1. The log is emptied
  // last, so a test sees only what it causes itself.
  FileRecords files;
  for (const auto &[name, type, star] : rows) files.append(record("/root", name, type, star));
  kit.vm->reloadCurrentPage();
  kit.answer(files, 0, 1);
  kit.view.take();
}

// Writes a menu as one line for comparison. Separators are recognised by their action and drawn as
// a dash, so their number and position are checked along with the titles.
QString titles(const MenuSpec &menu) {
  QStringList parts;
  for (const MenuItem &item : menu.items)
    parts.append(item.action == SpaceAction::Separator ? "—" : item.title);
  return parts.join(" ");
}

// ---- Private-space menu -------------------------------------------------------------

struct MenuCase {
  const char *name;
  // Indexes into the rows opened by the test, not names.
  QList<int> selected;
  bool fastFolders;
  QString expected;
};

void PrintTo(const MenuCase &c, std::ostream *os) {
  *os << c.name;
}

// Used by the table cases only. The plain TESTs below share the suite name but not this fixture,
// and gtest lists the table cases under the prefix Table/.
class PrivateSpaceViewModelMenuTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(PrivateSpaceViewModelMenuTest, MenuForTheSelection) {
  const MenuCase &c = GetParam();
  Kit kit;
  kit.session.fastFolders = c.fastFolders;
  // rows: 0 file, 1 folder, 2 folder, 3 starred file, 4 group folder
  openWith(kit,
           {{"a.txt", "txt", 0}, {"d1", "dir", 0}, {"d2", "dir", 0}, {"s.txt", "txt", 1}, {"g", "group", 0}});
  kit.vm->reloadSelectedStatus(c.selected);
  EXPECT_EQ(titles(kit.vm->getContextMenu()), c.expected);
}

// Opening, renaming and attributes need exactly one row. The fast folder entry needs the feature
// and a selection made up of "dir" rows only, so {0, 1} loses it and so does the group folder. One
// starred row is enough to turn the favourite entry into its removal: {0, 3} shows 取消收藏. With no
// selection only the refresh is left, without a trailing separator.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateSpaceViewModelMenuTest,
    ::testing::Values(
        MenuCase{"Nothing", {}, true, "刷新"},
        MenuCase{
            "OneFile", {0}, true, "刷新 — 打开 下载 — 复制到... 移动到... 重命名 删除 — 分享 收藏 — 属性"},
        MenuCase{"OneFolder",
                 {1},
                 true,
                 "刷新 — 打开 下载 — 复制到... 移动到... 重命名 删除 — 分享 收藏 设为快捷文件夹 — 属性"},
        MenuCase{"OneFolderNoFeature",
                 {1},
                 false,
                 "刷新 — 打开 下载 — 复制到... 移动到... 重命名 删除 — 分享 收藏 — 属性"},
        MenuCase{"GroupFolderIsNotADir",
                 {4},
                 true,
                 "刷新 — 打开 下载 — 复制到... 移动到... 重命名 删除 — 分享 收藏 — 属性"},
        MenuCase{
            "TwoFolders", {1, 2}, true, "刷新 — 下载 — 复制到... 移动到... 删除 — 分享 收藏 设为快捷文件夹"},
        MenuCase{"FolderAndFile", {0, 1}, true, "刷新 — 下载 — 复制到... 移动到... 删除 — 分享 收藏"},
        MenuCase{"TwoFoldersNoFeature", {1, 2}, false, "刷新 — 下载 — 复制到... 移动到... 删除 — 分享 收藏"},
        MenuCase{"OneStarred",
                 {3},
                 true,
                 "刷新 — 打开 下载 — 复制到... 移动到... 重命名 删除 — 分享 取消收藏 — 属性"},
        MenuCase{"StarredAndNot", {0, 3}, true, "刷新 — 下载 — 复制到... 移动到... 删除 — 分享 取消收藏"}),
    [](const auto &info) { return std::string(info.param.name); });

// Opening the menu makes the names of the selected rows read-only and schedules the unlocking for
// 1500 later on the fake clock: nothing at 1499, both rows at 1500.
TEST(PrivateSpaceViewModelMenuTest, RightClickLocksSelectedNamesForAWhile) {
  Kit kit;
  kit.open(3);
  kit.vm->reloadSelectedStatus({0, 2});
  kit.view.take();
  kit.vm->getContextMenu();
  EXPECT_EQ(kit.view.take(), (QStringList{"setNameEditable 0 0", "setNameEditable 2 0"}));
  kit.scheduler.advance(1499);
  EXPECT_TRUE(kit.view.log.isEmpty());
  kit.scheduler.advance(1);
  EXPECT_EQ(kit.view.take(), (QStringList{"setNameEditable 0 1", "setNameEditable 2 1"}));

  kit.vm->getContextMenu();
  kit.view.take();
  kit.vm->reloadCurrentPage();
  // The reply brings three rows with other names while the lock is still pending. The unlock then
  // must not touch rows 0 and 2, as they are no longer the rows that were locked.
  kit.answer(records("/root", 3, "other"), 0, 1);
  kit.view.take();
  kit.scheduler.advance(1500);  // the rows changed: nothing to unlock
  EXPECT_TRUE(kit.view.log.isEmpty());
}

// Without a selection no timer may be left behind either, hence the check on the scheduler.
TEST(PrivateSpaceViewModelMenuTest, NothingSelectedLocksNothing) {
  Kit kit;
  kit.open(3);
  kit.vm->getContextMenu();
  EXPECT_TRUE(kit.view.log.isEmpty());
  EXPECT_EQ(kit.scheduler.pending(), 0u);
}

class NoRenameViewModel : public PrivateSpaceViewModel {
 public:
  using PrivateSpaceViewModel::PrivateSpaceViewModel;
  // This override is the only difference from the normal model, so any change in the log below
  // comes from it.
  bool isCanEditName() const override { return false; }
};

TEST(PrivateSpaceViewModelMenuTest, NamesStayLockedWhereTheSpaceForbidsEditing) {
  SpaceKit<NoRenameViewModel> kit;
  kit.open(2);
  kit.vm->reloadSelectedStatus({1});
  kit.vm->getContextMenu();
  kit.scheduler.advance(1500);
  // The timer still fires, but it writes 0 where the normal model writes 1, so the name stays
  // read-only. The selection is logged with 0 here too.
  EXPECT_EQ(kit.view.log, (QStringList{"showSelection [1] 0", "setNameEditable 1 0", "setNameEditable 1 0"}));
}

// ---- Dispatch table -------------------------------------------------------------------

struct DispatchCase {
  const char *name;
  SpaceAction action;
  QString effect;  // the command hand-off or the request it makes
};

void PrintTo(const DispatchCase &c, std::ostream *os) {
  *os << c.name;
}

// Gathers whatever the action caused, from the command, favourite, detail and listing fakes, into
// one string. An action that did something extra would add a part and fail the comparison.
// Listings are read from index 1 because request 0 is the one openWith() made.
QString effectOf(Kit &kit) {
  QStringList parts = kit.commands.calls;
  for (const auto &s : kit.files.stars) parts.append("star " + s.cmd + " " + s.paths.join(","));
  for (const auto &d : kit.files.details) parts.append("detail " + d.path);
  for (qsizetype i = 1; i < kit.files.lists.size(); ++i) parts.append(kit.files.describe(i));
  return parts.join("; ");
}

class PrivateSpaceViewModelDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

// Row 1, the unstarred folder d, is selected. Actions on files must therefore name /root/d, while
// creating a folder and uploading must name the open folder /root.
TEST_P(PrivateSpaceViewModelDispatchTest, ActionRunsItsHandler) {
  Kit kit;
  openWith(kit, {{"a.txt", "txt", 0}, {"d", "dir", 0}});
  kit.vm->reloadSelectedStatus({1});
  EXPECT_TRUE(kit.vm->perform(GetParam().action));
  EXPECT_EQ(effectOf(kit), GetParam().effect);
}

// Unstar sends "add" here because the request depends on the star of the selected row, not on
// which of the two actions was performed: d has no star. Opening a folder gives a listing of
// /root/d and no command.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateSpaceViewModelDispatchTest,
    ::testing::Values(DispatchCase{"Refresh", SpaceAction::Refresh, "list /root 0 200"},
                      DispatchCase{"OpenFolderEnters", SpaceAction::Open, "list /root/d 0 200"},
                      DispatchCase{"Download", SpaceAction::Download, "downloadFiles /root/d"},
                      DispatchCase{"Delete", SpaceAction::Delete, "deleteFiles /root/d"},
                      DispatchCase{"Rename", SpaceAction::Rename, "showRenameDialog /root/d"},
                      DispatchCase{"Move", SpaceAction::Move, "moveFiles /root/d"},
                      DispatchCase{"Copy", SpaceAction::Copy, "copyFiles /root/d"},
                      DispatchCase{"Attributes", SpaceAction::Attributes, "showAttributes /root/d"},
                      DispatchCase{"Share", SpaceAction::Share, "showShareWindow /root/d"},
                      DispatchCase{"Star", SpaceAction::Star, "star add /root/d"},
                      DispatchCase{"Unstar", SpaceAction::Unstar, "star add /root/d"},
                      DispatchCase{"FastFolder", SpaceAction::FastFolder, "detail /root/d"},
                      DispatchCase{"NewFolder", SpaceAction::NewFolder, "newFolder /root"},
                      DispatchCase{"Upload", SpaceAction::Upload, "uploadFiles /root"}),
    [](const auto &info) { return std::string(info.param.name); });

// The tag numbers are fixed here one by one, so renumbering the tool bar buttons shows up as a
// failure. Each tag gets a new kit, so the list of calls must hold exactly its one command.
TEST(PrivateSpaceViewModelDispatchTest, ToolBarTagsRunTheirCommands) {
  const QList<std::pair<int, QString>> cases{
      {2000, "deleteFiles /root/a.txt"}, {2001, "downloadFiles /root/a.txt"},
      {2002, "uploadFiles /root"},       {2003, "newFolder /root"},
      {2004, "copyFiles /root/a.txt"},   {2005, "moveFiles /root/a.txt"}};
  for (const auto &[tag, effect] : cases) {
    Kit kit;
    openWith(kit, {{"a.txt", "txt", 0}});
    kit.vm->reloadSelectedStatus({0});
    EXPECT_TRUE(kit.vm->performTag(tag));
    EXPECT_EQ(kit.commands.calls, QStringList{effect}) << tag;
  }
  Kit kit;
  // An unknown tag and a separator have no handler; false tells the caller that nothing was run.
  EXPECT_FALSE(kit.vm->performTag(2010));
  EXPECT_FALSE(kit.vm->perform(SpaceAction::Separator));
}

// ---- Menu actions -------------------------------------------------------------------

TEST(PrivateSpaceViewModelActionsTest, OpenAFileOrAGroupFolder) {
  Kit kit;
  openWith(kit, {{"a.txt", "txt", 0}, {"g", "group", 0}});
  kit.vm->reloadSelectedStatus({0});
  kit.vm->contextMenuOpenFile();
  EXPECT_EQ(kit.commands.calls, QStringList{"openFile /root/a.txt"});
  kit.vm->reloadSelectedStatus({1});
  kit.vm->contextMenuOpenFile();
  // The path has changed although the listing of the new folder is not answered yet.
  EXPECT_EQ(kit.vm->currentPath(), "/root/g");
  EXPECT_EQ(kit.commands.calls.size(), 1);
}

// None of the five may even show a spinner or a toast. Sharing is left out because it does answer
// an empty selection with a toast.
TEST(PrivateSpaceViewModelActionsTest, ActionsNeedingARowDoNothingWithoutOne) {
  Kit kit;
  kit.open(2);
  kit.vm->contextMenuOpenFile();
  kit.vm->contextMenuRenameFile();
  kit.vm->contextMenuShowAttribute();
  kit.vm->contextMenuStarFile();
  kit.vm->contextMenuFastFolderFile();
  EXPECT_TRUE(kit.commands.calls.isEmpty());
  EXPECT_TRUE(kit.files.stars.isEmpty());
  EXPECT_TRUE(kit.files.details.isEmpty());
  EXPECT_TRUE(kit.view.log.isEmpty());
}

struct StarCase {
  const char *name;
  // The row numbers decide both the command and the paths sent, as only row 2 has a star.
  QList<int> selected;  // rows: 0 plain, 1 plain, 2 starred
  bool ok;
  QString request;
  QStringList log;
};

void PrintTo(const StarCase &c, std::ostream *os) {
  *os << c.name;
}

class PrivateSpaceViewModelStarTest : public ::testing::TestWithParam<StarCase> {};

// The fake keeps the completion instead of calling it, so the test decides when and how the
// request ends.
TEST_P(PrivateSpaceViewModelStarTest, MarksOrUnmarksFavourites) {
  const StarCase &c = GetParam();
  Kit kit;
  openWith(kit, {{"a", "txt", 0}, {"b", "txt", 0}, {"c", "txt", 1}});
  kit.vm->reloadSelectedStatus(c.selected);
  kit.view.take();
  kit.vm->contextMenuStarFile();
  ASSERT_EQ(kit.files.stars.size(), 1);
  EXPECT_EQ(kit.files.stars[0].cmd + " " + kit.files.stars[0].paths.join(","), c.request);
  // On success the text passed here is "ok", but the toast in the table is the model's own; on
  // failure the passed text itself is shown.
  kit.files.stars[0].done(c.ok, c.ok ? "ok" : "收藏失败");
  EXPECT_EQ(kit.view.log, c.log);
  // One listing comes from openWith(), a second from the re-read after a success. That one is left
  // unanswered, so the log ends with startIndicator.
  EXPECT_EQ(kit.files.lists.size(), c.ok ? 2 : 1);  // a success re-reads the folder
}

// With rows 0 and 2 selected, one starred row makes the whole action a removal, and only /root/c
// is sent, since /root/a has nothing to remove. A failure neither clears the selection nor
// re-reads the folder.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateSpaceViewModelStarTest,
    ::testing::Values(
        StarCase{
            "TwoPlain",
            {0, 1},
            true,
            "add /root/a,/root/b",
            {"showSpinner", "hideSpinner", "showToast 收藏成功", "showSelection [] 1", "startIndicator"}},
        StarCase{
            "MixedOnlyUnmarks",
            {0, 2},
            true,
            "remove /root/c",
            {"showSpinner", "hideSpinner", "showToast 取消收藏成功", "showSelection [] 1", "startIndicator"}},
        StarCase{"Failure", {0}, false, "add /root/a", {"showSpinner", "hideSpinner", "showToast 收藏失败"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Three attempts in turn: no selection gives a toast, local mode gives a dialog, and an account
// gives the share window. Dialogs and commands are compared only at the end, so each list must
// hold one entry from the whole sequence.
TEST(PrivateSpaceViewModelActionsTest, ShareNeedsASelectionAndAnAccount) {
  Kit kit;
  kit.open(2);
  kit.vm->contextMenuShowShareView();
  EXPECT_EQ(kit.view.take(), QStringList{"showToast 未选择分享的文件"});
  kit.vm->reloadSelectedStatus({0, 1});
  kit.session.localMode = true;
  kit.vm->contextMenuShowShareView();
  kit.session.localMode = false;
  kit.vm->contextMenuShowShareView();
  EXPECT_EQ(
      kit.dialogs.calls,
      QStringList{"confirm 功能不可用 在本地模式下，该功能不可用，请使用在线账号登陆。 cancel:0 anchored:1"});
  EXPECT_EQ(kit.commands.calls, QStringList{"showShareWindow /root/f0,/root/f1"});
}

// Has the shape of a detail reply, an array whose first object holds the id; the extra path is
// just filler.
QJsonValue detailWithId(qint64 id) {
  return QJsonArray{QJsonObject{{"id", id}, {"path", "x"}}};
}

// Adding a fast folder takes two steps per row: the detail request finds the id, then the add uses
// it. Both rows run side by side under one spinner.
TEST(PrivateSpaceViewModelActionsTest, FastFolderOnTwoFoldersGivesOneToastAndOneSpinner) {
  Kit kit;
  openWith(kit, {{"d1", "dir", 0}, {"d2", "dir", 0}});
  kit.vm->reloadSelectedStatus({0, 1});
  kit.view.take();
  kit.vm->contextMenuFastFolderFile();
  ASSERT_EQ(kit.files.details.size(), 2);
  EXPECT_EQ(kit.files.details[0].path, "/root/d1");
  EXPECT_EQ(kit.files.details[1].path, "/root/d2");
  // Answered in reverse order on purpose. The adds follow the order of the answers, so id 8 of d2
  // comes first and id 7 of d1 second.
  kit.files.details[1].done(detailWithId(8), "ok");
  kit.files.details[0].done(detailWithId(7), "ok");
  ASSERT_EQ(kit.files.fastAdds.size(), 2);
  EXPECT_EQ(kit.files.fastAdds[0].fid, 8);
  EXPECT_EQ(kit.files.fastAdds[1].fid, 7);
  // The first add to end fails and the second succeeds. The log must still hold one toast, with
  // the failure's text, and one hideSpinner after it.
  kit.files.fastAdds[1].done(false, "已存在");
  kit.files.fastAdds[0].done(true, "ok");
  EXPECT_EQ(kit.view.log, (QStringList{"showSpinner", "showToast 已存在", "hideSpinner"}));
}

// Each row drops out before the add in its own way: a failed request, an empty array and an entry
// without an id. All three must count as finished, or the spinner would never go away. The only
// toast is the text of the failed request.
TEST(PrivateSpaceViewModelActionsTest, FastFolderSpinnerEndsWhenNoRowReachesTheAdd) {
  Kit kit;
  openWith(kit, {{"d1", "dir", 0}, {"d2", "dir", 0}, {"d3", "dir", 0}});
  kit.vm->selectAll();
  kit.view.take();
  kit.vm->contextMenuFastFolderFile();
  kit.files.details[0].done(std::nullopt, "请求失败");
  kit.files.details[1].done(QJsonArray{}, "ok");                            // no entry
  kit.files.details[2].done(QJsonArray{QJsonObject{{"path", "x"}}}, "ok");  // no id
  EXPECT_TRUE(kit.files.fastAdds.isEmpty());
  EXPECT_EQ(kit.view.log, (QStringList{"showSpinner", "showToast 请求失败", "hideSpinner"}));
}

}  // namespace
