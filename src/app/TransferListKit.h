#pragma once
// The transfers' kit: the transfer page (TasklistScreen) and its side bar
// (TasklistLeftSegment) with the ports behind them: the session's queues,
// finished records and device tasks (NetworkTransferLists) and the opening
// of finished transfers (DesktopTransferFiles over the session's file
// managers). install gives the home window's child factory their makers; the
// page counts the device's tasks for the home screen's transfer dot, and the
// side bar is linked to the page by the home screen.
//
// Ownership: the factory keeps the kit until the screens are gone.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/commands/NetworkCommandDevice.h"
#include "ui/model/transfers/NetworkTransferLists.h"
#include "ui/model/transfers/TransferListPorts.h"

#include <memory>

class DesktopTransferFiles;
class HomeChildFactory;

class TransferListKit {
 public:
  static void install(HomeChildFactory &factory, const SessionServices &services);

  explicit TransferListKit(const SessionServices &services);
  ~TransferListKit();

  TransferListServices listServices();

 private:
  SessionServices m_services;
  NetworkTransferLists m_lists;
  NetworkCommandDevice m_device;
  std::unique_ptr<DesktopTransferFiles> m_files;
};
