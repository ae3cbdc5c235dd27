// The demo device's user administration over raw requests: the list, each
// user's permissions read, granted and banned, the signed-in user's full
// rights, deleting a user, the Samba guest switch, and the refusals.
#include "DemoDeviceHarness.h"

#include <QJsonArray>

namespace {

using demotest::DemoDeviceHarness;

class DemoUserAdminTest : public ::testing::Test {
 protected:
  // Reading, granting and banning share this one endpoint, and "cmd" chooses between them.
  QJsonObject perm(QJsonObject params) { return m_h.call("/drvapi/v1/user", "fperm", params, m_session); }
  // "perm" of each asked space, in order.
  QStringList rights(const QString &user) {
    // Asks for both spaces in one call, so the first entry is "share" and the second "usbdisk":
    // "rw", "r", or "-" for no right. A refused call gives an empty list, which matches none of
    // the expected pairs.
    QStringList out;
    const QJsonObject reply =
        perm({{"cmd", "auth"}, {"username", user}, {"perm_name", QJsonArray{"share", "usbdisk"}}});
    for (const QJsonValue &v : reply.value("data").toArray()) out << v.toObject().value("perm").toString();
    return out;
  }
  QStringList uids() {
    QStringList out;
    for (const QJsonValue &v : m_h.call("/drvapi/v1/user", "list", {}, m_session).value("data").toArray())
      out << v.toObject().value("uid").toString();
    return out;
  }

  // Declared before m_session, whose initialiser logs in through it.
  DemoDeviceHarness m_h;
  QString m_session = m_h.login();
};

TEST_F(DemoUserAdminTest, PermissionsChangePerUserAndSpaceAndDeletedUsersLeaveTheList) {
  EXPECT_EQ(uids(), (QStringList{"1000", "1001", "1002", "1003"}));
  EXPECT_EQ(rights("admin"), (QStringList{"rw", "rw"})) << "the signed-in administrator";
  EXPECT_EQ(rights("1001"), (QStringList{"r", "-"}));
  // A grant names one space as a plain string, whereas "auth" above takes an array of them.
  EXPECT_TRUE(perm({{"cmd", "grant"}, {"perm", "rw"}, {"username", "1001"}, {"perm_name", "usbdisk"}})
                  .value("result")
                  .toBool());
  EXPECT_TRUE(perm({{"cmd", "ban"}, {"username", "1001"}, {"perm_name", "share"}}).value("result").toBool());
  // From "r", "-" the ban on share and the grant on usbdisk lead to "-", "rw", so each call
  // touched only its own space.
  EXPECT_EQ(rights("1001"), (QStringList{"-", "rw"}));
  EXPECT_EQ(rights("1002"), (QStringList{"r", "-"})) << "another user keeps its rights";
  EXPECT_EQ(DemoDeviceHarness::errorCode(
                perm({{"cmd", "grant"}, {"perm", "x"}, {"username", "1001"}, {"perm_name", "share"}})),
            -40002);
  // An unknown user has its own code, apart from the invalid right above.
  EXPECT_EQ(DemoDeviceHarness::errorCode(perm({{"cmd", "ban"}, {"username", "9"}, {"perm_name", "share"}})),
            -41001);

  EXPECT_TRUE(m_h.call("/drvapi/user", "delete", {{"username", "1002"}}, m_session).value("result").toBool());
  EXPECT_EQ(uids(), (QStringList{"1000", "1001", "1003"}));
  const QJsonObject space = m_h.call("/drvapi/user", "space", {{"username", "1001"}}, m_session);
  // The size is in bytes: 1536 MiB is 1610612736.
  EXPECT_EQ(space.value("data").toObject().value("used").toInteger(), 1536LL * 1024 * 1024);
}

TEST_F(DemoUserAdminTest, SambaGuestIsReadAndSwitched) {
  // One call both sets and reads: the reply's "guest" is returned either way. An undefined
  // argument leaves the key out, which makes it a pure read, while null is really sent.
  const auto guest = [&](const QJsonValue &value) {
    QJsonObject params{{"cmd", "guest"}};
    if (!value.isUndefined()) params.insert("guest", value);
    return m_h.call("/drvapi/v1/app/samba", "conf", params, m_session)
        .value("data")
        .toObject()
        .value("guest");
  };
  EXPECT_EQ(guest(QJsonValue::Undefined), "no");
  EXPECT_EQ(guest("yes"), "yes");
  // Sent after "yes" on purpose: a null must keep the current setting, and falling back to the
  // initial "no" would show here.
  EXPECT_EQ(guest(QJsonValue::Null), "yes");
  EXPECT_EQ(guest("no"), "no");
}

}  // namespace
