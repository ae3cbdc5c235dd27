// The group spaces offscreen: the list with its tool bar, a group from
// inside, the home screen told the path, and the member screens (the
// administrator's editor, a member's view, the hand-over over the editor)
// drawn from their models and forwarding input; a thousand members scroll,
// names with control characters and markup are shown as text. A screenshot
// of each.
#include "../space/SpaceScreenTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/FakeGroupPorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/group/GroupMemberDialogs.h"
#include "ui/widgets/group/GroupSpaceScreen.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace {

using namespace spacescreen;

// Exercises the group screens from canned JSON: the list screen is fed groups and then a folder
// listing, and the member dialogs are fed members and the device's users. Opening a screen records
// its requests in the fakes; the test answers or fails them, lets the event loop run, and then
// checks the rows, the controls and the text of the next request. Members and users are joined by
// uid, so the fixed data below includes uids found in only one of the two. Whether the user
// manages the group decides which member dialog opens. Closing after a hand-over waits for the
// fake scheduler.
const char *kGroups = R"([
  {"id":1099511627783,"name":"家庭相册","path":"/.GroupSpace/1099511627783","username":"1000","perm":"rw","update_at":1700000300},
  {"id":1099511627784,"name":"项目资料","path":"/.GroupSpace/1099511627784","username":"1001","perm":"rw","update_at":1700000200},
  {"id":1099511627785,"name":"读书会","path":"/.GroupSpace/1099511627785","username":"1002","perm":"r","update_at":1700000100}])";

// The uid 9999 is missing from deviceUsers(), so its row has no nickname to show and falls back to
// the uid. 1000 is the owner, and the rights of the others are mixed so that both texts appear.
const char *kMembers = R"([
  {"username":"1000","gid":1099511627783,"perm":"rw"},
  {"username":"1001","gid":1099511627783,"perm":"r"},
  {"username":"1002","gid":1099511627783,"perm":"rw"},
  {"username":"9999","gid":1099511627783,"perm":"r"}])";

// 1003 and 1004 are not in kMembers and so can still be added; 1004 has an empty nickname and is
// listed by its uid.
QList<Users> deviceUsers() {
  return {sharefakes::user("1000", "我"), sharefakes::user("1001", "王小明"),
          sharefakes::user("1002", "李华"), sharefakes::user("1003", "Alice"), sharefakes::user("1004", "")};
}

// Holds the list screen with its services; the signed-in user is 1000, the owner of the first
// group in kGroups.
class GroupSpaceScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserInfo me;
    me.setUid(QStringLiteral("1000"));
    // The user is stored under the session generation that is current now, and before the screen
    // is built on these facts.
    k.facts.setUser(me, k.facts.sessionGeneration());
    GroupSpaceViewModel::Services group;
    group.groups = &groups;
    group.members = &screens;
    group.toolbar.requests = &requests;
    group.toolbar.dialogs = &sheets;
    group.toolbar.toasts = &k.toasts;
    screen = std::make_unique<GroupSpaceScreen>(
        std::make_unique<GroupSpaceViewModel>(k.spaceServices(), group), k.screenServices());
    screen->resize(1000, 640);
  }
  void TearDown() override {
    // The display type is global to the process, so it is put back to 0 after the screen is gone,
    // for the tests that follow.
    screen.reset();
    DRVGlobalInfo::setDisplayType(0);
  }
  QString cell(int row, int column) const {
    return screen->itemModel()->index(row, column).data().toString();
  }

  ScreenKit k;
  groupfakes::RecordingGroupSpaceService groups;
  groupfakes::RecordingMemberScreens screens;
  kitfakes::FakeToolbarRequests requests;
  kitfakes::ScriptedDialogs sheets;
  std::unique_ptr<GroupSpaceScreen> screen;
};

TEST_F(GroupSpaceScreenTest, TheListAndAGroupFromInside) {
  QStringList paths;
  // The handler is set before the screen is shown, so the path of the list itself is recorded too:
  // "group/" first, then the group's folder once it is opened.
  screen->setGroupPathHandler([&](const QString &path) { paths << path; });
  screen->show();
  QApplication::processEvents();
  ASSERT_EQ(groups.texts().last(), "groupSpaces");
  groups.answerJson(groups.last(), kGroups);
  QApplication::processEvents();
  ASSERT_EQ(screen->itemModel()->rowCount(), 3);
  EXPECT_EQ(cell(0, SpaceItemModel::NameColumn), "家庭相册");
  EXPECT_EQ(paths.last(), "group/");
  EXPECT_EQ(DRVGlobalInfo::getGlobalGroupDictory().size(), 3) << "the path bar's names";
  screen->viewModel()->selectRow(0);
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "GroupSpace_list").isEmpty());

  screen->openRow(0, true);
  ASSERT_FALSE(k.files.lists.isEmpty());
  EXPECT_EQ(k.files.lists.last().path, "/.GroupSpace/1099511627783");
  // Makes an entry inside the opened group; its full name starts with that group's path, as the
  // listing asked for below does.
  auto file = [](const QString &name, const QString &type) {
    auto f = std::make_shared<FileAttributeInfo>();
    f->fileName = name;
    f->fullName = "/.GroupSpace/1099511627783/" + name;
    f->fileType = type;
    f->fileLength = 123456;
    f->fileTime = 1700000000;
    return f;
  };
  k.answerLast({file("照片", "dir"), file("旅行计划.txt", "txt"), file("合影.jpg", "jpg")}, 0, 1);
  EXPECT_EQ(paths.last(), "/.GroupSpace/1099511627783");
  // The group's username in kGroups is 1000, the same as the signed-in uid, which makes this user
  // its administrator.
  EXPECT_TRUE(screen->groupModel()->isAdminGroup());
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), "GroupSpace_inside").isEmpty());
}

// Holds what the member dialogs need, without a list screen. The host window is shown because a
// child dialog counts as visible only when it is really on screen over its parent.
class GroupMemberDialogsTest : public ::testing::Test {
 protected:
  GroupMemberDialogsTest() {
    UserInfo me;
    me.setUid(QStringLiteral("1000"));
    facts.record = me;
    host.resize(1000, 640);
    host.show();
  }
  // The services are plain pointers to the fixture's members, which outlive the openers that the
  // tests create as locals.
  GroupMemberServices services() { return {&groups, &users, &facts, &toasts, &dialogs, &scheduler}; }
  GroupSpaceListModel group(bool admin) {
    GroupSpaceListModel g;
    // 2^40 + 7 = 1099511627783, the id in kMembers, which does not fit in 32 bits. The cast comes
    // before the shift because shifting a plain int by 40 is undefined.
    g.id = (qint64(1) << 40) + 7;
    g.name = QStringLiteral("家庭相册");
    g.username = QStringLiteral("1000");
    g.admin = admin;
    return g;
  }
  // Answers the newest member request and the newest user request, so it fits whichever dialog was
  // opened last. Both have to be waiting already.
  void answerLoad(const char *members = kMembers) {
    groups.answerJson(groups.last(), members);
    users.answer(users.requests.size() - 1, deviceUsers());
    QApplication::processEvents();
  }

  QWidget host;
  groupfakes::RecordingGroupSpaceService groups;
  sharefakes::FakeAccountUsers users;
  sessionfakes::FakeSessionFacts facts;
  testkit::RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  testkit::FakeScheduler scheduler;
};

TEST_F(GroupMemberDialogsTest, TheEditorDrawsBothListsAndForwardsEveryControl) {
  GroupMemberScreens opener(services());
  int reloads = 0;
  opener.openMembers(&host, group(true), [&] { ++reloads; });
  auto *editor = qobject_cast<GroupSpacePermDialog *>(opener.lastOpened());
  ASSERT_NE(editor, nullptr) << "a group the user manages opens the editor";
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
  EXPECT_EQ(editor->moveBtn()->text(), "群主转移");
  answerLoad();
  // All five device users are listed, those who are members already included, and the four members
  // have a list of their own.
  ASSERT_EQ(editor->usersList()->rowCount(), 5);
  ASSERT_EQ(editor->membersList()->rowCount(), 4);
  // Boxes only for users who can be added; the one without a nickname by uid.
  EXPECT_EQ(editor->userBox(0), nullptr);
  EXPECT_EQ(editor->userBox(1), nullptr);
  ASSERT_NE(editor->userBox(3), nullptr);
  EXPECT_TRUE(editor->userBox(3)->isVisible());
  EXPECT_EQ(editor->usersList()->nameLabel(4)->text(), "1004");
  // The owner first, without controls.
  EXPECT_EQ(editor->membersList()->nameLabel(0)->text(), "我");
  EXPECT_EQ(editor->membersList()->row(0)->findChild<QLabel *>("perm")->text(), "拥有者");
  EXPECT_EQ(editor->permPopup(0), nullptr);
  EXPECT_EQ(editor->removeButton(0), nullptr);
  // Row 2 is 1002, who may be changed and removed; the controls have to be visible as well as
  // created.
  ASSERT_NE(editor->permPopup(2), nullptr);
  EXPECT_TRUE(editor->permPopup(2)->isVisible());
  EXPECT_TRUE(editor->removeButton(2)->isVisible());
  EXPECT_TRUE(editor->membersList()->row(0)->findChild<QLabel *>("perm")->isVisible());
  // The right "rw" in kMembers reads 管理权限 and "r" reads 普通权限.
  EXPECT_EQ(editor->permPopup(2)->currentText(), "管理权限");
  EXPECT_EQ(editor->permPopup(1)->currentText(), "普通权限");
  EXPECT_EQ(editor->membersList()->nameLabel(3)->text(), "9999");
  editor->userBox(3)->click();
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(editor, "GroupSpace_editor").isEmpty());

  // A refused right puts the pop-up back.
  editor->permPopup(1)->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, which QComboBox keeps for a choice by the user, so
  // the test emits it itself. Index 0 is the "rw" entry.
  emit editor->permPopup(1)->activated(0);
  EXPECT_EQ(groups.texts().last(), "setMemberPerm 1099511627783 1001 rw");
  groups.fail(groups.last(), "没有权限");
  EXPECT_EQ(editor->permPopup(1)->currentText(), "普通权限");
  // Remove by the row's button; OK adds the ticked user.
  editor->removeButton(3)->click();
  EXPECT_EQ(groups.texts().last(), "removeMember 1099511627783 9999");
  // The tick set on 1003 before the refused right and the removal still counts when OK is pressed.
  editor->okBtn()->click();
  EXPECT_EQ(groups.texts().last(), "addMembers 1099511627783 [1003]");

  // The hand-over over the editor: one tick at most, none at first.
  editor->moveBtn()->click();
  GroupSpaceMoveAdminDialog *handOver = editor->handOver();
  ASSERT_NE(handOver, nullptr);
  EXPECT_EQ(handOver->parentWidget(), editor);
  // The hand-over makes its own requests and gets the full kMembers again, since the fake keeps no
  // track of the removal. Without the owner, 1001, 1002 and 9999 remain.
  answerLoad();
  ASSERT_EQ(handOver->membersList()->rowCount(), 3) << "the owner is left out";
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(handOver->memberBox(i)->isVisible());
    EXPECT_FALSE(handOver->memberBox(i)->isChecked());
  }
  // The second click takes the tick away from the first box, so the choice ends on row 1, which is
  // 1002 with the nickname 李华.
  handOver->memberBox(0)->click();
  handOver->memberBox(1)->click();
  EXPECT_FALSE(handOver->memberBox(0)->isChecked());
  EXPECT_TRUE(handOver->memberBox(1)->isChecked());
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(handOver, "GroupSpace_handOver").isEmpty());
  handOver->okBtn()->click();
  EXPECT_EQ(dialogs.confirms.last().request.message, "确定选择李华为群组新的管理员，你将放弃管理员权限");
  // The request goes out only after the confirmation is answered with 1.
  dialogs.answerConfirm(1);
  EXPECT_EQ(groups.texts().last(), "handOver 1099511627783 1002");
  groups.answer(groups.last());
  // Closing may delete the dialogs, so the raw pointers cannot be used after the delay; a QPointer
  // turns null instead.
  QPointer<QDialog> editorAlive(editor);
  QPointer<QDialog> handOverAlive(handOver);
  scheduler.advance(GroupSpaceMoveAdminViewModel::kCloseDelayMs);
  QApplication::processEvents();
  // Deletions asked for with deleteLater() can stay queued through a plain processEvents() outside
  // a running loop, so they are sent here by their event type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(!handOverAlive || !handOverAlive->isVisible());
  EXPECT_TRUE(!editorAlive || !editorAlive->isVisible());
  // Two dialogs closed, yet the list behind them is told to reload once.
  EXPECT_EQ(reloads, 1);
}

// Local mode: the account server is not asked; the device's members stand
// alone, and a failed member list keeps them and says why.
TEST_F(GroupMemberDialogsTest, InLocalModeTheEditorShowsTheDevicesMembers) {
  // Set before the dialog opens, because opening is what decides whether the users are asked for.
  users.listable = false;
  GroupMemberScreens opener(services());
  opener.openMembers(&host, group(true), [] {});
  auto *editor = qobject_cast<GroupSpacePermDialog *>(opener.lastOpened());
  ASSERT_NE(editor, nullptr);
  groups.answerJson(groups.last(), kMembers);
  QApplication::processEvents();
  EXPECT_TRUE(users.requests.isEmpty());
  EXPECT_EQ(editor->membersList()->rowCount(), 4);
  EXPECT_EQ(editor->usersList()->rowCount(), 0);
  // With no user list there are no nicknames, so even the owner's row shows the uid.
  EXPECT_EQ(editor->membersList()->nameLabel(0)->text(), "1000");
  // The second load fails on top of a good first one, which shows that the rows already drawn are
  // not cleared.
  editor->viewModel()->load();
  groups.fail(groups.last(), QStringLiteral("请求超时"));
  QApplication::processEvents();
  EXPECT_EQ(editor->membersList()->rowCount(), 4);
  EXPECT_EQ(toasts.calls().filter(QStringLiteral("请求超时")).size(), 1) << "says why";
  EXPECT_FALSE(testkit::saveScreenshot(editor, "GroupSpace_editorLocalMode").isEmpty());
}

TEST_F(GroupMemberDialogsTest, AMembersViewShowsRightsAndTheLeaveButtonOnTheUsersOwnRow) {
  UserInfo me;
  me.setUid(QStringLiteral("1001"));
  // Replaces the uid 1000 set by the fixture's constructor, and has to do so before the dialog
  // opens, so that row 1 becomes the user's own.
  facts.record = me;
  GroupMemberScreens opener(services());
  opener.openMembers(&host, group(false), [] {});
  auto *view = qobject_cast<GroupSpaceUnAdminPermDialog *>(opener.lastOpened());
  ASSERT_NE(view, nullptr) << "a group the user does not manage opens a member's view";
  answerLoad(R"([{"username":"1000","gid":1,"perm":"rw"},{"username":"1001","gid":1,"perm":"r"},
                 {"username":"1002","gid":1,"perm":"admin"}])");
  ASSERT_EQ(view->membersList()->rowCount(), 3);
  EXPECT_EQ(view->permLabel(0)->text(), "管理权限") << "the owner's own right, no 拥有者 here";
  EXPECT_EQ(view->permLabel(1)->text(), "普通权限");
  // The right "admin" is neither "rw" nor "r", so the label stays empty and no guess is shown.
  EXPECT_EQ(view->permLabel(2)->text(), "");
  EXPECT_EQ(view->leaveButton(0), nullptr);
  ASSERT_NE(view->leaveButton(1), nullptr);
  EXPECT_TRUE(view->leaveButton(1)->isVisible());
  EXPECT_TRUE(view->permLabel(1)->isVisible());
  EXPECT_EQ(view->leaveButton(2), nullptr);
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(view, "GroupSpace_memberView").isEmpty());
  view->leaveButton(1)->click();
  EXPECT_EQ(dialogs.confirms.last().request.message, "是否退出该群组空间");
  // The question about leaving is still unanswered here; OK just closes the view.
  view->okBtn()->click();
  QApplication::processEvents();
  EXPECT_FALSE(view->isVisible());
}

TEST_F(GroupMemberDialogsTest, AThousandMembersScrollAndOddNamesAreShownAsText) {
  QJsonArray many;
  many.append(QJsonObject{{"username", "1000"}, {"gid", 1}, {"perm", "rw"}});
  // This uid matches no device user, so it is itself the text of the row, with its markup, a bell
  // character and a line break.
  many.append(QJsonObject{{"username", "<b>粗</b>\u0007\n名字"}, {"gid", 1}, {"perm", "r"}});
  // The uids start at 20000, clear of those in deviceUsers(). With the two rows above they make
  // 1002.
  for (int i = 0; i < 1000; ++i)
    many.append(QJsonObject{{"username", QString::number(20000 + i)}, {"gid", 1}, {"perm", "r"}});
  GroupMemberScreens opener(services());
  opener.openMembers(&host, group(false), [] {});
  auto *view = qobject_cast<GroupSpaceUnAdminPermDialog *>(opener.lastOpened());
  ASSERT_NE(view, nullptr);
  groups.answer(groups.last(), many);
  users.answer(0, deviceUsers());
  QApplication::processEvents();
  ASSERT_EQ(view->membersList()->rowCount(), 1002);
  QScrollBar *bar = view->membersList()->verticalScrollBar();
  // A scroll bar's maximum leaves out the page in view, so it is compared with the height of 990
  // rows and not of all 1002.
  EXPECT_GT(bar->maximum(), 29 * 990) << "the list scrolls to its last row";
  QLabel *odd = view->membersList()->nameLabel(1);
  // By default a QLabel detects markup and renders it; the plain format keeps the tags as
  // characters, while the control characters have to be gone from the text itself.
  EXPECT_EQ(odd->textFormat(), Qt::PlainText);
  EXPECT_TRUE(odd->text().startsWith("<b>")) << odd->text().toStdString();
  EXPECT_FALSE(odd->text().contains(QChar(7)));
  EXPECT_FALSE(odd->text().contains(QLatin1Char('\n')));
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(view, "GroupSpace_thousandMembers").isEmpty());
}

}  // namespace
