// The group spaces' view model: the list with the right to manage each group,
// the dictionary stored after every list, the list's tool bar and menu by
// ownership and selection, entering a group with its write right, the inside
// menus, the sheets of a new, renamed or deleted group (whole ids, the
// device's refusal shown), and the member screen chosen by the right.
#include "ui/model/group/GroupSpaceViewModel.h"

#include "fakes/FakeExecutor.h"
#include "fakes/FakeGroupPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSpacePorts.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kOwned = (qint64(1) << 40) + 7;

// An owned group, one where the user holds "rw", one where the user reads.
const char *kGroups = R"([
  {"id":1099511627783,"name":"家庭","path":"/.GroupSpace/1099511627783","username":"1000","perm":"rw","update_at":1700000300},
  {"id":1099511627784,"name":"工作","path":"/.GroupSpace/1099511627784","username":"1001","perm":"rw","update_at":1700000200},
  {"id":1099511627785,"name":"读书","path":"/.GroupSpace/1099511627785","username":"1002","perm":"r","update_at":1700000100}])";

QString describe(const ToolbarSpec &spec) {
  QStringList out;
  for (const ToolbarButton &b : spec.buttons)
    out << QStringLiteral("%1:%2%3").arg(b.tag).arg(b.title).arg(b.dimmed ? "(dim)" : "");
  return out.join(" ");
}

QString describe(const MenuSpec &menu) {
  QStringList out;
  for (const MenuItem &i : menu.items) out << (i.action == SpaceAction::Separator ? "-" : i.title);
  return out.join(" ");
}

// Files of a folder inside a group.
SpaceListing listing(const QString &folder, const QStringList &names) {
  SpaceListing out;
  for (const QString &name : names) {
    auto f = std::make_shared<FileAttributeInfo>();
    f->fileName = name;
    f->fullName = folder + "/" + name;
    f->fileType = QStringLiteral("txt");
    out.files.append(f);
  }
  return out;
}

class GroupSpaceViewModelTest : public ::testing::Test {
 protected:
  GroupSpaceViewModelTest() {
    UserInfo me;
    me.setUid(QStringLiteral("1000"));
    facts.record = me;
    toasts.clear();
    anchorName();
    make();
  }
  void anchorName() { view.anchorObject.setObjectName(QStringLiteral("space")); }
  void make() {
    SpaceServices space{&files, &session, &commands, &dialogs, &scheduler, &executor, &settings, &facts};
    GroupSpaceViewModel::Services group;
    group.groups = &groups;
    group.members = &screens;
    group.toolbar.requests = &requests;
    group.toolbar.dialogs = &sheets;
    group.toolbar.toasts = &toasts;
    vm = std::make_unique<GroupSpaceViewModel>(space, group);
    vm->setView(&view);
  }
  // Lists the groups and answers with the JSON.
  void list(const char *json = kGroups) {
    vm->loadPage(0);
    ASSERT_EQ(groups.texts().last(), "groupSpaces");
    groups.answerJson(groups.last(), json);
  }
  // As the screen does on a selection change.
  void select(const QList<int> &rows) {
    vm->reloadSelectedStatus(rows);
    vm->reloadToolBar();
  }

  spacefakes::FakeSpaceFileService files;
  spacefakes::FakeSpaceSession session;
  spacefakes::RecordingSpaceView view;
  spacefakes::RecordingSpaceCommands commands;
  spacefakes::RecordingSpaceDialogs dialogs;
  testkit::FakeScheduler scheduler;
  testkit::FakeExecutor executor;
  sessionfakes::FakeSettingsStore settings;
  sessionfakes::FakeSessionFacts facts;
  groupfakes::RecordingGroupSpaceService groups;
  groupfakes::RecordingMemberScreens screens;
  kitfakes::FakeToolbarRequests requests;
  kitfakes::ScriptedDialogs sheets;
  testkit::RecordingToasts toasts;
  std::unique_ptr<GroupSpaceViewModel> vm;
};

TEST_F(GroupSpaceViewModelTest, TheListCarriesTheRightToManageAndStoresTheDictionaryEveryTime) {
  EXPECT_EQ(vm->currentPath(), "group/");
  list();
  ASSERT_EQ(vm->rows().count(), 3);
  const bool manage[] = {true, true, false};  // owner, "rw", "r"
  for (int i = 0; i < 3; ++i) {
    const FileAttributeInfoPtr row = vm->rows().fileInfo(i);
    EXPECT_EQ(row->adminPerm, manage[i]) << i;
    EXPECT_EQ(row->fileType, "group");
  }
  EXPECT_EQ(vm->rows().fileInfo(0)->fid, kOwned) << "ids stay whole";
  ASSERT_TRUE(facts.groups.has_value());
  EXPECT_EQ(facts.groups->size(), 3);
  EXPECT_EQ(facts.groups->value("/.GroupSpace/1099511627784").toMap().value("name").toString(), "工作");

  // An empty list empties the rows and the dictionary alike.
  view.take();
  list("[]");
  EXPECT_EQ(vm->rows().count(), 0);
  EXPECT_TRUE(facts.groups->isEmpty());
  EXPECT_TRUE(view.log.contains("setEmptyVisible 1"));

  // A failed list is a toast on the space; the rows shown stay.
  list();
  vm->loadPage(0);
  groups.fail(groups.last(), "请求超时");
  EXPECT_EQ(vm->rows().count(), 3);
  EXPECT_EQ(view.only("showToast"), QStringList{"showToast 请求超时"});
  // A reply that is no list is no list: the rows stay, the user is told.
  vm->loadPage(0);
  groups.answerJson(groups.last(), R"({"id":1})");
  EXPECT_EQ(vm->rows().count(), 3);
  EXPECT_EQ(view.only("showToast").size(), 2);
}

TEST_F(GroupSpaceViewModelTest, TheListsToolBarFollowsOwnershipAndTheSelection) {
  list();
  struct Case {
    QList<int> selected;
    QString toolbar;
  };
  const Case cases[] = {
      {{}, "2010:新建 2011:权限设置(dim) 2012:删除(dim)"},
      {{0}, "2010:新建 2011:权限设置 2012:删除"},
      {{1}, "2010:新建 2011:权限设置"},  // "rw" but not the owner: no delete
      {{2}, "2010:新建 2011:权限设置"},
      {{0, 1}, "2010:新建 2011:权限设置(dim)"},
  };
  for (const Case &c : cases) {
    select(c.selected);
    EXPECT_EQ(describe(view.toolbar), c.toolbar) << c.toolbar.toStdString();
  }
  // Two owned groups keep delete, dimmed.
  list(R"([{"id":1,"name":"a","path":"/g/1","username":"1000","perm":"rw"},
           {"id":2,"name":"b","path":"/g/2","username":"1000","perm":"rw"}])");
  select({0, 1});
  EXPECT_EQ(describe(view.toolbar), "2010:新建 2011:权限设置(dim) 2012:删除(dim)");
  EXPECT_EQ(view.toolbar.buttons[1].width, 108);
  EXPECT_EQ(view.toolbar.buttons[1].iconName(), "权限管理");
  EXPECT_TRUE(view.toolbar.buttons[0].highlighted);
  EXPECT_FALSE(view.toolbar.buttons[2].highlighted);
}

TEST_F(GroupSpaceViewModelTest, TheListsMenuGivesRenameAndDeleteToTheOwnerAlone) {
  list();
  struct Case {
    QList<int> selected;
    QString menu;
  };
  const Case cases[] = {
      {{}, "刷新"},
      {{0}, "刷新 - 重命名 权限设置 属性 删除"},
      {{1}, "刷新 - 权限设置 属性"},  // "rw", not the owner
      {{2}, "刷新 - 权限设置 属性"},
      {{0, 2}, ""},
  };
  for (const Case &c : cases) {
    select(c.selected);
    EXPECT_EQ(describe(vm->getContextMenu()), c.menu) << c.menu.toStdString();
  }
}

TEST_F(GroupSpaceViewModelTest, EnteringAGroupTakesItsRightForTheToolBarAndTheMenus) {
  struct Case {
    int row;
    bool write;
    QString toolbar;
    QString one;
    QString many;
  };
  const Case cases[] = {
      {1, true, "2003:新建 2002:上传 2001:下载 2004:复制 2005:移动 2000:删除",
       "刷新 - 打开 下载 - 复制到... 移动到... 重命名 - 删除 属性",
       "刷新 - 下载 - 复制到... 移动到... - 删除"},
      {2, false, "2001:下载 2004:复制", "刷新 - 打开 下载 - 复制到... - 属性", "刷新 - 下载 - 复制到..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    make();
    list();
    vm->enterFolderWithFileInfo(*vm->rows().fileInfo(c.row));
    EXPECT_EQ(vm->pathIndex(), 1);
    EXPECT_EQ(vm->isAdminGroup(), c.write);
    ASSERT_EQ(files.lists.size(), 1);
    EXPECT_EQ(files.lists.last().path, vm->rows().fullName(c.row)) << "inside, folders are listed";
    files.reply(files.lists.size() - 1, listing(vm->currentPath(), {"a.txt", "b.txt"}));
    select({0});
    EXPECT_EQ(describe(view.toolbar), c.toolbar);
    EXPECT_EQ(describe(vm->getContextMenu()), c.one);
    select({0, 1});
    EXPECT_EQ(describe(vm->getContextMenu()), c.many);
    select({});
    EXPECT_EQ(describe(vm->getContextMenu()), "刷新");
    files.lists.clear();
  }
  // Deeper folders and the way back keep the right of the group entered.
  make();
  list();
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  FileAttributeInfo sub;
  sub.fullName = QStringLiteral("/.GroupSpace/1099511627783/sub");
  sub.fileType = QStringLiteral("dir");
  vm->enterFolderWithFileInfo(sub);
  EXPECT_TRUE(vm->isAdminGroup());
  vm->jumpToPathIndex(0);
  EXPECT_TRUE(vm->isAdminGroup());
  EXPECT_EQ(groups.texts().last(), "groupSpaces");
}

TEST_F(GroupSpaceViewModelTest, TheCurrentPathReachesTheHandlerAtEveryToolBar) {
  QStringList paths;
  vm->setPathHandler([&](const QString &path) { paths << path; });
  list();
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  files.reply(files.lists.size() - 1, listing(vm->currentPath(), {"a.txt"}));
  EXPECT_EQ(paths.first(), "group/");
  EXPECT_EQ(paths.last(), "/.GroupSpace/1099511627783");
}

TEST_F(GroupSpaceViewModelTest, TheSheetsNameGroupsByTheirWholeIdAndReloadTheList) {
  list();
  kitfakes::FakeInputSheet sheet;
  // New.
  EXPECT_TRUE(vm->performTag(2010));
  ASSERT_EQ(sheets.inputs.size(), 1);
  EXPECT_EQ(sheets.inputs.last().anchor, &view.anchorObject);
  sheets.submit(sheet, QStringLiteral("新的组"));
  ASSERT_EQ(requests.calls.last(), "addGroup [新的组]");
  const qsizetype lists = groups.calls.size();
  requests.answer(true, "添加成功");
  EXPECT_EQ(groups.calls.size(), lists + 1) << "the list is read again";
  groups.answerJson(groups.last(), kGroups);

  // Rename through the menu.
  select({0});
  EXPECT_TRUE(vm->perform(SpaceAction::Rename));
  sheets.submit(sheet, QStringLiteral("家人"));
  EXPECT_EQ(requests.calls.last(), "renameGroup 1099511627783 [家人]");
  requests.answer(true);
  groups.answerJson(groups.last(), kGroups);

  // Delete through the tool bar: the question, then the request; the
  // device's refusal reaches the user.
  select({0});
  EXPECT_TRUE(vm->performTag(2012));
  ASSERT_FALSE(sheets.confirms.isEmpty());
  EXPECT_EQ(sheets.confirms.last().request.message, "确认删除“家庭”吗");
  sheets.answerConfirm(1);
  EXPECT_EQ(requests.calls.last(), "delgroup 1099511627783");
  requests.answer(false, "没有权限");
  EXPECT_TRUE(toasts.calls().contains("makeToast space 没有权限")) << toasts.calls().join("\n").toStdString();

  // Nothing selected: the menu's actions do nothing.
  select({});
  const qsizetype asked = sheets.inputs.size() + sheets.confirms.size();
  vm->renameGroupSpace();
  vm->doDeleteGroupSpace();
  vm->optPermGroupSpace();
  EXPECT_EQ(sheets.inputs.size() + sheets.confirms.size(), asked);
  EXPECT_TRUE(screens.opened.isEmpty());
  // The file commands have nothing to act on among the groups.
  select({0});
  EXPECT_TRUE(vm->perform(SpaceAction::Download));
  EXPECT_TRUE(commands.calls.isEmpty());
}

TEST_F(GroupSpaceViewModelTest, TheMemberScreenFollowsTheRightAndMayReloadTheList) {
  list();
  struct Case {
    int row;
    bool admin;
    QString owner;
  };
  const Case cases[] = {{0, true, "1000"}, {1, true, "1001"}, {2, false, "1002"}};
  for (const Case &c : cases) {
    select({c.row});
    EXPECT_TRUE(vm->performTag(2011));
    ASSERT_FALSE(screens.opened.isEmpty());
    const GroupSpaceListModel &group = screens.opened.last().group;
    EXPECT_EQ(group.admin, c.admin) << c.row;
    EXPECT_EQ(group.username, c.owner);
    EXPECT_EQ(group.id, vm->rows().fileInfo(c.row)->fid);
    EXPECT_EQ(group.path, vm->rows().fullName(c.row));
    EXPECT_EQ(screens.opened.last().anchor, &view.anchorObject);
  }
  const qsizetype before = groups.calls.size();
  screens.opened.last().reload();
  EXPECT_EQ(groups.calls.size(), before + 1);
  EXPECT_EQ(groups.texts().last(), "groupSpaces");
  // A reload that arrives after the model is gone does nothing.
  auto reload = screens.opened.last().reload;
  vm.reset();
  reload();
}

}  // namespace
