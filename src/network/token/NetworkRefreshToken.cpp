#include "network/token/NetworkRefreshToken.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/SecretWipe.h"
#include "common/SessionGeneration.h"
#include "common/UserInfo.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/UploadQueue.h"
#include "network/server/DRVNetworkServerManager.h"
#include "network/server/ServerClock.h"
#include "network/server/ServerReply.h"
#include "network/services/NotifySheetService.h"
#include "network/services/WindowRegistry.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace {

constexpr qint64 kLoggedInToDevice = 2;
constexpr qint64 kLocalMode = 1;
constexpr int kSheetOk = 1;

// What the user is told when an attempt to get the device session back
// failed: the cause in the client's words, never a bare code.
constexpr NetworkRefreshToken::FailureText kFailureTexts[] = {
    {NetworkRefreshToken::Failure::DeviceAway, "网络出错，请检查网络!"},
    {NetworkRefreshToken::Failure::AccountServerUnreachable, "无法连接账号服务器，登录暂未恢复，请稍后重试"},
    {NetworkRefreshToken::Failure::AccountServerRefused, "账号服务器未能续期登录，请稍后重试或重新登录"},
    {NetworkRefreshToken::Failure::DeviceRefusedAccount, "设备未接受当前账号的登录，请稍后重试或重新登录"},
};

struct TokenData {
  QString accessToken;
  QString refreshToken;
  qint64 expiresIn = 0;
};

// The three values a renewal hands over; nothing when one is missing or of
// another type, which then counts as a failed renewal.
std::optional<TokenData> tokenData(const QJsonValue &data) {
  const QJsonObject object = data.toObject();
  const QJsonValue access = object.value(QLatin1String("access_token"));
  const QJsonValue refresh = object.value(QLatin1String("refresh_token"));
  const std::optional<qint64> expires = serverIntegerValue(object.value(QLatin1String("at_expires_in")));
  if (!access.isString() || access.toString().isEmpty() || !refresh.isString() ||
      refresh.toString().isEmpty() || !expires)
    return std::nullopt;
  return TokenData{access.toString(), refresh.toString(), *expires};
}

std::optional<QString> presentText(const std::optional<QString> &text) {
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

// Saves the current record's tokens, lifetime and device session into the
// stored last session, but only while the session of `generation` is the
// current one and the stored session is the one whose refresh token was just
// used: a record stored for another account is left alone.
void saveTokens(const QString &storedRefreshToken, const UserInfo &current, quint64 generation) {
  if (!SessionGeneration::isCurrent(generation)) return;
  const std::shared_ptr<UserInfo> stored = DRVUserDefault::getLastUserInfo();
  if (!stored || stored->refresh_token().value_or(QString()) != storedRefreshToken) return;
  stored->setAccess_token(current.access_token());
  stored->setRefresh_token(current.refresh_token());
  stored->setSession(current.session());
  stored->setAccessTokenExpiredTime(current.accessTokenExpiredTime());
  stored->setLastRefreshTokenTime(current.lastRefreshTokenTime());
  SessionGeneration::storeLastUserInfo(*stored, generation);
}

bool loginWithFacade(const QString &accessToken, const QString &baseUrl,
                     NetworkRefreshToken::DeviceLoginCompletion done) {
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  const std::shared_ptr<NetworkLogin> login = facade ? facade->loginHandler() : nullptr;
  if (!login) return false;
  login->doLoginWithTokenAgain(
      accessToken, baseUrl,
      [done = std::move(done)](std::shared_ptr<UserInfo> record, std::optional<QString> text, bool answered) {
        done({record ? presentText(record->session()) : std::nullopt, text.value_or(QString()), answered});
      });
  return true;
}

}  // namespace

NetworkRefreshToken::Services NetworkRefreshToken::defaultServices() {
  Services services;
  services.renewAtServer = [](const QString &refreshToken, TokenCompletion done) {
    DRVNetworkServerManager::doRefreshTokenToCenterWithRefreshToken(
        refreshToken, int(kLateAnswerWindow),
        [done = std::move(done)](const QJsonValue &data, const QString &message) { done(data, message); });
  };
  services.renewAtDevice = [](const QString &refreshToken, TokenCompletion done) {
    const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
    const std::shared_ptr<NetworkSystemManager> system = facade ? facade->systemManagerHandler() : nullptr;
    if (!system) {
      done(QJsonValue::Undefined, QStringLiteral("请求失败"));
      return;
    }
    system->doRefreshNativeLoginSessionWithToken(
        refreshToken, [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
          done(data.value_or(QJsonValue::Undefined), text.value_or(QStringLiteral("请求失败")));
        });
  };
  services.loginDevice = loginWithFacade;
  services.signInLocally = [](const QString &baseUrl, const QString &user, const QString &password,
                              SignInCompletion done) {
    NetworkLogin().doNativeLoginAgainWithUrl(
        baseUrl, user, password,
        [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text, bool answered) {
          done(data.value_or(QJsonValue::Undefined), text.value_or(QString()), answered);
        });
  };
  services.deviceSerial = [](const QString &baseUrl, SerialCompletion done) {
    NetworkLogin().doGetDevInfoAgainWithUrl(
        baseUrl,
        [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString>, bool answered) {
          const QJsonValue serial = data ? data->toObject().value(QLatin1String("sn")) : QJsonValue();
          done(serial.isString() ? std::optional<QString>(serial.toString()) : std::nullopt, answered);
        });
  };
  services.sessionRenewed = [] { DRVMessagePushManager::createMessagePushHandler(); };
  return services;
}

NetworkRefreshToken::NetworkRefreshToken(Services services) : m_services(std::move(services)) {}

std::shared_ptr<NetworkRefreshToken> NetworkRefreshToken::shareMonitor() {
  static std::once_flag once;
  static std::shared_ptr<NetworkRefreshToken> shared;
  std::call_once(once, [] { shared = std::make_shared<NetworkRefreshToken>(); });
  return shared;
}

void NetworkRefreshToken::setServices(Services services) {
  m_services = std::move(services);
}

void NetworkRefreshToken::setRetryTimer(RetryTimer timer) {
  m_retryTimer = std::move(timer);
}

void NetworkRefreshToken::setRenewalWaitTimer(RetryTimer timer) {
  m_renewalWaitTimer = std::move(timer);
}

QString NetworkRefreshToken::failureText(Failure failure) {
  for (const FailureText &row : kFailureTexts)
    if (row.failure == failure) return QString::fromUtf8(row.text);
  return kNetworkErrorToast;
}

NetworkRefreshToken::Failure NetworkRefreshToken::renewalFailure(const QString &message) {
  if (message.startsWith(ServerTexts::kGenericFailure) || message == ServerTexts::kCheckServer)
    return Failure::AccountServerUnreachable;
  return Failure::AccountServerRefused;
}

qint64 NetworkRefreshToken::reachDelay(int unanswered) {
  qint64 delay = kFirstReachDelay;
  for (int i = 1; i < unanswered && delay < kMaxReachDelay; ++i) delay *= 2;
  return std::min(delay, kMaxReachDelay);
}

qint64 NetworkRefreshToken::remainingLifetime(const UserInfo &record, qint64 nowSeconds) {
  // Wrapping arithmetic: stored times come from outside and must not make
  // the check undefined.
  const auto age = static_cast<qint64>(static_cast<quint64>(nowSeconds) -
                                       static_cast<quint64>(record.lastRefreshTokenTime()));
  return static_cast<qint64>(static_cast<quint64>(record.accessTokenExpiredTime()) -
                             static_cast<quint64>(age));
}

void NetworkRefreshToken::post(void (NetworkRefreshToken::*fn)()) {
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, fn] {
        if (const std::shared_ptr<NetworkRefreshToken> self = weak.lock()) (self.get()->*fn)();
      },
      Qt::QueuedConnection);
}

void NetworkRefreshToken::doRefreshToken() {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || !presentText(record->refresh_token()) || record->loginStat() != kLoggedInToDevice) return;
  post(&NetworkRefreshToken::checkTokenExpiry);
}

void NetworkRefreshToken::refreshThen(RenewalDone done) {
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, done = std::move(done)]() mutable {
        const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
        if (!self) {
          if (done) done(false, std::nullopt);
          return;
        }
        if (done) self->m_waiters.push_back(std::move(done));
        self->checkTokenExpiry();
      },
      Qt::QueuedConnection);
}

bool NetworkRefreshToken::renewalAllowed(const UserInfo &record) {
  const QString session = record.session().value_or(QString());
  if (m_retry.session != session) m_retry = Retry{session};
  return !m_retry.expired && m_retry.failures < kMaxAttempts &&
         ServerClock::nowSeconds() >= m_retry.notBefore;
}

void NetworkRefreshToken::noteFailure(bool final) {
  ++m_retry.failures;
  if (final) {
    m_retry.failures = kMaxAttempts;
    m_retry.expired = true;
  }
  constexpr int kDelays = int(std::size(kRetryDelays));
  m_retry.notBefore = ServerClock::nowSeconds() + kRetryDelays[std::min(m_retry.failures, kDelays) - 1];
}

void NetworkRefreshToken::endSession() {
  SessionGeneration::end();
  m_isRefreshingToken = false;
  // The ended session's token is zeroed, not only let go of.
  SecretWipe::wipe(m_retry.session);
  SecretWipe::wipe(m_lateRenewal);
  SecretWipe::wipe(m_lateReplaced);
  SecretWipe::wipe(m_lateSuccessor);
  m_retry = Retry{};
  m_unanswered = 0;
  m_userActed = false;
  m_tokenLife.reset();
  ++m_retryTicket;
  if (const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo()) record->setLoginStat(0);
  // The requests waiting for a renewal keep the device's answer.
  finishAttempt(false, std::nullopt);
}

void NetworkRefreshToken::checkTokenExpiry() {
  check();
  // A request whose check started nothing keeps the device's answer, or,
  // while the failed attempts of this round make it wait, hears why they
  // failed.
  if (!m_attempt) finishAttempt(false, m_retry.failures > 0 ? m_retry.reason : std::nullopt);
}

void NetworkRefreshToken::check() {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  // The session may have ended since the check was queued.
  if (!record || record->loginStat() != kLoggedInToDevice) return;
  const std::optional<QString> refreshToken = presentText(record->refresh_token());
  if (!refreshToken) return;
  // A renewal under way answers this check too, and the user's action with it.
  if (m_attempt) {
    m_userActed = false;
    return;
  }
  if (m_isRefreshingToken) return;
  // The user acted since the last check: a new round, at once (not after an
  // expired authorisation, whose sheet signs out).
  if (std::exchange(m_userActed, false)) {
    renewalAllowed(*record);  // the count belongs to this session
    if (!m_retry.expired && m_retry.failures > 0) {
      DRVLOG("the user acted: a new round of attempts to get the device session back");
      m_retry = Retry{m_retry.session};
    }
  }
  if (!renewalAllowed(*record)) return;
  // Every check follows a device's -40001: the device has forgotten the
  // session however long the record says it lasts. Also while a try waits
  // for its delay: the user acted, so at once.
  startAttempt(*record, *refreshToken);
}

void NetworkRefreshToken::startAttempt(const UserInfo &record, const QString &refreshToken) {
  m_attempt = true;
  ++m_retryTicket;  // a try waiting for its delay is this one now
  if (record.loginMode() == kLocalMode) {
    startLocalAttempt(refreshToken);
    return;
  }
  // The account token is renewed only when the account server's lifetime
  // says it is due; otherwise the device gets the current one again.
  if (remainingLifetime(record, ServerClock::nowSeconds()) <= kRenewalMargin) {
    renewThenLoginDevice(refreshToken);
    return;
  }
  loginDeviceAgain(false);
}

void NetworkRefreshToken::renewThenLoginDevice(const QString &refreshToken) {
  // The account server may still carry out the renewal the keeper stopped
  // waiting for, and then no longer takes this refresh token: a second
  // renewal with it waits for that answer, and the device judges the
  // current token meanwhile.
  if (!m_lateRenewal.isEmpty() && m_lateRenewal == refreshToken) {
    DRVLOG("a renewal with this refresh token is still unanswered; the device gets the current token");
    renewalFailed(ServerTexts::kGenericFailure);
    return;
  }
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  startRenewal(
      false, refreshToken,
      [weak](bool success, std::optional<QString> message) {
        const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
        if (!self) return;
        if (success)
          self->loginDeviceAgain(true);
        else
          self->renewalFailed(message.value_or(QString()));
      },
      FailureNotice::LeftToCompletion);
}

void NetworkRefreshToken::renewalFailed(const QString &message) {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || record->loginStat() != kLoggedInToDevice) {
    finishAttempt(false, std::nullopt);
    return;
  }
  if (message.contains(kAuthExpiredMarker)) {
    renewalAllowed(*record);  // the count belongs to this session
    noteFailure(true);
    post(&NetworkRefreshToken::reLogin);
    finishAttempt(false, message);
    return;
  }
  const Failure failure = renewalFailure(message);
  if (tokenRunOut(*record)) {
    DRVLOG("the account token was not renewed and has run out");
    attemptFailed(failure);
    return;
  }
  // The account token may well be good still (a renewal is due 600 s before
  // its end, and a device's -40001 makes it due at once): the device judges.
  DRVLOG("the account token was not renewed; the device gets the current one");
  loginDeviceAgain(true, failure);
}

bool NetworkRefreshToken::tokenRunOut(const UserInfo &record) const {
  if (!m_tokenLife || record.lastRefreshTokenTime() != m_tokenLife->obtainedAt) return false;
  // The record's own lifetime may have been zeroed by a -40001; the one the
  // account server gave counts. Wrapping arithmetic, as remainingLifetime.
  const auto age = static_cast<qint64>(static_cast<quint64>(ServerClock::nowSeconds()) -
                                       static_cast<quint64>(m_tokenLife->obtainedAt));
  return age >= m_tokenLife->lifetime;
}

void NetworkRefreshToken::attemptFailed(Failure failure) {
  const QString text = failureText(failure);
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (record && record->loginStat() != 0) {
    renewalAllowed(*record);  // the count belongs to this session
    noteFailure(false);
    m_retry.reason = text;
    if (!m_retry.told) {
      m_retry.told = true;
      showToast(text);
    }
  }
  finishAttempt(false, text);
}

void NetworkRefreshToken::showToast(const QString &text) {
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, text] {
        const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
        if (self && self->m_services.showToast) self->m_services.showToast(text);
      },
      Qt::QueuedConnection);
}

void NetworkRefreshToken::startLocalAttempt(const QString &refreshToken) {
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  startRenewal(
      true, refreshToken,
      [weak](bool success, std::optional<QString>) {
        const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
        if (!self) return;
        if (!success) {
          self->signInAgain();
          return;
        }
        self->finishAttempt(true, std::nullopt);
      },
      FailureNotice::LeftToCompletion);
}

void NetworkRefreshToken::finishAttempt(bool renewed, std::optional<QString> reason) {
  m_attempt = false;
  if (renewed) {
    m_retry = Retry{};
    m_unanswered = 0;
    // What hangs on the old session starts afresh, before the requests that
    // waited are sent again.
    if (m_services.sessionRenewed) m_services.sessionRenewed();
  }
  const std::vector<RenewalDone> waiters = std::exchange(m_waiters, {});
  for (const RenewalDone &done : waiters) done(renewed, reason);
}

void NetworkRefreshToken::refreshTokenWithRefreshToken(const QString &refreshToken, Completion completion) {
  if (m_isRefreshingToken) return;
  startRenewal(false, refreshToken, std::move(completion));
}

void NetworkRefreshToken::refreshNativeModeTokenWithRefreshToken(const QString &refreshToken,
                                                                 Completion completion) {
  if (m_isRefreshingToken) return;
  startRenewal(true, refreshToken, std::move(completion));
}

void NetworkRefreshToken::startRenewal(bool atDevice, const QString &refreshToken, Completion completion,
                                       FailureNotice notice) {
  m_isRefreshingToken = true;
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  const quint64 generation = SessionGeneration::current();
  // Settled by whichever comes first, the answer or the end of the wait.
  auto waiting = std::make_shared<bool>(true);
  auto done = std::make_shared<Completion>(std::move(completion));
  TokenCompletion reply = [weak, atDevice, refreshToken, notice, generation, waiting, done](
                              const QJsonValue &data, const QString &message) {
    const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
    // The answer of a session that ended meanwhile changes nothing.
    if (!self || !SessionGeneration::isCurrent(generation)) return;
    if (!std::exchange(*waiting, false)) {
      self->lateRenewalAnswer(refreshToken, data);
      return;
    }
    self->handleTokenReply(atDevice, refreshToken, data, message, *done, notice);
  };
  const auto &renew = atDevice ? m_services.renewAtDevice : m_services.renewAtServer;
  if (!renew) {
    reply(QJsonValue::Undefined, QStringLiteral("请求失败"));
    return;
  }
  renew(refreshToken, std::move(reply));
  if (atDevice || !*waiting) return;
  auto giveUp = [weak, refreshToken, notice, generation, waiting, done] {
    const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
    if (!self || !SessionGeneration::isCurrent(generation) || !std::exchange(*waiting, false)) return;
    DRVLOG("the account server has not answered the renewal; going on without it, its answer still taken");
    self->m_lateRenewal = refreshToken;
    self->handleTokenReply(false, refreshToken, QJsonValue::Undefined, ServerTexts::kGenericFailure, *done,
                           notice);
  };
  if (m_renewalWaitTimer)
    m_renewalWaitTimer(kRenewalWait, std::move(giveUp));
  else
    QTimer::singleShot(std::chrono::seconds(kRenewalWait), QCoreApplication::instance(), std::move(giveUp));
}

void NetworkRefreshToken::lateRenewalAnswer(const QString &usedRefreshToken, const QJsonValue &data) {
  if (m_lateRenewal == usedRefreshToken) SecretWipe::wipe(m_lateRenewal);
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  // Only the session that asked takes the pair: the server has replaced the
  // refresh token it still holds. Another session's record is left alone.
  if (!record || record->loginStat() == 0 || !LateRenewal::sessionHolds(*record, usedRefreshToken) ||
      !tokenData(data))
    return;
  DRVLOG("the account server answered the renewal after the wait; its tokens are kept");
  applyTokens(data, usedRefreshToken, false);
  if (const std::shared_ptr<UserInfo> renewed = DRVGlobalInfo::getGlobalUserInfo()) {
    m_tokenLife = TokenLife{renewed->lastRefreshTokenTime(), renewed->accessTokenExpiredTime()};
    m_lateReplaced = usedRefreshToken;
    m_lateSuccessor = renewed->refresh_token().value_or(QString());
  }
}

void NetworkRefreshToken::applyTokens(const QJsonValue &data, const QString &usedRefreshToken,
                                      bool deviceSession) {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  const std::optional<TokenData> tokens = tokenData(data);
  if (!record || !tokens) return;
  record->setAccess_token(tokens->accessToken);
  record->setRefresh_token(tokens->refreshToken);
  // A device renewal hands out the device's own session token. An account
  // token is not a device session: the device login that follows an
  // account renewal brings the new session, and until then the old one
  // stays.
  if (deviceSession) record->setSession(tokens->accessToken);
  record->setAccessTokenExpiredTime(tokens->expiresIn);
  record->setLastRefreshTokenTime(ServerClock::nowSeconds());
  DRVGlobalInfo::setGlobalUserInfo(*record);
  saveTokens(usedRefreshToken, *DRVGlobalInfo::getGlobalUserInfo(), SessionGeneration::current());
}

void NetworkRefreshToken::handleTokenReply(bool atDevice, const QString &usedRefreshToken,
                                           const QJsonValue &data, const QString &message,
                                           const Completion &completion, FailureNotice notice) {
  m_isRefreshingToken = false;
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (record && tokenData(data)) {
    applyTokens(data, usedRefreshToken, atDevice);
    // The account server's lifetime of its token, which a device's -40001
    // may zero in the record.
    if (const std::shared_ptr<UserInfo> renewed = DRVGlobalInfo::getGlobalUserInfo(); renewed && !atDevice)
      m_tokenLife = TokenLife{renewed->lastRefreshTokenTime(), renewed->accessTokenExpiredTime()};
    // Within an attempt the count starts afresh only once the device session
    // is back (finishAttempt): a device that refuses even the renewed token
    // must not have it renewed over and over.
    if (!m_attempt) m_retry = Retry{};
    if (completion) completion(true, std::nullopt);
    return;
  }
  if (record && record->loginStat() != 0 && notice == FailureNotice::Shown) {
    renewalAllowed(*record);  // the count belongs to this session
    const bool expired = message.contains(kAuthExpiredMarker);
    noteFailure(expired);
    if (expired) {
      post(&NetworkRefreshToken::reLogin);
    } else {
      const QString text = atDevice ? kNetworkErrorToast : failureText(renewalFailure(message));
      m_retry.reason = text;
      if (!m_retry.told) {
        m_retry.told = true;
        showToast(text);
      }
    }
  }
  if (completion) completion(false, message);
}

void NetworkRefreshToken::signInAgain() {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || record->loginStat() != kLoggedInToDevice || record->loginMode() != kLocalMode) {
    finishAttempt(false, std::nullopt);
    return;
  }
  const QString user = record->marvekUserName().value_or(QString());
  const QString password = record->marvekUserMM().value_or(QString());
  const QString serial = record->sn().value_or(QString());
  // Without the device's serial nothing tells the session's device from
  // another one at its address: the password stays here.
  if (!m_services.signInLocally || !m_services.deviceSerial || user.isEmpty() || password.isEmpty() ||
      serial.isEmpty()) {
    sessionLost(kSessionLostMessage, QString());
    finishAttempt(false, kSessionLostMessage);
    return;
  }
  m_isRefreshingToken = true;
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  m_services.deviceSerial(
      record->baseUrl().value_or(QString()), [weak, serial, generation = SessionGeneration::current()](
                                                 std::optional<QString> answer, bool answered) {
        const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
        if (!self || !SessionGeneration::isCurrent(generation)) return;
        self->m_isRefreshingToken = false;
        // A device still starting may answer without its serial: not yet.
        if (!answered || !answer || answer->isEmpty()) {
          self->deviceAway(QString());
          return;
        }
        if (*answer != serial) {
          DRVLOG("another device answers at the session's address; its password is not sent");
          self->sessionLost(kOtherDeviceMessage, QString());
          self->finishAttempt(false, kOtherDeviceMessage);
          return;
        }
        self->signInWithPassword();
      });
}

void NetworkRefreshToken::signInWithPassword() {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || record->loginStat() != kLoggedInToDevice) {
    finishAttempt(false, std::nullopt);
    return;
  }
  m_isRefreshingToken = true;
  const QString oldRefreshToken = record->refresh_token().value_or(QString());
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  m_services.signInLocally(record->baseUrl().value_or(QString()),
                           record->marvekUserName().value_or(QString()),
                           record->marvekUserMM().value_or(QString()),
                           [weak, oldRefreshToken, generation = SessionGeneration::current()](
                               const QJsonValue &data, const QString &message, bool answered) {
                             const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
                             if (!self || !SessionGeneration::isCurrent(generation)) return;
                             self->m_isRefreshingToken = false;
                             if (tokenData(data)) {
                               DRVLOG("device session renewed by a local sign-in");
                               applyTokens(data, oldRefreshToken, true);
                               self->finishAttempt(true, std::nullopt);
                               return;
                             }
                             if (!answered) {
                               self->deviceAway(message);
                               return;
                             }
                             // The device's reason when it refused; a login without tokens has none.
                             const QString reason = data.isUndefined() ? message : QString();
                             self->sessionLost(kSessionLostMessage, reason);
                             self->finishAttempt(false, reason.isEmpty() ? kSessionLostMessage : reason);
                           });
}

void NetworkRefreshToken::deviceAway(const QString &message) {
  // The device is away again (still starting): the session stays, and the
  // keeper tries again later, or at once when the user acts.
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (record && record->loginStat() != 0) {
    renewalAllowed(*record);  // the toast belongs to this session
    if (!m_retry.told) {
      m_retry.told = true;
      post(&NetworkRefreshToken::showNetworkErrorToast);
    }
    ++m_unanswered;
    const qint64 delay = reachDelay(m_unanswered);
    DRVLOG("the device did not answer the sign-in again; next try in %lld s", static_cast<long long>(delay));
    const quint64 ticket = ++m_retryTicket;
    std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
    auto fire = [weak, ticket, generation = SessionGeneration::current()] {
      const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
      if (self && SessionGeneration::isCurrent(generation) && self->m_retryTicket == ticket)
        self->retryReach();
    };
    if (m_retryTimer)
      m_retryTimer(delay, std::move(fire));
    else
      QTimer::singleShot(std::chrono::seconds(delay), QCoreApplication::instance(), std::move(fire));
  }
  finishAttempt(false, message.isEmpty() ? kNetworkErrorToast : message);
}

void NetworkRefreshToken::retryReach() {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || record->loginStat() != kLoggedInToDevice || m_attempt || m_isRefreshingToken) return;
  const std::optional<QString> refreshToken = presentText(record->refresh_token());
  if (refreshToken) startAttempt(*record, *refreshToken);
}

void NetworkRefreshToken::sessionLost(const QString &headline, const QString &reason) {
  DRVLOG("the local session cannot be signed in again; back to the sign-in window");
  QString notice = headline;
  if (!reason.isEmpty()) notice += QLatin1Char('\n') + reason;
  if (m_services.deleteCookies) m_services.deleteCookies();
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, notice] {
        if (const std::shared_ptr<NetworkRefreshToken> self = weak.lock()) self->finishLogoutWith(notice);
      },
      Qt::QueuedConnection);
}

void NetworkRefreshToken::loginDeviceAgain(bool afterRenewal, std::optional<Failure> renewalFailed) {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || record->loginStat() != kLoggedInToDevice || !m_services.loginDevice) {
    finishAttempt(false, std::nullopt);
    return;
  }
  const QString refreshToken = record->refresh_token().value_or(QString());
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  const quint64 generation = SessionGeneration::current();
  const bool asked = m_services.loginDevice(
      record->access_token().value_or(QString()), record->baseUrl().value_or(QString()),
      [weak, refreshToken, generation, afterRenewal, renewalFailed](const DeviceLogin &login) {
        const std::shared_ptr<NetworkRefreshToken> self = weak.lock();
        if (!self || !SessionGeneration::isCurrent(generation)) return;
        const std::shared_ptr<UserInfo> current = DRVGlobalInfo::getGlobalUserInfo();
        // Another sign-in may have replaced the session meanwhile; a late
        // renewal's answer replaces only the tokens of the same one.
        const QString held = current ? current->refresh_token().value_or(QString()) : QString();
        const bool sameSession = current && (held == refreshToken || (!refreshToken.isEmpty() &&
                                                                      self->m_lateReplaced == refreshToken &&
                                                                      held == self->m_lateSuccessor));
        if (!sameSession) {
          self->finishAttempt(false, std::nullopt);
          return;
        }
        if (login.session) {
          if (renewalFailed)
            DRVLOG("device session renewed by a device login with the current account token (not renewed)");
          else
            DRVLOG("device session renewed by a device login with the account token");
          current->setSession(*login.session);
          DRVGlobalInfo::setGlobalUserInfo(*current);
          saveTokens(current->refresh_token().value_or(QString()), *DRVGlobalInfo::getGlobalUserInfo(),
                     generation);
          self->finishAttempt(true, std::nullopt);
          return;
        }
        self->deviceLoginAnswered(login, afterRenewal, renewalFailed);
      });
  if (!asked) finishAttempt(false, std::nullopt);
}

void NetworkRefreshToken::deviceLoginAnswered(const DeviceLogin &login, bool afterRenewal,
                                              std::optional<Failure> renewalFailed) {
  if (!login.answered) {
    deviceAway(login.message);
    return;
  }
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  // The device refused the account token itself: the account server no
  // longer takes it, so it is renewed, once, and the device asked again.
  if (login.message == NetworkLogin::kTokenRefused && !afterRenewal && record) {
    if (const std::optional<QString> refreshToken = presentText(record->refresh_token())) {
      renewThenLoginDevice(*refreshToken);
      return;
    }
  }
  // Any other refusal fails the attempt: the next waits (and the round ends
  // after kMaxAttempts of them). When the renewal failed too, renewing is
  // what would help: its cause is the one told.
  DRVLOG("the device refused the login with the account token; the session stays");
  attemptFailed(renewalFailed.value_or(Failure::DeviceRefusedAccount));
}

void NetworkRefreshToken::showNetworkErrorToast() {
  if (m_services.showToast) m_services.showToast(kNetworkErrorToast);
}

void NetworkRefreshToken::reLogin() {
  if (!m_services.sheets) return;
  std::weak_ptr<NetworkRefreshToken> weak = weak_from_this();
  m_services.sheets->beginSheet(kReLoginTitle, kReLoginMessage, false, [weak](int returnCode) {
    if (const std::shared_ptr<NetworkRefreshToken> self = weak.lock()) self->logout(returnCode);
  });
}

void NetworkRefreshToken::logout(int returnCode) {
  if (returnCode != kSheetOk) return;
  if (m_services.deleteCookies) m_services.deleteCookies();
  post(&NetworkRefreshToken::finishLogout);
}

void NetworkRefreshToken::finishLogout() {
  finishLogoutWith(QString());
}

void NetworkRefreshToken::finishLogoutWith(const QString &notice) {
  endSession();
  DRVGlobalInfo::setIsLogin(false);
  DRVUserDefault::setIsAutoLogin(false);
  // Signing out must not leave the account's credentials behind for the next
  // start: the keychain items of the stored session go too.
  DRVUserDefault::clearLastUserSecrets();
  SessionGeneration::forgetSecrets();
  if (m_services.windows) m_services.windows->closeAllOtherWindows();
  if (m_services.closeKeyWindow) m_services.closeKeyWindow();
  if (const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler()) {
    if (const auto queue = facade->uploadHandler()) queue->clearList();
    if (const auto queue = facade->downloadHandler()) queue->clearList();
    if (const auto queue = facade->safeboxUploadHandler()) queue->clearList();
    if (const auto queue = facade->safeboxDownloadHandler()) queue->clearList();
  }
  if (const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo()) record->setDevicesNum(1);
  if (!notice.isEmpty() && m_services.showSignInNotice)
    m_services.showSignInNotice(notice);
  else if (m_services.showSignInWindow)
    m_services.showSignInWindow();
  if (m_services.releaseDatabase) m_services.releaseDatabase();
}

namespace {
std::atomic<bool> g_pptStatus{false};
}  // namespace

bool PPTStatusInfo::getPPTStatus() {
  return g_pptStatus;
}

void PPTStatusInfo::setPPTStatusWithStatus(bool status) {
  g_pptStatus = status;
}
