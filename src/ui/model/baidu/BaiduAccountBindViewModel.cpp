/*
 * Carries a Baidu account from the authorisation page to the stored user record. load() opens the
 * page with a fresh state value, and navigationRequested() catches the redirect and has its code
 * exchanged for a token. Multi-user devices then bind in one device call; others register the
 * token with the device, bind at the account server and read the binding and the profile back. The
 * session generation taken when a chain starts travels through all its steps, and an answer is
 * dropped once that session has ended. m_state keeps a second code from starting while a binding
 * runs.
 */
#include "ui/model/baidu/BaiduAccountBindViewModel.h"

#include "common/LogHelpers.h"
#include "common/UserInfo.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <array>

namespace {

using baidu::intValue;
using baidu::textValue;

// The account server's answer is shown a moment before the binding is read.
constexpr int kBindPauseMs = 1000;
// How long the authorisation page may take to load.
constexpr int kLoadTimeoutMs = 60000;

// Four 32-bit words give 16 random bytes, written as 32 hex digits. They come from the system
// generator because the value must not be predictable: it ties the redirect to the page this model
// opened.
QString randomState() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
  return QString::fromLatin1(bytes.toHex());
}

// An address for the log: no user, query or fragment (the redirect's query
// holds the code).
QString forLog(const QUrl &url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

}  // namespace

BaiduAccountBindViewModel::BaiduAccountBindViewModel(BaiduAccountBindServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
  // load() calls makeState without a test, so the default has to be in place from construction.
  if (!m_services.makeState) m_services.makeState = randomState;
}

bool BaiduAccountBindViewModel::secondApp() const {
  // Asked both for the page address and for the code exchange, so that the two name the same app;
  // an OAuth code is valid only for the client it was issued to.
  return m_services.facts && m_services.facts->hasFeature(baidu::kFeatureBaiduApp);
}

QUrl BaiduAccountBindViewModel::authorizeUrl() const {
  const BaiduBindSettings &s = m_services.settings;
  // The query includes m_sentState, so load() must set that before it asks for the address.
  QList<std::pair<QString, QString>> items{{QStringLiteral("response_type"), QStringLiteral("code")}};
  if (secondApp()) {
    items.append({QStringLiteral("device_id"), s.secondAppId});
    items.append({QStringLiteral("client_id"), s.secondAppKey});
  } else {
    items.append({QStringLiteral("client_id"), s.appKey});
  }
  items.append({QStringLiteral("redirect_uri"), baidu::kRedirectUri});
  items.append({QStringLiteral("scope"), QStringLiteral("netdisk")});
  items.append({QStringLiteral("display"), QStringLiteral("mobile")});
  items.append({QStringLiteral("confirm_login"), QStringLiteral("1")});
  items.append({QStringLiteral("state"), m_sentState});
  QByteArray query;
  for (const auto &[name, value] : items) {
    if (!query.isEmpty()) query += '&';
    // Names and values are encoded one by one, so a reserved character inside a value cannot end
    // it: "://" in the redirect address becomes "%3A%2F%2F".
    query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  QUrl url(s.oauthBase + QStringLiteral("/oauth/2.0/authorize"));
  // The text is already percent-encoded, and strict mode takes it as such instead of trying to
  // correct it.
  url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
  return url;
}

void BaiduAccountBindViewModel::load() {
  m_state = State::Authorising;
  m_waiting = false;
  // Each load gets its own state value, so a redirect belonging to an earlier page no longer
  // matches.
  m_sentState = m_services.makeState();
  m_url = authorizeUrl();
  if (m_services.scheduler) {
    // A timer left from an earlier load would otherwise stop the new page before its own 60
    // seconds are up.
    if (m_loadTimer) m_services.scheduler->cancel(*m_loadTimer);
    QPointer<BaiduAccountBindViewModel> guard(this);
    m_loadTimer = m_services.scheduler->after(kLoadTimeoutMs, this, [guard] {
      if (!guard) return;
      // The timer has fired, so its handle is dropped and no later call tries to cancel it.
      guard->m_loadTimer.reset();
      printLog(QStringLiteral("baidu binding: the page took too long to load"));
      emit guard->stopPage();
    });
  }
  emit loadPage(m_url);
}

// The OAuth host itself, or (for a host name) a host of the same site:
// Baidu's login pages live beside the authorisation host.
bool BaiduAccountBindViewModel::isOAuthSite(const QUrl &url) const {
  const QUrl base(m_services.settings.oauthBase);
  // Only https passes, and an OAuth base without a host admits nothing.
  if (url.scheme() != QLatin1String("https") || base.host().isEmpty()) return false;
  const QString host = url.host().toLower();
  const QString own = base.host().toLower();
  // An absent port counts as 443, so an address with ":443" and one without it compare equal.
  if (host == own) return url.port(443) == base.port(443);
  // An IP address has no sibling hosts, so it can match only exactly. Sibling hosts must use the
  // standard port.
  if (!QHostAddress(own).isNull() || url.port(443) != 443) return false;
  const QStringList labels = own.split(QLatin1Char('.'));
  // Dropping the first label must leave at least two. "auth.example.com" gives the site
  // "example.com", whereas "example.com" would give "com" and let in every host below it.
  if (labels.size() < 3) return false;
  const QString site = own.section(QLatin1Char('.'), 1);
  // The added dot makes the match end at a label: "login.example.com" passes for "example.com",
  // "notexample.com" does not.
  return host == site || host.endsWith(QLatin1Char('.') + site);
}

BaiduAccountBindViewModel::Navigation BaiduAccountBindViewModel::navigationRequested(const QUrl &url,
                                                                                     bool isMainFrame) {
  if (url.scheme().compare(kScheme, Qt::CaseInsensitive) != 0) {
    if (isOAuthSite(url)) return Navigation::Allow;
    // Embedded frames often start on a blank page; it is let through there but not as the main
    // page.
    if (!isMainFrame && url == QUrl(QStringLiteral("about:blank"))) return Navigation::Allow;
    printLog(QStringLiteral("baidu binding: a navigation to %1 was refused").arg(forLog(url)));
    return Navigation::Refuse;
  }
  // The redirect never loads; it only carries the code.
  const QUrlQuery query(url);
  const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
  const QString path = url.path();
  // The code is used only if the redirect comes from the main frame, names the expected host with
  // no path beyond "/", and returns the state sent while the model is still authorising. The test
  // for an empty m_sentState matters before the first load, when a redirect without a state would
  // otherwise compare equal. A redirect that passes but has no code is ignored without a log line.
  if (!isMainFrame || url.host() != kRedirectHost || !(path.isEmpty() || path == QLatin1String("/"))) {
    printLog(QStringLiteral("baidu binding: a redirect from a frame or to %1 was refused").arg(forLog(url)));
  } else if (m_state != State::Authorising || m_sentState.isEmpty() || state != m_sentState) {
    printLog(QStringLiteral("baidu binding: a redirect with an unexpected state was refused"));
  } else if (!code.isEmpty()) {
    // This moves m_state to Binding, so a repeated redirect fails the state test above.
    doRefreshBaiduTokenWithCode(code);
  }
  return Navigation::Refuse;
}

void BaiduAccountBindViewModel::loadFinished(bool ok, const QUrl &url) {
  // Success and failure both end the wait; without this the timeout would later stop a page that
  // had already loaded.
  if (m_loadTimer && m_services.scheduler) m_services.scheduler->cancel(*m_loadTimer);
  m_loadTimer.reset();
  // A load cut short before anything was shown reports no address: the page asked for.
  if (!ok)
    printLog(
        QStringLiteral("baidu binding: the page %1 did not load").arg(forLog(url.isEmpty() ? m_url : url)));
}

// ---- The binding --------------------------------------------------------------------

void BaiduAccountBindViewModel::doRefreshBaiduTokenWithCode(const QString &code) {
  // Tests the state again for callers that do not come through the redirect; a code is taken only
  // while authorising.
  if (code.isEmpty() || !m_services.requests || m_state != State::Authorising) return;
  m_state = State::Binding;
  m_waiting = true;
  if (m_services.toasts && m_container) m_services.toasts->showProgress(m_container, kWaiting);
  const BaiduBindSettings &s = m_services.settings;
  QPointer<BaiduAccountBindViewModel> guard(this);
  // The token request repeats the client key and redirect address of the authorisation request, as
  // OAuth requires. The generation is captured now, so the answer is judged against the session
  // that asked.
  m_services.requests->exchangeCode(
      code, secondApp() ? s.secondAppKey : s.appKey, baidu::kRedirectUri,
      [guard, generation = sessionGeneration()](const baidu::BaiduResult &result) {
        if (guard && !guard->sessionEnded(generation)) guard->onToken(result, generation);
      });
}

quint64 BaiduAccountBindViewModel::sessionGeneration() const {
  // Without session facts the generation is 0 and sessionEnded() reports false, so the binding
  // runs without session checks.
  return m_services.facts ? m_services.facts->sessionGeneration() : 0;
}

bool BaiduAccountBindViewModel::sessionEnded(quint64 generation) {
  // More than a query: when the session has ended, the lines below also stop the binding, return
  // the state to Authorising so a new code can be taken, and hide the progress without a message.
  if (!m_services.facts || m_services.facts->isCurrentSession(generation)) return false;
  printLog(QStringLiteral("baidu binding: an answer of an ended session stops the binding"));
  if (m_state == State::Binding) m_state = State::Authorising;
  m_waiting = false;
  if (m_services.toasts) m_services.toasts->hide({});
  return true;
}

void BaiduAccountBindViewModel::onToken(const baidu::BaiduResult &result, quint64 generation) {
  if (!result.ok()) {
    fail(result.text);
    return;
  }
  const QJsonObject reply = result.object();
  const std::optional<QString> token = textValue(reply, "access_token");
  if (!token) {
    printLog(QStringLiteral("baidu binding: the token reply has no access_token"));
    fail(QString());
    return;
  }
  const std::optional<qint64> expires = intValue(reply, "expires_in");
  const std::optional<QString> refresh = textValue(reply, "refresh_token");
  // Expiry, refresh token and access token are stored together or not at all; a missing or zero
  // expiry leaves the record as it was.
  if (expires && *expires != 0 && refresh) {
    writeUser(generation, [&](UserInfo &user) {
      user.setBaidu_expires_in(*expires);
      user.setBaidu_refreshToken(refresh);
      user.setBaidu_accessToken(token);
    });
  }
  // The record has to be written before this choice, because the multi-user path reads its tokens
  // from there, while the other path is handed the token directly.
  if (m_services.facts && m_services.facts->hasFeature(baidu::kFeatureBaiduMultiUser))
    bindAccountMulti(generation);
  else
    registerDevice(*token, generation);
}

void BaiduAccountBindViewModel::registerDevice(const QString &token, quint64 generation) {
  QPointer<BaiduAccountBindViewModel> guard(this);
  baidu::IBaiduRequests *requests = m_services.requests;
  // The guard covers only the model. The request object is captured as a plain pointer and used
  // again in the callback, so it must outlive the model.
  requests->registerToken(token, [guard, requests, token, generation](const baidu::BaiduResult &result) {
    if (!guard || guard->sessionEnded(generation)) return;
    if (!result.ok()) {
      guard->fail(result.text);
      return;
    }
    // The account server is told the id the device returns here, so the second request cannot
    // start before the first has answered.
    const std::optional<QString> deviceId = textValue(result.object(), "device_id");
    if (!deviceId) {
      printLog(QStringLiteral("baidu binding: the device's register reply has no device_id"));
      guard->fail(QString());
      return;
    }
    requests->bindAtServer(*deviceId, token, [guard, generation](const baidu::BaiduResult &bound) {
      if (guard && !guard->sessionEnded(generation)) guard->onServerBind(bound, generation);
    });
  });
}

void BaiduAccountBindViewModel::onServerBind(const baidu::BaiduResult &result, quint64 generation) {
  m_waiting = false;
  if (!result.ok()) {
    // The binding may have been recorded all the same: it is read at once.
    showFailure(result.text);
    // showFailure() was used instead of fail() so that m_state stays Binding; a new redirect
    // cannot start a second exchange while this read is under way.
    checkBinding(generation);
    return;
  }
  if (m_services.toasts) {
    QPointer<BaiduAccountBindViewModel> guard(this);
    m_services.toasts->hide([guard] {
      if (guard) guard->toast(kBound);
    });
  }
  if (!m_services.scheduler) {
    checkBinding(generation);
    return;
  }
  QPointer<BaiduAccountBindViewModel> guard(this);
  // The session may end during the pause, so it is checked again before the next request.
  m_services.scheduler->after(kBindPauseMs, this, [guard, generation] {
    if (guard && !guard->sessionEnded(generation)) guard->checkBinding(generation);
  });
}

void BaiduAccountBindViewModel::checkBinding(quint64 generation) {
  // Multi-user devices answer for the binding themselves; otherwise the account server is asked.
  if (m_services.facts && m_services.facts->hasFeature(baidu::kFeatureBaiduMultiUser)) {
    checkDeviceBinding(generation);
    return;
  }
  QPointer<BaiduAccountBindViewModel> guard(this);
  m_services.requests->bindingInfoAtServer([guard, generation](const baidu::BaiduResult &result) {
    if (guard && !guard->sessionEnded(generation)) guard->onBindingInfo(result, generation);
  });
}

void BaiduAccountBindViewModel::onBindingInfo(const baidu::BaiduResult &result, quint64 generation) {
  if (!result.ok()) {
    fail(result.text);
    return;
  }
  const QJsonObject reply = result.object();
  const std::optional<qint64> valid = intValue(reply, "oauth_valid");
  const std::optional<QString> token = textValue(reply, "access_token");
  const std::optional<QString> deviceId = textValue(reply, "device_id");
  // Zero means valid here. With 1 the user is told that the authorisation is invalid and may
  // authorise again; with 0 plus a token and a device id the binding goes on; a missing value
  // counts as a failure below.
  if (valid && *valid != 0) {
    m_state = State::Authorising;
    toast(kOAuthInvalid);
    return;
  }
  if (!valid || !token || !deviceId) {
    printLog(QStringLiteral("baidu binding: the binding info lacks oauth_valid, access_token or device_id"));
    fail(QString());
    return;
  }
  const BaiduBindSettings &s = m_services.settings;
  // The server's token replaces the one from the exchange, and the record is complete before the
  // profile is requested.
  writeUser(generation, [&](UserInfo &user) {
    user.setBaidu_accessToken(token);
    user.setBaidu_device_id(deviceId);
    user.setSk(s.signCredential);
    user.setRedirect_uri(baidu::kRedirectUri);
    user.setPrivateKey(s.clientSecret);
  });
  QPointer<BaiduAccountBindViewModel> guard(this);
  m_services.requests->userInfo(*token, s.appKey, [guard, generation](const baidu::BaiduResult &info) {
    if (guard && !guard->sessionEnded(generation)) guard->onUserInfo(info, generation);
  });
}

void BaiduAccountBindViewModel::onUserInfo(const baidu::BaiduResult &result, quint64 generation) {
  if (!result.ok()) {
    fail(result.text);
    return;
  }
  const QJsonObject reply = result.object();
  // Names and picture are overwritten even when the reply lacks them, which clears values left by
  // an earlier account. The VIP type keeps its old value if it is absent.
  writeUser(generation, [&](UserInfo &user) {
    user.setBaidu_name(textValue(reply, "baidu_name"));
    user.setNetdisk_name(textValue(reply, "netdisk_name"));
    user.setAvatar_url(textValue(reply, "avatar_url"));
    if (const std::optional<qint64> vip = intValue(reply, "vip_type")) user.setVip_type(*vip);
  });
  finish();
}

void BaiduAccountBindViewModel::doBindAccountMulti() {
  // A call from outside starts a chain of its own with the current generation; onToken() passes on
  // the one its exchange began with.
  bindAccountMulti(sessionGeneration());
}

void BaiduAccountBindViewModel::bindAccountMulti(quint64 generation) {
  if (!m_services.requests) return;
  const std::optional<UserInfo> user = m_services.facts ? m_services.facts->user() : std::nullopt;
  QJsonObject params;
  // Without a user record the request goes out with no parameters.
  if (user) {
    params.insert(QStringLiteral("refresh_token"), user->baidu_refreshToken().value_or(QString()));
    params.insert(QStringLiteral("access_token"), user->baidu_accessToken().value_or(QString()));
    params.insert(QStringLiteral("expires_in"), user->baidu_expires_in());
  }
  QPointer<BaiduAccountBindViewModel> guard(this);
  m_services.requests->multiMethod(QStringLiteral("bind"), params,
                                   [guard, generation](const baidu::BaiduResult &result) {
                                     if (!guard || guard->sessionEnded(generation)) return;
                                     if (!result.ok()) {
                                       guard->fail(result.text);
                                       return;
                                     }
                                     guard->m_waiting = false;
                                     if (guard->m_services.toasts) {
                                       guard->m_services.toasts->hide([guard] {
                                         if (guard) guard->toast(kBound);
                                       });
                                     }
                                     const QJsonObject reply = result.object();
                                     const std::optional<QString> token = textValue(reply, "access_token");
                                     const std::optional<QString> deviceId = textValue(reply, "device_id");
                                     // An empty optional never equals 0, so a missing
                                     // "oauth_valid" counts as not valid. These fields only decide
                                     // whether the record is updated; the accepted call itself
                                     // ends the binding.
                                     if (intValue(reply, "oauth_valid") == 0 && token && deviceId) {
                                       guard->writeUser(generation, [&](UserInfo &u) {
                                         u.setBaidu_accessToken(token);
                                         u.setBaidu_device_id(deviceId);
                                       });
                                     }
                                     guard->finish();
                                   });
}

void BaiduAccountBindViewModel::doBaiduMultiRequest() {
  checkDeviceBinding(sessionGeneration());
}

void BaiduAccountBindViewModel::checkDeviceBinding(quint64 generation) {
  if (!m_services.requests) return;
  QPointer<BaiduAccountBindViewModel> guard(this);
  m_services.requests->multiMethod(
      QStringLiteral("auth"), QJsonObject(), [guard, generation](const baidu::BaiduResult &result) {
        if (!guard || guard->sessionEnded(generation)) return;
        const QJsonObject reply = result.object();
        const std::optional<QString> token = textValue(reply, "access_token");
        const std::optional<QString> deviceId = textValue(reply, "device_id");
        // An empty optional differs from 0, so a reply without "oauth_valid" is turned down like
        // one with a non-zero value.
        if (!result.ok() || intValue(reply, "oauth_valid") != 0 || !token || !deviceId) {
          printLog(QStringLiteral("baidu binding: the device's check found no valid binding"));
          return;
        }
        guard->writeUser(generation, [&](UserInfo &u) {
          u.setBaidu_accessToken(token);
          u.setBaidu_device_id(deviceId);
        });
        guard->finish();
      });
}

void BaiduAccountBindViewModel::finish() {
  // The signal goes out once per load() even if two answers lead here. The state is set before
  // emitting, so a slot that calls back finds the binding finished.
  if (m_state == State::Finished) return;
  m_state = State::Finished;
  m_waiting = false;
  emit finished();
}

void BaiduAccountBindViewModel::fail(const QString &text) {
  // Only a running binding goes back to Authorising; a late failure does not reopen a finished
  // one.
  if (m_state == State::Binding) m_state = State::Authorising;
  showFailure(text);
}

void BaiduAccountBindViewModel::showFailure(const QString &text) {
  m_waiting = false;
  const QString shown = text.isEmpty() ? kFailed : text;
  if (!m_services.toasts) return;
  QPointer<BaiduAccountBindViewModel> guard(this);
  // The message is shown from the callback of hide(), so it follows the end of the progress
  // display. The text is captured by value because this function has returned by then.
  m_services.toasts->hide([guard, shown] {
    if (guard) guard->toast(shown);
  });
}

void BaiduAccountBindViewModel::toast(const QString &text) {
  if (m_services.toasts && m_container) m_services.toasts->makeToast(m_container, text);
}

void BaiduAccountBindViewModel::writeUser(quint64 generation, const std::function<void(UserInfo &)> &change) {
  if (!m_services.facts) return;
  std::optional<UserInfo> user = m_services.facts->user();
  if (!user) return;
  // The change is applied to a fresh copy of the whole record, so fields it does not touch keep
  // their current values. Passing the generation ties the write to the session that began the
  // binding.
  change(*user);
  m_services.facts->setUser(*user, generation);
}
