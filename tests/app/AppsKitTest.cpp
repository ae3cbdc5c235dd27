// The apps mode end to end in the client on the demo device: the tools page
// opens the offline-download tab with the folder's listing, local mode is
// switched on and off and its password row opens the LAN access account
// sheet, the Xunlei road opens the demo device's page (caught
// by the test's browser), and the services grid's "外部存储" shows the USB
// space.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeAppsPorts.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/SpaceScreenRows.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/apps/AppListScreen.h"
#include "ui/widgets/apps/AppListTipsScreen.h"
#include "ui/widgets/apps/LocalModeListScreen.h"
#include "ui/widgets/apps/SambaMainListView.h"
#include "ui/widgets/apps/ThirdServerListScreen.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/FileServiceScreens.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int kWaitMs = 30000;

using testkit::rowNamed;

AppListViewItem *tileOf(AppListScreen *list, const QString &title) {
  for (AppListViewItem *tile : list->tiles())
    if (tile->model()->title == title) return tile;
  return nullptr;
}

QByteArray fetch(const QUrl &url) {
  QNetworkAccessManager manager;
  QNetworkReply *reply = manager.get(QNetworkRequest(url));
  testkit::waitUntil([&] { return reply->isFinished(); }, kWaitMs);
  const QByteArray body = reply->readAll();
  delete reply;
  return body;
}

TEST(AppsKitTest, ToolsTabsLocalModeXunleiAndTheServicesGridOnTheDemoDevice) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  testkit::FakeHttpServer center;
  QDir().mkpath(demo.root() + QStringLiteral("/sata/download/complete"));
  demotest::writeFile(demo.root() + QStringLiteral("/sata/download/complete/电影.mkv"), "film");
  ASSERT_NO_FATAL_FAILURE(signInForHome(center, demo.device().baseUrl(), kWaitMs, 0));
  UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
  user.setUsbPerm(1);
  DRVGlobalInfo::setGlobalUserInfo(user);
  // The feature table as the sign-in reads it: the device manages its apps.
  bool read = false;
  DRVProtocolManager::createProtocolManager()->getSystemInfoWithURL(
      demo.device().baseUrl(), [&read](std::optional<QJsonValue>, QString) { read = true; });
  ASSERT_TRUE(testkit::waitUntil([&] { return read; }, kWaitMs));

  QStringList log;
  appsfakes::RecordingUrlOpener browser(log);
  ClientApp::Options options = sandboxOptions(sandbox);
  options.browser = &browser;
  {
    ClientApp client(options);
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);

    // The apps mode: the tools page with the tools list.
    QTest::mouseClick(controller->modeButton(HomeMode::Apps), Qt::LeftButton);
    auto *page = qobject_cast<AppListTipsScreen *>(controller->viewModel().child(HomeChild::AppList));
    ASSERT_NE(page, nullptr) << "the tools page is the real screen";
    EXPECT_EQ(home->homeScreen()->appStack()->currentWidget(), page);
    AppListScreen *list = page->toolsList();
    ASSERT_EQ(list->tiles().size(), 8);

    // Offline downloads: the check finds the app running, the tab opens on
    // the folder's listing.
    QTest::mouseClick(tileOf(list, QStringLiteral("离线下载")), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return page->tabViews().size() == 2; }, kWaitMs));
    auto *offline = qobject_cast<SpaceScreen *>(page->screenOf(AppToolKind::Offline));
    ASSERT_NE(offline, nullptr);
    EXPECT_TRUE(offline->isVisible());
    ASSERT_TRUE(
        testkit::waitUntil([&] { return rowNamed(offline, QStringLiteral("电影.mkv")) >= 0; }, kWaitMs));
    EXPECT_TRUE(demo.device().calls().contains(QStringLiteral("stat")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_apps_offline")).isEmpty());

    // Local mode: on (this session signed in through it), then off and on
    // again; the row follows the device.
    page->tabViews()[0]->tapBlock();
    QTest::mouseClick(tileOf(list, QStringLiteral("本地模式")), Qt::LeftButton);
    auto *local = qobject_cast<LocalModeListScreen *>(page->screenOf(AppToolKind::LocalMode));
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(testkit::waitUntil([&] { return local->isVisible(); }, kWaitMs));
    SambaMainListView *modeRow = local->rowViews()[0];
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return local->rowViews()[1]->detailLabel()->text() == QStringLiteral("admin"); }, kWaitMs));
    ASSERT_TRUE(testkit::waitUntil([&] { return modeRow->statSwitch()->isChecked(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_apps_localMode")).isEmpty());
    QTest::mouseClick(modeRow->statSwitch(), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return !modeRow->statSwitch()->isChecked(); }, kWaitMs));
    QTest::mouseClick(modeRow->statSwitch(), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return modeRow->statSwitch()->isChecked(); }, kWaitMs));

    // "修改访问密码" opens the LAN access account sheet on the home window,
    // with the name the device reports.
    QTest::mouseClick(local->rowViews()[2], Qt::LeftButton);
    SafeLANSettingView *sheet = nullptr;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          const auto sheets = home->findChildren<SafeLANSettingView *>();
          sheet = sheets.isEmpty() ? nullptr : sheets.last();
          return sheet && sheet->isVisible() && sheet->nameField->text() == QStringLiteral("admin");
        },
        kWaitMs));
    EXPECT_TRUE(sheet->passwordField->text().isEmpty());
    EXPECT_FALSE(
        testkit::saveScreenshot(sheet, QStringLiteral("SafeLANSettingView_fromLocalMode")).isEmpty());
    QPointer<SafeLANSettingView> open(sheet);
    QTest::mouseClick(sheet->cancelBtn, Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return !open || !open->isVisible(); }, kWaitMs));
    // The row asks for no administrator: another user's click opens a new
    // sheet too.
    UserInfo member = *DRVGlobalInfo::getGlobalUserInfo();
    member.setAdmin(0);
    DRVGlobalInfo::setGlobalUserInfo(member);
    QTest::mouseClick(local->rowViews()[2], Qt::LeftButton);
    QPointer<SafeLANSettingView> second;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          for (SafeLANSettingView *s : home->findChildren<SafeLANSettingView *>())
            if (s != open && s->isVisible()) second = s;
          return !second.isNull();
        },
        kWaitMs));
    QTest::mouseClick(second->cancelBtn, Qt::LeftButton);
    member.setAdmin(1);
    DRVGlobalInfo::setGlobalUserInfo(member);

    // Xunlei: no tab; the device's page opens on the address the client
    // reaches the device at.
    page->tabViews()[0]->tapBlock();
    QTest::mouseClick(tileOf(list, QStringLiteral("迅雷下载")), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return !browser.opened.isEmpty(); }, kWaitMs));
    EXPECT_EQ(page->tabViews().size(), 3);
    const QUrl opened = browser.opened.first();
    EXPECT_EQ(opened.adjusted(QUrl::RemoveQuery).toString(),
              demo.device().baseUrl() + QStringLiteral("/etm/index.html"));
    EXPECT_EQ(opened.query(QUrl::FullyEncoded), QStringLiteral("from=drv&tag=a%26b"));
    EXPECT_TRUE(fetch(opened).contains("迅雷下载"));

    // No browser starts: a sheet says so, shows the address and copies it.
    browser.browserStarts = false;
    QTest::mouseClick(tileOf(list, QStringLiteral("迅雷下载")), Qt::LeftButton);
    NotifyPanel *noBrowser = nullptr;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          for (QWidget *top : QApplication::allWidgets())
            if (auto *panel = qobject_cast<NotifyPanel *>(top);
                panel && panel->isVisible() && panel->titleLabel->text() == QStringLiteral("无法打开浏览器"))
              noBrowser = panel;
          return noBrowser != nullptr;
        },
        kWaitMs));
    EXPECT_TRUE(noBrowser->messageLabel->text().contains(demo.device().baseUrl() +
                                                         QStringLiteral("/etm/index.html")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(noBrowser, QStringLiteral("XunleiNoBrowserSheet")).isEmpty());
    noBrowser->okAction();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(demo.device().baseUrl()));
    browser.browserStarts = true;

    // More tools open: the home window's minimum width stays what it was.
    const int minimumWidth = home->minimumSizeHint().width();
    for (const QString &title : {QStringLiteral("Samba"), QStringLiteral("WebDAV"), QStringLiteral("记事本")})
      page->viewModel()->openTool(tileOf(list, title)->model());
    ASSERT_EQ(page->tabViews().size(), 6);
    QCoreApplication::processEvents();
    EXPECT_EQ(home->minimumSizeHint().width(), minimumWidth);
    EXPECT_LE(minimumWidth, home->width());
    while (page->tabViews().size() > 3) page->viewModel()->closeTab(page->tabViews().last()->model());

    // The services grid: "外部存储" shows the USB space.
    QTest::mouseClick(controller->modeButton(HomeMode::Files), Qt::LeftButton);
    auto *grid =
        qobject_cast<ThirdServerListScreen *>(controller->viewModel().child(HomeChild::ThirdServerList));
    ASSERT_NE(grid, nullptr);
    ThirdCollectionViewItem *usbEntry = nullptr;
    for (ThirdCollectionViewItem *item : grid->items())
      if (item->objectName() == QStringLiteral("entry_usb")) usbEntry = item;
    ASSERT_NE(usbEntry, nullptr);
    QTest::mouseClick(usbEntry, Qt::LeftButton);
    auto *usb = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::Usb));
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(home->homeScreen()->childStack()->currentWidget(), usb);
    ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(usb, QStringLiteral("SanDisk")) >= 0; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_servicesGrid_usb")).isEmpty());

    // The list form fits the side bar: its rows and both headers' buttons
    // ("收起", "网格") lie wholly inside the column.
    auto *form = home->findChild<QPushButton *>(QStringLiteral("thirdServerExpansionBtn"));
    ASSERT_NE(form, nullptr);
    QTest::mouseClick(form, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(form->text(), QStringLiteral("网格"));
    QWidget *column = home->homeScreen()->leftColumnView();
    QList<QWidget *> inside{form, home->findChild<QPushButton *>(QStringLiteral("spaceExpansionBtn"))};
    for (ThirdCollectionViewItem *item : grid->items()) inside << item;
    for (QWidget *w : inside) {
      ASSERT_NE(w, nullptr);
      const QRect at(w->mapTo(column, QPoint(0, 0)), w->size());
      EXPECT_TRUE(QRect(QPoint(0, 0), column->size()).contains(at)) << w->objectName().toStdString();
    }
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_servicesList")).isEmpty());
    delete home;
  }
  DRVNetworkManager::resetForTesting();
  DRVUserDefault::setStoreFile(QString());
}

}  // namespace
