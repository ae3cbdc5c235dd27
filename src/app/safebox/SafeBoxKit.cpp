/*
 * Makes the safe box's gate and space screens for the home window over one shared set of ports.
 * install creates the kit, and both makers refer to it; the space maker also refers to spaces,
 * which must therefore live as long as that maker is in use. makeSpaceScreen supplies the common
 * space services to a callback, which adds the safe box's own from spaceServices.
 */
#include "app/safebox/SafeBoxKit.h"

#include "app/HomeSpaceKit.h"
#include "app/safebox/TransferListScreens.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/safebox/SafeBoxScreen.h"
#include "ui/widgets/safebox/SafeBoxSpaceScreen.h"

SafeBoxKit &SafeBoxKit::install(HomeChildFactory &factory, const SessionServices &services,
                                HomeSpaceKit &spaces) {
  SafeBoxKit &kit = factory.keep(std::make_unique<SafeBoxKit>(services));
  factory.setMaker(HomeChild::SafeBoxGate, [&kit](QWidget *parent) {
    auto *gate = new SafeBoxScreen({&kit.m_service, kit.m_services.session, kit.m_services.toasts}, parent);
    HomeChildEntry entry{gate};
    entry.gate = gate;
    return entry;
  });
  factory.setMaker(HomeChild::SafeBoxSpace, [&kit, &spaces](QWidget *parent) {
    // The callback fills this local by reference, so makeSpaceScreen must run it before returning:
    // box is dereferenced right after.
    SafeBoxSpaceScreen *box = nullptr;
    HomeChildEntry entry = spaces.makeSpaceScreen(
        parent, [&kit, &box](SpaceServices space, SpaceScreenServices screen, QWidget *into) {
          box = makeSafeBoxSpaceScreen(std::move(space), kit.spaceServices(), std::move(screen), into);
          return box;
        });
    box->setObjectName(HomeChildNames::className(HomeChild::SafeBoxSpace));
    spaces.setSafeBoxSpace(box);
    entry.safeBox = box;
    return entry;
  });
  return kit;
}

// m_sheets takes the addresses of m_service and m_transfers, so it has to stay declared after
// them.
SafeBoxKit::SafeBoxKit(const SessionServices &services)
    : m_services(services),
      m_service(services.others),
      m_transfers(services.safeBoxUploads, services.safeBoxDownloads, services.executor),
      m_device(services.files, services.others),
      m_sheets({{&m_service, &m_transfers, services.events, services.toasts},
                services.scheduler,
                services.registry,
                services.homeContainer}) {}

SafeBoxSpaceViewModel::SafeBoxServices SafeBoxKit::spaceServices() {
  SafeBoxSpaceViewModel::SafeBoxServices box;
  box.service = &m_service;
  box.transfers = &m_transfers;
  box.events = m_services.events;
  // The shell is put together at each call from borrowed pointers, so the kit and its m_device
  // must outlive the window shown. Without a registry the call does nothing.
  box.showTaskList = [this] {
    if (!m_services.registry) return;
    TransferListShell shell;
    shell.dialogs = m_services.dialogs;
    shell.toasts = m_services.toasts;
    shell.scheduler = m_services.scheduler;
    shell.device = &m_device;
    shell.viewers = m_services.viewers;
    shell.copiesFolder = [session = m_services.session] {
      return session ? session->userTempFolder() : QString();
    };
    TransferListScreens::showSafeBoxTaskList(*m_services.registry, shell);
  };
  return box;
}
