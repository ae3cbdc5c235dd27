// The demo device's LAN access account over raw requests: the read, the
// alias and password rules the device enforces (a refusal changes nothing),
// and a password that is kept but never answered; local mode, which is on
// while the device takes local-mode sign-ins.
#include "DemoDeviceHarness.h"

#include <QJsonDocument>

namespace {

using demotest::DemoDeviceHarness;

// Each test builds its own device and signs in once, so an alias or password stored by one test is
// not seen by another.
class DemoLanAccountTest : public ::testing::Test {
 protected:
  // With no params the call is a plain read; with params it is a save. Both go to the same method,
  // so a test can save and then read through this one helper.
  QJsonObject samba(const QJsonObject &params = {}) {
    return m_h.call("/drvapi/user", QStringLiteral("samba"), params, m_session);
  }
  QString alias() { return samba().value("data").toObject().value("alisname").toString(); }

  DemoDeviceHarness m_h;
  // Declared after m_h because members are initialised in declaration order, and the login needs a
  // running device.
  QString m_session = m_h.login();
};

TEST_F(DemoLanAccountTest, TheDeviceRefusesWhatTheClientWouldNotSendAndChangesNothing) {
  const QJsonObject read = samba().value("data").toObject();
  EXPECT_EQ(read.value("username"), "admin");
  EXPECT_EQ(read.value("alisname"), "");

  // The lengths sit one step outside the limits: 5 and 21 for a password, where the next test has
  // 6 and 20 accepted, and 2 and 17 for an alias, where 3 and 16 are accepted. The last row pairs
  // a good alias with a bad password, so a device that stored the alias before checking the
  // password would fail the alias check in the loop.
  const struct {
    const char *name;
    QJsonObject params;
  } refused[] = {
      {"password of 5", {{"password", "abc12"}}},
      {"password of 21", {{"password", QString(21, u'a')}}},
      {"hyphen", {{"password", "abc-123"}}},
      {"Chinese", {{"password", "密码密码密码"}}},
      {"inner blank", {{"password", "abc 123"}}},
      {"leading blank", {{"password", " abc123"}}},
      {"password not text", {{"password", 123456}}},
      {"empty password", {{"password", ""}}},
      {"alias of 2", {{"alisname", "ab"}}},
      {"alias of 17", {{"alisname", QString(17, u'n')}}},
      {"alias with blanks at the end", {{"alisname", "abc "}}},
      {"alias with a control character", {{"alisname", QStringLiteral("ab\u0007cd")}}},
      {"alias not text", {{"alisname", QJsonValue::Null}}},
      {"good alias, bad password", {{"alisname", "family"}, {"password", "short"}}},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.name);
    const QJsonObject reply = samba(r.params);
    EXPECT_FALSE(reply.value("result").toBool());
    EXPECT_EQ(DemoDeviceHarness::errorCode(reply), -40002);
    EXPECT_FALSE(reply.value("error").toObject().value("msg").toString().isEmpty()) << "the device's text";
    EXPECT_EQ(alias(), "") << "a refusal changes nothing";
  }
}

TEST_F(DemoLanAccountTest, AcceptedValuesAndAPasswordThatIsNeverAnswered) {
  // The rows run in order on one device, and the last column is the alias expected after each
  // save. The password rows expect an empty alias because a save without "alisname" leaves it
  // alone. The Chinese alias is 4 characters repeated 4 times: 16 UTF-16 units but 48 bytes in
  // UTF-8, so the limit cannot be counted in bytes.
  const struct {
    const char *name;
    QJsonObject params;
    const char *alias;
  } accepted[] = {
      {"password of 6 with an underscore", {{"password", "abc_12"}}, ""},
      {"password of 20", {{"password", "Aa0_Aa0_Aa0_Aa0_Aa0_"}}, ""},
      {"alias of 3", {{"alisname", "abc"}}, "abc"},
      {"alias of 16 units",
       {{"alisname", QStringLiteral("家庭账号家庭账号家庭账号家庭账号")}},
       "家庭账号家庭账号家庭账号家庭账号"},
      {"both", {{"alisname", "family"}, {"password", "Secret_123"}}, "family"},
  };
  for (const auto &a : accepted) {
    SCOPED_TRACE(a.name);
    EXPECT_TRUE(samba(a.params).value("result").toBool());
    EXPECT_EQ(alias(), QString::fromUtf8(a.alias));
  }
  // The whole reply is searched as text, so the last accepted password, or a field named for it,
  // would be found at whatever depth it stood.
  const QByteArray read = QJsonDocument(samba()).toJson();
  EXPECT_FALSE(read.contains("Secret_123"));
  EXPECT_FALSE(read.contains("password"));
}

// The local-mode tool reads "info": the device this session signed in to
// through local mode says local mode is on.
TEST_F(DemoLanAccountTest, LocalModeIsOnWhileTheDeviceTakesLocalSignIns) {
  auto native = [&](const char *cmd) {
    return m_h.call("/drvapi/v1/user", QStringLiteral("native"), {{"cmd", cmd}}, m_session);
  };
  // Returns the raw QJsonValue: a missing "state" is undefined and equals neither 0 nor 1, where
  // toInt() would turn it into a 0 that looks like "off".
  auto state = [&] { return native("info").value("data").toObject().value("state"); };
  ASSERT_FALSE(m_session.isEmpty()) << "signed in through local mode";
  EXPECT_EQ(state(), 1);
  EXPECT_TRUE(native("close").value("result").toBool());
  EXPECT_EQ(state(), 0);
  EXPECT_TRUE(native("open").value("result").toBool());
  EXPECT_EQ(state(), 1);
}

}  // namespace
