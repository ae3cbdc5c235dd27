// The README's road with an account, as `DEMO_ACCOUNT_SERVER=1 scripts/run.sh`
// runs it, on a virtual X server (the sign-in's device step runs in the web
// sign-on sheet): the fake account server of tools/account-server beside the
// demo device, the QR code of the sign-in window confirming itself, the
// client reaching the demo device with the account's token (through the
// tunnel, the fake engine relaying to the demo device), the account's name
// in the account menu, a file of the private space shared by a link kept on
// the account server and opened over HTTP as a browser opens it, 我的分享,
// 共享管理 with the account's users and an invitation, and 切换设备 to the
// device list and back to the demo device.
#include "../ClientAppTestKit.h"

#include "AccountSignIn.h"
#include "FakeTunnelEngine.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/Screenshot.h"
#include "fakes/ShownWidgets.h"
#include "fakes/SpaceScreenRows.h"
#include "network/PPT/TunnelEngineApi.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/devices/DeviceListController.h"
#include "ui/widgets/devices/DeviceListScreen.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/home/HomeMenus.h"
#include "ui/widgets/settings/SettingAppAndSysScreen.h"
#include "ui/widgets/settings/SettingAppAndSysWindow.h"
#include "ui/widgets/settings/UserSettingScreens.h"
#include "ui/widgets/share/SettingShareFilesWindow.h"
#include "ui/widgets/share/SharedSpaceScreen.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <httplib.h>

namespace {

constexpr int kWaitMs = 60000;

// The desktop's keychain answers through a nested event loop, as the
// client's keychain store waits for its job: posted work (a window's close)
// runs inside every secret call.
class NestedLoopSecrets : public testkit::FakeSecretStore {
 public:
  bool write(const QString &key, const QByteArray &data) override {
    spin();
    return FakeSecretStore::write(key, data);
  }
  std::optional<QByteArray> read(const QString &key) override {
    spin();
    return FakeSecretStore::read(key);
  }
  bool remove(const QString &key) override {
    spin();
    return FakeSecretStore::remove(key);
  }

 private:
  static void spin() {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
  }
};

class AccountJourneyXvfbTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DRVNetworkManager::resetForTesting();
    fakeengine::reset();
  }

  testkit::SessionSandbox m_box;
  testkit::FakeAccountServer m_account;  // plain HTTP on 127.0.0.1, as the tool runs it
  // The device takes the account's token, as run.sh starts it.
  demotest::DemoDeviceHarness m_demo{std::map<QString, QString>{{"account_token", m_account.token()}}};
};

// The shown home window, or null.
HomeWindow *shownHome(ClientApp &client) {
  auto *home = qobject_cast<HomeWindow *>(client.registry().controller(WindowSlot::Home));
  return home && home->isVisible() ? home : nullptr;
}

// The account menu of the home window, opened.
AccountMenuPopover *openAccountMenu(HomeController *controller) {
  controller->avatarButton()->click();
  return qobject_cast<AccountMenuPopover *>(controller->lastMenu());
}

// A GET of the account server as a browser sends it: (status, body).
std::pair<int, QByteArray> browse(quint16 port, const QString &pathAndQuery) {
  httplib::Client browser("127.0.0.1", port);
  browser.set_read_timeout(30);
  const auto res = browser.Get(pathAndQuery.toStdString());
  return res ? std::pair(res->status, QByteArray::fromStdString(res->body)) : std::pair(0, QByteArray());
}

TEST_F(AccountJourneyXvfbTest, TheQrCodeSignsInWithTheAccountAndAFileIsSharedByLink) {
  // The device is reached through the tunnel, as a current device is: the
  // fake engine relays its peer to the demo device.
  fakeengine::reset();
  fakeengine::setPeer("demo-peer", QStringLiteral("127.0.0.1:%1").arg(m_demo.device().port()).toStdString());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ScopedDataHome data(dir.filePath(QStringLiteral("data")));
  const QString deployment = dir.filePath(QStringLiteral("deploy.cfg"));
  {
    QFile cfg(deployment);
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("(ModeClient){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}}}");
  }
  demoaccount::AccountSignIn::addDemoUsers(m_account);
  demoaccount::AccountSignIn signIn(m_account,
                                    {.address = QStringLiteral("127.0.0.1:%1").arg(m_demo.device().port()),
                                     .peer = QStringLiteral("demo-peer")},
                                    /*pollsBeforeScan*/ 0);
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_account.centerIp());
  DRVUserDefault::setValue(QStringLiteral("tunnelConfigPath"), deployment);
  ClientApp::Options options = sandboxOptions(m_box);
  options.secrets = std::make_shared<NestedLoopSecrets>();
  options.tunnelEngine = TUNNEL_ENGINE_API_LINKED();
  QList<int> exits;
  options.exit = [&exits](int status) { exits << status; };
  options.trayAvailable = [] { return false; };  // closing the last window would quit
  ClientApp client(options);
  ASSERT_NE(client.start(), nullptr);

  // The QR code confirms itself; the home window lists the device.
  HomeWindow *home = nullptr;
  HomeController *controller = nullptr;
  SpaceScreen *space = nullptr;
  const auto atHome = [&] {
    home = shownHome(client);
    controller = home ? home->findChild<HomeController *>() : nullptr;
    space =
        controller ? qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace)) : nullptr;
    return space && testkit::rowNamed(space, QStringLiteral("docs")) >= 0;
  };
  ASSERT_TRUE(testkit::waitUntil(atHome, kWaitMs))
      << "signed in with the account: " << signIn.confirmedCodes() << " code(s) confirmed";
  EXPECT_TRUE(exits.isEmpty()) << "the sign-in window's close on the way home quits nothing";
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->loginMode(), 1) << "an account sign-in, not local mode";
  EXPECT_EQ(record->access_token(), m_account.token());

  // The account's names: the menu names the user, and the device's
  // permission request has a user name to ask about.
  AccountMenuPopover *menu = openAccountMenu(controller);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(testkit::waitUntil([&] { return menu->userNameLabel()->text() == QStringLiteral("演示用户"); },
                                 kWaitMs))
      << "the account menu's name: " << menu->userNameLabel()->text().toStdString();
  testkit::saveScreenshot(menu, QStringLiteral("account-journey-account-menu"));
  menu->close();
  EXPECT_FALSE(DRVGlobalInfo::getGlobalUserInfo()->userName().value_or(QString()).isEmpty());

  // 分享 a file: a link on the account server.
  space->viewModel()->enterFolderWithFileInfo(
      *space->viewModel()->rows().fileInfo(testkit::rowNamed(space, QStringLiteral("docs"))));
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("readme.txt"), kWaitMs));
  space->viewModel()->clearSelection();
  space->viewModel()->selectRow(testkit::rowNamed(space, QStringLiteral("readme.txt")));
  space->viewModel()->contextMenuShowShareView();
  auto *window =
      testkit::waitForShown<SettingShareFilesWindow>([](SettingShareFilesWindow *) { return true; }, kWaitMs);
  ASSERT_NE(window, nullptr) << "the share window, not the local-mode notice";
  window->shareInnerBtn()->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return m_account.links().size() == 1; }, kWaitMs));
  const testkit::FakeAccountServer::Link link = m_account.links().front();
  EXPECT_EQ(link.title, QStringLiteral("readme.txt"));
  ASSERT_TRUE(testkit::waitUntil([&] { return !window->linkResultField()->text().isEmpty(); }, kWaitMs));
  const QString linkText = window->linkResultField()->text();
  EXPECT_EQ(linkText, m_account.centerIp() + QStringLiteral("/s/#/") + link.code);
  EXPECT_EQ(window->shareInnerBtn()->text(), QStringLiteral("复制链接密码"));
  EXPECT_EQ(window->cancelShareInnerBtn()->text(), QStringLiteral("关闭"));
  testkit::saveScreenshot(window, QStringLiteral("account-journey-share-link"));

  // The link opens in a browser: the page, the link's files for its
  // extraction code, and the file itself through the demo device.
  const QUrl page(linkText);
  ASSERT_EQ(page.fragment(), QStringLiteral("/") + link.code);
  const auto [pageStatus, pageBody] = browse(m_account.http().port(), page.path());
  EXPECT_EQ(pageStatus, 200) << pageBody.toStdString();
  EXPECT_TRUE(pageBody.contains("提取码")) << pageBody.toStdString();
  const QString query = QStringLiteral("code=%1&password=%2")
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(link.code)),
                                 QString::fromLatin1(QUrl::toPercentEncoding(link.password)));
  const auto [detailStatus, detail] =
      browse(m_account.http().port(), QStringLiteral("/drvserver/api/v2/share/file?") + query);
  EXPECT_EQ(detailStatus, 200);
  const QJsonObject share = QJsonDocument::fromJson(detail).object()["data"].toObject()["share"].toObject();
  EXPECT_EQ(share["title"].toString(), QStringLiteral("readme.txt")) << detail.toStdString();
  const QJsonObject file = share["files"].toArray().first().toObject();
  EXPECT_EQ(file["name"].toString(), QStringLiteral("readme.txt"));
  const QString fid = QString::number(file["fid"].toInteger());
  const auto [fileStatus, fileBody] =
      browse(m_account.http().port(), QStringLiteral("/s/download?%1&fid=%2").arg(query, fid));
  EXPECT_EQ(fileStatus, 200) << fileBody.toStdString();
  EXPECT_EQ(fileBody, QByteArray("hello demo\n"));
  const auto [wrongStatus, wrongBody] =
      browse(m_account.http().port(), QStringLiteral("/s/download?code=%1&password=wrong&fid=%2")
                                          .arg(QString::fromLatin1(QUrl::toPercentEncoding(link.code)), fid));
  EXPECT_EQ(wrongStatus, 403) << "only with the link's extraction code";
  EXPECT_NE(wrongBody, QByteArray("hello demo\n"));
  window->cancelShareInnerBtn()->click();

  // 我的分享: the device grants the signed-in user its shares; the links
  // made are listed.
  controller->viewModel().selectSideBarSpace(HomeChild::Shared);
  SharedSpaceScreen *shared = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        shared = qobject_cast<SharedSpaceScreen *>(controller->viewModel().child(HomeChild::Shared));
        return shared && shared->isVisible();
      },
      kWaitMs))
      << "我的分享 shown, not refused for want of a user name";
  shared->sharedModel()->setSegment(2);
  EXPECT_TRUE(testkit::waitForRow(shared, QStringLiteral("readme.txt"), kWaitMs)) << "the link is listed";
  testkit::saveScreenshot(home, QStringLiteral("account-journey-shared"));

  // 共享管理: the account's users with the days they joined; an invitation
  // says what scans it.
  menu = openAccountMenu(controller);
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu->itemButton(AccountMenu::Settings), Qt::LeftButton);
  auto *settings =
      testkit::waitForShown<SettingAppAndSysWindow>([](SettingAppAndSysWindow *) { return true; }, kWaitMs);
  ASSERT_NE(settings, nullptr);
  auto *settingsScreen = settings->findChild<SettingAppAndSysScreen *>();
  ASSERT_NE(settingsScreen, nullptr);
  settingsScreen->viewModel().selectTab(1002);
  ASSERT_TRUE(
      testkit::waitUntil([&] { return settingsScreen->viewModel().sharedRows().size() >= 2; }, kWaitMs));
  for (const SharedUserRow &row : settingsScreen->viewModel().sharedRows())
    EXPECT_NE(row.date, QStringLiteral("1970-01-01")) << row.name.toStdString();
  EXPECT_EQ(settingsScreen->viewModel().sharedRows().first().date,
            QDateTime::fromSecsSinceEpoch(demoaccount::AccountSignIn::kOwnerJoined)
                .toString(QStringLiteral("yyyy-MM-dd")));
  testkit::spin(50);
  testkit::saveScreenshot(settings, QStringLiteral("account-journey-sharing"));
  settingsScreen->addSharedUserBtn->click();
  QRCreatorWindow *qr = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        qr = qobject_cast<QRCreatorWindow *>(client.registry().controller(WindowSlot::QRCreator));
        return qr && qr->isVisible() && !qr->code().isEmpty();
      },
      kWaitMs));
  EXPECT_EQ(qr->hintLabel->text(), QRCreatorWindow::kHint);
  EXPECT_TRUE(qr->hintLabel->isVisible());
  testkit::saveScreenshot(qr, QStringLiteral("account-journey-invitation"));
  qr->close();
  settings->close();

  // 切换设备: the device list, where the demo device is online; choosing it
  // leads home again.
  menu = openAccountMenu(controller);
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu->itemButton(AccountMenu::ChangeDevice), Qt::LeftButton);
  DeviceListWindow *list = nullptr;
  DeviceListController *listController = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        list = qobject_cast<DeviceListWindow *>(client.registry().controller(WindowSlot::DeviceList));
        listController = list && list->isVisible() ? list->findChild<DeviceListController *>() : nullptr;
        if (!listController) return false;
        const auto &cells = listController->screen()->cells();
        return cells.size() == 1 && cells[0] && cells[0]->card().statusText == QStringLiteral("设备在线");
      },
      kWaitMs))
      << "the device list shows the demo device online";
  EXPECT_EQ(shownHome(client), nullptr);
  testkit::saveScreenshot(list, QStringLiteral("account-journey-device-list"));
  QTest::mouseClick(listController->screen()->cells()[0].data(), Qt::LeftButton, {}, QPoint(200, 70));
  ASSERT_TRUE(testkit::waitUntil(atHome, kWaitMs)) << "back at the demo device";
  EXPECT_FALSE(list->isVisible());
  EXPECT_TRUE(exits.isEmpty());
}

}  // namespace
