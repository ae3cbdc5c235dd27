// The energy page offscreen over its view model with the recording fake:
// the rows per model, the editor unfolding with its pop-ups and weekday
// grid, the controls reaching the view model, and a screenshot of each view.
#include "ui/widgets/settings/EnergySettingScreens.h"

#include "fakes/FakeEnergyPorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

using energyfakes::ok;
using energyfakes::okJson;
using testkit::shoot;

void choose(QComboBox *box, const QString &text) {
  // findText returns -1 for a missing entry. The assertion then leaves only this helper and marks
  // the test failed; the calling test goes on with the old choice.
  const int index = box->findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  box->setCurrentIndex(index);
  // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
  // user. It is emitted by hand so that the page reacts as it would to a real pick.
  emit box->activated(index);
}

// The fixture signs in an administrator and owns the fakes. m_page is declared last, so it is
// destroyed before the services it points to. Each test calls showPage() first, with the sleep
// settings it wants to start from.
class EnergyWidgetsTest : public ::testing::Test {
 protected:
  EnergyWidgetsTest() {
    UserInfo user;
    user.setAdmin(1);
    m_session.record = user;
  }
  // The page shown at the settings area's size, its loads answered.
  void showPage(
      const char *sleep = R"({"setted":true,"range":{"start":"23:00","end":"07:00","repeat":[6,0]}})",
      const char *autoSleep = R"({"state":"off","interval":120})") {
    // A second call replaces the page. The new one is built before the old one is destroyed, and
    // the answers below go to the last request, which belongs to the new page.
    m_page = std::make_unique<EnergySettingPage>(std::make_unique<EnergySettingViewModel>(EnergyServices{
                                                     &m_session, &m_device, &m_dialogs, &m_toasts}),
                                                 nullptr);
    m_page->resize(820, 620);
    m_page->show();
    // The clock and schedule requests are answered only on a model with timed power, since a page
    // without that row has no use for them.
    if (m_device.timedPower) {
      m_device.clockStates.answerLast(okJson(R"({"stat":"off"})"));
      // The week is a bit mask with one bit a day: 31 is 1 + 2 + 4 + 8 + 16, the five lowest bits,
      // and all seven bits give the 127 that "每天" sends later.
      m_device.schedules.answerLast(okJson(R"({"time_on":"08:30","time_off":"23:00","week":31})"));
    }
    m_device.sleepStates.answerLast(okJson(sleep));
    m_device.autos.answerLast(okJson(autoSleep));
    QCoreApplication::processEvents();
    // The calls made while loading are dropped, so a test compares only what its own clicks sent.
    m_device.calls.clear();
  }

  sessionfakes::FakeSessionFacts m_session;
  energyfakes::FakeEnergyDevice m_device;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  std::unique_ptr<EnergySettingPage> m_page;
};

TEST_F(EnergyWidgetsTest, ThreeRowsOnAModelWithTimedPowerAndTwoWithout) {
  showPage();
  ASSERT_EQ(m_page->rowViews().size(), 3);
  EXPECT_EQ(m_page->objectName(), "EnergySettingViewController");
  EXPECT_EQ(m_page->powerRow()->titleLabel->text(), EnergyTimingBootView::kPowerTitle);
  EXPECT_EQ(m_page->rowViews().at(1), m_page->autoRow());
  EXPECT_EQ(m_page->sleepRow()->titleLabel->text(), EnergyTimingBootView::kSleepTitle);
  EXPECT_TRUE(m_page->powerRow()->settingView->isHidden()) << "timed power is off";
  EXPECT_FALSE(m_page->sleepRow()->settingView->isHidden()) << "timed sleep is on: its editor is open";
  // The repeat days [6,0] are Saturday and Sunday, with 0 for Sunday, and the pop-up shows the
  // pair as "周末".
  EXPECT_EQ(m_page->sleepRow()->threePop->currentText(), "周末");
  // The interval is in minutes, so 120 shows as "2小时". It is still shown while automatic sleep is
  // off, but cannot be changed.
  EXPECT_EQ(m_page->autoRow()->timePop->currentText(), "2小时");
  EXPECT_FALSE(m_page->autoRow()->timePop->isEnabled()) << "automatic sleep is off";
  EXPECT_EQ(m_page->autoRow()->settingBtn->property("image").toString(), "icon_switch_off");
  shoot(m_page.get(), QStringLiteral("EnergySettingPage"));

  // The fact is read when a page is built, so the page is made again. Without timed power
  // powerRow() is null and the automatic row moves from index 1 to 0; code that uses powerRow()
  // must check it.
  m_device.timedPower = false;
  showPage();
  ASSERT_EQ(m_page->rowViews().size(), 2);
  EXPECT_EQ(m_page->powerRow(), nullptr);
  EXPECT_EQ(m_page->rowViews().at(0), m_page->autoRow());
}

TEST_F(EnergyWidgetsTest, ThePowerEditorUnfoldsAndSendsWhatThePopUpsShow) {
  showPage(R"({"setted":false})");
  EnergyTimingBootView *row = m_page->powerRow();
  QTest::mouseClick(row->settingBtn, Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_FALSE(row->settingView->isHidden());
  EXPECT_EQ(row->firstLabel->text(), "关机时间");
  EXPECT_EQ(row->firstPop->currentText(), "23:00");
  EXPECT_EQ(row->secondPop->currentText(), "08:30");
  // The loaded 08:30 is not a full hour, so it is added in front of the 24 hourly entries, which
  // makes 25. Without it the pop-up could not show the device's own value.
  EXPECT_EQ(row->secondPop->count(), 25) << "the record's time, then the 24 hours";
  choose(row->secondPop, QStringLiteral("07:00"));
  choose(row->threePop, QStringLiteral("每天"));
  shoot(m_page.get(), QStringLiteral("EnergySettingPage_power_editor"));
  QTest::mouseClick(row->okBtn, Qt::LeftButton);
  // For timed power the first pop-up is the time to switch off and the second the time to switch
  // on, so the chosen 07:00 is sent as "on" and the untouched 23:00 as "off".
  EXPECT_EQ(m_device.calls, QStringList{"clock setSetting on=07:00 off=23:00 week=127"});

  // Cancel folds the panel and puts the loaded values back.
  QTest::mouseClick(row->cancelBtn, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(row->settingView->isHidden());
  EXPECT_EQ(row->secondPop->currentText(), "08:30");

  // A timed sleep switched on where none was set starts from 23:00 to 07:00.
  EnergyTimingBootView *sleep = m_page->sleepRow();
  QTest::mouseClick(sleep->settingBtn, Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_FALSE(sleep->settingView->isHidden());
  EXPECT_EQ(sleep->firstPop->currentText(), "23:00");
  EXPECT_EQ(sleep->secondPop->currentText(), "07:00");
  shoot(m_page.get(), QStringLiteral("EnergySettingPage_new_sleep"));
}

TEST_F(EnergyWidgetsTest, TheSleepEditorShowsTheWeekdayGridForACustomRepeat) {
  // The default answers have timed sleep on, so the editor is already unfolded and no click on the
  // switch is needed.
  showPage();
  EnergyTimingBootView *row = m_page->sleepRow();
  EXPECT_EQ(row->firstLabel->text(), "休眠时间");
  EXPECT_EQ(row->secondLabel->text(), "唤醒时间");
  EXPECT_TRUE(row->repeatView->isHidden());
  choose(row->threePop, QStringLiteral("自定义"));
  QCoreApplication::processEvents();
  ASSERT_FALSE(row->repeatView->isHidden());
  ASSERT_EQ(row->weekItems.size(), 7);
  EXPECT_EQ(row->weekItems[0]->titleBtn->text(), "一");
  EXPECT_EQ(row->weekItems[6]->titleBtn->text(), "日");
  // The grid runs from Monday to Sunday, so the items 0, 2 and 4 are Monday, Wednesday and Friday,
  // sent as [1,3,5]. The weekend loaded before is not in the result, so the custom choice does not
  // carry it over.
  QTest::mouseClick(row->weekItems[0]->titleBtn, Qt::LeftButton);
  QTest::mouseClick(row->weekItems[2]->titleBtn, Qt::LeftButton);
  QTest::mouseClick(row->weekItems[4]->titleBtn, Qt::LeftButton);
  EXPECT_TRUE(row->weekItems[2]->model().is_select);
  shoot(m_page.get(), QStringLiteral("EnergySettingPage_sleep_editor"));
  QTest::mouseClick(row->okBtn, Qt::LeftButton);
  EXPECT_EQ(m_device.calls, QStringList{"standby set 23:00-07:00 [1,3,5]"});
  // The success toast belongs to the device's answer, not to the click on OK.
  m_device.setSleeps.answer(ok());
  EXPECT_EQ(m_toasts.calls().last(), "makeToast EnergySettingViewController 设置成功");
}

TEST_F(EnergyWidgetsTest, TheAutomaticSleepRowSendsItsSwitchAndInterval) {
  showPage(R"({"setted":false})", R"({"state":"on","interval":60})");
  EnergyAutoSleepSettingView *row = m_page->autoRow();
  EXPECT_TRUE(row->timePop->isEnabled());
  EXPECT_EQ(row->settingBtn->property("image").toString(), "icon_switch_on");
  // This row has no OK button to press: picking an interval sends it at once, 3 hours as 180
  // minutes.
  choose(row->timePop, QStringLiteral("3小时"));
  EXPECT_EQ(m_device.calls, QStringList{"autosleep on 180"});
  m_device.autos.answer(ok());
  row->timePop->showPopup();
  QCoreApplication::processEvents();
  // The list of a combo box opens in a window of its own, so the picture is taken of the view's
  // window and not of the page.
  QWidget *popup = row->timePop->view()->window();
  ASSERT_TRUE(popup->isVisible());
  shoot(popup, QStringLiteral("EnergySettingPage_interval_popup"));
  shoot(m_page.get(), QStringLiteral("EnergySettingPage_interval_row"));
  row->timePop->hidePopup();
  QTest::mouseClick(row->settingBtn, Qt::LeftButton);
  // Switching off sends no interval. The pop-up is disabled before the device has answered.
  EXPECT_EQ(m_device.calls.last(), "autosleep off");
  QCoreApplication::processEvents();
  EXPECT_FALSE(row->timePop->isEnabled());

  // Another user sees the state with the pop-up disabled.
  UserInfo user;
  user.setAdmin(0);
  m_session.record = user;
  showPage(R"({"setted":false})", R"({"state":"on","interval":60})");
  EXPECT_FALSE(m_page->autoRow()->timePop->isEnabled());
  EXPECT_FALSE(m_page->sleepRow()->firstPop->isEnabled());
  QTest::mouseClick(m_page->autoRow()->settingBtn, Qt::LeftButton);
  EXPECT_TRUE(m_device.calls.isEmpty());
  EXPECT_EQ(m_toasts.calls().last(), "makeToast EnergySettingViewController 非管理员无法使用!");
}

}  // namespace
