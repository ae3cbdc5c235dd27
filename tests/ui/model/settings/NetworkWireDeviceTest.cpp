// The wired pages' port over the system manager, against the fake device:
// what an interface read passes on for each kind of answer.
#include "network/Manager/DeviceTestKit.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "ui/model/settings/network/NetworkWireDevice.h"

#include <QJsonDocument>

using namespace devicetest;

namespace {

class NetworkWireDeviceTest : public DeviceTest {
 protected:
  NetworkWireDevice m_device{std::make_shared<NetworkSystemManager>()};
};

// A reply whose "result" is true is an answer (ok), with or without "data";
// only a refusal or a lost request is not, each with the manager's text.
TEST_F(NetworkWireDeviceTest, AnInterfaceReadTellsAnAnswerFromAFailure) {
  struct Case {
    const char *name;
    testkit::Reply reply;
    bool ok;
    const char *data;  // compact JSON; null: no object
    const char *text;
  };
  const Case cases[] = {
      {"data", testkit::Reply::json(R"({"result":true,"data":{"SPEED":"1000"}})"), true,
       R"({"SPEED":"1000"})", "请求成功"},
      {"no data", testkit::Reply::json(R"({"result":true})"), true, nullptr, "请求成功"},
      {"refused", testkit::Reply::json(R"({"result":false,"error":{"code":-40002,"msg":"x"}})"), false,
       nullptr, "参数错误"},
      {"lost", testkit::Reply::drop(), false, nullptr, "请求异常"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    device().route("POST", "/drvapi/v1/net", c.reply);
    std::optional<WireReply> got;
    m_device.interfaceOf(QStringLiteral("enp2s0"), [&got](const WireReply &reply) { got = reply; });
    ASSERT_TRUE(testkit::waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(device().lastRequest().jsonObject().value("method").toString(), "getwire");
    EXPECT_EQ(got->ok, c.ok);
    if (c.data)
      EXPECT_EQ(QJsonDocument(got->data.toObject()).toJson(QJsonDocument::Compact), QByteArray(c.data));
    else
      EXPECT_FALSE(got->data.isObject());
    EXPECT_EQ(got->text, QString::fromUtf8(c.text));
  }
}

}  // namespace
