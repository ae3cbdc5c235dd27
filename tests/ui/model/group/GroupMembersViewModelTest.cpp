// The member screens of a group space: the one load (members asked before
// users, the owner first, the join by uid == user name, local mode with the
// device's own users in the account server's place, the members alone with
// no list to ask, bad entries skipped), the administrator's editor (who can
// be added, ticks in order and dropped by every load, removal by the
// member's own name, self-removal closing and reloading, a refused right put
// back), a member's view (the leave button on one's own row, asked first)
// and the hand-over (one tick at most, none at first, the member's own name,
// the texts and the closing chain on the fake clock).
#include "ui/model/group/GroupSpacePermViewModel.h"
#include "ui/model/group/GroupSpaceUnAdminPermViewModel.h"

#include "fakes/FakeGroupPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/FakeUserSettingsPorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kGid = (qint64(1) << 40) + 7;

// The owner "1000" (listed last by this device), "1001" with "r", "1002"
// with "rw", and "9999" whom the account server does not know.
const char *kMembers = R"([
  {"username":"1001","gid":1099511627783,"perm":"r"},
  {"username":"1002","gid":1099511627783,"perm":"rw"},
  {"username":"9999","gid":1099511627783,"perm":"x"},
  {"username":"1000","gid":1099511627783,"perm":"rw"}])";

QList<Users> deviceUsers() {
  return {sharefakes::user("1000", "我"), sharefakes::user("1001", "王小明", "native://a/1.png"),
          sharefakes::user("1002", ""), sharefakes::user("1003", "Alice")};
}

QStringList names(const QList<GroupSpaceListModel> &members) {
  QStringList out;
  for (const GroupSpaceListModel &m : members) out << GroupRecords::memberName(m);
  return out;
}

class GroupMembersTest : public ::testing::Test {
 protected:
  GroupMembersTest() {
    setMe("1000");
    anchor.setObjectName(QStringLiteral("members"));
  }
  void setMe(const QString &uid) {
    UserInfo me;
    me.setUid(uid);
    facts.record = me;
  }
  GroupMemberServices services() {
    return {&groups, &users, &facts, &toasts, &dialogs, &scheduler, &deviceList};
  }
  GroupSpaceListModel group(const QString &owner = "1000", bool admin = true) {
    GroupSpaceListModel g;
    g.id = kGid;
    g.name = QStringLiteral("家庭");
    g.username = owner;
    g.admin = admin;
    return g;
  }
  template <class VM>
  std::unique_ptr<VM> make(const GroupSpaceListModel &g) {
    auto vm = std::make_unique<VM>(services(), g);
    vm->setAnchor(&anchor);
    vm->setRefresh([this] { ++refreshes; });
    QObject::connect(vm.get(), &GroupMembersViewModel::closeRequested, [this] { ++closes; });
    return vm;
  }
  // Answers the newest member request and then the users.
  void answerLoad(const char *members = kMembers, const QList<Users> &list = deviceUsers()) {
    groups.answerJson(groups.last(), members);
    users.answer(users.requests.size() - 1, list);
  }

  QObject anchor;
  groupfakes::RecordingGroupSpaceService groups;
  sharefakes::FakeAccountUsers users;
  userfakes::FakeDeviceUsers deviceList;
  sessionfakes::FakeSessionFacts facts;
  testkit::RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  testkit::FakeScheduler scheduler;
  int refreshes = 0;
  int closes = 0;
};

TEST_F(GroupMembersTest, TheLoadAsksTheDeviceFirstAndJoinsTheUsersByUserName) {
  auto vm = make<GroupSpacePermViewModel>(group());
  int changes = 0;
  QObject::connect(vm.get(), &GroupMembersViewModel::changed, [&] { ++changes; });
  vm->load();
  EXPECT_EQ(groups.texts(), QStringList{"members 1099511627783"});
  EXPECT_TRUE(users.requests.isEmpty()) << "the account server waits for the device";
  EXPECT_TRUE(vm->isLoading());
  groups.answerJson(0, kMembers);
  ASSERT_EQ(users.requests.size(), 1);
  EXPECT_EQ(changes, 0);
  users.answer(0, deviceUsers());
  EXPECT_FALSE(vm->isLoading());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(names(vm->members()), (QStringList{"我", "王小明", "1002", "9999"}));
  EXPECT_TRUE(vm->members()[0].admin);
  EXPECT_EQ(vm->members()[1].icon, "https://center.example/a/1.png");
  EXPECT_EQ(vm->members()[3].icon, "") << "unknown to the account server: the default picture";
  EXPECT_EQ(toasts.calls(), (QStringList{"showSpinner members", "hide"}));

  // Only users who are neither the owner nor members can be added.
  const bool addable[] = {false, false, false, true};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vm->canAdd(i), addable[i]) << i;
  EXPECT_FALSE(vm->canAdd(4));
  EXPECT_EQ(GroupMembersViewModel::permText("rw"), "管理权限");
  EXPECT_EQ(GroupMembersViewModel::permText("r"), "普通权限");
  EXPECT_EQ(GroupMembersViewModel::permText("x"), "");
}

TEST_F(GroupMembersTest, FailuresAndBadInputLeaveAClearStateAndNothingElse) {
  auto vm = make<GroupSpacePermViewModel>(group());
  vm->load();
  answerLoad();
  // A failed member list: a toast saying why, the members shown stay, and
  // the users still come.
  vm->load();
  groups.fail(groups.last(), "请求超时");
  users.answer(users.requests.size() - 1, deviceUsers());
  EXPECT_EQ(names(vm->members()), (QStringList{"我", "王小明", "1002", "9999"}));
  EXPECT_EQ(vm->users().size(), 4);
  EXPECT_TRUE(toasts.calls().contains("makeToast members 请求超时"));
  // Without a text of the device's, the toast still says what failed.
  vm->load();
  groups.fail(groups.last(), "");
  users.answer(users.requests.size() - 1, deviceUsers());
  EXPECT_EQ(vm->members().size(), 4);
  EXPECT_TRUE(toasts.calls().contains("makeToast members 获取群组成员失败"));
  // A failed user list: a toast, and the rows stay as they were.
  vm->load();
  answerLoad();
  vm->load();
  groups.answerJson(groups.last(), R"([{"username":"1000","gid":1,"perm":"rw"}])");
  users.fail(users.requests.size() - 1, "获取用户列表失败");
  EXPECT_EQ(vm->members().size(), 4);
  EXPECT_TRUE(toasts.calls().contains("makeToast members 获取用户列表失败"));
  // Entries that are no objects or name nobody are skipped; ids above 2^32
  // and names with control characters are kept as they came.
  vm->load();
  answerLoad(R"([7,"x",null,{"gid":1},{"username":""},{"username":12},
                 {"username":"a\u0007b\n<b>c</b>","gid":4294967297,"perm":"r"}])");
  ASSERT_EQ(vm->members().size(), 1);
  EXPECT_EQ(vm->members()[0].username, QString("a\u0007b\n<b>c</b>"));
  EXPECT_EQ(vm->members()[0].gid, 4294967297LL);
  // An older load answering late changes nothing.
  vm->load();
  const qsizetype older = groups.last();
  vm->load();
  groups.answerJson(older, kMembers);
  EXPECT_EQ(users.requests.size(), 6) << "the older load asks nothing further";
}

TEST_F(GroupMembersTest, WithNoListToAskTheMembersStandAlone) {
  users.listable = false;
  auto vm = make<GroupSpaceUnAdminPermViewModel>(group("1001", false));
  vm->load();
  groups.answerJson(0, kMembers);
  EXPECT_TRUE(users.requests.isEmpty());
  EXPECT_TRUE(deviceList.calls.isEmpty()) << "the device's own list is local mode's";
  EXPECT_EQ(names(vm->members()), (QStringList{"1001", "1002", "9999", "1000"}));
  EXPECT_TRUE(vm->users().isEmpty());
  EXPECT_TRUE(vm->canLeave(3)) << "the user's own row, known to the device alone";
}

// Local mode: the account server knows neither the session nor the user; the
// device's own users (the users page's list) name the members, fill the
// users' list and can be added, by uid, and removed.
TEST_F(GroupMembersTest, InLocalModeTheDevicesOwnUsersNameTheMembersAndCanBeAddedAndRemoved) {
  users.listable = false;
  UserInfo me = *facts.record;
  me.setLoginMode(1);
  facts.record = me;
  auto vm = make<GroupSpacePermViewModel>(group());
  vm->load();
  groups.answerJson(0, kMembers);
  EXPECT_TRUE(users.requests.isEmpty()) << "the account server is not asked";
  ASSERT_EQ(deviceList.calls, QStringList{"users"});
  EXPECT_TRUE(vm->isLoading()) << "the users are still coming";
  deviceList.lists.answer(deviceUsers(), QString());
  EXPECT_FALSE(vm->isLoading());
  EXPECT_EQ(names(vm->members()), (QStringList{"我", "王小明", "1002", "9999"}));
  ASSERT_EQ(vm->users().size(), 4);
  const bool addable[] = {false, false, false, true};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vm->canAdd(i), addable[i]) << i;
  vm->toggleUser(3);
  vm->ok();
  EXPECT_EQ(groups.texts().last(), "addMembers 1099511627783 [1003]");
  groups.answer(groups.last());
  groups.answerJson(groups.last(), kMembers);
  EXPECT_EQ(deviceList.calls, (QStringList{"users", "users"})) << "every load asks the device's list";
  vm->removeMember(1);
  EXPECT_EQ(groups.texts().last(), "removeMember 1099511627783 1001");

  // A failed device list is a toast; the rows on screen stay.
  deviceList.lists.answer(std::nullopt, QStringLiteral("请求异常"));
  EXPECT_TRUE(toasts.calls().contains("makeToast members 请求异常"));
  EXPECT_EQ(vm->users().size(), 4);
}

TEST_F(GroupMembersTest, TheEditorAddsTheTickedUsersInOrderAndEveryLoadDropsTheTicks) {
  auto vm = make<GroupSpacePermViewModel>(group());
  vm->load();
  answerLoad(R"([{"username":"1000","gid":1099511627783,"perm":"rw"}])");
  // 1001, 1002 and 1003 can be added; 1000 (the owner) cannot.
  vm->toggleUser(3);
  vm->toggleUser(1);
  vm->toggleUser(2);
  vm->toggleUser(2);  // unticked again
  vm->toggleUser(0);  // the owner: no box
  EXPECT_EQ(vm->ticked(), (QList<int>{3, 1}));
  vm->ok();
  EXPECT_EQ(groups.texts().last(), "addMembers 1099511627783 [1003,1001]");
  groups.fail(groups.last(), "没有权限");
  EXPECT_TRUE(toasts.calls().contains("makeToast members 没有权限")) << "a refusal reaches the user";
  EXPECT_EQ(vm->ticked(), (QList<int>{3, 1})) << "kept after a failure";
  vm->ok();
  groups.answer(groups.last());
  EXPECT_EQ(groups.texts().last(), "members 1099511627783") << "the lists load again";
  EXPECT_TRUE(vm->ticked().isEmpty()) << "a load draws every box unticked, and so drops the ticks";
  ASSERT_EQ(dialogs.confirms.size(), 1);
  EXPECT_EQ(dialogs.confirms[0].request.message, "添加群组空间成员成功");
  EXPECT_FALSE(dialogs.confirms[0].request.showCancel);
  EXPECT_EQ(dialogs.confirms[0].anchor, &anchor);
  dialogs.answerConfirm(1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(refreshes, 0) << "adding does not read the group list";

  // OK with nothing ticked closes without a request.
  const qsizetype sent = groups.calls.size();
  answerLoad();
  vm->ok();
  EXPECT_EQ(groups.calls.size(), sent);
  EXPECT_EQ(closes, 2);
}

TEST_F(GroupMembersTest, TheEditorRemovesByTheMembersOwnNameAndClosesWhenTheUserLeaves) {
  struct Case {
    QString me;
    int member;
    QString request;
    bool closes;
  };
  const Case cases[] = {
      {"1000", 1, "removeMember 1099511627783 1001", false},
      {"1000", 3, "removeMember 1099511627783 9999", false},  // unknown to the account server
      {"1002", 2, "removeMember 1099511627783 1002", true},   // an "rw" member removing himself
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request.toStdString());
    setMe(c.me);
    closes = refreshes = 0;
    dialogs.confirms.clear();
    auto vm = make<GroupSpacePermViewModel>(group());
    vm->load();
    answerLoad();
    vm->removeMember(c.member);
    EXPECT_EQ(groups.texts().last(), c.request);
    groups.answer(groups.last());
    ASSERT_EQ(dialogs.confirms.size(), 1);
    EXPECT_EQ(dialogs.confirms[0].request.message, "删除群组空间成员成功");
    dialogs.answerConfirm(1);
    EXPECT_EQ(closes, c.closes ? 1 : 0);
    EXPECT_EQ(refreshes, c.closes ? 1 : 0);
    EXPECT_EQ(groups.texts().last(), c.closes ? c.request : "members 1099511627783");
  }
  // The owner's row has no removal; a row outside the list is nothing.
  auto vm = make<GroupSpacePermViewModel>(group());
  vm->load();
  answerLoad();
  const qsizetype sent = groups.calls.size();
  vm->removeMember(0);
  vm->removeMember(9);
  vm->removeMember(-1);
  EXPECT_EQ(groups.calls.size(), sent);
}

TEST_F(GroupMembersTest, ARefusedRightIsPutBack) {
  auto vm = make<GroupSpacePermViewModel>(group());
  QList<int> reverted;
  QObject::connect(vm.get(), &GroupSpacePermViewModel::memberReverted, [&](int m) { reverted << m; });
  vm->load();
  answerLoad();
  vm->setMemberWrite(1, true);
  EXPECT_EQ(groups.texts().last(), "setMemberPerm 1099511627783 1001 rw");
  EXPECT_EQ(vm->members()[1].perm, "rw");
  groups.answer(groups.last());
  EXPECT_EQ(vm->members()[1].perm, "rw");
  vm->setMemberWrite(2, false);
  EXPECT_EQ(groups.texts().last(), "setMemberPerm 1099511627783 1002 r");
  groups.fail(groups.last(), "没有权限");
  EXPECT_EQ(vm->members()[2].perm, "rw");
  EXPECT_EQ(reverted, QList<int>{2});
  EXPECT_TRUE(toasts.calls().contains("makeToast members 没有权限"));
  // The owner's right is not changed.
  const qsizetype sent = groups.calls.size();
  vm->setMemberWrite(0, false);
  EXPECT_EQ(groups.calls.size(), sent);
}

TEST_F(GroupMembersTest, AMemberLeavesAfterTheQuestionAndTheListReloadsBeforeTheViewCloses) {
  setMe("1001");
  auto vm = make<GroupSpaceUnAdminPermViewModel>(group("1000", false));
  QStringList order;
  vm->setRefresh([&] { order << "refresh"; });
  QObject::connect(vm.get(), &GroupMembersViewModel::closeRequested, [&] { order << "close"; });
  vm->load();
  answerLoad();
  const bool leave[] = {false, true, false, false};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vm->canLeave(i), leave[i]) << i;
  vm->leave(0);  // not the user's row
  EXPECT_TRUE(dialogs.confirms.isEmpty());
  vm->leave(1);
  ASSERT_EQ(dialogs.confirms.size(), 1);
  EXPECT_EQ(dialogs.confirms[0].request.message, "是否退出该群组空间");
  EXPECT_TRUE(dialogs.confirms[0].request.showCancel);
  const qsizetype sent = groups.calls.size();
  dialogs.answerConfirm(0);
  EXPECT_EQ(groups.calls.size(), sent) << "cancelled: nothing happens";
  vm->leave(1);
  dialogs.answerConfirm(1);
  EXPECT_EQ(groups.texts().last(), "removeMember 1099511627783 1001");
  groups.fail(groups.last(), "请求失败");
  EXPECT_TRUE(order.isEmpty());
  vm->leave(1);
  dialogs.answerConfirm(1);
  groups.answer(groups.last());
  EXPECT_EQ(order, (QStringList{"close", "refresh"}));

  // A user who is not a member sees no leave button.
  setMe("5555");
  auto other = make<GroupSpaceUnAdminPermViewModel>(group("1000", false));
  other->load();
  answerLoad();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(other->canLeave(i));
}

TEST_F(GroupMembersTest, TheHandOverTicksOneMemberAndNamesItByItsOwnName) {
  auto vm = make<GroupSpaceMoveAdminViewModel>(group());
  vm->load();
  Users renamed = sharefakes::user("1002", "李华");
  renamed.username = QStringLiteral("lihua");  // the account's own name differs
  renamed.isAdmin = 1;                         // the device's administrator
  answerLoad(kMembers, {sharefakes::user("1000", "我"), sharefakes::user("1001", "王小明"), renamed});
  EXPECT_EQ(names(vm->members()), (QStringList{"王小明", "李华", "9999"})) << "the owner is left out";
  EXPECT_FALSE(vm->chosen().has_value()) << "nothing is ticked at first";
  vm->ok();
  EXPECT_TRUE(toasts.calls().contains("makeToast members 还没有选择转移的用户哦~"));
  vm->choose(0);
  vm->choose(1);
  EXPECT_EQ(vm->chosen(), 1);
  vm->choose(1);
  EXPECT_FALSE(vm->chosen().has_value());
  vm->choose(7);
  EXPECT_FALSE(vm->chosen().has_value());
  vm->choose(0);
  vm->ok();
  ASSERT_EQ(dialogs.confirms.size(), 1);
  EXPECT_EQ(dialogs.confirms[0].request.message, "确定选择王小明为群组新的管理员，你将放弃管理员权限");
  dialogs.answerConfirm(0);
  // Another member ticked after cancelling is the one proposed and sent.
  vm->choose(1);
  vm->ok();
  EXPECT_EQ(dialogs.confirms.last().request.message, "确定选择李华为群组新的管理员，你将放弃管理员权限");
  dialogs.answerConfirm(1);
  EXPECT_EQ(groups.texts().last(), "handOver 1099511627783 1002");
  groups.fail(groups.last(), "没有权限");
  EXPECT_TRUE(toasts.calls().contains("makeToast members 转移失败没有权限"));
  EXPECT_EQ(vm->chosen(), 1) << "the tick stays";

  // Success: "转移成功", then 1 s later the hand-over closes and hands on.
  vm->ok();
  dialogs.answerConfirm(1);
  groups.answer(groups.last());
  EXPECT_TRUE(toasts.calls().contains("makeToast members 转移成功"));
  scheduler.advance(999);
  EXPECT_EQ(closes, 0);
  scheduler.advance(1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(refreshes, 1);

  // A group with the owner alone has nobody to take it.
  auto lone = make<GroupSpaceMoveAdminViewModel>(group());
  lone->load();
  answerLoad(R"([{"username":"1000","gid":1099511627783,"perm":"rw"}])");
  lone->ok();
  EXPECT_TRUE(toasts.calls().contains("makeToast members 还没有可以转移的用户哦~"));
}

TEST_F(GroupMembersTest, TheEditorsCloseChainReloadsTheListOnceAfterTheHandOver) {
  // As the screens wire them: the hand-over's end closes the editor, which
  // reads the group list.
  auto editor = make<GroupSpacePermViewModel>(group());
  auto handOver = make<GroupSpaceMoveAdminViewModel>(group());
  GroupSpacePermViewModel *e = editor.get();
  handOver->setRefresh([e] { e->handOverDone(); });
  handOver->load();
  answerLoad();
  handOver->choose(0);
  handOver->ok();
  dialogs.answerConfirm(1);
  groups.answer(groups.last());
  scheduler.advance(GroupSpaceMoveAdminViewModel::kCloseDelayMs);
  EXPECT_EQ(closes, 2) << "both screens close";
  EXPECT_EQ(refreshes, 1) << "the group list is read once";
  // Gone before the clock runs: nothing happens.
  handOver->choose(0);
  handOver->ok();
  dialogs.answerConfirm(1);
  groups.answer(groups.last());
  handOver.reset();
  scheduler.advance(GroupSpaceMoveAdminViewModel::kCloseDelayMs);
  EXPECT_EQ(closes, 2);
}

TEST_F(GroupMembersTest, AThousandMembersLoadWhole) {
  QJsonArray many;
  for (int i = 0; i < 1000; ++i)
    many.append(QJsonObject{{"username", QString::number(20000 + i)}, {"gid", kGid}, {"perm", "r"}});
  auto vm = make<GroupSpaceUnAdminPermViewModel>(group("1000", false));
  vm->load();
  groups.answer(0, many);
  users.answer(0, deviceUsers());
  EXPECT_EQ(vm->members().size(), 1000);
}

}  // namespace
