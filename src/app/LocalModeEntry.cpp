#include "app/LocalModeEntry.h"

#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/system/FilePermissionRefresh.h"
#include "network/lan/UdpScanDeviceTask.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/local/NetworkLocalDeviceService.h"
#include "ui/model/local/StoredLocalModeMemory.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/local/LocalModeSignIn.h"

#include <QPointer>

namespace {

// The shell's side of a local-mode sign-in: starts the device session (the
// manager facade, its transfer queues and the event stream), closes the
// session's windows, refreshes the folder rights and opens the home window.
class ShellLocalModeHost : public ILocalSessionHost {
 public:
  // openHome: the application's home window road; null: a bare home window
  // through the registry.
  // leaving: told before the sign-in's windows close on the way to the home
  // window, which opens once the folder rights are read.
  ShellLocalModeHost(WindowRegistryCore &registry, std::function<void()> openHome,
                     std::function<void()> leaving)
      : m_registry(registry), m_openHome(std::move(openHome)), m_leaving(std::move(leaving)) {}

  void startDeviceSession() override {
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    DRVMessagePushManager::createMessagePushHandler();
  }
  void closeAllOtherWindows() override {
    if (m_leaving) m_leaving();
    m_registry.closeAllOtherWindows();
  }
  void refreshPermissions(std::function<void()> done) override {
    FilePermissionRefresh::doRefreshFPermWithCompletion(
        [done = std::move(done)](qint64, qint64, qint64, std::optional<QString>) {
          if (done) done();
        });
  }
  void openHomeWindow() override {
    if (m_openHome) {
      m_openHome();
      return;
    }
    WindowRegistryCore *registry = &m_registry;
    m_registry.bringForward(WindowSlot::Home, [registry] { return new HomeWindow(registry); });
  }

 private:
  WindowRegistryCore &m_registry;
  std::function<void()> m_openHome;
  std::function<void()> m_leaving;
};

}  // namespace

LocalModeEntry::LocalModeEntry(WindowRegistryCore &registry, IScheduler &scheduler, IToasts &toasts,
                               std::function<void()> openHome, IDialogs *dialogs, ISessionFacts *session,
                               ISettingsStore *settings, std::function<void()> leaving)
    : m_registry(registry),
      m_discovery(std::make_unique<UdpScanDeviceTask>()),
      m_services(std::make_unique<LocalModeServices>()) {
  if (!session) session = (m_ownSession = std::make_unique<NetworkSessionFacts>()).get();
  if (!settings) settings = (m_ownSettings = std::make_unique<StoredSettings>()).get();
  m_services->device = std::make_shared<NetworkLocalDeviceService>();
  m_services->host = std::make_shared<ShellLocalModeHost>(registry, std::move(openHome), std::move(leaving));
  m_services->scheduler = &scheduler;
  m_services->toasts = &toasts;
  m_services->dialogs = dialogs;
  m_services->discovery = m_discovery.get();
  m_services->session = session;
  m_services->settings = settings;
  m_services->memory = std::make_shared<StoredLocalModeMemory>();
}

LocalModeEntry::~LocalModeEntry() = default;

LocalModeLoginSheet *LocalModeEntry::open(bool isAuto, std::function<void()> loginSuccess) {
  auto *window = qobject_cast<SignInWindow *>(m_registry.controller(WindowSlot::SignIn));
  if (!window || !window->isVisible()) return nullptr;
  if (!loginSuccess) {
    QPointer<SignInWindow> signIn(window);
    loginSuccess = [signIn] {
      if (signIn) signIn->close();
    };
  }
  return openLocalModeSheet(window, *m_services, isAuto, std::move(loginSuccess));
}
