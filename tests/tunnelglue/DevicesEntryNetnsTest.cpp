// The composition root with the real engine linked in: the account's tunnel
// device (fake account server on 127.0.0.1) is linked through the engine
// the client starts with the configuration it makes in its own data folder
// from the deployment's file (setting "tunnelConfigPath"); the forwarded
// port reaches the device's tunnel service and the demo device behind it in
// the device's namespace;
// a click on the card probes, logs in, saves the session and opens the
// home window; the engine stops with the client.
#include "app/DevicesEntry.h"

#include "ClientAppTestKit.h"
#include "GlueEngineRig.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/EventLoop.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/signin/SignInTestKit.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/devices/DeviceListController.h"
#include "ui/widgets/devices/DeviceListScreen.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using glueengine::engineStatus;
using glueengine::kGuardMs;

class DevicesEntryNetnsTest : public ClientAppFixture {};

TEST_F(DevicesEntryNetnsTest, ClickedTunnelDeviceOpensTheHomeWindowThroughTheRealEngine) {
  GLUE_ENGINE_RIG_OR_FAIL(rig);
  ScopedDataHome data(dir.filePath(QStringLiteral("data")));
  options.tunnelEngine = TUNNEL_ENGINE_API_LINKED();
  {
    ClientApp app(options);
    DRVUserDefault::setValue(QStringLiteral("tunnelConfigPath"), QString::fromStdString(rig.clientCfg()));
    signintest::FakeAccountServer account;
    account.http().route(
        "GET", signintest::FakeAccountServer::kDevices,
        testkit::Reply::json(QByteArray(R"({"result":true,"data":[{"sn":"DEMO0000000001","admin":1,
          "device":{"name":"Demo","elink":2},"link":[{"sid":"DEVICE1"}]}]})")));
    account.http().route(
        "POST", QStringLiteral("/drvserver/api/v2/apps/pptun/status"),
        testkit::Reply::json(QByteArray(R"({"result":true,"data":[{"sid":"DEVICE1","state":"online"}]})")));
    UserInfo user;
    user.setAccess_token(QStringLiteral("AT-account"));
    user.setDevicesNum(1);
    DRVGlobalInfo::setGlobalUserInfo(user);

    app.registry().showDeviceList();
    auto *window = qobject_cast<DeviceListWindow *>(app.registry().controller(WindowSlot::DeviceList));
    ASSERT_NE(window, nullptr);
    auto *controller = window->findChild<DeviceListController *>();
    ASSERT_NE(controller, nullptr);
    const auto linked = [&] {
      const auto &cells = controller->screen()->cells();
      return cells.size() == 1 && cells[0] && cells[0]->card().statusText == QStringLiteral("设备在线") &&
             !controller->model()->records().value(0)->vip.value_or(QString()).isEmpty();
    };
    ASSERT_TRUE(testkit::waitUntil(linked, kGuardMs)) << rig.logs();
    const QString vip = controller->model()->records().value(0)->vip.value_or(QString());
    EXPECT_TRUE(vip.startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_NE(vip, QStringLiteral("127.0.0.1:80"));

    // The device takes the access token it issued itself: logged in through
    // the forwarded port (the only way to the device's web port).
    NetworkLogin login;
    testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> issued;
    login.doNativeLoginWithUrl(QStringLiteral("http://") + vip, rig.demo().user(), rig.demo().password(),
                               issued.callback());
    ASSERT_TRUE(issued.wait(kGuardMs));
    ASSERT_TRUE(issued.arg<0>().has_value()) << rig.logs();
    user.setAccess_token(issued.arg<0>()->toObject().value("access_token").toString());
    DRVGlobalInfo::setGlobalUserInfo(user);

    // The engine runs from the configuration made in the client's data
    // folder, with that folder as its home: the deployment file's own home
    // stays untouched.
    const QString home = DevicesEntry::tunnelHome();
    EXPECT_TRUE(home.startsWith(dir.filePath(QStringLiteral("data")))) << home.toStdString();
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/PPTunnel.cfg")));
    EXPECT_FALSE(QDir(home).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QDir(QString::fromStdString(rig.clientHome()))
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .isEmpty());

    QTest::mouseClick(controller->screen()->cells()[0].data(), Qt::LeftButton, {}, QPoint(200, 70));
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          auto *home = qobject_cast<QWidget *>(app.registry().controller(WindowSlot::Home));
          return home && home->isVisible();
        },
        kGuardMs))
        << rig.logs();
    EXPECT_FALSE(window->isVisible());
    const auto saved = DRVUserDefault::getLastUserInfo();
    EXPECT_EQ(saved->PPTUrl(), QStringLiteral("http://") + vip);
    EXPECT_EQ(saved->sid(), QStringLiteral("DEVICE1"));
    EXPECT_EQ(saved->loginStat(), 2);
    EXPECT_EQ(engineStatus(), 0);
  }
  EXPECT_EQ(engineStatus(), -6) << "the client stops its engine";
}

}  // namespace
