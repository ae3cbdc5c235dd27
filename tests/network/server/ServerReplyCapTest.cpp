// Reply caps of the account-server requests: a request whose answer is small
// reads at most 1 MiB of it, whatever the status, and fails with the
// server's own words and -1103; the lists (devices, members, shares) read up
// to the exchange's whole limit.
#include "ServerTestFixture.h"

namespace {

using servertest::AccountServerTest;

constexpr qint64 kMiB = 1024 * 1024;
// The cap, Qt's read-ahead and the sockets' buffers, with room to spare.
constexpr qint64 kBoundedSend = 16 * kMiB;

class ServerReplyCapTest : public AccountServerTest {};

// A refusal with status 200 that never ends.
TEST_F(ServerReplyCapTest, AnEndlessRefusalStopsAtTheSmallCap) {
  server().routeStreamed("GET", QStringLiteral("/drvserver/api/v1/user/info"),
                         testkit::StreamedReply::repeated(R"({"result":false,"error":{"code":-40000,"msg":")",
                                                          QByteArray(64 * 1024, 'x'), 1ll << 40, false));
  const qint64 before = server().streamedBytes();
  const servertest::Received got = run(
      [](ServerCompletion done) { DRVNetworkServerManager::doFetcherUserInfoToCenterWithCompletion(done); });
  EXPECT_TRUE(got.onMainThread);
  EXPECT_TRUE(got.data.isUndefined());
  EXPECT_EQ(got.message, QStringLiteral("请求失败，服务器的回复过大，已停止接收, code:-1103"));
  EXPECT_LT(server().streamedBytes() - before, kBoundedSend) << "the refusal was read on past the cap";
}

// A successful answer of 2 MiB: over the small cap, well within a list's.
TEST_F(ServerReplyCapTest, EachKindOfRequestReadsUpToItsOwnCap) {
  const struct {
    const char *name;
    std::function<void(ServerCompletion)> call;
    bool large;
  } cases[] = {
      {"device list",
       [](ServerCompletion done) {
         DRVNetworkServerManager::doFetcherDeviceListToCenterWithToken(servertest::kCurrentToken, done);
       },
       true},
      {"share list",
       [](ServerCompletion done) { DRVNetworkServerManager::doFetcherShareListToCenterWithNum(20, 1, done); },
       true},
      {"user info",
       [](ServerCompletion done) { DRVNetworkServerManager::doFetcherUserInfoToCenterWithCompletion(done); },
       false},
  };
  setReply(QByteArray(R"({"result":true,"data":[],"pad":")") + QByteArray(2 * kMiB, 'x') + "\"}");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const servertest::Received got = run(c.call);
    EXPECT_EQ(got.message.contains(QStringLiteral("code:-1103")), !c.large) << got.message.toStdString();
  }
}

}  // namespace
