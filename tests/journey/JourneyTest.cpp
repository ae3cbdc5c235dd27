// The README's road, walked as a new user walks it, through the client's real
// widgets (offscreen) against the demo device on 127.0.0.1: start, local-mode
// sign-in through the sheet, the listing of the demo folder, a 450-entry
// folder paged to its end, a rename through the context menu, an upload
// through the picker that shows up in the folder by itself and a download
// (both byte for byte), the device restarted (as after a firmware upgrade or
// a power cut) and the work going on after one ⟳, the settings window from
// the account menu, quit with Ctrl+Q, start again and the automatic sign-in
// to the same listing.
//
// And the device restarted under a signed-in client: its session is gone,
// every request of it answers "expired"; over 30 s (the token keeper's clock
// is the test's) the client asks for a handful of renewals and sign-ins, not
// hundreds, and none once the user signed out. A restart after a firmware
// upgrade lasts minutes, its sign-in silent meanwhile: the client keeps
// trying, the session comes back when the device answers, and one ⟳ lists.
// Another machine at the device's address (a lease given away) gets no
// password: the client asks its serial first and goes to the sign-in window.
// And the restart walk of RestartWalk on the local road: a quick restart,
// three minutes away, then one ⟳ lists, the event stream is back for an
// upgrade's progress and 版本升级 names the firmware (the account road's walk
// is AccountRestartXvfbTest's).
#include "app/ClientApp.h"

#include "RestartWalk.h"

#include "DemoDevice.h"
#include "app/AppQuit.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/server/ServerClock.h"
#include "network/token/NetworkRefreshToken.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/home/AccountMenu.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/FieldPanel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/commands/LocalItemsPicker.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/home/HomeMenus.h"
#include "ui/widgets/local/LocalModeLoginSheet.h"
#include "ui/widgets/settings/SettingAppAndSysScreen.h"
#include "ui/widgets/settings/SettingAppAndSysWindow.h"
#include "ui/widgets/signin/SignInScreen.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWaitMs = 60000;

void writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray out(size, Qt::Uninitialized);
  QRandomGenerator rng(seed);
  for (char &c : out) c = char(rng.bounded(256));
  return out;
}

// A visible widget of a type anywhere in the application that matches.
template <class W, class Match>
W *visible(const Match &match) {
  for (QWidget *top : QApplication::topLevelWidgets()) {
    QList<W *> candidates = top->findChildren<W *>();
    if (auto *self = qobject_cast<W *>(top)) candidates.prepend(self);
    for (W *w : candidates)
      if (w->isVisible() && match(w)) return w;
  }
  return nullptr;
}

template <class W, class Match>
W *waitFor(const Match &match) {
  W *found = nullptr;
  testkit::waitUntil([&] { return (found = visible<W>(match)) != nullptr; }, kWaitMs);
  return found;
}

QStringList names(SpaceScreen *screen) {
  QStringList out;
  for (int row = 0; row < screen->itemModel()->rowCount(); ++row)
    out << screen->itemModel()->index(row, SpaceItemModel::NameColumn).data().toString();
  return out;
}

int rowNamed(SpaceScreen *screen, const QString &name) {
  return int(names(screen).indexOf(name));
}

class JourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device: a demo folder of a few files, and a folder of 450 entries.
    m_config.root = m_box.root() + QStringLiteral("/device");
    m_config.tempDir = m_box.root() + QStringLiteral("/device-temp");
    m_config.password = QStringLiteral("demo-pass");
    writeFile(m_config.root + QStringLiteral("/demo/readme.txt"), "Welcome to the demo device.\n");
    writeFile(m_config.root + QStringLiteral("/demo/photo.bin"), m_photo);
    for (int i = 0; i < 450; ++i)
      writeFile(m_config.root + QStringLiteral("/demo/many/entry %1.txt").arg(i, 3, 10, QChar('0')), "x");
    startDevice();
    // The sign-in window asks the account server for a QR code at once: never beyond loopback.
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), QStringLiteral("https://127.0.0.1:9"));
    m_downloads = m_box.root() + QStringLiteral("/downloads");
    QDir().mkpath(m_downloads);
    DRVUserDefault::setDownloadPathSetting(m_downloads);
    m_options.settingsFile = m_box.settingsFile();
    m_options.dataFolder = m_box.home();
    m_options.installCrashCatcher = false;
    m_options.secrets = m_keyring;  // the keyring lives across the client's runs
    m_options.exit = [this](int status) { m_exits << status; };
    m_options.trayAvailable = [] { return false; };
  }
  void TearDown() override {
    ServerClock::setSource(nullptr);
    NetworkRefreshToken::shareMonitor()->setRetryTimer(nullptr);
    DRVMessagePushManager::cancelCurrentTask();
    DRVNetworkManager::resetForTesting();
  }

  void startDevice() {
    if (m_device) {
      m_config.port = m_device->port();  // the same address, as the script keeps it
      m_device.reset();
    }
    m_device = std::make_unique<demo::DemoDevice>(m_config);
    ASSERT_TRUE(m_device->start()) << m_device->lastError().toStdString();
  }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_device->port()); }

  // Local-mode sign-in through the sheet, as the user does it; the listing of the device's root.
  SpaceScreen *signInThroughTheSheet(ClientApp &client) {
    auto *window = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn));
    auto *screen = window ? window->findChild<SignInScreen *>() : nullptr;
    if (!screen) return nullptr;
    screen->localBtn->click();
    auto *sheet = waitFor<LocalModeLoginSheet>([](LocalModeLoginSheet *) { return true; });
    if (!sheet) return nullptr;
    QTest::keyClicks(sheet->IPTextLabel, address());
    QTest::keyClicks(sheet->nameLabel, QStringLiteral("admin"));
    QTest::keyClicks(sheet->passLabel, QStringLiteral("demo-pass"));
    sheet->loginBtn->click();
    return listingWith(client, QStringLiteral("demo"));
  }
  static bool signInWindowShown(ClientApp &client) {
    auto *signIn = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn));
    return signIn && signIn->isVisible();
  }

  static HomeWindow *home(ClientApp &client) {
    auto *window = qobject_cast<HomeWindow *>(client.registry().controller(WindowSlot::Home));
    return window && window->isVisible() ? window : nullptr;
  }
  static SpaceScreen *mySpace(ClientApp &client) {
    HomeWindow *window = home(client);
    auto *controller = window ? window->findChild<HomeController *>() : nullptr;
    return controller ? qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace))
                      : nullptr;
  }
  // The listing of the private space once it shows the name.
  static SpaceScreen *listingWith(ClientApp &client, const QString &name) {
    SpaceScreen *space = nullptr;
    testkit::waitUntil(
        [&] {
          space = mySpace(client);
          return space && rowNamed(space, name) >= 0;
        },
        kWaitMs);
    return space && rowNamed(space, name) >= 0 ? space : nullptr;
  }
  // Right click on the row, then the context menu's item.
  static void contextMenu(SpaceScreen *space, const QString &row, const QString &item) {
    QAbstractItemView *table = space->tableView();
    const int r = rowNamed(space, row);
    ASSERT_GE(r, 0) << row.toStdString();
    const QModelIndex cell = table->model()->index(r, SpaceItemModel::SizeColumn);
    table->scrollTo(cell);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
    QContextMenuEvent right(QContextMenuEvent::Mouse, table->visualRect(cell).center(),
                            table->viewport()->mapToGlobal(table->visualRect(cell).center()));
    QApplication::sendEvent(table->viewport(), &right);
    QMenu *menu = waitFor<QMenu>([](QMenu *) { return true; });
    ASSERT_NE(menu, nullptr) << "the context menu";
    QAction *chosen = nullptr;
    for (QAction *action : menu->actions())
      if (action->text() == item) chosen = action;
    ASSERT_NE(chosen, nullptr) << item.toStdString();
    chosen->trigger();
    menu->close();
  }

  testkit::SessionSandbox m_box;
  std::shared_ptr<testkit::FakeSecretStore> m_keyring = std::make_shared<testkit::FakeSecretStore>();
  demo::DemoConfig m_config;
  std::unique_ptr<demo::DemoDevice> m_device;
  QString m_downloads;
  const QByteArray m_photo = randomBytes(700 * 1024 + 13, 1);
  ClientApp::Options m_options;
  QList<int> m_exits;
};

TEST_F(JourneyTest, TheReadmesRoadFromSignInToTheNextStart) {
  const QByteArray picked = randomBytes(5 * 1024 * 1024 + 77, 2);  // more than one upload chunk
  writeFile(m_box.home() + QStringLiteral("/to-upload/picked.bin"), picked);
  {
    ClientApp client(m_options);
    ShellWindow *first = client.start();
    ASSERT_NE(first, nullptr);

    // Local-mode sign-in through the sheet, with the address, user and password the demo prints.
    auto *screen = first->findChild<SignInScreen *>();
    ASSERT_NE(screen, nullptr);
    screen->localBtn->click();
    auto *sheet = waitFor<LocalModeLoginSheet>([](LocalModeLoginSheet *) { return true; });
    ASSERT_NE(sheet, nullptr) << "the local-mode sheet";
    QTest::keyClicks(sheet->IPTextLabel, address());
    QTest::keyClicks(sheet->nameLabel, QStringLiteral("admin"));
    QTest::keyClicks(sheet->passLabel, QStringLiteral("demo-pass"));
    sheet->loginBtn->click();

    // The home window lists the device: the demo folder is there.
    SpaceScreen *space = listingWith(client, QStringLiteral("demo"));
    ASSERT_NE(space, nullptr) << "a non-empty listing of the device";
    EXPECT_TRUE(m_exits.isEmpty()) << "the sign-in window's close on the way home quits nothing";
    testkit::saveScreenshot(home(client), QStringLiteral("journey-1-signed-in"));
    space->viewModel()->enterFolderWithFileInfo(
        *space->viewModel()->rows().fileInfo(rowNamed(space, "demo")));
    ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(space, "readme.txt") >= 0; }, kWaitMs));
    EXPECT_GE(rowNamed(space, "photo.bin"), 0);
    EXPECT_GE(rowNamed(space, "many"), 0);

    // The 450-entry folder, paged to its end: every name once, in order.
    space->viewModel()->enterFolderWithFileInfo(
        *space->viewModel()->rows().fileInfo(rowNamed(space, "many")));
    ASSERT_TRUE(testkit::waitUntil([&] { return space->itemModel()->rowCount() == 200; }, kWaitMs));
    QScrollBar *bar = space->tableView()->verticalScrollBar();
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          bar->setValue(bar->maximum());
          return space->itemModel()->rowCount() >= 450;
        },
        kWaitMs));
    QStringList expected;
    for (int i = 0; i < 450; ++i) expected << QStringLiteral("entry %1.txt").arg(i, 3, 10, QChar('0'));
    EXPECT_EQ(names(space), expected);
    testkit::saveScreenshot(home(client), QStringLiteral("journey-2-paged"));
    space->viewModel()->goBack();
    ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(space, "readme.txt") >= 0; }, kWaitMs));

    // Rename through the context menu.
    contextMenu(space, QStringLiteral("readme.txt"), QStringLiteral("重命名"));
    auto *panel = waitFor<FieldPanel>([](FieldPanel *) { return true; });
    ASSERT_NE(panel, nullptr) << "the rename sheet";
    EXPECT_EQ(panel->activeField()->text(), QStringLiteral("readme.txt"));
    panel->activeField()->setText(QStringLiteral("说明.txt"));
    panel->okBtn->click();
    ASSERT_TRUE(
        testkit::waitUntil([&] { return rowNamed(space, QStringLiteral("说明.txt")) >= 0; }, kWaitMs));
    EXPECT_TRUE(QFile::exists(m_config.root + QStringLiteral("/demo/说明.txt")));
    EXPECT_FALSE(QFile::exists(m_config.root + QStringLiteral("/demo/readme.txt")));

    // Upload through the picker into the folder shown, byte for byte.
    space->viewModel()->uploadFile();
    auto *picker = waitFor<LocalItemsDialog>([](LocalItemsDialog *) { return true; });
    ASSERT_NE(picker, nullptr) << "the upload picker";
    const QString folder = m_box.home() + QStringLiteral("/to-upload");
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          const QModelIndex index = picker->model()->index(folder);
          if (picker->model()->canFetchMore(index)) picker->model()->fetchMore(index);
          return picker->model()->rowCount(index) >= 1;
        },
        kWaitMs));
    picker->selectPaths({folder + QStringLiteral("/picked.bin")});
    picker->accept();
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return readFile(m_config.root + QStringLiteral("/demo/picked.bin")) == picked; }, kWaitMs))
        << "the upload arrives byte for byte";
    ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(space, "picked.bin") >= 0; }, kWaitMs))
        << "the finished upload shows in the folder it went to, without ⟳";

    // Download through the context menu, byte for byte.
    contextMenu(space, QStringLiteral("photo.bin"), QStringLiteral("下载"));
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return readFile(m_downloads + QStringLiteral("/photo.bin")) == m_photo; }, kWaitMs))
        << "the download arrives byte for byte";
    testkit::saveScreenshot(home(client), QStringLiteral("journey-3-transferred"));

    // The device restarts (a firmware upgrade, a power cut) and forgets the
    // session. One ⟳ meets the expired session: the client signs in again
    // with the kept credentials, and the listing, which waited for it, goes
    // once more and shows the folder afresh.
    const QString before = DRVGlobalInfo::getGlobalUserInfo()->session().value_or(QString());
    startDevice();
    writeFile(m_config.root + QStringLiteral("/demo/after-restart.txt"), "new\n");
    space->viewModel()->refresh();
    ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(space, "after-restart.txt") >= 0; }, kWaitMs))
        << "one ⟳ lists after the restart";
    const auto renewed = DRVGlobalInfo::getGlobalUserInfo();
    EXPECT_TRUE(renewed && renewed->loginStat() == 2 && renewed->session().value_or(before) != before)
        << "signed in again";
    EXPECT_TRUE(home(client)) << "still at home";

    // The settings window from its entry in the account menu.
    auto *controller = home(client)->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    controller->avatarButton()->click();
    auto *menu = qobject_cast<AccountMenuPopover *>(controller->lastMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(testkit::waitUntil([&] { return menu->diskUsageLabel()->text() != "0/0"; }, kWaitMs))
        << "the storage figure of the device after its restart";
    testkit::saveScreenshot(menu, QStringLiteral("journey-4-account-menu"));
    QTest::mouseClick(menu->itemButton(AccountMenu::Settings), Qt::LeftButton);
    auto *settings = waitFor<SettingAppAndSysWindow>([](SettingAppAndSysWindow *) { return true; });
    ASSERT_NE(settings, nullptr) << "the settings window";
    auto *settingsScreen = settings->findChild<SettingAppAndSysScreen *>();
    ASSERT_NE(settingsScreen, nullptr);
    ASSERT_TRUE(testkit::waitUntil([&] { return !settingsScreen->snLabel->text().isEmpty(); }, kWaitMs))
        << "the settings window shows the device";
    testkit::spin(50);
    testkit::saveScreenshot(settings, QStringLiteral("journey-5-settings"));
    settings->close();

    // Quit with Ctrl+Q.
    QTest::keyClick(space->tableView(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(m_exits, QList<int>{0}) << "Ctrl+Q quits";
  }
  // A new run of the client: nothing of the first is left in the process.
  DRVMessagePushManager::cancelCurrentTask();
  DRVNetworkManager::resetForTesting();
  DRVGlobalInfo::reset();
  {
    ClientApp client(m_options);
    client.start();
    SpaceScreen *space = listingWith(client, QStringLiteral("demo"));
    ASSERT_NE(space, nullptr) << "the automatic sign-in reaches the same listing";
    EXPECT_EQ(m_exits, QList<int>{0}) << "only the first run's Ctrl+Q quit";
    EXPECT_EQ(names(space), (QStringList{QStringLiteral("demo")}));
    space->viewModel()->enterFolderWithFileInfo(
        *space->viewModel()->rows().fileInfo(rowNamed(space, "demo")));
    ASSERT_TRUE(
        testkit::waitUntil([&] { return rowNamed(space, QStringLiteral("说明.txt")) >= 0; }, kWaitMs));
    EXPECT_GE(rowNamed(space, "picked.bin"), 0);
    testkit::saveScreenshot(home(client), QStringLiteral("journey-6-signed-in-again"));
  }
}

TEST_F(JourneyTest, ARestartedDeviceGetsAHandfulOfRenewalsAndNoneAfterSignOut) {
  qint64 now = 1'800'000'000;
  ServerClock::setSource([&now] { return now; });
  ClientApp client(m_options);
  client.start();
  auto *screen = client.registry().controller(WindowSlot::SignIn)
                     ? qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn))
                           ->findChild<SignInScreen *>()
                     : nullptr;
  ASSERT_NE(screen, nullptr);
  screen->localBtn->click();
  auto *sheet = waitFor<LocalModeLoginSheet>([](LocalModeLoginSheet *) { return true; });
  ASSERT_NE(sheet, nullptr);
  QTest::keyClicks(sheet->IPTextLabel, address());
  QTest::keyClicks(sheet->nameLabel, QStringLiteral("admin"));
  QTest::keyClicks(sheet->passLabel, QStringLiteral("demo-pass"));
  sheet->loginBtn->click();
  SpaceScreen *space = listingWith(client, QStringLiteral("demo"));
  ASSERT_NE(space, nullptr);

  // The device restarts and forgets every session.
  startDevice();
  m_device->clearRequests();
  const auto count = [this](const char *path) {
    int n = 0;
    for (const demo::DemoRequest &r : m_device->requests()) n += r.path == QLatin1String(path);
    return n;
  };
  // 30 s on the keeper's clock, the screen asking the device every second.
  for (int second = 0; second < 30; ++second) {
    now += 1;
    space->viewModel()->refresh();
    testkit::spin(30);
  }
  ASSERT_TRUE(testkit::waitUntil([&] { return count("/drvapi/v1/auth") >= 1; }, kWaitMs))
      << "the keeper tried";
  testkit::spin(200);
  std::printf("renewal requests over 30 s after the device restarted: %d\n", count("/drvapi/v1/auth"));
  EXPECT_LE(count("/drvapi/v1/auth"), 5) << "a handful, not hundreds";

  // The user signs out through the account menu.
  auto *controller = home(client)->findChild<HomeController *>();
  ASSERT_NE(controller, nullptr);
  controller->avatarButton()->click();
  auto *menu = qobject_cast<AccountMenuPopover *>(controller->lastMenu());
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu->itemButton(AccountMenu::LogOut), Qt::LeftButton);
  auto *question =
      waitFor<NotifyPanel>([](NotifyPanel *p) { return p->messageLabel->text().contains("中断"); });
  ASSERT_NE(question, nullptr);
  question->okBtn->click();
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        auto *signIn = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn));
        return signIn && signIn->isVisible();
      },
      kWaitMs));
  m_device->clearRequests();
  // Whatever of the session still asks the device hears "expired": nothing renews.
  const auto facade = DRVNetworkManager::getNetworkManagerHandler();
  for (int second = 0; second < 30; ++second) {
    now += 1;
    if (facade && facade->fileManagerHandler())
      facade->fileManagerHandler()->doFetcherFileListWithPathArray({QStringLiteral("/")}, 0, 200,
                                                                   [](auto, auto) {});
    testkit::spin(30);
  }
  EXPECT_EQ(count("/drvapi/v1/auth"), 0) << "no renewal after sign-out";
  EXPECT_EQ(count("/drvapi/event/sub"), 0) << "no event stream after sign-out";
}

TEST_F(JourneyTest, ARestartOfSeveralMinutesEndsWithTheSessionBackAndOneRefreshLists) {
  qint64 now = 1'800'000'000;
  ServerClock::setSource([&now] { return now; });
  // The keeper's tries wait on the test's clock.
  std::vector<std::pair<qint64, std::function<void()>>> timers;
  NetworkRefreshToken::shareMonitor()->setRetryTimer([&](qint64 seconds, std::function<void()> fire) {
    timers.push_back({now + seconds, std::move(fire)});
  });
  ClientApp client(m_options);
  client.start();
  SpaceScreen *space = signInThroughTheSheet(client);
  ASSERT_NE(space, nullptr);
  const QString before = DRVGlobalInfo::getGlobalUserInfo()->session().value_or(QString());
  const auto sessionBack = [&] {
    const auto record = DRVGlobalInfo::getGlobalUserInfo();
    return record && record->loginStat() == 2 && record->session().value_or(before) != before;
  };

  // The device restarts after a firmware upgrade: its file API is up and has
  // forgotten every session (-40001), its sign-in does not answer for five
  // minutes (a server error without a body of its own, as a device that is
  // still starting gives).
  startDevice();
  writeFile(m_config.root + QStringLiteral("/after-restart.txt"), "new\n");
  demo::DemoFault starting;
  starting.httpStatus = 502;
  m_device->setFault(QStringLiteral("/drvapi/v1/auth"), starting);
  m_device->clearRequests();
  // Whatever of the home window asks the device next meets the expired session.
  const auto facade = DRVNetworkManager::getNetworkManagerHandler();
  ASSERT_TRUE(facade && facade->fileManagerHandler());
  facade->fileManagerHandler()->doFetcherFileListWithPathArray({QStringLiteral("/")}, 0, 200,
                                                               [](auto, auto) {});
  ASSERT_TRUE(testkit::waitUntil([&] { return !timers.empty(); }, kWaitMs))
      << "the first try went unanswered";

  int tries = 1;
  constexpr int kSilentSeconds = 300;
  for (int second = 1; second <= kSilentSeconds + 120 && !sessionBack(); ++second) {
    now += 1;
    if (second == kSilentSeconds) m_device->clearFaults();  // the device answers at last
    for (auto due = std::find_if(timers.begin(), timers.end(), [&](const auto &t) { return t.first <= now; });
         due != timers.end();
         due = std::find_if(timers.begin(), timers.end(), [&](const auto &t) { return t.first <= now; })) {
      const std::function<void()> fire = std::move(due->second);
      timers.erase(due);
      const size_t pending = timers.size();
      ++tries;
      fire();
      testkit::waitUntil([&] { return timers.size() > pending || sessionBack(); }, 5000);
    }
  }
  ASSERT_TRUE(sessionBack()) << "the session came back when the device answered";
  std::printf("sign-ins again over a restart of %d s: %d\n", kSilentSeconds, tries);
  EXPECT_GT(tries, 4) << "never given up while the device was silent";
  EXPECT_LT(tries, 20) << "a growing pause between the tries";
  EXPECT_TRUE(home(client)) << "still at home";

  // One ⟳ lists.
  space->viewModel()->refresh();
  ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(space, "after-restart.txt") >= 0; }, kWaitMs))
      << "one ⟳ lists after the restart";
}

TEST_F(JourneyTest, ThreeMinutesAwayThenOneRefreshListsAndTheUpgradeShowsItsProgress) {
  restartwalk::SteppedClock clock;
  m_config.options[QStringLiteral("upgrade_needup")] = QStringLiteral("on");
  m_config.options[QStringLiteral("upgrade_events")] = QStringLiteral("manual");  // the walk pushes them
  startDevice();
  ClientApp client(m_options);
  client.start();
  ASSERT_NE(signInThroughTheSheet(client), nullptr);
  const restartwalk::Device device{
      .stop =
          [this] {
            m_config.port = m_device->port();
            m_device.reset();
          },
      .start = [this] { startDevice(); },
      .addFile = [this](const QString &name) { writeFile(m_config.root + QLatin1Char('/') + name, "new\n"); },
      .eventStreams = [this] { return m_device ? m_device->eventSubscriberCount() : 0; },
      .pushEvent = [this](const QJsonObject &event) { m_device->pushEvent(event); },
  };
  ASSERT_NO_FATAL_FAILURE(restartwalk::walk(client, clock, device));
  EXPECT_TRUE(home(client)) << "still at home";
}

TEST_F(JourneyTest, TheKeptPasswordGoesOnlyToTheSessionsDevice) {
  ClientApp client(m_options);
  client.start();
  SpaceScreen *space = signInThroughTheSheet(client);
  ASSERT_NE(space, nullptr);

  // Another machine takes the device's address: a demo device of another
  // serial on the same port, which would take the same password.
  m_config.options[QStringLiteral("serial")] = QStringLiteral("DEMO0000000002");
  startDevice();
  m_device->clearRequests();
  space->viewModel()->refresh();
  auto *notice = waitFor<NotifyPanel>(
      [](NotifyPanel *p) { return p->messageLabel->text() == NetworkRefreshToken::kOtherDeviceMessage; });
  ASSERT_NE(notice, nullptr) << "the sign-in window says the device at the address is another one";
  EXPECT_TRUE(signInWindowShown(client));
  EXPECT_TRUE(m_device->calls().contains(QStringLiteral("sn"))) << "it was asked who it is";
  EXPECT_FALSE(m_device->calls().contains(QStringLiteral("login"))) << "the password never went to it";
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->loginStat(), 0);
  EXPECT_FALSE(record->marvekUserMM()) << "the ended session keeps no password";
}

}  // namespace
