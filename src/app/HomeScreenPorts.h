#pragma once
// The home screen's own ports for one home window: the device and account
// requests of the home screen (with the device-app check before a tool), the
// transfer counts of its dot, and the safe-box menu's requests and
// sheet, all over the landed managers. The composition root makes them with
// the window and hands them to the window's controller in HomeServices; the
// window's child factory keeps them until its screens are gone.
//
// Threading: GUI thread.

#include "ui/model/home/HomePorts.h"
#include "ui/model/home/NetworkHomeServices.h"
#include "ui/model/safebox/NetworkSafeBoxServices.h"
#include "ui/widgets/safebox/ResetPasswordFieldPanel.h"

#include <memory>

class HomeWindow;
class WindowRegistryCore;

class HomeScreenPorts {
 public:
  HomeScreenPorts(HomeWindow *home, WindowRegistryCore *registry, IToasts *toasts, IDialogs *dialogs);
  ~HomeScreenPorts();

  // Sets the device, account, transfer and safe-box ports of the services.
  void fill(HomeServices &services);
  // The window's device-app check, for the tools that need a device app.
  DeviceAppCheck *appCheck() const { return m_appCheck.get(); }

 private:
  NetworkDeviceAppService m_appService;
  std::unique_ptr<DeviceAppCheck> m_appCheck;
  NetworkHomeDevice m_device;
  NetworkHomeAccount m_account;
  NetworkHomeTransfers m_transfers;
  NetworkSafeBoxService m_safeBoxService;
  ShellSafeBoxSheets m_safeBoxSheets;
};
