// The Baidu binding window with a real web view on a virtual X server: a
// stand-in OAuth host on 127.0.0.1 (HTTPS, its authority trusted through an
// NSS database in the test's home, as the web engine reads it) answers the
// authorisation page with a redirect to the client's scheme by HTTP, script
// and meta refresh; the window hands the code over only when the state is
// the one it sent, refuses foreign pages, and reports a finished binding
// once.
#include "ui/widgets/baidu/web/BaiduAccountBindWindow.h"

#include "app/BaiduBindWindowMaker.h"
#include "common/DRVUserDefault.h"
#include "common/UserInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeBaiduAuthorizeHost.h"
#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/LogCapture.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/server/BaiduSettings.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/signin/web/WebSignOnSheet.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

using Answer = testkit::FakeBaiduAuthorizeHost::Answer;

// Runs the real binding window against the HTTPS host, while the calls that follow the redirect
// are answered by hand. SetUp trusts the host, stores its address and keys in the settings and
// builds the opener; open() shows the window and fetches it from the registry, and an accepted
// redirect appears as an exchange entry in the request log. One host serves the whole suite, while
// the sandbox, log, registry and fakes belong to a single test, so the host's state has to be
// reset each time. Most checks that nothing happened first wait for a sign that the page or the
// refusal arrived.
const QString kAppKey = QStringLiteral("SettingAppKey00000000007");
const QString kSecret = QStringLiteral("SettingSecretSettingSecretSetti1");
const int kWait = 30000;

class BaiduAccountBindWindowTest : public ::testing::Test {
 protected:
  // Made once, so its authority stays the same for the suite; the home directory is new for each
  // test, which is why trust() runs in every SetUp.
  static void SetUpTestSuite() { s_host = new testkit::FakeBaiduAuthorizeHost; }
  static void TearDownTestSuite() {
    delete s_host;
    s_host = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_host->authority().isValid());
    trust(s_host->authority());
    DRVUserDefault::setValue(BaiduSettings::kOAuthHostKey, s_host->hostSetting());
    DRVUserDefault::setValue(BaiduSettings::kAppKeyKey, kAppKey);
    DRVUserDefault::setValue(BaiduSettings::kClientSecretKey, kSecret);
    s_host->http().clearRequests();
    s_host->answerWith(Answer::Consent);
    // The host outlives the test: a forged state left behind by one test would get the redirects
    // of the next refused.
    s_host->overrideState(std::nullopt);
    UserInfo user;
    user.setSn(QStringLiteral("SN1"));
    facts.record = user;
    facts.features = {};
    services.registry = &registry;
    services.session = &facts;
    services.toasts = &toasts;
    services.scheduler = &scheduler;
    opener = makeBaiduBindWindow(services, &requests);
    ASSERT_NE(opener, nullptr);
  }

  // The web engine verifies certificates against the NSS database in $HOME.
  void trust(const testkit::TestCertificateAuthority &authority) {
    const QString db = sandbox.home() + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(db);
    // The directory must exist before -N creates the database in it, and the empty password keeps
    // certutil from prompting. QProcess::execute gives a negative number when the program cannot
    // start or crashes, so 0 also shows that certutil is installed.
    ASSERT_EQ(QProcess::execute(QStringLiteral("certutil"), {"-N", "-d", "sql:" + db, "--empty-password"}),
              0);
    // The trust flags stand for TLS, mail and code signing in that order: "C,," trusts the
    // authority to issue server certificates and nothing else.
    ASSERT_EQ(QProcess::execute(QStringLiteral("certutil"), {"-A", "-d", "sql:" + db, "-n", "test-ca", "-t",
                                                             "C,,", "-i", authority.caCertificatePath()}),
              0);
  }

  // openBinding returns no window, so it is read from the registry slot; the cast gives null if
  // the slot is empty or holds another type. Results are appended, so a second callback would show
  // as a second entry.
  BaiduAccountBindWindow *open() {
    opener->openBinding([this](bool bound) { results << bound; });
    return qobject_cast<BaiduAccountBindWindow *>(registry.controller(WindowSlot::BaiduAccountBind));
  }
  bool pageShown(BaiduAccountBindWindow *window) {
    return testkit::waitUntil(
        [&] { return window->webView()->title() == testkit::FakeBaiduAuthorizeHost::kPageTitle; }, kWait);
  }
  // Searches everything captured since the last clear, so a line written before this call counts
  // too.
  bool logged(const QString &text) {
    return testkit::waitUntil([&] { return log.all().contains(text); }, kWait);
  }
  // Nothing here waits, so the call must already be pending; a step out of order fails with the
  // prefix and the log.
  void answer(const QString &prefix, const QJsonObject &data) {
    const baidufakes::Call call = requests.take(prefix);
    ASSERT_TRUE(call.valid()) << prefix.toStdString() << "; log: " << requests.log.join(" | ").toStdString();
    call.ok(data);
  }

  static inline testkit::FakeBaiduAuthorizeHost *s_host = nullptr;
  testkit::SessionSandbox sandbox;
  testkit::LogCapture log;
  WindowRegistryCore registry;
  sessionfakes::FakeSessionFacts facts;
  testkit::RecordingToasts toasts;
  testkit::FakeScheduler scheduler;
  baidufakes::FakeBaiduRequests requests;
  SessionServices services;
  // Declared after the registry and the fakes it uses, so it is destroyed before them and takes
  // its window along.
  std::unique_ptr<baidu::IBaiduBindWindow> opener;
  QList<bool> results;
};

TEST_F(BaiduAccountBindWindowTest, EachRedirectFormHandsTheCodeOverOnce) {
  const QList<std::pair<Answer, QString>> forms{
      {Answer::Http302, "C-302"}, {Answer::Script, "C-script"}, {Answer::Meta, "C-meta"}};
  for (const auto &[form, code] : forms) {
    SCOPED_TRACE(code.toStdString());
    s_host->answerWith(form, code);
    requests.log.clear();
    requests.pending.clear();
    // Each form gets an empty registry; in a shared one the slot would still hold an earlier
    // window, and opening would bring that one forward.
    WindowRegistryCore own;
    BaiduBindWindowOpener opener(own, [this] {
      // The settings are read when the opener runs this function, not when the opener is made.
      return BaiduAccountBindServices{&requests, &facts, &toasts, &scheduler, deploymentBaiduBindSettings(),
                                      {}};
    });
    opener.openBinding([](bool) {});
    ASSERT_TRUE(testkit::waitUntil([&] { return !requests.log.isEmpty(); }, kWait));
    EXPECT_EQ(
        requests.log,
        QStringList{QStringLiteral("exchange %1 %2 marvektuvelink://baidu_netdisk").arg(code, kAppKey)});
    // Nothing else arrives: the redirect was not followed or taken twice.
    testkit::spin(500);
    EXPECT_EQ(requests.log.size(), 1);
  }
  // The address the page was asked for: the setting's key, a state, no secret.
  const testkit::RecordedRequest page =
      s_host->http().requestsTo(testkit::FakeBaiduAuthorizeHost::kAuthorizePath).last();
  EXPECT_EQ(page.query.value("client_id"), kAppKey);
  EXPECT_EQ(page.query.value("redirect_uri"), QStringLiteral("marvektuvelink://baidu_netdisk"));
  // The state changes from one opening to the next, so its length is checked and not its value.
  EXPECT_EQ(page.query.value("state").size(), 32);
  EXPECT_FALSE(page.query.contains("client_secret"));
  // Searches the whole request target, so the secret would be found under any parameter name.
  EXPECT_FALSE(page.target.contains(kSecret.toLatin1()));
  // The query values above are already decoded, so the encoding is checked on the raw target: ":"
  // must travel as %3A and "/" as %2F.
  EXPECT_TRUE(page.target.contains("redirect_uri=marvektuvelink%3A%2F%2Fbaidu_netdisk"))
      << page.target.toStdString();
  EXPECT_FALSE(log.all().contains("C-302")) << "the code never reaches the log";
}

TEST_F(BaiduAccountBindWindowTest, AFinishedBindingClosesTheWindowAndCallsBackOnceWithTrue) {
  s_host->answerWith(Answer::Http302, QStringLiteral("C-1"));
  BaiduAccountBindWindow *window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(testkit::waitUntil([&] { return requests.waiting("exchange C-1"); }, kWait));
  // Each reply feeds the later calls: AT from the exchange goes into register and bind, DID from
  // register into bind, and BT from the server info into userinfo. BT, not AT, is the token that
  // ends up in the user's record.
  answer("exchange C-1", {{"access_token", "AT"}, {"refresh_token", "RT"}, {"expires_in", 100}});
  answer("register AT", {{"device_id", "DID"}});
  answer("server bind DID AT", {});
  // Moves the fake clock before the server info call is looked for, so the test spends no real
  // time on the pause.
  scheduler.advance(1000);
  answer("server info", {{"oauth_valid", 0}, {"access_token", "BT"}, {"device_id", "BD"}});
  // A valid server info is not the end yet; the callback comes only after the userinfo reply.
  EXPECT_TRUE(results.isEmpty());
  answer("userinfo BT " + kAppKey, {{"baidu_name", "小明"}});
  EXPECT_EQ(results, QList<bool>{true});
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(facts.record->baidu_accessToken(), QStringLiteral("BT"));

  // Opened again: the same window starts over with a fresh state.
  const QString firstState = window->vc()->url().query();
  // Without this the reopened page would redirect at once with a code and start another exchange.
  s_host->answerWith(Answer::Consent);
  EXPECT_EQ(open(), window);
  EXPECT_TRUE(window->isVisible());
  // The key and the redirect address are the same both times, so a different query means a
  // different state.
  EXPECT_NE(window->vc()->url().query(), firstState);
  ASSERT_TRUE(pageShown(window));
  EXPECT_EQ(results, QList<bool>{true});
}

TEST_F(BaiduAccountBindWindowTest, AWrongOrMissingStateOrAFramedRedirectIsRefused) {
  struct Case {
    Answer answer;
    std::optional<QString> state;
    QString logged;
  };
  // The first two cases replace the state or drop it. The frame case leaves it alone with nullopt,
  // so the state is right and the frame must be the reason for the refusal.
  const QList<Case> cases{
      {Answer::Http302, QStringLiteral("forged"), "unexpected state was refused"},
      {Answer::Script, QString(), "unexpected state was refused"},
      {Answer::Frame, std::nullopt, "a redirect from a frame"},
  };
  for (const Case &c : cases) {
    s_host->answerWith(c.answer, QStringLiteral("C-evil"));
    s_host->overrideState(c.state);
    // Two cases expect the same text; without clearing, the second would be satisfied at once by
    // the first one's line.
    log.clear();
    WindowRegistryCore own;
    BaiduBindWindowOpener opener(own, [this] {
      return BaiduAccountBindServices{&requests, &facts, &toasts, &scheduler, deploymentBaiduBindSettings(),
                                      {}};
    });
    opener.openBinding([this](bool bound) { results << bound; });
    // Waiting for the refusal shows that the redirect reached the window; otherwise the checks for
    // empty lists below could pass before the page had answered.
    EXPECT_TRUE(logged(c.logged)) << log.all().toStdString();
  }
  EXPECT_TRUE(requests.log.isEmpty()) << requests.log.join(" | ").toStdString();
  EXPECT_TRUE(results.isEmpty());
  EXPECT_FALSE(log.all().contains("C-evil"));
}

TEST_F(BaiduAccountBindWindowTest, AForeignPageIsNeverLoaded) {
  BaiduAccountBindWindow *window = open();
  ASSERT_TRUE(pageShown(window));
  // The name localhost with the same port reaches the same server under another host name, so a
  // request that got out would be in the host's own record.
  const QString foreign = QStringLiteral("https://localhost:%1%2")
                              .arg(s_host->http().port())
                              .arg(testkit::FakeBaiduAuthorizeHost::kElsewherePath);
  window->webView()->page()->runJavaScript("location.href = '" + foreign + "';");
  EXPECT_TRUE(logged("a navigation to " + foreign + " was refused")) << log.all().toStdString();
  EXPECT_TRUE(s_host->http().requestsTo(testkit::FakeBaiduAuthorizeHost::kElsewherePath).isEmpty());
  EXPECT_EQ(window->webView()->url().path(), testkit::FakeBaiduAuthorizeHost::kAuthorizePath);
}

TEST_F(BaiduAccountBindWindowTest, ClosingAPageThatNeverRedirectsNeverCallsBackAndReopeningKeepsIt) {
  BaiduAccountBindWindow *window = open();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pageShown(window));
  testkit::spin(300);  // let the engine paint the page for the screenshot
  testkit::saveScreenshot(window, QStringLiteral("BaiduAccountBindWindow-Page"));
  const QUrl shown = window->vc()->url();

  window->closeBtn()->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(results.isEmpty());
  EXPECT_TRUE(requests.log.isEmpty());

  // The second opening brings the same window forward as it was left.
  EXPECT_EQ(open(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->vc()->url(), shown);
  // One request and an unchanged address show that the page was not loaded again, unlike a
  // reopening after a finished binding, which gets a new state.
  EXPECT_EQ(s_host->http().requestsTo(testkit::FakeBaiduAuthorizeHost::kAuthorizePath).size(), 1);
  EXPECT_TRUE(results.isEmpty());
}

TEST_F(BaiduAccountBindWindowTest, TheWindowGoesWithItsOpener) {
  QPointer<BaiduAccountBindWindow> window = open();
  ASSERT_FALSE(window.isNull());
  ASSERT_TRUE(pageShown(window));
  // No events run between this and the check, so the window must be deleted within reset(); a
  // deleteLater would leave the QPointer set.
  opener.reset();
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(registry.controller(WindowSlot::BaiduAccountBind), nullptr);
  // A later session's opener makes a window of its own.
  opener = makeBaiduBindWindow(services, &requests);
  QPointer<BaiduAccountBindWindow> next = open();
  ASSERT_FALSE(next.isNull());
  EXPECT_EQ(registry.controller(WindowSlot::BaiduAccountBind), next.data());
}

TEST_F(BaiduAccountBindWindowTest, AnUntrustedCertificateLoadsNothing) {
  testkit::FakeBaiduAuthorizeHost stranger;  // its own authority, trusted by no one
  stranger.answerWith(Answer::Http302, QStringLiteral("C-untrusted"));
  // SetUp has already built the opener, so the test reaches this host only because the address is
  // read when the window opens.
  DRVUserDefault::setValue(BaiduSettings::kOAuthHostKey, stranger.hostSetting());
  BaiduAccountBindWindow *window = open();
  // Counts failed loads as well, which is the only kind expected here.
  ASSERT_TRUE(testkit::waitUntil([&] { return window->loadsFinished() > 0; }, kWait));
  EXPECT_TRUE(logged("did not load"));
  // The TLS handshake fails before any HTTP request is sent, so the host records none and its code
  // never leaves it.
  EXPECT_TRUE(stranger.http().requestsTo(testkit::FakeBaiduAuthorizeHost::kAuthorizePath).isEmpty());
  EXPECT_TRUE(requests.log.isEmpty());
  EXPECT_TRUE(results.isEmpty());
}

TEST_F(BaiduAccountBindWindowTest, TheClientsCookieDeletionAlsoClearsTheBindingPagesCookies) {
  BaiduAccountBindWindow *window = open();
  ASSERT_TRUE(pageShown(window));
  QWebEnginePage *page = window->webView()->page();
  // runJavaScript answers later through its callback, so this waits for the value. The optional
  // tells an empty cookie string from no answer, and the shared pointer keeps it alive if the
  // callback comes after the wait has ended. "(no answer)" is not empty, so a silent page cannot
  // pass for one without cookies.
  const auto cookies = [page] {
    auto text = std::make_shared<std::optional<QString>>();
    page->runJavaScript(QStringLiteral("document.cookie"),
                        [text](const QVariant &v) { *text = v.toString(); });
    testkit::waitUntil([text] { return text->has_value(); }, kWait);
    return text->value_or(QStringLiteral("(no answer)"));
  };
  page->runJavaScript(QStringLiteral("document.cookie = 'BDUSS=signed-in; path=/; secure';"));
  // The cookie must be seen first, or the check for an empty string would pass without any
  // deletion.
  ASSERT_TRUE(testkit::waitUntil([&] { return cookies().contains("BDUSS=signed-in"); }, kWait));
  // No sign-on sheet was made in this process: the deletion still reaches the profile.
  WebSignOnSheet::deleteAllCookies();
  // Polled because the deletion may take effect after the call has returned.
  EXPECT_TRUE(testkit::waitUntil([&] { return cookies().isEmpty(); }, kWait)) << cookies().toStdString();
}

}  // namespace
