// The home window's two menus as models: the account menu (what it shows,
// what each item does, in which order) and the safe-box menu (the password
// rules, and what a change or a reset does on success and on refusal).
#include "ui/model/home/AccountMenu.h"
#include "ui/model/safebox/SafeBoxMenu.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeSafeBoxPorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace {

using homefakes::FakeHomeDevice;
using homefakes::FakeHomeDialogs;
using homefakes::FakeHomeSession;

// All the exits write to one log, so a test can compare the order of steps that belong to
// different parts of the program.
class RecordingExits : public IAccountExits {
 public:
  QStringList log;
  void openUrl(const QUrl &url) override { log << "open " + url.toString(); }
  void closeSessionWindows() override { log << "closeWindows"; }
  void clearTransferQueues() override { log << "clearQueues"; }
  void resetDeviceCount() override { log << "devicesNum 1"; }
  void showDeviceList() override { log << "deviceList"; }
  void deleteCookies() override { log << "cookies"; }
  void clearSignIn() override { log << "signedOut"; }
  void showSignInWindow() override { log << "signIn"; }
  void endSession() override { log << "endSession"; }
};

class AccountMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserInfo user;
    user.setDeviceName("客厅的存储");
    user.setUserName("alice");
    // Empty and not missing: the menu has to treat an empty nickname as none and fall back to the
    // user name.
    user.setNickname("");
    user.setAvatar("https://center.example/a.png");
    m_session.record = user;
  }
  // The storage request is sent by load() and is still waiting on return. The test answers it
  // through m_device.space.
  std::unique_ptr<AccountMenu> make() {
    auto menu = std::make_unique<AccountMenu>(
        AccountMenu::Services{&m_session, &m_device, &m_dialogs, &m_exits, &m_events},
        QUrl("http://help.test/list/p_207.html"), QUrl("https://id.test/account-page"));
    menu->load();
    return menu;
  }
  FakeHomeSession m_session;
  FakeHomeDevice m_device;
  FakeHomeDialogs m_dialogs;
  RecordingExits m_exits;
  AppEvents m_events;
};

TEST_F(AccountMenuTest, ShowsTheUserTheDeviceAndItsStorage) {
  auto menu = make();
  EXPECT_EQ(menu->userName(), "alice") << "an empty nickname shows the user name";
  EXPECT_EQ(menu->deviceName(), "客厅的存储");
  EXPECT_EQ(menu->avatarUrl(), "https://center.example/a.png");
  // Until the storage answer arrives the gauge shows the same text as after a failed request.
  EXPECT_EQ(menu->gauge().label, "0/0");
  SpaceInfo a, b;
  a.used = 120;
  a.total = 360;
  b.used = 0;
  b.total = 0;
  b.usedSpace = "1.20TB";
  b.totalSpace = "3.60TB";
  m_device.space.answer(QList<SpaceInfo>{a, b});
  // 120 + 0 used of 360 + 0 is 33.33 percent. The label comes from the last space, although that
  // one adds nothing to the sums.
  EXPECT_NEAR(menu->gauge().percent, 33.33, 0.01);
  EXPECT_EQ(menu->gauge().label, "1.20TB/3.60TB");
  // A nickname wins; a failed storage request shows "0/0".
  m_session.record->setNickname("小爱");
  auto second = make();
  EXPECT_EQ(second->userName(), "小爱");
  m_device.space.answer(std::nullopt);
  EXPECT_EQ(second->gauge().label, "0/0");
  EXPECT_EQ(second->gauge().percent, 0);
  // A device that reports a total of 0 gets an empty bar, not a division by zero.
  auto third = make();
  SpaceInfo empty;
  empty.used = 5;
  empty.total = 0;
  empty.usedSpace = "5B";
  empty.totalSpace = "0B";
  m_device.space.answer(QList<SpaceInfo>{empty});
  EXPECT_EQ(third->gauge().percent, 0);
  EXPECT_EQ(third->gauge().label, "5B/0B");
}

TEST_F(AccountMenuTest, EachItemClosesTheMenuFirstThenActs) {
  struct Case {
    int tag;
    // Local mode blocks the change of device with a sheet and runs no exit, while the settings
    // open in both modes.
    bool localMode;
    QStringList exits;
    QStringList sheets;
    int settingsWindows = 0;
  };
  // The exits of a device change are listed in their required order, from ending the session to
  // showing the device list. The last row has a tag without an item: the menu closes and nothing
  // else happens.
  const QList<Case> cases{
      {AccountMenu::Help, false, {"open http://help.test/list/p_207.html"}, {}},
      {AccountMenu::AccountPage, false, {"open https://id.test/account-page"}, {}},
      {AccountMenu::ChangeDevice,
       false,
       {"endSession", "closeWindows", "clearQueues", "devicesNum 1", "deviceList"},
       {}},
      {AccountMenu::ChangeDevice,
       true,
       {},
       {"confirm 功能不可用 " + AccountMenu::kUnavailable + " cancel:0"}},
      {AccountMenu::Settings, false, {}, {}, 1},
      {AccountMenu::Settings, true, {}, {}, 1},
      {1005, false, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    m_exits.log.clear();
    m_dialogs.calls.clear();
    // Set before make(), so the menu is loaded with the mode already in place.
    m_session.record->setLoginMode(c.localMode ? 1 : 0);
    auto menu = make();
    QSignalSpy closed(menu.get(), &AccountMenu::closeRequested);
    // m_events outlives the passes, but each pass has its own spy, so the count starts at zero.
    QSignalSpy settings(&m_events, &AppEvents::openSettingsWindow);
    menu->choose(c.tag);
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(settings.size(), c.settingsWindows);
    EXPECT_EQ(m_exits.log, c.exits);
    EXPECT_EQ(m_dialogs.calls, c.sheets);
  }
}

TEST_F(AccountMenuTest, LogOutAsksThenSignsOutAfterTheSheetHasGone) {
  auto menu = make();
  menu->choose(AccountMenu::LogOut);
  ASSERT_EQ(m_dialogs.calls,
            QStringList({"confirm 确认退出登录？ 该操作将中断所有正在上传/下载的任务！ cancel:1"}));
  m_dialogs.answer(IDialogs::kCancel);
  // Gives delayed steps time to run. Without it an empty log would not prove that Cancel does
  // nothing.
  testkit::spin(20);
  EXPECT_TRUE(m_exits.log.isEmpty());

  menu->choose(AccountMenu::LogOut);
  // The work after OK must therefore not rely on the menu object still being there.
  menu.reset();  // the pop-over is gone by the time the user answers
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(m_exits.log, QStringList({"cookies"})) << "the rest waits for the sheet's end";
  // Only the cookies are deleted inside the answer. The other steps run from the event loop, and
  // the sign-in window comes last, after the old windows are closed and the queues cleared.
  testkit::spin(20);
  EXPECT_EQ(m_exits.log, QStringList({"cookies", "endSession", "signedOut", "closeWindows", "clearQueues",
                                      "devicesNum 1", "signIn"}));
}

// ---- Safe-box menu --------------------------------------------------------------------------

class FakeSheet : public QObject, public IPasswordChangeSheet, public InputSheet {
 public:
  // One fake serves both sheets: the three passwords are for the change, the text is for the
  // reset.
  QString old, next, again, text;
  bool dismissed = false;
  QString oldPassword() const override { return old; }
  QString newPassword() const override { return next; }
  QString confirmation() const override { return again; }
  QString textValue() const override { return text; }
  void dismiss() override { dismissed = true; }
};

// The fixture plays the sheets and dialogs itself. It keeps the OK callback instead of showing a
// window, and a test presses OK by calling it with m_sheet, several times if the sheet stays open.
class SafeBoxMenuTest : public ::testing::Test, public ISafeBoxSheets, public IDialogs {
 protected:
  void SetUp() override {
    m_sheet.setObjectName("sheet");
    m_home.setObjectName("home");
    SafeBoxMenu::Services services{&m_passwords, &m_transfers, this, this, &m_toasts, &m_events};
    m_menu = std::make_unique<SafeBoxMenu>(services);
    // The name of the home object shows up in the success toasts, which tells them apart from the
    // errors shown on the sheet.
    m_menu->setAnchors(nullptr, &m_home);
    // Written to the same log as the transfer calls, so their order relative to the reopening can
    // be checked.
    QObject::connect(&m_events, &AppEvents::safeBoxReset, [this] { m_log << "reopen"; });
  }
  bool changePassword(QObject *, std::function<void(IPasswordChangeSheet &)> onOk) override {
    m_log << "change sheet";
    m_changeOk = std::move(onOk);
    // Reports that the sheet was shown; the menu then waits for the kept callback.
    return true;
  }
  bool confirm(QObject *, const ConfirmRequest &, std::function<void(int)>) override { return false; }
  bool input(QObject *, const InputRequest &r, std::function<void(InputSheet &)> onOk) override {
    m_log << QStringLiteral("input %1 %2 %3 secure:%4")
                 .arg(r.title, r.message, r.placeholder.value_or(""))
                 .arg(r.secure);
    m_inputOk = std::move(onOk);
    return true;
  }

  safeboxfakes::FakeSafeBoxService m_passwords;
  QStringList m_log;
  // Writes into m_log, which therefore has to be declared before it.
  safeboxfakes::FakeSafeBoxTransfers m_transfers{m_log};
  AppEvents m_events;
  testkit::RecordingToasts m_toasts;
  FakeSheet m_sheet;
  QObject m_home;
  std::function<void(IPasswordChangeSheet &)> m_changeOk;
  std::function<void(InputSheet &)> m_inputOk;
  // Declared last, so the menu is destroyed before the ports it was given.
  std::unique_ptr<SafeBoxMenu> m_menu;
};

TEST_F(SafeBoxMenuTest, AChangeIsSentOnlyWhenTheRulesPassAndEndsTheSheetOnSuccess) {
  QSignalSpy closed(m_menu.get(), &SafeBoxMenu::closeRequested);
  m_menu->modifyPassword();
  EXPECT_EQ(closed.size(), 1);
  ASSERT_TRUE(m_changeOk);
  m_sheet.old = "old-pass";
  m_sheet.next = "new-pass1";
  m_sheet.again = "new-pass2";
  m_changeOk(m_sheet);
  // The two new passwords differ, so the change is refused locally and no request goes out.
  EXPECT_TRUE(m_passwords.log.isEmpty());
  m_sheet.again = "new-pass1";
  m_changeOk(m_sheet);
  m_passwords.fail("旧密码错误");
  EXPECT_FALSE(m_sheet.dismissed) << "the user may try again";
  // The same callback has to work again after a refusal, since the sheet is still open.
  m_changeOk(m_sheet);
  m_passwords.answer();
  EXPECT_TRUE(m_sheet.dismissed);
  // Three presses of OK but two requests, because the first never passed the rules.
  EXPECT_EQ(m_passwords.log, QStringList({"modify old-pass new-pass1", "modify old-pass new-pass1"}));
  // The errors appear on the sheet, the success on the home window because the sheet has been
  // dismissed.
  EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast sheet 密码输入不一致！", "makeToast sheet 旧密码错误",
                                           "makeToast home 修改密码成功"}));
}

TEST_F(SafeBoxMenuTest, AResetForgetsTheSafeBoxTransfersAndOpensTheBoxAfresh) {
  m_menu->resetSafeBox();
  ASSERT_EQ(m_log, QStringList({"input 重置保险箱 " + SafeBoxMenu::kResetMessage +
                                " 请输入6-20位长度密码 secure:1"}));
  // Five characters, one below the minimum of 6, so no request is sent. "secret-1" has eight and
  // passes.
  m_sheet.text = "short";
  m_inputOk(m_sheet);
  m_sheet.text = "secret-1";
  m_inputOk(m_sheet);
  m_passwords.fail("密码错误");
  // The single entry is the input sheet itself; no transfer was stopped and no record deleted.
  EXPECT_EQ(m_log.size(), 1) << "a refused reset changes nothing";
  m_inputOk(m_sheet);
  m_passwords.answer();
  // mid(1) skips that entry. The transfers are stopped and their records deleted before the box
  // opens again, so the new box does not start with the old ones.
  EXPECT_EQ(m_log.mid(1), QStringList({"stopAndClear", "deleteRecords", "reopen"}));
  EXPECT_TRUE(m_sheet.dismissed);
  EXPECT_EQ(m_passwords.log, QStringList({"delete secret-1", "delete secret-1"}));
  EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast sheet 密码长度应该为6-20位", "makeToast sheet 密码错误",
                                           "makeToast home 重置保险箱成功"}));
}

}  // namespace
