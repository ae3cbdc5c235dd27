// The file-service screens offscreen over their view models with the
// recording fake: the security page and its sheets, the LAN sheet with an
// error, the Samba page with guest access off and on, the folder choice and
// the WebDAV page, each with a screenshot; and device texts with control
// characters drawn without them.
#include "ui/widgets/settings/FileServiceScreens.h"

#include "fakes/FakeFileServicePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/settings/services/SambaMainViewModel.h"
#include "ui/model/settings/services/WebDAVListViewModel.h"
#include "ui/widgets/settings/SettingCells.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace FileServiceWidgetsTestFile {  // own names in a unity batch

namespace {

using servicefakes::ok;
using servicefakes::okJson;
using testkit::shoot;

// Pending events run first, so a sheet whose opening was queued is found too. The search covers
// all descendants of the window and includes hidden ones. When several sheets of the type exist
// the last in child order is returned, and when there is none the result is null, which lets a
// test also assert that nothing opened.
template <class T>
T *openSheetOf(QWidget *window) {
  QCoreApplication::processEvents();
  const auto sheets = window->findChildren<T *>();
  return sheets.isEmpty() ? nullptr : sheets.last();
}

class FileServiceWidgetsTest : public ::testing::Test {
 protected:
  // The same user goes into the session's record and its stored copy, so both agree until a test
  // changes one of them. The device IP set here comes back in the help texts the pages are checked
  // for. The window is shown before a page is added, because a child widget counts as visible only
  // while its parents are.
  FileServiceWidgetsTest() {
    UserInfo user;
    user.setAdmin(1);
    user.setUserName(QStringLiteral("alice"));
    user.setSysVerno(5010301);
    user.setDeviceIP(QStringLiteral("192.168.1.20"));
    m_session.record = user;
    m_session.stored = user;
    m_window.resize(820, 620);
    m_window.show();
  }
  // The structs carry plain pointers to the fixture's fakes, so a page and the view model built
  // from separate calls still share one session, one device and one recorder.
  FileServiceScreenServices services() {
    return {{&m_session, &m_device, &m_toasts, &m_scheduler}, &m_dialogs, nullptr};
  }
  // A Samba page in the window, its reads answered.
  FileServiceListPage *sambaPage(const char *guest) {
    // The raw pointer is taken before the move, because the unique_ptr is empty once the page has
    // received the model and load() still has to be called on it.
    auto model = std::make_unique<SambaMainViewModel>(services().model);
    SambaMainViewModel *samba = model.get();
    auto *page = new FileServiceListPage(services(), std::move(model), &m_window);
    page->resize(m_window.size());
    page->show();
    // The load comes before the answers, since an answer replies to a request that is already
    // waiting. Four kinds of reads are answered here, and the test that switches guest access
    // skips four recorded calls for that reason.
    samba->load();
    // In a raw string the backslash sequence reaches the JSON parser untouched, and the parser
    // turns it into a real control character inside the name. The page has to draw the name
    // without it.
    m_device.accounts.answer(okJson(R"({"alisname":"家庭\u0007账号"})"));
    m_device.stats.answer(okJson(R"({"stat":"on"})"));
    m_device.guests.answer(okJson(guest));
    m_device.scans.answer(okJson(R"({"nmbd":"yes"})"));
    return page;
  }

  QWidget m_window;
  sessionfakes::FakeSessionFacts m_session;
  servicefakes::FakeFileServiceDevice m_device;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_scheduler;
  homefakes::FakeHomeDialogs m_dialogs;
};

TEST_F(FileServiceWidgetsTest, SecurityPageOpensTheLanSheetWhichShowsItsError) {
  auto *page =
      new SettingSafePage(services(), std::make_unique<SettingSafeViewModel>(services().model), &m_window);
  page->resize(m_window.size());
  page->show();
  ASSERT_EQ(page->rowViews().size(), 3);
  auto *lan = page->rowAt<SettingBaseCell>(0);
  ASSERT_NE(lan, nullptr);
  EXPECT_EQ(lan->switchBtn()->text(), "设置");
  shoot(page, QStringLiteral("SettingSafePage"));

  QTest::mouseClick(lan->switchBtn(), Qt::LeftButton);
  auto *sheet = openSheetOf<SafeLANSettingView>(&m_window);
  ASSERT_NE(sheet, nullptr);
  // The sheet requests the account when it opens, and the name field is filled from this reply and
  // not from the signed-in user, who is called alice.
  m_device.accounts.answer(okJson(R"({"username":"lan_alice"})"));
  EXPECT_EQ(sheet->nameField->text(), "lan_alice");
  EXPECT_EQ(sheet->passwordField->echoMode(), QLineEdit::Password);
  // Both fields get the same three characters, so the entries match and the length is what gets
  // refused.
  QTest::keyClicks(sheet->passwordField, "abc");
  QTest::keyClicks(sheet->sureWordField, "abc");
  QTest::mouseClick(sheet->okBtn, Qt::LeftButton);
  EXPECT_EQ(m_toasts.calls(),
            QStringList{"makeToast SafeLANSettingView " + SafeLANSettingModel::kPasswordLength});
  // No password request is waiting, which shows that the length check ends the attempt before the
  // device is asked.
  EXPECT_TRUE(m_device.passwords.waiting.empty());
  shoot(sheet, QStringLiteral("SafeLANSettingView_error"));

  sheet->passwordField->setText("good_pass1");
  sheet->sureWordField->setText("good_pass1");
  QTest::mouseClick(sheet->okBtn, Qt::LeftButton);
  EXPECT_EQ(m_device.lastPassword, "good_pass1");
  m_device.passwords.answer(ok());
  // The sheet may be hidden or deleted once the delay has passed. The guarded pointer turns null
  // on deletion, so the checks below hold in both cases and never touch a deleted widget.
  QPointer<SafeLANSettingView> alive(sheet);
  // The sheet stays open after the success until the scheduler reaches the close delay. The fake
  // scheduler is moved by exactly that time, so the test doesn't wait in real time.
  m_scheduler.advance(SafeLANSettingModel::kCloseDelayMs);
  QCoreApplication::processEvents();
  EXPECT_TRUE(!alive || !alive->isVisible());
  // A sheet that is merely hidden must not keep the typed password in its field.
  if (alive) EXPECT_TRUE(alive->passwordField->text().isEmpty());
}

TEST_F(FileServiceWidgetsTest, SambaPageWithGuestOffAndOnAndTheFolderChoice) {
  FileServiceListPage *page = sambaPage(R"({"guest":"no"})");
  // Indexes 0 to 5 have row views. Index 6 is the help block, which is reached through
  // bottomView() and so gives null here.
  ASSERT_NE(page->rowView(6 - 1), nullptr);
  EXPECT_EQ(page->rowView(6), nullptr) << "the last row is the help block";
  EXPECT_FALSE(page->rowView(0)->statSwitch()->isHidden());
  EXPECT_TRUE(page->rowView(3)->statSwitch()->isHidden());
  EXPECT_TRUE(page->rowView(3)->rowImage()->isHidden());
  EXPECT_EQ(page->rowView(3)->detailLabel()->text(), "家庭账号");
  EXPECT_TRUE(page->bottomView()->userLabel()->text().contains("smb://192.168.1.20"));
  shoot(page, QStringLiteral("SambaMainVC_guest_off"));

  // Guest access switched on: asked, then read back.
  QTest::mouseClick(page->rowView(1)->statSwitch(), Qt::LeftButton);
  // The first four calls belong to the page's load. Comparing the whole remainder with one entry
  // also proves that the click sent nothing else.
  EXPECT_EQ(m_device.calls.mid(4), QStringList{"guest 1"});
  // The first answer completes the write, and the second one completes the read that follows it.
  // The page takes its new state from that second reply.
  m_device.guests.answer(okJson("{}"));
  m_device.guests.answer(okJson(R"({"guest":"yes"})"));
  shoot(page, QStringLiteral("SambaMainVC_guest_on"));

  // The folder row opens the choice without the personal space.
  QTest::mouseClick(page->rowView(5), Qt::LeftButton);
  auto *choice = openSheetOf<SambaPathSettingWindow>(&m_window);
  ASSERT_NE(choice, nullptr);
  // Three folders are in the reply but four rows are expected: the public space comes first as a
  // row without a check box.
  m_device.folderReads.answer(okJson(R"({"usbdisk":1,"download":0,"owapp":1})"));
  ASSERT_EQ(choice->model().rows().size(), 4);
  EXPECT_EQ(choice->rowView(0)->titleBtn->text(), "公共空间");
  EXPECT_TRUE(choice->rowView(0)->checkBtn->isHidden());
  EXPECT_TRUE(choice->rowView(1)->checkBtn->isChecked());
  shoot(choice, QStringLiteral("SambaPathSettingVC"));
  // Row 2 is the download folder: the reply had download 0, usbdisk 1 and owapp 1, and after this
  // one click the write carries 1 for all three. Folders that weren't touched are sent along with
  // their values as read.
  QTest::mouseClick(choice->rowView(2)->checkBtn, Qt::LeftButton);
  QTest::mouseClick(choice->okBtn, Qt::LeftButton);
  EXPECT_EQ(m_device.calls.last(), "folders write download=1 usb=1 owapp=1");
}

TEST_F(FileServiceWidgetsTest, WebDAVPageShowsItsHelpAndTheLocalModeNotice) {
  // The record is copied, changed and put back before the view model is built, so the page sees
  // login mode 1 from its start. The stored user keeps its earlier mode.
  UserInfo user = *m_session.record;
  user.setLoginMode(1);
  m_session.record = user;
  auto model = std::make_unique<WebDAVListViewModel>(services().model);
  WebDAVListViewModel *web = model.get();
  auto *page = new FileServiceListPage(services(), std::move(model), &m_window);
  page->resize(m_window.size());
  page->show();
  web->load();
  m_device.accounts.answer(okJson(R"({"alisname":"alice"})"));
  m_device.stats.answer(okJson(R"({"stat":"on"})"));
  EXPECT_TRUE(page->bottomView()->detailLabel()->text().contains("http://192.168.1.20:5005"));
  EXPECT_TRUE(page->bottomView()->userLabel()->isHidden());
  EXPECT_TRUE(page->rowView(1)->statSwitch()->isHidden());
  shoot(page, QStringLiteral("WebDAVListVC"));
  // In local mode this row leads to a notice in place of the LAN sheet. The search at the end runs
  // pending events first, so a sheet opened late would be noticed as well.
  QTest::mouseClick(page->rowView(3), Qt::LeftButton);
  EXPECT_EQ(m_dialogs.calls,
            QStringList{"confirm 功能不可用 " + FileServicePageModel::kLocalMode + " cancel:0"});
  EXPECT_EQ(openSheetOf<SafeLANSettingView>(&m_window), nullptr);
}

}  // namespace

}  // namespace FileServiceWidgetsTestFile
