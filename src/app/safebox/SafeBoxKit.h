#pragma once
// The safe box's kit: the gate (sign-in, first set-up, recovery;
// SafeBoxScreen) and the safe box's space (SafeBoxSpaceScreen, made through
// the spaces' kit so it has the file commands of every space), with the
// ports behind them: the device's safe-box requests over the session's
// others manager and the session's safe-box queues. install gives the home
// window's child factory the makers of HomeChild::SafeBoxGate and
// HomeChild::SafeBoxSpace.
//
// The settings page's two sheets (change the password, reset the box) open
// through settingSheets(): the security page takes the entry from the kit
// installed with its home window's factory (see
// src/ui/widgets/safebox/README.md).
//
// Ownership: the factory keeps the kit until every screen it made is gone.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/commands/NetworkCommandDevice.h"
#include "ui/model/safebox/NetworkSafeBoxServices.h"
#include "ui/model/safebox/SafeBoxSpaceViewModel.h"
#include "ui/widgets/safebox/SafeBoxSettingSheets.h"

class HomeChildFactory;
class HomeSpaceKit;

class SafeBoxKit {
 public:
  // Registers the gate's and the space's makers; answers the kit.
  static SafeBoxKit &install(HomeChildFactory &factory, const SessionServices &services,
                             HomeSpaceKit &spaces);

  explicit SafeBoxKit(const SessionServices &services);

  // The one entry of the settings page's safe-box sheets.
  SafeBoxSettingSheets &settingSheets() { return m_sheets; }
  SafeBoxSpaceViewModel::SafeBoxServices spaceServices();

 private:
  SessionServices m_services;
  NetworkSafeBoxService m_service;
  NetworkSafeBoxTransfers m_transfers;
  NetworkCommandDevice m_device;
  SafeBoxSettingSheets m_sheets;
};
