// The automatic sign-in's validity rule and the records the sign-in roads build.
#include "ui/model/signin/SignInRecords.h"

#include "SignInTestKit.h"

#include <gtest/gtest.h>
#include <QJsonArray>

#include <limits>

namespace {

// One row of the validity table. The times are in seconds, and a last of 0 stands for a record
// that was never refreshed.
struct ValidityCase {
  const char *name;
  qint64 last;
  qint64 lifetime;
  qint64 now;
  bool valid;
};

TEST(SignInRecordsTest, ValidityIsStrictAndNeedsARefreshTime) {
  const qint64 t = 1'700'000'000;
  // A session is valid when last is set and now - last is below lifetime: an age of 7199 passes
  // against 7200, an age of 7200 does not. A clock running behind gives a negative age, which
  // counts as valid. The 4'000'000'000 rows do not fit signed 32-bit seconds, and with the huge
  // lifetime a sum of last + lifetime would overflow, so the age has to be found by subtraction.
  const ValidityCase cases[] = {
      {"never refreshed", 0, 7200, 100, false},
      {"never refreshed, now 0", 0, 7200, 0, false},
      {"age equals lifetime", t, 7200, t + 7200, false},
      {"one second younger", t, 7200, t + 7199, true},
      {"just refreshed", t, 7200, t, true},
      {"older than lifetime", t, 7200, t + 7201, false},
      {"no lifetime", t, 0, t, false},
      {"clock behind the refresh", t, 7200, t - 5000, true},
      {"after 2038", 4'000'000'000, 100, 4'000'000'099, true},
      {"after 2038, expired", 4'000'000'000, 100, 4'000'000'100, false},
      {"huge lifetime", t, std::numeric_limits<qint64>::max(), t + 1, true},
  };
  for (const ValidityCase &c : cases) {
    UserInfo record;
    record.setLastRefreshTokenTime(c.last);
    record.setAccessTokenExpiredTime(c.lifetime);
    EXPECT_EQ(SignInRecords::isStoredSessionValid(record, c.now), c.valid) << c.name;
  }
}

// The input also carries "code" and "state", which belong to the poll and not to the record. The
// five fields come from four inputs, because lan_ip fills both vip and baseUrl.
TEST(SignInRecordsTest, AConfirmedCodeSetsOnlyItsFiveFields) {
  const UserInfo record = SignInRecords::fromConfirmedCode(QJsonObject{{"access_token", "AT"},
                                                                       {"refresh_token", "RT"},
                                                                       {"sn", "W47Q9"},
                                                                       {"lan_ip", "192.168.1.20"},
                                                                       {"code", "C1"},
                                                                       {"state", 1}});
  EXPECT_EQ(record.access_token(), QStringLiteral("AT"));
  EXPECT_EQ(record.refresh_token(), QStringLiteral("RT"));
  EXPECT_EQ(record.sn(), QStringLiteral("W47Q9"));
  EXPECT_EQ(record.vip(), QStringLiteral("192.168.1.20"));
  EXPECT_EQ(record.baseUrl(), QStringLiteral("http://192.168.1.20"));
  // The rest is a fresh record.
  EXPECT_EQ(record.loginMode(), 0);
  EXPECT_EQ(record.publicPerm(), 0);
  // An account login copies the access token into session; a confirmed code leaves it absent.
  EXPECT_FALSE(record.session().has_value());
  EXPECT_FALSE(record.uid().has_value());
  EXPECT_EQ(record.lastRefreshTokenTime(), 0);

  const UserInfo partial =
      SignInRecords::fromConfirmedCode(QJsonObject{{"access_token", "AT"}, {"lan_ip", 5}});
  EXPECT_FALSE(partial.vip().has_value()) << "a text that is not a string stays absent";
  EXPECT_FALSE(partial.baseUrl().has_value());
}

TEST(SignInRecordsTest, AnAccountNameOfAnyLengthIsKeptTo255Characters) {
  QJsonObject data = signintest::loginData();
  QJsonObject user = data.value(QStringLiteral("user")).toObject();
  // QJsonObject::value returns a copy, so the changed user object has to be inserted into data
  // again.
  user.insert(QStringLiteral("nickname"), QString(10000, QLatin1Char('n')));
  data.insert(QStringLiteral("user"), user);
  const UserInfo record =
      SignInRecords::fromAccountLogin(data, QStringLiteral("https://c.example"), true, 1234);
  ASSERT_TRUE(record.nickname().has_value());
  // The ellipsis counts towards the limit: 254 characters of the name and one U+2026 make 255.
  EXPECT_EQ(record.nickname()->size(), 255);
  EXPECT_TRUE(record.nickname()->endsWith(QChar(0x2026)));
  EXPECT_EQ(record.uid(), QStringLiteral("10086")) << "identities stay whole";
}

TEST(SignInRecordsTest, AnAccountLoginFillsTheSessionRecord) {
  const UserInfo record = SignInRecords::fromAccountLogin(signintest::loginData(),
                                                          QStringLiteral("https://c.example"), true, 1234);
  EXPECT_EQ(record.access_token(), QStringLiteral("AT-web-1"));
  EXPECT_EQ(record.session(), QStringLiteral("AT-web-1"));
  EXPECT_EQ(record.refresh_token(), QStringLiteral("RT-web-1"));
  // This is the length of the "devices" array, not a field of the reply.
  EXPECT_EQ(record.devicesNum(), 2);
  EXPECT_EQ(record.didiUsername(), QStringLiteral("vz-user"));
  EXPECT_EQ(record.didiPassword(), QStringLiteral("vz-secret"));
  EXPECT_EQ(record.uid(), QStringLiteral("10086"));
  EXPECT_EQ(record.userName(), QStringLiteral("10086"));
  EXPECT_EQ(record.invitor(), QStringLiteral("7"));
  EXPECT_EQ(record.nickname(), QStringLiteral("Ann"));
  EXPECT_EQ(record.nation(), QStringLiteral("86"));
  EXPECT_FALSE(record.model().has_value()) << "a number where a text belongs stays empty";
  EXPECT_EQ(record.product(), QStringLiteral("K1"));
  EXPECT_EQ(record.avatar(), QStringLiteral("https://c.example/avatars/a.png"));
  // The login data has no permission fields, so the four values of 1 are set by fromAccountLogin
  // itself.
  for (qint64 perm : {record.publicPerm(), record.usbPerm(), record.groupPerm(), record.privatePerm()})
    EXPECT_EQ(perm, 1);
  EXPECT_EQ(record.accessTokenExpiredTime(), 7200);
  EXPECT_EQ(record.lastRefreshTokenTime(), 1234);

  // With both times at 0, isStoredSessionValid rejects such a record, so it cannot start an
  // automatic sign-in.
  const UserInfo code = SignInRecords::fromAccountLogin(signintest::loginData(), QString(), false, 1234);
  EXPECT_EQ(code.lastRefreshTokenTime(), 0) << "the sign-on code login sets no lifetime";
  EXPECT_EQ(code.accessTokenExpiredTime(), 0);

  // Parts of the wrong JSON type are read as empty: no devices, no user name, no uid. The missing
  // at_expires_in gives a lifetime of 0 although the third argument is true.
  const UserInfo bare = SignInRecords::fromAccountLogin(
      QJsonObject{{"devices", QJsonArray{}}, {"vozazir", "x"}, {"user", QJsonArray{}}}, QString(), true, 1);
  EXPECT_EQ(bare.devicesNum(), 0);
  EXPECT_FALSE(bare.didiUsername().has_value());
  EXPECT_FALSE(bare.uid().has_value());
  EXPECT_EQ(bare.accessTokenExpiredTime(), 0);
}

}  // namespace
