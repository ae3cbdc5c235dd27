// Group spaces end to end in the home window, on the demo device and the fake
// account server: a group is created and entered as a space of the browser,
// two members are added, a right is changed, the group is handed over, the
// former owner sees the member's view and leaves; another group is renamed
// and deleted. In local mode, with no account to ask, the editor lists the
// device's own users and adds and removes a member all the same.
#include "AccountHomeTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/ShownWidgets.h"
#include "fakes/SpaceScreenRows.h"
#include "fakes/TestCertificateAuthority.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/FieldPanel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/group/GroupMemberDialogs.h"
#include "ui/widgets/group/GroupSpaceScreen.h"
#include "ui/widgets/home/HomeController.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSslConfiguration>
#include <QStackedLayout>

namespace GroupSpaceKitTestFile {  // own names in a unity batch

namespace {

// Upper limit in milliseconds for each wait in these tests, so 30 seconds.
constexpr int kWaitMs = 30000;

using testkit::rowNamed;

// W appears only in the return type, so callers name it and let Match be deduced. A null result
// means no matching widget was shown in time, and callers test for it before touching the widget.
template <class W, class Match>
W *waitForTopLevel(const Match &match) {
  return testkit::waitForShown<W>(match, kWaitMs);
}

// Both tests share these helpers. They drive the screen through its view models and dialogs, and
// those that wait for a widget report a miss by false or null, so the test body decides whether to
// stop.
class GroupSpaceKitTest : public testkit::AccountHomeTest {
 protected:
  // Signs in with the account; its server lists the device's users by the
  // uids the device names members with.
  void signIn(demotest::DemoDeviceHarness &demo, testkit::FakeAccountServer &account) {
    // The order of these four calls matters: the editor's user list is expected in the same order,
    // and the tests pick users by row, so row 1 is 1001 and row 2 is 1002. The uids must match the
    // device's, or members could not be matched to names.
    account.addMember({.uid = "1000", .username = "me", .nickname = "我", .admin = 1});
    account.addMember({.uid = "1001", .username = "xiaoming", .nickname = "王小明"});
    account.addMember({.uid = "1002", .username = "lihua", .nickname = "李华"});
    account.addMember({.uid = "1003", .username = "alice", .nickname = "Alice"});
    AccountHomeTest::signIn(demo, account);
  }
  static void select(GroupSpaceScreen *screen, const QString &name) {
    // The group commands take no argument and act on the selection, so an earlier selection is
    // dropped first. The row is looked up unchecked and is negative for an unknown name, so wait
    // for the group to be listed before calling this.
    screen->viewModel()->clearSelection();
    screen->viewModel()->selectRow(rowNamed(screen, name));
  }
  // Types the name into the newest name sheet and presses OK.
  static bool typeName(const QString &name) {
    // Any name sheet matches, which works for both creating and renaming. The caller must have
    // just triggered the sheet it means.
    auto *sheet = waitForTopLevel<FieldPanel>([](FieldPanel *) { return true; });
    if (!sheet) return false;
    sheet->inputField->setText(name);
    sheet->okBtn->click();
    return true;
  }
  // Presses OK on the shown notice or question with the message.
  static bool answer(const QString &message) {
    // The whole text is compared, so a different notice, such as an error, is not confirmed by
    // mistake: the wait runs out and the caller gets false.
    auto *panel =
        waitForTopLevel<NotifyPanel>([&](NotifyPanel *p) { return p->messageLabel->text() == message; });
    if (!panel) return false;
    panel->okBtn->click();
    return true;
  }
  // The same command opens the owner's editor or the member's view. D states which one the test
  // expects, and if the other appears the result is null.
  template <class D>
  static D *openMembers(GroupSpaceScreen *screen, const QString &name) {
    select(screen, name);
    screen->groupModel()->optPermGroupSpace();
    D *dialog = waitForTopLevel<D>([](D *) { return true; });
    if (dialog) {
      // The lists are filled by a request, so reading names before loading ends could see a
      // partial list. EXPECT is used because gtest's ASSERT macros need a function returning void.
      EXPECT_TRUE(testkit::waitUntil([&] { return !dialog->viewModel()->isLoading(); }, kWaitMs));
    }
    return dialog;
  }
  // The member rows' names of a list.
  static QStringList names(GroupMemberList *list) {
    // Names come out in row order, so comparing the result checks the order as well as the
    // content.
    QStringList out;
    for (int i = 0; i < list->rowCount(); ++i) out << list->nameLabel(i)->text();
    return out;
  }
};

TEST_F(GroupSpaceKitTest, AGroupIsMadeSharedHandedOverAndLeftOnTheDemoDevice) {
  demotest::DemoDeviceHarness demo;
  testkit::FakeAccountServer account(authority());
  ASSERT_NO_FATAL_FAILURE(signIn(demo, account));
  {
    // The client lives in its own block so that it is destroyed before the store file is switched
    // below, and before the demo device and account server it talks to.
    ClientApp client(options());
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    controller->viewModel().showSpaceButton(HomeChild::GroupSpace);
    auto *groups = qobject_cast<GroupSpaceScreen *>(controller->viewModel().child(HomeChild::GroupSpace));
    ASSERT_NE(groups, nullptr) << "the group spaces are the real screen";
    EXPECT_EQ(groups->objectName(), QStringLiteral("GroupSpaceViewController"));
    EXPECT_EQ(home->homeScreen()->childStack()->currentWidget(), groups);

    // Two new groups, newest first.
    groups->groupModel()->newGroupSpace();
    ASSERT_TRUE(typeName(QStringLiteral("家庭")));
    ASSERT_TRUE(testkit::waitForRow(groups, QStringLiteral("家庭"), kWaitMs));
    // Moves the device's clock on so the two groups do not share a creation time.
    demo.advanceClock(10);
    groups->groupModel()->newGroupSpace();
    ASSERT_TRUE(typeName(QStringLiteral("工作")));
    ASSERT_TRUE(testkit::waitForRow(groups, QStringLiteral("工作"), kWaitMs));
    // Kept for the rest of the test: fullName locates the group's folder on the device, and fid is
    // the gid in the member queries.
    const FileAttributeInfoPtr family = groups->viewModel()->rows().fileInfo(rowNamed(groups, "家庭"));
    // An id cut to 32 bits is at most 4294967295 and would fail against 4294967296. The cast is
    // needed because shifting a 32-bit int by 32 is undefined.
    EXPECT_GT(family->fid, qint64(1) << 32) << "the id stays whole";
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("GroupSpaceKit_list")).isEmpty());

    // Inside a group: the browser lists its folder.
    demotest::writeFile(demo.root() + *family->fullName + QStringLiteral("/相册.txt"), "photos");
    groups->openRow(rowNamed(groups, "家庭"), true);
    ASSERT_TRUE(testkit::waitForRow(groups, QStringLiteral("相册.txt"), kWaitMs));
    EXPECT_TRUE(groups->groupModel()->isAdminGroup());
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("GroupSpaceKit_inside")).isEmpty());
    // Back to the list of groups, because the next step selects the group by its row there.
    groups->viewModel()->jumpToPathIndex(0);
    ASSERT_TRUE(testkit::waitForRow(groups, QStringLiteral("家庭"), kWaitMs));

    // Two members added from the account server's users.
    auto *editor = openMembers<GroupSpacePermDialog>(groups, QStringLiteral("家庭"));
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(names(editor->usersList()), (QStringList{"我", "王小明", "李华", "Alice"}));
    ASSERT_EQ(names(editor->membersList()), QStringList{"我"});
    // Boxes are indexed by row in the user list: 1 is 王小明 (1001) and 2 is 李华 (1002).
    editor->userBox(1)->click();
    editor->userBox(2)->click();
    editor->okBtn()->click();
    ASSERT_TRUE(answer(GroupSpacePermViewModel::kAdded));
    EXPECT_TRUE(testkit::waitUntil([&] { return !editor->isVisible(); }, kWaitMs));

    // A right changed: the device keeps it.
    editor = openMembers<GroupSpacePermDialog>(groups, QStringLiteral("家庭"));
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(names(editor->membersList()), (QStringList{"我", "王小明", "李华"}));
    EXPECT_EQ(editor->userBox(3) != nullptr, true) << "Alice can still be added";
    // QComboBox does not emit activated when the index is set from code, only on a user's choice,
    // so the signal is emitted by hand. Index 0 is the choice the device then reports as rw.
    editor->permPopup(1)->setCurrentIndex(0);
    emit editor->permPopup(1)->activated(0);
    const QString session = demo.login();
    // Asks the device afresh on each call, over the test's own session, so it can be polled and
    // does not depend on what the client shows. Entries read uid:perm, for example 1001:rw.
    const auto members = [&] {
      QStringList out;
      const QJsonObject reply = demo.call(
          "/drvapi/v1/user", QStringLiteral("group_space"),
          {{QStringLiteral("cmd"), QStringLiteral("list_member")}, {QStringLiteral("gid"), family->fid}},
          session);
      for (const QJsonValue &m : reply.value(QStringLiteral("data")).toArray())
        out << m[QStringLiteral("username")].toString() + ":" + m[QStringLiteral("perm")].toString();
      return out;
    };
    EXPECT_TRUE(testkit::waitUntil([&] { return members().contains("1001:rw"); }, kWaitMs))
        << members().join(",").toStdString();
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(editor, QStringLiteral("GroupSpaceKit_editor")).isEmpty());

    // Handed over to 李华: both sheets close and the list is read again.
    editor->moveBtn()->click();
    GroupSpaceMoveAdminDialog *handOver = editor->handOver();
    ASSERT_NE(handOver, nullptr);
    // Two rows, not three: the present owner is not offered. Row 1 is therefore 李华, which the
    // question below confirms by name.
    ASSERT_TRUE(testkit::waitUntil([&] { return handOver->membersList()->rowCount() == 2; }, kWaitMs));
    handOver->memberBox(1)->click();
    handOver->okBtn()->click();
    ASSERT_TRUE(answer(QStringLiteral("确定选择李华为群组新的管理员，你将放弃管理员权限")));
    // The dialog may be deleted once it closes. The QPointer then turns null, where the plain
    // pointer would dangle during the polling.
    QPointer<QDialog> editorAlive(editor);
    EXPECT_TRUE(testkit::waitUntil([&] { return !editorAlive || !editorAlive->isVisible(); }, kWaitMs));
    // The device lists the owner first, so the handover shows as 1002 moving to the front.
    EXPECT_TRUE(testkit::waitUntil([&] { return members().first() == "1002:rw"; }, kWaitMs));
    EXPECT_TRUE(members().contains("1000:r")) << "the former owner reads";
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
          // Looked up again on every poll, because the list is being re-read: the row can move or
          // be missing for a moment.
          const int row = rowNamed(groups, QStringLiteral("家庭"));
          return row >= 0 && !groups->viewModel()->rows().fileInfo(row)->adminPerm;
        },
        kWaitMs));

    // The former owner sees the member's view and leaves.
    auto *view = openMembers<GroupSpaceUnAdminPermDialog>(groups, QStringLiteral("家庭"));
    ASSERT_NE(view, nullptr);
    // The new owner leads the list, which puts the signed-in user at row 1. Only that row has a
    // leave button below; the owner's row has none.
    ASSERT_EQ(names(view->membersList()), (QStringList{"李华", "我", "王小明"}));
    EXPECT_EQ(view->permLabel(1)->text(), QStringLiteral("普通权限"));
    ASSERT_NE(view->leaveButton(1), nullptr);
    EXPECT_EQ(view->leaveButton(0), nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(view, QStringLiteral("GroupSpaceKit_memberView")).isEmpty());
    view->leaveButton(1)->click();
    ASSERT_TRUE(answer(GroupSpaceUnAdminPermViewModel::kLeaveQuestion));
    EXPECT_TRUE(testkit::waitUntil([&] { return rowNamed(groups, QStringLiteral("家庭")) < 0; }, kWaitMs));

    // The other group renamed, then deleted.
    select(groups, QStringLiteral("工作"));
    groups->groupModel()->renameGroupSpace();
    ASSERT_TRUE(typeName(QStringLiteral("项目")));
    ASSERT_TRUE(testkit::waitForRow(groups, QStringLiteral("项目"), kWaitMs));
    // Selected again under the new name, since the rename made the list reload.
    select(groups, QStringLiteral("项目"));
    groups->groupModel()->doDeleteGroupSpace();
    ASSERT_TRUE(answer(QStringLiteral("确认删除“项目”吗")));
    // The first group was already left, so deleting this one must leave no rows at all.
    EXPECT_TRUE(testkit::waitUntil([&] { return groups->viewModel()->rows().count() == 0; }, kWaitMs));
    EXPECT_TRUE(DRVGlobalInfo::getGlobalGroupDictory().isEmpty()) << "the empty list is stored too";
    // The window goes first, while the client that made it still exists.
    delete home;
  }
  DRVUserDefault::setStoreFile(QString());
}

// Local mode: the account server knows neither the session nor its user. The
// editor lists the device's own users (the users page's list) under 设备用户,
// names the members by them, and adds and removes a member on the device.
TEST_F(GroupSpaceKitTest, InLocalModeTheEditorListsTheDevicesUsersAndAddsAndRemovesAMember) {
  demotest::DemoDeviceHarness demo;
  ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(demo.device().baseUrl(), kWaitMs));
  // This is a copy, so the changes count only once it is set back, which happens before the client
  // is built. Login mode 1 is the local mode.
  UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
  user.setLoginMode(1);
  user.setDeviceName(QStringLiteral("Demo device"));
  DRVGlobalInfo::setGlobalUserInfo(user);
  DRVProtocolManager::createProtocolManager();
  {
    ClientApp client(options());
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    controller->viewModel().showSpaceButton(HomeChild::GroupSpace);
    auto *groups = qobject_cast<GroupSpaceScreen *>(controller->viewModel().child(HomeChild::GroupSpace));
    ASSERT_NE(groups, nullptr);
    groups->groupModel()->newGroupSpace();
    ASSERT_TRUE(typeName(QStringLiteral("家庭")));
    ASSERT_TRUE(testkit::waitForRow(groups, QStringLiteral("家庭"), kWaitMs));
    const qint64 gid = groups->viewModel()->rows().fileInfo(rowNamed(groups, "家庭"))->fid;
    const QString session = demo.login();
    // Like the first test's helper, but it returns uids alone, as no right is changed here.
    const auto members = [&] {
      QStringList out;
      const QJsonObject reply = demo.call(
          "/drvapi/v1/user", QStringLiteral("group_space"),
          {{QStringLiteral("cmd"), QStringLiteral("list_member")}, {QStringLiteral("gid"), gid}}, session);
      for (const QJsonValue &m : reply.value(QStringLiteral("data")).toArray())
        out << m[QStringLiteral("username")].toString();
      return out;
    };

    auto *editor = openMembers<GroupSpacePermDialog>(groups, QStringLiteral("家庭"));
    ASSERT_NE(editor, nullptr);
    // The owner appears under the device's own name for the user, not as 我, which shows that the
    // names come from the device.
    ASSERT_EQ(names(editor->usersList()), (QStringList{"演示管理员", "王小明", "李华", "Alice"}));
    ASSERT_EQ(names(editor->membersList()), QStringList{"演示管理员"});
    EXPECT_EQ(editor->userBox(0), nullptr) << "the owner";
    ASSERT_NE(editor->userBox(1), nullptr);
    editor->userBox(1)->click();
    editor->okBtn()->click();
    ASSERT_TRUE(answer(GroupSpacePermViewModel::kAdded));
    EXPECT_TRUE(testkit::waitUntil([&] { return !editor->isVisible(); }, kWaitMs));
    EXPECT_EQ(members(), (QStringList{"1000", "1001"}));

    editor = openMembers<GroupSpacePermDialog>(groups, QStringLiteral("家庭"));
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(names(editor->membersList()), (QStringList{"演示管理员", "王小明"}));
    EXPECT_EQ(editor->userBox(1), nullptr) << "a member already";
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(editor, QStringLiteral("GroupSpaceKit_editor_localMode")).isEmpty());
    ASSERT_NE(editor->removeButton(1), nullptr);
    editor->removeButton(1)->click();
    ASSERT_TRUE(answer(GroupSpacePermViewModel::kRemoved));
    // The device's answer is checked first, then the editor's own list.
    EXPECT_TRUE(testkit::waitUntil([&] { return members() == QStringList{"1000"}; }, kWaitMs))
        << members().join(",").toStdString();
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
          // Removing leaves the editor open, so its list must refresh in place. Waiting for
          // loading to end keeps a half-read list from being compared.
          return !editor->viewModel()->isLoading() &&
                 names(editor->membersList()) == QStringList{"演示管理员"};
        },
        kWaitMs));
    delete home;
  }
  DRVUserDefault::setStoreFile(QString());
}

}  // namespace

}  // namespace GroupSpaceKitTestFile
