// The settings page's safe-box sheets offscreen, opened through their one
// entry: password fields only, the checks and their toasts, the close a
// second after success, the reset's clean-up, and the home window's title
// buttons hidden while a sheet is up (screenshots of both sheets).
#include "ui/widgets/safebox/SafeBoxSettingSheets.h"

#include "fakes/FakeSafeBoxPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/ShellWindow.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

class SafeBoxSettingSheetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = new ShellWindow({QStringLiteral("HomeWindow"), QStringLiteral("home"), WindowSlot::Home},
                             &m_registry);
    m_home->registerLoaded();
    m_home->show();
    m_homeView.setObjectName("home");
    QObject::connect(&m_events, &AppEvents::safeBoxReset, [this] { m_log << "safeBoxReset"; });
    m_sheets = std::make_unique<SafeBoxSettingSheets>(SafeBoxSettingServices{
        {&m_device, &m_transfers, &m_events, &m_toasts}, &m_scheduler, &m_registry, &m_homeView});
  }
  void TearDown() override { m_home->deleteLater(); }
  QString lastToast() const { return m_toasts.calls().isEmpty() ? QString() : m_toasts.calls().last(); }

  WindowRegistryCore m_registry;
  ShellWindow *m_home = nullptr;
  QObject m_homeView;
  safeboxfakes::FakeSafeBoxService m_device;
  QStringList m_log;
  safeboxfakes::FakeSafeBoxTransfers m_transfers{m_log};
  AppEvents m_events;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_scheduler;
  std::unique_ptr<SafeBoxSettingSheets> m_sheets;
};

TEST_F(SafeBoxSettingSheetsTest, ThePasswordSheetChecksSendsAndClosesASecondAfterSuccess) {
  QPointer<SafeBoxPasswordSettingView> sheet = m_sheets->showPasswordSheet(m_home);
  ASSERT_TRUE(sheet);
  QSignalSpy finished(sheet.data(), &QDialog::finished);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(m_home->titleButtonsShown());
  for (QLineEdit *field : {sheet->safeBoxOldLabel, sheet->safeBoxNewField, sheet->safeSureField})
    EXPECT_EQ(field->echoMode(), QLineEdit::Password) << field->objectName().toStdString();
  EXPECT_FALSE(testkit::saveScreenshot(sheet, "SafeBoxPasswordSettingView").isEmpty());

  // An old password with a trailing space and an empty new one: the space first.
  sheet->safeBoxOldLabel->setText("old-pass ");
  sheet->okBtn->click();
  EXPECT_EQ(lastToast(), "makeToast SafeBoxPasswordSettingView 密码不允许含空格!");
  sheet->safeBoxOldLabel->setText("old-pass");
  sheet->safeBoxNewField->setText("abc");
  sheet->safeSureField->setText("abd");
  sheet->okBtn->click();
  EXPECT_EQ(lastToast(), "makeToast SafeBoxPasswordSettingView 密码输入不一致！");
  EXPECT_TRUE(m_device.log.isEmpty());

  // A password ending in "/" or "." is kept as typed.
  for (QLineEdit *field : {sheet->safeBoxNewField, sheet->safeSureField}) {
    field->clear();
    QTest::keyClicks(field, "new-pass/.");
    EXPECT_EQ(field->text(), "new-pass/.");
  }
  sheet->okBtn->click();
  EXPECT_EQ(m_device.log, QStringList{"modify old-pass new-pass/."});
  m_device.fail("密码错误");
  EXPECT_EQ(lastToast(), "makeToast SafeBoxPasswordSettingView 密码错误");
  sheet->okBtn->click();
  m_device.answer();
  EXPECT_EQ(lastToast(), "makeToast SafeBoxPasswordSettingView 修改密码成功");
  EXPECT_TRUE(finished.isEmpty()) << "the sheet stays a second";
  m_scheduler.advance(SafeBoxSettingSheet::kCloseDelayMs);
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished.first().first().toInt(), 1);
  EXPECT_TRUE(m_home->titleButtonsShown());
  EXPECT_TRUE(m_log.isEmpty()) << "a change touches no transfer";
}

TEST_F(SafeBoxSettingSheetsTest, TheResetSheetCleansUpLikeTheMenuAndCancelEndsAtOnce) {
  QPointer<SafeBoxresetSettingView> sheet = m_sheets->showResetSheet(m_home);
  ASSERT_TRUE(sheet);
  QSignalSpy finished(sheet.data(), &QDialog::finished);
  EXPECT_EQ(sheet->inputField->echoMode(), QLineEdit::Password);
  EXPECT_EQ(sheet->detailLabel->text(), SafeBoxresetSettingView::kDetail);
  EXPECT_FALSE(m_home->titleButtonsShown());
  EXPECT_FALSE(testkit::saveScreenshot(sheet, "SafeBoxresetSettingView").isEmpty());

  sheet->inputField->setText("short");
  sheet->okBtn->click();
  EXPECT_EQ(lastToast(), "makeToast SafeBoxresetSettingView 旧密码长度应该为6-20位");
  sheet->inputField->setText("secret-1");
  sheet->okBtn->click();
  m_device.fail("密码错误");
  EXPECT_EQ(lastToast(), "makeToast SafeBoxresetSettingView 密码错误");
  EXPECT_TRUE(m_log.isEmpty());
  sheet->okBtn->click();
  m_device.answer();
  EXPECT_EQ(m_log, QStringList({"stopAndClear", "deleteRecords", "safeBoxReset"}));
  EXPECT_EQ(lastToast(), "makeToast home 重置成功");
  m_scheduler.advance(SafeBoxSettingSheet::kCloseDelayMs);
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished.first().first().toInt(), 1);
  EXPECT_TRUE(m_home->titleButtonsShown());

  // Cancel (and the close button) end a sheet at once with 0.
  for (int button = 0; button < 2; ++button) {
    QPointer<SafeBoxresetSettingView> other = m_sheets->showResetSheet(m_home);
    QSignalSpy ended(other.data(), &QDialog::finished);
    (button == 0 ? other->cancelBtn : other->closeBtn)->click();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.first().first().toInt(), 0);
    EXPECT_TRUE(m_home->titleButtonsShown());
  }
  EXPECT_EQ(m_device.log.size(), 2);
}

}  // namespace
