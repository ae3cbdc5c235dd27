/*
 * Drives the sign-in window from loading to the opening of the next sheet. load() may schedule an
 * automatic sign-in and, unless that is local mode, asks for a QR code; the code is drawn, then
 * polled through poll(), handleState() and schedulePoll() until confirm() saves the record and
 * opens the web sheet. cancelPoll() raises m_generation, and answers about codes carry the
 * generation they were asked under, so outdated ones fall away. Server callbacks also hold a
 * QPointer, because an answer may outlive the model.
 */
#include "ui/model/signin/SignInViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/signin/QrImage.h"
#include "ui/model/signin/SignInRecords.h"

namespace {

QString textOf(const QJsonObject &object, const char *key) {
  return object.value(QLatin1String(key)).toString();
}

}  // namespace

// Both automatic sign-in settings are read once, here; changing them while the window is open does
// not affect it.
SignInViewModel::SignInViewModel(ISignInServer &server, ISignInRoutes &routes, IScheduler &scheduler,
                                 IToasts &toasts, ISessionFacts &session, ISettingsStore &settings,
                                 std::function<qint64()> now, QObject *parent)
    : QObject(parent),
      m_server(server),
      m_routes(routes),
      m_scheduler(scheduler),
      m_toasts(toasts),
      m_session(session),
      m_now(std::move(now)),
      // The stored session signs in by itself only while the user's option allows it.
      m_isAutoLogin(settings.get(Settings::kAutoLogin) && settings.get(Settings::kAutoLoginSetting)) {}

SignInViewModel::~SignInViewModel() {
  cancelPoll();
  cancelCodeWait();
}

QString SignInViewModel::statusText() const {
  if (m_state == CodeState::Scanned) return kScannedText;
  if (m_state == CodeState::Failed) return kFailedText;
  if (m_state == CodeState::Unavailable) return kUnavailableText;
  return {};
}

QString SignInViewModel::statusIcon() const {
  if (m_state == CodeState::Scanned) return kScannedIcon;
  if (m_state == CodeState::Failed || m_state == CodeState::Unavailable) return kFailedIcon;
  return {};
}

void SignInViewModel::load() {
  const std::optional<UserInfo> stored = m_session.storedUser(false);
  const bool valid = stored && stored->baseUrl() && !stored->baseUrl()->isEmpty() &&
                     SignInRecords::isStoredSessionValid(*stored, m_now());
  if (m_isAutoLogin && valid) {
    if (stored->loginMode() == 1) {
      m_isAutoLocal = true;
      m_scheduler.after(kAutoSignInMs, this, [this] { tapLoginLocalBtn(); });
      // Returning before m_clickable is set keeps requestNewCode() shut, so no code is fetched
      // behind the local sheet.
      return;
    }
    // No return on this road: a QR code is asked for as well while the delay runs.
    m_scheduler.after(kAutoSignInMs, this, [this] { m_routes.openWebSignOn(WebSignOnMode::Automatic); });
  }
  m_clickable = true;
  requestNewCode();
}

void SignInViewModel::stop() {
  // Nothing clears this flag again, so later calls to requestNewCode() or poll() return at once.
  m_stopped = true;
  cancelPoll();
  cancelCodeWait();
}

void SignInViewModel::requestNewCode() {
  if (!m_clickable || m_stopped) return;
  // Must come before the generation is copied below: cancelPoll() raises it, and a copy taken
  // earlier would make this request's own answer look outdated.
  cancelPoll();
  setState(m_authCode.isEmpty() ? CodeState::None : CodeState::Waiting);
  const quint64 generation = m_generation;
  cancelCodeWait();
  m_codeWait = m_scheduler.after(kCodePatienceMs, this, [this, generation] {
    m_codeWait = 0;
    if (generation != m_generation || m_stopped) return;
    printLog(QStringLiteral("no answer to the request for a QR code"));
    m_refreshHeight = kRefreshHeight;
    // The generation is left as it is, so an answer arriving after the 35 s still passes its check
    // and replaces this state.
    setState(CodeState::Unavailable);
  });
  QPointer<SignInViewModel> self(this);
  m_server.newCode([self, generation](const QJsonValue &data, const QString &) {
    if (!self || generation != self->m_generation) return;
    self->cancelCodeWait();
    const QJsonValue code = data.toObject().value(QLatin1String("code"));
    if (!code.isString() || code.toString().isEmpty()) {
      // No code to show: the box says so and offers to ask again.
      self->m_refreshHeight = kRefreshHeight;
      self->setState(CodeState::Unavailable);
      return;
    }
    self->m_authCode = code.toString();
    self->m_qrText = kQrPrefix + self->m_authCode;
    self->m_qrImage = QrImage::make(self->m_qrText);
    self->setState(CodeState::Waiting);
    emit self->codeChanged();
    // Asks for the state at once; the 1 s pause applies only between an answer and the next
    // request.
    self->refreshCode();
  });
}

void SignInViewModel::refreshCode() {
  cancelPoll();
  poll();
}

void SignInViewModel::cancelPoll() {
  // A timer can be cancelled but a request already sent cannot; the new number is what drops its
  // answer. That answer then returns before it could clear m_pollInFlight, so the flag is cleared
  // here.
  ++m_generation;
  if (m_pollTimer != 0) m_scheduler.cancel(m_pollTimer);
  m_pollTimer = 0;
  m_pollInFlight = false;
}

void SignInViewModel::cancelCodeWait() {
  if (m_codeWait != 0) m_scheduler.cancel(m_codeWait);
  m_codeWait = 0;
}

void SignInViewModel::schedulePoll(int ms) {
  const quint64 generation = m_generation;
  m_pollTimer = m_scheduler.after(ms, this, [this, generation] {
    // Zeroed first, so that the answer to this poll finds no timer pending and may schedule the
    // next round.
    m_pollTimer = 0;
    if (generation == m_generation) poll();
  });
}

void SignInViewModel::poll() {
  if (m_stopped || m_authCode.isEmpty()) return;
  m_pollInFlight = true;
  const quint64 generation = m_generation;
  QPointer<SignInViewModel> self(this);
  // The session number is taken when the request leaves, not when the answer lands, so confirm()
  // can tell saveUser() which session the question belonged to.
  m_server.codeState(m_authCode, [self, generation, session = m_session.sessionGeneration()](
                                     const QJsonValue &data, const QString &) {
    if (!self || generation != self->m_generation) return;
    self->m_pollInFlight = false;
    self->handleState(generation, session, data);
  });
}

// Leaves m_pollInFlight alone: if a regular poll is under way, this answer can change the overlay
// without starting a second chain of polls.
void SignInViewModel::loadCodeDetailWithCode(const QString &code) {
  if (m_stopped) return;
  const quint64 generation = m_generation;
  QPointer<SignInViewModel> self(this);
  m_server.codeState(code, [self, generation, session = m_session.sessionGeneration()](const QJsonValue &data,
                                                                                       const QString &) {
    if (self && generation == self->m_generation) self->handleState(generation, session, data);
  });
}

void SignInViewModel::handleState(quint64 generation, quint64 session, const QJsonValue &data) {
  const QJsonValue stateValue = data.toObject().value(QLatin1String("state"));
  // No dictionary, or no integer state: the overlay keeps its look and the poll goes on.
  if (!data.isObject() || !stateValue.isDouble()) {
    if (m_pollTimer == 0 && !m_pollInFlight && generation == m_generation) schedulePoll(kPollMs);
    return;
  }
  // 1 confirms, 2 means scanned, a negative value ends the poll, and the rest, such as 0 or 3,
  // keeps the code waiting.
  const qint64 state = stateValue.toInteger();
  if (state == 1) {
    confirm(data.toObject(), session);
    return;
  }
  if (state == 2) {
    // Set before setState(), because a listener to stateChanged may read refreshHeight() during
    // the signal.
    m_refreshHeight = 0;
    setState(CodeState::Scanned);
  } else if (state < 0) {
    // A failed or expired code is not asked about again until the user asks
    // for a new one.
    m_refreshHeight = kRefreshHeight;
    setState(CodeState::Failed);
    cancelPoll();
    return;
  } else {
    setState(CodeState::Waiting);
  }
  // Both tests are needed to keep one chain: an answer from loadCodeDetailWithCode() can arrive
  // while a timer or a request of the regular poll is pending.
  if (m_pollTimer == 0 && !m_pollInFlight) schedulePoll(kPollMs);
}

void SignInViewModel::confirm(const QJsonObject &data, quint64 session) {
  // Done first, so each way out below leaves the poll ended and any other answer about this code
  // outdated.
  cancelPoll();
  if (!data.value(QLatin1String("access_token")).isString()) {
    // A confirmation without the account's token cannot sign in: offer a new code.
    printLog(QStringLiteral("qr confirm without token"));
    m_refreshHeight = kRefreshHeight;
    setState(CodeState::Failed);
    return;
  }
  // A session ended while the state was asked for (a sign-out): the answer
  // writes nothing, and a new code is offered.
  if (!m_session.saveUser(SignInRecords::fromConfirmedCode(data), session)) {
    printLog(QStringLiteral("qr confirm of an ended session"));
    m_refreshHeight = kRefreshHeight;
    setState(CodeState::Failed);
    return;
  }
  m_accessToken = textOf(data, "access_token");
  m_sn = textOf(data, "sn");
  m_lanIp = textOf(data, "lan_ip");
  m_refreshToken = textOf(data, "refresh_token");
  if (data.value(QLatin1String("code")).isString()) m_authCode = textOf(data, "code");
  setState(CodeState::Confirmed);
  m_routes.openWebSignOn(WebSignOnMode::QrAuthorised);
}

void SignInViewModel::tapLoginBtn() {
  // The poll goes on behind the web sheet.
  m_routes.openWebSignOn(WebSignOnMode::SignOn);
}

void SignInViewModel::tapLoginLocalBtn() {
  // The raised generation also silences a pending request for a code and its patience timer, so
  // neither alters the box behind the local sheet.
  cancelPoll();
  m_routes.openLocalMode(m_isAutoLocal);
}

void SignInViewModel::loginFromCode() {
  QPointer<SignInViewModel> self(this);
  m_server.loginWithCode(m_authCode, [self, session = m_session.sessionGeneration()](const QJsonValue &data,
                                                                                     const QString &message) {
    if (!self) return;
    if (!data.isObject()) {
      self->m_toasts.makeToast(self->m_anchor, message);
      return;
    }
    // With lifetime false the expiry and refresh time are not set on this record.
    const UserInfo record = SignInRecords::fromAccountLogin(data.toObject(), self->m_session.centerAddress(),
                                                            false, self->m_now());
    // This answer is not tied to m_generation; the session number decides, and a refusal ends the
    // sign-in without a toast while the poll goes on.
    if (!self->m_session.setUser(record, session)) return;
    self->cancelPoll();
    self->m_routes.openWebSignOn(WebSignOnMode::QrAuthorised);
  });
}

void SignInViewModel::setState(CodeState state) {
  // Repeated poll answers with the same state emit nothing, so listeners hear real changes only.
  if (state == m_state) return;
  m_state = state;
  emit stateChanged();
}
