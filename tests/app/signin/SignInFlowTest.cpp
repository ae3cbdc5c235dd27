// The sign-in roads through the composition root, on a virtual X server with
// a real web view, against the fake account server on 127.0.0.1: a confirmed
// QR code and a web sign-on both end in the device list with the sign-in
// window closed.
#include "app/SignInFlow.h"

#include "app/ClientApp.h"
#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/signin/SignInTestKit.h"
#include "ui/model/signin/SignInViewModel.h"
#include "ui/model/signin/WebSignOnViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/signin/SignInScreen.h"
#include "ui/widgets/signin/web/WebSignOnSheet.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QWebEngineView>

namespace {

// Gives each test its own sandbox, secret store and client options over the one shared account
// server. SetUp must finish before a ClientApp is built, because the options, the host settings
// and the trusted test authority are put in place there.
class SignInFlowTest : public ::testing::Test {
 protected:
  // One server (and so one test authority) for the suite: the web engine
  // reads its trusted authorities once per process.
  static void SetUpTestSuite() { s_account = new signintest::FakeAccountServer; }
  static void TearDownTestSuite() {
    delete s_account;
    s_account = nullptr;
  }

  void SetUp() override {
    // The server outlives the single test, so requests recorded by an earlier one would spoil the
    // request counts checked below.
    account.http().clearRequests();
    const QString db = sandbox.home() + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(db);
    // Creates an empty certificate database without a password. Chromium on Linux looks for
    // user-added authorities in .pki/nssdb under the home directory. The call blocks until
    // certutil ends, and a non-zero exit status stops the set-up.
    ASSERT_EQ(QProcess::execute(QStringLiteral("certutil"), {"-N", "-d", "sql:" + db, "--empty-password"}),
              0);
    // Adds the server's test authority. "C,," trusts it to issue TLS server certificates and gives
    // it no trust for mail or code signing; without it the web view would refuse the server's
    // HTTPS pages.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("certutil"), {"-A", "-d", "sql:" + db, "-n", "test-ca", "-t", "C,,",
                                                       "-i", account.authority().caCertificatePath()}),
        0);
    options.settingsFile = sandbox.settingsFile();
    options.dataFolder = sandbox.home();
    options.installCrashCatcher = false;
    options.secrets = secrets;
    account.applySettings();
    const QString host = QStringLiteral("127.0.0.1:%1").arg(account.http().port());
    DRVUserDefault::setValue(QStringLiteral("SIGNON_ACCOUNT_HOST"), host);
    DRVUserDefault::setValue(QStringLiteral("SIGNON_STORE_HOST"), host);
    // The title "Sign on" is what the tests wait for to know that this page has loaded in the web
    // view.
    account.http().route(
        "GET", QStringLiteral("/cnwebauthnv3/preLogin"),
        testkit::Reply::text("<html><head><title>Sign on</title></head><body>sign on</body></html>", 200,
                             "text/html; charset=utf-8"));
  }
  // Null when the slot is empty or holds something that is not a widget, so callers can poll it
  // before the window exists.
  static QWidget *slot(ClientApp &client, WindowSlot which) {
    return qobject_cast<QWidget *>(client.registry().controller(which));
  }
  // Polls for up to 30 seconds and looks the slot up afresh each time, as the list window may not
  // exist at first. Both conditions must hold in the same poll. signIn is dereferenced there, so
  // it has to stay alive until this returns.
  bool endsInTheDeviceList(ClientApp &client, ShellWindow *signIn) {
    return testkit::waitUntil(
        [&] {
          QWidget *list = slot(client, WindowSlot::DeviceList);
          return list && list->isVisible() && !signIn->isVisible();
        },
        30000);
  }

  testkit::SessionSandbox sandbox;
  static inline signintest::FakeAccountServer *s_account = nullptr;
  // Bound when the fixture object is constructed, which GoogleTest does after SetUpTestSuite, so
  // s_account already points at the server.
  signintest::FakeAccountServer &account = *s_account;
  std::shared_ptr<testkit::FakeSecretStore> secrets = std::make_shared<testkit::FakeSecretStore>();
  ClientApp::Options options;
};

// The first queued reply carries no tokens and the second does, so the client has to poll past the
// first before it can sign in.
TEST_F(SignInFlowTest, AConfirmedQrCodeEndsInTheDeviceList) {
  account.queueStates({QJsonObject{{"state", 2}}, QJsonObject{{"state", 1},
                                                              {"access_token", "AT-qr"},
                                                              {"refresh_token", "RT-qr"},
                                                              {"sn", "W47Q1"},
                                                              {"lan_ip", "192.168.5.6"},
                                                              {"code", "C1"}}});
  ClientApp client(options);
  ShellWindow *signIn = client.start();
  ASSERT_TRUE(endsInTheDeviceList(client, signIn));
  EXPECT_FALSE(client.signIn().model()->isPolling());
  // Exactly one device list request may be made, and it must carry the token from the second
  // queued reply.
  const QList<testkit::RecordedRequest> lists =
      account.http().requestsTo(signintest::FakeAccountServer::kDevices);
  ASSERT_EQ(lists.size(), 1);
  EXPECT_EQ(lists.first().query.value("token"), QStringLiteral("AT-qr"));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->sn(), QStringLiteral("W47Q1"));
  // Waited for separately, since the sheet may still exist at the moment the device list is shown.
  EXPECT_TRUE(testkit::waitUntil([&] { return client.signIn().webSheet() == nullptr; })) << "the sheet went";
}

TEST_F(SignInFlowTest, AWebSignOnEndsInTheDeviceList) {
  ClientApp client(options);
  ShellWindow *signIn = client.start();
  auto *screen = signIn->findChild<SignInScreen *>();
  ASSERT_NE(screen, nullptr);
  screen->loginBtn->click();
  WebSignOnSheet *sheet = client.signIn().webSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(account.http().waitForRequestsTo(signintest::FakeAccountServer::kCodeState, 1, 30000))
      << "the QR poll goes on behind the web sheet";
  // The script below runs in the page that is loaded at that moment, so the sign-on page has to be
  // there first.
  ASSERT_TRUE(
      testkit::waitUntil([&] { return sheet->webView->title() == QStringLiteral("Sign on"); }, 30000));
  // Stands in for the sign-on page's redirect after a login. The ticket TK-9 in the callback
  // address has to turn up as the code of the ticket login request, which is checked below.
  sheet->webView->page()->runJavaScript(
      QStringLiteral("location.href = "
                     "'https://127.0.0.1:%1/callback/tuvelink?marvekid.wust=TK-9&marvekid.action=login';")
          .arg(account.http().port()));
  ASSERT_TRUE(endsInTheDeviceList(client, signIn));
  EXPECT_EQ(
      account.http().requestsTo(signintest::FakeAccountServer::kTicketLogin).first().query.value("code"),
      QStringLiteral("TK-9"));
  ASSERT_NE(DRVGlobalInfo::getGlobalUserInfo(), nullptr);
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->access_token(), QStringLiteral("AT-web-1"));
  EXPECT_FALSE(client.signIn().model()->isPolling()) << "closing the sign-in window ends the poll";
}

}  // namespace

namespace {

TEST_F(SignInFlowTest, AnAutomaticSignInOfATunnelSessionOpensTheSheetBehindWhichTheCodeIsPolled) {
  UserInfo stored;
  stored.setBaseUrl(QStringLiteral("http://127.0.0.1:5123"));
  stored.setPPTUrl(QStringLiteral("http://127.0.0.1:5123"));
  stored.setAccess_token(QStringLiteral("AT-stored"));
  // Refreshed 60 seconds ago with a lifetime of 7200 seconds, the stored token has 7140 seconds
  // left, so it does not count as expired.
  stored.setLastRefreshTokenTime(QDateTime::currentSecsSinceEpoch() - 60);
  stored.setAccessTokenExpiredTime(7200);
  int resumed = 0;
  ClientApp client(options);
  DRVUserDefault::setLastUserInfo(stored);  // secrets to the client's keychain store
  DRVUserDefault::setIsAutoLogin(true);
  // Set before start(), which leads to the automatic sign-in. The hook ignores its completion
  // callback, so the resumed session never reports success and the sign-in window is expected to
  // stay visible.
  client.signIn().hooks().resumeTunnelSession = [&](WebSignOnSheet *sheet, const UserInfo &record,
                                                    std::function<void()>) {
    ++resumed;
    EXPECT_NE(sheet, nullptr);
    EXPECT_EQ(record.PPTUrl(), QStringLiteral("http://127.0.0.1:5123"));
    EXPECT_EQ(record.access_token(), QStringLiteral("AT-stored")) << "the stored secrets come back";
  };
  ShellWindow *signIn = client.start();
  ASSERT_TRUE(testkit::waitUntil([&] { return resumed == 1; }, 30000)) << "1 s after the window loads";
  EXPECT_TRUE(signIn->isVisible());
  EXPECT_TRUE(account.http().waitForRequestsTo(signintest::FakeAccountServer::kCodeState, 1, 30000))
      << "an automatic account sign-in still polls a QR code behind the sheet";

  // Without the hook, the stored tunnel session gives way to the sign-on page.
  client.signIn().hooks().resumeTunnelSession = nullptr;
  client.signIn().openWebSignOn(WebSignOnMode::Automatic);
  WebSignOnSheet *sheet = client.signIn().webSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(
      testkit::waitUntil([&] { return sheet->webView->title() == QStringLiteral("Sign on"); }, 30000));

  // Tunnel links go to the tunnel hook; without one a link fails, later.
  QStringList links;
  // Called while no link hook is set. The empty answer must come later from the event loop, not
  // inside this call, which the next check proves.
  sheet->model().linkPPTWithSid(QStringLiteral("peer-9"), [&](const QString &a) { links << "none:" + a; });
  EXPECT_TRUE(links.isEmpty());
  client.signIn().hooks().linkTunnel = [](const QString &sid, std::function<void(const QString &)> done) {
    done(sid == QStringLiteral("peer-9") ? QStringLiteral("127.0.0.1:5999") : QString());
  };
  sheet->model().linkPPTWithSid(QStringLiteral("peer-9"), [&](const QString &a) { links << "hook:" + a; });
  ASSERT_TRUE(testkit::waitUntil([&] { return links.size() == 2; }, 5000));
  // The hook answers inside the call, whereas the earlier failure waits for the event loop, so the
  // second link asked for comes first in the list.
  EXPECT_EQ(links, (QStringList{"hook:127.0.0.1:5999", "none:"}));
}

}  // namespace
