// The demo device's group spaces: create, list newest first, members with
// their rights, rename, a hand-over that leaves the former owner a reader,
// leaving, and the refusals of a user without the right; ids above 2^32.
#include "DemoDeviceHarness.h"

#include <QJsonArray>
#include <QSet>

namespace {

using demotest::DemoDeviceHarness;

class DemoGroupSpacesTest : public ::testing::Test {
 protected:
  QJsonObject group(const QJsonObject &params) {
    return m_h.call("/drvapi/v1/user", QStringLiteral("group_space"), params, m_session);
  }
  QJsonValue data(const QJsonObject &params) {
    const QJsonObject reply = group(params);
    EXPECT_TRUE(reply.value(QStringLiteral("result")).toBool())
        << QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
    return reply.value(QStringLiteral("data"));
  }
  qint64 create(const QString &name) {
    return data({{"cmd", "add"}, {"name", name}, {"desc", ""}}).toObject().value("id").toInteger();
  }
  // "username:perm" of each member, in the device's order.
  QStringList members(qint64 gid) {
    QStringList out;
    for (const QJsonValue &m : data({{"cmd", "list_member"}, {"gid", gid}}).toArray())
      out << m["username"].toString() + ":" + m["perm"].toString();
    return out;
  }

  DemoDeviceHarness m_h;
  QString m_session = m_h.login();
};

TEST_F(DemoGroupSpacesTest, AGroupIsMadeListedManagedAndHandedOver) {
  const qint64 first = create("家庭");
  m_h.advanceClock(10);
  const qint64 second = create("工作");
  EXPECT_GT(first, qint64(1) << 32);
  EXPECT_TRUE(QFileInfo(m_h.root() + "/.GroupSpace/" + QString::number(first)).isDir());

  const QJsonArray list = data({{"cmd", "list"}, {"order", "time_desc"}}).toArray();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0]["id"].toInteger(), second) << "newest first";
  EXPECT_EQ(list[1]["name"].toString(), "家庭");
  EXPECT_EQ(list[1]["path"].toString(), "/.GroupSpace/" + QString::number(first));
  EXPECT_EQ(list[1]["username"].toString(), "1000");
  EXPECT_EQ(list[1]["perm"].toString(), "rw");

  data({{"cmd", "add_member"}, {"gid", first}, {"username", QJsonArray{"1001", "1002"}}});
  data({{"cmd", "up_member"}, {"gid", first}, {"username", "1002"}, {"perm", "rw"}});
  EXPECT_EQ(members(first), (QStringList{"1000:rw", "1001:r", "1002:rw"}));
  data({{"cmd", "update"}, {"gid", first}, {"name", "家人"}});
  data({{"cmd", "del_member"}, {"gid", first}, {"username", "1001"}});
  data({{"cmd", "ch_admin"}, {"gid", first}, {"to_user", "1002"}});
  EXPECT_EQ(members(first), (QStringList{"1002:rw", "1000:r"}));
  const QJsonArray after = data({{"cmd", "list"}, {"order", "time_desc"}}).toArray();
  EXPECT_EQ(after[0]["name"].toString(), "家人");
  EXPECT_EQ(after[0]["username"].toString(), "1002");
  EXPECT_EQ(after[0]["perm"].toString(), "r");

  // A reader can neither manage nor delete; leaving takes the group away.
  struct Refused {
    QJsonObject params;
    int code;
  };
  const Refused refused[] = {
      {{{"cmd", "del"}, {"gid", first}}, -40003},
      {{{"cmd", "update"}, {"gid", first}, {"name", "x"}}, -40003},
      {{{"cmd", "add_member"}, {"gid", first}, {"username", QJsonArray{"1003"}}}, -40003},
      {{{"cmd", "up_member"}, {"gid", first}, {"username", "1002"}, {"perm", "r"}}, -40003},
      {{{"cmd", "del_member"}, {"gid", second}, {"username", "1000"}}, -40003},  // the owner
      {{{"cmd", "add_member"}, {"gid", second}, {"username", QJsonArray{"nobody"}}}, -41001},
      {{{"cmd", "list_member"}, {"gid", 12345}}, -40004},
      {{{"cmd", "del"}, {"gid", "1"}}, -40002},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(QJsonDocument(r.params).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(DemoDeviceHarness::errorCode(group(r.params)), r.code);
  }
  data({{"cmd", "del_member"}, {"gid", first}, {"username", "1000"}});
  EXPECT_EQ(data({{"cmd", "list"}, {"order", "time_desc"}}).toArray().size(), 1);
  data({{"cmd", "del"}, {"gid", second}});
  EXPECT_TRUE(data({{"cmd", "list"}, {"order", "time_desc"}}).toArray().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(m_h.root() + "/.GroupSpace/" + QString::number(second)));
}

// "groups=demo": three groups to look at, newest first, with the user's
// right in each (owner, "rw", "r") and a file in the owned one.
TEST(DemoGroupSpacesSeedTest, TheDemoGroupsCarryEachRight) {
  DemoDeviceHarness h(std::map<QString, QString>{{"groups", "demo"}});
  const QString session = h.login();
  const QJsonArray list = h.call("/drvapi/v1/user", QStringLiteral("group_space"),
                                 {{"cmd", "list"}, {"order", "time_desc"}}, session)["data"]
                              .toArray();
  QStringList rows;
  for (const QJsonValue &g : list)
    rows << g["name"].toString() + ":" + g["username"].toString() + ":" + g["perm"].toString();
  EXPECT_EQ(rows, (QStringList{"家庭相册:1000:rw", "项目资料:1001:rw", "读书会:1002:r"}));
  EXPECT_TRUE(QFileInfo(h.root() + list[0]["path"].toString() + "/旅行计划.txt").isFile());

  // Every member is a user of the device, so the permission page names each
  // one (a member the user list lacks shows as its raw uid).
  QSet<QString> users;
  for (const QJsonValue &u : h.call("/drvapi/v1/user", "list", {}, session)["data"].toArray())
    users.insert(u["uid"].toString());
  for (const QJsonValue &g : list) {
    const QJsonArray members = h.call("/drvapi/v1/user", QStringLiteral("group_space"),
                                      {{"cmd", "list_member"}, {"gid", g["id"]}}, session)["data"]
                                   .toArray();
    EXPECT_FALSE(members.isEmpty()) << g["name"].toString().toStdString();
    for (const QJsonValue &m : members)
      EXPECT_TRUE(users.contains(m["username"].toString()))
          << g["name"].toString().toStdString() << ": " << m["username"].toString().toStdString();
  }
}

}  // namespace
