#include "app/LocalModeEntry.h"

#include "network/lan/UdpScanDeviceTask.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/local/NetworkLocalDeviceService.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/local/LocalModeSignIn.h"

#include <QPointer>

LocalModeEntry::LocalModeEntry(WindowRegistryCore &registry, IScheduler &scheduler, IToasts &toasts,
                               std::function<void()> openHome, IDialogs *dialogs)
    : m_registry(registry),
      m_discovery(std::make_unique<UdpScanDeviceTask>()),
      m_services(std::make_unique<LocalModeServices>()) {
  m_services->device = std::make_shared<NetworkLocalDeviceService>();
  m_services->host = std::make_shared<ShellLocalModeHost>(registry, std::move(openHome));
  m_services->scheduler = &scheduler;
  m_services->toasts = &toasts;
  m_services->dialogs = dialogs;
  m_services->discovery = m_discovery.get();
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
