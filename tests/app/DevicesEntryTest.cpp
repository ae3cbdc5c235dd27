// The device list in the composition root: the registry's device-list window
// shows the account's devices from a fake account server on 127.0.0.1 as
// cards, a refused card raises its alert with the named button, the change
// of account returns to the sign-in window without the stored secrets, and
// a device found on the LAN is bound and the list comes back.
#include "app/DevicesEntry.h"

#include "DemoDevice.h"
#include "FakeTunnelEngine.h"

#include "ClientAppTestKit.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/MainKeychain/MainKeychain.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeTransferQueues.h"
#include "fakes/Screenshot.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "ui/model/Scheduler.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/devices/PowerEvents.h"
#include "ui/model/signin/SignInTestKit.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/devices/DeviceListController.h"
#include "ui/widgets/devices/DeviceListScreen.h"
#include "ui/widgets/devices/UnboundDeviceCell.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace DevicesEntryTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 10000;

class DevicesEntryTest : public ClientAppFixture {};

TEST_F(DevicesEntryTest, DeviceListWindowShowsTheAccountsDevices) {
  auto transfers = std::make_shared<testkit::TransferCallLog>();
  options.transferQueues = std::make_shared<testkit::FakeTransferQueueFactory>(transfers);
  ClientApp app(options);
  DRVNetworkManager::createNetworkManagerHandler();  // a previous device's queues
  signintest::FakeAccountServer account;
  account.http().route("GET", signintest::FakeAccountServer::kDevices,
                       testkit::Reply::json(QByteArray(R"({"result":true,"data":[
        {"sn":"A1","device":{"name":"客厅存储","model":"K-RVQ840-00"},"link":[{"sid":"pa"}]},
        {"sn":"B2","device":{"name":"书房","elink":0}}]})")));
  UserInfo user;
  user.setAccess_token(QStringLiteral("AT-list"));
  user.setDevicesNum(2);
  DRVGlobalInfo::setGlobalUserInfo(user);
  DRVUserDefault::setLastUserInfo(user);
  DRVUserDefault::setIsAutoLogin(true);

  transfers->clear();
  app.registry().showDeviceList();
  auto *window = qobject_cast<DeviceListWindow *>(app.registry().controller(WindowSlot::DeviceList));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(transfers->entries().contains(QStringLiteral("upload:clean")));
  EXPECT_TRUE(transfers->entries().contains(QStringLiteral("download:clean")));
  EXPECT_TRUE(DRVGlobalInfo::getIsNotBindVC());
  auto *controller = window->findChild<DeviceListController *>();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(app.registry().controller(WindowSlot::NotBindView), controller->screen());
  ASSERT_TRUE(testkit::waitUntil([&] { return controller->screen()->cells().size() == 2; }, kWaitMs));
  EXPECT_EQ(account.http().requestsTo(signintest::FakeAccountServer::kDevices)[0].query.value("token"),
            QStringLiteral("AT-list"));
  EXPECT_FALSE(testkit::saveScreenshot(window, QStringLiteral("device-list-window")).isEmpty());

  QTest::mouseClick(controller->screen()->cells()[0].data(), Qt::LeftButton, {}, QPoint(200, 70));
  auto *alert = window->findChild<NotifyPanel *>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->messageLabel->text(),
            QStringLiteral("设备固件版本过低，请前往手机APP升级固件后继续使用。"));
  EXPECT_EQ(alert->okBtn->text(), QStringLiteral("知道了"));
  EXPECT_TRUE(alert->cancelBtn->isHidden());
  alert->okBtn->click();

  transfers->clear();
  controller->screen()->changeAccountButton()->click();
  EXPECT_TRUE(transfers->entries().contains(QStringLiteral("releaseStore")))
      << "the store lets go of its file";
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(DRVUserDefault::getIsAutoLogin());
  EXPECT_FALSE(DRVUserDefault::getLastUserInfo()->access_token().value_or(QString()) ==
               QStringLiteral("AT-list"));
  auto *signIn = qobject_cast<QWidget *>(app.registry().controller(WindowSlot::SignIn));
  ASSERT_NE(signIn, nullptr);
  EXPECT_TRUE(signIn->isVisible());
}

// The whole road of a card: the account's tunnel device is linked through
// the fake engine, whose local port forwards to the demo device; a click
// probes, logs in, checks the disks, saves the session and opens the home
// window, and the device list closes.
TEST_F(DevicesEntryTest, ClickedTunnelDeviceOpensTheHomeWindow) {
  fakeengine::reset();
  QTemporaryDir root;
  demo::DemoDevice demo({.root = root.filePath("root"), .password = "pass-1"});
  ASSERT_TRUE(demo.start()) << demo.lastError().toStdString();
  fakeengine::setPeer("demo-peer", QStringLiteral("127.0.0.1:%1").arg(demo.port()).toStdString());
  options.tunnelEngine = TUNNEL_ENGINE_API_LINKED();
  // The engine's configuration is made from a deployment file naming a
  // rendezvous server (the built-in one is a placeholder that never starts
  // an engine), in the test's data folder.
  ScopedDataHome data(dir.filePath(QStringLiteral("data")));
  const QString deployment = dir.filePath(QStringLiteral("deploy.cfg"));
  {
    QFile cfg(deployment);
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("(ModeClient){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}}}");
  }
  {
    ClientApp app(options);
    DRVUserDefault::setValue(QStringLiteral("tunnelConfigPath"), deployment);
    signintest::FakeAccountServer account;
    account.http().route(
        "GET", signintest::FakeAccountServer::kDevices,
        testkit::Reply::json(QByteArray(R"({"result":true,"data":[{"sn":"DEMO0000000001","admin":1,
          "device":{"name":"Demo","elink":2},"link":[{"sid":"demo-peer"}]}]})")));
    account.http().route(
        "POST", QStringLiteral("/drvserver/api/v2/apps/pptun/status"),
        testkit::Reply::json(QByteArray(R"({"result":true,"data":[{"sid":"demo-peer","state":"online"}]})")));
    // The device takes the access token it issued itself.
    NetworkLogin login;
    testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> issued;
    login.doNativeLoginWithUrl(demo.baseUrl(), demo.user(), demo.password(), issued.callback());
    ASSERT_TRUE(issued.wait(kWaitMs));
    UserInfo user;
    user.setAccess_token(issued.arg<0>()->toObject().value("access_token").toString());
    user.setDevicesNum(1);
    DRVGlobalInfo::setGlobalUserInfo(user);

    app.registry().showDeviceList();
    auto *window = qobject_cast<DeviceListWindow *>(app.registry().controller(WindowSlot::DeviceList));
    ASSERT_NE(window, nullptr);
    auto *controller = window->findChild<DeviceListController *>();
    ASSERT_NE(controller, nullptr);
    const auto online = [&] {
      const auto &cells = controller->screen()->cells();
      return cells.size() == 1 && cells[0] && cells[0]->card().statusText == QStringLiteral("设备在线");
    };
    ASSERT_TRUE(testkit::waitUntil(online, kWaitMs));
    const QString vip = controller->model()->records().value(0)->vip.value_or(QString());
    EXPECT_TRUE(vip.startsWith(QStringLiteral("127.0.0.1:")));

    QTest::mouseClick(controller->screen()->cells()[0].data(), Qt::LeftButton, {}, QPoint(200, 70));
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          return qobject_cast<QWidget *>(app.registry().controller(WindowSlot::Home)) &&
                 qobject_cast<QWidget *>(app.registry().controller(WindowSlot::Home))->isVisible();
        },
        kWaitMs));
    EXPECT_FALSE(window->isVisible());
    const auto saved = DRVUserDefault::getLastUserInfo();
    EXPECT_EQ(saved->PPTUrl(), QStringLiteral("http://") + vip);
    EXPECT_EQ(saved->sid(), QStringLiteral("demo-peer"));
    EXPECT_EQ(saved->deviceMac(), QStringLiteral("02:00:00:00:00:01"));
    EXPECT_EQ(saved->loginStat(), 2);
    EXPECT_GE(fakeengine::relayedConnections(), 3);
    const auto commands = fakeengine::commands();
    EXPECT_EQ(
        commands.front().rfind("start " + DevicesEntry::tunnelHome().toStdString() + "/PPTunnel.cfg ", 0), 0u)
        << commands.front();
  }
  EXPECT_FALSE(fakeengine::isRunning()) << "the client stops its engine";
  fakeengine::reset();
}

// The built-in configuration names a placeholder rendezvous server: without
// a deployment file the engine is never started (nothing is sent to that
// address), and a bad deployment file keeps it stopped too.
TEST_F(DevicesEntryTest, EngineStartsOnlyWithAUsableConfiguration) {
  fakeengine::reset();
  ScopedDataHome data(dir.filePath(QStringLiteral("data")));
  ClientApp app(options);  // its settings and secrets; no engine of its own
  ASSERT_TRUE(MainKeychain::getDeviceIDInKeychain().has_value()) << "an installation to start for";
  const QString missing = dir.filePath(QStringLiteral("missing.cfg"));
  for (const QVariant &deployment : {QVariant(), QVariant(missing)}) {
    SCOPED_TRACE(deployment.toString().toStdString());
    if (deployment.isValid()) DRVUserDefault::setValue(QStringLiteral("tunnelConfigPath"), deployment);
    const auto links = DevicesEntry::engineLinks(TUNNEL_ENGINE_API_LINKED());
    ASSERT_NE(links, nullptr);
    std::optional<bool> running;
    links->start([&](bool r) { running = r; });
    ASSERT_TRUE(testkit::waitUntil([&] { return running.has_value(); }, kWaitMs));
    EXPECT_FALSE(*running);
    EXPECT_TRUE(fakeengine::commands().empty());
    EXPECT_FALSE(QFile::exists(DevicesEntry::tunnelHome() + QStringLiteral("/PPTunnel.cfg")));
  }
}

// The demo run's configuration, given to the process alone, is the one the
// engine starts with, whatever the setting names; the setting stays as it was.
TEST_F(DevicesEntryTest, TheProcesssOwnTunnelConfigurationWinsOverTheSettingAndIsNotStored) {
  fakeengine::reset();
  ScopedDataHome data(dir.filePath(QStringLiteral("data")));
  ClientApp app(options);
  ASSERT_TRUE(MainKeychain::getDeviceIDInKeychain().has_value()) << "an installation to start for";
  const QString missing = dir.filePath(QStringLiteral("missing.cfg"));
  DRVUserDefault::setValue(QStringLiteral("tunnelConfigPath"), missing);
  const QString run = dir.filePath(QStringLiteral("run.cfg"));
  {
    QFile cfg(run);
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("(ModeClient){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@demo}}}");
  }
  {
    const auto links = DevicesEntry::engineLinks(TUNNEL_ENGINE_API_LINKED(), nullptr, {.configFile = run});
    ASSERT_NE(links, nullptr);
    std::optional<bool> running;
    links->start([&](bool r) { running = r; });
    ASSERT_TRUE(testkit::waitUntil([&] { return running.has_value(); }, kWaitMs));
    EXPECT_TRUE(*running);
    QFile made(DevicesEntry::tunnelHome() + QStringLiteral("/PPTunnel.cfg"));
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    EXPECT_TRUE(made.readAll().contains("(SvrAddr){127.0.0.1:7781}"));
  }
  EXPECT_EQ(DRVUserDefault::value(QStringLiteral("tunnelConfigPath")).toString(), missing);
  fakeengine::reset();
}

}  // namespace

namespace {

// The LAN half in the composition: a scan (a fake discovery) finds two
// devices, the fake account server on 127.0.0.1 reports one bound, the other
// is checked and bound through the account-server client; after the alert
// every window closes and the device list opens again.
TEST_F(DevicesEntryTest, ScannedDeviceIsBoundAndTheListOpensAgain) {
  ClientApp app(options);
  signintest::FakeAccountServer account;
  account.http().route(
      "GET", QStringLiteral("/drvserver/api/v1/device/info"), [](const testkit::RecordedRequest &r) {
        const bool bound = r.query.value("sn") == QStringLiteral("W47Q0001");
        return testkit::Reply::json(
            QStringLiteral(R"({"result":true,"data":[{"bind":%1}]})").arg(bound ? "true" : "false").toUtf8());
      });
  account.http().route("POST", QStringLiteral("/drvserver/api/v1/user/bind"),
                       testkit::Reply::json(QByteArray(R"({"result":true,"data":{}})")));
  UserInfo user;
  user.setAccess_token(QStringLiteral("AT-bind"));
  user.setDevicesNum(1);
  DRVGlobalInfo::setGlobalUserInfo(user);

  QtScheduler scheduler;
  devicefakes::FakeLanDiscovery discovery;
  PowerEvents power;
  DevicesEntry entry({app.registry(), scheduler, app.toasts(), app.dialogs(), {}, {}, &discovery, &power},
                     nullptr);
  auto *window = dynamic_cast<DeviceListWindow *>(
      app.registry().bringForward(WindowSlot::DeviceList, [&] { return entry.makeDeviceListWindow(); }));
  ASSERT_NE(window, nullptr);
  auto *controller = window->findChild<DeviceListController *>();
  ASSERT_NE(controller, nullptr);
  DeviceListScreen *screen = controller->screen();
  screen->button(QStringLiteral("scanDeviceBtn"))->click();
  EXPECT_TRUE(screen->scanningPanel()->isVisible());
  discovery.answer(
      LanReply::Records{{{"sn", "W47Q0001"}, {"mac", "02:00:00:00:00:01"}, {"ip", "127.0.0.1"}},
                        {{"sn", "W47Q0002"}, {"mac", "02:00:00:00:A0:02"}, {"ip", "127.0.0.2"}}});
  ASSERT_TRUE(testkit::waitUntil([&] { return screen->unboundPanel()->isVisible(); }, kWaitMs));
  ASSERT_EQ(screen->unboundCells().size(), 1);
  EXPECT_EQ(screen->unboundCells()[0]->nameLabel()->text(), QStringLiteral("Marvek家庭存储A002"));
  const auto checks = account.http().requestsTo(QStringLiteral("/drvserver/api/v1/device/info"));
  ASSERT_EQ(checks.size(), 2);
  EXPECT_EQ(checks[0].query.value("token"), QStringLiteral("AT-bind"));

  screen->unboundCells()[0]->checkButton()->click();
  screen->button(QStringLiteral("bindDeviceBtn"))->click();
  NotifyPanel *alert = nullptr;
  ASSERT_TRUE(
      testkit::waitUntil([&] { return (alert = window->findChild<NotifyPanel *>()) != nullptr; }, kWaitMs));
  EXPECT_EQ(alert->messageLabel->text(), QStringLiteral("绑定设备到服务器成功"));
  const auto binds = account.http().requestsTo(QStringLiteral("/drvserver/api/v1/user/bind"));
  ASSERT_EQ(binds.size(), 1);
  EXPECT_EQ(binds[0].form.value("sn"), QStringLiteral("W47Q0002"));
  EXPECT_EQ(binds[0].form.value("token"), QStringLiteral("AT-bind"));
  const qsizetype fetches = account.http().requestsTo(signintest::FakeAccountServer::kDevices).size();
  QSignalSpy hidden(controller->model(), &DeviceListViewModel::boundPanelShown);
  alert->okBtn->click();
  // The registered device list (this window) comes back with the bound panel
  // over the scan's panels, and fetches the account's devices again.
  EXPECT_EQ(app.registry().controller(WindowSlot::DeviceList), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(hidden.size(), 1);
  EXPECT_TRUE(screen->boundPanel()->isVisible());
  QWidget *top = screen->boundPanel()->parentWidget()->childAt(QPoint(240, 100));
  EXPECT_TRUE(top == screen->boundPanel() || screen->boundPanel()->isAncestorOf(top));
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return account.http().requestsTo(signintest::FakeAccountServer::kDevices).size() > fetches; },
      kWaitMs));
  delete window;  // before the services this test made for it
}

}  // namespace

}  // namespace DevicesEntryTestFile
