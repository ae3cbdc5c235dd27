// The sheet's connection roads with recording fakes and the hand-stepped
// clock: after a QR sign-in (LAN login at once, tunnel login 5 s after the
// link, the two saves, a late login dropped, the failures), and the resumed
// tunnel session (online, offline, a failed renewal, no word of the peer).
#include "ui/model/devices/SignOnConnections.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/FakeConnectionPorts.h"
#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "network/token/NetworkRefreshToken.h"
#include "ui/model/devices/DeviceSessionSave.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

using devicefakes::FakeDeviceConnection;

// Turns fixture text into the value a device-list reply carries. Text that does not parse gives an
// empty array, so a typo here looks like a list without devices, not like a failed request, which
// the tests pass as a null QJsonValue.
QJsonValue list(const char *json) {
  return QJsonDocument::fromJson(json).array();
}

// Shared wiring for both roads. The host, the device connection, the sheet and the success block
// write to one log, so a test can compare the order of calls across them. The tunnel and the
// account keep lists of their own, and their order against that log is not visible.
class SignOnRoadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorded toast calls name their container by this object name, as in "showSpinner
    // loginBgView".
    background.setObjectName(QStringLiteral("loginBgView"));
    services.device = device;
    services.host = std::make_shared<devicefakes::FakeConnectionHost>(log);
    services.tunnel = tunnel;
    services.account = account;
    services.toasts = &toasts;
    services.scheduler = &scheduler;
    // A fixed wall clock, apart from the stepped scheduler: advancing the scheduler does not move
    // it. The resume test finds this number again as the time of the last token renewal.
    services.now = [] { return qint64(1700000000); };
    services.session = &facts;
    services.settings = &settings;
  }
  devicefakes::FakeConnectionHost &host() {
    // The cast holds because SetUp puts a FakeConnectionHost there; a test that sets another kind
    // of host must not call this.
    return static_cast<devicefakes::FakeConnectionHost &>(*services.host);
  }
  std::unique_ptr<ISignOnSheetSide> sheet() {
    // A new sheet side per call, since its ownership passes to the road. It reports into the
    // shared log, so its calls stay visible after the test has given it away.
    return std::make_unique<devicefakes::FakeSheetSide>(log, &background);
  }
  std::function<void()> success() {
    return [this] { log << QStringLiteral("success"); };
  }
  // The road's end: the rights, with the sheet and its progress kept until
  // they are in; then windows, sheet, success block and the home window.
  void expectHome(qsizetype from) {
    // The permission request is put off to the next turn, so the queue has to run once before the
    // log is read.
    scheduler.advance(0);
    EXPECT_EQ(log.mid(from), QStringList{"refreshPermissions"});
    // Checked before the call below, because calling an empty std::function throws. A failed
    // ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(host().pendingPermissions);
    EXPECT_FALSE(toasts.calls().contains(QStringLiteral("hide")));
    host().pendingPermissions();
    // Skips the "refreshPermissions" entry at position from; what follows must come from the
    // permission reply alone and in this order, the sheet closing before the home window opens.
    EXPECT_EQ(log.mid(from + 1), (QStringList{"closeAllOtherWindows", "closeSheet", "success", "enableLogin",
                                              "openHomeWindow"}));
    ASSERT_FALSE(toasts.calls().isEmpty());
    EXPECT_EQ(toasts.calls().last(), QStringLiteral("hide"));
  }

  // Declared first so that it is built before the session facts and settings and destroyed after
  // them.
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  QObject background;
  // Must stay above device: members are initialised in declaration order, and the fake connection
  // is built with this log.
  QStringList log;
  std::shared_ptr<FakeDeviceConnection> device = std::make_shared<FakeDeviceConnection>(log);
  std::shared_ptr<devicefakes::FakeTunnelLinks> tunnel = std::make_shared<devicefakes::FakeTunnelLinks>();
  std::shared_ptr<devicefakes::FakeDeviceListAccount> account =
      std::make_shared<devicefakes::FakeDeviceListAccount>();
  testkit::RecordingToasts toasts;
  testkit::FakeScheduler scheduler;
  // Holds plain pointers to the toasts, scheduler, facts and settings above. Being declared last
  // it is destroyed first, and a road kept in a derived fixture goes before all of them.
  SignOnConnectionServices services;
};

// Sets up the state after a QR sign-in with two records: the last session, which supplies the
// serial S1 to look for, and the current one, which supplies the access token and the LAN address
// for the device login.
class QrDeviceConnectionTest : public SignOnRoadFixture {
 protected:
  void SetUp() override {
    SignOnRoadFixture::SetUp();
    UserInfo last;
    last.setSn(QStringLiteral("S1"));
    DRVUserDefault::setLastUserInfo(last);
    UserInfo current;
    current.setAccess_token(QStringLiteral("AT1"));
    current.setVip(QStringLiteral("192.168.1.5"));
    DRVGlobalInfo::setGlobalUserInfo(current);
    // The stored serial is read when the list arrives, not here: a test can still replace the
    // record after SetUp and change which device is matched.
    road = std::make_unique<QrDeviceConnection>(services, sheet(), success(), nullptr);
  }
  std::unique_ptr<QrDeviceConnection> road;
};

// S1 stands second, so taking the first entry would fail. It also carries a peer id although elink
// 1 leads to a direct login, which shows that the link kind, not the presence of a peer, decides
// the way.
const char *kLanDevice = R"([
  {"sn":"S0","device":{"name":"Other","elink":1}},
  {"sn":"S1","admin":1,"domain":"dom","device":{"name":"Home","product":"P1","model":"M1","elink":1},
   "link":[{"sid":"peer-1"}]}])";

TEST_F(QrDeviceConnectionTest, LanDeviceLogsInAtOnceAndSavesTwice) {
  road->connectLastDevice(list(kLanDevice), QString());
  EXPECT_EQ(log, QStringList{"tokenLogin AT1 http://192.168.1.5"});
  EXPECT_TRUE(tunnel->calls.isEmpty());
  EXPECT_EQ(toasts.calls(), QStringList{"showSpinner loginBgView"});

  FakeDeviceConnection::answer(device->logins,
                               FakeDeviceConnection::loginResult("http://192.168.1.5", "SESS"),
                               QStringLiteral("登录成功"));
  // The first save happens inside the login's answer: no turn of the scheduler has run yet.
  auto saved = DRVUserDefault::getLastUserInfo();
  EXPECT_FALSE(PPTStatusInfo::getPPTStatus());
  EXPECT_EQ(saved->session(), QStringLiteral("SESS"));
  EXPECT_EQ(saved->baseUrl(), QStringLiteral("http://192.168.1.5"));
  EXPECT_EQ(saved->PPTUrl(), QString());
  EXPECT_EQ(saved->sid(), QString());  // only a tunnel session keeps the peer id
  EXPECT_EQ(saved->vip(), QStringLiteral("192.168.1.5"));
  EXPECT_EQ(saved->userId(), 1000);
  EXPECT_EQ(saved->admin(), 1);
  EXPECT_EQ(saved->domain(), QStringLiteral("dom"));
  EXPECT_EQ(saved->sn(), QStringLiteral("S1"));
  EXPECT_EQ(saved->deviceName(), QStringLiteral("Home"));
  EXPECT_EQ(saved->product(), QStringLiteral("P1"));
  EXPECT_EQ(saved->model(), QStringLiteral("M1"));
  EXPECT_EQ(saved->loginStat(), 2);
  EXPECT_EQ(saved->deviceIP(), QString());
  // Automatic login stays off between the two saves, although the session already counts as logged
  // in; it is switched on together with the network information below.
  EXPECT_FALSE(DRVUserDefault::getIsAutoLogin());
  EXPECT_TRUE(DRVGlobalInfo::getIsLogin());

  // The facade and the network request follow on the next turn. mid(1) leaves out the token login
  // already checked.
  scheduler.advance(0);
  EXPECT_EQ(log.mid(1), (QStringList{"renewFacade", "networkInfo http://192.168.1.5"}));
  FakeDeviceConnection::answer(device->networks,
                               QJsonObject{{"MacAddr", "AA:BB"}, {"IPAddress", "10.0.0.2"}});
  saved = DRVUserDefault::getLastUserInfo();
  EXPECT_EQ(saved->deviceMac(), QStringLiteral("AA:BB"));
  EXPECT_EQ(saved->deviceIP(), QStringLiteral("10.0.0.2"));
  // The second save adds the MAC and the IP address to the record and must not lose what the first
  // one stored.
  EXPECT_EQ(saved->session(), QStringLiteral("SESS"));
  EXPECT_TRUE(DRVUserDefault::getIsAutoLogin());
  EXPECT_EQ(log.last(), QStringLiteral("startServices"));
  // The size is taken before the queue runs, so the helper sees just the entries of the last
  // stretch.
  expectHome(log.size());
  EXPECT_TRUE(road->isEntered());
}

// A QR sign-in's record has no user name, and the device's permission
// request needs one: the device login's name fills it; a name the sign-in
// gave (the web sign-on's uid) stays.
TEST(DeviceSessionSaveTest, TheDevicesUserNameFillsASessionWithoutOne) {
  // The name the session has, the name the device login brings, and the name expected afterwards.
  // An empty name counts as none on both sides: "" with "demo" gives "demo", and no name with ""
  // stays unset instead of becoming an empty string.
  struct Case {
    std::optional<QString> session, device;
    std::optional<QString> kept;
  } cases[] = {{std::nullopt, "demo", "demo"},
               {"", "demo", "demo"},
               {"1000", "demo", "1000"},
               {std::nullopt, std::nullopt, std::nullopt},
               {std::nullopt, "", std::nullopt}};
  for (const Case &c : cases) {
    UserInfo session, result;
    session.setUserName(c.session);
    result.setUserName(c.device);
    // Changes the session in place, so a fresh pair is made for each case.
    DeviceSessionSave::applyDeviceLogin(session, result, TunnelDeviceInfo(), false);
    EXPECT_EQ(session.userName(), c.kept)
        << c.session.value_or("-").toStdString() << " " << c.device.value_or("-").toStdString();
  }
}

TEST_F(QrDeviceConnectionTest, AStoredRecordThatCannotBeReadMatchesNoDeviceAndTheUserPicksOne) {
  // A damaged archive of the last session: no serial to match, no crash.
  DRVUserDefault::setValue(QStringLiteral("userInfo"), QByteArray("\xff\x00 not an archive"));
  road->connectLastDevice(list(kLanDevice), QString());
  // Without a serial there is nothing to compare, and the road hands over to the device list. The
  // token and the LAN address are still present, so their presence alone must not start a login.
  EXPECT_EQ(log, QStringList{"showDeviceList"});
  EXPECT_TRUE(device->logins.empty());
}

TEST_F(QrDeviceConnectionTest, TunnelDeviceLogsInFiveSecondsAfterItsLink) {
  road->connectLastDevice(list(R"([{"sn":"S1","device":{"name":"T","elink":3},"link":[{"sid":"peer-1"}]}])"),
                          QString());
  // The tunnel is started before the peer is asked for and the link opened. A fresh link is
  // requested here, while the resumed session asks for its stored port again.
  EXPECT_EQ(tunnel->calls, (QStringList{"start", "peerInfo peer-1", "linkFresh peer-1"}));
  // One millisecond short of the wait nothing may have been sent; the next millisecond brings the
  // login. Testing both sides pins the wait exactly.
  scheduler.advance(QrDeviceConnection::kTunnelWaitMs - 1);
  EXPECT_TRUE(log.isEmpty());
  scheduler.advance(1);
  EXPECT_EQ(log, QStringList{"tokenLogin AT1 http://127.0.0.1:6000"});
  FakeDeviceConnection::answer(device->logins,
                               FakeDeviceConnection::loginResult("http://127.0.0.1:6000", "S"), QString());
  const auto saved = DRVUserDefault::getLastUserInfo();
  EXPECT_TRUE(PPTStatusInfo::getPPTStatus());
  EXPECT_EQ(saved->PPTUrl(), QStringLiteral("http://127.0.0.1:6000"));
  EXPECT_EQ(saved->sid(), QStringLiteral("peer-1"));
  // The tunnel address replaces the LAN address, port included; after a direct login the record
  // keeps 192.168.1.5.
  EXPECT_EQ(saved->vip(), QStringLiteral("127.0.0.1:6000"));
}

TEST_F(QrDeviceConnectionTest, LateLoginAfterHomeIsDropped) {
  // Two records of the last device: the LAN one enters, the tunnel one's
  // login comes 5 s later and must do nothing.
  road->connectLastDevice(list(R"([{"sn":"S1","device":{"elink":1}},
                                   {"sn":"S1","device":{"elink":2},"link":[{"sid":"p"}]}])"),
                          QString());
  FakeDeviceConnection::answer(device->logins, FakeDeviceConnection::loginResult("http://192.168.1.5", "S"),
                               QString());
  scheduler.advance(0);
  // No network information came back. The road still goes on to the home window, so a missing MAC
  // does not stop the entry.
  FakeDeviceConnection::answer(device->networks, std::nullopt);
  scheduler.advance(0);
  // The road counts as entered while the permission reply is still outstanding. Without this check
  // the rest of the test could pass on a road that had simply stopped.
  ASSERT_TRUE(road->isEntered());
  const qsizetype before = log.size();
  // The scheduler has only been advanced by 0 so far, so this step reaches the moment the tunnel
  // login is due.
  scheduler.advance(QrDeviceConnection::kTunnelWaitMs);
  EXPECT_EQ(log.size(), before);
  EXPECT_TRUE(device->logins.empty());
}

// One way the QR road can end without entering. The name becomes part of the test's name, so it
// must consist of letters, digits and underscores.
struct QrFailureCase {
  const char *name;
  const char *devices;  // null: the list request failed
  bool tunnelRefused;
  const char *loginFailure;  // null: no login is tried
  QStringList expectedLog;
  // Empty: the toasts are not looked at.
  QString expectedToast;
};

// Takes over the signed-in records and the road from the QR fixture and adds the parameter; the
// road is built anew for each case.
class QrDeviceConnectionFailureTest : public QrDeviceConnectionTest,
                                      public ::testing::WithParamInterface<QrFailureCase> {};

TEST_P(QrDeviceConnectionFailureTest, EndsVisibly) {
  const QrFailureCase &c = GetParam();
  // Set for all the cases, but it bites only where the list links to the peer "p".
  tunnel->refused = QStringList{"p"};
  // A null value stands for a request that failed, and the text beside it is what the user then
  // sees. An array without a match is a different outcome and leads to the device list.
  road->connectLastDevice(c.devices ? list(c.devices) : QJsonValue(), QStringLiteral("获取设备列表失败"));
  // The full tunnel wait runs in each case, so a login that should not follow would have time to
  // show up in the log.
  scheduler.advance(QrDeviceConnection::kTunnelWaitMs);
  if (c.loginFailure)
    FakeDeviceConnection::answer(device->logins, nullptr, QString::fromUtf8(c.loginFailure));
  // The whole log is compared: an extra login, save step or window would fail the case as well as
  // a missing one.
  EXPECT_EQ(log, c.expectedLog);
  if (!c.expectedToast.isEmpty())
    EXPECT_TRUE(toasts.calls().contains(QStringLiteral("makeToast loginBgView ") + c.expectedToast))
        << toasts.calls().join('\n').toStdString();
  EXPECT_FALSE(road->isEntered());
}

// Three of the cases give the login button back; a list without the device opens the device list
// instead. This road shows the device's "-40001" as it came, whereas the resumed session turns it
// into a sentence.
INSTANTIATE_TEST_SUITE_P(
    Cases, QrDeviceConnectionFailureTest,
    ::testing::Values(QrFailureCase{"NoMatchGoesToTheDeviceList",
                                    R"([{"sn":"S9","device":{"elink":1}}])",
                                    false,
                                    nullptr,
                                    {"showDeviceList"},
                                    {}},
                      QrFailureCase{
                          "ListFailed", nullptr, false, nullptr, {"enableLogin"}, "获取设备列表失败"},
                      QrFailureCase{"TunnelFailedNoLogin",
                                    R"([{"sn":"S1","device":{"elink":2},"link":[{"sid":"p"}]}])",
                                    true,
                                    nullptr,
                                    {"enableLogin"},
                                    SignOnConnection::kNoAddressText},
                      QrFailureCase{"LoginRefused",
                                    R"([{"sn":"S1","device":{"elink":1}}])",
                                    false,
                                    "-40001",
                                    {"tokenLogin AT1 http://192.168.1.5", "enableLogin"},
                                    "-40001"}),
    [](const auto &info) { return std::string(info.param.name); });

// The record of an earlier tunnel session, handed to start() by the test. It has two addresses:
// the tunnel's local port 7000, which is probed and logged in to, and a LAN base address, which a
// finished resume overwrites with the tunnel's.
class StoredTunnelResumeTest : public SignOnRoadFixture {
 protected:
  void SetUp() override {
    SignOnRoadFixture::SetUp();
    stored.setSid(QStringLiteral("peer-1"));
    stored.setPPTUrl(QStringLiteral("http://127.0.0.1:7000"));
    stored.setBaseUrl(QStringLiteral("http://192.168.1.5"));
    stored.setAccess_token(QStringLiteral("AT1"));
    stored.setRefresh_token(QStringLiteral("RT1"));
    stored.setSn(QStringLiteral("S1"));
    road = std::make_unique<StoredTunnelResume>(services, sheet(), success(), nullptr);
  }
  void answerStatus(const char *json) { account->answerStatus(QJsonDocument::fromJson(json).array()); }
  // From the probe's answer to the renewal request.
  void loginAndMac(bool probeOk) {
    FakeDeviceConnection::answer(device->tests, probeOk);
    // After a failed probe the login waits for the next turn; after a good one it is requested at
    // once. Running the queue here leaves a pending login in both cases.
    scheduler.advance(0);
    FakeDeviceConnection::answer(
        device->logins, FakeDeviceConnection::loginResult("http://127.0.0.1:7000", "SESS-2"), QString());
    // No turn is needed before this: the resumed road asks for the network information while it
    // handles the login's answer, unlike the QR road.
    FakeDeviceConnection::answer(device->networks, QJsonObject{{"MacAddr", "AA"}, {"IPAddress", "10.0.0.2"}});
  }

  UserInfo stored;
  std::unique_ptr<StoredTunnelResume> road;
};

TEST_F(StoredTunnelResumeTest, OnlinePeerReopensItsPortThenEntersTheDevice) {
  road->start(stored);
  EXPECT_EQ(account->calls, QStringList{"tunnelStatus peer-1 AT1"});
  // The wanted peer comes second, so its state has to be found by its id.
  answerStatus(R"([{"sid":"other","state":"online"},{"sid":"peer-1","state":"online"}])");
  EXPECT_EQ(tunnel->calls, (QStringList{"start", "linkAt peer-1 127.0.0.1:7000"}));
  EXPECT_TRUE(log.isEmpty());
  // The probe waits for the tunnel to come up. The offline case has no link to wait for and probes
  // immediately.
  scheduler.advance(StoredTunnelResume::kTunnelWaitMs);
  EXPECT_EQ(log, QStringList{"testProtocol http://127.0.0.1:7000 1"});
  loginAndMac(true);
  // Entry 0 is the probe. The facade is renewed before the login here; on the QR road it follows
  // the login.
  EXPECT_EQ(log.mid(1, 3), (QStringList{"renewFacade", "tokenLogin AT1 http://127.0.0.1:7000",
                                        "networkInfo http://127.0.0.1:7000"}));
  auto saved = DRVUserDefault::getLastUserInfo();
  EXPECT_EQ(saved->session(), QStringLiteral("SESS-2"));
  EXPECT_FALSE(saved->deviceMac().has_value());  // saved before the MAC step
  // The renewal is asked for after the network information, with the refresh token from the stored
  // record.
  EXPECT_EQ(account->calls.last(), QStringLiteral("refreshToken RT1"));

  account->answerRefresh(
      QJsonObject{{"access_token", "AT2"}, {"refresh_token", "RT2"}, {"at_expires_in", 7200}});
  saved = DRVUserDefault::getLastUserInfo();
  EXPECT_EQ(saved->access_token(), QStringLiteral("AT2"));
  EXPECT_EQ(saved->refresh_token(), QStringLiteral("RT2"));
  // The lifetime is stored as received, 7200, and not as a point in time; the time of the renewal
  // stands beside it, taken from services.now.
  EXPECT_EQ(saved->accessTokenExpiredTime(), 7200);
  EXPECT_EQ(saved->lastRefreshTokenTime(), 1700000000);
  EXPECT_EQ(saved->loginStat(), 2);
  // The MAC was received before the renewal was requested but reaches the store only with the
  // renewal's answer.
  EXPECT_EQ(saved->deviceMac(), QStringLiteral("AA"));
  EXPECT_EQ(saved->baseUrl(), QStringLiteral("http://127.0.0.1:7000"));
  // The record in memory has to carry the new session too, not just the stored one.
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->session(), QStringLiteral("SESS-2"));
  EXPECT_EQ(log.last(), QStringLiteral("startServices"));
  expectHome(log.size());
}

// The renewal's answer is kept by the token keeper's rule: the resume stores
// it while the session still holds the refresh token it was asked with, and
// not after another sign-in replaced the session meanwhile.
TEST_F(StoredTunnelResumeTest, ARenewalAnswerIsStoredOnlyWhileTheSessionHoldsTheTokenItUsed) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "held");
    // A new road per round, because the first one has entered by the time the second round starts.
    // The record passed to start() still holds RT1 in both rounds.
    road = std::make_unique<StoredTunnelResume>(services, sheet(), success(), nullptr);
    account->calls.clear();  // this round's own requests, none of the one before
    road->start(stored);
    answerStatus(R"([{"sid":"peer-1","state":"offline"}])");
    loginAndMac(true);
    ASSERT_EQ(account->calls.filter(QStringLiteral("refreshToken")), QStringList{"refreshToken RT1"});
    ASSERT_EQ(account->refreshes.size(), 1u) << "this round's renewal waits for its answer";
    if (replaced) {
      // A copy of the running session with another refresh token, written to both the memory and
      // the store, as a second sign-in would leave it.
      UserInfo other = *DRVGlobalInfo::getGlobalUserInfo();
      other.setRefresh_token(QStringLiteral("RT-OTHER"));
      DRVGlobalInfo::setGlobalUserInfo(other);
      DRVUserDefault::setLastUserInfo(other);
    }
    scheduler.advance(299'000);  // the server carries the renewal out late
    account->answerRefresh(
        QJsonObject{{"access_token", "AT2"}, {"refresh_token", "RT2"}, {"at_expires_in", 7200}});
    // Entering happens a turn after the renewal is stored, so isEntered() below needs the queue to
    // run.
    scheduler.advance(0);
    const auto saved = DRVUserDefault::getLastUserInfo();
    // Both rounds get the same answer. Held: RT1 is still in place and becomes RT2. Replaced: the
    // session holds RT-OTHER, the answer is dropped, and the road does not enter.
    EXPECT_EQ(saved->refresh_token(), replaced ? QStringLiteral("RT-OTHER") : QStringLiteral("RT2"));
    EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->refresh_token(), saved->refresh_token());
    EXPECT_EQ(road->isEntered(), !replaced);
  }
}

TEST_F(StoredTunnelResumeTest, OfflinePeerIsProbedDirectlyAndLoggedInAnyway) {
  road->start(stored);
  answerStatus(R"([{"sid":"peer-1","state":"offline"}])");
  // For a peer that is offline no port is opened, and the stored address is probed without the
  // tunnel wait.
  EXPECT_TRUE(tunnel->calls.isEmpty());
  EXPECT_EQ(log, QStringList{"testProtocol http://127.0.0.1:7000 1"});
  // The failed probe does not end the resume; it only moves the login to the next turn.
  FakeDeviceConnection::answer(device->tests, false);
  EXPECT_EQ(log.size(), 1);  // the login follows on the next turn
  scheduler.advance(0);
  EXPECT_EQ(log.last(), QStringLiteral("tokenLogin AT1 http://127.0.0.1:7000"));
}

TEST_F(StoredTunnelResumeTest, FailedRenewalKeepsTheLoginSaveAndShowsTheSignOnPage) {
  road->start(stored);
  answerStatus(R"([{"sid":"peer-1","state":"offline"}])");
  loginAndMac(true);
  // No tokens came back. The road stops here although the device login itself succeeded.
  account->answerRefresh(std::nullopt);
  scheduler.advance(0);
  EXPECT_EQ(log.mid(log.size() - 2), (QStringList{"enableLogin", "showSignOnPage"}));
  EXPECT_EQ(toasts.calls().last(),
            QStringLiteral("makeToast loginBgView 自动登录失败：登录已失效，请重新登录"));
  const auto saved = DRVUserDefault::getLastUserInfo();
  // The save made at login stays: the new session SESS-2 next to the old access token AT1. The MAC
  // would have come with the renewal's save and is therefore absent.
  EXPECT_EQ(saved->session(), QStringLiteral("SESS-2"));
  EXPECT_EQ(saved->access_token(), QStringLiteral("AT1"));
  EXPECT_FALSE(saved->deviceMac().has_value());
  EXPECT_FALSE(road->isEntered());
}

TEST_F(StoredTunnelResumeTest, FailedDeviceLoginShowsTheSignOnPage) {
  stored.setSid(QString());
  road->start(stored);
  EXPECT_TRUE(account->calls.isEmpty());  // no peer id: probed at once
  FakeDeviceConnection::answer(device->tests, true);
  // A refused login: no result, and the code as its message. It can be answered without a turn
  // because the probe succeeded.
  FakeDeviceConnection::answer(device->logins, nullptr, QStringLiteral("-40001"));
  scheduler.advance(0);
  EXPECT_EQ(log.last(), QStringLiteral("showSignOnPage"));
  // The road ends at the refused login and must not go on to the network information.
  EXPECT_TRUE(device->networks.empty());
  EXPECT_EQ(toasts.calls().last(),
            QStringLiteral("makeToast loginBgView 自动登录失败：登录已失效，请重新登录"))
      << "the sheet says why";
}

// Each way a resume fails says why on the page it goes back to.
TEST_F(StoredTunnelResumeTest, AFailedLoginSaysWhy) {
  // Message of the failed login and the reason shown for it. A text with the code -40001 means an
  // expired login, also with an addition behind it; an empty one means the device was not reached;
  // other text, here a timeout, is shown as it is.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("-40001_not_match"), QStringLiteral("登录已失效")},
      {QString(), QStringLiteral("设备无法访问")},
      {QStringLiteral("请求超时"), QStringLiteral("请求超时")},
  };
  for (const auto &[message, reason] : cases) {
    stored.setSid(QString());
    // A failed road has ended, so the next case needs its own.
    road = std::make_unique<StoredTunnelResume>(services, sheet(), success(), nullptr);
    road->start(stored);
    FakeDeviceConnection::answer(device->tests, true);
    FakeDeviceConnection::answer(device->logins, nullptr, message);
    scheduler.advance(0);
    EXPECT_EQ(toasts.calls().last(),
              QStringLiteral("makeToast loginBgView 自动登录失败：%1，请重新登录").arg(reason))
        << message.toStdString();
  }
}

TEST_F(StoredTunnelResumeTest, NoWordOfThePeerShowsTheSignOnPage) {
  road->start(stored);
  // The wanted peer is listed without a state, and another peer is online. Neither may count as
  // word of peer-1: a missing state is not the same as "offline", which would have led to a probe.
  answerStatus(R"([{"sid":"other","state":"online"},{"sid":"peer-1"}])");
  EXPECT_TRUE(device->tests.empty());
  EXPECT_EQ(log.last(), QStringLiteral("showSignOnPage"));
  EXPECT_EQ(toasts.calls().last(),
            QStringLiteral("makeToast loginBgView 自动登录失败：未找到设备，请重新登录"));
}

// A sign-out while a road waits for a reply: that reply, and everything the
// road would do after it, writes nothing. Without the check the device login
// or the renewal put the signed-out session and its tokens back into the
// keychain and the current record, and the road opened the home window.
TEST_F(SignOnRoadFixture, AReplyLandingAfterASignOutWritesNothingAndTheRoadStops) {
  // The first function drives a road until one request is pending and returns it; the second
  // delivers that request's reply. The sign-out falls between the two.
  struct Case {
    const char *name;
    std::function<std::unique_ptr<SignOnConnection>()> untilTheLateReply;
    std::function<void()> lateReply;
  };
  // Writes its records again on each call, since the sign-out of the previous case has emptied
  // them.
  const auto qrRoad = [this] {
    UserInfo last;
    last.setSn(QStringLiteral("S1"));
    DRVUserDefault::setLastUserInfo(last);
    UserInfo current;
    current.setAccess_token(QStringLiteral("AT1"));
    current.setVip(QStringLiteral("192.168.1.5"));
    DRVGlobalInfo::setGlobalUserInfo(current);
    auto road = std::make_unique<QrDeviceConnection>(services, sheet(), success(), nullptr);
    road->connectLastDevice(list(kLanDevice), QString());
    return road;
  };
  // The record has no peer id, so the road probes at once without the tunnel status; the good
  // probe then leaves the device login pending.
  const auto resumeRoad = [this] {
    UserInfo stored;
    stored.setBaseUrl(QStringLiteral("http://192.168.1.5"));
    stored.setAccess_token(QStringLiteral("AT1"));
    stored.setRefresh_token(QStringLiteral("RT1"));
    stored.setSn(QStringLiteral("S1"));
    auto road = std::make_unique<StoredTunnelResume>(services, sheet(), success(), nullptr);
    road->start(stored);
    FakeDeviceConnection::answer(device->tests, true);
    return road;
  };
  const auto deviceLogin = [this] {
    FakeDeviceConnection::answer(device->logins,
                                 FakeDeviceConnection::loginResult("http://192.168.1.5", "SESS"), QString());
  };
  const auto networkInfo = [this] {
    FakeDeviceConnection::answer(device->networks, QJsonObject{{"MacAddr", "AA"}, {"IPAddress", "10.0.0.2"}});
  };
  // One case for each reply after which a road would write something: the login and the network
  // information of the QR sign-in, the login and the renewal of the resumed session.
  const std::vector<Case> cases{
      {"qr device login", qrRoad, deviceLogin},
      {"qr network information",
       [&] {
         auto road = qrRoad();
         deviceLogin();
         // The QR road requests the network information a turn after the login; without this step
         // there would be no request to answer late.
         scheduler.advance(0);
         return road;
       },
       networkInfo},
      {"resumed device login", resumeRoad, deviceLogin},
      {"resumed renewal",
       [&] {
         auto road = resumeRoad();
         deviceLogin();
         networkInfo();
         return road;
       },
       [this] {
         account->answerRefresh(QJsonObject{{"access_token", "AT2"}, {"refresh_token", "RT2"}});
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case with fresh request queues.
    services.device = device = std::make_shared<FakeDeviceConnection>(log);
    // Both the services and the fixture's own pointer have to change: the road sends through the
    // first, and the reply lambdas answer through the second.
    services.account = account = std::make_shared<devicefakes::FakeDeviceListAccount>();
    // The road is kept alive past the sign-out, so the late reply really reaches it and has to be
    // refused there.
    const std::unique_ptr<SignOnConnection> road = c.untilTheLateReply();
    testkit::SessionSandbox::signOut();
    const qsizetype before = log.size();
    c.lateReply();
    // Long enough for work put off to the next turn, or by the tunnel wait, to appear in the log.
    scheduler.advance(QrDeviceConnection::kTunnelWaitMs);
    EXPECT_EQ(log.mid(before), QStringList()) << "no facade, no services, no home window";
    EXPECT_FALSE(road->isEntered());
    const auto stored = DRVUserDefault::getLastUserInfo();
    // A sign-out leaves a stored record behind with its secrets emptied, so the fields below can
    // be read. Unset and empty are treated alike for them.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->session().value_or(QString()), QString());
    EXPECT_EQ(stored->access_token().value_or(QString()), QString());
    EXPECT_EQ(stored->refresh_token().value_or(QString()), QString());
    EXPECT_EQ(stored->deviceMac(), std::nullopt);
    const auto current = DRVGlobalInfo::getGlobalUserInfo();
    // The current record may be gone altogether or merely blank; either way it must hold no
    // session and no token.
    EXPECT_TRUE(!current || current->session().value_or(QString()).isEmpty());
    EXPECT_TRUE(!current || current->access_token().value_or(QString()).isEmpty());
    EXPECT_FALSE(DRVGlobalInfo::getIsLogin());
    EXPECT_FALSE(DRVUserDefault::getIsAutoLogin());
  }
}

}  // namespace
