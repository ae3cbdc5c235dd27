#pragma once
// Opening local-mode sign-in from the shell, and the shell's side of it.
//
// ShellLocalModeHost starts the device session (the manager facade, its
// transfer queues and the event stream), closes the session's windows,
// refreshes the folder rights and opens the home window through the window
// registry. openLocalModeSheet puts the sign-in sheet on the key window.
//
// Threading: GUI thread only.

#include "ui/model/local/LocalModePorts.h"

#include <functional>
#include <memory>

class IDialogs;
class IScheduler;
class IToasts;
class LanDiscovery;
class LocalModeLoginSheet;
class QWidget;
class WindowRegistryCore;

class ShellLocalModeHost : public ILocalSessionHost {
 public:
  // openHome: the application's home window road; null: a bare home window
  // through the registry.
  explicit ShellLocalModeHost(WindowRegistryCore &registry, std::function<void()> openHome = {})
      : m_registry(registry), m_openHome(std::move(openHome)) {}
  void startDeviceSession() override;
  void closeAllOtherWindows() override;
  void refreshPermissions(std::function<void()> done) override;
  void openHomeWindow() override;

 private:
  WindowRegistryCore &m_registry;
  std::function<void()> m_openHome;
};

// What the sheet is built from; every pointer outlives the sheet.
struct LocalModeServices {
  std::shared_ptr<ILocalDeviceService> device;
  std::shared_ptr<ILocalSessionHost> host;
  IScheduler *scheduler = nullptr;
  IToasts *toasts = nullptr;
  LanDiscovery *discovery = nullptr;
  IDialogs *dialogs = nullptr;  // the wake-up question; null: none offered
};

// Shows the local-mode sign-in sheet on keyWindow (nothing without one).
// With isAuto the stored session fills the form and the login starts at
// once; loginSuccess runs when the home window is being opened.
LocalModeLoginSheet *openLocalModeSheet(QWidget *keyWindow, const LocalModeServices &services, bool isAuto,
                                        std::function<void()> loginSuccess);
