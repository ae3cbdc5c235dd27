#include "network/token/NetworkRefreshToken.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeShell.h"
#include "fakes/FakeTransferQueues.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/transfer/TransferQueueFactory.h"
#include "network/server/ServerClock.h"

#include <gtest/gtest.h>
#include <QJsonObject>

namespace NetworkRefreshTokenTestFile {  // own names in a unity batch

namespace {

using Keeper = NetworkRefreshToken;

constexpr qint64 kNow = 1800000000;
const QString kOldAccess = QStringLiteral("acc-old");
const QString kOldRefresh = QStringLiteral("ref-old");
const QString kOldSession = QStringLiteral("dev-session-old");
const QString kNewAccess = QStringLiteral("acc-new");
const QString kNewRefresh = QStringLiteral("ref-new");
const QString kBaseUrl = QStringLiteral("http://127.0.0.1:9");
const QString kSerial = QStringLiteral("SN-1");

QJsonObject tokenData(qint64 expiresIn = 7200) {
  return {{"access_token", kNewAccess}, {"refresh_token", kNewRefresh}, {"at_expires_in", expiresIn}};
}

// The device's answers to a login with an account token.
Keeper::DeviceLogin loggedIn(const QString &session) {
  return {session, QStringLiteral("登录成功"), true};
}
const Keeper::DeviceLogin kLoginUnanswered{std::nullopt, QStringLiteral("请求失败"), false};
const Keeper::DeviceLogin kTokenRefused{std::nullopt, QStringLiteral("-40001"), true};

// The keeper with every neighbour faked: renewals and the device login wait
// until the test answers them.
class NetworkRefreshTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerClock::setSource([this] { return m_now; });
    Keeper::Services s;
    s.renewAtServer = [this](const QString &token, Keeper::TokenCompletion done) {
      m_serverRenewals << token;
      // A server refuses a refresh token it has replaced at once.
      if (m_spentRefreshTokens.contains(token)) {
        done(QJsonValue::Undefined, QStringLiteral("授权过期，请重新授权登录 (-47003)"));
        return;
      }
      m_pendingRenewal = std::move(done);
    };
    s.renewAtDevice = [this](const QString &token, Keeper::TokenCompletion done) {
      m_deviceRenewals << token;
      m_pendingRenewal = std::move(done);
    };
    s.loginDevice = [this](const QString &token, const QString &baseUrl, Keeper::DeviceLoginCompletion done) {
      m_logins << token + QLatin1Char('@') + baseUrl;
      m_pendingLogin = std::move(done);
      return true;
    };
    s.sheets = m_sheets;
    s.windows = m_windows;
    s.showToast = [this](const QString &text) { m_calls << QStringLiteral("toast:") + text; };
    s.deleteCookies = [this] { m_calls << QStringLiteral("deleteCookies"); };
    s.closeKeyWindow = [this] { m_calls << QStringLiteral("closeKeyWindow"); };
    s.showSignInWindow = [this] { m_calls << QStringLiteral("showSignInWindow"); };
    s.releaseDatabase = [this] { m_calls << QStringLiteral("releaseDatabase"); };
    s.signInLocally = [this](const QString &baseUrl, const QString &user, const QString &password,
                             Keeper::SignInCompletion done) {
      m_signIns << QStringLiteral("%1 %2@%3").arg(user, password, baseUrl);
      m_pendingSignIn = std::move(done);
    };
    s.deviceSerial = [this](const QString &baseUrl, Keeper::SerialCompletion done) {
      m_serialAsks << baseUrl;
      m_pendingSerial = std::move(done);
    };
    s.sessionRenewed = [this] { m_calls << QStringLiteral("sessionRenewed"); };
    s.showSignInNotice = [this](const QString &message) { m_calls << QStringLiteral("notice:") + message; };
    m_keeper = std::make_shared<Keeper>(std::move(s));
    m_keeper->setRetryTimer([this](qint64 seconds, std::function<void()> fire) {
      m_timers.push_back({m_now + seconds, std::move(fire)});
    });
  }
  void TearDown() override {
    ServerClock::setSource(nullptr);
    DRVNetworkManager::resetForTesting();
    TransferQueueFactory::setShared(nullptr);
  }

  // A record signed in to the device whose token was obtained at `last` with
  // lifetime `expires`; stored as the last session as well.
  void signIn(qint64 expires, qint64 last, qint64 loginMode = 0, qint64 loginStat = 2) {
    UserInfo user;
    user.setAccess_token(kOldAccess);
    user.setRefresh_token(kOldRefresh);
    user.setSession(kOldSession);
    user.setBaseUrl(kBaseUrl);
    user.setUid(QStringLiteral("u1"));
    user.setAccessTokenExpiredTime(expires);
    user.setLastRefreshTokenTime(last);
    user.setLoginMode(loginMode);
    user.setLoginStat(loginStat);
    user.setMarvekUserName(QStringLiteral("admin"));
    user.setMarvekUserMM(QStringLiteral("pw"));
    user.setSn(kSerial);
    DRVUserDefault::setLastUserInfo(user);
    DRVGlobalInfo::setGlobalUserInfo(user);
  }
  // Runs the queued check (and whatever it posts) to the end.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::sendPostedEvents();
  }
  void answerRenewal(const QJsonValue &data, const QString &message) {
    ASSERT_TRUE(m_pendingRenewal);
    auto done = std::move(m_pendingRenewal);
    m_pendingRenewal = nullptr;
    done(data, message);
    settle();
  }
  std::shared_ptr<UserInfo> current() const { return DRVGlobalInfo::getGlobalUserInfo(); }
  // Runs the retry timers that are due by the test's clock.
  void fireDueTimers() {
    for (bool fired = true; fired;) {
      fired = false;
      for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first > m_now) continue;
        const std::function<void()> fire = std::move(it->second);
        m_timers.erase(it);
        fire();
        settle();
        fired = true;
        break;
      }
    }
  }
  // The wait for the account server's renewal on the test's clock too.
  void stepTheRenewalWait() {
    m_keeper->setRenewalWaitTimer([this](qint64 seconds, std::function<void()> fire) {
      m_timers.push_back({m_now + seconds, std::move(fire)});
    });
  }
  template <class Done, class... Args>
  static void answer(Done &pending, Args &&...args) {
    ASSERT_TRUE(pending);
    Done done = std::move(pending);
    pending = nullptr;
    done(std::forward<Args>(args)...);
  }

  testkit::SessionSandbox m_sandbox;
  qint64 m_now = kNow;
  std::shared_ptr<testkit::FakeNotifySheets> m_sheets = std::make_shared<testkit::FakeNotifySheets>();
  std::shared_ptr<testkit::FakeWindowRegistry> m_windows = std::make_shared<testkit::FakeWindowRegistry>();
  std::shared_ptr<Keeper> m_keeper;
  QStringList m_serverRenewals;
  QStringList m_spentRefreshTokens;
  QStringList m_deviceRenewals;
  QStringList m_logins;
  QStringList m_calls;
  QStringList m_signIns;
  QStringList m_serialAsks;
  std::vector<std::pair<qint64, std::function<void()>>> m_timers;  // (due time, fire)
  Keeper::SerialCompletion m_pendingSerial;
  Keeper::SignInCompletion m_pendingSignIn;
  Keeper::TokenCompletion m_pendingRenewal;
  Keeper::DeviceLoginCompletion m_pendingLogin;
};

struct MarginCase {
  const char *name;
  qint64 expires;
  qint64 age;  // now - lastRefreshTokenTime
  bool renews;
};

class NetworkRefreshTokenMarginTest : public NetworkRefreshTokenTest,
                                      public ::testing::WithParamInterface<MarginCase> {};

TEST_P(NetworkRefreshTokenMarginTest, RenewsOnlyWithinTheMargin) {
  const MarginCase &c = GetParam();
  signIn(c.expires, kNow - c.age);
  m_keeper->doRefreshToken();
  EXPECT_TRUE(m_serverRenewals.isEmpty()) << "the check runs later, on the main thread";
  settle();
  EXPECT_EQ(m_serverRenewals.size(), c.renews ? 1 : 0);
  if (c.renews) {
    EXPECT_EQ(m_serverRenewals.first(), kOldRefresh);
  }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, NetworkRefreshTokenMarginTest,
                         ::testing::Values(MarginCase{"remaining_601", 7200, 7200 - 601, false},
                                           MarginCase{"remaining_600", 7200, 7200 - 600, true},
                                           MarginCase{"remaining_599", 7200, 7200 - 599, true},
                                           MarginCase{"run_out", 7200, 9000, true},
                                           MarginCase{"expiry_forced_to_zero", 0, 5, true},
                                           MarginCase{"zero_expiry_but_obtained_601s_ahead", 0, -601, false},
                                           MarginCase{"zero_expiry_obtained_600s_ahead", 0, -600, true},
                                           MarginCase{"fresh_token", 7200, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NetworkRefreshTokenTest, NothingWithoutRecordRefreshTokenOrDeviceLogin) {
  m_keeper->doRefreshToken();  // no record at all
  signIn(0, kNow, 0, /*loginStat*/ 0);
  m_keeper->doRefreshToken();
  signIn(0, kNow);
  current()->setRefresh_token(QString());
  m_keeper->doRefreshToken();
  settle();
  EXPECT_TRUE(m_serverRenewals.isEmpty());
  EXPECT_TRUE(m_deviceRenewals.isEmpty());
}

TEST_F(NetworkRefreshTokenTest, TwoExpiredSessionsInARowSendOneRenewal) {
  signIn(0, kNow);
  m_keeper->doRefreshToken();
  m_keeper->doRefreshToken();
  settle();
  EXPECT_EQ(m_serverRenewals.size(), 1);
  EXPECT_TRUE(m_keeper->isRefreshingToken());
  answerRenewal(tokenData(), QStringLiteral("accessToken刷新成功"));
  EXPECT_FALSE(m_keeper->isRefreshingToken());
}

TEST_F(NetworkRefreshTokenTest, AccountRenewalTakesTheSessionFromTheDeviceLoginAndSavesIt) {
  signIn(0, kNow - 100);
  m_now = kNow + 50;
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(tokenData(3600), QStringLiteral("accessToken刷新成功"));

  EXPECT_EQ(current()->access_token(), kNewAccess);
  EXPECT_EQ(current()->refresh_token(), kNewRefresh);
  EXPECT_EQ(current()->accessTokenExpiredTime(), 3600);
  EXPECT_EQ(current()->lastRefreshTokenTime(), kNow + 50);
  EXPECT_EQ(current()->session(), kOldSession) << "the account token is not a device session";
  ASSERT_EQ(m_logins, QStringList{kNewAccess + QLatin1Char('@') + kBaseUrl});

  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-new")));
  EXPECT_EQ(current()->session(), QStringLiteral("dev-session-new"));
  EXPECT_EQ(m_calls, QStringList{"sessionRenewed"}) << "the event stream opens again";

  // The next start finds the renewed session, its secrets in the keychain.
  const std::shared_ptr<UserInfo> stored = DRVUserDefault::getLastUserInfo();
  EXPECT_EQ(stored->access_token(), kNewAccess);
  EXPECT_EQ(stored->refresh_token(), kNewRefresh);
  EXPECT_EQ(stored->session(), QStringLiteral("dev-session-new"));
  EXPECT_EQ(stored->accessTokenExpiredTime(), 3600);
  EXPECT_EQ(stored->lastRefreshTokenTime(), kNow + 50);
  const QByteArray secrets = m_sandbox.secrets().items().values().join('\n');
  EXPECT_TRUE(secrets.contains(kNewRefresh.toUtf8()));
  EXPECT_FALSE(secrets.contains(kOldRefresh.toUtf8()));
}

TEST_F(NetworkRefreshTokenTest, AnUnansweredDeviceLoginKeepsTheOldSessionAndIsTriedAgain) {
  signIn(0, kNow);
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(tokenData(), QStringLiteral("accessToken刷新成功"));
  answer(m_pendingLogin, kLoginUnanswered);
  settle();
  EXPECT_EQ(current()->session(), kOldSession);
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->refresh_token(), kNewRefresh);
  EXPECT_EQ(m_calls, QStringList{"toast:网络出错，请检查网络!"});
  ASSERT_EQ(m_timers.size(), 1u);
  EXPECT_EQ(m_timers.front().first, kNow + 5);
  m_now = kNow + 5;
  fireDueTimers();
  EXPECT_EQ(m_logins,
            (QStringList{kNewAccess + QLatin1Char('@') + kBaseUrl, kNewAccess + QLatin1Char('@') + kBaseUrl}))
      << "the renewed token again; the account server is not asked again";
  EXPECT_EQ(m_serverRenewals.size(), 1);
}

TEST_F(NetworkRefreshTokenTest, StoredSessionOfAnotherAccountIsLeftAlone) {
  signIn(0, kNow);
  UserInfo other;
  other.setRefresh_token(QStringLiteral("ref-other"));
  other.setAccess_token(QStringLiteral("acc-other"));
  DRVUserDefault::setLastUserInfo(other);
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(tokenData(), QStringLiteral("accessToken刷新成功"));
  EXPECT_EQ(current()->refresh_token(), kNewRefresh);
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->refresh_token(), QStringLiteral("ref-other"));
}

TEST_F(NetworkRefreshTokenTest, LocalModeRenewsAtTheDeviceWithoutDeviceLogin) {
  signIn(0, kNow, /*loginMode*/ 1);
  m_keeper->doRefreshToken();
  settle();
  EXPECT_TRUE(m_serverRenewals.isEmpty());
  EXPECT_EQ(m_deviceRenewals, QStringList{kOldRefresh});
  answerRenewal(tokenData(), QStringLiteral("请求成功"));
  EXPECT_TRUE(m_logins.isEmpty());
  // The device hands out its own session token.
  EXPECT_EQ(current()->session(), kNewAccess);
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->session(), kNewAccess);
}

// A device that restarted forgot every session: it refuses the local-mode
// session whatever lifetime the record counts, and the renewal too. The
// keeper asks the device at the address for its serial, and when it is the
// session's device signs in again with the session's own user name and
// password; what follows depends on the device's answers.
struct ForgottenCase {
  const char *name;
  std::optional<QString> serial;  // what the device at the address says it is
  bool serialAnswered;
  QJsonValue data;  // the sign-in's answer, when it is sent
  QString message;
  bool answered;
  bool keepsPassword;
  QStringList calls;  // what the user sees, and the logout steps
  bool passwordSent;
  qint64 nextTry;  // seconds to the next try of a device that did not answer; 0: none
};

class NetworkRefreshTokenForgottenTest : public NetworkRefreshTokenTest,
                                         public ::testing::WithParamInterface<ForgottenCase> {};

TEST_P(NetworkRefreshTokenForgottenTest, ALocalSessionTheDeviceForgotIsSignedInAgainOrEnds) {
  const ForgottenCase &c = GetParam();
  signIn(7200, kNow, /*loginMode*/ 1);  // a fresh token by the record's count
  if (!c.keepsPassword) current()->setMarvekUserMM(QString());
  DRVGlobalInfo::setIsLogin(true);
  m_keeper->doRefreshToken();
  settle();
  ASSERT_EQ(m_deviceRenewals, QStringList{kOldRefresh}) << "renewed at once";
  answerRenewal(QJsonValue::Undefined, QStringLiteral("token失效正在刷新，稍候重试"));
  if (c.keepsPassword) {
    EXPECT_TRUE(m_calls.isEmpty()) << "no toast for a renewal the sign-in takes over";
    ASSERT_EQ(m_serialAsks, QStringList{kBaseUrl}) << "the device at the address is asked who it is first";
    EXPECT_TRUE(m_signIns.isEmpty()) << "no password before the device said who it is";
    m_keeper->doRefreshToken();  // the renewal's own expired answer, meanwhile
    settle();
    answer(m_pendingSerial, c.serial, c.serialAnswered);
    settle();
    if (c.passwordSent) {
      ASSERT_EQ(m_signIns, QStringList{"admin pw@" + kBaseUrl});
      answer(m_pendingSignIn, c.data, c.message, c.answered);
      settle();
    }
  }
  EXPECT_EQ(m_signIns.size(), c.passwordSent ? 1 : 0);
  EXPECT_EQ(m_calls, c.calls);
  EXPECT_EQ(m_deviceRenewals.size(), 1) << "nothing more asked of the device";
  const bool renewed = c.calls == QStringList{"sessionRenewed"};
  const bool ended = c.calls.contains(QStringLiteral("releaseDatabase"));
  // What the record holds afterwards: the new session, the old one kept, or
  // nothing at all once the session ended.
  const auto expected = [&](const QString &fresh, const QString &old) -> std::optional<QString> {
    if (renewed) return fresh;
    if (ended) return std::nullopt;
    return old;
  };
  EXPECT_EQ(current()->session(), expected(kNewAccess, kOldSession));
  EXPECT_EQ(current()->refresh_token(), expected(kNewRefresh, kOldRefresh));
  EXPECT_EQ(current()->loginStat(), ended ? 0 : 2);
  EXPECT_EQ(DRVGlobalInfo::getIsLogin(), !ended);
  if (renewed) {
    EXPECT_EQ(current()->lastRefreshTokenTime(), kNow);
    EXPECT_EQ(DRVUserDefault::getLastUserInfo()->session(), kNewAccess) << "the next start uses it";
  }
  if (ended) EXPECT_FALSE(current()->marvekUserMM()) << "the ended session keeps no password in memory";
  ASSERT_EQ(m_timers.size(), c.nextTry ? 1u : 0u);
  if (c.nextTry) EXPECT_EQ(m_timers.front().first, kNow + c.nextTry);
  EXPECT_TRUE(m_sheets->shown().isEmpty());
}

const QString kLost = Keeper::kSessionLostMessage;
const QStringList kLostCalls{"deleteCookies", "closeKeyWindow", "notice:" + kLost, "releaseDatabase"};
const QStringList kAwayCalls{"toast:网络出错，请检查网络!"};

INSTANTIATE_TEST_SUITE_P(
    Answers, NetworkRefreshTokenForgottenTest,
    ::testing::Values(
        ForgottenCase{"signed_in_again",
                      kSerial,
                      true,
                      tokenData(),
                      "请求成功",
                      true,
                      true,
                      {"sessionRenewed"},
                      true,
                      0},
        ForgottenCase{"password_refused",
                      kSerial,
                      true,
                      QJsonValue::Undefined,
                      "用户名或密码错误,code:-41002",
                      true,
                      true,
                      {"deleteCookies", "closeKeyWindow",
                       "notice:" + kLost + "\n用户名或密码错误,code:-41002", "releaseDatabase"},
                      true,
                      0},
        ForgottenCase{"still_starting", kSerial, true, QJsonValue::Undefined, "请求失败", false, true,
                      kAwayCalls, true, 5},
        ForgottenCase{
            "serial_not_answered_yet", std::nullopt, false, {}, {}, false, true, kAwayCalls, false, 5},
        ForgottenCase{
            "another_device_at_the_address",
            QStringLiteral("SN-2"),
            true,
            {},
            {},
            false,
            true,
            {"deleteCookies", "closeKeyWindow", "notice:" + Keeper::kOtherDeviceMessage, "releaseDatabase"},
            false,
            0},
        ForgottenCase{"login_without_tokens", kSerial, true, QJsonObject{{"user", QJsonObject()}}, "请求成功",
                      true, true, kLostCalls, true, 0},
        ForgottenCase{
            "no_password_kept", {}, false, QJsonValue::Undefined, "", true, false, kLostCalls, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The device restarts after a firmware upgrade: for minutes its file API
// answers -40001 while its sign-in does not answer. On either road the keeper
// keeps trying, 5 s after the first unanswered try and doubling up to a
// minute, for as long as the session is open, and at once when the user acts;
// none of those tries counts as a refusal, so the device that answers at last
// gets the session back. An account session whose token has two hours left
// (it was renewed just before) never asks the account server: the device
// gets the current token again.
enum class Road { Local, Account };

class NetworkRefreshTokenLadderTest : public NetworkRefreshTokenTest,
                                      public ::testing::WithParamInterface<Road> {
 protected:
  // Answers the try under way, if any: whether one was under way.
  bool answerTry(bool silent) {
    if (GetParam() == Road::Account) {
      if (!m_pendingLogin) return false;
      answer(m_pendingLogin, silent ? kLoginUnanswered : loggedIn(kNewAccess));
      settle();
      return true;
    }
    if (!m_pendingRenewal) return false;
    // The device's renewal fails either way (it forgot the session).
    answerRenewal(QJsonValue::Undefined, silent ? QStringLiteral("请求失败") : QStringLiteral("token失效"));
    answer(m_pendingSerial, silent ? std::nullopt : std::optional(kSerial), !silent);
    settle();
    if (!silent) {
      answer(m_pendingSignIn, QJsonValue(tokenData()), QStringLiteral("请求成功"), true);
      settle();
    }
    return true;
  }
};

TEST_P(NetworkRefreshTokenLadderTest, ASilentDeviceIsTriedAgainUntilItAnswers) {
  const bool local = GetParam() == Road::Local;
  signIn(7200, kNow, /*loginMode*/ local ? 1 : 0);
  DRVGlobalInfo::setIsLogin(true);
  constexpr qint64 kSilentFor = 300;  // five minutes
  constexpr qint64 kUserActsAt = 100;
  QList<qint64> triedAt;
  testkit::Completion<bool, std::optional<QString>> waited;
  m_keeper->doRefreshToken();  // the -40001 that starts it
  settle();
  for (qint64 t = 0; t <= 600 && !m_calls.contains("sessionRenewed"); ++t) {
    m_now = kNow + t;
    if (t == kUserActsAt) {
      m_keeper->refreshThen(waited.callback());  // the user's ⟳ meets -40001 again
      settle();
    }
    fireDueTimers();
    if (answerTry(t < kSilentFor)) triedAt << t;
  }
  EXPECT_EQ(triedAt, (QList<qint64>{0, 5, 15, 35, 75, kUserActsAt, 160, 220, 280, 340}))
      << "5, 10, 20, 40 s apart, then every minute; at once when the user acts";
  EXPECT_EQ(m_calls, (QStringList{"toast:网络出错，请检查网络!", "sessionRenewed"})) << "told once";
  EXPECT_EQ(current()->session(), kNewAccess) << "the session came back";
  EXPECT_EQ(current()->loginStat(), 2);
  ASSERT_EQ(waited.calls(), 1);
  EXPECT_FALSE(waited.arg<0>()) << "the user's request failed with the unanswered try";
  EXPECT_TRUE(m_sheets->shown().isEmpty());
  EXPECT_TRUE(m_serverRenewals.isEmpty()) << "the account token was not due";
  if (local) {
    EXPECT_EQ(m_signIns.size(), 1) << "the password went out once, when the device said who it is";
  } else {
    EXPECT_EQ(m_logins.size(), triedAt.size());
    EXPECT_EQ(m_logins.filter(kOldAccess + QLatin1Char('@') + kBaseUrl).size(), m_logins.size())
        << "always the current account token";
    EXPECT_EQ(DRVUserDefault::getLastUserInfo()->session(), kNewAccess) << "the next start uses it";
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, NetworkRefreshTokenLadderTest, ::testing::Values(Road::Local, Road::Account),
                         [](const auto &info) {
                           return std::string(info.param == Road::Local ? "local" : "account");
                         });

// The issue's dead end: an account session renewed once (two hours of token
// left) meets a device that restarted and forgot its session. The keeper
// signs in to the device again with the current token; the account server is
// asked only when the device refuses the token itself.
struct ForgottenAccountCase {
  const char *name;
  Keeper::DeviceLogin answer;  // the device's answer to the login with the current token
  bool renewsAccount;          // the account token is renewed, then the device asked again
  QStringList calls;
  qint64 nextTry;  // seconds to the next try; 0: none
};

class NetworkRefreshTokenForgottenAccountTest : public NetworkRefreshTokenTest,
                                                public ::testing::WithParamInterface<ForgottenAccountCase> {};

TEST_P(NetworkRefreshTokenForgottenAccountTest, TheDeviceGetsTheCurrentTokenAgain) {
  const ForgottenAccountCase &c = GetParam();
  signIn(0, kNow - 10);  // as the QR sign-in leaves it: no lifetime yet
  DRVGlobalInfo::setIsLogin(true);
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(tokenData(7200), QStringLiteral("accessToken刷新成功"));
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-1")));
  ASSERT_EQ(m_serverRenewals.size(), 1);
  m_calls.clear();

  // Three minutes later the device restarted; the next request meets -40001.
  m_now = kNow + 180;
  testkit::Completion<bool, std::optional<QString>> waited;
  m_keeper->refreshThen(waited.callback());
  settle();
  ASSERT_EQ(m_logins.size(), 2);
  EXPECT_EQ(m_logins.last(), kNewAccess + QLatin1Char('@') + kBaseUrl) << "the current account token";
  EXPECT_EQ(m_serverRenewals.size(), 1) << "the account server is not asked first";
  answer(m_pendingLogin, c.answer);
  settle();
  if (c.renewsAccount) {
    ASSERT_EQ(m_serverRenewals.size(), 2);
    EXPECT_EQ(m_serverRenewals.last(), kNewRefresh);
    answerRenewal(tokenData(7200), QStringLiteral("accessToken刷新成功"));
    ASSERT_EQ(m_logins.size(), 3) << "the device is asked again with the renewed token";
    answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-2")));
    settle();
  } else {
    EXPECT_EQ(m_serverRenewals.size(), 1);
  }
  const bool renewed = c.calls.contains(QStringLiteral("sessionRenewed"));
  EXPECT_EQ(m_calls, c.calls);
  ASSERT_EQ(waited.calls(), 1);
  EXPECT_EQ(waited.arg<0>(), renewed) << "the request is sent once more only with a new session";
  EXPECT_EQ(current()->session(),
            renewed ? QStringLiteral("dev-session-2") : QStringLiteral("dev-session-1"));
  EXPECT_EQ(current()->loginStat(), 2) << "the session stays open";
  ASSERT_EQ(m_timers.size(), c.nextTry ? 1u : 0u);
  if (c.nextTry) {
    EXPECT_EQ(m_timers.front().first, m_now + c.nextTry);
  }
  EXPECT_TRUE(m_sheets->shown().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NetworkRefreshTokenForgottenAccountTest,
    ::testing::Values(
        ForgottenAccountCase{
            "signed_in_again", loggedIn(QStringLiteral("dev-session-2")), false, {"sessionRenewed"}, 0},
        ForgottenAccountCase{"still_starting", kLoginUnanswered, false, {"toast:网络出错，请检查网络!"}, 5},
        ForgottenAccountCase{"token_refused", kTokenRefused, true, {"sessionRenewed"}, 0},
        ForgottenAccountCase{"other_account_server",
                             {std::nullopt, QStringLiteral("-40001_not_match"), true},
                             false,
                             {"toast:" + Keeper::failureText(Keeper::Failure::DeviceRefusedAccount)},
                             0}),
    [](const auto &info) { return std::string(info.param.name); });

// A device that refuses the renewed token as well: one renewal, not a loop;
// the refusals count, so the next requests wait and the keeper gives up.
TEST_F(NetworkRefreshTokenTest, ATokenTheDeviceRefusesAfterItsRenewalIsNotRenewedInALoop) {
  signIn(7200, kNow);
  QList<qint64> loginsAt;
  for (qint64 t = 0; t <= 300; ++t) {
    m_now = kNow + t;
    m_keeper->doRefreshToken();
    settle();
    while (m_pendingLogin || m_pendingRenewal) {
      if (m_pendingRenewal) answerRenewal(tokenData(7200), QStringLiteral("accessToken刷新成功"));
      if (m_pendingLogin) {
        loginsAt << t;
        answer(m_pendingLogin, kTokenRefused);
        settle();
      }
    }
  }
  EXPECT_EQ(m_serverRenewals.size() * 2, loginsAt.size())
      << "one renewal per refused login, then the renewed one";
  EXPECT_EQ(loginsAt, (QList<qint64>{0, 0, 5, 5, 20, 20, 65, 65}))
      << "the refusals count: 5, 15, 45 s, then no more";
  EXPECT_EQ(m_calls, QStringList{"toast:" + Keeper::failureText(Keeper::Failure::DeviceRefusedAccount)});
  EXPECT_EQ(current()->loginStat(), 2);
}

TEST_F(NetworkRefreshTokenTest, NoTriesAfterTheSessionEnded) {
  signIn(7200, kNow, /*loginMode*/ 1);
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(QJsonValue::Undefined, QStringLiteral("请求失败"));
  answer(m_pendingSerial, std::nullopt, false);
  settle();
  ASSERT_EQ(m_timers.size(), 1u);
  m_keeper->endSession();
  m_now = kNow + 3600;
  fireDueTimers();
  EXPECT_EQ(m_deviceRenewals.size(), 1) << "nothing is tried for an ended session";
}

// A request refused with -40001 waits for the renewal its check starts, or
// finds under way, and hears how it ended: renewed (it is then sent once
// more), failed with the renewal's reason, or nothing to wait for.
TEST_F(NetworkRefreshTokenTest, ARequestWaitsForTheRenewalUnderWay) {
  signIn(0, kNow);
  testkit::Completion<bool, std::optional<QString>> first, second, notDue;
  m_keeper->refreshThen(first.callback());
  m_keeper->refreshThen(second.callback());
  settle();
  EXPECT_EQ(m_serverRenewals.size(), 1) << "one renewal for both";
  answerRenewal(tokenData(), QStringLiteral("accessToken刷新成功"));
  EXPECT_EQ(first.calls(), 0) << "an account renewal ends with the device login";
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-new")));
  ASSERT_EQ(first.calls(), 1);
  ASSERT_EQ(second.calls(), 1);
  EXPECT_TRUE(first.arg<0>());
  EXPECT_TRUE(second.arg<0>());

  // The new token is far from its end: the device gets it again, and the
  // request waits for that login.
  m_keeper->refreshThen(notDue.callback());
  settle();
  EXPECT_EQ(notDue.calls(), 0);
  EXPECT_EQ(m_serverRenewals.size(), 1);
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-newer")));
  ASSERT_EQ(notDue.calls(), 1);
  EXPECT_TRUE(notDue.arg<0>());

  testkit::Completion<bool, std::optional<QString>> failed;
  current()->setAccessTokenExpiredTime(0);
  m_keeper->refreshThen(failed.callback());
  settle();
  answerRenewal(QJsonValue::Undefined, QStringLiteral("请求失败, code:-1001"));
  EXPECT_EQ(failed.calls(), 0) << "the device gets the current token first";
  answer(m_pendingLogin, kTokenRefused);
  settle();
  ASSERT_EQ(failed.calls(), 1);
  EXPECT_FALSE(failed.arg<0>());
  EXPECT_EQ(failed.arg<1>(), Keeper::failureText(Keeper::Failure::AccountServerUnreachable));
}

struct FailureCase {
  const char *name;
  QJsonValue data;
  QString message;
  QStringList calls;  // what the user sees, and the logout steps (the device refusing the current token)
};

class NetworkRefreshTokenFailureTest : public NetworkRefreshTokenTest,
                                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NetworkRefreshTokenFailureTest, ShowsTheToastOrSignsOut) {
  const FailureCase &c = GetParam();
  auto log = std::make_shared<testkit::TransferCallLog>();
  TransferQueueFactory::setShared(std::make_shared<testkit::FakeTransferQueueFactory>(log));
  DRVNetworkManager::createNetworkManagerHandler();
  log->clear();
  signIn(0, kNow);
  DRVGlobalInfo::setIsLogin(true);
  DRVUserDefault::setIsAutoLogin(true);
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(c.data, c.message);
  const bool signedOut = c.calls.contains(QStringLiteral("showSignInWindow"));
  if (!signedOut) {
    // The token may still be good: the device gets it.
    ASSERT_EQ(m_logins, QStringList{kOldAccess + QLatin1Char('@') + kBaseUrl});
    answer(m_pendingLogin, kTokenRefused);
    settle();
  }

  EXPECT_EQ(m_calls, c.calls);
  if (signedOut) {
    EXPECT_FALSE(current()->refresh_token()) << "the signed-out session keeps no secret in memory";
    EXPECT_FALSE(current()->marvekUserMM());
  } else {
    EXPECT_EQ(current()->refresh_token(), kOldRefresh) << "a failed renewal changes nothing";
  }
  EXPECT_EQ(m_logins.size(), signedOut ? 0 : 1);
  EXPECT_EQ(m_sheets->shown().size(), signedOut ? 1 : 0);
  if (!signedOut) {
    EXPECT_TRUE(DRVGlobalInfo::getIsLogin());
    EXPECT_TRUE(log->entries().isEmpty());
    return;
  }
  EXPECT_EQ(m_sheets->shown().first(),
            (testkit::FakeNotifySheets::Shown{Keeper::kReLoginTitle, Keeper::kReLoginMessage, false}));
  EXPECT_FALSE(DRVGlobalInfo::getIsLogin());
  EXPECT_FALSE(DRVUserDefault::getIsAutoLogin());
  EXPECT_EQ(m_windows->calls(), QStringList{"closeAllOtherWindows"});
  EXPECT_EQ(log->entries(), (QStringList{"upload:clearList", "download:clearList", "safeboxUpload:clearList",
                                         "safeboxDownload:clearList"}));
  EXPECT_EQ(current()->devicesNum(), 1);
  EXPECT_TRUE(m_sandbox.secrets().items().isEmpty()) << "signing out leaves no credentials behind";
  EXPECT_TRUE(m_sheets->allOnMainThread() && m_windows->allOnMainThread());
}

const QStringList kSignOut{"deleteCookies", "closeKeyWindow", "showSignInWindow", "releaseDatabase"};
const QStringList kUnreachableToast{"toast:" +
                                    Keeper::failureText(Keeper::Failure::AccountServerUnreachable)};
const QStringList kRefusedToast{"toast:" + Keeper::failureText(Keeper::Failure::AccountServerRefused)};

INSTANTIATE_TEST_SUITE_P(
    Replies, NetworkRefreshTokenFailureTest,
    ::testing::Values(
        FailureCase{"authorisation_expired", QJsonValue::Undefined, "授权过期，请重新授权登录 (-47003)",
                    kSignOut},
        FailureCase{"expired_code_in_server_text", QJsonValue::Undefined, "accessToken刷新失败,-47003",
                    kSignOut},
        FailureCase{"time_out", QJsonValue::Undefined, "请求失败, code:-1001", kUnreachableToast},
        FailureCase{"server_unreachable", QJsonValue::Undefined,
                    "请求失败，无法连接服务器，请检查网络或稍后重试", kUnreachableToast},
        FailureCase{"no_reply_at_all", QJsonValue::Undefined, "请检查服务器", kUnreachableToast},
        FailureCase{"other_refusal", QJsonValue::Undefined, "token失效，请重新登录账号", kRefusedToast},
        FailureCase{"token_data_without_lifetime", QJsonObject{{"access_token", "a"}, {"refresh_token", "r"}},
                    "accessToken刷新成功", kRefusedToast},
        FailureCase{"lifetime_as_text",
                    QJsonObject{{"access_token", "a"}, {"refresh_token", "r"}, {"at_expires_in", "7200"}},
                    "accessToken刷新成功", kRefusedToast}),
    [](const auto &info) { return std::string(info.param.name); });

// A device that forgot the session answers every request, the renewal
// included, with an expired session: each answer asks for a renewal again.
// The keeper waits longer after each failure, tells the user once, and gives
// the session up after kMaxAttempts failures.
TEST_F(NetworkRefreshTokenTest, FailedRenewalsBackOffTellOnceAndStop) {
  signIn(0, kNow);
  QList<qint64> sentAt;
  for (qint64 t = 0; t <= 300; ++t) {
    m_now = kNow + t;
    for (int i = 0; i < 30; ++i) m_keeper->doRefreshToken();  // thirty expired answers a second
    settle();
    if (!m_pendingRenewal) continue;
    sentAt << t;
    answerRenewal(QJsonValue::Undefined, QStringLiteral("请求失败, code:-1001"));
    answer(m_pendingLogin, kTokenRefused);  // the device refuses the current token too
    settle();
    m_keeper->doRefreshToken();  // the next expired answer
    settle();
  }
  EXPECT_EQ(sentAt, (QList<qint64>{0, 5, 20, 65})) << "5, 15 and 45 s apart, then no more";
  EXPECT_EQ(m_logins.size(), sentAt.size()) << "one device login with the current token per attempt";
  EXPECT_EQ(m_calls, kUnreachableToast) << "one message for the round";
  EXPECT_TRUE(m_sheets->shown().isEmpty());
}

// A QR session has no token lifetime, and the device's -40001 zeroes it: the
// first recovery after a device restart renews the account token first. With
// the account server out of reach the token is most likely still good (a
// QR token lasts two hours): the device gets it, and the session comes back.
TEST_F(NetworkRefreshTokenTest, AnUnreachableAccountServerLeavesTheDeviceLoginWithTheCurrentToken) {
  signIn(0, kNow - 10);
  DRVGlobalInfo::setIsLogin(true);
  testkit::Completion<bool, std::optional<QString>> waited;
  m_keeper->refreshThen(waited.callback());
  settle();
  ASSERT_EQ(m_serverRenewals, QStringList{kOldRefresh});
  answerRenewal(QJsonValue::Undefined, QStringLiteral("请求失败，无法连接服务器，请检查网络或稍后重试"));
  ASSERT_EQ(m_logins, QStringList{kOldAccess + QLatin1Char('@') + kBaseUrl}) << "the current token";
  EXPECT_EQ(waited.calls(), 0) << "the request waits for the device login";
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-2")));
  settle();
  ASSERT_EQ(waited.calls(), 1);
  EXPECT_TRUE(waited.arg<0>()) << "sent once more with the new session";
  EXPECT_EQ(current()->session(), QStringLiteral("dev-session-2"));
  EXPECT_EQ(current()->refresh_token(), kOldRefresh);
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->session(), QStringLiteral("dev-session-2"));
  EXPECT_EQ(m_calls, QStringList{"sessionRenewed"}) << "no failure told";
  EXPECT_EQ(m_serverRenewals.size(), 1);
}

// A token whose lifetime the account server gave, and which has run out, is
// not taken to the device when its renewal fails; one still within it is.
TEST_F(NetworkRefreshTokenTest, ATokenKnownToHaveRunOutIsNotTakenToTheDevice) {
  signIn(0, kNow - 10);
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(tokenData(100), QStringLiteral("accessToken刷新成功"));
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-1")));
  settle();
  for (const qint64 at : {50, 150}) {
    SCOPED_TRACE(at);
    m_now = kNow + at;
    m_logins.clear();
    m_calls.clear();
    current()->setAccessTokenExpiredTime(0);  // the system manager's -40001
    m_keeper->noteUserAction();
    m_keeper->doRefreshToken();
    settle();
    answerRenewal(QJsonValue::Undefined, QStringLiteral("请求失败, code:-1004"));
    if (at < 100) {
      ASSERT_EQ(m_logins, QStringList{kNewAccess + QLatin1Char('@') + kBaseUrl});
      answer(m_pendingLogin, kTokenRefused);
      settle();
    } else {
      EXPECT_TRUE(m_logins.isEmpty()) << "the token has run out";
    }
    EXPECT_EQ(m_calls, kUnreachableToast);
  }
}

// After the bound a round is over and nothing is tried by itself (the pages'
// polls meet -40001 too), but the user's next action starts a new round: a
// cause that has gone no longer strands the session. Each failed attempt
// says its cause in the client's words, never a bare code.
struct BoundCase {
  const char *name;
  bool serverReachable;  // the account server answers the renewals during the round
  Keeper::Failure told;
};

class NetworkRefreshTokenBoundTest : public NetworkRefreshTokenTest,
                                     public ::testing::WithParamInterface<BoundCase> {};

TEST_P(NetworkRefreshTokenBoundTest, TheUsersNextActionAfterTheBoundRecovers) {
  const BoundCase &c = GetParam();
  signIn(c.serverReachable ? 7200 : 0, kNow - 10);
  DRVGlobalInfo::setIsLogin(true);
  const QString told = Keeper::failureText(c.told);
  // The device refuses the account token (given another one); every poll
  // meets -40001.
  QList<qint64> attemptsAt;
  QList<std::optional<QString>> reasons;
  for (qint64 t = 0; t <= 600; ++t) {
    m_now = kNow + t;
    testkit::Completion<bool, std::optional<QString>> poll;
    m_keeper->refreshThen(poll.callback());
    settle();
    bool attempted = false;
    // A keeper that asked again at each answer would never let this end:
    // a few rounds of answers, then it must be quiet.
    for (int round = 0; round < 16 && (m_pendingRenewal || m_pendingLogin); ++round) {
      attempted = true;
      if (m_pendingRenewal) {
        if (c.serverReachable)
          answerRenewal(tokenData(7200), QStringLiteral("accessToken刷新成功"));
        else
          answerRenewal(QJsonValue::Undefined,
                        QStringLiteral("请求失败，无法连接服务器，请检查网络或稍后重试"));
      }
      if (m_pendingLogin) {
        answer(m_pendingLogin, kTokenRefused);
        settle();
      }
    }
    ASSERT_FALSE(m_pendingRenewal || m_pendingLogin)
        << "the keeper asked again at each answer, at " << t << " s";
    if (attempted) attemptsAt << t;
    ASSERT_EQ(poll.calls(), 1);
    EXPECT_FALSE(poll.arg<0>());
    if (attempted || t == 600) reasons << poll.arg<1>();
  }
  EXPECT_EQ(attemptsAt, (QList<qint64>{0, 5, 20, 65})) << "the bound stays: no loop against the device";
  for (const std::optional<QString> &reason : reasons) EXPECT_EQ(reason, told) << "the cause, not a code";
  EXPECT_EQ(m_calls, QStringList{"toast:" + told}) << "told once for the round";
  const qsizetype renewals = m_serverRenewals.size();

  // The cause goes (the device given the right token, the account server
  // back); the user presses ⟳, whose request meets -40001.
  m_now = kNow + 700;
  m_keeper->noteUserAction();
  testkit::Completion<bool, std::optional<QString>> refresh;
  m_keeper->refreshThen(refresh.callback());
  settle();
  if (m_pendingRenewal) answerRenewal(tokenData(7200), QStringLiteral("accessToken刷新成功"));
  ASSERT_TRUE(m_pendingLogin) << "a new round at once";
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-back")));
  settle();
  ASSERT_EQ(refresh.calls(), 1);
  EXPECT_TRUE(refresh.arg<0>()) << "the next ⟳ recovers";
  EXPECT_EQ(current()->session(), QStringLiteral("dev-session-back"));
  EXPECT_EQ(m_calls.last(), QStringLiteral("sessionRenewed"));
  EXPECT_LE(m_serverRenewals.size(), renewals + 1);
  EXPECT_TRUE(m_sheets->shown().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Causes, NetworkRefreshTokenBoundTest,
                         ::testing::Values(BoundCase{"account_server_unreachable", false,
                                                     Keeper::Failure::AccountServerUnreachable},
                                           BoundCase{"device_refuses_the_token", true,
                                                     Keeper::Failure::DeviceRefusedAccount}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NetworkRefreshTokenTest, ASuccessOrANewSessionStartsTheCountAfresh) {
  signIn(0, kNow);
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(QJsonValue::Undefined, QStringLiteral("请求超时"));
  answer(m_pendingLogin, kTokenRefused);
  settle();
  m_now = kNow + 5;
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(tokenData(0), QStringLiteral("请求成功"));                  // renewed, and due again at once
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-renewed")));  // the renewal's end
  m_keeper->doRefreshToken();
  settle();
  EXPECT_EQ(m_serverRenewals.size(), 3) << "no pause after a success";
  answerRenewal(QJsonValue::Undefined, QStringLiteral("请求超时"));
  EXPECT_EQ(m_calls.filter(QStringLiteral("toast:")).size(), 2) << "the renewed session is told again";

  signIn(0, kNow + 6);  // signed in anew, with a new session
  current()->setSession(QStringLiteral("another"));
  m_keeper->doRefreshToken();
  settle();
  EXPECT_EQ(m_serverRenewals.size(), 4);
}

TEST_F(NetworkRefreshTokenTest, AnExpiredAuthorisationIsAskedOnce) {
  signIn(0, kNow);
  m_sheets->answer.reset();
  m_keeper->doRefreshToken();
  settle();
  answerRenewal(QJsonValue::Undefined, QStringLiteral("授权过期，请重新授权登录 (-47003)"));
  for (qint64 t = 1; t < 600; t += 7) {
    m_now = kNow + t;
    if (t % 2) m_keeper->noteUserAction();  // not even the user's action
    m_keeper->doRefreshToken();
    settle();
  }
  EXPECT_EQ(m_serverRenewals.size(), 1);
  EXPECT_TRUE(m_logins.isEmpty()) << "an expired authorisation is not taken to the device";
  EXPECT_EQ(m_sheets->shown().size(), 1);
}

TEST_F(NetworkRefreshTokenTest, AnEndedSessionIsNotRenewedAndItsAnswerInFlightIsDropped) {
  signIn(0, kNow, /*loginMode*/ 1);
  m_keeper->doRefreshToken();
  settle();
  ASSERT_EQ(m_deviceRenewals.size(), 1);
  m_keeper->endSession();
  EXPECT_EQ(current()->loginStat(), 0);
  answerRenewal(tokenData(), QStringLiteral("请求成功"));
  EXPECT_EQ(current()->refresh_token(), kOldRefresh) << "the ended session's answer changes nothing";
  for (qint64 t = 0; t < 100; t += 10) {
    m_now = kNow + t;
    m_keeper->doRefreshToken();
    settle();
  }
  EXPECT_EQ(m_deviceRenewals.size(), 1);
  EXPECT_TRUE(m_calls.isEmpty());
}

TEST_F(NetworkRefreshTokenTest, DeclinedSheetAndMissingKeyWindowSignNobodyOut) {
  signIn(0, kNow);
  DRVGlobalInfo::setIsLogin(true);
  for (const bool keyWindow : {true, false}) {
    m_sheets->answer = 0;
    m_sheets->hasKeyWindow = keyWindow;
    m_keeper->reLogin();
    settle();
  }
  EXPECT_EQ(m_sheets->shown().size(), 1);
  EXPECT_TRUE(m_calls.isEmpty());
  EXPECT_TRUE(DRVGlobalInfo::getIsLogin());
}

TEST_F(NetworkRefreshTokenTest, DirectRenewalReportsAndIsGuarded) {
  testkit::Completion<bool, std::optional<QString>> first;
  testkit::Completion<bool, std::optional<QString>> second;
  signIn(7200, kNow, 0, /*loginStat*/ 0);
  m_keeper->refreshTokenWithRefreshToken(QStringLiteral("given"), first.callback());
  m_keeper->refreshTokenWithRefreshToken(QStringLiteral("again"), second.callback());
  EXPECT_EQ(m_serverRenewals, QStringList{"given"}) << "no margin, one at a time";
  answerRenewal(QJsonValue::Undefined, QStringLiteral("授权过期，请重新授权登录 (-47003)"));
  ASSERT_EQ(first.calls(), 1);
  EXPECT_FALSE(first.arg<0>());
  EXPECT_EQ(first.arg<1>(), QStringLiteral("授权过期，请重新授权登录 (-47003)"));
  EXPECT_EQ(second.calls(), 0) << "a dropped request never completes";
  // Not logged in to the device: only the caller hears of the failure.
  EXPECT_TRUE(m_sheets->shown().isEmpty());
  EXPECT_TRUE(m_calls.isEmpty());
  EXPECT_TRUE(m_logins.isEmpty()) << "the direct renewal logs in to nothing";
}

// The account server stalls on a renewal: the keeper stops waiting and the
// device gets the current token; the server then carries the renewal out
// and refuses the replaced refresh token from then on.
TEST_F(NetworkRefreshTokenTest, ARenewalAnsweredAfterTheWaitIsKeptAndTheNextRenewalUsesIt) {
  stepTheRenewalWait();
  signIn(0, kNow);  // a device restart's -40001 zeroed the lifetime
  m_keeper->doRefreshToken();
  settle();
  ASSERT_EQ(m_serverRenewals, QStringList{kOldRefresh});
  m_now += Keeper::kRenewalWait;
  fireDueTimers();
  ASSERT_EQ(m_logins, QStringList{kOldAccess + QLatin1Char('@') + kBaseUrl})
      << "after the wait the device gets the current token";
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-2")));
  settle();
  EXPECT_EQ(current()->session(), QStringLiteral("dev-session-2"));

  m_spentRefreshTokens << kOldRefresh;
  m_now += 40;
  answerRenewal(tokenData(), QStringLiteral("accessToken刷新成功"));
  EXPECT_EQ(current()->refresh_token(), kNewRefresh) << "the late answer is stored";
  EXPECT_EQ(current()->access_token(), kNewAccess);
  EXPECT_EQ(current()->session(), QStringLiteral("dev-session-2")) << "the device session stays";
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->refresh_token(), kNewRefresh) << "and kept for the next start";

  // The next device restart, 75 s later: the renewal uses the new token.
  m_now += 75;
  current()->setAccessTokenExpiredTime(0);
  m_keeper->doRefreshToken();
  settle();
  ASSERT_EQ(m_serverRenewals.size(), 2);
  EXPECT_EQ(m_serverRenewals.last(), kNewRefresh);
  EXPECT_TRUE(m_sheets->shown().isEmpty()) << "nobody is signed out";
}

// The late answer lands while the device still judges the current token:
// the session the device gives belongs to the same sign-in, and is kept.
TEST_F(NetworkRefreshTokenTest, ALateRenewalAnswerDuringTheDeviceLoginKeepsBoth) {
  stepTheRenewalWait();
  signIn(0, kNow);
  m_keeper->doRefreshToken();
  settle();
  m_now += Keeper::kRenewalWait;
  fireDueTimers();
  ASSERT_TRUE(m_pendingLogin);
  answerRenewal(tokenData(), QStringLiteral("accessToken刷新成功"));
  answer(m_pendingLogin, loggedIn(QStringLiteral("dev-session-2")));
  settle();
  EXPECT_EQ(current()->refresh_token(), kNewRefresh);
  EXPECT_EQ(current()->session(), QStringLiteral("dev-session-2"));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->session(), QStringLiteral("dev-session-2"));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->refresh_token(), kNewRefresh);
}

TEST_F(NetworkRefreshTokenTest, ALateRenewalAnswerOfASessionThatEndedOrChangedIsNotStored) {
  struct Case {
    const char *name;
    std::function<void()> change;
  };
  const QString otherRefresh = QStringLiteral("ref-other");
  const std::vector<Case> cases{
      {"signed_out", [this] { m_keeper->endSession(); }},
      {"another_sign_in",
       [this, otherRefresh] {
         signIn(7200, m_now);
         current()->setRefresh_token(otherRefresh);
         DRVUserDefault::setLastUserInfo(*current());
       }},
  };
  stepTheRenewalWait();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    signIn(0, kNow);
    m_keeper->doRefreshToken();
    settle();
    ASSERT_TRUE(m_pendingRenewal);
    m_now += Keeper::kRenewalWait;
    fireDueTimers();
    c.change();
    answerRenewal(tokenData(), QStringLiteral("accessToken刷新成功"));
    EXPECT_NE(current()->refresh_token(), kNewRefresh);
    EXPECT_NE(current()->access_token(), kNewAccess);
    EXPECT_NE(DRVUserDefault::getLastUserInfo()->refresh_token(), kNewRefresh);
    m_pendingLogin = nullptr;
  }
}

}  // namespace

}  // namespace NetworkRefreshTokenTestFile
