// The web sign-on sheet with a real web view on a virtual X server: the
// sign-on page is served over HTTPS on 127.0.0.1 by the fake account server
// (trusted through an NSS database in the test's home, as the web engine
// reads it), and redirects to the callback by script and by HTTP; the sheet
// takes the ticket and signs in to the fake account server.
#include "ui/widgets/signin/web/WebSignOnSheet.h"

#include "ui/widgets/ToastService.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/Executor.h"
#include "ui/model/Scheduler.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/model/signin/SignInTestKit.h"
#include "ui/model/signin/WebSignOnViewModel.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QWebEngineView>

namespace {

// Runs the web sign-on sheet with a live web engine against one HTTPS server shared by the whole
// suite. SetUp points the account hosts at that server, has its authority trusted and installs the
// routes; a test then makes a model and a sheet, starts it, and either leaves the page by a
// redirect or lets the load fail. Page loads and logins finish through the event loop, so the
// tests poll for a visible result with a time limit before they check anything. Since the server
// outlives each test, its recorded requests and routes have to be reset between them.
const QString kPrelogin = QStringLiteral("/cnwebauthnv3/preLogin");
const QString kCallbackPath = QStringLiteral("/callback/tuvelink");

// The title is what pageShown() waits for, so the two strings must change together. The button has
// no action of its own; tests leave the page by setting location.href from a script.
QByteArray signOnPage() {
  return QByteArrayLiteral(
      "<!doctype html><html><head><meta charset='utf-8'><title>Marvek 账号登录</title>"
      "<style>body{font-family:sans-serif;margin:40px;color:#333}"
      "input{display:block;width:100%;margin:12px 0;padding:10px;border:1px solid #ccc;border-radius:6px}"
      "button{width:100%;padding:12px;border:0;border-radius:20px;background:rgb(219,186,146);color:#fff}"
      "</style></head><body><h2>账号登录</h2><input placeholder='手机号/邮箱'>"
      "<input type='password' placeholder='密码'><button id='go'>登录</button></body></html>");
}

class WebSignOnSheetTest : public ::testing::Test {
 protected:
  // Made once for the suite, so its port and certificate authority stay the same from test to
  // test.
  static void SetUpTestSuite() { s_account = new signintest::FakeAccountServer; }
  static void TearDownTestSuite() {
    delete s_account;
    s_account = nullptr;
  }

  void SetUp() override {
    // Without a valid authority no HTTPS page could load, so SetUp stops here instead of letting
    // each wait run to its limit.
    ASSERT_TRUE(s_account->authority().isValid());
    s_account->applySettings();
    const QString host = QStringLiteral("127.0.0.1:%1").arg(s_account->http().port());
    DRVUserDefault::setValue(QStringLiteral("SIGNON_ACCOUNT_HOST"), host);
    DRVUserDefault::setValue(QStringLiteral("SIGNON_STORE_HOST"), host);
    // Has to be done before a test starts its sheet, or the page's certificate would not be
    // accepted.
    trustTheTestAuthority();
    // signOnBy() expects exactly one login request, so requests left by an earlier test must go
    // first.
    s_account->http().clearRequests();
    // Set again for every test, because the failing-load tests replace this route with one that
    // drops the connection.
    s_account->http().route("GET", kPrelogin,
                            testkit::Reply::text(signOnPage(), 200, "text/html; charset=utf-8"));
    // The ticket T-http differs from the script test's T-js, so a login request shows which
    // redirect its ticket came from.
    s_account->http().route("GET", QStringLiteral("/signon/submit"),
                            testkit::Reply::empty(302).withHeader("Location", callback("T-http").toUtf8()));
    parent.resize(600, 700);
    parent.show();
  }
  // Only the redirect is taken away; the page's route is overwritten by the next SetUp.
  void TearDown() override { s_account->http().removeRoute(QStringLiteral("/signon/submit")); }

  // The web engine verifies certificates against the NSS database in $HOME.
  void trustTheTestAuthority() {
    // Lies in the sandbox's home, so each test starts with a database of its own.
    const QString db = sandbox.home() + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(db);
    // The database must exist before a certificate can be added. The empty password keeps certutil
    // from stopping to ask for one.
    ASSERT_EQ(QProcess::execute(QStringLiteral("certutil"), {"-N", "-d", "sql:" + db, "--empty-password"}),
              0);
    // The three trust fields are for TLS, mail and code signing. C in the first alone makes the
    // authority a trusted issuer of server certificates and grants nothing for the other two.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("certutil"), {"-A", "-d", "sql:" + db, "-n", "test-ca", "-t", "C,,",
                                                       "-i", s_account->authority().caCertificatePath()}),
        0);
  }
  // The address a sign-on ends with: callback("T-js") carries marvekid.wust=T-js and
  // marvekid.action=login. The port fills %1 and the ticket %2, so the order of the two arg()
  // calls matters.
  static QString callback(const QString &ticket) {
    return QStringLiteral("https://127.0.0.1:%1/callback/tuvelink?marvekid.wust=%2&marvekid.action=login")
        .arg(s_account->http().port())
        .arg(ticket);
  }
  // Without toasts of its own a test gets the fixture's recorder. The scheduler and the toasts are
  // used through references, so whatever a test passes in must be declared before the model and
  // outlive it.
  std::unique_ptr<WebSignOnViewModel> makeModel(WebSignOnMode mode, IScheduler &scheduler,
                                                IToasts *shown = nullptr) {
    return std::make_unique<WebSignOnViewModel>(
        mode, WebSignOnViewModel::Services{server, roads, scheduler, shown ? *shown : toasts, nullptr,
                                           [] { return qint64(1'700'000'000); }, facts, settings});
  }
  // Gives false when the time runs out and records no failure itself, so callers wrap it in
  // ASSERT_TRUE.
  bool pageShown(WebSignOnSheet &sheet) {
    return testkit::waitUntil([&] { return sheet.webView->title() == QStringLiteral("Marvek 账号登录"); },
                              30000);
  }
  // Runs the round trip from the shown page to the device list.
  void signOnBy(WebSignOnSheet &sheet, const QString &script, const QString &ticket) {
    // Returns before the script has run; the navigation, the ticket and the login all follow
    // through the event loop.
    sheet.webView->page()->runJavaScript(script);
    // Opening the device list is the end of the round trip, so once this call is recorded the
    // login request and the stored user can be checked without further waiting.
    ASSERT_TRUE(testkit::waitUntil([&] { return !roads.calls.isEmpty(); }, 30000));
    EXPECT_EQ(roads.calls, QStringList{"deviceList"});
    const QList<testkit::RecordedRequest> logins =
        s_account->http().requestsTo(signintest::FakeAccountServer::kTicketLogin);
    // Must hold before first() is used, which is not allowed on an empty list.
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins.first().query.value("code"), ticket);
    EXPECT_TRUE(s_account->http().requestsTo(kCallbackPath).isEmpty()) << "the callback is never loaded";
    const std::shared_ptr<UserInfo> current = DRVGlobalInfo::getGlobalUserInfo();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->access_token(), QStringLiteral("AT-web-1"));
    EXPECT_EQ(current->uid(), QStringLiteral("10086"));
  }

  static inline signintest::FakeAccountServer *s_account = nullptr;
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  // Runs on real time. The failing-load tests pass a FakeScheduler instead, so that they can step
  // through the retry delays.
  QtScheduler scheduler;
  testkit::RecordingToasts toasts;
  signintest::RecordingRoads roads;
  AccountSignInServer server;
  // Parent of the sheets that tests make on the stack. Such a sheet is destroyed first and takes
  // itself off its parent, so it is not deleted a second time here.
  QWidget parent;
};

TEST_F(WebSignOnSheetTest, AScriptRedirectHandsTheTicketToTheAccountLogin) {
  auto model = makeModel(WebSignOnMode::SignOn, scheduler);
  WebSignOnSheet sheet(*model, &parent);
  sheet.start();
  ASSERT_TRUE(pageShown(sheet));
  EXPECT_EQ(sheet.stack->currentWidget(), sheet.webBgView);
  // The page is asked for with the bare callback address; the ticket and the action are added only
  // by the redirect back.
  const testkit::RecordedRequest page = s_account->http().requestsTo(kPrelogin).first();
  EXPECT_EQ(page.query.value("marvekid.cb"),
            QStringLiteral("https://127.0.0.1:%1/callback/tuvelink").arg(s_account->http().port()));
  EXPECT_EQ(page.query.value("marvekid.authnseq"), QStringLiteral("1"));
  testkit::spin(300);  // let the engine paint the page for the screenshot
  testkit::saveScreenshot(&sheet, QStringLiteral("WebSignOnSheet-Page"));

  signOnBy(sheet, "location.href = '" + callback("T-js") + "';", QStringLiteral("T-js"));
  // Once the ticket is taken the web page gives way to the background view.
  EXPECT_EQ(sheet.stack->currentWidget(), sheet.loginBgView);
}

TEST_F(WebSignOnSheetTest, AnHttpRedirectHandsTheTicketOverToo) {
  auto model = makeModel(WebSignOnMode::SignOn, scheduler);
  WebSignOnSheet sheet(*model, &parent);
  sheet.start();
  ASSERT_TRUE(pageShown(sheet));
  // A relative address resolves against the page's own host, so the request reaches the fake
  // server, whose 302 answer carries the ticket T-http.
  signOnBy(sheet, QStringLiteral("location.href = '/signon/submit';"), QStringLiteral("T-http"));
}

TEST_F(WebSignOnSheetTest, APageThatKeepsFailingEndsOnTheBackgroundWithTheLoginButton) {
  // Replaces the page's route from SetUp and must do so before start() asks for the page.
  s_account->http().route("GET", kPrelogin, testkit::Reply::drop());
  testkit::FakeScheduler steps;
  auto model = makeModel(WebSignOnMode::SignOn, steps);
  WebSignOnSheet sheet(*model, &parent);
  int failures = 0;
  // Counts failed loads only; a successful one would leave the number as it is and the loop below
  // would time out.
  QObject::connect(sheet.webView, &QWebEngineView::loadFinished, [&](bool ok) { failures += ok ? 0 : 1; });
  sheet.start();
  // Four loads fail in all: the first one and three retries. Each retry is let through by moving
  // the fake clock on, by 1000, 2000 and then 4000 (1000 << 0, 1, 2). After the fourth failure the
  // clock stays put, and the sheet must have settled on its message.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ASSERT_TRUE(testkit::waitUntil([&] { return failures > attempt; }, 30000)) << attempt;
    if (attempt < 3) steps.advance(1000 << attempt);
  }
  EXPECT_EQ(sheet.stack->currentWidget(), sheet.loginBgView);
  EXPECT_TRUE(sheet.loginBtn->isEnabled());
  EXPECT_EQ(sheet.errorLabel->text(), WebSignOnViewModel::kLoadFailedText);
  testkit::saveScreenshot(&sheet, QStringLiteral("WebSignOnSheet-LoadFailed"));
}

// Without the page (no network) the sheet shows its own message with 重试
// and 返回 from the first failure, never the engine's error page.
TEST_F(WebSignOnSheetTest, AFailedLoadShowsTheClientsMessageWithRetryAndAWayBack) {
  s_account->http().route("GET", kPrelogin, testkit::Reply::drop());
  testkit::FakeScheduler steps;
  auto model = makeModel(WebSignOnMode::SignOn, steps);
  WebSignOnSheet sheet(*model, &parent);
  bool failed = false;
  // Latches: once a load has failed this stays true whatever later loads report.
  QObject::connect(sheet.webView, &QWebEngineView::loadFinished, [&](bool ok) { failed = failed || !ok; });
  sheet.start();
  // The fake clock is never moved in this test, so what is checked next is the state after the
  // first failure, with no delayed retry run.
  ASSERT_TRUE(testkit::waitUntil([&] { return failed; }, 30000));
  EXPECT_EQ(sheet.stack->currentWidget(), sheet.loginBgView);
  EXPECT_EQ(sheet.errorLabel->text(), WebSignOnViewModel::kLoadFailedText);
  EXPECT_TRUE(sheet.errorLabel->isVisible());
  EXPECT_EQ(sheet.loginBtn->text(), QStringLiteral("重试"));
  EXPECT_TRUE(sheet.loginBtn->isEnabled());
  EXPECT_TRUE(sheet.backBtn->isVisible());
  testkit::saveScreenshot(&sheet, QStringLiteral("WebSignOnSheet-LoadFailedRetry"));
  // The way back leaves through the roads, where the recorder notes it as closeSheet.
  sheet.backBtn->click();
  EXPECT_EQ(roads.calls, QStringList{"closeSheet"});
}

TEST_F(WebSignOnSheetTest, TheBackgroundViewWhileConnecting) {
  QtExecutor executor;
  // A real toast service instead of the recorder, because the test looks for the spinner's widget.
  // It is declared before the model, which uses it until it is destroyed.
  ToastService spinner(scheduler, executor);
  auto model = makeModel(WebSignOnMode::QrAuthorised, scheduler, &spinner);
  WebSignOnSheet sheet(*model, &parent);
  sheet.start();
  ASSERT_TRUE(testkit::waitUntil([&] {
    return sheet.loginBgView->findChild<QWidget *>("spinner") != nullptr;
  })) << "the spinner is put up on the GUI thread's next turn";
  testkit::spin(400);  // its fins light up as it turns
  EXPECT_EQ(sheet.stack->currentWidget(), sheet.loginBgView);
  EXPECT_FALSE(sheet.loginBtn->isEnabled());
  EXPECT_EQ(sheet.loginBtn->text(), QStringLiteral("登录中"));
  testkit::saveScreenshot(&sheet, QStringLiteral("WebSignOnSheet-Connecting"));
  // The connection goes ahead on the real scheduler, so its road call is waited for. Only the
  // start of the recorded text is compared, which leaves the rest of the call open.
  ASSERT_TRUE(testkit::waitUntil([&] { return !roads.calls.isEmpty(); }));
  EXPECT_TRUE(roads.calls.first().startsWith(QStringLiteral("connect [{\"sn\":\"W47Q1\"}]")));
}

}  // namespace
