// The connection roads over the real device client against the demo device
// on 127.0.0.1 and the fake account server: a card of the device list through
// probe, token login, disk check and MAC step to the home window; a QR
// sign-in's LAN device; a resumed session with its token renewal.
#include "ui/model/devices/NetworkDeviceConnection.h"

#include "DemoDevice.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeConnectionPorts.h"
#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "ui/model/Scheduler.h"
#include "ui/model/devices/BoundDeviceConnection.h"
#include "ui/model/devices/NetworkDeviceListAccount.h"
#include "ui/model/devices/SignOnConnections.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/model/signin/SignInTestKit.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace NetworkDeviceConnectionTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 10000;

// The facade the real host would make, and a log of the shell's steps.
class DemoHost : public devicefakes::FakeConnectionHost {
 public:
  using FakeConnectionHost::FakeConnectionHost;
  // The base class writes the step to the log. The real network manager is created on top of that,
  // because these roads talk to a device through the real client and not through a fake one.
  void renewFacade() override {
    FakeConnectionHost::renewFacade();
    DRVNetworkManager::createNetworkManagerHandler();
  }
};

class NetworkDeviceConnectionTest : public ::testing::Test {
 protected:
  // The order matters: the demo device must be running before its address can be used, and the
  // admin sign-in comes before the login that yields the token pair. The pair is kept for the
  // resume test, and the access token also goes into the current session.
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(demo.start()) << demo.lastError().toStdString();
    account.applySettings();
    // The device knows the account token it issued itself.
    ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(demo.baseUrl(), kWaitMs));
    NetworkLogin login;
    testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> done;
    login.doNativeLoginWithUrl(demo.baseUrl(), demo.user(), demo.password(), done.callback());
    ASSERT_TRUE(done.wait(kWaitMs));
    token = done.arg<0>()->toObject().value("access_token").toString();
    refresh = done.arg<0>()->toObject().value("refresh_token").toString();
    ASSERT_FALSE(token.isEmpty());
    UserInfo current;
    current.setAccess_token(token);
    // The address is host and port without a scheme, the same form that the tunnel links hand out.
    current.setVip(QStringLiteral("127.0.0.1:%1").arg(demo.port()));
    DRVGlobalInfo::setGlobalUserInfo(current);
  }
  // refreshPermissions is the last step the card road logs, so a pending permission request is
  // taken as the sign that the home window was reached. The request itself is left unanswered.
  bool home() {
    return testkit::waitUntil([this] { return bool(host->pendingPermissions); }, kWaitMs);
  }
  // The session knows the device's firmware (版本升级 names it), in memory
  // and for the next start, as after a local sign-in.
  static void expectFirmwareKnown() {
    // Checks the record in memory and the stored one, since either could be missing the firmware
    // on its own. ASSERT_TRUE returns from this helper only, so the calling test would run on
    // after a missing record.
    for (const auto &record : {DRVGlobalInfo::getGlobalUserInfo(), DRVUserDefault::getLastUserInfo()}) {
      ASSERT_TRUE(record);
      EXPECT_EQ(record->sysVersion(), QStringLiteral("5.2.8"));
      EXPECT_GT(record->sysVerno(), 0);
    }
  }

  // Declared first, so it is set up before the other members and torn down after them.
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  // Must stay above the demo device, whose initializer takes a path from it.
  QTemporaryDir root;
  demo::DemoDevice demo{{.root = root.filePath("root"), .password = "pass-1"}};
  signintest::FakeAccountServer account;
  QString token, refresh;
  // Must stay above the host, which is built with it and writes its steps into it.
  QStringList log;
  std::shared_ptr<DemoHost> host = std::make_shared<DemoHost>(log);
  std::shared_ptr<NetworkDeviceConnection> device = std::make_shared<NetworkDeviceConnection>();
  // This scheduler runs on real time, so these tests wait in the event loop and do not advance a
  // clock by hand as the tests with the fake scheduler do.
  QtScheduler scheduler;
  testkit::RecordingToasts toasts;
};

TEST_F(NetworkDeviceConnectionTest, CardRoadReachesTheHomeWindow) {
  devicefakes::FakeDeviceListAccount listAccount;
  devicefakes::FakeTunnelLinks tunnel;
  tunnel.nextPort = demo.port();  // the demo device stands behind the "tunnel" port
  LinkedDeviceCache cache;
  homefakes::FakeHomeDialogs dialogs;
  QObject table;
  DeviceListViewModel list({&listAccount, &tunnel, &cache, &toasts, &dialogs, &scheduler});
  list.setTable(&table);
  list.fetchBindedDevices();
  listAccount.answerList(QJsonDocument::fromJson(
                             R"([{"sn":"DEMO0000000001","admin":1,"device":{"name":"Demo","elink":2},
                                  "link":[{"sid":"demo-peer"}]}])")
                             .array());
  // The empty status reply names no peer, so the linked device stays online and its card can be
  // clicked.
  listAccount.answerStatus(QJsonArray());
  // The road has to exist before the click, since it learns of the chosen device from the list it
  // is given. The list is declared earlier and therefore outlives it.
  BoundDeviceConnection road({device, host, &toasts, &dialogs, &scheduler, {}, &facts, &settings}, &list);
  list.clickCard(0);
  ASSERT_TRUE(home()) << log.join('\n').toStdString() << dialogs.calls.join('\n').toStdString();
  EXPECT_EQ(log, (QStringList{"renewFacade", "startServices", "refreshPermissions"}));
  const auto saved = DRVUserDefault::getLastUserInfo();
  // The list reply has no MAC address, so this value can only have come from the device during the
  // road. The peer id below, in contrast, comes from the list's link entry.
  EXPECT_EQ(saved->deviceMac(), QStringLiteral("02:00:00:00:00:01"));
  EXPECT_EQ(saved->PPTUrl(), demo.baseUrl());
  EXPECT_EQ(saved->sid(), QStringLiteral("demo-peer"));
  EXPECT_EQ(saved->loginStat(), 2);
  EXPECT_FALSE(saved->session().value_or(QString()).isEmpty());
  // A sheet on the way would mean that one of the steps had failed or asked the user something.
  EXPECT_TRUE(dialogs.calls.isEmpty());
  expectFirmwareKnown();
}

TEST_F(NetworkDeviceConnectionTest, QrRoadLogsInAtTheLanAddress) {
  UserInfo last;
  // The stored serial is the one in the list handed to connectLastDevice() below, which is how the
  // entry counts as the last device.
  last.setSn(QStringLiteral("DEMO0000000001"));
  DRVUserDefault::setLastUserInfo(last);
  SignOnConnectionServices s{device,
                             host,
                             std::make_shared<devicefakes::FakeTunnelLinks>(),
                             std::make_shared<NetworkDeviceListAccount>(),
                             &toasts,
                             &scheduler,
                             {},
                             &facts,
                             &settings};
  QObject background;
  QrDeviceConnection road(s, std::make_unique<devicefakes::FakeSheetSide>(log, &background), {}, nullptr);
  // The entry has neither a link nor an elink, so it offers no tunnel to go through. The saved
  // deviceIP shows that the login went to the LAN address.
  road.connectLastDevice(
      QJsonDocument::fromJson(R"([{"sn":"DEMO0000000001","device":{"name":"Demo"}}])").array(), QString());
  ASSERT_TRUE(home()) << log.join('\n').toStdString();
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->deviceIP(), QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(DRVUserDefault::getIsAutoLogin());
  expectFirmwareKnown();
}

TEST_F(NetworkDeviceConnectionTest, ResumedSessionRenewsItsTokens) {
  // The status reply calls the peer offline, and the test still expects the resume to end at the
  // home window.
  account.http().route(
      "POST", "/drvserver/api/v2/apps/pptun/status",
      testkit::Reply::json(R"({"result":true,"data":[{"sid":"demo-peer","state":"offline"}]})"));
  account.http().route(
      "POST", "/drvserver/api/v1/user/refresh/token",
      testkit::Reply::json(
          R"({"result":true,"data":{"access_token":"AT-2","refresh_token":"RT-2","at_expires_in":7200}})"));
  // Stands for what an earlier run left behind: the peer, the device's address and the token pair
  // issued in SetUp. The access token is one the device accepts, and the refresh token is the one
  // the account server must receive.
  UserInfo stored;
  stored.setSid(QStringLiteral("demo-peer"));
  stored.setPPTUrl(demo.baseUrl());
  stored.setAccess_token(token);
  stored.setRefresh_token(refresh);
  SignOnConnectionServices s{device,
                             host,
                             std::make_shared<devicefakes::FakeTunnelLinks>(),
                             std::make_shared<NetworkDeviceListAccount>(),
                             &toasts,
                             &scheduler,
                             {},
                             &facts,
                             &settings};
  QObject background;
  StoredTunnelResume road(s, std::make_unique<devicefakes::FakeSheetSide>(log, &background), {}, nullptr);
  road.start(stored);
  ASSERT_TRUE(home()) << log.join('\n').toStdString();
  const auto saved = DRVUserDefault::getLastUserInfo();
  // AT-2 exists only in the renewal reply. It is read right after the home window is reached, so
  // the new token must have been saved by then.
  EXPECT_EQ(saved->access_token(), QStringLiteral("AT-2"));
  EXPECT_EQ(saved->deviceMac(), QStringLiteral("02:00:00:00:00:01"));
  // One resume renews exactly once. This is an ASSERT because the next check reads the first
  // request and needs it to exist.
  ASSERT_EQ(account.http().requestsTo("/drvserver/api/v1/user/refresh/token").size(), 1);
  EXPECT_EQ(account.http().requestsTo("/drvserver/api/v1/user/refresh/token")[0].form.value("token"),
            refresh);
  expectFirmwareKnown();
}

}  // namespace

}  // namespace NetworkDeviceConnectionTestFile
