#pragma once
// The sign-in side of the running client: the sign-in window's screen with
// its view model, the web sign-on sheet and the local-mode sheet it opens,
// and where a web sign-on goes next (the device list).
//
// The roads after sign-on arrive with other screens and plug in through
// Hooks: the device connection after a confirmed QR code, the resumed tunnel
// session of an automatic sign-in and the tunnel links. Until they are set, a
// QR sign-in ends in the device list, an automatic sign-in of a tunnel
// session offers the sign-on page and a tunnel link fails. The local-mode
// sheet plugs in the same way. A road that cannot sign in goes back through
// the sheet's model (WebSignOnSheet::model().backToLoginPage()).
//
// The network check of the sheet's login button watches the status monitor
// the flow owns (SystemNetworkStatus unless the maker gives another).
//
// Threading: GUI thread only; owned by the composition root.

#include "ui/model/session/SessionPorts.h"
#include "ui/model/signin/NetworkStatusMonitor.h"
#include "ui/model/signin/SignInPorts.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class IScheduler;
class IToasts;
class SignInScreen;
class SignInViewModel;
class SignInWindow;
class WebSignOnSheet;
class WindowRegistryCore;

class SignInFlow : public QObject, public ISignInRoutes {
  Q_OBJECT
 public:
  struct Hooks {
    // The sheet, its connection road's inputs, and the sheet's success block.
    std::function<void(WebSignOnSheet *sheet, const QJsonValue &devices, const QString &message,
                       std::function<void()> success)>
        connectAfterQrSignIn;
    // The record's baseUrl is its PPTUrl; the road starts at the peer's tunnel status.
    std::function<void(WebSignOnSheet *sheet, const UserInfo &record, std::function<void()> success)>
        resumeTunnelSession;
    // A new local tunnel port to the peer; done gets the address or "", once, later.
    std::function<void(const QString &sid, std::function<void(const QString &address)> done)> linkTunnel;
    // Opens the local-mode sheet on the window; success closes the sign-in window.
    std::function<void(QWidget *window, bool isAuto, std::function<void()> success)> openLocalMode;
  };

  // network: null gives the system monitor; session and settings: null give
  // adapters of the flow's own over the session core.
  SignInFlow(WindowRegistryCore &registry, IScheduler &scheduler, IToasts &toasts,
             std::unique_ptr<ISignInServer> server = std::make_unique<AccountSignInServer>(),
             std::unique_ptr<INetworkStatusMonitor> network = nullptr, ISessionFacts *session = nullptr,
             ISettingsStore *settings = nullptr);
  ~SignInFlow() override;

  // Each screen that builds one of the steps sets its own hook.
  Hooks &hooks() { return m_hooks; }

  // The sign-in window, made on first use, with a fresh screen whenever it
  // was closed since; brought to the front and loaded (automatic sign-in, QR code).
  SignInWindow *showSignInWindow();
  // The sign-in windows of this process never sign in by themselves (the
  // run asked to start at the QR code); the stored option is left as it is.
  void holdAutomaticSignIn() { m_holdAutomaticSignIn = true; }

  // ISignInRoutes
  void openWebSignOn(WebSignOnMode mode) override;
  void openLocalMode(bool isAuto) override;
  void closeSignInWindow() override;

  // The current screen's view model and the open web sheet (null when none).
  SignInViewModel *model() const;
  WebSignOnSheet *webSheet() const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  class Roads;
  SignInWindow *window() const;

  WindowRegistryCore &m_registry;
  IScheduler &m_scheduler;
  IToasts &m_toasts;
  std::unique_ptr<ISignInServer> m_server;
  std::unique_ptr<ISessionFacts> m_ownSession;
  std::unique_ptr<ISettingsStore> m_ownSettings;
  ISessionFacts *m_session;
  ISettingsStore *m_settings;
  std::unique_ptr<INetworkStatusMonitor> m_network;
  bool m_holdAutomaticSignIn = false;
  Hooks m_hooks;
  QPointer<SignInViewModel> m_model;
  QPointer<SignInScreen> m_screen;
  QPointer<WebSignOnSheet> m_sheet;
  std::unique_ptr<Roads> m_roads;
};
