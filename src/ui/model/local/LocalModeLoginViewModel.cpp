/*
 * Signs in to a device as a chain of asynchronous requests, where each reply handler checks its
 * Guard and then starts the next step. m_record carries the growing session record between the
 * steps, and m_sessionGeneration goes with each session write so that a refused write after the
 * login reply ends in stopChain. Raising m_chain cuts off whatever is still pending, while
 * m_wakeWait does the same for the probes of one wake-up wait. The title doubles as the running
 * flag, so an ending that leaves the sheet open has to set it back to kLogin or the button stays
 * dead.
 */
#include "ui/model/local/LocalModeLoginViewModel.h"

#include "common/LogHelpers.h"
#include "network/Manager/call/DeviceJson.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "utils/StringExtended.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {

const QString kHttp = QStringLiteral("http://");

// Tells a missing or non-text member (nothing) from an empty text, which is kept as a value.
std::optional<QString> text(const QJsonObject &object, const char *key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// A text or nothing, for a value of a list.
std::optional<QString> textOf(const QJsonValue &value) {
  return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

}  // namespace

LocalModeLoginViewModel::LocalModeLoginViewModel(Services services, QObject *parent)
    : QObject(parent), m_s(std::move(services)) {}

qint64 LocalModeLoginViewModel::now() const {
  return m_s.now ? m_s.now() : QDateTime::currentSecsSinceEpoch();
}

void LocalModeLoginViewModel::viewDidLoad() {
  if (!m_isAuto) {
    // The last address and user name outlive every sign-out; the password
    // is typed again.
    if (!m_s.memory) return;
    m_address = m_s.memory->lastAddress();
    m_userName = m_s.memory->lastUserName();
    emit formChanged();
    return;
  }
  const auto stored = m_s.session->storedUser();
  if (stored) {
    // tapLoginBtn puts the prefix back in front of the address, so leaving it in here would double
    // it.
    m_address = stored->baseUrl().value_or(QString()).remove(kHttp);
    m_userName = stored->nickname().value_or(QString());
    m_password = stored->marvekUserMM().value_or(QString());
    m_storedAddress = m_address;
    // An empty password isn't marked, as there is nothing for chooseSearchedAddress to protect.
    m_passwordFromStore = !m_password.isEmpty();
  }
  emit formChanged();
  tapLoginBtn();
}

void LocalModeLoginViewModel::setPassword(const QString &password) {
  // Setting the same text again is no edit: a field that echoes the filled-in password after
  // formChanged must not clear the mark that it came from the store.
  if (password == m_password) return;
  m_password = password;
  m_passwordFromStore = false;
}

void LocalModeLoginViewModel::chooseSearchedAddress(const QString &ip) {
  m_address = ip;
  // The stored password belongs to the stored device: a device found on the
  // LAN never receives it without the user typing it.
  if (m_passwordFromStore && ip != m_storedAddress) {
    m_password.clear();
    m_passwordFromStore = false;
  }
  emit formChanged();
}

LocalModeLoginViewModel::Guard LocalModeLoginViewModel::guard() {
  // Takes the chain number as it is now, so a Guard has to be made when the request starts. Nested
  // callbacks capture the existing Guard instead of calling this again; a fresh one would adopt
  // the number of a later chain.
  return Guard{QPointer<LocalModeLoginViewModel>(this), m_chain};
}

void LocalModeLoginViewModel::setTitle(const QString &title) {
  if (m_title == title) return;
  m_title = title;
  emit titleChanged();
}

void LocalModeLoginViewModel::fail(const std::optional<QString> &message) {
  // Only an absent message is replaced by kLoginFailed; an empty one is passed on as it is.
  if (m_s.toasts) m_s.toasts->makeToast(m_anchor, message.value_or(kLoginFailed));
  setTitle(kLogin);
}

qint64 LocalModeLoginViewModel::userIdFromName(const std::optional<QString> &userName) {
  if (!userName) return 0;
  const qint64 value = DeviceJson::integerValue(QJsonValue(*userName));
  // Clamped while still 64 bits wide: 3000000000 becomes 2147483647 instead of wrapping to a
  // negative id.
  return std::clamp<qint64>(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
}

void LocalModeLoginViewModel::tapLoginBtn() {
  if (isRunning()) return;  // one chain at a time
  setTitle(kLoggingIn);
  m_statusRetries = 0;
  // Read before the chain's first write, so that all its writes are measured against the session
  // that was current when the button was tapped.
  m_sessionGeneration = m_s.session->sessionGeneration();
  const QString url = kHttp + m_address;
  std::optional<UserInfo> stored = m_s.session->storedUser();
  // Without a stored record all four permissions start at 1. A stored record keeps its private and
  // group permissions, and only the public and USB ones are set below.
  if (!stored) {
    stored.emplace();
    stored->setPublicPerm(1);
    stored->setUsbPerm(1);
    stored->setPrivatePerm(1);
    stored->setGroupPerm(1);
  }
  stored->setLoginMode(1);
  stored->setBaseUrl(url);
  stored->setPublicPerm(1);
  stored->setUsbPerm(1);
  stored->setVip(m_address);
  stored->setDeviceIP(m_address);
  stored->setNickname(m_userName);
  m_s.session->setUser(*stored, m_sessionGeneration);
  stored->setDevicesNum(1);
  m_record = *stored;

  // url is handed from step to step, so editing the address field while the chain runs doesn't
  // send later requests to another device.
  m_s.device->login(url, m_userName, m_password,
                    [self = guard(), url](std::optional<QJsonValue> data, std::optional<QString> message) {
                      if (!self) return;
                      if (!data || !data->isObject()) {
                        self->fail(message);
                        return;
                      }
                      self->loginReplied(url, data->toObject());
                    });
}

void LocalModeLoginViewModel::stopChain() {
  printLog(QStringLiteral("a local sign-in of an ended session stops"));
  // Drops anything still pending under the old number. Unlike fail, this ending shows no message:
  // it hides the toast and logs.
  ++m_chain;
  if (m_s.toasts) m_s.toasts->hide({});
  setTitle(kLogin);
}

void LocalModeLoginViewModel::loginReplied(const QString &url, const QJsonObject &data) {
  UserInfo &r = m_record;
  const QJsonObject user = DeviceJson::objectMember(data, QStringLiteral("user"));
  const std::optional<QString> deviceUser = text(user, "username");
  // The id comes from the name the device answers, not from the one typed. "1001" gives user id
  // 1001 and uid "1001"; a name without a leading number gives 0 and "0".
  const qint64 userId = userIdFromName(deviceUser);
  r.setUserId(userId);
  r.setUid(QString::number(userId));
  r.setAdmin(DeviceJson::integerValue(user.value(QStringLiteral("admin"))));
  r.setMarvekUserName(m_userName);
  r.setUserName(deviceUser);
  r.setMarvekUserMM(m_password);
  r.setAccess_token(text(data, "access_token"));
  // The access token also serves as the session value.
  r.setSession(text(data, "access_token"));
  r.setRefresh_token(text(data, "refresh_token"));
  r.setAccessTokenExpiredTime(DeviceJson::integerValue(data.value(QStringLiteral("at_expires_in"))));
  // The lifetime in at_expires_in is a duration, so the moment of receipt is kept beside it.
  r.setLastRefreshTokenTime(now());
  if (!m_s.session->setUser(r, m_sessionGeneration)) {
    stopChain();
    return;
  }
  checkDevice(url);
}

// Entered after the login, from each retry and after a successful wake-up; the retry count is
// therefore reset by the callers that begin a new round, not here.
void LocalModeLoginViewModel::checkDevice(const QString &url) {
  m_s.device->sleepStatus(
      url, [self = guard(), url](std::optional<QJsonValue> data, std::optional<QString> message) {
        if (!self) return;
        if (!data) {
          self->fail(message);
          return;
        }
        if (!data->isObject()) {
          self->fail(kUnreachable);
          return;
        }
        self->stateReplied(url, data->toObject());
      });
}

void LocalModeLoginViewModel::stateReplied(const QString &url, const QJsonObject &data) {
  // "state" takes precedence: "wake" is looked at only when "state" is absent.
  if (data.contains(QStringLiteral("state"))) {
    switch (DeviceJson::integerValue(data.value(QStringLiteral("state")))) {
      case 0:
        fail(kWaking);
        return;
      case 1:
        getDeviceInfo(url);
        return;
      case 2:
        fail(kSleeping);
        return;
      case 3:
        retryCheck(url);
        return;
      default:
        fail(kUnreachable);
        return;
    }
  }
  // Only an explicit false leads to a retry. An empty object or a true "wake" without a "state"
  // ends as unreachable.
  if (!data.contains(QStringLiteral("wake")) || DeviceJson::truthValue(data.value(QStringLiteral("wake")))) {
    fail(kUnreachable);
    return;
  }
  retryCheck(url);
}

void LocalModeLoginViewModel::retryCheck(const QString &url) {
  // Counted before the comparison: the first check and 15 retries make 16 checks, with 30 seconds
  // of waiting between them, and the sixteenth "not up" reply leads to the wake-up offer.
  if (++m_statusRetries > kStatusRetries) {
    // A device that stays down may be asleep: offer to wake it.
    if (m_s.dialogs)
      wakeDeviceWithUrlStr(url);
    else
      fail(kUnreachable);
    return;
  }
  m_s.scheduler->after(kStatusRetryMs, this, [self = guard(), url] {
    if (self) self->checkDevice(url);
  });
}

void LocalModeLoginViewModel::getDeviceInfo(const QString &url) {
  // Continues from the session's copy, so that changes made there since the login reply aren't
  // overwritten by the next write.
  if (auto current = m_s.session->user()) m_record = *current;
  m_s.device->systemInfo(
      url, [self = guard(), url](std::optional<QJsonValue> value, std::optional<QString> message) {
        if (!self) return;
        // This reply is only a gate: its content isn't used, but without it the device identity
        // isn't asked for.
        if (!value) {
          self->fail(message);
          return;
        }
        self->m_s.device->deviceInfo(
            url, [self, url](std::optional<QJsonValue> data, std::optional<QString> text) {
              if (!self) return;
              if (!data || !data->isObject()) {
                self->fail(text);
                return;
              }
              self->deviceInfoReplied(url, data->toObject());
            });
      });
}

void LocalModeLoginViewModel::deviceInfoReplied(const QString &url, const QJsonObject &data) {
  UserInfo &r = m_record;
  r.setSn(text(data, "sn"));
  r.setDeviceName(StringExtended::shownName(text(data, "name")));
  r.setDeviceMac(text(data, "mac"));
  r.setSysVersion(text(data, "version"));
  r.setProduct(text(data, "product"));
  r.setModel(text(data, "model"));
  r.setSysVerno(DeviceJson::integerValue(data.value(QStringLiteral("verno"))));
  r.setLoginMode(1);
  r.setLoginStat(2);
  // The session may have ended while the two requests were under way, so the write is checked
  // again before going on.
  if (!m_s.session->setUser(r, m_sessionGeneration)) {
    stopChain();
    return;
  }
  // From now on the session copy (the record as the session keeps it).
  if (auto current = m_s.session->user()) m_record = *current;
  // Network information is optional: a failed request passes nothing on, and the sign-in is still
  // saved, with empty IPv6 addresses.
  m_s.device->networkInfo(url, [self = guard()](std::optional<QJsonValue> network, std::optional<QString>) {
    if (self) self->saveAndStart(network);
  });
}

// Both fields are overwritten on every path, so addresses from an earlier record don't survive.
// The list outranks the single member: IPV6Address "a" with a list of "b" and "c" gives ipv6 "b"
// and ipv6_2 "c". With an empty list, "a" stays and ipv6_2 is empty.
void LocalModeLoginViewModel::applyNetworkInfo(UserInfo &record, const std::optional<QJsonValue> &data) {
  if (!data || !data->isObject()) {
    record.setIpv6(QString());
    record.setIpv6_2(QString());
    return;
  }
  const QJsonObject network = data->toObject();
  record.setIpv6(QString());
  if (network.contains(QStringLiteral("IPV6Address")))
    record.setIpv6(textOf(network.value(QStringLiteral("IPV6Address"))));
  record.setIpv6_2(QString());
  const QJsonValue list = network.value(QStringLiteral("IPV6AddrList"));
  if (list.isArray()) {
    const QJsonArray addresses = list.toArray();
    if (addresses.size() > 0) record.setIpv6(textOf(addresses.at(0)));
    if (addresses.size() > 1) record.setIpv6_2(textOf(addresses.at(1)));
  }
}

void LocalModeLoginViewModel::saveAndStart(const std::optional<QJsonValue> &network) {
  UserInfo &r = m_record;
  applyNetworkInfo(r, network);
  if (network) printLog(QStringLiteral("devip: ") + r.deviceIP().value_or(QString()));
  // Comes before the automatic sign-in switch and the remembered address, so a refused store
  // leaves both unchanged.
  if (!m_s.session->storeUser(r, m_sessionGeneration)) {
    stopChain();
    return;
  }
  m_s.settings->set(Settings::kAutoLogin, true);
  if (m_s.memory) m_s.memory->remember(r.vip().value_or(QString()), r.marvekUserName().value_or(QString()));
  // The IPv6 fields were filled in after deviceInfoReplied's write, so the current record is set
  // once more before the device session starts.
  m_s.session->setUser(r, m_sessionGeneration);
  m_s.host->startDeviceSession();
  // A sign-out before the timer fires takes the rest of the chain with it.
  m_s.scheduler->after(0, this, m_s.session->inSession(m_sessionGeneration, [self = guard()] {
    if (self) self->openHome();
  }));
}

void LocalModeLoginViewModel::openHome() {
  // The callback holds its own reference to the host, so the home window still opens if this view
  // model is destroyed while the permissions load.
  const std::shared_ptr<ILocalSessionHost> host = m_s.host;
  // The rights the home window opens with can take the device's whole
  // time-out: until they are in, this window stays with its 登录中, so the
  // user is never left without a window.
  QPointer<LocalModeLoginViewModel> self(this);
  host->refreshPermissions([self, host] {
    host->closeAllOtherWindows();
    if (self) {
      emit self->closeRequested();
      if (self->m_loginSuccess) self->m_loginSuccess();
      if (self->m_s.toasts) self->m_s.toasts->hide({});
    }
    host->openHomeWindow();
  });
}

void LocalModeLoginViewModel::tapCancel() {
  // A retry timer from retryCheck isn't cancelled here; when it fires, its Guard no longer matches
  // and it does nothing.
  ++m_chain;  // replies of a running chain are dropped
  if (m_wakeupWaitCount != 0) endWakeWait();
  setTitle(kLogin);
  emit closeRequested();
}

void LocalModeLoginViewModel::wakeDeviceWithUrlStr(const QString &url) {
  if (m_s.toasts) m_s.toasts->forceHide();
  const bool asked =
      m_s.dialogs && m_s.dialogs->confirm(m_anchor, ConfirmRequest{kWakeTitle, kWakeQuestion, true},
                                          [self = guard(), url](int code) {
                                            if (self) self->wakeAnswered(url, code);
                                          });
  // No window to ask on: nothing more happens, but the button works again.
  if (!asked) setTitle(kLogin);
}

void LocalModeLoginViewModel::wakeAnswered(const QString &url, int code) {
  // Any answer but OK ends the attempt and frees the login button.
  if (code != IDialogs::kOk) {
    setTitle(kLogin);
    return;
  }
  m_s.device->wake(url,
                   [self = guard(), url](std::optional<QJsonValue> data, std::optional<QString> message) {
                     if (!self) return;
                     // A failed wake request ends here without starting the wait; its message is
                     // shown only if there is one.
                     if (!data) {
                       if (self->m_s.toasts) {
                         self->m_s.toasts->hide({});
                         if (message) self->m_s.toasts->makeToast(self->m_anchor, *message);
                       }
                       self->setTitle(kLogin);
                       return;
                     }
                     // 1 marks a running wait before its first tick, which is what tapCancel looks
                     // at to decide whether there is a wait to end.
                     self->m_wakeupWaitCount = 1;
                     if (self->m_s.toasts) self->m_s.toasts->showProgress(self->m_anchor, kWakingText);
                     self->wakeTick(url);
                   });
}

// Schedules the next tick of the wake-up wait; each tick probes the device.
void LocalModeLoginViewModel::wakeTick(const QString &url) {
  m_wakeTimer = m_s.scheduler->after(kWakeTickMs, this, [self = guard(), url] {
    if (!self) return;
    // This timer has fired, so its id is dropped and can't be cancelled later by mistake.
    self->m_wakeTimer = 0;
    // The count starts at 1 and rises before the test: the ticks at 5 to 35 seconds bring it to 8
    // and may probe, and the eighth, at 40 seconds, brings it to 9 and ends the wait.
    if (++self->m_wakeupWaitCount > kWakeTicks) {
      printLog(QStringLiteral("wakeup timeout"));
      self->endWakeWait();
      self->setTitle(kLogin);
      return;
    }
    // The next tick is scheduled before probing, so a slow or unanswered probe can't stretch the
    // wait.
    self->wakeTick(url);
    if (self->m_probeInFlight) return;  // one probe at a time
    self->m_probeInFlight = true;
    // Remembers which wait the probe belongs to. A late answer must neither resume the sign-in nor
    // clear the in-flight flag of a newer wait.
    const quint64 wait = self->m_wakeWait;
    self->m_s.device->probeAwake(url,
                                 [self, url, wait](std::optional<QJsonValue> value, std::optional<QString>) {
                                   if (!self || wait != self->m_wakeWait) return;
                                   self->m_probeInFlight = false;
                                   // No value means not awake yet; the tick already scheduled
                                   // tries again.
                                   if (!value) return;
                                   printLog(QStringLiteral("wakeup ok"));
                                   if (self->m_wakeTimer != 0) self->m_s.scheduler->cancel(self->m_wakeTimer);
                                   self->m_wakeTimer = 0;
                                   // Closes this wait by number, as endWakeWait does for a
                                   // time-out or a cancel.
                                   ++self->m_wakeWait;
                                   if (self->m_s.toasts) self->m_s.toasts->hide({});
                                   // The count stays above 0 for another second, while the
                                   // sleep-state check is already under way.
                                   self->m_s.scheduler->after(kWakeResetMs, self.vm, [self] {
                                     if (self) self->m_wakeupWaitCount = 0;
                                   });
                                   // Awake: the sign-in goes on from the sleep-state check.
                                   self->m_statusRetries = 0;
                                   // Needs the count at 0: after a round that used up its retries,
                                   // the first "not up" reply would otherwise bring the wake-up
                                   // question straight back.
                                   self->checkDevice(url);
                                 });
  });
}

// Shared by the time-out and the cancel button; the title is left to the caller.
void LocalModeLoginViewModel::endWakeWait() {
  ++m_wakeWait;
  if (m_wakeTimer != 0) m_s.scheduler->cancel(m_wakeTimer);
  m_wakeTimer = 0;
  m_wakeupWaitCount = 0;
  // The old probe's answer is dropped by its wait number and never clears this flag itself. Left
  // set, it would keep the next wait from probing at all.
  m_probeInFlight = false;
  if (m_s.toasts) m_s.toasts->hide({});
}
