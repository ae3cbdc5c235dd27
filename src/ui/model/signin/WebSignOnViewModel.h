#pragma once
// The web sign-on sheet's logic: the sign-on page, the ticket its callback
// carries, the ticket login that makes the account session, and the three
// ways in (sign-on page, automatic sign-in, confirmed QR code).
//
// The page is loaded through the loadPage signal (the widget's web view);
// the widget reports every navigation, new-window request, title and load
// result back. A navigation to the callback is refused and its ticket taken
// (SignOnAddress::ticketFrom); any other navigation is allowed only over
// https. A failed load, a load that takes over 10 s or a title containing
// "Error" loads the page again after 1, 2 then 4 s. From the first failure
// the sheet shows kLoadFailedText on its background view (pageLoadFailed:
// the login button reads 重试, and 返回 closes the sheet), never the web
// view's own error page; a reload waits there (pageLoading) and the web view
// comes back once the page has loaded. After the third reload the message
// stays. Neither the ticket nor a navigation's query reaches the log.
//
// The session a ticket login makes is the current record (ISessionFacts)
// only; the device connection saves it. A ticket login answered after a
// session ended (a sign-out while it was exchanged) writes nothing and the
// road stops, the login button usable again. A ticket login and the automatic
// sign-in each start from a fresh feature table (forgetDevice), so nothing
// an earlier device announced survives into the new session.
//
// The login button's network check watches the network status
// (INetworkStatusMonitor) until its first answer: not reachable shows
// kNoNetworkText, anything else (unknown included) loads the page.
//
// The roads after sign-on are not the sheet's: a confirmed QR code's device
// list goes to ISignOnRoads::connectAfterQrSignIn (a failed list request
// shows its message and leaves the login button usable), a stored tunnel
// session to resumeTunnelSession with its base URL set to its tunnel URL, a
// tunnel link to linkTunnel. Those roads come back through backToLoginPage.
//
// After close (the close button, or the model's end) no answer changes
// anything. Threading: main thread only.

#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/signin/NetworkStatusMonitor.h"
#include "ui/model/signin/SignInPorts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class WebSignOnViewModel : public QObject {
  Q_OBJECT
 public:
  enum class View { Background, Web };
  enum class Navigation { Allow, Refuse };
  static constexpr int kLoadTimeoutMs = 10000;
  static constexpr int kMaxReloads = 3;
  static inline const QString kNoNetworkText = QStringLiteral("当前网络环境不可用, 请检查网络");
  static inline const QString kLoadFailedText = QStringLiteral("登录页面加载失败, 请检查网络后重试");

  struct Services {
    ISignInServer &server;
    ISignOnRoads &roads;
    IScheduler &scheduler;
    IToasts &toasts;
    INetworkStatusMonitor *network;  // the login button's network check; null: unknown
    std::function<qint64()> now;     // whole seconds since 1970
    ISessionFacts &session;          // the stored and the current record
    ISettingsStore &settings;        // the sign-on hosts
  };

  WebSignOnViewModel(WebSignOnMode mode, Services services, QObject *parent = nullptr);
  ~WebSignOnViewModel() override;

  // The views toasts and the spinner go to.
  void setAnchors(QObject *background, QObject *web);

  // The sheet loaded: starts the mode's road.
  void load();
  // The login button: the network check, then the sign-on page.
  void doLoginAction();
  // The close button.
  void tapCloseBtn();

  // The account's devices with the current session's access token, handed
  // to the device connection (getDeviceInfo is the same request).
  void authLogin();
  void getDeviceInfo() { authLogin(); }
  // The stored tunnel session: the road that checks the peer's tunnel status
  // and reconnects (the record's baseUrl is already its PPTUrl).
  void checkPPtStatusWithUser(const UserInfo &record);
  // A tunnel port to the peer: done gets the local address "127.0.0.1:<port>",
  // or "" when no link could be made ("错误!" on standard output). done runs
  // once, later, even when the sheet is gone by then.
  void linkPPTWithSid(const QString &sid, std::function<void(const QString &address)> done);
  // A road that could not sign in comes back: the login button is usable
  // again, toasts go, and the sign-on page shows.
  void backToLoginPage();

  // The web view's reports.
  Navigation navigationRequested(const QUrl &url);
  void newWindowRequested(const QUrl &url);
  void titleReceived(const QString &title);
  void loadFinished(bool ok);

  WebSignOnMode mode() const { return m_mode; }
  View view() const { return m_view; }
  bool loginEnabled() const { return m_loginEnabled; }
  QString errorText() const { return m_errorText; }
  // The sign-on page failed to load since the page was last shown, and
  // whether it is loading again.
  bool pageLoadFailed() const { return m_pageFailed; }
  bool pageLoading() const { return m_pageLoading; }
  bool isClosed() const { return m_closed; }

 signals:
  void loadPage(const QUrl &url);
  void stopPage();
  void viewChanged();

 private:
  void loadLoginPage();
  void checkNetworkAndLoad();
  void networkChecked(NetworkStatus status);
  void stopNetworkCheck();
  void pageFailed(const char *why);
  void captureTicket(const QString &ticket);
  // `generation`: the session's when the ticket was sent; the answer of an
  // ended session writes nothing and the road stops.
  void handleCenterLoginReply(const QJsonValue &data, const QString &message, quint64 generation);
  void resumeOrShowDeviceList(const UserInfo &record);
  void devicesReplied(const QJsonValue &data, const QString &message);
  void cancelTimers();
  void setView(View view);

  const WebSignOnMode m_mode;
  Services m_services;
  QPointer<QObject> m_background;
  QPointer<QObject> m_web;
  View m_view = View::Background;
  bool m_loginEnabled = true;
  QString m_errorText;
  bool m_closed = false;
  bool m_pageLoading = false;      // the sign-on page is (re)loading in the web view
  bool m_pageFailed = false;       // it failed, and has not loaded since
  bool m_connecting = false;       // a ticket was taken: the page's reports are over
  bool m_checkingNetwork = false;  // the monitor is started for the login button
  int m_reloads = 0;
  IScheduler::TimerId m_timeout = 0;
  IScheduler::TimerId m_reload = 0;
};
