// The file services end to end in the client on the demo device, through
// the tools page: the Samba service off and on, guest access on and off, the
// shared folders chosen and read back, the WebDAV service off and on, and a
// LAN password set through the sheet (only the password reaches the device,
// nothing of it the log; a refusal keeps the sheet). Every state the pages
// show is checked against the device's own answer.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/LogCapture.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/ShownWidgets.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/settings/services/SambaMainViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/apps/AppListScreen.h"
#include "ui/widgets/apps/AppListTipsScreen.h"
#include "ui/widgets/apps/SambaMainListView.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/FileServiceScreens.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace FileServicesDemoTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 30000;

class FileServicesDemoTest : public DemoHomeFixture {
 protected:
  // Starts the client on the signed-in session and opens the apps mode's
  // tools page.
  AppListTipsScreen *openToolsPage() {
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setSysVerno(5010301);  // guest access needs firmware above 5010300
    user.setDeviceIP(QStringLiteral("192.168.1.20"));
    DRVGlobalInfo::setGlobalUserInfo(user);
    m_client = std::make_unique<ClientApp>(sandboxOptions(m_sandbox));
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    m_home = m_client->showHomeWindow();
    auto *controller = m_home->findChild<HomeController *>();
    if (!controller) return nullptr;
    QTest::mouseClick(controller->modeButton(HomeMode::Apps), Qt::LeftButton);
    return qobject_cast<AppListTipsScreen *>(controller->viewModel().child(HomeChild::AppList));
  }
  // Opens a tool's tab by its tile; its page once it shows.
  FileServiceListPage *openTool(AppListTipsScreen *page, const QString &title, AppToolKind kind) {
    page->tabViews()[0]->tapBlock();
    for (AppListViewItem *tile : page->toolsList()->tiles())
      if (tile->model()->title == title) QTest::mouseClick(tile, Qt::LeftButton);
    auto *screen = qobject_cast<FileServiceListPage *>(page->screenOf(kind));
    if (!screen || !testkit::waitUntil([&] { return screen->isVisible(); }, kWaitMs)) return nullptr;
    return screen;
  }
  // The device's own answer, on a session of the test's.
  QJsonObject deviceData(const char *path, const char *method, const QJsonObject &params = {}) {
    if (m_session.isEmpty()) m_session = m_demo.login();
    return m_demo.call(path, QString::fromLatin1(method), params, m_session).value("data").toObject();
  }
  QString appStat(const char *pack) {
    return deviceData("/drvapi/app", "stat", {{"pack", pack}}).value("stat").toString();
  }
  static bool switchShows(FileServiceListPage *page, int row, bool on) {
    return testkit::waitUntil([&] { return page->rowView(row)->statSwitch()->isChecked() == on; }, kWaitMs);
  }
  // A new toast with the text, on any window.
  static bool toasted(const QString &text) {
    return testkit::sawShown<ToastView>([&](ToastView *t) { return t->contentLabel()->text() == text; },
                                        kWaitMs);
  }
  template <typename T>
  T *sheetOnHome() {
    T *found = nullptr;
    testkit::waitUntil(
        [&] {
          const auto sheets = m_home->findChildren<T *>();
          found = sheets.isEmpty() ? nullptr : sheets.last();
          return found && found->isVisible();
        },
        kWaitMs);
    return found;
  }

  QString m_session;
};

TEST_F(FileServicesDemoTest, SambaGuestAndFoldersRoundTripWebDAVSwitchesAndALanPasswordIsSet) {
  testkit::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(signInForHome(m_center, m_demo.device().baseUrl(), kWaitMs));
  AppListTipsScreen *page = openToolsPage();
  ASSERT_NE(page, nullptr);

  // ---- Samba: the page shows the device's state.
  FileServiceListPage *samba = openTool(page, QStringLiteral("Samba"), AppToolKind::Samba);
  ASSERT_NE(samba, nullptr);
  ASSERT_TRUE(switchShows(samba, 0, true)) << "the service runs";
  ASSERT_TRUE(switchShows(samba, 2, true)) << "the name-service scan is on";
  EXPECT_FALSE(samba->rowView(1)->statSwitch()->isChecked()) << "guest access is off";
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return samba->rowView(3)->detailLabel()->text() == QStringLiteral("admin"); }, kWaitMs));
  EXPECT_TRUE(samba->bottomView()->userLabel()->text().contains(QStringLiteral("smb://192.168.1.20")));

  // Off and on again, each time as the device has it.
  QTest::mouseClick(samba->rowView(0)->statSwitch(), Qt::LeftButton);
  ASSERT_TRUE(switchShows(samba, 0, false));
  EXPECT_EQ(appStat("samba"), "off");
  QTest::mouseClick(samba->rowView(0)->statSwitch(), Qt::LeftButton);
  ASSERT_TRUE(switchShows(samba, 0, true));
  EXPECT_EQ(appStat("samba"), "on");

  // Guest access on: the password row refuses, the folder choice leaves out
  // the personal space.
  QTest::mouseClick(samba->rowView(1)->statSwitch(), Qt::LeftButton);
  ASSERT_TRUE(switchShows(samba, 1, true));
  EXPECT_EQ(deviceData("/drvapi/v1/app/samba", "conf", {{"cmd", "guest"}}).value("guest"), "yes");
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_apps_samba_guestOn")).isEmpty());
  QTest::mouseClick(samba->rowView(4), Qt::LeftButton);
  EXPECT_TRUE(toasted(SambaMainViewModel::kGuestOn));
  EXPECT_TRUE(m_home->findChildren<SafeLANSettingView *>().isEmpty());

  // The folders: the USB disks leave the share, and the choice reads back.
  QTest::mouseClick(samba->rowView(5), Qt::LeftButton);
  auto *folders = sheetOnHome<SambaPathSettingWindow>();
  ASSERT_NE(folders, nullptr);
  ASSERT_EQ(folders->model().rows().size(), 4);
  const auto usbRow = [](SambaPathSettingWindow *window) {
    for (int i = 0; i < window->model().rows().size(); ++i)
      if (window->model().rows()[i].item == SambaPathItme::usbSpace) return i;
    return -1;
  };
  const int usb = usbRow(folders);
  ASSERT_GE(usb, 0);
  ASSERT_TRUE(testkit::waitUntil([&] { return folders->rowView(usb)->checkBtn->isChecked(); }, kWaitMs))
      << "the device shares all three at first";
  QTest::mouseClick(folders->rowView(usb)->checkBtn, Qt::LeftButton);
  EXPECT_FALSE(folders->rowView(usb)->checkBtn->isChecked());
  QPointer<SambaPathSettingWindow> first(folders);
  QTest::mouseClick(folders->okBtn, Qt::LeftButton);
  ASSERT_TRUE(testkit::waitUntil([&] { return !first || !first->isVisible(); }, kWaitMs));
  const QJsonObject dirs = deviceData("/drvapi/v1/app/samba", "conf", {{"cmd", "visiable"}});
  EXPECT_EQ(dirs, (QJsonObject{{"usbdisk", 0}, {"download", 1}, {"owapp", 1}}));
  QTest::mouseClick(samba->rowView(5), Qt::LeftButton);
  folders = sheetOnHome<SambaPathSettingWindow>();
  ASSERT_NE(folders, nullptr);
  ASSERT_NE(folders, first.data());
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        const auto &rows = folders->model().rows();
        return std::any_of(rows.begin(), rows.end(), [](const SambaPathSettingListModel &r) {
          return r.item == SambaPathItme::offlineDown && r.checkStatus;
        });
      },
      kWaitMs));
  EXPECT_FALSE(folders->rowView(usbRow(folders))->checkBtn->isChecked()) << "the choice read back";
  EXPECT_FALSE(testkit::saveScreenshot(folders, QStringLiteral("SambaPathSettingWindow_demo")).isEmpty());
  QTest::mouseClick(folders->cancelBtn, Qt::LeftButton);

  // Guest access off again.
  QTest::mouseClick(samba->rowView(1)->statSwitch(), Qt::LeftButton);
  ASSERT_TRUE(switchShows(samba, 1, false));
  EXPECT_EQ(deviceData("/drvapi/v1/app/samba", "conf", {{"cmd", "guest"}}).value("guest"), "no");

  // ---- The LAN password, from the Samba page's row. A changed name is
  // not sent: the device's alias stays as it was.
  QTest::mouseClick(samba->rowView(4), Qt::LeftButton);
  auto *sheet = sheetOnHome<SafeLANSettingView>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(
      testkit::waitUntil([&] { return sheet->nameField->text() == QStringLiteral("admin"); }, kWaitMs));
  // A refusal of the device keeps the sheet and its entries.
  demo::DemoFault refusal;
  refusal.errorCode = -40003;
  refusal.times = 1;
  m_demo.device().setFault(QStringLiteral("/drvapi/user"), refusal);
  sheet->nameField->setText(QStringLiteral("someone_else"));
  QTest::keyClicks(sheet->passwordField, QStringLiteral("Lan_pass_42"));
  QTest::keyClicks(sheet->sureWordField, QStringLiteral("Lan_pass_42"));
  QTest::mouseClick(sheet->okBtn, Qt::LeftButton);
  ASSERT_NE(testkit::waitForShown<ToastView>(
                [&](ToastView *t) { return t->window() == sheet && t->contentLabel()->text() != "设置成功"; },
                kWaitMs),
            nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->passwordField->text(), QStringLiteral("Lan_pass_42"));
  // Then the device takes it; the sheet says so and closes.
  QPointer<SafeLANSettingView> lan(sheet);
  QTest::mouseClick(sheet->okBtn, Qt::LeftButton);
  EXPECT_TRUE(toasted(QStringLiteral("设置成功")));
  ASSERT_TRUE(testkit::waitUntil([&] { return !lan || !lan->isVisible(); }, kWaitMs));
  const QJsonObject account = deviceData("/drvapi/user", "samba");
  EXPECT_EQ(account.value("alisname"), "") << "the name is shown, never sent";
  EXPECT_EQ(account.value("username"), "admin");

  // ---- WebDAV: off and on again, as the device has it.
  FileServiceListPage *webdav = openTool(page, QStringLiteral("WebDAV"), AppToolKind::WebDAV);
  ASSERT_NE(webdav, nullptr);
  ASSERT_TRUE(switchShows(webdav, 0, true));
  EXPECT_TRUE(
      webdav->bottomView()->detailLabel()->text().contains(QStringLiteral("http://192.168.1.20:5005")));
  QTest::mouseClick(webdav->rowView(0)->statSwitch(), Qt::LeftButton);
  ASSERT_TRUE(switchShows(webdav, 0, false));
  EXPECT_EQ(appStat("webdav"), "off");
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_apps_webdav_off")).isEmpty());
  QTest::mouseClick(webdav->rowView(0)->statSwitch(), Qt::LeftButton);
  ASSERT_TRUE(switchShows(webdav, 0, true));
  EXPECT_EQ(appStat("webdav"), "on");

  delete m_home.data();
  m_client.reset();
  const QString lines = log.all();
  EXPECT_TRUE(lines.contains(QStringLiteral("samba"))) << "the requests were logged";
  EXPECT_FALSE(lines.contains(QStringLiteral("Lan_pass_42"))) << "the password never reaches the log";
}

}  // namespace

}  // namespace FileServicesDemoTestFile
