// The settings window's content offscreen over its view model with
// recording fakes: each of the six tabs with a screenshot, the controls
// reaching the view model, the shared-user rows, and a second invitation
// reusing the one QR window.
#include "ui/widgets/settings/SettingAppAndSysScreen.h"

#include "fakes/FakeSettingsWindowPorts.h"
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/settings/device/DeviceExitFlows.h"
#include "ui/widgets/settings/NetworkSettingScreens.h"
#include "ui/widgets/settings/SettingAppAndSysWindow.h"
#include "ui/widgets/settings/UserSettingScreens.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

namespace {

using testkit::shoot;
using VM = SettingAppAndSysViewModel;

class SettingAppAndSysScreenTest : public windowfakes::SettingsWindowFixture {
 protected:
  // Sign-in and device facts are set before the screen is built, because the network tab depends
  // on them. appear() comes last, on a window already shown, and puts the screen on its basic tab.
  SettingAppAndSysScreenTest() {
    signIn(1, QStringLiteral("VQJ2024P7000012345"));
    m_device.facts.fiveBays = true;
    m_window = new SettingAppAndSysWindow(&m_registry);
    auto *layout = new QVBoxLayout(m_window->contentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    m_screen =
        new SettingAppAndSysScreen(std::make_unique<VM>(services()), &m_registry, m_window->contentArea());
    layout->addWidget(m_screen);
    m_window->show();
    m_screen->appear();
  }
  // This body runs before the members are destroyed, so the registry can still close the windows
  // opened during a test, including a QR window. The settings window is held by a guarded pointer
  // because closing may delete it.
  ~SettingAppAndSysScreenTest() override { m_registry.closeAllOtherWindows(); }
  // Tab tags start at 1000, so 1002 selects tabs[2]. The tests pass 1001 to 1005, and there is no
  // range check.
  void click(int atag) { QTest::mouseClick(m_screen->tabs[atag - 1000], Qt::LeftButton); }

  WindowRegistryCore m_registry;
  QPointer<SettingAppAndSysWindow> m_window;
  SettingAppAndSysScreen *m_screen = nullptr;
};

TEST_F(SettingAppAndSysScreenTest, EachTabWithAScreenshot) {
  // Basic.
  EXPECT_EQ(m_screen->pages->currentWidget()->objectName(), "basicSettingView");
  EXPECT_EQ(m_screen->snLabel->text(), "VQJ2024P7000012345") << "the whole serial";
  QTest::mouseClick(m_screen->copyBtns[0], Qt::LeftButton);
  EXPECT_EQ(m_clipboard.texts, QStringList{"VQJ2024P7000012345"});
  // The click goes near the left edge at half height, where the box itself is drawn. The default
  // is the widget's centre, and a check box wider than its text doesn't react to clicks on the
  // empty part.
  QTest::mouseClick(m_screen->isAutoLoginBtn, Qt::LeftButton, {},
                    QPoint(8, m_screen->isAutoLoginBtn->height() / 2));
  EXPECT_FALSE(m_settings.get(Settings::kAutoLoginSetting));
  shoot(m_window, QStringLiteral("SettingAppAndSys_basic"));

  // Transfer.
  click(1001);
  EXPECT_EQ(m_screen->pages->currentWidget()->objectName(), "transferSettingView");
  // Entry 0 shows the current count with a leading blank, here 3.
  EXPECT_EQ(m_screen->uploadCurrencyCountBtn->itemText(0), " 3");
  shoot(m_window, QStringLiteral("SettingAppAndSys_transfer"));

  // Sharing: reloads on every selection.
  click(1002);
  // Selecting the tab has sent exactly one member request, and the rows are built from its answer
  // below.
  ASSERT_EQ(m_members.requests.size(), 1);
  QList<Users> users;
  // The three entries cover an administrator, an ordinary member and one with an empty nickname.
  // The last is shown by its uid, "1002", so no row is left without a name.
  for (const QJsonObject &entry :
       {QJsonObject{{"uid", "1000"}, {"nickname", "张三"}, {"admin", 1}, {"create_at", 1700000000}},
        QJsonObject{{"uid", "1001"}, {"nickname", "王小明"}, {"create_at", 1710000000}},
        QJsonObject{{"uid", "1002"}, {"nickname", ""}, {"avatar", "file:///etc/passwd"}}})
    users.append(Users::initUserWithDictionary(entry));
  m_members.answer(0, users);
  ASSERT_EQ(m_screen->sharedRows.size(), 3);
  EXPECT_EQ(m_screen->sharedRows[0]->cell->contentView->isAdminLabel->text(), "管理员");
  EXPECT_EQ(m_screen->sharedRows[2]->cell->contentView->userNameLabel->text(), "1002");
  shoot(m_window, QStringLiteral("SettingAppAndSys_sharing"));
  // The tab is already selected. Choosing it again must still send a request, which brings the
  // total to 2.
  click(1002);
  EXPECT_EQ(m_members.requests.size(), 2);

  // Device manager.
  click(1003);
  EXPECT_EQ(m_screen->pages->currentWidget()->objectName(), "deviceManagerSettingView");
  shoot(m_window, QStringLiteral("SettingAppAndSys_device"));
  // The click just raises a question, which is left open for now. It is answered further down,
  // ahead of the safe box's own question.
  QTest::mouseClick(m_screen->rebootBtn, Qt::LeftButton);
  EXPECT_EQ(m_dialogs.calls.size(), 1) << "the restart's question";

  // Safe box: the plain twin's text is what is sent.
  click(1004);
  // The three fields are the old password, the new one and its repetition. The first and third are
  // typed into the hidden input, the second into its plain twin after the eye has revealed it, so
  // the test covers both inputs as sources.
  QTest::keyClicks(m_screen->safeboxFields[0].hidden, "123456");
  QTest::mouseClick(m_screen->safeboxFields[1].eye, Qt::LeftButton);
  EXPECT_TRUE(m_screen->safeboxFields[1].plain->isVisible());
  QTest::keyClicks(m_screen->safeboxFields[1].plain, "abcdef");
  QTest::keyClicks(m_screen->safeboxFields[2].hidden, "abcdef");
  shoot(m_window, QStringLiteral("SettingAppAndSys_safebox"));
  QTest::mouseClick(m_screen->modifySafeBoxBtn, Qt::LeftButton);
  // Two questions are open by now and are answered in the order they were asked. The restart gets
  // the cancel and the password change the OK, and swapping these lines would leave the safe box
  // unchanged.
  m_dialogs.answer(IDialogs::kCancel);  // the restart's question
  m_dialogs.answer(IDialogs::kOk);
  // The log holds the old and the new password once each: the repetition is compared but not sent.
  EXPECT_EQ(m_safeBox.log, QStringList{"modify 123456 abcdef"});

  // Network, for this P7 administrator: the wired interfaces, read when first shown.
  EXPECT_TRUE(m_screen->tabs[5]->isVisible());
  // The tab is visible but hasn't been opened, so the device hasn't been asked for its interfaces
  // yet.
  EXPECT_TRUE(m_wire.calls.isEmpty());
  click(1005);
  EXPECT_EQ(m_screen->pages->currentWidget()->objectName(), "networkView");
  EXPECT_EQ(m_wire.calls, QStringList({"getwire bond0", "getwire enp2s0", "getwire enp3s0"}));
  // The first reply belongs to bond0, whose model "1" is shown as 主-备份策略. The loop after it
  // answers the two ports.
  m_wire.reads.answer(wirefakes::ok(
      R"({"SPEED":"2000","Duplex":"Full","MTU":1500,"model":"1","RUNNING":"RUNNING","IP":"192.168.1.20",
          "MAC":"02:00:00:00:00:01","NETMASK":"255.255.255.0","miimon":100,"downdelay":200,"updelay":200})"));
  for (int i = 0; i < 2; ++i)
    m_wire.reads.answer(wirefakes::ok(R"({"SPEED":"1000","Duplex":"Full","MTU":1500,"RUNNING":"RUNNING"})"));
  ASSERT_NE(m_screen->networkPageView, nullptr);
  EXPECT_EQ(m_screen->networkPageView->bondCell()->modelLabel->text(), "主-备份策略");
  EXPECT_EQ(m_screen->networkPageView->lanCell(1)->messageLabel->text(), "1000 mbps全双工 1500MTU");
  shoot(m_window, QStringLiteral("SettingAppAndSys_network"));

  // Opening again: the basic tab, every safe-box field empty.
  m_screen->appear();
  EXPECT_EQ(m_screen->pages->currentWidget()->objectName(), "basicSettingView");
  for (const auto &pair : m_screen->safeboxFields) {
    EXPECT_TRUE(pair.hidden->text().isEmpty());
    EXPECT_TRUE(pair.plain->text().isEmpty());
  }
}

TEST_F(SettingAppAndSysScreenTest, ASecondInvitationReusesTheQrWindow) {
  click(1002);
  QTest::mouseClick(m_screen->addSharedUserBtn, Qt::LeftButton);
  // The window opens after the code has arrived, so the answer must come before the registry is
  // asked for it.
  m_account.codes.answer(QJsonObject{{"code", "FIRST1"}}, {});
  // The cast gives null when the slot is empty or holds another kind of window, and the assertion
  // below covers both.
  auto *qr = qobject_cast<QRCreatorWindow *>(m_registry.controller(WindowSlot::QRCreator));
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->code(), "FIRST1");
  QTest::mouseClick(m_screen->addSharedUserBtn, Qt::LeftButton);
  m_account.codes.answer(QJsonObject{{"code", "SECOND2"}}, {});
  // The pointer is the same as before the second click, so the existing window took over the new
  // code and no second one replaced it in the slot.
  EXPECT_EQ(m_registry.controller(WindowSlot::QRCreator), qr);
  EXPECT_EQ(qr->code(), "SECOND2");
}

}  // namespace
