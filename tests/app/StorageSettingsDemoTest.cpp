// The storage page end to end in the client, signed in to the demo device,
// on a hand-stepped clock: on a P7 with a hot spare the page shows the
// device's RAID mode, the fifth bay's role and its five disks, reads them
// again every 30 s only while it is shown, and the health check runs the
// device's disk test to its results. On an M4 Pro the page lists the disks
// highest slot first, and the database check finds the fault, repairs it and
// restarts the device, which ends at the device list.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeScheduler.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/SettingLeftBar.h"
#include "ui/widgets/settings/StorageSettingScreens.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace StorageSettingsDemoTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 30000;
constexpr int kStorageSection = 7;
constexpr int kVersionSection = 8;

using Options = std::map<QString, QString>;

class StorageSettingsDemoTest : public ::testing::Test {
 protected:
  ~StorageSettingsDemoTest() override {
    DRVNetworkManager::resetForTesting();
    DRVUserDefault::setStoreFile(QString());
  }
  // Signs in to a demo device with these switches as a device of that
  // model, and opens the storage section of the settings as the user does.
  void open(Options options, const QString &model) {
    m_demo = std::make_unique<demotest::DemoDeviceHarness>(std::move(options));
    ASSERT_NO_FATAL_FAILURE(signInForHome(m_center, m_demo->device().baseUrl(), kWaitMs));
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setModel(model);
    user.setProduct(model);
    DRVGlobalInfo::setGlobalUserInfo(user);
    ClientApp::Options client = sandboxOptions(m_sandbox);
    client.scheduler = m_clock;
    m_client = std::make_unique<ClientApp>(client);
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    m_home = m_client->showHomeWindow();
    m_controller = m_home->findChild<HomeController *>();
    ASSERT_NE(m_controller, nullptr);
    QTest::mouseClick(m_controller->modeButton(HomeMode::Settings), Qt::LeftButton);
    m_sections = m_home->findChild<SettingLeftBar *>();
    ASSERT_NE(m_sections, nullptr);
    showSection(kStorageSection);
    m_page = qobject_cast<QZMemorySettingPage *>(m_controller->viewModel().child(HomeChild::MemorySetting));
    ASSERT_NE(m_page, nullptr);
    ASSERT_NE(m_page->infoView(), nullptr);
  }
  void showSection(int section) { QTest::mouseClick(m_sections->row(2 * section), Qt::LeftButton); }
  // The slots of the page's disk rows, as the page holds them.
  QList<qint64> diskSlots() const {
    QList<qint64> out;
    for (const QZMemorySettingDiskDetailModel &disk : m_page->viewModel().disks()) out << disk.slot;
    return out;
  }
  qsizetype asked(const char *method) const { return m_demo->device().calls().count(QLatin1String(method)); }

  testkit::SessionSandbox m_sandbox;
  testkit::FakeHttpServer m_center;
  std::shared_ptr<testkit::FakeScheduler> m_clock = std::make_shared<testkit::FakeScheduler>();
  std::unique_ptr<demotest::DemoDeviceHarness> m_demo;
  std::unique_ptr<ClientApp> m_client;
  QPointer<HomeWindow> m_home;
  HomeController *m_controller = nullptr;
  SettingLeftBar *m_sections = nullptr;
  QPointer<QZMemorySettingPage> m_page;
};

TEST_F(StorageSettingsDemoTest, AP7ShowsItsRaidAndFifthBayPollsWhileShownAndTheHealthCheckEndsWithResults) {
  ASSERT_NO_FATAL_FAILURE(
      open(Options{{"model", "P7"}, {"raid_mode", "raid5"}, {"bay5", "hot"}}, QStringLiteral("K-RVQ840-00")));
  QZSettingDiskInfoView *info = m_page->infoView();
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return diskSlots().size() == 5 && info->raidModel->text() == QStringLiteral("盘1-4 RAID5"); },
      kWaitMs))
      << info->raidModel->text().toStdString();
  EXPECT_EQ(diskSlots(), (QList<qint64>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(info->raidDetailLabel->text().startsWith(QStringLiteral("RAID5提供容错保护功能")));
  EXPECT_EQ(info->rightModel->text(), QStringLiteral("盘5 热备盘"));
  EXPECT_TRUE(info->rightDetail->text().startsWith(QStringLiteral("作为存储空间的热备份盘使用")));
  ASSERT_EQ(info->rows.size(), 5);
  EXPECT_EQ(info->rows[4]->nameLabel->text(), QStringLiteral("盘位5: "));
  EXPECT_EQ(info->rows[0]->capacityLabel->text(), QStringLiteral("容量: 4.00 TB"));
  EXPECT_EQ(info->rows[0]->temperatureLabel->text(), QStringLiteral("温度: 36℃"));
  EXPECT_TRUE(info->dataCheckBtn->isVisible() && info->diskCheckBtn->isVisible()) << "the administrator";
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_settings_storage_P7")).isEmpty());

  // Every 30 s while shown: the disks and the RAID mode again.
  EXPECT_TRUE(m_page->viewModel().isPolling());
  m_demo->device().clearRequests();
  QSignalSpy read(&m_page->viewModel(), &QZMemorySettingViewModel::changed);
  m_clock->advance(QZMemorySettingViewModel::kPollMs);
  ASSERT_TRUE(testkit::waitUntil([&] { return read.count() >= 2; }, kWaitMs));
  EXPECT_EQ(asked("hdsmart"), 1);
  EXPECT_EQ(asked("hdinfo"), 1);
  // Hidden behind another section, it reads nothing; shown again, it reads at once.
  showSection(kVersionSection);
  EXPECT_FALSE(m_page->viewModel().isPolling());
  m_clock->advance(10 * QZMemorySettingViewModel::kPollMs);
  read.clear();
  showSection(kStorageSection);
  ASSERT_TRUE(testkit::waitUntil([&] { return read.count() >= 2; }, kWaitMs));
  EXPECT_EQ(asked("hdsmart"), 2) << "one read while shown, none while hidden, one when shown again";
  EXPECT_TRUE(m_page->viewModel().isPolling());

  // The health check: the P7 reads its disks, runs the test, and reads it
  // every 30 s until the device has the results (two reads while it runs).
  QTest::mouseClick(info->diskCheckBtn, Qt::LeftButton);
  ASSERT_TRUE(testkit::waitUntil([&] { return m_page->healthCheck() != nullptr; }, kWaitMs));
  QPointer<QZDiskDetectionListVC> check = m_page->healthCheck();
  using State = QZDiskDetectionListViewModel::State;
  ASSERT_TRUE(testkit::waitUntil([&] { return check->viewModel().state() == State::Running; }, kWaitMs))
      << check->detailLabel->text().toStdString();
  ASSERT_EQ(check->items.size(), 5);
  EXPECT_EQ(check->items[0]->statusLabel->text(), QStringLiteral("健康状态: 检测中"));
  for (int poll = 0; poll < 3; ++poll) {
    SCOPED_TRACE(poll);
    ASSERT_TRUE(check->viewModel().isPolling());
    m_clock->advance(QZDiskDetectionListViewModel::kPollMs);
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return check->viewModel().isPolling() || check->viewModel().state() == State::Over; },
        kWaitMs));
  }
  EXPECT_EQ(check->viewModel().state(), State::Over);
  EXPECT_FALSE(check->viewModel().isPolling()) << "the results stop the reads";
  for (QZDiskDetectionListItem *item : check->items)
    EXPECT_EQ(item->statusLabel->text(), QStringLiteral("健康状态: 良好"))
        << item->nameLabel->text().toStdString();
  EXPECT_EQ(check->items[4]->nameLabel->text(), QStringLiteral("盘位5: "));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(check, QStringLiteral("QZDiskDetectionListVC_demo_P7")).isEmpty());
  QTest::mouseClick(check->cancelBtn, Qt::LeftButton);
  ASSERT_TRUE(testkit::waitUntil([&] { return check.isNull(); }, kWaitMs)) << "the window closes";
}

TEST_F(StorageSettingsDemoTest, AnM4ProListsHighestFirstAndTheDatabaseRepairEndsAtTheDeviceList) {
  ASSERT_NO_FATAL_FAILURE(open(Options{{"model", "M4Pro"}, {"raid_mode", "LVM"}, {"db_broken", "on"}},
                               QStringLiteral("K-RVQ675-00")));
  QZSettingDiskInfoView *info = m_page->infoView();
  ASSERT_TRUE(
      testkit::waitUntil([&] { return diskSlots().size() == 2 && info->lvmTip->isVisible(); }, kWaitMs));
  EXPECT_EQ(diskSlots(), (QList<qint64>{1, 0})) << "an M4 Pro lists the highest slot first";
  EXPECT_EQ(info->rows[0]->nameLabel->text(), QStringLiteral("左1:"));
  EXPECT_FALSE(info->raidModelTip->isVisible()) << "the large-disk mode shows only its own tip";
  EXPECT_FALSE(info->rightModel->isVisible()) << "no fifth bay";
  QCoreApplication::processEvents();
  EXPECT_FALSE(
      testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_settings_storage_M4Pro")).isEmpty());

  m_demo->device().clearRequests();
  QTest::mouseClick(info->dataCheckBtn, Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(answerSheetAsking(QZMemorySettingViewModel::kUnsound, kWaitMs));
  ASSERT_NO_FATAL_FAILURE(answerSheetAsking(QZMemorySettingViewModel::kRestartMessage, kWaitMs));
  ASSERT_TRUE(testkit::waitUntil(deviceListShown, kWaitMs));
  EXPECT_TRUE(!m_home || !m_home->isVisible()) << "the home window closed";
  EXPECT_EQ(asked("mysql"), 2) << "the state, then the repair";
  EXPECT_EQ(asked("reboot"), 1);
  const QString session = m_demo->login();
  const QJsonObject state = m_demo->call("/drvapi/sys", "mysql", {{"cmd", "status"}}, session);
  EXPECT_EQ(state.value("data").toObject().value("state"), 0) << "the device's database is sound again";
}

}  // namespace

}  // namespace StorageSettingsDemoTestFile
