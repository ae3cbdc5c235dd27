// The token keeper with its real neighbours: the account server's renewal
// against the fake HTTPS account server, the device login and the device's
// own renewal (local mode) against a fake device on 127.0.0.1.
#include "network/server/ServerTestFixture.h"

#include "common/DRVUserDefault.h"
#include "fakes/FakeShell.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/server/ServerClock.h"
#include "network/token/NetworkRefreshToken.h"

namespace {

constexpr qint64 kNow = 1800000000;
constexpr int kWaitMs = 20000;  // HTTPS and a device on a loaded machine

// The session also steers the test body: "dev-new" switches on the checks of the device login.
// refreshToken is what the stored record must hold at the end, and sheets is how many sign-in
// sheets must have been shown.
struct RoadCase {
  const char *name;
  QByteArray accountReply;
  QString session;  // the session afterwards
  QString refreshToken;
  int sheets;
};

// The parameter serves the TEST_P cases alone; a TEST_F on this fixture has none and must not call
// GetParam.
class NetworkRefreshTokenRoadTest : public servertest::AccountServerTest,
                                    public ::testing::WithParamInterface<RoadCase> {
 protected:
  void SetUp() override {
    AccountServerTest::SetUp();
    ServerClock::setSource([] { return kNow; });
    m_device.route(
        "POST", "/drvapi/user",
        testkit::Reply::json(QByteArrayLiteral(
            R"({"result":true,"data":{"session":"dev-new","user":{"username":"u","uid":3,"admin":1}}})")));
    DRVNetworkManager::createNetworkManagerHandler();
  }
  // The push and network managers are reset while both fake servers still exist: the base class
  // then destroys the account server, and the device goes with the fixture.
  void TearDown() override {
    ServerClock::setSource(nullptr);
    DRVMessagePushManager::resetForTesting();
    DRVNetworkManager::resetForTesting();
    AccountServerTest::TearDown();
  }

  testkit::FakeHttpServer m_device;
};

TEST_P(NetworkRefreshTokenRoadTest, RenewsThenLogsInToTheDevice) {
  const RoadCase &c = GetParam();
  // With lifetime 0 and a token obtained 10 s ago, -10 s remain, so the renewal is due. loginStat
  // 2 marks a device login, without which the keeper would do nothing.
  signIn([this](UserInfo &user) {
    user.setRefresh_token(QStringLiteral("ref-old"));
    user.setSession(QStringLiteral("dev-old"));
    user.setBaseUrl(m_device.baseUrl());
    user.setLoginStat(2);
    user.setAccessTokenExpiredTime(0);  // as the system manager leaves it on -40001
    user.setLastRefreshTokenTime(kNow - 10);
  });
  // The keeper updates the stored session only if it belongs to the same sign-in, so the stored
  // copy has to match before the renewal starts.
  DRVUserDefault::setLastUserInfo(*DRVGlobalInfo::getGlobalUserInfo());
  setReply(c.accountReply);
  auto sheets = std::make_shared<testkit::FakeNotifySheets>();
  // An unanswered sheet leaves the session in place, which is why the expired case can still
  // expect "dev-old".
  sheets->answer.reset();  // the user has not answered yet
  auto keeper = std::make_shared<NetworkRefreshToken>();
  // The real network services stay; the sheet alone is replaced, so that no dialog opens and the
  // showings can be counted.
  NetworkRefreshToken::Services services = NetworkRefreshToken::defaultServices();
  services.sheets = sheets;
  keeper->setServices(std::move(services));

  keeper->doRefreshToken();
  // doRefreshToken only queues its check, so isRefreshingToken is still false right after the
  // call. Waiting for the request first keeps the next wait from passing before anything has
  // begun.
  ASSERT_TRUE(server().waitForRequests(1, kWaitMs));
  ASSERT_TRUE(testkit::waitUntil([&] { return !keeper->isRefreshingToken(); }, kWaitMs));
  if (c.session == QLatin1String("dev-new")) {
    ASSERT_TRUE(m_device.waitForRequests(1, kWaitMs));
    ASSERT_FALSE(m_device.requestsTo("/drvapi/user").isEmpty());
    EXPECT_EQ(m_device.requestsTo("/drvapi/user").first().jsonObject()["params"].toObject()["token"],
              "acc-new");
  }
  // One half of this condition holds from the start in each case: no sheet when renewed, "dev-old"
  // when expired. The other half is what the wait is for.
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        return DRVGlobalInfo::getGlobalUserInfo()->session() == c.session &&
               int(sheets->shown().size()) == c.sheets;
      },
      kWaitMs));
  EXPECT_EQ(apiPath(lastRequest()), QStringLiteral("/api/v1/user/refresh/token"));
  EXPECT_EQ(lastRequest().form.value("token"), QStringLiteral("ref-old"));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->refresh_token(), c.refreshToken);
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->session(), c.session);
}

// The refusal with -47003 must leave both old values in place and ask the user once.
INSTANTIATE_TEST_SUITE_P(
    Replies, NetworkRefreshTokenRoadTest,
    ::testing::Values(
        RoadCase{
            "renewed",
            R"({"result":true,"data":{"access_token":"acc-new","refresh_token":"ref-new","at_expires_in":7200}})",
            "dev-new", "ref-new", 0},
        RoadCase{"authorisation_expired", R"({"result":false,"error":{"code":-47003,"msg":"expired"}})",
                 "dev-old", "ref-old", 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NetworkRefreshTokenRoadTest, LocalModeRenewsAtTheDevice) {
  m_device.route(
      "POST", "/drvapi/v1/auth",
      testkit::Reply::json(QByteArrayLiteral(
          R"({"result":true,"data":{"access_token":"loc-new","refresh_token":"lref-new","at_expires_in":600}})")));
  // loginMode 1 sends the renewal to the device at baseUrl. Lifetime 0 from kNow leaves 0 s, so it
  // is due.
  signIn([this](UserInfo &user) {
    user.setRefresh_token(QStringLiteral("lref-old"));
    user.setSession(QStringLiteral("loc-old"));
    user.setBaseUrl(m_device.baseUrl());
    user.setLoginMode(1);
    user.setLoginStat(2);
    user.setAccessTokenExpiredTime(0);
    user.setLastRefreshTokenTime(kNow);
  });
  DRVUserDefault::setLastUserInfo(*DRVGlobalInfo::getGlobalUserInfo());
  auto keeper = std::make_shared<NetworkRefreshToken>();
  keeper->doRefreshToken();
  // In local mode the device's access token is itself the new session.
  ASSERT_TRUE(
      testkit::waitUntil([] { return DRVGlobalInfo::getGlobalUserInfo()->session() == "loc-new"; }, kWaitMs));
  EXPECT_TRUE(m_device.waitForRequestsTo("/drvapi/event/sub", 1, kWaitMs))
      << "the renewed session's event stream opens again";
  ASSERT_EQ(m_device.requestsTo("/drvapi/v1/auth").size(), 1);
  // The route for this login exists since SetUp, so a stray login would be answered and recorded
  // here.
  EXPECT_TRUE(m_device.requestsTo("/drvapi/user").isEmpty()) << "no device login after a local renewal";
  const QJsonObject body = m_device.requestsTo("/drvapi/v1/auth").first().jsonObject();
  EXPECT_EQ(body["method"], "refresh_session");
  EXPECT_EQ(body["params"].toObject()["token"], "lref-old");
  EXPECT_FALSE(body.contains("session"));
  // The settings point at a running account server, so a count of zero means it was not asked, not
  // that it was out of reach.
  EXPECT_EQ(server().requestCount(), 0) << "the account server is not asked";
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->refresh_token(), QStringLiteral("lref-new"));
}

}  // namespace
