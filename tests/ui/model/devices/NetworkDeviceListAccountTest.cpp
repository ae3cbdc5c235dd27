// The device list's account adapter against the fake account server: the
// token of the current session, the list and the tunnel-status requests, and
// replies that hand no list.
#include "ui/model/devices/NetworkDeviceListAccount.h"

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

}  // namespace
