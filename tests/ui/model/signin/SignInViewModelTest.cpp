// The sign-in window's logic: automatic sign-in, the QR code and its poll,
// the record a confirmed code saves.
#include "ui/model/signin/SignInViewModel.h"

#include "SignInTestKit.h"
#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"

#include <gtest/gtest.h>
#include <QFile>

namespace {

using signintest::RecordingRoutes;
using signintest::ScriptedSignInServer;
using State = SignInViewModel::CodeState;

// The fixed clock given to the model. Stored refresh times are counted back from it, so validity
// does not depend on the real date.
constexpr qint64 kNow = 1'700'000'000;
// The texts RecordingRoutes writes for web modes 1 and 2: the sheet of an automatic sign-in, and
// the sheet that follows a confirmed code or a code login.
const QString kWebAuto = QStringLiteral("web 1");
const QString kWebQr = QStringLiteral("web 2");

class SignInViewModelTest : public ::testing::Test {
 protected:
  // The clock and the scheduler are separate: advancing the scheduler fires timers but leaves kNow
  // unchanged, so a session does not age during a test. The server is a parameter so that a test
  // can pass the scripted one or the real client.
  std::unique_ptr<SignInViewModel> make(ISignInServer &server) {
    return std::make_unique<SignInViewModel>(server, routes, scheduler, toasts, facts, settings,
                                             [] { return kNow; });
  }
  static QJsonObject data(std::initializer_list<std::pair<QString, QJsonValue>> fields) {
    return QJsonObject(fields);
  }

  // Declared first, so it is built before the facts and settings that work inside it and destroyed
  // after them.
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  testkit::FakeScheduler scheduler;
  testkit::RecordingToasts toasts;
  RecordingRoutes routes;
  ScriptedSignInServer scripted;
};

// One row of the automatic sign-in table. A loginMode of 1 is a local session and 0 an account
// session. The last two members have defaults, so a row names them only when it departs from them.
struct AutoCase {
  const char *name;
  bool autoLogin;
  const char *baseUrl;  // nullptr: none
  qint64 loginMode;
  qint64 age;  // now - lastRefreshTokenTime; the lifetime is 3600
  bool storeRecord;
  QStringList routesAfter1s;
  bool asksForCode;
  bool option = true;          // the user's automatic sign-in option ("isautoLogin_setting")
  bool heldForTheRun = false;  // the run asked to start at the QR code
};

TEST_F(SignInViewModelTest, AutomaticSignInOpensTheSheetOfAValidStoredSession) {
  // A sheet opens when both switches are on, the record has a non-empty base URL, its age is below
  // 3600 and the run is not held. A local session then opens the local sheet and asks for no code.
  // An account session opens the web sheet and asks for a code as well. In the remaining rows no
  // sheet opens and the code is the way in.
  const AutoCase cases[] = {
      {"account session", true, "http://127.0.0.1:5000", 0, 100, true, {kWebAuto}, true},
      {"local session", true, "http://192.168.1.2", 1, 100, true, {"local 1"}, false},
      {"automatic sign-in off", false, "http://192.168.1.2", 0, 100, true, {}, true},
      {"no base URL", true, nullptr, 0, 100, true, {}, true},
      {"empty base URL", true, "", 0, 100, true, {}, true},
      {"age equals lifetime", true, "http://192.168.1.2", 0, 3600, true, {}, true},
      {"one second younger", true, "http://192.168.1.2", 1, 3599, true, {"local 1"}, false},
      {"no stored record", true, nullptr, 0, 0, false, {}, true},
      {"the user's option off", true, "http://127.0.0.1:5000", 0, 100, true, {}, true, false},
      {"the option off, local session", true, "http://192.168.1.2", 1, 100, true, {}, true, false},
      {"held for the run, local session", true, "http://192.168.1.2", 1, 100, true, {}, true, true, true},
      {"held for the run, account session",
       true,
       "http://127.0.0.1:5000",
       0,
       100,
       true,
       {},
       true,
       true,
       true},
  };
  for (const AutoCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the record of the previous row, which the row without a stored record would
    // otherwise find.
    DRVUserDefault::removeValue(QStringLiteral("userInfo"));
    DRVUserDefault::setIsAutoLogin(c.autoLogin);
    DRVUserDefault::setIsAutoLoginForSetting(c.option);
    if (c.storeRecord) {
      UserInfo stored;
      if (c.baseUrl) stored.setBaseUrl(QString::fromLatin1(c.baseUrl));
      stored.setLoginMode(c.loginMode);
      // Turns the age into a refresh time. An age of 3599 against the lifetime of 3600 is still
      // valid, and 3600 is not.
      stored.setLastRefreshTokenTime(kNow - c.age);
      stored.setAccessTokenExpiredTime(3600);
      DRVUserDefault::setLastUserInfo(stored);
    }
    // A new server for each row starts the count of open requests at 0.
    ScriptedSignInServer server;
    routes.calls.clear();
    auto model = make(server);
    // The hold has to come before load(), which already decides whether to ask for a code.
    if (c.heldForTheRun) model->holdAutomaticSignIn();
    model->load();
    EXPECT_EQ(server.open("newCode"), c.asksForCode ? 1 : 0);
    EXPECT_EQ(model->codeClickable(), c.asksForCode);
    EXPECT_TRUE(routes.calls.isEmpty()) << "nothing opens before 1 s";
    scheduler.advance(SignInViewModel::kAutoSignInMs);
    EXPECT_EQ(routes.calls, c.routesAfter1s);
    EXPECT_EQ(model->isAutoLocal(), c.loginMode == 1 && !c.routesAfter1s.isEmpty());
    model->requestNewCode();
    // Neither request has been answered, so the one from load() and the one from the click are
    // both open, which makes 2. Where the code is not clickable the click sends nothing and the
    // count stays 0.
    EXPECT_EQ(server.open("newCode"), c.asksForCode ? 2 : 0) << "a click on the image asks only when it may";
  }
}

TEST_F(SignInViewModelTest, ThePollAsksOneAtATimeAndStopsOnAFailedCode) {
  auto model = make(scripted);
  int codeChanges = 0;
  QObject::connect(model.get(), &SignInViewModel::codeChanged, [&] { ++codeChanges; });
  model->load();
  // This answer sets the whole chain going: the code is stored, its QR image is made and the first
  // state request leaves without waiting for the interval.
  ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K1"}})));
  EXPECT_EQ(codeChanges, 1);
  EXPECT_EQ(model->qrText(), QStringLiteral("auth_code=K1"));
  EXPECT_EQ(model->qrImage().size(), QSize(150, 150));
  EXPECT_EQ(scripted.arguments("codeState"), QStringList{"K1"}) << "the first poll goes at once";

  scheduler.advance(5000);
  EXPECT_EQ(scripted.open("codeState"), 1) << "no second request while one is open";
  // Asks for the state once, outside the poll, so two codeState requests are now open. The skip of
  // 1 in the next answer picks this later one and leaves the poll's own request waiting.
  model->loadCodeDetailWithCode(QStringLiteral("K1"));
  ASSERT_TRUE(scripted.answer("codeState", data({{"state", 0}}), QString(), 1));
  scheduler.advance(5000);
  EXPECT_EQ(scripted.open("codeState"), 1) << "a one-off state answer starts no poll beside the open one";

  // Null data stands for a failed request. It says nothing about the code, so the state is kept
  // and the next request follows a full second after the answer: none at 999 ms, one at 1000 ms.
  ASSERT_TRUE(scripted.answer("codeState", QJsonValue()));  // a failed request: the poll goes on
  EXPECT_EQ(model->codeState(), State::Waiting);
  EXPECT_EQ(scripted.open("codeState"), 0);
  scheduler.advance(999);
  EXPECT_EQ(scripted.open("codeState"), 0);
  scheduler.advance(1);
  EXPECT_EQ(scripted.open("codeState"), 1);

  // State 2 means scanned but not yet confirmed. The overlay covers the code without offering a
  // refresh, and the poll has to go on to learn the outcome.
  ASSERT_TRUE(scripted.answer("codeState", data({{"state", 2}})));
  EXPECT_EQ(model->codeState(), State::Scanned);
  EXPECT_TRUE(model->overlayVisible());
  EXPECT_EQ(model->statusText(), QStringLiteral("扫码成功"));
  EXPECT_EQ(model->statusIcon(), QStringLiteral("login_code_om_icon"));
  EXPECT_FALSE(model->refreshVisible());
  EXPECT_EQ(model->refreshHeight(), 0);
  scheduler.advance(1000);
  ASSERT_TRUE(scripted.answer("codeState", data({{"state", 0}})));
  EXPECT_FALSE(model->overlayVisible()) << "state 2 then 0 hides the overlay again";
  scheduler.advance(1000);
  // State -1 ends this code for good: the poll stops and the refresh button appears with its
  // height of 16.
  ASSERT_TRUE(scripted.answer("codeState", data({{"state", -1}})));
  EXPECT_EQ(model->codeState(), State::Failed);
  EXPECT_EQ(model->statusText(), QStringLiteral("扫码失败"));
  EXPECT_EQ(model->statusIcon(), QStringLiteral("login_coe_error_icon"));
  EXPECT_TRUE(model->refreshVisible());
  EXPECT_EQ(model->refreshHeight(), 16);
  scheduler.advance(60000);
  EXPECT_EQ(scripted.open("codeState"), 0) << "a failed code is not polled";
  EXPECT_FALSE(model->isPolling());

  model->tapRefreshBtn();
  EXPECT_FALSE(model->overlayVisible()) << "a new code hides the overlay at once";
  ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K2"}})));
  EXPECT_EQ(scripted.arguments("codeState"), QStringList{"K2"});
  // Goes from failed to scanned by way of a new code, to show that the button's height is taken
  // back and does not linger from the failure.
  ASSERT_TRUE(scripted.answer("codeState", data({{"state", 2}})));
  EXPECT_EQ(model->codeState(), State::Scanned);
  EXPECT_EQ(model->refreshHeight(), 0) << "-1 then 2: refresh hidden with height 0";
}

// No code to be had (the account server cannot be reached, or answers
// without a code): the box says so and offers to ask again, which asks again;
// a code that then comes is shown and polled; a failure after a shown code
// covers the stale code.
TEST_F(SignInViewModelTest, WhenNoCodeCanBeHadTheBoxSaysSoAndAsksAgain) {
  auto model = make(scripted);
  model->load();
  // Three ways to get no code: a failed request, an empty code and a reply without the field. A
  // round answers the request left open by load() or by the previous round's refresh, so one is
  // still open after the loop for the code that finally comes.
  for (const QJsonValue &failed : {QJsonValue(), QJsonValue(data({{"code", ""}})), QJsonValue(data({}))}) {
    ASSERT_TRUE(scripted.answer("newCode", failed, QStringLiteral("网络错误")));
    EXPECT_EQ(model->codeState(), State::Unavailable);
    EXPECT_TRUE(model->overlayVisible());
    EXPECT_EQ(model->statusText(), QStringLiteral("获取二维码失败"));
    EXPECT_EQ(model->statusIcon(), QStringLiteral("login_coe_error_icon"));
    EXPECT_TRUE(model->refreshVisible());
    EXPECT_EQ(model->refreshHeight(), 16);
    EXPECT_EQ(scripted.open("codeState"), 0) << "no code, no poll";
    // A minute passes to show that there is no automatic retry.
    scheduler.advance(60000);
    EXPECT_EQ(scripted.open("newCode"), 0) << "asked again only when the user asks";
    model->tapRefreshBtn();
    EXPECT_FALSE(model->overlayVisible()) << "asking hides the overlay";
    EXPECT_EQ(scripted.open("newCode"), 1);
  }
  ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K1"}})));
  EXPECT_EQ(model->codeState(), State::Waiting);
  EXPECT_FALSE(model->overlayVisible());
  EXPECT_EQ(scripted.arguments("codeState"), QStringList{"K1"});

  model->requestNewCode();  // a click on the shown code
  // The click's request fails while K1 is on show. The state must leave Waiting and the poll must
  // stop, or the user could scan a code that has been given up.
  ASSERT_TRUE(scripted.answer("newCode", QJsonValue()));
  EXPECT_EQ(model->codeState(), State::Unavailable) << "the old code is not offered as current";
  EXPECT_FALSE(model->isPolling());
}

// A code whose answer never comes (dropped because a session ended while it
// was on its way, or lost) does not leave the box empty: after the
// patience the box says no code came and offers to ask again; an answer
// that comes later is still shown, and one in time keeps the code shown.
TEST_F(SignInViewModelTest, ACodeWhoseAnswerNeverComesEndsInTheFailedState) {
  auto model = make(scripted);
  model->load();
  ASSERT_EQ(scripted.open("newCode"), 1);
  // Stops one millisecond short of the limit, so the next step of 1 shows exactly where the
  // patience ends.
  scheduler.advance(SignInViewModel::kCodePatienceMs - 1);
  EXPECT_EQ(model->codeState(), State::None);
  scheduler.advance(1);
  EXPECT_EQ(model->codeState(), State::Unavailable) << "the box is never left empty";
  EXPECT_TRUE(model->overlayVisible());
  EXPECT_EQ(model->statusText(), QStringLiteral("获取二维码失败"));
  EXPECT_TRUE(model->refreshVisible());
  EXPECT_EQ(model->refreshHeight(), SignInViewModel::kRefreshHeight);

  // The answer comes after all: its code is shown and polled.
  ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K1"}})));
  EXPECT_EQ(model->codeState(), State::Waiting);
  EXPECT_EQ(model->authCode(), QStringLiteral("K1"));
  EXPECT_EQ(scripted.arguments("codeState"), QStringList{"K1"});

  // A click on the code asks for a new one, whose answer is lost: the old
  // code is not left on show as current.
  model->requestNewCode();
  // The patience is counted anew from this request, although an earlier one had already run out.
  scheduler.advance(SignInViewModel::kCodePatienceMs);
  EXPECT_EQ(model->codeState(), State::Unavailable);
  EXPECT_FALSE(model->isPolling());
  model->tapRefreshBtn();
  EXPECT_FALSE(model->overlayVisible());
  // Two newCode requests are open here, the lost one and the one from the refresh. The skip of 1
  // answers the newer.
  ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K2"}}), QStringLiteral("msg"), 1))
      << "the refresh asked again";
  EXPECT_EQ(model->codeState(), State::Waiting);
  // A full patience after the answer changes nothing, because the answer ended the timer. The
  // state request for K2 stays open meanwhile and does not count against it.
  scheduler.advance(SignInViewModel::kCodePatienceMs);
  EXPECT_EQ(model->codeState(), State::Waiting) << "an answer in time ends the wait";
  EXPECT_EQ(model->authCode(), QStringLiteral("K2"));

  // After the window went, no patience runs out.
  model->requestNewCode();
  // stop() must end the patience timer as well as the poll, or the state would turn to Unavailable
  // behind a window that is gone.
  model->stop();
  scheduler.advance(SignInViewModel::kCodePatienceMs);
  EXPECT_EQ(model->codeState(), State::Waiting);
}

TEST_F(SignInViewModelTest, AfterTheWindowGoesNoAnswerChangesAnything) {
  auto model = make(scripted);
  model->load();
  ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K1"}})));
  model->requestNewCode();  // a second code while the first is polled
  // This request was sent for K1, and state 1 with a token would normally complete the sign-in.
  // Asking for a new code has already replaced K1, so the token must not be used.
  ASSERT_TRUE(scripted.answer("codeState", data({{"state", 1}, {"access_token", "OLD"}})));
  EXPECT_EQ(model->codeState(), State::Waiting) << "an answer about the replaced code is dropped";
  EXPECT_TRUE(routes.calls.isEmpty());
  ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K2"}})));
  model->stop();
  // The request for K2 was open when the window went. Handling its answer would save a record and
  // open the web sheet, so the checks look for a missing global user, no routes and no further
  // poll.
  ASSERT_TRUE(scripted.answer("codeState", data({{"state", 1}, {"access_token", "LATE"}})));
  scheduler.advance(10000);
  EXPECT_EQ(scripted.open("codeState"), 0);
  EXPECT_TRUE(routes.calls.isEmpty());
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo(), nullptr);
  EXPECT_EQ(model->codeState(), State::Waiting);

  // The model going with a request open is as safe.
  auto other = make(scripted);
  other->load();
  // The completion lives on in the scripted server after its model is destroyed. Running it must
  // not reach into the model; the true result merely says that an open call was found.
  other.reset();
  EXPECT_TRUE(scripted.answer("newCode", data({{"code", "K3"}})));
  EXPECT_TRUE(routes.calls.isEmpty());
}

TEST_F(SignInViewModelTest, OpeningSheetsAndTheSignOnCodeLogin) {
  auto model = make(scripted);
  model->load();
  ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K1"}})));
  // The user's own click opens the web sheet in mode 0, unlike the automatic mode 1. The poll
  // keeps running, so the code can still be scanned while that sheet is open.
  model->tapLoginBtn();
  EXPECT_EQ(routes.calls, QStringList{"web 0"});
  EXPECT_TRUE(model->isPolling()) << "the web sheet leaves the poll running";

  model->loginFromCode();
  ASSERT_EQ(scripted.arguments("loginWithCode"), QStringList{"K1"});
  QObject anchor;
  // The recorded toast line contains the anchor's object name, which shows that the toast was
  // placed on the window that was set.
  anchor.setObjectName(QStringLiteral("window"));
  model->setToastAnchor(&anchor);
  // A failed login reports the server's message as a toast and keeps the code, so loginFromCode
  // can be tried again at once.
  ASSERT_TRUE(scripted.answer("loginWithCode", QJsonValue(), QStringLiteral("请检查服务器")));
  EXPECT_EQ(toasts.calls(), QStringList{"makeToast window 请检查服务器"});
  model->loginFromCode();
  // On success the record becomes the global user and the web sheet opens in mode 2, the same end
  // as a confirmed scan.
  ASSERT_TRUE(scripted.answer("loginWithCode", signintest::loginData()));
  ASSERT_NE(DRVGlobalInfo::getGlobalUserInfo(), nullptr);
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->uid(), QStringLiteral("10086"));
  EXPECT_EQ(routes.calls.last(), kWebQr);

  model->tapLoginLocalBtn();
  EXPECT_EQ(routes.calls.last(), QStringLiteral("local 0"));
  EXPECT_FALSE(model->isPolling()) << "the local-mode sheet stops the poll";
}

// A session that ends (a sign-out) while a code's state or the code login is
// asked for: the answer writes no record and opens no sheet.
TEST_F(SignInViewModelTest, AnAnswerLandingAfterASignOutWritesNothing) {
  struct Case {
    const char *name;
    std::function<void(SignInViewModel &)> ask;
    std::function<void()> answer;
  };
  // The first case has nothing to ask, because the new code has already started a state request.
  // The second sends a login request of its own. Both answers carry tokens that would be saved if
  // the session had not ended.
  const std::vector<Case> cases{
      {"code state", [](SignInViewModel &) {},
       [this] {
         ASSERT_TRUE(scripted.answer(
             "codeState", data({{"state", 1}, {"access_token", "AT-LATE"}, {"refresh_token", "RT-LATE"}})));
       }},
      {"code login", [](SignInViewModel &model) { model.loginFromCode(); },
       [this] { ASSERT_TRUE(scripted.answer("loginWithCode", signintest::loginData())); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto model = make(scripted);
    model->load();
    ASSERT_TRUE(scripted.answer("newCode", data({{"code", "K1"}})));
    c.ask(*model);
    // The sign-out falls between request and answer. The model is neither stopped nor destroyed,
    // so it has to notice by itself that the session changed.
    testkit::SessionSandbox::signOut();
    c.answer();
    EXPECT_TRUE(routes.calls.isEmpty());
    EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo(), nullptr);
    // After the sign-out there may be no record at all or one without a token; either is accepted.
    const auto stored = DRVUserDefault::getLastUserInfo();
    EXPECT_TRUE(!stored || !stored->access_token()) << "no token in the keychain";
    EXPECT_NE(model->codeState(), State::Confirmed);
    model->stop();
  }
}

// The whole window road against the fake account server: new code, a scripted
// state sequence, the confirmed record saved with its secrets in the keychain.
TEST_F(SignInViewModelTest, AScriptedStateSequenceAgainstTheAccountServerSavesTheSession) {
  // Its constructor writes the server's address and keys to the settings, so it has to exist
  // before the client sends anything.
  signintest::FakeAccountServer account;
  // One state for each of the three polls below. State 0 leaves the model at Waiting, so it adds
  // no entry to the list of seen states.
  account.queueStates({data({{"state", 0}}), data({{"state", 2}}), data({{"state", -1}})});
  AccountSignInServer server;
  auto model = make(server);
  QList<State> seen;
  QObject::connect(model.get(), &SignInViewModel::stateChanged, [&] { seen << model->codeState(); });
  model->load();
  ASSERT_TRUE(testkit::waitUntil([&] { return model->authCode() == QStringLiteral("C1"); }));
  // Waits until the server has received n state requests, then until the model has dealt with the
  // answer: the poll has ended or the next one is scheduled. The network runs in real time but the
  // timers do not, so advancing too early would find no timer to fire.
  const auto answered = [&](int n) {
    return account.http().waitForRequestsTo(signintest::FakeAccountServer::kCodeState, n) &&
           testkit::waitUntil([&] { return !model->isPolling() || scheduler.pending() > 0; });
  };
  ASSERT_TRUE(answered(1));
  for (int n = 2; n <= 3; ++n) {
    scheduler.advance(SignInViewModel::kPollMs);
    ASSERT_TRUE(answered(n));
    // After request n, n changes have been seen: Waiting came with the code, Scanned with request
    // 2 and Failed with request 3.
    ASSERT_TRUE(testkit::waitUntil([&] { return seen.size() >= n - 0; })) << n;
  }
  ASSERT_TRUE(testkit::waitUntil([&] { return model->codeState() == State::Failed; }));
  EXPECT_EQ(seen, (QList<State>{State::Waiting, State::Scanned, State::Failed}));
  const testkit::RecordedRequest poll =
      account.http().requestsTo(signintest::FakeAccountServer::kCodeState).first();
  EXPECT_EQ(poll.query.value("code"), QStringLiteral("C1"));

  // Queued before the new code is asked for. The first poll goes out as soon as the code arrives
  // and the scheduler is not advanced again, so a state queued too late would be missed and the
  // wait would time out.
  account.queueStates({data({{"state", 1},
                             {"access_token", "AT-qr"},
                             {"refresh_token", "RT-qr"},
                             {"sn", "W47QSN1"},
                             {"lan_ip", "192.168.3.4"},
                             {"code", "C2"}})});
  model->requestNewCode();
  ASSERT_TRUE(testkit::waitUntil([&] { return model->codeState() == State::Confirmed; }));
  EXPECT_EQ(routes.calls, QStringList{kWebQr});
  EXPECT_FALSE(model->isPolling());

  const std::shared_ptr<UserInfo> saved = DRVUserDefault::getLastUserInfo();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->access_token(), QStringLiteral("AT-qr"));
  EXPECT_EQ(saved->refresh_token(), QStringLiteral("RT-qr"));
  EXPECT_EQ(saved->sn(), QStringLiteral("W47QSN1"));
  EXPECT_EQ(saved->vip(), QStringLiteral("192.168.3.4"));
  EXPECT_EQ(saved->baseUrl(), QStringLiteral("http://192.168.3.4"));
  // The confirmed record goes to two places: the stored one, read back above, and the global user
  // that the running program works with.
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->access_token(), QStringLiteral("AT-qr"));
  // The tokens are in the keychain, never in the settings file.
  QStringList secrets;
  // Collects the values held in the sandbox's secret store, to be searched for both tokens without
  // relying on the names they are kept under.
  for (const QByteArray &v : sandbox.secrets().items()) secrets << QString::fromUtf8(v);
  EXPECT_TRUE(secrets.contains(QStringLiteral("AT-qr")));
  EXPECT_TRUE(secrets.contains(QStringLiteral("RT-qr")));
  // The file is read as raw bytes, so a token would be found under whatever key it was written.
  // The local name hides the fixture's settings member.
  QFile settings(DRVUserDefault::storeFile());
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const QByteArray stored = settings.readAll();
  EXPECT_FALSE(stored.contains("AT-qr"));
  EXPECT_FALSE(stored.contains("RT-qr"));
}

}  // namespace
