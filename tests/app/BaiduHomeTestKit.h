#pragma once
// The Baidu page's end-to-end fixture: a stand-in Baidu host (HTTPS on
// 127.0.0.1, trusted through the test authority) and the client's home
// window signed in to the demo device as firmware that runs Baidu tasks
// itself. The test makes its own demo device with the options it needs.

#include "AccountHomeTestKit.h"
#include "ClientAppTestKit.h"

#include "fakes/FakeHttpServer.h"
#include "network/server/BaiduSettings.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/home/HomeController.h"

namespace testkit {

class BaiduHomeTest : public AccountHomeTest {
 protected:
  void TearDown() override {
    m_client.reset();
    AccountHomeTest::TearDown();
  }
  // Signs in to the device and opens the home window.
  void openHome(demotest::DemoDeviceHarness &demo) {
    DRVUserDefault::setValue(BaiduSettings::kSignCredentialKey,
                             QStringLiteral("demoCredentialDemoCredential0001"));
    ASSERT_NO_FATAL_FAILURE(signInForHome(m_center, demo.device().baseUrl(), kWaitMs, 1));
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setSysVerno(5020800);
    user.setSn(QStringLiteral("DEMO0000000001"));
    DRVGlobalInfo::setGlobalUserInfo(user);
    bool read = false;
    DRVProtocolManager::createProtocolManager()->getSystemInfoWithURL(
        demo.device().baseUrl(), [&read](std::optional<QJsonValue>, QString) { read = true; });
    ASSERT_TRUE(waitUntil([&] { return read; }, kWaitMs));
    m_client = std::make_unique<ClientApp>(sandboxOptions(m_sandbox));
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    m_home = m_client->showHomeWindow();
    m_controller = m_home->findChild<HomeController *>();
    ASSERT_NE(m_controller, nullptr);
  }

  FakeHttpServer m_center;
  FakeHttpServer m_pan{authority()};
  std::unique_ptr<ClientApp> m_client;
  HomeWindow *m_home = nullptr;
  HomeController *m_controller = nullptr;
};

}  // namespace testkit
