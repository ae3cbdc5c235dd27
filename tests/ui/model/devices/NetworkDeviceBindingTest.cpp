// The LAN binding's adapter against the fake account server: which replies
// count as bound, and the bind request with its texts.
#include "ui/model/devices/NetworkDeviceBinding.h"

#include "network/server/ServerTestFixture.h"

namespace {

using namespace servertest;

// The requests really travel to the fake account server, so a test waits for the callback before
// it looks at the last request.
class NetworkDeviceBindingTest : public AccountServerTest {
 protected:
  NetworkDeviceBinding binding;
};

// A device counts as bound only when the first record says "bind": true. An empty list, a record
// without the field, an error reply and a body that is not JSON all give false. The callback still
// has to run for each of them, or the wait below would time out.
TEST_F(NetworkDeviceBindingTest, OnlyABoundFirstRecordCountsAsBound) {
  const struct {
    const char *reply;
    bool bound;
  } cases[] = {
      {R"({"result":true,"data":[{"sn":"W47Q1","bind":true}]})", true},
      {R"({"result":true,"data":[{"sn":"W47Q1","bind":false}]})", false},
      {R"({"result":true,"data":[]})", false},
      {R"({"result":true,"data":[{"sn":"W47Q1"}]})", false},
      {R"({"result":false,"error":{"code":-40001,"msg":"x"}})", false},
      {R"(<html>busy</html>)", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    setReply(QByteArray(c.reply));
    // Starts unset for each case, so the wait can tell an answer of false from no answer yet.
    std::optional<bool> got;
    binding.isBound(QStringLiteral("t-1"), QStringLiteral("W47Q1"), [&](bool bound) { got = bound; });
    ASSERT_TRUE(testkit::waitUntil([&] { return got.has_value(); }, 10000));
    EXPECT_EQ(*got, c.bound);
    EXPECT_EQ(apiPath(lastRequest()), QStringLiteral("/api/v1/device/info"));
    EXPECT_EQ(lastRequest().query.value(QStringLiteral("sn")), QStringLiteral("W47Q1"));
    EXPECT_EQ(lastRequest().query.value(QStringLiteral("token")), QStringLiteral("t-1"));
  }
}

// The callback gets a text for the user on success and on failure alike. For the error case it is
// the adapter's own text for the code, not the server's "x".
TEST_F(NetworkDeviceBindingTest, BindSendsTheSerialAndHandsTheText) {
  const struct {
    const char *reply;
    const char *text;
  } cases[] = {
      {R"({"result":true,"data":{}})", "绑定设备到服务器成功"},
      {R"({"result":false,"error":{"code":-40001,"msg":"x"}})", "token失效，请重新登录账号"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    setReply(QByteArray(c.reply));
    std::optional<QString> got;
    binding.bind(QStringLiteral("W47Q1"), QStringLiteral("AA:BB"), QStringLiteral("t-1"),
                 [&](const QString &message) { got = message; });
    ASSERT_TRUE(testkit::waitUntil([&] { return got.has_value(); }, 10000));
    EXPECT_EQ(*got, QString::fromUtf8(c.text));
    EXPECT_EQ(apiPath(lastRequest()), QStringLiteral("/api/v1/user/bind"));
    EXPECT_EQ(lastRequest().form.value(QStringLiteral("sn")), QStringLiteral("W47Q1"));
    EXPECT_EQ(lastRequest().form.value(QStringLiteral("token")), QStringLiteral("t-1"));
    // bind() is given a MAC address, but the request must not carry it as a form field.
    EXPECT_FALSE(lastRequest().form.contains(QStringLiteral("mac")));
  }
}

}  // namespace
