/*
 * Runs the sign-in window and the web sign-on sheet on top of it. showSignInWindow builds a new
 * screen and view model unless a visible window already has them, and the view model calls back
 * into the flow through its routes. The sheet's model reports to Roads, which passes each outcome
 * to a hook or falls back on its own. Model, screen and sheet are held in QPointers, since Qt
 * parents can delete them first.
 */
#include "app/SignInFlow.h"

#include "common/LogHelpers.h"
#include "common/SecretStore.h"
#include "network/server/ServerClock.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/model/signin/SignInViewModel.h"
#include "ui/model/signin/SignOnAddress.h"
#include "ui/model/signin/WebSignOnViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/signin/SignInScreen.h"
#include "ui/widgets/signin/web/WebSignOnSheet.h"

#include <QDesktopServices>
#include <QEvent>
#include <QVBoxLayout>
#include <cstdio>

// Where the open web sign-on sheet goes next.
class SignInFlow::Roads : public ISignOnRoads {
 public:
  explicit Roads(SignInFlow &flow) : m_flow(flow) {}

  void connectAfterQrSignIn(const QJsonValue &devices, const QString &message) override {
    if (m_flow.m_hooks.connectAfterQrSignIn)
      m_flow.m_hooks.connectAfterQrSignIn(m_flow.m_sheet, devices, message, success());
    else
      showDeviceList();
  }
  void resumeTunnelSession(const UserInfo &record) override {
    if (m_flow.m_hooks.resumeTunnelSession) {
      m_flow.m_hooks.resumeTunnelSession(m_flow.m_sheet, record, success());
      return;
    }
    if (m_flow.m_sheet) m_flow.m_sheet->model().backToLoginPage();
  }
  void linkTunnel(const QString &sid, std::function<void(const QString &address)> done) override {
    if (m_flow.m_hooks.linkTunnel) {
      m_flow.m_hooks.linkTunnel(sid, std::move(done));
      return;
    }
    // No tunnel engine: the link fails, on its own turn like any answer.
    m_flow.m_scheduler.after(0, nullptr, [done = std::move(done)] { done(QString()); });
  }
  // The other windows and the sheet go first, then success closes the sign-in window; the list
  // comes last, and only when the session is not in a device already.
  void showDeviceList() override {
    m_flow.m_registry.closeAllOtherWindowWithWindow(WindowRegistryCore::Keep::Nothing);
    closeSheet();
    std::fprintf(stdout, "跳转1\n");
    std::fflush(stdout);
    success()();
    if (!m_flow.m_session->isInDevice()) m_flow.m_registry.showDeviceList();
  }
  void openInBrowser(const QUrl &url) override { QDesktopServices::openUrl(url); }
  void closeSheet() override {
    // WA_DeleteOnClose deletes the sheet through the event loop, so the model that called this
    // road still exists when it returns.
    if (m_flow.m_sheet) m_flow.m_sheet->close();
  }

 private:
  std::function<void()> success() {
    return [flow = QPointer<SignInFlow>(&m_flow)] {
      if (flow) flow->closeSignInWindow();
    };
  }
  SignInFlow &m_flow;
};

// The flow makes its own session and settings adapters only when null is passed. Later
// initialisers read members set by earlier ones, so the declaration order in the class has to
// stay.
SignInFlow::SignInFlow(WindowRegistryCore &registry, IScheduler &scheduler, IToasts &toasts,
                       std::unique_ptr<ISignInServer> server, std::unique_ptr<INetworkStatusMonitor> network,
                       ISessionFacts *session, ISettingsStore *settings)
    : m_registry(registry),
      m_scheduler(scheduler),
      m_toasts(toasts),
      m_server(std::move(server)),
      m_ownSession(session ? nullptr : std::make_unique<NetworkSessionFacts>()),
      m_ownSettings(settings ? nullptr : std::make_unique<StoredSettings>()),
      m_session(session ? session : m_ownSession.get()),
      m_settings(settings ? settings : m_ownSettings.get()),
      m_network(
          network
              ? std::move(network)
              : std::make_unique<SystemNetworkStatus>(
                    scheduler, SystemNetworkStatus::Source::Automatic,
                    [settings = m_settings] {
                      // The scheme in front lets QUrl split off a port: "host:8443" becomes
                      // "host". The settings are asked on each call, so a changed account host is
                      // picked up.
                      return QUrl(QStringLiteral("https://") + SignOnAddress::accountHost(*settings)).host();
                    })),
      m_roads(std::make_unique<Roads>(*this)) {}

SignInFlow::~SignInFlow() {
  // The sheet's model uses m_roads, m_server and m_network, so the sheet has to go while these
  // members still exist. The sign-in model is only stopped.
  delete m_sheet.data();
  if (m_model) m_model->stop();
}

SignInViewModel *SignInFlow::model() const {
  return m_model;
}

WebSignOnSheet *SignInFlow::webSheet() const {
  return m_sheet;
}

SignInWindow *SignInFlow::window() const {
  return qobject_cast<SignInWindow *>(m_registry.controller(WindowSlot::SignIn));
}

SignInWindow *SignInFlow::showSignInWindow() {
  SignInWindow *signIn = window();
  if (!signIn) signIn = new SignInWindow(&m_registry);
  // With the screen still showing, the window is only raised, so a sign-in under way is not
  // restarted.
  if (m_screen && signIn->isVisible()) {
    signIn->bringToFront();
    return signIn;
  }
  // A fresh screen for every showing: the last one's poll ended with its window.
  // A new sign-in begins: the keychain may be asked again (once).
  SecretStore::shared()->askAgain();
  // The screen goes before the model because it was built on a reference to it.
  delete m_screen.data();
  delete m_model.data();
  QWidget *content = signIn->contentArea();
  if (!content->layout()) {
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  m_model = new SignInViewModel(*m_server, *this, m_scheduler, m_toasts, *m_session, *m_settings,
                                &ServerClock::nowSeconds, signIn);
  // Has to come before load, which can start the automatic sign-in.
  if (m_holdAutomaticSignIn) m_model->holdAutomaticSignIn();
  m_model->setToastAnchor(content);
  m_screen = new SignInScreen(*m_model, content);
  content->layout()->addWidget(m_screen);
  signIn->removeEventFilter(this);
  signIn->installEventFilter(this);
  signIn->bringToFront();
  m_model->load();
  return signIn;
}

bool SignInFlow::eventFilter(QObject *watched, QEvent *event) {
  // The window going away ends the QR poll.
  if (event->type() == QEvent::Hide && watched == window() && m_model) m_model->stop();
  return QObject::eventFilter(watched, event);
}

void SignInFlow::openWebSignOn(WebSignOnMode mode) {
  SignInWindow *signIn = window();
  if (!signIn || !signIn->isVisible()) return;  // no window to carry the sheet
  delete m_sheet.data();
  auto *model = new WebSignOnViewModel(
      mode, WebSignOnViewModel::Services{*m_server, *m_roads, m_scheduler, m_toasts, m_network.get(),
                                         &ServerClock::nowSeconds, *m_session, *m_settings});
  auto *sheet = new WebSignOnSheet(*model, signIn);
  // The sheet's constructor needs the model, so the model is made first and handed to the sheet
  // here; they are then deleted together.
  model->setParent(sheet);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  m_sheet = sheet;
  signIn->sheetBegan();
  // The window is the context object, so the connection drops if it is deleted before the sheet
  // finishes.
  connect(sheet, &QDialog::finished, signIn, [signIn] { signIn->sheetEnded(); });
  sheet->start();
}

void SignInFlow::openLocalMode(bool isAuto) {
  SignInWindow *signIn = window();
  if (!signIn || !m_hooks.openLocalMode) {
    printLog(QStringLiteral("local-mode sign-in is not available"));
    return;
  }
  // The hook may call success much later, so the callback checks that the flow still exists.
  m_hooks.openLocalMode(signIn, isAuto, [flow = QPointer<SignInFlow>(this)] {
    if (flow) flow->closeSignInWindow();
  });
}

void SignInFlow::closeSignInWindow() {
  if (SignInWindow *signIn = window()) signIn->closeWindow();
}
