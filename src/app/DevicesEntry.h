#pragma once
// The application's entry to the account's devices: owns the services of the
// connection roads (the device client, the shell host, the account server and
// the tunnel links) and the process-wide linked-device cache, plugs the
// roads of the web sign-on sheet into the sign-in flow's hooks, and makes the
// device-list window with its screen, its LAN scan and binding, and the
// computer's sleep and wake.
//
// Threading: GUI thread only; made and destroyed by the composition root,
// after the shell kit and before any window opens.

#include "network/PPT/TunnelEngineApi.h"
#include "ui/model/devices/ConnectionPorts.h"
#include "ui/model/devices/DeviceListPorts.h"
#include "ui/model/session/SessionPorts.h"

#include <functional>
#include <memory>

class IDialogs;
class LanDiscovery;
class PowerEvents;
class IScheduler;
class IToasts;
class QObject;
class QWidget;
class SignInFlow;
class WindowRegistryCore;

// What this process alone uses in place of the deployment's tunnel (the
// demo run's rendezvous server and device), never stored.
struct TunnelForProcess {
  QString configFile;      // read in place of the "tunnelConfigPath" setting; empty: the setting
  quint16 devicePort = 0;  // the device's side connects to 127.0.0.1 on it; 0: the web port 80
};

class DevicesEntry {
 public:
  struct Shell {
    WindowRegistryCore &registry;
    IScheduler &scheduler;
    IToasts &toasts;
    IDialogs &dialogs;
    std::function<void()> openHome;     // the home window of the new session
    std::function<void()> signOut;      // the change of account: the session ends, to the sign-in window
    LanDiscovery *discovery = nullptr;  // the LAN scan (null: one of its own)
    PowerEvents *power = nullptr;       // sleep and wake (null: logind's)
    // The session record and the settings the roads save (null: adapters of
    // its own over the session core).
    ISessionFacts *session = nullptr;
    ISettingsStore *settings = nullptr;
    // Called just before a road closes the windows on its way to the home
    // window, which opens only once the device has answered the permission
    // request: the client must not end with no window on screen meanwhile.
    std::function<void()> leaving;
  };
  // tunnel: the engine's links (null: none, every link fails).
  DevicesEntry(Shell shell, std::shared_ptr<ITunnelLinks> tunnel,
               std::shared_ptr<IDeviceConnection> device = nullptr,
               std::shared_ptr<IDeviceListAccount> account = nullptr,
               std::shared_ptr<IDeviceBinding> binding = nullptr);
  ~DevicesEntry();
  DevicesEntry(const DevicesEntry &) = delete;
  DevicesEntry &operator=(const DevicesEntry &) = delete;

  // Links over the engine's entry points, on a worker thread of their own;
  // null for an incomplete table. Before each start the engine's
  // configuration file is made in tunnelHome() (TunnelEngineConfig) from the
  // file the setting "tunnelConfigPath" names, else from the built-in text;
  // without a usable rendezvous server the engine is not started.
  // session: whose access token the links send (none: no token).
  static std::shared_ptr<ITunnelLinks> engineLinks(const TunnelEngineApi &api,
                                                   ISessionFacts *session = nullptr,
                                                   const TunnelForProcess &forProcess = {});
  // The engine's home folder: "tunnel" in the application's data folder.
  static QString tunnelHome();

  // The QR road and the resumed tunnel session, as the sheet's roads.
  void installSignInHooks(SignInFlow &flow);
  // A new device-list window with its screen (the registry's factory).
  QObject *makeDeviceListWindow();

  LinkedDeviceCache &cache() { return m_cache; }

 private:
  // The change of account: cookies, automatic sign-in and the stored
  // secrets go, the session's windows and queues are closed and emptied,
  // and the sign-in window comes back.
  void changeAccount(QWidget *window);

  Shell m_shell;
  std::shared_ptr<ITunnelLinks> m_tunnel;
  std::shared_ptr<IDeviceConnection> m_device;
  std::shared_ptr<IDeviceListAccount> m_account;
  std::shared_ptr<IConnectionHost> m_host;
  std::shared_ptr<IDeviceBinding> m_binding;
  std::unique_ptr<LanDiscovery> m_ownDiscovery;
  std::unique_ptr<PowerEvents> m_ownPower;
  std::unique_ptr<ISessionFacts> m_ownSession;
  std::unique_ptr<ISettingsStore> m_ownSettings;
  LinkedDeviceCache m_cache;
};
