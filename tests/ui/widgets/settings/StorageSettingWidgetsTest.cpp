// The storage page and the disk health check offscreen over their view
// models with the recording fake: the RAID area and disk rows per model, the
// buttons per role, the cards filling with results; a screenshot of each.
#include "ui/widgets/settings/StorageSettingScreens.h"

#include "fakes/FakeDeviceSettingsPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeStoragePorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace StorageSettingWidgetsTestFile {  // own names in a unity batch

namespace {

using storagefakes::ok;
using testkit::shoot;

// Drives the storage page and its disk health check through real clicks and canned JSON replies,
// then reads the resulting labels and buttons. The fixture hands one set of fakes to both the view
// model and the page; showPage builds and shows the page, then answers its SMART and RAID reads. A
// test sets the device model and role first, because the page is built from them. The health check
// is opened from that page and goes on with the same device fake and the manual clock.
class NoBrowser : public IUrlOpener {
 public:
  bool openUrl(const QUrl &) override { return false; }
};

// The slots come as 3, 1, 2 on purpose: a page that kept the reply's order would fail the row
// checks below.
const char *kP7Report = R"({"hds":[
  {"slot":3,"smart":{"Serial_Number":"WD-WX31A","User_Capacity":"4.00 TB","Device_Model":"WDC WD40EFRX","Temperature_Celsius":37}},
  {"slot":1,"smart":{"Serial_Number":"ZA1B2C3D","User_Capacity":"8.00 TB","Device_Model":"ST8000VN004","Temperature_Celsius":35}},
  {"slot":2,"smart":{"Serial_Number":"ZA1B2C3E","User_Capacity":"8.00 TB","Device_Model":"ST8000VN004","Temperature_Celsius":36}}]})";

class StorageWidgetsTest : public ::testing::Test {
 protected:
  StorageWidgetsTest() {
    UserInfo user;
    user.setAdmin(1);
    m_session.record = user;
  }
  StorageServices services() {
    return {&m_session, &m_device, &m_dialogs, &m_toasts,
            &m_clock,   &m_exits,  &m_browser, QStringLiteral("https://docs.example.com/p7/help_raid.html")};
  }
  void showPage(const char *report, const char *raid) {
    // The new page is fully built before the assignment destroys the one from an earlier call, so
    // for a moment two pages share the fakes.
    m_page = std::make_unique<QZMemorySettingPage>(std::make_unique<QZMemorySettingViewModel>(services()),
                                                   services(), nullptr);
    m_page->resize(820, 620);
    m_page->show();
    // Replies come after show, when the reads are waiting for them; the SMART list is answered
    // first, then the RAID mode.
    m_device.smart.answerLast(ok(report));
    m_device.raid.answerLast(ok(raid));
  }

  sessionfakes::FakeSessionFacts m_session;
  storagefakes::FakeStorageDevice m_device;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_clock;
  devicefakes::RecordingExits m_exits;
  NoBrowser m_browser;
  // Declared last so that it is destroyed first: the page and its view model hold plain pointers
  // to the fakes above.
  std::unique_ptr<QZMemorySettingPage> m_page;
};

TEST_F(StorageWidgetsTest, TheStoragePageShowsTheRaidAreaAndTheDisksPerModel) {
  m_device.facts.p7 = true;
  showPage(kP7Report, R"({"info":{"mode":"raid5","multMode":"hot"}})");
  QZSettingDiskInfoView *info = m_page->infoView();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(m_page->objectName(), "QZMemorySettingViewController");
  // Mode raid5 with multMode hot splits the five bays: 1-4 form the array and 5 is the hot spare.
  EXPECT_EQ(info->raidModel->text(), "盘1-4 RAID5");
  EXPECT_EQ(info->rightModel->text(), "盘5 热备盘");
  ASSERT_EQ(info->rows.size(), 3);
  EXPECT_EQ(info->rows[0]->nameLabel->text(), "盘位1: ");
  // Slot 3 reports 37 degrees and stands first in the reply, yet it is the third row.
  EXPECT_EQ(info->rows[2]->temperatureLabel->text(), "温度: 37℃");
  EXPECT_FALSE(info->dataCheckBtn->isHidden());
  shoot(m_page.get(), QStringLiteral("QZMemorySettingPage_P7"));

  // Clears the P7 flag before the other model is set, so that the two are not on together.
  m_device.facts = {};
  m_device.facts.m4Pro = true;
  UserInfo user;
  user.setAdmin(0);
  m_session.record = user;
  showPage(
      R"({"hds":[{"slot":0,"smart":{"Serial_Number":"S0","User_Capacity":"2.00 TB","Device_Model":"ST2000","Temperature_Celsius":33}},
                      {"slot":1,"smart":{"Serial_Number":"S1","User_Capacity":"2.00 TB","Device_Model":"ST2000","Temperature_Celsius":34}}]})",
      R"({"info":{"mode":"lvm"}})");
  info = m_page->infoView();
  // Slots 0 and 1 are listed from the top down here, so slot 1 gives the first row.
  EXPECT_EQ(info->rows[0]->nameLabel->text(), "左1:") << "the highest slot first";
  EXPECT_FALSE(info->lvmTip->isHidden());
  EXPECT_TRUE(info->raidModelTip->isHidden());
  EXPECT_TRUE(info->dataCheckBtn->isHidden()) << "only the administrator has the actions";
  shoot(m_page.get(), QStringLiteral("QZMemorySettingPage_M4Pro"));
}

TEST_F(StorageWidgetsTest, TheHealthCheckFillsItsCards) {
  m_device.facts.p7 = true;
  showPage(kP7Report, R"({"info":{"mode":"raid5","multMode":"NULL"}})");
  QTest::mouseClick(m_page->infoView()->diskCheckBtn, Qt::LeftButton);
  QZDiskDetectionListVC *check = m_page->healthCheck();
  ASSERT_NE(check, nullptr);
  // The check makes its own SMART read, which supplies its cards; the reply to the test start
  // follows it.
  m_device.smart.answer(ok(kP7Report));
  m_device.tests.answer(ok());
  // The poll waits on the fake clock, so the status request answered next exists once a full
  // interval has passed.
  m_clock.advance(QZDiskDetectionListViewModel::kPollMs);
  // The reply names two hosts for three disks: host1 passes, host2 fails, and the third card stays
  // at checking even though running is false.
  m_device.tests.answer(ok(R"({"running":false,"host1":"pass","host2":"failed"})"));
  ASSERT_EQ(check->items.size(), 3);
  EXPECT_EQ(check->items[0]->statusLabel->text(), "健康状态: 良好");
  EXPECT_EQ(check->items[1]->statusLabel->text(), "健康状态: 不良");
  EXPECT_EQ(check->items[2]->statusLabel->text(), "健康状态: 检测中");
  const QPoint offCentre = check->geometry().center() - m_page->geometry().center();
  // (a few pixels of window frame aside)
  EXPECT_LE(offCentre.manhattanLength(), 8) << "the window grew with its cards and stays centred on the page";
  EXPECT_GE(check->width(), 3 * QZDiskDetectionListItem::kSide);
  check->resize(700, 330);
  shoot(check, QStringLiteral("QZDiskDetectionListVC"));
  QTest::mouseClick(check->cancelBtn, Qt::LeftButton);
  // Cancel has to end the view model's run as well, not just close the window.
  EXPECT_EQ(check->viewModel().state(), QZDiskDetectionListViewModel::State::Over);
}

}  // namespace

}  // namespace StorageSettingWidgetsTestFile
