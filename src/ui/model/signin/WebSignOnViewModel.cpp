#include "ui/model/signin/WebSignOnViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/signin/SignInRecords.h"
#include "ui/model/signin/SignOnAddress.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <utility>

namespace {

// What the log may show of an address: no query, no fragment, no user.
QString loggable(const QUrl &url) {
  return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

}  // namespace

WebSignOnViewModel::WebSignOnViewModel(WebSignOnMode mode, Services services, QObject *parent)
    : QObject(parent), m_mode(mode), m_services(std::move(services)) {}

WebSignOnViewModel::~WebSignOnViewModel() {
  cancelTimers();
  stopNetworkCheck();
}

void WebSignOnViewModel::setAnchors(QObject *background, QObject *web) {
  m_background = background;
  m_web = web;
}

void WebSignOnViewModel::load() {
  setView(View::Background);
  printLog(QStringLiteral("begin ViewController"));
  switch (m_mode) {
    case WebSignOnMode::QrAuthorised:
      authLogin();
      return;
    case WebSignOnMode::SignOn:
      loadLoginPage();
      return;
    case WebSignOnMode::Automatic:
      break;
  }
  const std::optional<UserInfo> stored = m_services.session.storedUser();
  if (!stored || stored->loginMode() == 1) return;
  if (!stored->PPTUrl() || stored->PPTUrl()->isEmpty()) {
    checkNetworkAndLoad();
    return;
  }
  resumeOrShowDeviceList(*stored);
}

void WebSignOnViewModel::authLogin() {
  if (m_closed) return;
  m_loginEnabled = false;
  m_services.toasts.showSpinner(m_background);
  emit viewChanged();
  const std::optional<UserInfo> current = m_services.session.user();
  const QString token = current && current->access_token() ? *current->access_token() : QString();
  QPointer<WebSignOnViewModel> self(this);
  m_services.server.deviceList(token, [self](const QJsonValue &data, const QString &message) {
    if (self && !self->m_closed) self->devicesReplied(data, message);
  });
}

void WebSignOnViewModel::devicesReplied(const QJsonValue &data, const QString &message) {
  if (!data.isArray()) {
    // Without the list there is nothing to connect to: say why and leave the
    // login button as the way on, rather than a spinner that never ends.
    m_services.toasts.forceHide();
    m_services.toasts.makeToast(m_background, message);
    m_loginEnabled = true;
    emit viewChanged();
    return;
  }
  m_services.roads.connectAfterQrSignIn(data, message);
}

void WebSignOnViewModel::checkPPtStatusWithUser(const UserInfo &record) {
  if (m_closed) return;
  m_loginEnabled = false;
  m_services.toasts.showSpinner(m_background);
  emit viewChanged();
  m_services.roads.resumeTunnelSession(record);
}

void WebSignOnViewModel::linkPPTWithSid(const QString &sid,
                                        std::function<void(const QString &address)> done) {
  m_services.roads.linkTunnel(sid, [done = std::move(done)](const QString &address) {
    if (address.isEmpty()) {
      std::fprintf(stdout, "错误!\n");
      std::fflush(stdout);
    }
    if (done) done(address);
  });
}

void WebSignOnViewModel::backToLoginPage() {
  if (m_closed) return;
  m_loginEnabled = true;
  m_services.toasts.forceHide();
  m_reloads = 0;
  m_errorText.clear();
  loadLoginPage();
}

void WebSignOnViewModel::doLoginAction() {
  if (m_closed) return;
  m_reloads = 0;
  m_errorText.clear();
  // Also how a road that stopped hands the sheet back: the button is usable again.
  if (!m_loginEnabled) {
    m_loginEnabled = true;
    emit viewChanged();
  }
  checkNetworkAndLoad();
}

void WebSignOnViewModel::checkNetworkAndLoad() {
  if (!m_services.network) {
    networkChecked(NetworkStatus::Unknown);
    return;
  }
  m_checkingNetwork = true;
  QPointer<WebSignOnViewModel> self(this);
  m_services.network->start([self](NetworkStatus status) {
    if (self && self->m_checkingNetwork) self->networkChecked(status);
  });
}

void WebSignOnViewModel::networkChecked(NetworkStatus status) {
  // The first status decides; the watch ends with it.
  stopNetworkCheck();
  if (m_closed) return;
  if (status == NetworkStatus::NotReachable) {
    m_services.toasts.makeToast(m_background, kNoNetworkText);
    return;
  }
  loadLoginPage();
}

void WebSignOnViewModel::stopNetworkCheck() {
  if (!m_checkingNetwork) return;
  m_checkingNetwork = false;
  if (m_services.network) m_services.network->stop();
}

void WebSignOnViewModel::loadLoginPage() {
  if (m_closed) return;
  cancelTimers();
  stopNetworkCheck();  // the page is coming anyway
  m_connecting = false;
  m_pageLoading = true;
  // After a failed load the page comes back only once it has loaded: the web
  // view would show the engine's own error page meanwhile.
  if (m_pageFailed)
    emit viewChanged();
  else
    setView(View::Web);
  m_timeout = m_services.scheduler.after(kLoadTimeoutMs, this, [this] {
    m_timeout = 0;
    emit stopPage();
    pageFailed("load webView timed out");
  });
  emit loadPage(SignOnAddress::signOnPage(m_services.settings));
}

void WebSignOnViewModel::pageFailed(const char *why) {
  if (m_closed || m_connecting || m_reload != 0 || (m_view != View::Web && !m_pageLoading)) return;
  printLog(QString::fromLatin1(why));
  cancelTimers();
  m_pageLoading = false;
  // The client's own message, 重试 and 返回 cover the engine's error page.
  m_pageFailed = true;
  m_errorText = kLoadFailedText;
  m_loginEnabled = true;
  setView(View::Background);
  emit viewChanged();
  if (m_reloads >= kMaxReloads) {
    emit stopPage();
    return;
  }
  const int delay = 1000 << m_reloads;
  ++m_reloads;
  m_reload = m_services.scheduler.after(delay, this, [this] {
    m_reload = 0;
    loadLoginPage();
  });
}

WebSignOnViewModel::Navigation WebSignOnViewModel::navigationRequested(const QUrl &url) {
  if (m_closed || m_connecting) return Navigation::Refuse;
  if (const std::optional<QString> ticket = SignOnAddress::ticketFrom(url, m_services.settings)) {
    printLog(QStringLiteral("auth callback"));
    captureTicket(*ticket);
    return Navigation::Refuse;
  }
  printLog(QStringLiteral("navigation: ") + loggable(url));
  return url.scheme() == QLatin1String("https") ? Navigation::Allow : Navigation::Refuse;
}

void WebSignOnViewModel::newWindowRequested(const QUrl &url) {
  printLog(QStringLiteral("new window: ") + loggable(url));
  if (!m_closed && SignOnAddress::isLegalPage(url, m_services.settings)) m_services.roads.openInBrowser(url);
}

void WebSignOnViewModel::titleReceived(const QString &title) {
  // A page without a title of its own is titled by its address.
  const QUrl asAddress(title, QUrl::StrictMode);
  const bool address = asAddress.isValid() && title.contains(QLatin1String("://"));
  printLog(QStringLiteral("title: ") + (address ? loggable(asAddress) : title));
  if (title.contains(QLatin1String("Error"))) pageFailed("page title reports an error");
}

void WebSignOnViewModel::loadFinished(bool ok) {
  if (m_connecting || m_closed || !m_pageLoading) return;
  if (ok) {
    m_pageLoading = false;
    if (m_timeout != 0) m_services.scheduler.cancel(m_timeout);
    m_timeout = 0;
    if (std::exchange(m_pageFailed, false)) {
      m_errorText.clear();
      setView(View::Web);
      emit viewChanged();
    }
    return;
  }
  pageFailed("load webView failed");
}

void WebSignOnViewModel::captureTicket(const QString &ticket) {
  cancelTimers();
  m_connecting = true;
  m_pageLoading = false;
  setView(View::Background);
  if (ticket.isEmpty()) {
    // Nothing to sign in with: the login button starts a new attempt.
    m_loginEnabled = true;
    emit viewChanged();
    return;
  }
  m_loginEnabled = false;
  m_services.toasts.showSpinner(m_background);
  emit viewChanged();
  QPointer<WebSignOnViewModel> self(this);
  m_services.server.loginWithCode(ticket, [self, generation = m_services.session.sessionGeneration()](
                                              const QJsonValue &data, const QString &message) {
    if (self && !self->m_closed) self->handleCenterLoginReply(data, message, generation);
  });
}

void WebSignOnViewModel::handleCenterLoginReply(const QJsonValue &data, const QString &message,
                                                quint64 generation) {
  if (!data.isObject()) {
    // The background view is what the user sees now, so the message goes there.
    m_services.toasts.forceHide();
    m_services.toasts.makeToast(m_background, message);
    m_loginEnabled = true;
    emit viewChanged();
    return;
  }
  const UserInfo record = SignInRecords::fromAccountLogin(data.toObject(), m_services.session.centerAddress(),
                                                          true, m_services.now());
  if (!m_services.session.setUser(record, generation)) {
    // A session ended while the ticket was exchanged (a sign-out): its
    // tokens would land in the record of whoever is current now. The road
    // stops; the login button starts a new attempt.
    printLog(QStringLiteral("a ticket login of an ended session stops"));
    m_services.toasts.forceHide();
    m_loginEnabled = true;
    emit viewChanged();
    return;
  }
  resumeOrShowDeviceList(record);
}

void WebSignOnViewModel::resumeOrShowDeviceList(const UserInfo &record) {
  m_services.session.forgetDevice();
  if (record.PPTUrl() && !record.PPTUrl()->isEmpty()) {
    UserInfo resumed = record;
    resumed.setBaseUrl(*record.PPTUrl());
    checkPPtStatusWithUser(resumed);
    return;
  }
  m_services.toasts.forceHide();
  m_loginEnabled = true;
  emit viewChanged();
  m_services.roads.showDeviceList();
}

void WebSignOnViewModel::tapCloseBtn() {
  if (m_closed) return;
  m_closed = true;
  cancelTimers();
  stopNetworkCheck();
  emit stopPage();
  m_services.roads.closeSheet();
}

void WebSignOnViewModel::cancelTimers() {
  if (m_timeout != 0) m_services.scheduler.cancel(m_timeout);
  if (m_reload != 0) m_services.scheduler.cancel(m_reload);
  m_timeout = 0;
  m_reload = 0;
}

void WebSignOnViewModel::setView(View view) {
  if (view == m_view) return;
  m_view = view;
  emit viewChanged();
}
