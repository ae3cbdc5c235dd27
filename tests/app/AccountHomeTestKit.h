#pragma once
// A fixture for the home window on the demo device signed in with an account
// of the fake account server (over HTTPS trusted through a test certificate
// authority): the sharing and group-space journeys need the account's token,
// for links on the account server and for the device's users it lists.
//
//   testkit::FakeAccountServer account(authority());
//   account.addMember(...);                       // the device's users
//   ASSERT_NO_FATAL_FAILURE(signIn(demo, account));
//   ClientApp client(options());

#include "app/ClientApp.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/SessionSandbox.h"
#include "fakes/TestCertificateAuthority.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"

#include <gtest/gtest.h>
#include <QSslConfiguration>

namespace testkit {

class AccountHomeTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 30000;

  static void SetUpTestSuite() { s_authority = new TestCertificateAuthority; }
  static void TearDownTestSuite() {
    delete s_authority;
    s_authority = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_authority->isValid());
    m_previousSsl = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(s_authority->trustingConfiguration());
  }
  void TearDown() override {
    DRVNetworkManager::resetForTesting();
    QSslConfiguration::setDefaultConfiguration(m_previousSsl);
  }
  static const TestCertificateAuthority &authority() { return *s_authority; }

  // Signs in to the device as its administrator, then makes the session an
  // online one of the account (uid "1000", the account's token and serial).
  void signIn(demotest::DemoDeviceHarness &demo, FakeAccountServer &account) {
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), account.centerIp());
    ASSERT_NO_FATAL_FAILURE(signInAsAdmin(demo.device().baseUrl(), kWaitMs));
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setLoginMode(0);  // an online sign-in
    user.setDeviceName(QStringLiteral("Demo device"));
    user.setUid(QStringLiteral("1000"));
    user.setAccess_token(account.token());
    user.setSn(account.serial());
    DRVGlobalInfo::setGlobalUserInfo(user);
    DRVProtocolManager::createProtocolManager();
  }
  ClientApp::Options options() {
    ClientApp::Options o;
    o.settingsFile = m_sandbox.settingsFile();
    o.dataFolder = m_sandbox.home();
    o.installCrashCatcher = false;
    o.secrets = std::make_shared<FakeSecretStore>();
    return o;
  }

  SessionSandbox m_sandbox;

 private:
  QSslConfiguration m_previousSsl;
  static inline TestCertificateAuthority *s_authority = nullptr;
};

}  // namespace testkit
