// The composition root in-process, and the built client as a user starts it.
#include "app/AppController.h"
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"
#include "app/SignInFlow.h"
#include "common/AppIdentity.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "db/DBManager.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/transfer/download/ResumableDownLoadTool.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/server/ServerClock.h"
#include "network/token/NetworkRefreshToken.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/signin/SignInViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/signin/SignInScreen.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace {

class ClientAppTest : public ClientAppFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClientAppFixture::SetUp());
    // The sign-in window asks for a QR code at once: never beyond loopback.
    DRVUserDefault::setStoreFile(options.settingsFile);
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), QStringLiteral("https://127.0.0.1:9"));
  }
  // The home window a device sign-in would open.
  static ShellWindow *openHome(ClientApp &client) {
    auto *home = new HomeWindow(&client.registry());
    home->bringToFront();
    return home;
  }
};

// Qt's own dialogs (the folder chooser, the standard buttons) speak Chinese
// like the rest of the client, while it runs.
TEST_F(ClientAppTest, QtsOwnDialogsSpeakChinese) {
  {
    ClientApp client(options);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QFileDialog chooser(nullptr, QStringLiteral("选择文件夹"), dir.path());
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.show();
    QStringList texts;
    for (const QLabel *label : chooser.findChildren<QLabel *>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("查找范围："))) << texts.join(u'|').toStdString();
    testkit::saveScreenshot(&chooser, QStringLiteral("folder-chooser-zh"));
  }
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"))
      << "the client's translations go with it";
}

// The transport reports the end of each download to the resume history: a
// failed one leaves an entry under its path (never its session), a later
// success takes it away. Nothing is fed once the client is gone.
TEST_F(ClientAppTest, TheResumeHistoryHearsOfEveryDownloadsEnd) {
  testkit::FakeHttpServer device;
  device.route("GET", QStringLiteral("/drvapi/file/download"), testkit::Reply::empty(500));
  const QString url =
      device.baseUrl() + QStringLiteral("/drvapi/file/download?path=%2Fdocs%2Fa.txt&session=S1");
  const QString key = ResumableDownLoadTool::getDownloadHistoryKey(url + QStringLiteral("&action=open"));
  auto download = [&] {
    testkit::Completion<std::optional<QByteArray>, std::optional<QUrl>, std::optional<TransportError>> done;
    NetworkStreamController::initURLForSmallDownloadSession()->startSmallDownloadFile(
        dir.filePath(QStringLiteral("a.txt")), url, {},
        [&done](std::optional<QByteArray> data, std::optional<QUrl> file,
                std::optional<TransportError> error) {
          done.callback()(std::move(data), std::move(file), std::move(error));
        });
    EXPECT_TRUE(done.wait(10000));
  };
  const auto history = [] { return ResumableDownLoadTool::sharedTool()->downLoadHistoryDictionary(); };
  ResumableDownLoadTool::sharedTool()->cancelTaskWithUrl(url);
  {
    ClientApp client(options);
    download();
    EXPECT_TRUE(history().contains(key)) << key.toStdString();
    EXPECT_FALSE(key.contains(QStringLiteral("S1")));
    device.route("GET", QStringLiteral("/drvapi/file/download"), testkit::Reply::text("hello"));
    download();
    EXPECT_FALSE(history().contains(key));
  }
  device.route("GET", QStringLiteral("/drvapi/file/download"), testkit::Reply::empty(500));
  download();
  EXPECT_FALSE(history().contains(key)) << "the client's observer went with it";
}

TEST_F(ClientAppTest, WiresTheServicesAndUnwiresThemInReverse) {
  std::weak_ptr<DRVNetworkManager> facade;
  {
    ClientApp client(options);
    facade = DRVNetworkManager::createNetworkManagerHandler();
    EXPECT_EQ(SecretStore::shared(), secrets);
    EXPECT_EQ(TokenRefresher::shared(), NetworkRefreshToken::shareMonitor());
    ShellWindow *first = client.start();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("Main")) << "the sign-in window comes first";
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(client.registry().controller(WindowSlot::SignIn), first);
    ASSERT_NE(first->findChild<SignInScreen *>(), nullptr);
    EXPECT_EQ(client.start(), first) << "a second start reuses the registered window";
    first->close();
    EXPECT_FALSE(client.signIn().model()->isPolling()) << "the poll ends with the window";
    client.showSignInWindow();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->findChildren<SignInScreen *>().size(), 1) << "one fresh screen";
    testkit::saveScreenshot(first, QStringLiteral("SignInWindow"));
  }
  EXPECT_EQ(TokenRefresher::shared(), nullptr);
  EXPECT_NE(SecretStore::shared(), secrets) << "back to the keychain default";
  EXPECT_TRUE(AppController::applicationWindows().isEmpty()) << "every window went with the registry";
  // The signed-in device's transfer queues went with the client, not at the
  // end of the process.
  EXPECT_EQ(DRVNetworkManager::getNetworkManagerHandler(), nullptr);
  EXPECT_TRUE(facade.expired());
}

// A second start with the home window minimised brings it back: restored,
// in front and with the focus (offscreen, the window state says so).
TEST_F(ClientAppTest, ASecondStartRestoresAMinimisedWindowAndGivesItTheFocus) {
  ClientApp client(options);
  client.start()->close();
  ShellWindow *home = openHome(client);
  home->showMaximized();
  home->showMinimized();
  ASSERT_TRUE(home->isMinimized());
  client.controller().reopen();
  EXPECT_FALSE(home->isMinimized());
  EXPECT_TRUE(home->isVisible());
  EXPECT_TRUE(home->isMaximized()) << "restored as it was";
  EXPECT_TRUE(home->isActiveWindow() || home->windowState().testFlag(Qt::WindowActive));
}

TEST_F(ClientAppTest, ReopenBringsBackTheWindowOfTheSession) {
  ClientApp client(options);
  client.start()->close();
  ShellWindow *home = openHome(client);
  client.registry().showDeviceList();
  auto *list = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::DeviceList));
  ASSERT_NE(list, nullptr);
  home->close();
  list->close();
  client.controller().reopen();
  EXPECT_TRUE(home->isVisible()) << "the entered-device flag picks the home window";
  home->close();
  DRVGlobalInfo::setIsEnterDev(false);
  DRVGlobalInfo::setIsNotBindVC(true);
  client.controller().reopen();
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(home->isVisible());
}

TEST_F(ClientAppTest, TheTokenKeepersSignOutGoesThroughTheShell) {
  ClientApp client(options);
  client.start()->close();
  ShellWindow *home = openHome(client);
  NetworkRefreshToken::shareMonitor()->reLogin();
  NotifyPanel *sheet = nullptr;
  ASSERT_TRUE(testkit::waitUntil([&] { return (sheet = home->findChild<NotifyPanel *>()) != nullptr; }));
  EXPECT_EQ(sheet->titleLabel->text(), NetworkRefreshToken::kReLoginTitle);
  EXPECT_TRUE(sheet->cancelBtn->isHidden()) << "its only button signs out";
  EXPECT_FALSE(home->titleButtonsShown());
  sheet->okBtn->click();
  auto *signIn = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn));
  ASSERT_TRUE(testkit::waitUntil([&] {
    signIn = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn));
    return signIn && signIn->isVisible();
  }));
  EXPECT_FALSE(home->isVisible());
  EXPECT_FALSE(DRVGlobalInfo::getIsEnterDev());
  EXPECT_TRUE(home->titleButtonsShown());
}

// An account server that gives a new QR code at each ask (and counts them)
// and whose codes wait for their scan, with the server's clock held still.
struct CodeCenter {
  static constexpr qint64 kNow = 1'800'000'000;
  std::atomic<int> codes{0};  // outlives the server that counts into it
  testkit::FakeHttpServer server;
  CodeCenter() {
    server.route("POST", QStringLiteral("/drvserver/api/v1/auth/gen/code"),
                 [this](const testkit::RecordedRequest &) {
                   return testkit::Reply::json(
                       QStringLiteral(R"({"result":true,"data":{"code":"code-%1"}})").arg(++codes).toUtf8());
                 });
    server.route("GET", QStringLiteral("/drvserver/api/v1/auth/code"),
                 testkit::Reply::json(QByteArray(R"({"result":true,"data":{"state":0}})")));
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), server.baseUrl());
    ServerClock::setSource([] { return kNow; });
  }
  ~CodeCenter() { ServerClock::setSource(nullptr); }
  // One code was asked for since `before`, and the window shows it.
  void expectOneCodeShown(const SignInViewModel &model, int before) const {
    EXPECT_EQ(codes.load(), before + 1) << "one code asked for";
    EXPECT_EQ(model.codeState(), SignInViewModel::CodeState::Waiting) << "a code is shown, not a failure";
    EXPECT_EQ(model.authCode(), QStringLiteral("code-%1").arg(codes.load())) << "the answer was not dropped";
  }
};

// The sign-in window's model once the window is shown with a code or its
// failed state in the QR box; null if 30 s pass with the box empty.
SignInViewModel *shownCode(ClientApp &client) {
  SignInViewModel *model = nullptr;
  testkit::waitUntil(
      [&] {
        auto *window = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn));
        model = window && window->isVisible() ? client.signIn().model() : nullptr;
        return model && model->codeState() != SignInViewModel::CodeState::None;
      },
      30000);
  return model && model->codeState() != SignInViewModel::CodeState::None ? model : nullptr;
}

// The -47003 road: a renewal that falls due on the stepped clock is refused
// because the authorisation expired; the sheet's only button signs out, and
// the sign-in window shows the QR code the account server gave for it (the
// sign-out ends the session once, before the window asks, so the code's
// answer is not dropped as one of an ended session).
TEST_F(ClientAppTest, ASignOutForAnExpiredAuthorisationShowsTheNextQrCode) {
  CodeCenter center;
  auto &codes = center.codes;
  center.server.route("POST", QStringLiteral("/drvserver/api/v1/user/refresh/token"),
                      testkit::Reply::json(QByteArray(
                          R"({"result":false,"error":{"code":-47003,"msg":"授权过期，请重新授权登录"}})")));
  constexpr qint64 kNow = CodeCenter::kNow;

  ClientApp client(options);
  client.start()->close();
  ShellWindow *home = openHome(client);
  // An account session whose token has 200 s left: the renewal is due.
  UserInfo user;
  user.setLoginStat(2);
  user.setLoginMode(0);
  user.setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
  user.setSession(QStringLiteral("device-session"));
  user.setAccess_token(QStringLiteral("account-token"));
  user.setRefresh_token(QStringLiteral("refresh-token"));
  user.setLastRefreshTokenTime(kNow - 7000);
  user.setAccessTokenExpiredTime(7200);
  DRVGlobalInfo::setGlobalUserInfo(user);
  NetworkRefreshToken::shareMonitor()->doRefreshToken();

  NotifyPanel *sheet = nullptr;
  ASSERT_TRUE(
      testkit::waitUntil([&] { return (sheet = home->findChild<NotifyPanel *>()) != nullptr; }, 30000))
      << "the renewal was refused with -47003: "
      << center.server.requestsTo(QStringLiteral("/drvserver/api/v1/user/refresh/token")).size();
  EXPECT_EQ(sheet->messageLabel->text(), NetworkRefreshToken::kReLoginMessage);
  const int codesBefore = codes.load();
  sheet->okBtn->click();
  SignInViewModel *model = shownCode(client);
  ASSERT_NE(model, nullptr) << "the QR box stayed empty";
  center.expectOneCodeShown(*model, codesBefore);
  EXPECT_FALSE(model->qrImage().isNull());
  EXPECT_TRUE(model->isPolling());
  testkit::saveScreenshot(qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn)),
                          QStringLiteral("SignInAfterExpiredAuthorisation"));
}

// The local-mode road of the same end: a local session due for renewal
// with no password kept to sign in again is lost; the sign-in window that
// says so shows the QR code the account server gave for it, not an empty
// box.
TEST_F(ClientAppTest, ALostLocalSessionShowsTheNextQrCode) {
  CodeCenter center;
  auto &codes = center.codes;
  constexpr qint64 kNow = CodeCenter::kNow;

  ClientApp client(options);
  client.start()->close();
  openHome(client);
  UserInfo user;
  user.setLoginStat(2);
  user.setLoginMode(1);
  user.setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
  user.setSession(QStringLiteral("local-session"));
  user.setRefresh_token(QStringLiteral("local-refresh"));
  user.setLastRefreshTokenTime(kNow);
  user.setAccessTokenExpiredTime(0);
  DRVGlobalInfo::setGlobalUserInfo(user);
  // The start's own sign-in window asked for a code too.
  ASSERT_TRUE(testkit::waitUntil([&] { return codes.load() == 1; }, 30000));
  const int codesBefore = codes.load();
  NetworkRefreshToken::shareMonitor()->doRefreshToken();

  SignInViewModel *model = shownCode(client);
  ASSERT_NE(model, nullptr) << "the QR box stayed empty";
  auto *notice =
      qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn))->findChild<NotifyPanel *>();
  ASSERT_NE(notice, nullptr) << "the window says why";
  EXPECT_TRUE(notice->messageLabel->text().startsWith(NetworkRefreshToken::kSessionLostMessage));
  center.expectOneCodeShown(*model, codesBefore);
  EXPECT_TRUE(model->isPolling());
}

// A transfer store found damaged at start is salvaged, and the user is told
// once, on a sheet, what was kept.
TEST_F(ClientAppTest, ADamagedTransferStoreIsToldOnce) {
  QTemporaryDir data;
  ScopedDataHome dataHome(data.path());
  const QString store = TransferEngine::defaultDatabasePath();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
  {
    QFile damaged(store);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, 'x'));
  }
  ClientApp client(options);
  ShellWindow *first = client.start();
  NotifyPanel *sheet = nullptr;
  ASSERT_TRUE(
      testkit::waitUntil([&] { return (sheet = first->findChild<NotifyPanel *>()) != nullptr; }, 30000));
  EXPECT_EQ(sheet->titleLabel->text(), QStringLiteral("传输记录"));
  EXPECT_EQ(sheet->messageLabel->text(),
            QStringLiteral("传输记录文件已损坏，已保留仍可读取的记录（0 个任务），其余记录无法恢复。"));
  EXPECT_TRUE(sheet->cancelBtn->isHidden());
  testkit::saveScreenshot(sheet, QStringLiteral("TransferStoreDamaged"));
  sheet->okBtn->click();
  testkit::spin(100);
  EXPECT_EQ(first->findChildren<NotifyPanel *>().size(), 0) << "told once";
  EXPECT_TRUE(QFileInfo::exists(store + QStringLiteral(".bad")));
}

// What the demo run gives the client's process through its environment:
// usable values are taken for the process, others are left out.
// What the user reads of a salvage: a salvage that stopped at its limits
// says so and how many records it did not read (they are read at the next
// start), never that they cannot be recovered; the later start's round says
// what it added; tasks made again from their files' records and files'
// records lost are counted.
TEST(ClientAppStoreDamageTest, TheTextTellsAStoppedSalvageFromALoss) {
  const auto damage = [](qint64 tasks, qint64 runs, bool cutShort, qint64 unread, bool resumed) {
    StoreDamage d;
    d.keptTasks = tasks;
    d.unreadableRuns = runs;
    d.cutShort = cutShort;
    d.unreadRows = unread;
    d.resumed = resumed;
    return d;
  };
  // What the salvage found besides: tasks made again from their files'
  // records, and files' records lost.
  const auto withFound = [](StoreDamage d, qint64 rebuilt, qint64 lost, bool atLeast) {
    d.rebuiltTasks = rebuilt;
    d.lostFiles = lost;
    d.lostFilesAtLeast = atLeast;
    return d;
  };
  const struct {
    const char *name;
    StoreDamage damage;
    const char *text;
  } cases[] = {
      {"all kept", damage(5, 0, false, 0, false), "传输记录文件已损坏，已修复，所有记录均已保留。"},
      {"some lost", damage(5, 2, false, 0, false),
       "传输记录文件已损坏，已保留仍可读取的记录（5 个任务），其余记录无法恢复。"},
      {"stopped", damage(5, 1, true, 120, false),
       "传输记录文件已损坏，已保留仍可读取的记录（5 个任务），恢复已停止，120 "
       "条记录未读取，下次启动时继续读取。"},
      {"a later start, all read", damage(7, 0, false, 0, true),
       "上次未读取的传输记录已继续读取（又保留了 7 个任务）。"},
      {"a later start, some lost", damage(7, 1, false, 0, true),
       "上次未读取的传输记录已继续读取（又保留了 7 个任务），其余记录无法恢复。"},
      {"a later start, stopped again", damage(7, 1, true, 30, true),
       "上次未读取的传输记录已继续读取（又保留了 7 个任务），恢复已停止，30 "
       "条记录未读取，下次启动时继续读取。"},
      {"tasks rebuilt, files lost", withFound(damage(48, 1, false, 0, false), 12, 3, false),
       "传输记录文件已损坏，已保留仍可读取的记录（48 个任务），另按文件记录重建了 12 "
       "个任务（列为失败，重试即可继续传输），3 个文件的传输记录已丢失，其余记录无法恢复。"},
      {"files lost of a count not known", withFound(damage(2, 1, false, 0, false), 0, 1, true),
       "传输记录文件已损坏，已保留仍可读取的记录（2 个任务），至少 1 "
       "个文件的传输记录已丢失，其余记录无法恢复。"},
      {"a later start rebuilds", withFound(damage(0, 0, false, 0, true), 2, 0, false),
       "上次未读取的传输记录已继续读取（又保留了 0 个任务），另按文件记录重建了 2 "
       "个任务（列为失败，重试即可继续传输）。"},
      {"rows an earlier salvage left",
       [] {
         StoreDamage d;
         d.leftByEarlierSalvage = true;
         d.rebuiltTasks = 3;
         d.lostFiles = 1;
         return d;
       }(),
       "早先修复传输记录文件时有任务记录未能保留，另按文件记录重建了 3 "
       "个任务（列为失败，重试即可继续传输），1 个文件的传输记录已丢失。"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClientApp::storeDamageText(c.damage), QString::fromUtf8(c.text));
  }
}

TEST(ClientAppOptionsTest, TheEnvironmentGivesTheProcessOnlyUsableValues) {
  const char *const names[] = {"MARVEK_ACCOUNT_SERVER", "MARVEK_NO_AUTOMATIC_SIGN_IN", "MARVEK_TUNNEL_CONFIG",
                               "MARVEK_TUNNEL_DEVICE_PORT"};
  struct Case {
    std::vector<const char *> values;  // in the order of names; null: unset
    QString centerIP;
    bool automaticSignIn;
    QString tunnelConfig;
    quint16 devicePort;
  };
  const Case cases[] = {
      {{nullptr, nullptr, nullptr, nullptr}, {}, true, {}, 0},
      {{"http://127.0.0.1:4100", "1", "/run/demo/client.cfg", "8123"},
       QStringLiteral("http://127.0.0.1:4100"),
       false,
       QStringLiteral("/run/demo/client.cfg"),
       8123},
      {{"ftp://127.0.0.1", "yes", "client.cfg", "0"}, {}, true, {}, 0},
      {{"http://127.0.0.1:4100/path", "0", "", "65536"}, {}, true, {}, 0},
      {{"127.0.0.1:4100", nullptr, nullptr, "80x"}, {}, true, {}, 0},
  };
  for (const Case &c : cases) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (c.values[i])
        qputenv(names[i], c.values[i]);
      else
        qunsetenv(names[i]);
    }
    SCOPED_TRACE(std::string(c.values[0] ? c.values[0] : "-") + " " + (c.values[3] ? c.values[3] : "-"));
    ClientApp::Options options;
    options.readEnvironment();
    EXPECT_EQ(options.centerIP, c.centerIP);
    EXPECT_EQ(options.automaticSignIn, c.automaticSignIn);
    EXPECT_EQ(options.tunnelForProcess.configFile, c.tunnelConfig);
    EXPECT_EQ(options.tunnelForProcess.devicePort, c.devicePort);
  }
  for (const char *name : names) qunsetenv(name);
}

TEST(AppControllerTest, WithNoWindowAtAllTheProcessEnds) {
  WindowRegistryCore registry;
  QList<int> exits;
  AppController controller(registry, [&](int status) { exits << status; });
  ASSERT_TRUE(AppController::applicationWindows().isEmpty());
  controller.reopen();
  EXPECT_EQ(exits, QList<int>{0});
  controller.openUrls({QStringLiteral("marvektuvelink://baidu_netdisk?code=abc"), QStringLiteral("other")});
  EXPECT_EQ(exits, QList<int>{0}) << "URLs change nothing";
}

TEST(ClientDesktopEntryTest, RegistersTheUrlScheme) {
  QFile entry(QStringLiteral(DESKTOP_FILE_PATH));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("\nMimeType=x-scheme-handler/marvektuvelink;\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=marvek-client %u\n")));
}

// The built executable, started as a user would on a machine without a display.
class ClientExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MARVEK_SCREENSHOT_DIR"), testkit::screenshotDir() + QStringLiteral("/client"));
    // The client's account server on loopback: its sign-in window asks for a QR code at once.
    DRVUserDefault::setStoreFile(home.filePath(QStringLiteral(".config/")) + AppIdentity::bundleIdentifier() +
                                 QStringLiteral(".conf"));
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), QStringLiteral("https://127.0.0.1:9"));
    DRVUserDefault::setStoreFile(QString());
  }
  QProcess *start(const QStringList &args) {
    auto *p = new QProcess;
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(CLIENT_PATH), args);
    return p;
  }
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(ClientExecutableTest, StartsShowsItsFirstWindowHandsOverAndQuitsOnSigterm) {
  std::unique_ptr<QProcess> client(start({}));
  QByteArray out;
  const auto readUntil = [&](const QByteArray &needle) {
    return testkit::waitUntil(
               [&] {
                 out += client->readAllStandardOutput();
                 return out.contains(needle) || client->state() == QProcess::NotRunning;
               },
               30000) &&
           out.contains(needle);
  };
  ASSERT_TRUE(readUntil("first window: Main saved"))
      << out.toStdString() << client->readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(testkit::screenshotDir() + QStringLiteral("/client/first-window.png")));

  std::unique_ptr<QProcess> second(start({QStringLiteral("marvektuvelink://baidu_netdisk?code=1")}));
  ASSERT_TRUE(second->waitForFinished(30000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(readUntil("打开应用:true")) << "the first client ran the reopen rule";
  EXPECT_EQ(client->state(), QProcess::Running);

  client->terminate();  // SIGTERM
  ASSERT_TRUE(client->waitForFinished(30000));
  EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client->exitCode(), 0);
  // The log is in the application's data folder, never among the downloads.
  QFile log(home.filePath(QStringLiteral(".local/share/") + AppIdentity::bundleIdentifier() +
                          QStringLiteral("/log.txt")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "logging is on by default";
  EXPECT_TRUE(log.readAll().contains("begin launcher app"));
  EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("Documents/Marvek家庭存储/download/log.txt"))));
}

}  // namespace
