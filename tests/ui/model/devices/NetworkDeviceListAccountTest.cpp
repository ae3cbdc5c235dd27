// The device list's account adapter against the fake account server: the
// token of the current session, the list and the tunnel-status requests, and
// replies that hand no list.
#include "ui/model/devices/NetworkDeviceListAccount.h"

#include "common/LateRenewal.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/server/ServerTestFixture.h"

namespace {

using namespace servertest;

class NetworkDeviceListAccountTest : public AccountServerTest {
 protected:
  NetworkDeviceListAccount account;
};

TEST_F(NetworkDeviceListAccountTest, AsksForTheListWithTheCurrentToken) {
  EXPECT_EQ(account.accessToken(), kCurrentToken);
  setReply(R"({"result":true,"data":[{"sn":"A","device":{"elink":2}}]})");
  std::optional<QJsonArray> got;
  bool done = false;
  account.deviceList(account.accessToken(), [&](std::optional<QJsonArray> list, const QString &) {
    got = list;
    done = true;
  });
  ASSERT_TRUE(testkit::waitUntil([&] { return done; }, 10000));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1);
  EXPECT_EQ(apiPath(lastRequest()), QStringLiteral("/api/v1/user/devices"));
  EXPECT_EQ(lastRequest().query.value(QStringLiteral("token")), kCurrentToken);

  signOut();
  EXPECT_EQ(account.accessToken(), QString());
}

TEST_F(NetworkDeviceListAccountTest, FailuresHandNoList) {
  const QByteArray replies[] = {
      R"({"result":false,"error":{"code":-40001,"msg":"x"}})",
      R"({"result":true,"data":{"not":"a list"}})",
  };
  for (const QByteArray &reply : replies) {
    SCOPED_TRACE(reply.constData());
    setReply(reply);
    bool done = false;
    std::optional<QJsonArray> got = QJsonArray();
    QString message;
    account.deviceList(QStringLiteral("t"), [&](std::optional<QJsonArray> list, const QString &m) {
      got = list;
      message = m;
      done = true;
    });
    ASSERT_TRUE(testkit::waitUntil([&] { return done; }, 10000));
    EXPECT_FALSE(got);
    EXPECT_FALSE(message.isEmpty());
  }
}

TEST_F(NetworkDeviceListAccountTest, TunnelStatusSendsEveryPeer) {
  setReply(R"({"result":true,"data":[{"sid":"pa","state":"online"}]})");
  std::optional<QJsonArray> got;
  bool done = false;
  account.tunnelStatus({QStringLiteral("pa"), QStringLiteral("pb")}, QStringLiteral("t"),
                       [&](std::optional<QJsonArray> states) {
                         got = states;
                         done = true;
                       });
  ASSERT_TRUE(testkit::waitUntil([&] { return done; }, 10000));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first().toObject().value(QStringLiteral("sid")).toString(), QStringLiteral("pa"));
  EXPECT_EQ(apiPath(lastRequest()), QStringLiteral("/api/v2/apps/pptun/status"));
  EXPECT_TRUE(lastRequest().body.contains("pb"));
}

// The stored-session resume renews with this adapter: an account server that
// carries the renewal out late (past the form's usual 30 s, within the token
// keeper's window) still hands its new pair, the only one that works now.
// One time-out second is five milliseconds here, so the late cases keep a
// hundred seconds (half a second) from the window's end either way: what a
// loaded machine adds stays well inside that.
TEST_F(NetworkDeviceListAccountTest, ARenewalAnsweredLateWithinTheKeepersWindowHandsTheNewTokens) {
  struct Case {
    const char *name;
    int answerAfter;  // seconds
    bool handed;
  };
  const Case cases[] = {{"after_31_s", 31, true},
                        {"100_s_before_the_windows_end", LateRenewal::kAnswerWindow - 100, true},
                        {"after_the_window", LateRenewal::kAnswerWindow + 100, false}};
  struct ScaledSeconds {
    ScaledSeconds() { NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(5)); }
    ~ScaledSeconds() { NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(1000)); }
  } unit;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setReply(testkit::Reply::json(
                 QByteArrayLiteral(R"({"result":true,"data":{"access_token":"a2","refresh_token":"r2",)"
                                   R"("at_expires_in":7200}})"))
                 .withDelay(std::chrono::milliseconds(5 * c.answerAfter)));
    bool done = false;
    std::optional<QJsonObject> got;
    account.refreshToken(QStringLiteral("r1"), [&](std::optional<QJsonObject> data) {
      got = data;
      done = true;
    });
    ASSERT_TRUE(testkit::waitUntil([&] { return done; }, 10000));
    EXPECT_EQ(got.has_value(), c.handed);
    if (got) EXPECT_EQ(got->value(QStringLiteral("refresh_token")).toString(), QStringLiteral("r2"));
    EXPECT_TRUE(lastRequest().body.contains("r1"));
  }
}

}  // namespace
