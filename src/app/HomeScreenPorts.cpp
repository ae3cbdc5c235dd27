/*
 * Builds the ports of one home window and lends them to its HomeServices, which then point into
 * this object and must not outlive it.
 */
#include "app/HomeScreenPorts.h"

#include "ui/widgets/MainWindows.h"

HomeScreenPorts::HomeScreenPorts(HomeWindow *home, WindowRegistryCore *registry, IToasts *toasts,
                                 IDialogs *dialogs)
    : m_appCheck(std::make_unique<DeviceAppCheck>(&m_appService, toasts, dialogs)),
      m_safeBoxSheets(registry, toasts) {
  // home must not be null and must already have its home screen.
  m_appCheck->setAnchors(home->homeScreen()->childContainerView(), home);
  m_device.setAppCheck(m_appCheck.get());
}

HomeScreenPorts::~HomeScreenPorts() = default;

void HomeScreenPorts::fill(HomeServices &services) {
  services.device = &m_device;
  services.account = &m_account;
  services.transfers = &m_transfers;
  services.safeBoxService = &m_safeBoxService;
  services.safeBoxSheets = &m_safeBoxSheets;
}
