#pragma once
// The device-list window's controller: builds the screen's view model, its
// connection road and its widgets into a DeviceListWindow, makes the model
// appear and disappear with the window (the refresh timer runs only while it
// is shown), keeps the window's registry slot and the device-list flag, and
// closes the window when the road opens the home window. Its LAN half scans
// for unbound devices and binds one; after a bind every window closes and the
// device list comes back. While the window shows, the computer's sleep keeps
// message sheets away.
//
//   DeviceListServices services{...};
//   auto *window = makeDeviceListWindow(services);   // registers itself
//
// Threading: GUI thread only. The services outlive every window made.

#include "ui/model/devices/BoundDeviceConnection.h"
#include "ui/model/devices/ConnectionPorts.h"
#include "ui/model/devices/DeviceListPorts.h"
#include "ui/model/devices/DeviceListViewModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class DeviceListScreen;
class DeviceListSleepWatch;
class LanDiscovery;
class PowerEvents;
class UnboundDeviceListViewModel;
class DeviceListWindow;
class IDialogs;
class IScheduler;
class IToasts;
class QWidget;
class WindowRegistryCore;

struct DeviceListServices {
  std::shared_ptr<IDeviceListAccount> account;
  std::shared_ptr<ITunnelLinks> tunnel;
  LinkedDeviceCache *cache = nullptr;
  std::shared_ptr<IDeviceConnection> device;
  std::shared_ptr<IConnectionHost> host;
  IToasts *toasts = nullptr;
  IDialogs *dialogs = nullptr;
  IScheduler *scheduler = nullptr;
  WindowRegistryCore *registry = nullptr;
  LanDiscovery *discovery = nullptr;        // null: no LAN half
  std::shared_ptr<IDeviceBinding> binding;  // with the discovery
  PowerEvents *power = nullptr;             // null: sleep is not followed
  // "切换账号": the application signs out from the given window.
  std::function<void(QWidget *window)> changeAccount;
  // The session record (the account's device count, the road's saves) and
  // the settings the road writes (required).
  ISessionFacts *session = nullptr;
  ISettingsStore *settings = nullptr;
};

class DeviceListController : public QObject {
  Q_OBJECT
 public:
  DeviceListController(DeviceListWindow *window, const DeviceListServices &services);
  ~DeviceListController() override;

  DeviceListViewModel *model() const { return m_model; }
  UnboundDeviceListViewModel *lan() const { return m_lan; }
  DeviceListSleepWatch *sleepWatch() const { return m_sleepWatch; }
  BoundDeviceConnection *road() const { return m_road; }
  DeviceListScreen *screen() const { return m_screen; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<DeviceListWindow> m_window;
  WindowRegistryCore *m_registry;
  ISessionFacts *m_session;
  DeviceListViewModel *m_model;
  UnboundDeviceListViewModel *m_lan = nullptr;
  BoundDeviceConnection *m_road;
  DeviceListSleepWatch *m_sleepWatch;
  std::shared_ptr<IDeviceBinding> m_binding;
  DeviceListScreen *m_screen;
};

// A new device-list window with its controller and screen.
DeviceListWindow *makeDeviceListWindow(const DeviceListServices &services);
