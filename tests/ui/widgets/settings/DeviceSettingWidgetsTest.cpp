// The device manager page, the version page, the upgrade window and the
// typed confirmation offscreen over their view models with recording fakes:
// what each shows per model and role, that the polls follow the page's
// visibility, that the buttons reach their view models; a screenshot of each.
#include "ui/widgets/settings/DeviceSettingScreens.h"
#include "ui/widgets/settings/SettingCells.h"
#include "ui/widgets/settings/VersionSettingScreens.h"

#include "fakes/FakeDeviceSettingsPorts.h"
#include "fakes/FakeSettingsPorts.h"
#include "fakes/JsonText.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

using devicefakes::FakeDeviceAccount;
using devicefakes::FakeDeviceSystem;
using devicefakes::FakeUpgradeEvents;
using devicefakes::RecordingExits;

using testkit::json;
using testkit::shoot;

// Every page here runs over the same set of fakes, owned by the fixture. Tests keep their pages in
// local variables, so the pages are gone before the fakes they point to. The constructor signs in
// an administrator of a P7; a test for another role or product changes the session record before
// it builds the page.
class DeviceWidgetsTest : public ::testing::Test {
 protected:
  DeviceWidgetsTest() {
    UserInfo user;
    user.setAdmin(1);
    user.setDeviceName(QStringLiteral("客厅的存储"));
    user.setProduct(QStringLiteral("P7"));
    user.setModel(QStringLiteral("K-RVQ701-00"));
    user.setSn(QStringLiteral("VQJ2024P7000012345"));
    user.setUid(QStringLiteral("1000"));
    user.setDeviceIP(QStringLiteral("127.0.0.1"));
    user.setDeviceMac(QStringLiteral("02:00:00:00:00:01"));
    user.setAccess_token(QStringLiteral("tok"));
    user.setSysVersion(QStringLiteral("5.2.8"));
    m_session.record = user;
  }
  // The bundle is filled by position, so its order must match the fields of DeviceManagerServices.
  // It holds pointers to the fixture's members, and each call returns a fresh bundle over the same
  // fakes.
  DeviceManagerServices deviceServices() {
    return {&m_session, &m_device, &m_account, &m_dialogs, &m_toasts, &m_clock, &m_exits, &m_cache};
  }
  VersionServices versionServices() {
    // The last entry is the version of the running client. A client offer of 2.2.0 counts as newer
    // than this 2.1.3 and opens the upgrade window.
    return {&m_session, &m_settings, &m_device, &m_account, &m_events,
            &m_dialogs, &m_toasts,   &m_clock,  &m_exits,   QStringLiteral("2.1.3")};
  }
  std::unique_ptr<QZSettingDeviceManagerPage> devicePage() {
    const auto services = deviceServices();
    // The page takes ownership of two models: one for the device's details and its ways out, one
    // for the live figures. The second needs only the device and the clock, which drives its
    // polling.
    auto page = std::make_unique<QZSettingDeviceManagerPage>(
        std::make_unique<QZSettingDeviceDetailModel>(services),
        std::make_unique<QZSettingDeviceRunStateModel>(
            QZSettingDeviceRunStateModel::Services{&m_device, &m_clock}),
        nullptr);
    page->resize(760, 600);
    return page;
  }
  // Answers what the shown device page asked with live figures.
  void answerDevice(const char *hds) {
    // The figures are chosen to show the rounding. An uptime of 93784 seconds is 86400 + 2 × 3600
    // + 3 × 60 + 4, shown as "1天2时3分" with the seconds dropped. A load of 12.9 shows as "12%", and
    // 8589934592 bytes are 8 × 1024³, shown as "8GB".
    const QJsonObject stat = json(R"({"result":true,"data":{"host":{"uptime":93784},"cpu":{"percent":12.9,
        "model_name":"Intel N5105"},"mem":{"used_percent":41.2,"total":8589934592},"net":{"tx":1536,"rx":2097152},
        "fan":{"speed":"1"}}})");
    while (!m_device.state.waiting.empty()) m_device.state.answer(stat, {});
    // The caller passes only the array of disks; it is wrapped here under "hds", the shape in
    // which the page gets it.
    while (!m_device.smart.waiting.empty())
      m_device.smart.answer(QJsonValue(QJsonObject{{"hds", QJsonDocument::fromJson(hds).array()}}), {});
    while (!m_account.records.waiting.empty())
      m_account.records.answer(
          QJsonArray{QJsonObject{{"prod_display_name", "Marvek家庭存储"}, {"product_name", "P7"}}}, {});
  }
  sessionfakes::FakeSessionFacts m_session;
  sessionfakes::FakeSettingsStore m_settings;
  FakeDeviceSystem m_device;
  FakeDeviceAccount m_account;
  FakeUpgradeEvents m_events;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_clock;
  RecordingExits m_exits;
  settingsfakes::RecordingClientCache m_cache;
};

TEST_F(DeviceWidgetsTest, TheDevicePageOfAFiveBayModel) {
  // Facts not named here keep their defaults. The facts decide the bay layout, so they are set
  // before the page is built.
  m_device.facts = {.fiveBays = true, .intelCpu = true};
  auto page = devicePage();
  page->show();
  EXPECT_EQ(page->objectName(), "QZSettingDeviceManagerVC");
  EXPECT_TRUE(page->runStateModel().isPolling());
  // Slots count from 1 on this model, so slot 2 fills diskRows[1], and its 41.6 is cut to "41°C",
  // not rounded to 42. Slot 3 is left out on purpose: diskRows[2] stays visible and says that no
  // disk is inserted.
  answerDevice(
      R"([{"slot":1,"smart":{"Temperature_Celsius":38}},{"slot":2,"smart":{"Temperature_Celsius":41.6}},
                   {"slot":4,"smart":{"Temperature_Celsius":36}}])");
  auto *run = page->runStateView();
  EXPECT_EQ(run->cpuLabel->text(), "12%");
  EXPECT_EQ(run->timeLabel->text(), "1天2时3分");
  EXPECT_TRUE(run->blowerIconView->isTurning());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(run->diskRows[i].view->isHidden()) << i;
  EXPECT_EQ(run->diskRows[1].temperature->text(), "41°C");
  EXPECT_EQ(run->diskRows[2].temperature->text(), "未插入硬盘");
  EXPECT_TRUE(run->diskN6TemperatureLabel->isHidden());
  auto *detail = page->detailView();
  EXPECT_EQ(detail->snLabel->text(), "设备SN: VQJ2024P7000012345");
  EXPECT_EQ(detail->cpuLabel->text(), "CPU: Intel N5105");
  EXPECT_EQ(detail->romLabel->text(), "内存: 8GB");
  EXPECT_FALSE(detail->restartBtn->isHidden());
  shoot(page.get(), "device_manager_p7");

  page->hide();
  EXPECT_FALSE(page->runStateModel().isPolling()) << "hidden: the polls stop";
  // The count is taken after hiding, then the fake clock moves on by a minute. An equal count
  // proves that no poll was left scheduled, which isPolling() alone would not show.
  const int asked = m_device.state.asked;
  m_clock.advance(60000);
  EXPECT_EQ(m_device.state.asked, asked);
}

TEST_F(DeviceWidgetsTest, TheDevicePageOfATwoBayModelForAUser) {
  m_device.facts = {.leftRightBays = true, .intelCpu = true};
  // The role and the product change before the page is built, so the page is made for an ordinary
  // user from the start.
  m_session.record->setAdmin(0);
  m_session.record->setProduct(QStringLiteral("M4Pro"));
  auto page = devicePage();
  page->show();
  // On this model a disk in slot 0 belongs to the second row: diskRows[1] shows its 39°C, while
  // the first row, "左一", reports no disk. The slot number must therefore not be used as a row
  // index without regard to the model.
  answerDevice(R"([{"slot":0,"smart":{"Temperature_Celsius":39}}])");
  auto *run = page->runStateView();
  EXPECT_EQ(run->diskRows[0].name->text(), "左一");
  EXPECT_EQ(run->diskRows[0].temperature->text(), "未插入硬盘");
  EXPECT_EQ(run->diskRows[1].temperature->text(), "39°C");
  EXPECT_TRUE(run->diskRows[2].view->isHidden());
  EXPECT_TRUE(page->detailView()->restartBtn->isHidden()) << "no power buttons for users";
  shoot(page.get(), "device_manager_m4pro_user");

  QTest::mouseClick(page->unbundDevice, Qt::LeftButton);
  ASSERT_TRUE(page->unbindPopup());
  auto *pop = page->unbindPopup();
  EXPECT_EQ(pop->titleLabel->text(), "确认解除？");
  // The trailing space is the point of this step: the phrase must match exactly, without trimming.
  // The first attempt gives only a toast; the exact phrase then deletes the user, whose uid 1000
  // comes from the session record.
  pop->inputTextField->setText(QStringLiteral("我要解除 "));
  QTest::mouseClick(pop->sureBtn, Qt::LeftButton);
  EXPECT_EQ(m_toasts.calls().last(), "makeToast SettingDeleUserPopVC 请输入”我要解除“");
  pop->inputTextField->setText(QStringLiteral("我要解除"));
  QTest::mouseClick(pop->sureBtn, Qt::LeftButton);
  EXPECT_EQ(m_device.calls.last(), "deleteUser 1000");
  QTest::mouseClick(page->switchDevice, Qt::LeftButton);
  EXPECT_EQ(m_exits.deviceListShown(), 1);
}

TEST_F(DeviceWidgetsTest, ThePhrasePopup) {
  // The popup's model keeps a pointer to flows, so flows is declared before host. Locals are
  // destroyed in reverse order, so host and its child popup go first.
  DeviceExitFlows flows(deviceServices());
  QWidget host;
  host.resize(520, 360);
  host.show();
  auto *pop = new SettingDeleUserPopVC(
      std::make_unique<SettingDeleUserModel>(&flows, SettingDeleUserModel::unbindSetup(true)), &host);
  pop->show();
  EXPECT_EQ(pop->titleLabel->text(), "确认解绑Marvek家庭存储？");
  EXPECT_EQ(pop->inputTextField->placeholderText(), "我要解绑，删除全部数据");
  shoot(pop, "device_unbind_popup");
  // Closing is the way out without consequences: the popup disappears and the device has received
  // no call.
  QTest::mouseClick(pop->closeBtn, Qt::LeftButton);
  EXPECT_FALSE(pop->isVisible());
  EXPECT_TRUE(m_device.calls.isEmpty());
}

TEST_F(DeviceWidgetsTest, TheVersionPageByRoleAndWithAnOffer) {
  WindowRegistryCore registry;
  // The services are passed twice, once for the view model and once for the page itself. The page
  // also gets the registry, in whose Upgrade slot the client's upgrade window is later found.
  auto admin = std::make_unique<SettingVersionUpdatePage>(
      std::make_unique<SettingVersionUpdateModel>(versionServices()), versionServices(), &registry, nullptr);
  admin->resize(760, 560);
  admin->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(admin->objectName(), "SettingVersionUpdateVC");
  // An administrator has four rows and a user three, because the automatic upgrade switch in row 0
  // is left out for users. The row indexes below therefore shift by one between the two pages.
  ASSERT_EQ(admin->rowViews().size(), 4);
  m_device.autoUpgrades.answer(QJsonValue(json(R"({"state":"on"})")), {});
  QCoreApplication::processEvents();
  EXPECT_EQ(admin->rowAt<SettingBaseCell>(0)->switchImage(), "icon_switch_on");
  shoot(admin.get(), "version_page_admin");

  // The button in row 1 starts the firmware check, and the answer with "needup" fills the detail
  // view in row 3 with the new version and its update button.
  QTest::mouseClick(admin->rowAt<SettingBaseCell>(1)->switchBtn(), Qt::LeftButton);
  m_device.checks.answer(QJsonValue(json(R"({"needup":true,"version":{"url":"http://fw/x.bin","ver":"5.3.0",
      "size":268435456,"time":"2026-12-01","log":["远程连接更稳定","修复已知问题"]}})")),
                         {});
  QCoreApplication::processEvents();
  auto *detail = admin->rowAt<SettingVersionDetailView>(3);
  ASSERT_TRUE(detail);
  EXPECT_FALSE(detail->updateBtn->isHidden());
  EXPECT_TRUE(detail->detailLabel->text().startsWith("固件版本: 5.3.0"));
  shoot(admin.get(), "version_page_offer");
  QTest::mouseClick(detail->updateBtn, Qt::LeftButton);
  // The update button only asks for confirmation. The dialog is left unanswered here, so the
  // installation itself is covered by the test of the upgrade window.
  EXPECT_EQ(m_dialogs.calls.last(), "confirm 版本有更新 检测到新版本5.3.0,是否更新？ cancel:1");

  m_session.record->setAdmin(0);
  auto user = std::make_unique<SettingVersionUpdatePage>(
      std::make_unique<SettingVersionUpdateModel>(versionServices()), versionServices(), &registry, nullptr);
  user->resize(760, 560);
  user->show();
  QCoreApplication::processEvents();
  ASSERT_EQ(user->rowViews().size(), 3);
  EXPECT_TRUE(user->rowAt<SettingBaseCell>(0)->switchBtn()->isHidden()) << "no firmware button for users";
  // On the user's page row 1 is the client's own version, so this click asks the account for a
  // client offer and not the device for firmware.
  QTest::mouseClick(user->rowAt<SettingBaseCell>(1)->switchBtn(), Qt::LeftButton);
  m_account.client.answer(
      QJsonValue(json(R"({"verno":20200,"ver":"2.2.0","size":52428800,"update_at":1764547200,
      "log":["新的设置窗口","更快的上传"]})")),
      {});
  QCoreApplication::processEvents();
  shoot(user.get(), "version_page_user");
  // The offer opens in a window of its own, which the test reaches through the registry slot. The
  // cast gives null both for an empty slot and for a window of another type.
  auto *window = qobject_cast<UpgradeWindow *>(registry.controller(WindowSlot::Upgrade));
  ASSERT_TRUE(window) << "a newer client opens the upgrade window";
  EXPECT_FALSE(window->viewModel().offer().isFirmwareType);
  EXPECT_FALSE(window->appTitleImageView->isHidden());
  EXPECT_TRUE(window->featurePanel->isHidden());
  shoot(window, "upgrade_window_client_offer");
  window->close();
}

TEST_F(DeviceWidgetsTest, TheUpgradeWindowsTwoLayouts) {
  WindowRegistryCore registry;
  // The offer leaves isFirmwareType at its default. The window then shows the feature panel, which
  // stays hidden for a client offer.
  UpgradeViewModel::Offer offer;
  offer.upgradeURL = QStringLiteral("http://fw/y.bin");
  offer.sysVersion = QStringLiteral("5.3.0");
  offer.notes = QStringLiteral("1. 远程连接更稳定；\n2. 修复已知问题；");
  auto *window = UpgradeWindow::open(&registry, versionServices(), offer);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->featurePanel->isHidden());
  EXPECT_FALSE(window->upgradeItBtn->isHidden());
  EXPECT_TRUE(window->progressView->isHidden());
  shoot(window, "upgrade_window_offer");

  QTest::mouseClick(window->upgradeItBtn, Qt::LeftButton);
  // The order matters: the click raises a dialog, its OK sends the install request, and once that
  // is answered the pushed "download" event moves the bar to 40. Skipping a step would leave the
  // next one with nothing to answer.
  m_dialogs.answer(IDialogs::kOk);
  m_device.installs.answer(QJsonObject{}, {});
  m_events.push("download", 40);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->progressView->isHidden());
  EXPECT_EQ(window->progressView->value(), 40);
  EXPECT_EQ(window->upgradeLabel->text(), "正在下载，请稍候...");
  EXPECT_TRUE(window->upgradeItBtn->isHidden());
  shoot(window, "upgrade_window_upgrading");
  QTest::mouseClick(window->knowItBtn, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(registry.controller(WindowSlot::Upgrade)) << "closing empties the slot";
}

}  // namespace
