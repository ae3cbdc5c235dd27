// The binding window's logic: the authorisation address, the navigation
// rules and the capture of the code, and the binding on both roads with each
// failure.
#include "ui/model/baidu/BaiduAccountBindViewModel.h"

#include "common/UserInfo.h"
#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {

using Navigation = BaiduAccountBindViewModel::Navigation;
using State = BaiduAccountBindViewModel::State;

// The two application keys differ so that an expectation also shows which one was chosen: kKey
// without feature 50, kKey2 with it. kSecret and kCredential are looked for in the address, where
// they must not occur, and are expected later as the record's privateKey and sk.
const QString kKey = QStringLiteral("AppKey0000000000000000KK");
const QString kKey2 = QStringLiteral("SecondAppKey00000000000000000K22");
const QString kId2 = QStringLiteral("12345678");
const QString kSecret = QStringLiteral("SecretSecretSecretSecretSecret01");
const QString kCredential = QStringLiteral("CredentialCredentialCredential01");
// Window never passes this address in, so it has to equal the view model's own. A change on one
// side alone breaks the redirect helper, the exchange lines and the record's redirect_uri
// together.
const QString kRedirect = QStringLiteral("marvektuvelink://baidu_netdisk");

// QJsonValue::Undefined leaves expires_in out altogether, whereas 0 or a text such as "soon" goes
// in as it is. One helper thus yields a missing, a zero and a wrongly typed expiry.
QJsonObject tokenReply(const QJsonValue &expires = 2592000) {
  QJsonObject reply{{"access_token", "AT-1"}, {"refresh_token", "RT-1"}};
  if (!expires.isUndefined()) reply.insert("expires_in", expires);
  return reply;
}

// The services hold raw pointers to the fakes, so the fakes are declared before vm: members are
// destroyed in reverse order, first the spy, then the view model, then what it points to.
// makeState captures this, which ties a Window to the place where it was built.
struct Window {
  baidufakes::FakeBaiduRequests requests;
  sessionfakes::FakeSessionFacts facts;
  testkit::RecordingToasts toasts;
  testkit::FakeScheduler scheduler;
  QObject container;
  int states = 0;
  std::unique_ptr<BaiduAccountBindViewModel> vm;
  std::unique_ptr<QSignalSpy> finished;

  // The record starts as SN1 with the token old-token, which tells an untouched record from a
  // written one. The constructor ends with load(), so a test begins with state st1 and with a page
  // load already being timed.
  explicit Window(QSet<int> features = {}, QString base = QStringLiteral("https://openapi.pan.test")) {
    UserInfo user;
    user.setSn(QStringLiteral("SN1"));
    user.setBaidu_accessToken(QStringLiteral("old-token"));
    facts.record = user;
    facts.features = std::move(features);
    // The recorded toasts name their anchor object, so this name is the "window" in lines such as
    // "makeToast window ...".
    container.setObjectName(QStringLiteral("window"));
    BaiduAccountBindServices s;
    s.requests = &requests;
    s.facts = &facts;
    s.toasts = &toasts;
    s.scheduler = &scheduler;
    // The settings are filled by position and all six values are strings, so a swapped pair would
    // still compile and show up only in the expectations.
    s.settings = {std::move(base), kKey, kKey2, kId2, kSecret, kCredential};
    // Numbered states are predictable: the first load gets st1, the second st2. The counter keeps
    // the latest number, from which capture() builds a state that matches.
    s.makeState = [this] { return QStringLiteral("st%1").arg(++states); };
    vm = std::make_unique<BaiduAccountBindViewModel>(std::move(s));
    vm->setContainer(&container);
    finished = std::make_unique<QSignalSpy>(vm.get(), &BaiduAccountBindViewModel::finished);
    vm->load();
  }
  // The query goes in as written, so the caller percent-encodes whatever needs it, as in
  // code=C%2B1.
  Navigation redirect(const QString &query, bool mainFrame = true) {
    return vm->navigationRequested(QUrl(kRedirect + QLatin1Char('?') + query), mainFrame);
  }
  // Captures a code with the current state.
  void capture(const QString &code = QStringLiteral("C1")) {
    // A captured redirect is refused like any other, so the waiting exchange is the real sign of a
    // capture. An ASSERT in a helper leaves only the helper: the calling test goes on after a
    // failure here.
    ASSERT_EQ(redirect(QStringLiteral("code=%1&state=st%2").arg(code, QString::number(states))),
              Navigation::Refuse);
    ASSERT_TRUE(requests.waiting(QStringLiteral("exchange ")));
  }
  // The prefix needs to be just long enough to tell the request from the others. What the view
  // model asks in response is already waiting when this returns, except where it pauses first, so
  // steps can be answered one after another.
  void answer(const QString &prefix, const QJsonObject &data) {
    const baidufakes::Call call = requests.take(prefix);
    ASSERT_TRUE(call.valid()) << prefix.toStdString()
                              << " was not asked; log: " << requests.log.join(" | ").toStdString();
    call.ok(data);
  }
  void failAt(const QString &prefix, const QString &text) {
    const baidufakes::Call call = requests.take(prefix);
    ASSERT_TRUE(call.valid()) << prefix.toStdString();
    call.fail(text);
  }
  // This returns a copy, so a later write to the record needs a new call to be seen. It
  // dereferences the record and therefore needs a signed-in user.
  UserInfo user() const { return *facts.record; }
};

// Feature 50 swaps the client id from kKey to kKey2 and puts device_id between response_type and
// client_id. The names are compared as an ordered list, so a parameter that merely moved fails the
// test too.
TEST(BaiduAccountBindViewModelTest, TheAuthorisationAddressIsHttpsEncodedWithAStateAndNoSecret) {
  struct Case {
    QSet<int> features;
    QStringList names;
    QString clientId;
  };
  const QList<Case> cases{
      {{},
       {"response_type", "client_id", "redirect_uri", "scope", "display", "confirm_login", "state"},
       kKey},
      {{50},
       {"response_type", "device_id", "client_id", "redirect_uri", "scope", "display", "confirm_login",
        "state"},
       kKey2},
  };
  for (const Case &c : cases) {
    Window w(c.features, QStringLiteral("https://127.0.0.1:4431"));
    const QUrl url = w.vm->url();
    SCOPED_TRACE(url.toString().toStdString());
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.authority(), QStringLiteral("127.0.0.1:4431"));
    EXPECT_EQ(url.path(), QStringLiteral("/oauth/2.0/authorize"));
    const QUrlQuery query(url);
    QStringList names;
    for (const auto &[name, value] : query.queryItems()) names << name;
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(query.queryItemValue("client_id"), c.clientId);
    // The default decoding can leave reserved characters percent-encoded, so the value is asked
    // for fully decoded before it is compared with the plain address.
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), kRedirect);
    EXPECT_EQ(query.queryItemValue("state"), QStringLiteral("st1"));
    if (c.features.contains(50)) EXPECT_EQ(query.queryItemValue("device_id"), kId2);
    // The encoded form is checked as well, because the decoded value looks the same whether or not
    // the address was escaped. Inside redirect_uri the "://" has to appear as %3A%2F%2F.
    const QByteArray encoded = url.toEncoded();
    EXPECT_TRUE(encoded.contains("redirect_uri=marvektuvelink%3A%2F%2Fbaidu_netdisk"))
        << encoded.toStdString();
    EXPECT_TRUE(encoded.contains("scope=netdisk&display=mobile&confirm_login=1&state=st1"));
    // The parameter's name and the two values are looked for separately, so a secret sent under
    // another name would be noticed too.
    EXPECT_FALSE(encoded.contains("client_secret"));
    EXPECT_FALSE(encoded.contains(kSecret.toLatin1()));
    EXPECT_FALSE(encoded.contains(kCredential.toLatin1()));
  }
}

// The constructor has already loaded once with st1, so this load moves on to st2. A redirect that
// still carries st1 then starts no exchange, although its code is well formed.
TEST(BaiduAccountBindViewModelTest, EachLoadSendsAFreshStateAndTheOldOneIsRefused) {
  Window w;
  w.vm->load();
  EXPECT_EQ(QUrlQuery(w.vm->url()).queryItemValue("state"), QStringLiteral("st2"));
  EXPECT_EQ(w.redirect(QStringLiteral("code=C1&state=st1")), Navigation::Refuse);
  EXPECT_TRUE(w.requests.log.isEmpty());

  // The real generator: 128 bits as hex, never the same twice.
  baidufakes::FakeBaiduRequests requests;
  // With no state source given, the view model falls back on its own generator. The null facts,
  // toasts and scheduler show that load() and url() get by without them.
  BaiduAccountBindViewModel real({&requests, nullptr, nullptr, nullptr, {}, {}});
  real.load();
  const QString first = QUrlQuery(real.url()).queryItemValue("state");
  real.load();
  const QString second = QUrlQuery(real.url()).queryItemValue("state");
  // 128 bits are 16 bytes of two hex digits each, hence 32 characters.
  EXPECT_EQ(first.size(), 32);
  EXPECT_NE(first, second);
}

// The time runs from the load() in the constructor. Nothing may happen at 59999 ms and exactly one
// stop at the next millisecond, which pins the limit to 60000 ms.
TEST(BaiduAccountBindViewModelTest, APageThatHasNotLoadedAfterAMinuteIsStopped) {
  Window w;
  QSignalSpy stopped(w.vm.get(), &BaiduAccountBindViewModel::stopPage);
  w.scheduler.advance(59999);
  EXPECT_EQ(stopped.count(), 0);
  w.scheduler.advance(1);
  EXPECT_EQ(stopped.count(), 1);
  // A page that loads in time (even with an error) is left alone.
  w.vm->load();
  // The false reports a failed load, yet it ends the wait just as a success would: 120000 ms later
  // the count is still the 1 from the first load.
  w.vm->loadFinished(false, w.vm->url());
  w.scheduler.advance(120000);
  EXPECT_EQ(stopped.count(), 1);
}

TEST(BaiduAccountBindViewModelTest, OnlyTheOAuthSiteLoadsAndOnlyAMatchingMainFrameRedirectGivesTheCode) {
  struct Case {
    QString url;
    bool mainFrame;
    Navigation expected;
    // A captured redirect and a rejected one both return Refuse, so this flag is what tells them
    // apart.
    bool exchanges;
  };
  // evilpan.test ends in the site's name as text but not as a domain, and pan.test.evil.example
  // only begins with it, so a plain text comparison would let one of them in. other.example
  // carries the entire redirect inside its own query and must not pass for one. The last row shows
  // that the scheme's case, a lone slash as path and the order of the parameters do not matter.
  const QList<Case> cases{
      {"https://openapi.pan.test/oauth/2.0/authorize?x=1", true, Navigation::Allow, false},
      {"https://passport.pan.test/login", true, Navigation::Allow, false},
      {"https://pan.test/", false, Navigation::Allow, false},
      {"about:blank", false, Navigation::Allow, false},
      {"about:blank", true, Navigation::Refuse, false},
      {"http://openapi.pan.test/oauth/2.0/authorize", true, Navigation::Refuse, false},
      {"https://openapi.pan.test:8443/", true, Navigation::Refuse, false},
      {"https://evilpan.test/", true, Navigation::Refuse, false},
      {"https://pan.test.evil.example/", true, Navigation::Refuse, false},
      {"https://other.example/?u=marvektuvelink://baidu_netdisk?code=C1&state=st1", true, Navigation::Refuse,
       false},
      {"file:///etc/passwd", true, Navigation::Refuse, false},
      {"marvektuvelink://baidu_netdisk?code=C1&state=st1", false, Navigation::Refuse, false},
      {"marvektuvelink://baidu_netdisk?code=C1&state=wrong", true, Navigation::Refuse, false},
      {"marvektuvelink://baidu_netdisk?code=C1", true, Navigation::Refuse, false},
      {"marvektuvelink://baidu_netdisk?code=&state=st1", true, Navigation::Refuse, false},
      {"marvektuvelink://elsewhere?code=C1&state=st1", true, Navigation::Refuse, false},
      {"marvektuvelink://baidu_netdisk/other?code=C1&state=st1", true, Navigation::Refuse, false},
      {"marvektuvelink://baidu_netdisk?code=C1&state=st1", true, Navigation::Refuse, true},
      {"MARVEKTUVELINK://baidu_netdisk/?state=st1&code=C%2B1", true, Navigation::Refuse, true},
  };
  // Each row gets a new Window, because a captured code moves the state to Binding and would
  // change the outcome of the rows after it. It also makes st1 the matching state throughout.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    Window w;
    EXPECT_EQ(w.vm->navigationRequested(QUrl(c.url), c.mainFrame), c.expected);
    EXPECT_EQ(w.requests.waiting("exchange "), c.exchanges) << w.requests.log.join(" | ").toStdString();
    EXPECT_EQ(w.vm->state(), c.exchanges ? State::Binding : State::Authorising);
  }
  Window w;
  // The code is decoded before it is sent on: C%2B1 in the redirect becomes C+1 in the exchange.
  w.capture(QStringLiteral("C%2B1"));
  EXPECT_EQ(w.requests.log, QStringList{"exchange C+1 " + kKey + " " + kRedirect});
  // Captured once: a second redirect while binding starts nothing.
  EXPECT_EQ(w.redirect("code=C2&state=st1"), Navigation::Refuse);
  EXPECT_EQ(w.requests.log.size(), 1);
}

// Without feature 57 the binding takes five requests in a fixed order: exchange, register, server
// bind, server info, userinfo. Values are handed on from the replies: AT-1 goes to the
// registration, DID-9 to the bind and BT-2 to the user query.
TEST(BaiduAccountBindViewModelTest, TheAccountServerRoadBindsThenReadsTheBindingAndTheUser) {
  Window w;
  w.capture();
  EXPECT_TRUE(w.vm->isWaiting());
  w.answer("exchange C1", tokenReply());
  // The exchanged tokens are in the record as soon as the exchange is answered, before the device
  // is registered or anything is bound.
  EXPECT_EQ(w.user().baidu_accessToken(), QStringLiteral("AT-1"));
  EXPECT_EQ(w.user().baidu_refreshToken(), QStringLiteral("RT-1"));
  EXPECT_EQ(w.user().baidu_expires_in(), 2592000);
  w.answer("register AT-1", {{"device_id", "DID-9"}});
  w.answer("server bind DID-9 AT-1", {});
  // Waiting ends with the bind's answer although two requests are still to come, so isWaiting()
  // being false does not mean that the window has finished.
  EXPECT_FALSE(w.vm->isWaiting());
  EXPECT_FALSE(w.requests.waiting("server info")) << "asked after a pause";
  w.scheduler.advance(999);
  EXPECT_FALSE(w.requests.waiting("server info"));
  w.scheduler.advance(1);
  w.answer("server info", {{"oauth_valid", 0}, {"access_token", "BT-2"}, {"device_id", "BD-2"}});
  // The binding's own token and device id replace the exchanged ones, which is why the user query
  // below carries BT-2 and not AT-1.
  EXPECT_EQ(w.user().baidu_accessToken(), QStringLiteral("BT-2"));
  EXPECT_EQ(w.user().baidu_device_id(), QStringLiteral("BD-2"));
  // These three are not part of the reply: the secret and the credential come from the settings,
  // and they are in the record once the valid binding has been read.
  EXPECT_EQ(w.user().sk(), kCredential);
  EXPECT_EQ(w.user().privateKey(), kSecret);
  EXPECT_EQ(w.user().redirect_uri(), kRedirect);
  EXPECT_EQ(w.finished->count(), 0);
  // netdisk_name arrives as a number. A value of the wrong type leaves its own field unset and
  // does not disturb the others or keep the binding from finishing.
  w.answer("userinfo BT-2 " + kKey, {{"baidu_name", "小明"}, {"netdisk_name", 7}, {"vip_type", 2}});
  EXPECT_EQ(w.user().baidu_name(), QStringLiteral("小明"));
  EXPECT_EQ(w.user().netdisk_name(), std::nullopt);
  EXPECT_EQ(w.user().vip_type(), 2);
  EXPECT_EQ(w.finished->count(), 1);
  EXPECT_EQ(w.vm->state(), State::Finished);
  EXPECT_EQ(w.toasts.calls(), (QStringList{"showProgress window 正在绑定百度网盘，请等待", "hide",
                                           "makeToast window 恭喜，绑定百度网盘成功！"}));
  EXPECT_EQ(w.requests.log.size(), 5);
  // A finished window takes no further code.
  EXPECT_EQ(w.redirect("code=C3&state=st1"), Navigation::Refuse);
  EXPECT_EQ(w.requests.log.size(), 5);
}

// The two features act separately: 57 sends the binding to the device, 50 makes the exchange use
// kKey2.
TEST(BaiduAccountBindViewModelTest, TheDeviceRoadBindsTheTokensOnTheDeviceAlone) {
  Window w({57, 50});
  w.capture();
  w.answer("exchange C1 " + kKey2, tokenReply());
  // The device gets the three token fields as one compact JSON text, whose keys QJsonObject keeps
  // sorted. Its answer finishes the binding directly, so the log ends at two requests.
  w.answer(R"(bind {"access_token":"AT-1","expires_in":2592000,"refresh_token":"RT-1"})",
           {{"oauth_valid", 0}, {"access_token", "DT-1"}, {"device_id", "DD-1"}});
  EXPECT_EQ(w.finished->count(), 1);
  EXPECT_EQ(w.user().baidu_accessToken(), QStringLiteral("DT-1"));
  EXPECT_EQ(w.user().baidu_device_id(), QStringLiteral("DD-1"));
  EXPECT_EQ(w.requests.log.size(), 2) << w.requests.log.join(" | ").toStdString();
}

// The three expiries are treated alike: old-token stays and no refresh token is written. The
// registration still carries AT-1, so the token is passed along from the reply and not read back
// from the record.
TEST(BaiduAccountBindViewModelTest, AnExpiryOfZeroOrNoneKeepsTheRecordButStillRegistersTheToken) {
  for (const QJsonValue &expires : {QJsonValue(0), QJsonValue(QJsonValue::Undefined), QJsonValue("soon")}) {
    Window w;
    w.capture();
    w.answer("exchange", tokenReply(expires));
    EXPECT_EQ(w.user().baidu_accessToken(), QStringLiteral("old-token"));
    EXPECT_EQ(w.user().baidu_refreshToken(), std::nullopt);
    EXPECT_TRUE(w.requests.waiting("register AT-1"));
  }
}

// Each row answers the steps before the break, then lets the next one fail or succeed with an
// unusable reply. A failure's own text is toasted, a reply without its token or device id gives
// the general text, and an oauth_valid of 1 has a text of its own.
TEST(BaiduAccountBindViewModelTest, EveryFailureToastsOnTheWindowAndWaitsForAnotherCode) {
  struct Case {
    QSet<int> features;
    QStringList answers;  // the steps answered first, as "prefix" (success with defaults)
    QString failing;      // the step that fails ("" succeeds with reply)
    QString text;
    QJsonObject reply;
    QString toast;
    QStringList thenAsked;  // requests that follow the failure
  };
  const QJsonObject bound{{"oauth_valid", 0}, {"access_token", "BT"}, {"device_id", "BD"}};
  // The failed server bind is the exception in this table: its text is toasted, but the binding is
  // read all the same, so server info follows and the state stays at Binding.
  const QList<Case> cases{
      {{}, {}, "exchange", "invalid_grant", {}, "invalid_grant", {}},
      {{}, {}, "exchange", "", {}, "绑定百度网盘失败", {}},
      {{}, {}, "", "", {{"refresh_token", "RT"}, {"expires_in", 10}}, "绑定百度网盘失败", {}},
      {{}, {"exchange"}, "register", "-40001", {}, "-40001", {}},
      {{}, {"exchange"}, "", "", {{"devid", "x"}}, "绑定百度网盘失败", {}},
      {{}, {"exchange", "register"}, "server bind", "请求失败", {}, "请求失败", {"server info"}},
      {{}, {"exchange", "register", "server bind"}, "", "", {{"oauth_valid", 1}}, "OAuth无效！", {}},
      {{}, {"exchange", "register", "server bind"}, "server info", "-48003", {}, "-48003", {}},
      {{}, {"exchange", "register", "server bind", "server info"}, "userinfo", "expired", {}, "expired", {}},
      {{57}, {"exchange"}, "bind", "-49001", {}, "-49001", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((c.answers.join(",") + " / " + c.failing + " " + c.toast).toStdString());
    Window w(c.features);
    w.capture();
    for (const QString &step : c.answers) {
      const QJsonObject reply = step == "exchange"   ? tokenReply()
                                : step == "register" ? QJsonObject{{"device_id", "DID"}}
                                                     : bound;
      w.answer(step, reply);
      // One second covers the pause before server info. Four steps add up to 4000 ms at most, far
      // from the minute after which a page is stopped.
      w.scheduler.advance(1000);
    }
    // The log is measured before the failing answer, so only requests set off by it are compared.
    // The clock is not moved afterwards: server info follows a failed bind at once, without the
    // pause that comes after a successful one.
    const qsizetype asked = w.requests.log.size();
    if (c.failing.isEmpty()) {
      ASSERT_EQ(w.requests.pending.size(), 1);
      w.requests.pending.takeFirst().ok(c.reply);
    } else {
      w.failAt(c.failing, c.text);
    }
    // The waiting HUD is gone and the text is the last thing shown.
    EXPECT_TRUE(w.toasts.calls().contains("hide"));
    EXPECT_EQ(w.toasts.calls().last(), "makeToast window " + c.toast);
    EXPECT_EQ(w.requests.log.mid(asked), c.thenAsked);
    EXPECT_EQ(w.finished->count(), 0);
    EXPECT_FALSE(w.vm->isWaiting());
    // While the binding is still read, no other code is taken.
    EXPECT_EQ(w.vm->state(), c.thenAsked.isEmpty() ? State::Authorising : State::Binding);
    // The page stays: another redirect of the same load starts over.
    if (c.thenAsked.isEmpty()) {
      // A failure does not use up the load's state, so C2 can arrive with the same st1 and no new
      // load().
      w.capture(QStringLiteral("C2"));
      EXPECT_TRUE(w.requests.waiting("exchange C2"));
    }
  }
}

// This asks the device for a binding it may already have. Finishing needs oauth_valid present and
// 0 together with a token that is a text. Every other row, the failed request included, ends
// without a toast and leaves old-token in place.
TEST(BaiduAccountBindViewModelTest, TheDeviceCheckFinishesOnlyOnAValidBinding) {
  struct Case {
    std::optional<QJsonObject> reply;  // nothing: the request fails
    bool finishes;
  };
  const QList<Case> cases{
      {QJsonObject{{"oauth_valid", 0}, {"access_token", "T"}, {"device_id", "D"}}, true},
      {QJsonObject{{"oauth_valid", 1}, {"access_token", "T"}, {"device_id", "D"}}, false},
      {QJsonObject{{"oauth_valid", 0}, {"access_token", 5}, {"device_id", "D"}}, false},
      {QJsonObject{{"access_token", "T"}, {"device_id", "D"}}, false},
      {std::nullopt, false},
  };
  for (const Case &c : cases) {
    Window w({57});
    w.vm->doBaiduMultiRequest();
    if (c.reply)
      w.answer("auth", *c.reply);
    else
      w.failAt("auth", "-48003");
    EXPECT_EQ(w.finished->count(), c.finishes ? 1 : 0);
    EXPECT_TRUE(w.toasts.calls().isEmpty());
    EXPECT_EQ(w.user().baidu_accessToken(), c.finishes ? QStringLiteral("T") : QStringLiteral("old-token"));
  }
}

// The test holds on to the request while the view model is destroyed and answers it afterwards.
// The fakes live on in the Window, so a callback that still ran its course would show up as a
// register request or a changed token.
TEST(BaiduAccountBindViewModelTest, RepliesAfterTheModelIsGoneAreDropped) {
  Window w;
  w.capture();
  const baidufakes::Call exchange = w.requests.take("exchange");
  w.vm.reset();
  exchange.ok(tokenReply());
  EXPECT_TRUE(w.requests.pending.isEmpty());
  EXPECT_EQ(w.user().baidu_accessToken(), QStringLiteral("old-token"));
}

// Answers that land after the session ended (a sign-out, another account
// signed in since) write nothing into the session record: neither the Baidu
// tokens nor the application's secrets go into the record of whoever is
// current now, the binding goes no further and the window does not report a
// binding. Within the session the same answers write and the binding goes on.
TEST(BaiduAccountBindViewModelTest, AnswersLandingAfterTheSessionEndedWriteNothingIntoTheRecord) {
  const QJsonObject bound{{"oauth_valid", 0}, {"access_token", "BT-2"}, {"device_id", "BD-2"}};
  struct Case {
    const char *name;
    QSet<int> features;
    QStringList before;  // the steps answered within the session first
    QString late;        // the step whose answer lands late
    QJsonObject reply;
    QString next;  // what is asked next within the session ("": the binding finishes)
    bool writes;   // the answer writes the record within the session
  };
  // On the account server road each row lets the answer one step further along land late. With
  // feature 57 the device's answer finishes the binding by itself, so those two rows expect no
  // next request.
  const QList<Case> cases{
      {"code exchange", {}, {}, "exchange", tokenReply(), "register AT-1", true},
      {"device's register",
       {},
       {"exchange"},
       "register",
       {{"device_id", "DID-9"}},
       "server bind DID-9",
       false},
      {"server's bind", {}, {"exchange", "register"}, "server bind", {}, "server info", false},
      {"binding info",
       {},
       {"exchange", "register", "server bind"},
       "server info",
       bound,
       "userinfo BT-2",
       true},
      {"Baidu user",
       {},
       {"exchange", "register", "server bind", "server info"},
       "userinfo",
       QJsonObject{{"baidu_name", "小明"}},
       "",
       true},
      {"device's bind", {57}, {"exchange"}, "bind", bound, "", true},
      {"device's check", {57}, {}, "auth", bound, "", true},
  };
  for (const Case &c : cases) {
    // The second run is the control: the same answer, landing within the session, does write or
    // ask something, so the silence of the first run is not just that of a reply without effect.
    for (const bool ended : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ended ? " after the session ended" : " within the session"));
      Window w(c.features);
      if (c.late == "auth") {
        w.vm->doBaiduMultiRequest();
      } else {
        w.capture();
      }
      for (const QString &step : c.before) {
        w.answer(step, step == "exchange"   ? tokenReply()
                       : step == "register" ? QJsonObject{{"device_id", "DID-9"}}
                                            : bound);
        w.scheduler.advance(1000);
      }
      UserInfo next;
      next.setSn(QStringLiteral("SN2"));
      // This is a sign-out followed by another sign-in. The new record holds nothing but SN2, so a
      // stray write appears as a value where none is expected.
      if (ended) {
        w.facts.endSession();
        w.facts.record = next;
      }
      const qsizetype asked = w.requests.log.size();
      const qsizetype shown = w.toasts.calls().size();
      w.answer(c.late, c.reply);
      // The clock moves on too, because a next step such as server info would otherwise still be
      // sitting in its pause and look as if it had been dropped.
      w.scheduler.advance(1000);
      if (ended) {
        const UserInfo now = w.user();
        EXPECT_EQ(now.sn(), std::optional<QString>("SN2"));
        EXPECT_EQ(now.baidu_accessToken(), std::nullopt);
        EXPECT_EQ(now.baidu_refreshToken(), std::nullopt);
        EXPECT_EQ(now.baidu_device_id(), std::nullopt);
        EXPECT_EQ(now.baidu_name(), std::nullopt);
        EXPECT_EQ(now.sk(), std::nullopt);
        EXPECT_EQ(now.privateKey(), std::nullopt);
        EXPECT_EQ(w.requests.log.mid(asked), QStringList());
        EXPECT_EQ(w.finished->count(), 0);
        EXPECT_FALSE(w.vm->isWaiting());
        const QString toasts = w.toasts.calls().mid(shown).join(";");
        // The progress HUD may still be hidden, and waiting has to end. What must not appear is a
        // message about a binding that belonged to the previous user.
        EXPECT_FALSE(toasts.contains("makeToast")) << toasts.toStdString();
      } else {
        if (c.next.isEmpty())
          EXPECT_EQ(w.finished->count(), 1);
        else
          EXPECT_TRUE(w.requests.waiting(c.next)) << w.requests.log.join(" | ").toStdString();
        if (c.writes) EXPECT_NE(w.user().baidu_accessToken(), QStringLiteral("old-token"));
      }
    }
  }
}

}  // namespace
