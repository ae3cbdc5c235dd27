// Group-space records: the rows with the right to manage (owner, "rw", "r"),
// entries skipped when incomplete, ids above 2^32, the dictionary (empty for
// no groups), the members with the owner first and the join to the account
// server's users by uid == user name, and who can still be added.
#include "ui/model/group/GroupRecords.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Text that is malformed or holds no array becomes an empty array, so a typo in a test's JSON
// shows up as missing rows, not as a parse error.
QJsonValue parse(const char *json) {
  return QJsonDocument::fromJson(json).array();
}

// The account's own username stays unset, so a join that succeeds on these users can only have
// matched on uid.
Users user(const QString &uid, const QString &nickname, const QString &avatar = {}) {
  Users u;
  u.uid = uid;
  u.nickname = nickname;
  u.avatar = avatar;
  return u;
}

TEST(GroupRecordsTest, RowsCarryTheRightToManage) {
  const FileRecords rows = GroupRecords::groupRows(parse(R"([
    {"id":4294967297,"name":"家庭","path":"/.GroupSpace/1","username":"1000","perm":"r","update_at":1700000000},
    {"id":2,"name":"工作","path":"/.GroupSpace/2","username":"1001","perm":"rw","update_at":1},
    {"id":3,"name":"读","path":"/.GroupSpace/3","username":"1001","perm":"r","update_at":1},
    {"id":"4","name":"text id","path":"/x"},{"id":5,"name":"no path"},7,
    {"id":6,"name":"no owner","path":"/.GroupSpace/6","perm":"r"}])"),
                                                   QString("1000"));
  // Of the seven entries, the text id, the missing path and the bare 7 are dropped, while the
  // group without an owner stays. The count is asserted because the checks below index into the
  // rows.
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0]->fid, 4294967297LL);
  EXPECT_EQ(rows[0]->fileType, "group");
  EXPECT_EQ(rows[0]->fullName, "/.GroupSpace/1");
  EXPECT_EQ(rows[0]->uid, "1000");
  EXPECT_EQ(rows[0]->fileTime, 1700000000);
  // Row 0 has only "r" but its username is the given uid 1000; row 1 belongs to 1001 and qualifies
  // through "rw". Rows 2 and 3 have "r" and no matching owner.
  const bool admin[] = {true, true, false, false};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i]->adminPerm, admin[i]) << i;
  // Without a uid of its own, the user owns the groups that name no owner.
  EXPECT_TRUE(
      GroupRecords::groupRows(parse(R"([{"id":6,"path":"/g","perm":"r"}])"), std::nullopt)[0]->adminPerm);

  // The dictionary is keyed by each group's path, not by its id.
  const QVariantMap dictionary = GroupRecords::groupDictionary(rows);
  EXPECT_EQ(dictionary.size(), 4);
  EXPECT_EQ(dictionary.value("/.GroupSpace/2").toMap().value("name").toString(), "工作");
  EXPECT_EQ(dictionary.value("/.GroupSpace/2").toMap().value("username").toString(), "1001");
  EXPECT_TRUE(GroupRecords::groupDictionary({}).isEmpty());

  const GroupSpaceListModel group = GroupRecords::groupOf(*rows[1]);
  EXPECT_EQ(group.id, 2);
  EXPECT_EQ(group.name, "工作");
  EXPECT_EQ(group.username, "1001");
  EXPECT_TRUE(group.admin);
}

TEST(GroupRecordsTest, MembersPutTheOwnerFirstAndJoinTheUsersByUserName) {
  QList<GroupSpaceListModel> members = GroupRecords::members(parse(R"([
    {"username":"1001","gid":4294967297,"perm":"r"},{"gid":1,"perm":"r"},"x",{"username":""},
    {"username":"1000","gid":4294967297,"perm":"rw"},{"username":"ghost","perm":"rw"}])"),
                                                             "1000");
  // Three of six entries name somebody. 1000 moves ahead of 1001, and ghost is kept last although
  // it has no gid.
  ASSERT_EQ(members.size(), 3);
  EXPECT_EQ(members[0].username, "1000");
  EXPECT_TRUE(members[0].admin);
  EXPECT_FALSE(members[1].admin);
  EXPECT_EQ(members[1].gid, 4294967297LL);

  QList<Users> users{user("1002", "李华"), user("1001", "王小明", "native://a/1.png"), user("1000", "")};
  // The result holds, for each member in order, the index of its user, or -1 for none: 1000 is at
  // 2, 1001 at 1, ghost nowhere. The call also writes nicknames and icons into the members, so the
  // list cannot be const.
  const QList<int> found = GroupRecords::joinUsers(members, users, "https://center");
  EXPECT_EQ(found, (QList<int>{2, 1, -1}));
  EXPECT_EQ(members[1].nickName, "王小明");
  // The server address takes the place of "native:/", leaving the path /a/1.png behind it.
  EXPECT_EQ(members[1].icon, "https://center/a/1.png");
  EXPECT_EQ(GroupRecords::memberName(members[0]), "1000") << "an empty nickname shows the user name";
  EXPECT_EQ(GroupRecords::memberName(members[2]), "ghost") << "a member unknown to the account server stays";

  EXPECT_TRUE(GroupRecords::canAdd(users[0], members, "1000"));
  EXPECT_FALSE(GroupRecords::canAdd(users[1], members, "1000")) << "already a member";
  EXPECT_FALSE(GroupRecords::canAdd(users[2], members, "1000")) << "the owner";
}

}  // namespace
