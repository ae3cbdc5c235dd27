// The wake-up requests of local-mode sign-in as the device receives them,
// from a fake device on 127.0.0.1.
#include "ui/model/local/NetworkLocalDeviceService.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVProtocolManager.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkLocalDeviceServiceTest, WakeAndProbeAskTheDevice) {
  testkit::SessionSandbox sandbox;
  testkit::FakeHttpServer device;
  device.route("POST", "/drvapi/standby", testkit::Reply::json(R"({"result":true,"data":{}})"));
  device.route("POST", "/drvapi/v1/sys",
               testkit::Reply::json(R"({"result":true,"data":{"firmware":{"v":"5.3"},"feature":[]}})"));
  ASSERT_TRUE(device.start());
  UserInfo signedIn;
  signedIn.setBaseUrl(device.baseUrl());
  signedIn.setSession(QStringLiteral("S-1"));
  signedIn.setAccess_token(QStringLiteral("AT-1"));
  // Has to come before wake(): the call is given only the base address, yet its request carries
  // this session and access token.
  DRVGlobalInfo::setGlobalUserInfo(signedIn);

  NetworkLocalDeviceService service;
  // Counts the answers of both calls. The second call starts only after the first was answered,
  // which is what lets request(0) and request(1) be read by position.
  int answers = 0;
  service.wake(device.baseUrl(), [&](std::optional<QJsonValue> data, std::optional<QString>) {
    EXPECT_TRUE(data.has_value());
    ++answers;
  });
  // Runs the event loop until the answer is in. Asserting stops the test before it reads a request
  // that may never have arrived.
  ASSERT_TRUE(testkit::waitUntil([&] { return answers == 1; }));
  const QJsonObject wake = device.request(0).jsonObject();
  EXPECT_EQ(wake.value("method").toString(), QStringLiteral("wake"));
  EXPECT_EQ(wake.value("session").toString(), QStringLiteral("S-1"));
  EXPECT_EQ(wake.value("params").toObject().value("token").toString(), QStringLiteral("AT-1"));

  // Taken before the probe, to be compared with the handler in place afterwards.
  const DRVProtocolManager::Ptr before = DRVProtocolManager::getProtocolManagerHandler();
  service.probeAwake(device.baseUrl(), [&](std::optional<QJsonValue> value, std::optional<QString> text) {
    EXPECT_TRUE(value.has_value());
    // A successful probe carries a text as well, so the second argument alone does not mean
    // failure; the value decides.
    EXPECT_EQ(text, QStringLiteral("识别协议类型成功"));
    ++answers;
  });
  ASSERT_TRUE(testkit::waitUntil([&] { return answers == 2; }));
  EXPECT_EQ(device.request(1).path, QStringLiteral("/drvapi/v1/sys"));
  EXPECT_EQ(device.request(1).jsonObject().value("method").toString(), QStringLiteral("feature"));
  EXPECT_NE(DRVProtocolManager::getProtocolManagerHandler(), before) << "a new shared protocol manager";
}

}  // namespace
