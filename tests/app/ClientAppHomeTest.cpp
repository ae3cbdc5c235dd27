// The home window of the composition root against the demo device: a
// local-mode session is set as the local sign-in leaves it, the client opens
// its home window, which shows the device's name and model and the storage
// figures of the demo folder's file system. A fake account server on
// 127.0.0.1 takes the installation report.
#include "app/ClientApp.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/home/HomeController.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStorageInfo>

namespace ClientAppHomeTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 20000;

TEST(ClientAppHomeTest, OpensTheHomeWindowOfALocalSessionWithTheDemoDevicesFacts) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  testkit::FakeHttpServer center;
  center.routePrefix("*", QStringLiteral("/api/"),
                     testkit::Reply::json(QByteArray(R"({"result":true,"data":{}})")));
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), center.baseUrl());

  // The local sign-in: the device login, then the session record and the managers.
  const QString base = demo.device().baseUrl();
  NetworkLogin login;
  testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> signedIn;
  login.doNativeLoginWithUrl(base, QStringLiteral("admin"), QStringLiteral("pass-1"), signedIn.callback());
  ASSERT_TRUE(signedIn.wait(kWaitMs));
  ASSERT_TRUE(signedIn.arg<0>().has_value());
  const QJsonObject data = signedIn.arg<0>()->toObject();
  UserInfo user;
  user.setBaseUrl(base);
  user.setSession(data.value(QStringLiteral("session")).toString());
  user.setUserName(QStringLiteral("admin"));
  user.setLoginMode(1);
  user.setAdmin(1);
  user.setDeviceName(QStringLiteral("Demo device"));
  user.setModel(data.value(QStringLiteral("model")).toString());
  DRVGlobalInfo::setGlobalUserInfo(user);
  DRVProtocolManager::createProtocolManager();
  DRVNetworkManager::createNetworkManagerHandler();

  ClientApp::Options options;
  options.settingsFile = sandbox.settingsFile();
  options.dataFolder = sandbox.home();
  options.installCrashCatcher = false;
  options.secrets = std::make_shared<testkit::FakeSecretStore>();
  {
    ClientApp client(options);
    HomeWindow *home = client.showHomeWindow();
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(client.showHomeWindow(), home) << "one home window and one screen";
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(home->findChildren<HomeController *>().size(), 1);

    EXPECT_EQ(controller->deviceNameButton()->text(), QStringLiteral("Demo device"));
    EXPECT_FALSE(user.model().value_or(QString()).isEmpty());
    EXPECT_EQ(controller->deviceModelLabel()->text(), user.model().value_or(QString()));
    EXPECT_EQ(home->homeScreen()->childStack()->currentWidget()->objectName(),
              QStringLiteral("PrivateSpaceViewController"));

    // The gauge shows the demo folder's file system.
    ASSERT_TRUE(testkit::waitUntil([&] { return controller->gaugeLabel()->text() != QStringLiteral("0/0"); },
                                   kWaitMs));
    const QStorageInfo disk(demo.root());
    // The device reports capacity and what is available to it; the rest is in use.
    const double used = static_cast<double>(disk.bytesTotal() - disk.bytesAvailable());
    const double expected = used * 100.0 / static_cast<double>(disk.bytesTotal());
    EXPECT_NEAR(controller->viewModel().status().gauge().percent, expected, 1.0);
    EXPECT_TRUE(controller->gaugeLabel()->text().contains(QLatin1Char('/')));
    EXPECT_NEAR(controller->gaugeBar()->value(), expected * 10, 15);

    // The launch check and the disk check have had their answers.
    testkit::spin(300);
    EXPECT_EQ(controller->viewModel().lastChildKind(), HomeChild::MySpace);
    EXPECT_TRUE(home->isVisible()) << "the demo device's disks leave the session open";
    ASSERT_TRUE(testkit::waitUntil([&] { return center.requestCount() > 0; }, kWaitMs));
    EXPECT_TRUE(center.requests().first().path.endsWith(QStringLiteral("/api/v2/app/active")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_demo")).isEmpty());

    // Once the session's windows are closed, the next home window is a new one.
    client.registry().closeAllOtherWindows();
    EXPECT_FALSE(home->isVisible());
    HomeWindow *next = client.showHomeWindow();
    EXPECT_NE(next, home);
    EXPECT_EQ(client.registry().controller(WindowSlot::Home), next);
    EXPECT_TRUE(next->isVisible());
  }
  DRVNetworkManager::resetForTesting();
  DRVUserDefault::setStoreFile(QString());
}

}  // namespace

}  // namespace ClientAppHomeTestFile
