// The local-mode sign-in sheet and the LAN search list sheet, offscreen:
// what they show in each state (with a screenshot of each), the buttons
// they forward and the choice that fills the address field.
#include "ui/widgets/local/LocalModeLoginSheet.h"
#include "ui/widgets/local/LocalModeSearchListSheet.h"
#include "ui/widgets/local/LocalModeSignIn.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "ui/model/local/LocalModeLoginViewModel.h"
#include "ui/model/local/LocalModeSearchListViewModel.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ShellDialogs.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

namespace {

// Holds a scan open until the test calls answer, so the searching state can be checked for as long
// as needed. starts counts the scans asked for.
class FakeDiscovery : public LanDiscovery {
 public:
  void startScanDeviceByUdp(Completion completion) override {
    ++starts;
    // One completion is kept at a time; a new scan replaces one that was not answered.
    pending = std::move(completion);
  }
  void answer(std::optional<LanReply::Records> records, std::optional<QString> error = std::nullopt) {
    // pending is emptied before the completion runs. A completion that starts another scan can
    // then store its own without losing it, and an answer with no scan waiting does nothing.
    if (auto done = std::exchange(pending, {})) done(std::move(records), std::move(error));
  }
  int starts = 0;
  Completion pending;
};

// A device whose every request stays unanswered, and records what it was asked.
class SilentDevice : public ILocalDeviceService {
 public:
  // The completion is dropped after the call is recorded, which keeps a sign-in in progress for as
  // long as the test looks at it.
  void login(const QString &url, const QString &name, const QString &password, DataDone) override {
    calls << QStringLiteral("login %1 %2 %3").arg(url, name, password);
  }
  void sleepStatus(const QString &, DataDone) override {}
  void systemInfo(const QString &, DataDone) override {}
  void deviceInfo(const QString &, DataDone) override {}
  void networkInfo(const QString &, DataDone) override {}
  void wake(const QString &, DataDone) override {}
  void probeAwake(const QString &, DataDone) override {}
  QStringList calls;
};

// A device that signs in but stays asleep: the status says 3 every time,
// the wake request is taken, the probes stay unanswered.
class SleepingDevice : public SilentDevice {
 public:
  void login(const QString &url, const QString &name, const QString &password, DataDone done) override {
    // The base call serves only to record the request and ignores its completion, so an empty one
    // is passed. The real completion runs next, before login returns.
    SilentDevice::login(url, name, password, {});
    done(QJsonObject{{"user", QJsonObject{{"username", "1"}, {"admin", 1}}}, {"access_token", "AT-1"}},
         QStringLiteral("请求成功"));
  }
  void sleepStatus(const QString &, DataDone done) override { done(QJsonObject{{"state", 3}}, std::nullopt); }
  void wake(const QString &url, DataDone done) override {
    calls << QStringLiteral("wake ") + url;
    done(QJsonObject{}, QStringLiteral("请求成功"));
  }
};

// A device that answers every step of the sign-in at once.
class AnsweringDevice : public SilentDevice {
 public:
  void login(const QString &url, const QString &name, const QString &password, DataDone done) override {
    SilentDevice::login(url, name, password, {});
    done(QJsonObject{{"user", QJsonObject{{"username", "1"}, {"admin", 1}}}, {"access_token", "AT-1"}},
         QStringLiteral("请求成功"));
  }
  // State 1 lets the sign-in go on to the remaining steps, where the 3 of SleepingDevice leads to
  // retries and then the wake-up question.
  void sleepStatus(const QString &, DataDone done) override { done(QJsonObject{{"state", 1}}, std::nullopt); }
  void systemInfo(const QString &, DataDone done) override {
    done(QJsonObject{{"version", "5.3"}}, QStringLiteral("识别协议类型成功"));
  }
  void deviceInfo(const QString &, DataDone done) override {
    done(QJsonObject{{"sn", "W47Q0001"}, {"name", "Study"}, {"verno", "5030100"}},
         QStringLiteral("请求成功"));
  }
  void networkInfo(const QString &, DataDone done) override {
    done(QJsonObject{{"MacAddr", "AA"}}, std::nullopt);
  }
};

// A session host whose rights refresh waits for the test (a slow device).
class SlowRightsHost : public ILocalSessionHost {
 public:
  void startDeviceSession() override {}
  void closeAllOtherWindows() override {}
  // Keeps the completion instead of running it. The test runs held itself and can look at the
  // sheet before and after; homes shows whether the home window was asked for in between.
  void refreshPermissions(std::function<void()> done) override { held = std::move(done); }
  void openHomeWindow() override { ++homes; }
  std::function<void()> held;
  int homes = 0;
};

// For tests that do not follow a sign-in to its end: the rights completion is dropped, so a
// sign-in that got this far would go on waiting.
class NoHost : public ILocalSessionHost {
 public:
  void startDeviceSession() override {}
  void closeAllOtherWindows() override {}
  void refreshPermissions(std::function<void()>) override {}
  void openHomeWindow() override {}
};

// The second record has no name, so the list has to build a title for it, ending in EE0F from the
// last two parts of the MAC address. The addresses differ so that a test can tell which device was
// chosen.
const LanReply::Records kTwoDevices{
    {{"sn", "W47Q0001"},
     {"mac", "11:22:33:44:55:66"},
     {"ip", "192.168.1.5"},
     {"name", "书房的存储"},
     {"model", "M3"},
     {"status", true}},
    {{"sn", "VQJ0002"},
     {"mac", "AA:BB:CC:DD:EE:0F"},
     {"ip", "192.168.1.6"},
     {"model", "P7"},
     {"status", true}},
};

class LocalModeSheetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new SignInWindow(&registry);
    window->bringToFront();
  }
  // Gives a fresh set on each call, so a test can swap the device, host or dialogs in its copy
  // before it opens a sheet. The pointers lead to fixture members, which outlive the test body.
  LocalModeServices services() {
    return {device, std::make_shared<NoHost>(), &scheduler, &toasts, &discovery, nullptr, &facts, &settings};
  }

  // Stays first among the members: facts and settings are then built inside the sandbox and
  // destroyed before it.
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  WindowRegistryCore registry;
  SignInWindow *window = nullptr;  // owned by the registry
  std::shared_ptr<SilentDevice> device = std::make_shared<SilentDevice>();
  testkit::FakeScheduler scheduler;
  testkit::RecordingToasts toasts;
  FakeDiscovery discovery;
};

TEST_F(LocalModeSheetsTest, SearchListShowsEachStateAndHandsBackTheChosenDevice) {
  auto *model = new LocalModeSearchListViewModel(discovery);
  std::optional<QString> chosenIp;
  model->setSelectBlock([&](const LocalSearchListModel &m) { chosenIp = m.ip; });
  QPointer<LocalModeSearchListSheet> sheet = new LocalModeSearchListSheet(model, window);
  sheet->open();
  // Opening the sheet does not start a scan by itself, so the test asks for one. This call and the
  // later click on searchBtn make the 2 that starts is compared with.
  model->searchDevice();
  EXPECT_EQ(sheet->size(), QSize(370, 455));
  EXPECT_FALSE(sheet->searchView->isHidden());
  EXPECT_TRUE(sheet->progressView->isRunning());
  EXPECT_EQ(sheet->detailLabel->text(), QStringLiteral("正在搜索局域网内的设备"));
  // Turns the spinner by hand, so the screenshot shows it under way without waiting for a timer.
  for (int i = 0; i < 6; ++i) sheet->progressView->advancePosition();
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_search_searching")).isEmpty());

  // An empty list is a finished scan that found nothing. It has a message of its own, apart from
  // the missing list and error text of a failed scan further down.
  discovery.answer(LanReply::Records{});
  EXPECT_FALSE(sheet->progressView->isRunning());
  EXPECT_EQ(sheet->detailLabel->text(), QStringLiteral("未搜索到设备"));
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_search_empty")).isEmpty());

  sheet->searchBtn->click();
  EXPECT_EQ(discovery.starts, 2);
  discovery.answer(std::nullopt, QStringLiteral("Network unreachable"));
  // No device: the spinner stops and one message stays.
  EXPECT_FALSE(sheet->progressView->isRunning());
  EXPECT_TRUE(sheet->progressView->isHidden());
  EXPECT_EQ(sheet->detailLabel->text(), QStringLiteral("扫描设备失败！"));
  // The button has to work again after a failure, as it is the way to retry; the next step does
  // just that.
  EXPECT_TRUE(sheet->searchBtn->isEnabled());
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_search_failed")).isEmpty());

  sheet->searchBtn->click();
  discovery.answer(kTwoDevices);
  ASSERT_EQ(sheet->cells().size(), 2);
  EXPECT_TRUE(sheet->searchView->isHidden() || !sheet->searchView->isVisible());
  EXPECT_EQ(sheet->cells()[0]->nameLabel->text(), QStringLiteral("书房的存储"));
  EXPECT_EQ(sheet->cells()[1]->nameLabel->text(), QStringLiteral("Marvek家庭存储EE0F"));
  EXPECT_EQ(sheet->cells()[1]->detailLabel->text(), QStringLiteral("192.168.1.6"));
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_search_list")).isEmpty());

  QTest::mouseClick(sheet->cells()[0], Qt::LeftButton, {}, QPoint(100, 30));
  EXPECT_FALSE(chosenIp) << "clicking a row chooses nothing";
  sheet->cells()[1]->selectBtn->click();
  EXPECT_EQ(chosenIp, QStringLiteral("192.168.1.6"));
  // The sheet may be deleted only once events are handled, so the test waits for the QPointer to
  // turn null.
  ASSERT_TRUE(testkit::waitUntil([&] { return sheet.isNull(); }));
}

TEST_F(LocalModeSheetsTest, SearchListCancelClosesWithoutAChoice) {
  auto *model = new LocalModeSearchListViewModel(discovery);
  bool chosen = false;
  model->setSelectBlock([&](const LocalSearchListModel &) { chosen = true; });
  QPointer<LocalModeSearchListSheet> sheet = new LocalModeSearchListSheet(model, window);
  sheet->open();
  model->searchDevice();
  sheet->cancelBtn->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return sheet.isNull(); }));
  // The fake still holds the completion of that scan, so this runs it with the sheet already
  // deleted. No choice may come out of it.
  discovery.answer(kTwoDevices);  // the scan ends after the sheet is gone
  EXPECT_FALSE(chosen);
}

TEST_F(LocalModeSheetsTest, LoginSheetForwardsTheFormAndShowsProgress) {
  // With false the sheet opens and waits for the user. The test of the automatic sign-in passes
  // true, and there the login goes out without a click.
  QPointer<LocalModeLoginSheet> sheet = openLocalModeSheet(window, services(), false, {});
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->parentWidget(), window);
  EXPECT_EQ(sheet->loginBtn->text(), QStringLiteral("登录"));
  EXPECT_EQ(sheet->passLabel->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_login_empty")).isEmpty());

  QTest::keyClicks(sheet->IPTextLabel, QStringLiteral("192.168.1.5:8080"));
  QTest::keyClicks(sheet->nameLabel, QStringLiteral("admin"));
  QTest::keyClicks(sheet->passLabel, QStringLiteral("pass-1"));
  sheet->loginBtn->click();
  EXPECT_EQ(device->calls, QStringList{"login http://192.168.1.5:8080 admin pass-1"});
  EXPECT_EQ(sheet->loginBtn->text(), QStringLiteral("登录中"));
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_login_running")).isEmpty());

  sheet->cancelBtn->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return sheet.isNull(); }));
  EXPECT_EQ(openLocalModeSheet(nullptr, services(), false, {}), nullptr) << "nothing without a key window";
}

// On a device slow to tell the rights, the sheet stays up with 登录中 until
// the home window can show: the user is never left without a window.
TEST_F(LocalModeSheetsTest, TheSheetStaysSigningInWhileTheRightsAreAsked) {
  // The test keeps its own pointer to the host, as it has to look at held and run it later.
  auto host = std::make_shared<SlowRightsHost>();
  LocalModeServices slow = services();
  slow.device = std::make_shared<AnsweringDevice>();
  slow.host = host;
  QPointer<LocalModeLoginSheet> sheet = openLocalModeSheet(window, slow, false, {});
  ASSERT_TRUE(sheet);
  QTest::keyClicks(sheet->IPTextLabel, QStringLiteral("192.168.1.5"));
  QTest::keyClicks(sheet->nameLabel, QStringLiteral("admin"));
  QTest::keyClicks(sheet->passLabel, QStringLiteral("pass-1"));
  sheet->loginBtn->click();
  // Runs what is due now without moving the clock. The rights are expected to be asked for after
  // this step.
  scheduler.advance(0);
  ASSERT_TRUE(host->held) << "the rights are asked";
  // Lets queued events run first, so a sheet that was about to close would be gone before the
  // checks below.
  QCoreApplication::processEvents();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->loginBtn->text(), QStringLiteral("登录中"));
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_login_waiting_rights")).isEmpty());
  EXPECT_EQ(host->homes, 0);
  // held is emptied before the call, so the completion runs once. The home window is asked for
  // only now, as the 0 above and the 1 below show.
  std::exchange(host->held, {})();
  EXPECT_EQ(host->homes, 1);
  EXPECT_TRUE(testkit::waitUntil([&] { return sheet.isNull() || !sheet->isVisible(); }));
}

// The sheet lays itself over the whole sign-in window, opaque, with the form
// in its middle: nothing of the window behind (its QR title above all) shows
// cut off around the sheet's edges.
TEST_F(LocalModeSheetsTest, LoginSheetCoversTheWholeWindowBehindIt) {
  window->resize(480, 560);
  QPointer<LocalModeLoginSheet> sheet = openLocalModeSheet(window, services(), false, {});
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(sheet->geometry(), window->geometry());
  // The rectangle from the address row to the cancel button stands for the whole form.
  const QRect form = sheet->ipView->geometry().united(sheet->cancelBtn->geometry());
  // The tolerance allows for whole-pixel centres: a form 400 wide that starts at 40 has its centre
  // at 239, while half of 480 is 240.
  EXPECT_NEAR(form.center().x(), sheet->width() / 2, 2) << "the form is in the middle";
  EXPECT_NEAR(sheet->ipView->width(), LocalModeLoginSheet::kFormWidth - 80, 1);
  EXPECT_TRUE(QRect(QPoint(0, 0), sheet->size()).contains(form));
  const QImage shot = sheet->grab().toImage();
  // The four corners and the middle of the top edge, each two pixels in. The last column of a
  // picture 480 wide is 479, so width - 3 = 477 mirrors the 2 on the left.
  for (const QPoint at : {QPoint(2, 2), QPoint(shot.width() - 3, 2), QPoint(shot.width() / 2, 2),
                          QPoint(2, shot.height() - 3), QPoint(shot.width() - 3, shot.height() - 3)})
    EXPECT_EQ(shot.pixelColor(at), QColor(Qt::white)) << "opaque at " << at.x() << "," << at.y();
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_login_over_window")).isEmpty());
  sheet->close();
}

// Tab goes through the form in the order it is filled in.
TEST_F(LocalModeSheetsTest, TabRunsAddressUserPasswordThenSearch) {
  QPointer<LocalModeLoginSheet> sheet = openLocalModeSheet(window, services(), false, {});
  ASSERT_TRUE(sheet);
  QStringList order;
  QWidget *w = sheet->IPTextLabel;
  for (int i = 0; i < 6; ++i) {
    order << w->objectName();
    // Steps at least once, then past widgets that Tab does not stop at or that are not shown in
    // the sheet. The chain is a ring, so at worst the walk comes back to its start. Six passes
    // record the six names compared below.
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(sheet));
  }
  EXPECT_EQ(order,
            (QStringList{"IPTextLabel", "nameLabel", "passLabel", "searchBtn", "loginBtn", "cancelBtn"}));
  sheet->close();
}

TEST_F(LocalModeSheetsTest, TheSearchButtonFillsTheAddressWithTheChosenDevice) {
  LocalModeLoginSheet *sheet = openLocalModeSheet(window, services(), false, {});
  // An address is typed first, so the check shows that the choice replaces the text and is not
  // added to it.
  QTest::keyClicks(sheet->IPTextLabel, QStringLiteral("10.0.0.1"));
  QPointer<LocalModeSearchListSheet> search = sheet->tapSearchBtn();
  ASSERT_TRUE(search);
  EXPECT_EQ(search->parentWidget(), sheet);
  EXPECT_EQ(discovery.starts, 1) << "the list searches as it opens";
  discovery.answer(kTwoDevices);
  search->cells()[1]->selectBtn->click();
  EXPECT_EQ(sheet->IPTextLabel->text(), QStringLiteral("192.168.1.6"));
  // The model keeps an address of its own. Filling the field alone would leave the two apart.
  EXPECT_EQ(sheet->model()->address(), QStringLiteral("192.168.1.6"));
  ASSERT_TRUE(testkit::waitUntil([&] { return search.isNull(); }));
  sheet->close();
}

TEST_F(LocalModeSheetsTest, AutomaticSignInShowsTheStoredSessionAndStarts) {
  UserInfo stored;
  stored.setBaseUrl(QStringLiteral("http://192.168.1.5"));
  stored.setNickname(QStringLiteral("admin"));
  stored.setMarvekUserMM(QStringLiteral("pass-1"));
  // Has to be stored before the sheet opens, since the checks right after opening already expect
  // the form filled and the login sent.
  DRVUserDefault::setLastUserInfo(stored);
  LocalModeLoginSheet *sheet = openLocalModeSheet(window, services(), true, {});
  EXPECT_EQ(sheet->IPTextLabel->text(), QStringLiteral("192.168.1.5"));
  EXPECT_EQ(sheet->nameLabel->text(), QStringLiteral("admin"));
  EXPECT_EQ(sheet->passLabel->text(), QStringLiteral("pass-1"));
  EXPECT_EQ(sheet->loginBtn->text(), QStringLiteral("登录中"));
  EXPECT_EQ(device->calls, QStringList{"login http://192.168.1.5 admin pass-1"});
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("local_login_auto")).isEmpty());
  sheet->close();
}

}  // namespace

namespace {

TEST_F(LocalModeSheetsTest, ADeviceThatStaysAsleepIsOfferedAWakeUp) {
  auto sleeping = std::make_shared<SleepingDevice>();
  // The sheet reaches these dialogs through a plain pointer in its services, so they are declared
  // first and live until the test ends.
  ShellDialogs dialogs(registry, toasts);
  LocalModeServices s = services();
  s.device = sleeping;
  s.dialogs = &dialogs;
  QPointer<LocalModeLoginSheet> sheet = openLocalModeSheet(window, s, false, {});
  QTest::keyClicks(sheet->IPTextLabel, QStringLiteral("192.168.1.5"));
  sheet->loginBtn->click();
  // Moves the clock over all status retries at once. The device says it sleeps each time, and the
  // question is expected once they are used up. The cast comes before the multiplication, so the
  // product is worked out in 64 bits.
  scheduler.advance(qint64(LocalModeLoginViewModel::kStatusRetryMs) *
                    LocalModeLoginViewModel::kStatusRetries);
  auto *panel = sheet->window()->findChild<NotifyPanel *>();
  ASSERT_NE(panel, nullptr) << "the question comes up on the sheet's window";
  EXPECT_EQ(panel->titleLabel->text(), QStringLiteral("提示"));
  EXPECT_EQ(panel->messageLabel->text(), QStringLiteral("设备处于休眠状态, 是否唤醒设备？"));
  EXPECT_FALSE(testkit::saveScreenshot(panel, QStringLiteral("local_login_wake_question")).isEmpty());

  panel->okBtn->click();
  // The filter leaves out the login that the same list records.
  EXPECT_EQ(sleeping->calls.filter("wake"), QStringList{"wake http://192.168.1.5"});
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("showProgress ") + sheet->objectName() + " 正在唤醒...");
  // The device took the wake request but leaves the probes unanswered, so the sheet goes on
  // waiting.
  EXPECT_EQ(sheet->loginBtn->text(), QStringLiteral("登录中"));
  // Lets every tick of the wait pass without an answer; after that the user must be able to sign
  // in again.
  scheduler.advance(qint64(LocalModeLoginViewModel::kWakeTickMs) * LocalModeLoginViewModel::kWakeTicks);
  EXPECT_EQ(sheet->loginBtn->text(), QStringLiteral("登录")) << "the wait ended: the button is back";
  sheet->close();
}

}  // namespace
