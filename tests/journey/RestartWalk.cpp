/*
 * Walks a signed-in client through device restarts by driving its real widgets and checking what
 * they show. SteppedClock replaces the client's time sources with one counter, so minutes of
 * absence pass in steps the test controls, and client timers held here fire only inside advance().
 * The walks reach the device and the account server through callbacks in Device and AccountRoad,
 * then wait in real time for rows, sessions or widget states. The steps build on each other: every
 * stage starts from the session and device state the previous one left.
 */
#include "RestartWalk.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/SpaceScreenRows.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/server/ServerClock.h"
#include "network/token/NetworkRefreshToken.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/settings/device/FirmwareUpgrade.h"
#include "ui/model/settings/device/SettingVersionUpdateModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/SettingCells.h"
#include "ui/widgets/settings/SettingLeftBar.h"
#include "ui/widgets/settings/VersionSettingScreens.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace restartwalk {

namespace {

// Limits real waiting, apart from the stepped clock: no SteppedClock timer fires during such a
// wait, because only advance() runs them.
constexpr int kWaitMs = 60000;
constexpr int kVersionSection = 8;  // 版本升级 in the settings' left bar

// Gives null when the Home slot is empty, holds another kind of window or holds a hidden one, so a
// client that has left home is told apart from one still there.
HomeController *homeController(ClientApp &client) {
  auto *home = qobject_cast<HomeWindow *>(client.registry().controller(WindowSlot::Home));
  return home && home->isVisible() ? home->findChild<HomeController *>() : nullptr;
}

// Empty when there is no user record, its login state is not 2, or it carries no session.
QString currentSession() {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  return record && record->loginStat() == 2 ? record->session().value_or(QString()) : QString();
}

// Answers the visible sheet titled title with OK, waiting for it.
void answerSheet(const QString &title) {
  // A failed ASSERT leaves only this helper, so the caller has to wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. The pointer is set by the polling lambda and is
  // non-null once the wait succeeds.
  NotifyPanel *sheet = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        for (QWidget *widget : QApplication::allWidgets())
          if (auto *panel = qobject_cast<NotifyPanel *>(widget);
              panel && panel->isVisible() && panel->titleLabel->text() == title)
            sheet = panel;
        return sheet != nullptr;
      },
      kWaitMs))
      << title.toStdString();
  sheet->okAction();
}

// For example, ("download", 40) gives channel "sys", action "upgrade" and a content object with
// status "download" and percent 40.
QJsonObject upgradeEvent(const char *status, int percent) {
  return {{"channel", "sys"},
          {"action", "upgrade"},
          {"content", QJsonObject{{"status", status}, {"percent", percent}}}};
}

}  // namespace

// The hooks capture this and are set on shared objects, so the clock must outlive their use and
// two clocks must not overlap: destroying either would clear the hooks of both.
SteppedClock::SteppedClock(qint64 start) : m_now(start) {
  ServerClock::setSource([this] { return m_now.load(); });
  NetworkRefreshToken::shareMonitor()->setRetryTimer(
      [this](qint64 seconds, std::function<void()> fire) { schedule(seconds, std::move(fire)); });
  DRVMessagePushManager::setReopenTimer(
      [this](qint64 seconds, std::function<void()> fire) { schedule(seconds, std::move(fire)); });
}

SteppedClock::~SteppedClock() {
  // The hooks go before the members they use are destroyed. Timers still queued are dropped
  // without firing.
  DRVMessagePushManager::setReopenTimer(nullptr);
  NetworkRefreshToken::shareMonitor()->setRetryTimer(nullptr);
  ServerClock::setSource(nullptr);
}

void SteppedClock::schedule(qint64 seconds, std::function<void()> fire) {
  std::lock_guard g(m_mutex);
  // Stores an absolute due time: 5 seconds asked for at 1'800'000'000 is due at 1'800'000'005. A
  // delay of zero fires at the next step, not within this call.
  m_timers.push_back({m_now.load() + seconds, std::move(fire)});
}

// Single steps let a timer that re-arms itself fire again in the same call: with delays of 5 then
// 15, advance(60) runs them at 5 and 20. One jump of 60 would count the second delay from 60.
void SteppedClock::advance(qint64 seconds) {
  for (qint64 i = 0; i < seconds; ++i) {
    ++m_now;
    std::vector<std::function<void()>> due;
    {
      // The lock covers only the collecting. The callbacks run after it is released, because one
      // that schedules again takes this same non-recursive mutex and would deadlock.
      std::lock_guard g(m_mutex);
      // Stable, so timers due together fire in the order they were scheduled. At second 5, dues of
      // 5, 9, 5 give the first and third to run and keep the 9.
      const auto firstLater = std::stable_partition(
          m_timers.begin(), m_timers.end(), [this](const auto &t) { return t.first <= m_now.load(); });
      for (auto it = m_timers.begin(); it != firstLater; ++it) due.push_back(std::move(it->second));
      m_timers.erase(m_timers.begin(), firstLater);
    }
    for (const auto &fire : due) fire();
    testkit::spin(20);
  }
}

// Ends with the settings open and an upgrade under way, so the client is not back in its starting
// state.
void walk(ClientApp &client, SteppedClock &clock, const Device &device) {
  HomeController *controller = homeController(client);
  ASSERT_NE(controller, nullptr) << "at home";
  auto *space = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace));
  ASSERT_NE(space, nullptr);

  // A quick restart: the device forgot the session, one ⟳ brings it back
  // (the session's first renewal) and lists.
  const QString signedIn = currentSession();
  device.stop();
  device.start();
  // Added after the restart, so the row can only come from a new listing, not from rows already
  // shown.
  device.addFile(QStringLiteral("renewed.txt"));
  space->viewModel()->refresh();
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("renewed.txt"), kWaitMs))
      << "one ⟳ lists after a quick restart";
  const QString renewed = currentSession();
  // Checked first because an empty session would also differ from the old one.
  EXPECT_FALSE(renewed.isEmpty());
  EXPECT_NE(renewed, signedIn) << "a new device session";

  // The device is away for three minutes (an upgrade, a power cut); the user
  // tries ⟳ meanwhile. The session stays open.
  device.stop();
  // The refresh falls at second 60 of 180, which leaves 120 stepped seconds for any retry it
  // schedules to come due.
  clock.advance(60);
  space->viewModel()->refresh();
  clock.advance(120);
  // Comparing with the first pointer also catches a home window that was closed and built anew.
  EXPECT_EQ(homeController(client), controller) << "still at home while the device is away";
  device.addFile(QStringLiteral("after-restart.txt"));
  device.start();

  // One ⟳ lists.
  space->viewModel()->refresh();
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("after-restart.txt"), kWaitMs))
      << "one ⟳ lists after three minutes away";
  EXPECT_NE(currentSession(), renewed) << "signed in to the device again";
  // Exactly one: zero means it was not reopened, two that a second stream is open. The clock
  // stands still here, so the reopening cannot depend on a stepped timer.
  ASSERT_TRUE(testkit::waitUntil([&] { return device.eventStreams() == 1; }, kWaitMs))
      << "the device's event stream is open again";

  // 版本升级 names the firmware the device runs beside the one it offers.
  QTest::mouseClick(controller->modeButton(HomeMode::Settings), Qt::LeftButton);
  auto *home = qobject_cast<HomeWindow *>(client.registry().controller(WindowSlot::Home));
  ASSERT_NE(home, nullptr);
  auto *sections = home->findChild<SettingLeftBar *>();
  ASSERT_NE(sections, nullptr);
  QTest::mouseClick(sections->row(2 * kVersionSection), Qt::LeftButton);
  auto *page =
      qobject_cast<SettingVersionUpdatePage *>(controller->viewModel().child(HomeChild::VersionSetting));
  ASSERT_NE(page, nullptr);
  // Reads the rows afresh on each poll, and gives an empty string while no row has the firmware
  // title.
  const auto firmwareRow = [&] {
    for (const SettingListModel &row : page->viewModel().rows())
      if (row.title() == SettingVersionUpdateModel::kFirmwareTitle) return row.detailString();
    return QString();
  };
  const QString named = SettingVersionUpdateModel::kCurrent + kRunningFirmware +
                        SettingVersionUpdateModel::kOffered + kOfferedFirmware;
  EXPECT_TRUE(testkit::waitUntil([&] { return firmwareRow() == named; }, kWaitMs))
      << "the firmware row: " << firmwareRow().toStdString();

  // The upgrade started now shows its progress from the device's events.
  QTest::mouseClick(page->rowAt<SettingBaseCell>(1)->switchBtn(), Qt::LeftButton);
  SettingVersionDetailView *detail = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        detail = page->rowAt<SettingVersionDetailView>(3);
        return detail && !detail->updateBtn->isHidden();
      },
      kWaitMs))
      << "the offer with its button";
  // Connected before the click so that no early stage is missed. The percentage is ignored; only
  // the stages are checked.
  QList<FirmwareUpgrade::Stage> stages;
  QObject::connect(&page->viewModel().upgrade(), &FirmwareUpgrade::progressed, page,
                   [&stages](FirmwareUpgrade::Stage stage, int) { stages << stage; });
  QTest::mouseClick(detail->updateBtn, Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(answerSheet(SettingVersionUpdateModel::kUpgradeTitle));
  // Each event is pushed just once, so the upgrade has to be listening before the first goes out.
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return page->viewModel().upgrade().state() == FirmwareUpgrade::State::Listening; }, kWaitMs));
  device.pushEvent(upgradeEvent("download", 40));
  EXPECT_TRUE(testkit::waitUntil([&] { return stages.contains(FirmwareUpgrade::Stage::Download); }, kWaitMs))
      << "正在下载: the download's progress arrives";
  device.pushEvent(upgradeEvent("install", 80));
  EXPECT_TRUE(testkit::waitUntil([&] { return stages.contains(FirmwareUpgrade::Stage::Install); }, kWaitMs))
      << "正在安装: the install's progress arrives";
}

void accountWalk(ClientApp &client, SteppedClock &clock, const Device &device, const AccountRoad &road) {
  HomeController *controller = homeController(client);
  ASSERT_NE(controller, nullptr) << "at home";
  auto *space = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace));
  ASSERT_NE(space, nullptr);
  // The page's own reload, as its polls meet -40001 too: no user action.
  // Waits until the listing (and the renewal it waits for) is over.
  const auto reload = [&] {
    space->viewModel()->refresh();
    return testkit::waitUntil([&] { return !space->viewModel()->isLoading(); }, kWaitMs);
  };
  // The user's ⟳.
  const auto press = [&] { QTest::mouseClick(space->refreshButton(), Qt::LeftButton); };

  // The account server is out of reach while the renewal is due: the device
  // gets the current token, and the page lists.
  road.serverDown();
  road.restartDevice(true);
  device.addFile(QStringLiteral("current-token.txt"));
  space->viewModel()->refresh();
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("current-token.txt"), kWaitMs))
      << "the device took the current token though its renewal failed";
  EXPECT_EQ(road.accountLogins(), 1);

  // Still out of reach, and the device refuses the token: the reloads'
  // attempts stop at the bound (4 attempts, 5, 15 and 45 s apart), then
  // nothing is tried by itself.
  road.restartDevice(false);
  // 48 rounds of 5 seconds. With waits of 5, 15 and 45, the fourth attempt comes about 65 seconds
  // in, and the remaining reloads show that no fifth follows.
  for (int second = 0; second < 240; second += 5) {
    ASSERT_TRUE(reload());
    clock.advance(5);
  }
  // Read before the next restart, since the count belongs to the running device and starts again
  // from zero.
  const int bound = road.accountLogins();
  EXPECT_EQ(bound, 4) << "one device login with the current token per attempt";
  // Both causes go: one ⟳ lists.
  road.serverUp();
  road.restartDevice(true);
  device.addFile(QStringLiteral("server-back.txt"));
  ASSERT_TRUE(reload());
  // Must come before press(), whose recovery logs in and would raise the count.
  EXPECT_EQ(road.accountLogins(), 0) << "nothing tried by itself after the bound";
  press();
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("server-back.txt"), kWaitMs))
      << "one ⟳ after the bound lists";

  // The account server answers; the device refuses the token four times,
  // then takes it: one ⟳ lists.
  road.restartDevice(false);
  for (int second = 0; second < 240; second += 5) {
    ASSERT_TRUE(reload());
    clock.advance(5);
  }
  const int refused = road.accountLogins();
  // With the account server back, each of the 4 attempts can log in with the current token and
  // again with the renewed one, hence 4 to 8.
  EXPECT_GE(refused, 4);
  EXPECT_LE(refused, 8) << "at most the renewed token again per attempt";
  road.restartDevice(true);
  device.addFile(QStringLiteral("token-taken.txt"));
  press();
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("token-taken.txt"), kWaitMs))
      << "one ⟳ lists once the device takes the token";
}

}  // namespace restartwalk
