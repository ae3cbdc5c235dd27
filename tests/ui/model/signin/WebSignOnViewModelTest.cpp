// The web sign-on sheet's logic: the sign-on page, the callback and its
// ticket, reloads with back-off, the ticket login and the three ways in.
#include "ui/model/signin/WebSignOnViewModel.h"

#include "SignInTestKit.h"
#include "common/DRVGlobalInfo.h"
#include "fakes/FakeScheduler.h"
#include "fakes/LogCapture.h"
#include "fakes/RecordingToasts.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/model/signin/SignOnAddress.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using signintest::RecordingRoads;
using signintest::ScriptedSignInServer;
using Nav = WebSignOnViewModel::Navigation;
using View = WebSignOnViewModel::View;

// Exercises WebSignOnViewModel with recording fakes for the server, the roads, the toasts, the
// network monitor and the clock. The model asks for pages through signals, which the fixture
// collects in a list, and the tests play the web engine by reporting load results, titles and
// navigations back to it. A navigation to the callback address below yields a ticket, the ticket
// goes to the server, and a good answer sets the global user record and opens the device list.
// Tests decide when each answer, status or time-out arrives, so late and out-of-order events can
// be checked.
const QString kCallback = QStringLiteral("https://store.test:8443/callback/tuvelink");

class WebSignOnViewModelTest : public ::testing::Test {
 protected:
  // The addresses expected in the tests are built from these settings, so a change here must be
  // matched there. The callback constant, for instance, repeats the store host with its port 8443.
  // The object names matter too: recorded toasts name their anchor, as in "showSpinner
  // loginBgView".
  void SetUp() override {
    DRVUserDefault::setValue(QStringLiteral("SIGNON_ACCOUNT_HOST"), QStringLiteral("id.test"));
    DRVUserDefault::setValue(QStringLiteral("SIGNON_STORE_HOST"), QStringLiteral("store.test:8443"));
    DRVUserDefault::setValue(QStringLiteral("SIGNON_SHOP_HOST"), QStringLiteral("shop.test"));
    DRVUserDefault::setValue(QStringLiteral("SIGNON_MAIN_HOST"), QStringLiteral("www.test"));
    DRVUserDefault::setValue(QStringLiteral("SIGNON_SOURCE"), QStringLiteral("client.test"));
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), QStringLiteral("https://center.test"));
    background.setObjectName(QStringLiteral("loginBgView"));
    web.setObjectName(QStringLiteral("webView"));
  }
  // Builds a model on the fixture's fakes and records its page loads and stops. The clock is fixed
  // at 5000, the value that later shows up as the token's refresh time. The connected lambdas
  // capture the fixture, and several models made in one test add to the same lists.
  std::unique_ptr<WebSignOnViewModel> make(WebSignOnMode mode) {
    auto model = std::make_unique<WebSignOnViewModel>(
        mode, WebSignOnViewModel::Services{server, roads, scheduler, toasts, &network,
                                           [] { return qint64(5000); }, facts, settings});
    model->setAnchors(&background, &web);
    QObject::connect(model.get(), &WebSignOnViewModel::loadPage, [this](const QUrl &url) { loads << url; });
    QObject::connect(model.get(), &WebSignOnViewModel::stopPage, [this] { ++stops; });
    return model;
  }

  // Declared first, so it is set up before the members below and torn down after them.
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  testkit::FakeScheduler scheduler;
  testkit::RecordingToasts toasts;
  RecordingRoads roads;
  ScriptedSignInServer server;
  QObject background, web;
  signintest::FakeNetworkStatus network;
  QList<QUrl> loads;
  int stops = 0;
};

// Compares the whole encoded address, so order and spelling of the parameters both count. The
// callback's colons and slashes stay readable inside the query.
TEST_F(WebSignOnViewModelTest, TheSignOnPageCarriesItsFixedQueryInOrder) {
  EXPECT_EQ(SignOnAddress::signOnPage(settings).toString(QUrl::FullyEncoded),
            QStringLiteral("https://id.test/cnwebauthnv3/preLogin?marvekid.action=uilogin"
                           "&marvekid.realm=com.marvek.tuvelink"
                           "&marvekid.cb=https://store.test:8443/callback/tuvelink"
                           "&marvekid.source=client.test&marvekid.hidewechat=0&marvekid.hideqrlogin=0"
                           "&marvekid.hideautologin=1&marvekid.hidelanguage=1&marvekid.hideqq=0"
                           "&marvekid.hideloginreg=1&marvekid.hidesina=0&marvekid.hideregmobile=1"
                           "&marvekid.hideregemail=1&marvekid.hidesmslogin=1&marvekid.webstate=0"
                           "&marvekid.hidemaillogin=1&marvekid.authnseq=1"));
  // The characters &, = and # would otherwise end the value, start a new one or begin a fragment.
  // Encoded, they all stay within the one source parameter.
  DRVUserDefault::setValue(QStringLiteral("SIGNON_SOURCE"), QStringLiteral("a&b=c#d"));
  EXPECT_TRUE(SignOnAddress::signOnPage(settings)
                  .toString(QUrl::FullyEncoded)
                  .contains("marvekid.source=a%26b%3Dc%23d&"))
      << "a setting cannot change the query's shape";
}

// The result has three forms: a ticket, an empty string for the callback with an empty ticket, and
// nullopt for an address that is not accepted as the callback. Scheme, host, port and path must
// all match, with host case ignored, and user info or a dotted path rules the address out. The
// ticket must be the first parameter: "?a=1&marvekid.wust=T" gives nullopt. If it is repeated, the
// first value wins, so A is taken and B dropped.
TEST_F(WebSignOnViewModelTest, OnlyTheCallbackItselfHandsOverATicket) {
  const struct {
    QString url;
    std::optional<QString> ticket;
  } cases[] = {
      {kCallback + "?marvekid.wust=T1&marvekid.action=x", QStringLiteral("T1")},
      {kCallback + "?marvekid.wust=A&marvekid.wust=B&marvekid.action=x&marvekid.action=y",
       QStringLiteral("A")},
      {kCallback + "?marvekid.wust=T2", QStringLiteral("T2")},
      {kCallback + "?marvekid.wust=&marvekid.action=x", QString()},
      {kCallback + "?marvekid.wust=a%2Bb%3D%26c&marvekid.action=x", QStringLiteral("a+b=&c")},
      {kCallback + "?marvekid.wust=T3#frag", QStringLiteral("T3")},
      {"https://STORE.test:8443/callback/tuvelink?marvekid.wust=T4", QStringLiteral("T4")},
      {"http://store.test:8443/callback/tuvelink?marvekid.wust=T", std::nullopt},
      {"https://store.test/callback/tuvelink?marvekid.wust=T", std::nullopt},
      {"https://evil.test/callback/tuvelink?marvekid.wust=T", std::nullopt},
      {"https://store.test.evil.test:8443/callback/tuvelink?marvekid.wust=T", std::nullopt},
      {"https://evil.test/x?u=" + kCallback + "?marvekid.wust=T", std::nullopt},
      {"https://evil.test/store.test:8443/callback/tuvelink?marvekid.wust=T", std::nullopt},
      {"https://u:p@store.test:8443/callback/tuvelink?marvekid.wust=T", std::nullopt},
      {kCallback + "X?marvekid.wust=T", std::nullopt},
      {kCallback + "/?marvekid.wust=T", std::nullopt},
      {"https://store.test:8443/a/../callback/tuvelink?marvekid.wust=T", std::nullopt},
      {kCallback + "?a=1&marvekid.wust=T", std::nullopt},
      {kCallback, std::nullopt},
      {"not a url at all", std::nullopt},
  };
  for (const auto &c : cases) {
    // The accepted callback is derived from the settings, so the store host and port from SetUp
    // decide which rows match.
    const std::optional<QString> ticket = SignOnAddress::ticketFrom(QUrl(c.url), settings);
    EXPECT_EQ(ticket, c.ticket) << c.url.toStdString();
  }
}

TEST_F(WebSignOnViewModelTest, NavigationsAndNewWindows) {
  auto model = make(WebSignOnMode::SignOn);
  model->load();
  EXPECT_EQ(model->navigationRequested(QUrl("https://id.test/next")), Nav::Allow);
  // The first address has the sign-on host but plain http, which shows that a known host does not
  // make up for the wrong scheme.
  for (const char *url :
       {"http://id.test/plain", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,x"})
    EXPECT_EQ(model->navigationRequested(QUrl(url)), Nav::Refuse) << url;

  for (const char *url :
       {"https://shop.test/investor/html/legal.html", "https://shop.test/investor/html/privacy.html",
        "https://www.test/statement/privacy.html", "https://id.test/staticid/zh/rule.html"})
    model->newWindowRequested(QUrl(url));
  // Near misses of the four pages above: another host, an added query, http in place of https and
  // another language folder. None of them may reach the browser, which the exact list of four
  // calls below proves.
  for (const char *url :
       {"https://evil.test/investor/html/legal.html", "https://shop.test/investor/html/legal.html?x",
        "http://www.test/statement/privacy.html", "https://id.test/staticid/en/rule.html"})
    model->newWindowRequested(QUrl(url));
  EXPECT_EQ(roads.calls, (QStringList{"browser https://shop.test/investor/html/legal.html",
                                      "browser https://shop.test/investor/html/privacy.html",
                                      "browser https://www.test/statement/privacy.html",
                                      "browser https://id.test/staticid/zh/rule.html"}));
}

// Walks through four failing attempts. The waits double, 1000, 2000 and 4000 ms, and after the
// third reload has failed too the model gives up until the user presses the login button.
TEST_F(WebSignOnViewModelTest, AFailingPageReloadsWithBackOffThenShowsAnError) {
  auto model = make(WebSignOnMode::SignOn);
  model->load();
  ASSERT_EQ(loads.size(), 1);
  EXPECT_EQ(loads.first(), SignOnAddress::signOnPage(settings));
  EXPECT_EQ(model->view(), View::Web);

  model->loadFinished(false);
  // One millisecond short of the first wait. Stepping 999 and then 1 pins the delay to exactly
  // 1000 ms.
  scheduler.advance(999);
  EXPECT_EQ(loads.size(), 1) << "no reload at once";
  scheduler.advance(1);
  EXPECT_EQ(loads.size(), 2);
  // No loadFinished arrives for this attempt; the title alone counts as the failure and starts the
  // 2000 ms wait.
  model->titleReceived(QStringLiteral("502 Bad Gateway Error"));
  scheduler.advance(1999);
  EXPECT_EQ(loads.size(), 2);
  scheduler.advance(1);
  EXPECT_EQ(loads.size(), 3);
  // The third attempt hangs: the 10 s time-out stops it and counts as a failure.
  scheduler.advance(WebSignOnViewModel::kLoadTimeoutMs);
  EXPECT_EQ(stops, 1);
  // The third wait counts from the time-out, not from the start of the attempt that hung.
  scheduler.advance(4000);
  EXPECT_EQ(loads.size(), 4);
  // The fourth attempt fails with no reloads left, so a full minute passes without another load.
  model->loadFinished(false);
  scheduler.advance(60000);
  EXPECT_EQ(loads.size(), 4) << "at most three reloads";
  EXPECT_EQ(model->view(), View::Background);
  EXPECT_EQ(model->errorText(), WebSignOnViewModel::kLoadFailedText);
  EXPECT_TRUE(model->loginEnabled());

  // The button does not load by itself: it starts a network check, and the page follows once a
  // status is delivered.
  model->doLoginAction();
  network.deliver(NetworkStatus::Reachable);
  EXPECT_EQ(loads.size(), 5) << "the login button starts afresh";
  EXPECT_TRUE(model->errorText().isEmpty());
  model->loadFinished(true);
  // Title matching is case-sensitive: "Error" failed the page above, while "error" here does not.
  // The minute that follows also outlasts the 10 s load time-out, so a finished load must have
  // ended it.
  model->titleReceived(QStringLiteral("an error page in lower case"));
  scheduler.advance(60000);
  EXPECT_EQ(loads.size(), 5) << "a loaded page with a harmless title stays";
}

// The engine's own error page (in English) is never what the sheet shows: a
// failed load puts the client's message on the background view at once, a
// reload waits there, and the page comes back once it has loaded.
TEST_F(WebSignOnViewModelTest, AFailedLoadShowsTheClientsMessageUntilThePageLoads) {
  auto model = make(WebSignOnMode::SignOn);
  model->load();
  EXPECT_FALSE(model->pageLoadFailed());
  model->loadFinished(false);
  EXPECT_EQ(model->view(), View::Background);
  EXPECT_EQ(model->errorText(), WebSignOnViewModel::kLoadFailedText);
  EXPECT_TRUE(model->pageLoadFailed());
  // Between the failure and the reload nothing is loading. The flag turns true again only when the
  // back-off ends and the second load goes out.
  EXPECT_FALSE(model->pageLoading());
  scheduler.advance(1000);
  ASSERT_EQ(loads.size(), 2);
  EXPECT_EQ(model->view(), View::Background) << "the reload waits behind the message";
  EXPECT_TRUE(model->pageLoading());
  model->loadFinished(true);
  // A successful reload is what brings the web view back, and it clears the error text and the
  // failure flag with it.
  EXPECT_EQ(model->view(), View::Web);
  EXPECT_FALSE(model->pageLoadFailed());
  EXPECT_TRUE(model->errorText().isEmpty());
}

TEST_F(WebSignOnViewModelTest, TheTicketLoginMakesTheAccountSessionAndShowsTheDeviceList) {
  testkit::LogCapture log;
  auto model = make(WebSignOnMode::SignOn);
  model->load();
  model->loadFinished(true);
  // The callback is refused as a navigation because the model takes the ticket from the address
  // itself. In the same step it hides the web view, disables the button and sends the ticket to
  // the server.
  EXPECT_EQ(model->navigationRequested(QUrl(kCallback + "?marvekid.wust=TICKET-77&marvekid.action=done")),
            Nav::Refuse);
  EXPECT_EQ(model->view(), View::Background);
  EXPECT_FALSE(model->loginEnabled());
  EXPECT_EQ(toasts.calls(), QStringList{"showSpinner loginBgView"});
  EXPECT_EQ(server.arguments("loginWithCode"), QStringList{"TICKET-77"});
  model->loadFinished(false);  // the refused callback load
  // Long enough for any back-off to have run out, so the failure reported above cannot have
  // scheduled a reload.
  scheduler.advance(60000);
  EXPECT_EQ(loads.size(), 1) << "the page's reports are over once the ticket is taken";

  // A refused ticket: the spinner stops and the message shows on the
  // background view, which is what the user sees (the web view is hidden).
  ASSERT_TRUE(server.answer("loginWithCode", QJsonValue(), QStringLiteral("登录服务器失败,bad ticket")));
  // Looks at the last two calls: the spinner has to go before the message is shown on the same
  // anchor.
  EXPECT_EQ(toasts.calls().mid(toasts.calls().size() - 2),
            (QStringList{"forceHide", "makeToast loginBgView 登录服务器失败,bad ticket"}));
  EXPECT_EQ(model->view(), View::Background);
  EXPECT_TRUE(model->loginEnabled());
  EXPECT_TRUE(roads.calls.isEmpty());
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo(), nullptr) << "the current record is unchanged";

  // A refused ticket is not retried. The user goes through the network check and the page again,
  // and the page then hands over a new ticket.
  model->doLoginAction();
  network.deliver(NetworkStatus::Reachable);
  EXPECT_EQ(model->navigationRequested(QUrl(kCallback + "?marvekid.wust=TICKET-78&marvekid.action=done")),
            Nav::Refuse);
  ASSERT_TRUE(server.answer("loginWithCode", signintest::loginData()));
  EXPECT_EQ(roads.calls, QStringList{"deviceList"});
  const std::shared_ptr<UserInfo> current = DRVGlobalInfo::getGlobalUserInfo();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->access_token(), QStringLiteral("AT-web-1"));
  EXPECT_EQ(current->session(), QStringLiteral("AT-web-1"));
  // The value of the fixed clock from make(), so the refresh time is taken from the injected clock
  // and not from the system.
  EXPECT_EQ(current->lastRefreshTokenTime(), 5000);
  EXPECT_EQ(current->accessTokenExpiredTime(), 7200);
  // The host matches the CENTER_IP setting from SetUp.
  EXPECT_EQ(current->avatar(), QStringLiteral("https://center.test/avatars/a.png"));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->access_token(), std::nullopt) << "not saved here";
  // The shortened text matches both TICKET-77 and TICKET-78, so neither the refused nor the
  // accepted ticket may appear in the log.
  EXPECT_FALSE(log.all().contains(QStringLiteral("TICKET-7"))) << log.all().toStdString();
}

// An empty ticket still counts as the callback, so the navigation is refused and the web view
// hidden, but no login request is sent. The button has to stay enabled, as no answer will come to
// enable it.
TEST_F(WebSignOnViewModelTest, AnEmptyTicketLeavesTheLoginButtonUsable) {
  auto model = make(WebSignOnMode::SignOn);
  model->load();
  EXPECT_EQ(model->navigationRequested(QUrl(kCallback + "?marvekid.wust=&marvekid.action=x")), Nav::Refuse);
  EXPECT_EQ(server.open("loginWithCode"), 0);
  EXPECT_EQ(model->view(), View::Background);
  EXPECT_TRUE(model->loginEnabled());
}

TEST_F(WebSignOnViewModelTest, TheWaysIn) {
  {  // Confirmed QR code: the account's devices with the current token.
    // The confirmed code has left its token in the global record, and the model reads it from
    // there for the device list request. The record must therefore be set before load().
    UserInfo current;
    current.setAccess_token(QStringLiteral("AT-qr"));
    DRVGlobalInfo::setGlobalUserInfo(current);
    auto model = make(WebSignOnMode::QrAuthorised);
    model->load();
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_EQ(server.arguments("deviceList"), QStringList{"AT-qr"});
    ASSERT_TRUE(server.answer("deviceList", QJsonArray{QJsonObject{{"sn", "S1"}}},
                              QStringLiteral("获取设备列表成功")));
    // Both the device data and the server's message are passed on to the road.
    EXPECT_EQ(roads.calls, QStringList{R"(connect [{"sn":"S1"}] 获取设备列表成功)"});
  }
  // Without a status the network watch must not even start. For the tunnel address, null leaves
  // the field unset and "" stores an empty value, and both count as having no tunnel. An Unknown
  // status loads the page just as Reachable does; NotReachable shows a toast instead.
  const struct {
    const char *name;
    qint64 loginMode;
    const char *pptUrl;
    std::optional<NetworkStatus> status;  // delivered by the monitor after load
    QStringList roads;
    int loads;
    QStringList toasts;
  } cases[] = {
      {"local-mode session", 1, "http://127.0.0.1:5001", std::nullopt, {}, 0, {}},
      {"tunnel session",
       0,
       "http://127.0.0.1:5001",
       std::nullopt,
       {"resume http://127.0.0.1:5001"},
       0,
       {"showSpinner loginBgView"}},
      {"no tunnel, reachable", 0, "", NetworkStatus::Reachable, {}, 1, {}},
      {"no tunnel, status unknown", 0, "", NetworkStatus::Unknown, {}, 1, {}},
      {"no tunnel, no network",
       0,
       nullptr,
       NetworkStatus::NotReachable,
       {},
       0,
       {"makeToast loginBgView 当前网络环境不可用, 请检查网络"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UserInfo stored;
    stored.setLoginMode(c.loginMode);
    stored.setBaseUrl(QStringLiteral("http://192.168.1.20"));
    if (c.pptUrl) stored.setPPTUrl(QString::fromLatin1(c.pptUrl));
    // Automatic mode chooses its way from this stored record, so it has to be in place before the
    // model loads.
    DRVUserDefault::setLastUserInfo(stored);
    roads.calls.clear();
    roads.resumedBaseUrl.clear();
    loads.clear();
    testkit::RecordingToasts fresh;
    // Exchanges the contents and leaves the fixture's toasts object in place, so each case starts
    // with an empty record.
    std::swap(toasts, fresh);
    network = {};
    // Kept to compare after load(): resuming a session must replace this handler with a new one.
    const DRVProtocolManager::Ptr before = DRVProtocolManager::getProtocolManagerHandler();
    auto model = make(WebSignOnMode::Automatic);
    model->load();
    EXPECT_TRUE(loads.isEmpty()) << "the page waits for the network status";
    EXPECT_EQ(network.started(), c.status.has_value());
    if (c.status) network.deliver(*c.status);
    EXPECT_FALSE(network.started()) << "the first status ends the watch";
    EXPECT_EQ(roads.calls, c.roads);
    EXPECT_EQ(loads.size(), c.loads);
    EXPECT_EQ(toasts.calls(), c.toasts);
    // Of the cases above, the tunnel session is the one that expects a road.
    if (!c.roads.isEmpty()) {
      // The stored session resumes at its tunnel address, on a fresh feature table.
      EXPECT_EQ(roads.resumedBaseUrl, QString::fromLatin1(c.pptUrl));
      EXPECT_NE(DRVProtocolManager::getProtocolManagerHandler(), before);
      // The button stays off while the resume is under way, since its outcome is still open.
      EXPECT_FALSE(model->loginEnabled());
    }
  }
}

TEST_F(WebSignOnViewModelTest, TheNetworkCheckTakesOnlyTheFirstStatus) {
  auto model = make(WebSignOnMode::SignOn);
  model->doLoginAction();
  // One press starts one watch, and the first status ends it whatever that status is.
  ASSERT_EQ(network.starts, 1);
  network.deliver(NetworkStatus::NotReachable);
  EXPECT_EQ(toasts.calls(), QStringList{"makeToast loginBgView 当前网络环境不可用, 请检查网络"});
  EXPECT_EQ(network.stops, 1);
  // The model is idle by now. If it still listened, this status would load the page without a
  // press of the button.
  network.deliver(NetworkStatus::Reachable);  // a late change after the stop
  EXPECT_TRUE(loads.isEmpty());

  // The button again: this time the network is back.
  model->doLoginAction();
  network.deliver(NetworkStatus::Reachable);
  EXPECT_EQ(loads.size(), 1);
  EXPECT_EQ(model->view(), View::Web);

  // Closed while the check waits: the watch ends and its answer is ignored.
  auto closing = make(WebSignOnMode::SignOn);
  closing->doLoginAction();
  ASSERT_TRUE(network.started());
  closing->tapCloseBtn();
  EXPECT_FALSE(network.started());
  network.deliver(NetworkStatus::Reachable);
  // The one load comes from the first model; the closed one has added none.
  EXPECT_EQ(loads.size(), 1);
}

TEST_F(WebSignOnViewModelTest, TheDeviceFetchOfAConfirmedCode) {
  // The token in this record is what both device requests below are expected to send.
  UserInfo current;
  current.setAccess_token(QStringLiteral("AT-qr"));
  DRVGlobalInfo::setGlobalUserInfo(current);
  {  // A failed list request says why and leaves the login button as the way on.
    auto model = make(WebSignOnMode::QrAuthorised);
    model->load();
    EXPECT_FALSE(model->loginEnabled());
    // Undefined data marks the failed request. An empty array, as used further down, is still an
    // answer with data.
    ASSERT_TRUE(server.answer("deviceList", QJsonValue::Undefined, QStringLiteral("获取设备列表失败")));
    EXPECT_TRUE(roads.calls.isEmpty());
    EXPECT_EQ(toasts.calls(), (QStringList{"showSpinner loginBgView", "forceHide",
                                           "makeToast loginBgView 获取设备列表失败"}));
    EXPECT_TRUE(model->loginEnabled());
    // After the failure the button leads to the sign-on page by way of the network check, although
    // the model was made for a confirmed code.
    model->doLoginAction();
    network.deliver(NetworkStatus::Reachable);
    EXPECT_EQ(loads.size(), 1);
  }
  {  // getDeviceInfo asks the same; an answer after close goes nowhere.
    auto model = make(WebSignOnMode::SignOn);
    model->getDeviceInfo();
    EXPECT_EQ(server.arguments("deviceList"), QStringList{"AT-qr"});
    model->tapCloseBtn();
    // Closing has itself recorded a call, so the list is emptied to show that the late answer adds
    // nothing.
    roads.calls.clear();
    ASSERT_TRUE(server.answer("deviceList", QJsonArray{}));
    EXPECT_TRUE(roads.calls.isEmpty());
  }
}

TEST_F(WebSignOnViewModelTest, TunnelLinksAndTheWayBack) {
  // Has to begin before the links are answered, as the text printed on the way is compared at the
  // end.
  testing::internal::CaptureStdout();
  QStringList answers;
  auto model = make(WebSignOnMode::Automatic);
  // Two requests are open at once, each with its own callback. The prefixes 1 and 2 show that each
  // answer reaches the caller that asked for it.
  model->linkPPTWithSid(QStringLiteral("peer-1"), [&](const QString &a) { answers << "1:" + a; });
  model->linkPPTWithSid(QStringLiteral("peer-2"), [&](const QString &a) { answers << "2:" + a; });
  EXPECT_EQ(roads.calls, (QStringList{"link peer-1", "link peer-2"}));
  EXPECT_TRUE(answers.isEmpty());
  roads.links.front()("127.0.0.1:5123");
  roads.links.pop_front();
  model.reset();  // the caller still gets its answer when the sheet is gone
  // An empty address is still passed on, as "2:", so the caller learns that its link has failed
  // and is not left waiting.
  roads.links.front()(QString());
  EXPECT_EQ(answers, (QStringList{"1:127.0.0.1:5123", "2:"}));
  // Ends the capture. Two answers were given, one usable and one empty, and exactly one error line
  // may have been printed.
  EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStdout()), QStringLiteral("错误!\n"));

  // A road that could not sign in shows the sign-on page again.
  auto back = make(WebSignOnMode::Automatic);
  back->checkPPtStatusWithUser(UserInfo());
  EXPECT_FALSE(back->loginEnabled()) << "while the road runs";
  // Pressing the button here enables it and leaves a network check pending, which the return to
  // the page then has to end.
  back->doLoginAction();
  EXPECT_TRUE(back->loginEnabled());
  toasts = {};
  // Loads the page at once, without waiting for a network status, and hides any spinner the road
  // may have left.
  back->backToLoginPage();
  EXPECT_EQ(loads.size(), 1);
  EXPECT_EQ(back->view(), View::Web);
  EXPECT_TRUE(back->loginEnabled());
  EXPECT_EQ(toasts.calls(), QStringList{"forceHide"});
  EXPECT_FALSE(network.started()) << "the button's pending check gives way to the page";
}

// A ticket login whose answer lands after a session ended (a sign-out while
// the ticket was being exchanged): the answer writes nothing into the current
// record, neither back into the signed-out one nor over whoever signed in
// since, and the road goes no further. Within the session it still makes the
// account session.
TEST_F(WebSignOnViewModelTest, ATicketLoginAnsweredAfterTheSessionEndedWritesNothingAndTheRoadStops) {
  const auto record = [](const char *sn, const char *token) {
    UserInfo user;
    user.setSn(QString::fromLatin1(sn));
    user.setAccess_token(QString::fromLatin1(token));
    return user;
  };
  // A row gives the record before the ticket is taken, what happens while the server works, and
  // the record expected afterwards. A sign-out keeps the serial number but drops the token, hence
  // "OLD" with no token in the second row.
  struct Case {
    const char *name;
    std::optional<UserInfo> before;  // the current record when the ticket is taken
    std::function<void()> meanwhile;
    std::optional<QString> sn, token;  // the current record after the answer (nothing: none)
  };
  const std::vector<Case> cases{
      {"no session before, a sign-out", std::nullopt, [] { testkit::SessionSandbox::signOut(); },
       std::nullopt, std::nullopt},
      {"a session signed out", record("OLD", "AT-old"), [] { testkit::SessionSandbox::signOut(); },
       QStringLiteral("OLD"), std::nullopt},
      {"another sign-in since", record("OLD", "AT-old"),
       [&] {
         testkit::SessionSandbox::signOut();
         DRVGlobalInfo::setGlobalUserInfo(record("NEW", "AT-new"));
       },
       QStringLiteral("NEW"), QStringLiteral("AT-new")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer clears the current record, so a row without a session does not inherit the
    // record of the row before it.
    DRVGlobalInfo::setGlobalUserInfo(c.before ? &*c.before : nullptr);
    roads.calls.clear();
    testkit::RecordingToasts fresh;
    std::swap(toasts, fresh);
    auto model = make(WebSignOnMode::SignOn);
    model->load();
    // The login request goes out here, under the session that `meanwhile` then ends. Swapping
    // these two steps would test an ordinary login.
    model->navigationRequested(QUrl(kCallback + "?marvekid.wust=T&marvekid.action=x"));
    c.meanwhile();
    ASSERT_TRUE(server.answer("loginWithCode", signintest::loginData()));
    const std::shared_ptr<UserInfo> current = DRVGlobalInfo::getGlobalUserInfo();
    EXPECT_EQ(current ? current->sn() : std::nullopt, c.sn);
    EXPECT_EQ(current ? current->access_token() : std::nullopt, c.token);
    const std::shared_ptr<UserInfo> last = DRVUserDefault::getLastUserInfo();
    // The stored record may be absent or present without a token; either way the token from the
    // late answer was not saved.
    EXPECT_TRUE(!last || !last->access_token()) << "nothing stored either";
    EXPECT_TRUE(roads.calls.isEmpty()) << roads.calls.join(" | ").toStdString();
    EXPECT_TRUE(model->loginEnabled()) << "the login button starts a new attempt";
    // The spinner is hidden but no message follows: the answer is dropped silently and is not
    // reported as a failed login.
    EXPECT_EQ(toasts.calls(), (QStringList{"showSpinner loginBgView", "forceHide"}));
  }
  // Within the session the answer makes the account session.
  DRVGlobalInfo::setGlobalUserInfo(record("OLD", "AT-old"));
  roads.calls.clear();
  auto model = make(WebSignOnMode::SignOn);
  model->load();
  model->navigationRequested(QUrl(kCallback + "?marvekid.wust=T&marvekid.action=x"));
  ASSERT_TRUE(server.answer("loginWithCode", signintest::loginData()));
  ASSERT_NE(DRVGlobalInfo::getGlobalUserInfo(), nullptr);
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->access_token(), QStringLiteral("AT-web-1"));
  EXPECT_EQ(roads.calls, QStringList{"deviceList"});
}

TEST_F(WebSignOnViewModelTest, AfterCloseNothingChanges) {
  auto model = make(WebSignOnMode::SignOn);
  model->load();
  // Leaves a login request open, so that closing the sheet happens between the ticket and its
  // answer.
  model->navigationRequested(QUrl(kCallback + "?marvekid.wust=T&marvekid.action=x"));
  model->tapCloseBtn();
  EXPECT_EQ(roads.calls, QStringList{"closeSheet"});
  ASSERT_TRUE(server.answer("loginWithCode", signintest::loginData()));
  EXPECT_EQ(roads.calls, QStringList{"closeSheet"});
  // No record existed before the login, so null shows that the successful answer was ignored after
  // the close.
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo(), nullptr);
  // The button is dead as well once the sheet is closed; the single load is the one made at the
  // start.
  model->doLoginAction();
  EXPECT_EQ(loads.size(), 1);
}

}  // namespace
