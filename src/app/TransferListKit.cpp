/*
 * Makes the transfer page and its side bar on request and feeds both from one set of ports.
 * install hands a single kit to the factory, and the two makers hold a reference to it, so the kit
 * must outlive them. Both makers go through listServices, so page and side bar see the same
 * NetworkTransferLists.
 */
#include "app/TransferListKit.h"

#include "ui/model/session/SessionPorts.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/transfers/DesktopTransferFiles.h"
#include "ui/widgets/transfers/TasklistLeftSegment.h"
#include "ui/widgets/transfers/TasklistScreen.h"

void TransferListKit::install(HomeChildFactory &factory, const SessionServices &services) {
  TransferListKit &kit = factory.keep(std::make_unique<TransferListKit>(services));
  factory.setMaker(HomeChild::TaskList, [&kit](QWidget *parent) {
    auto *page = new TasklistScreen(kit.listServices(), parent);
    HomeChildEntry entry{page};
    entry.transferPage = page;
    return entry;
  });
  factory.setMaker(HomeChild::TaskListSegment, [&kit](QWidget *parent) {
    const TransferListServices services = kit.listServices();
    auto *segments = new TasklistLeftSegment(services.queues, services.scheduler, parent);
    HomeChildEntry entry{segments};
    entry.transferSegments = segments;
    return entry;
  });
}

// m_files takes the address of m_device, so m_device has to be declared before it.
TransferListKit::TransferListKit(const SessionServices &services)
    : m_services(services),
      m_device(services.files, services.others),
      m_files(std::make_unique<DesktopTransferFiles>(
          services.toasts, &m_device,
          LocalCopyOpener::FolderSource([session = services.session] { return session->userTempFolder(); }),
          nullptr, services.viewers)) {}

TransferListKit::~TransferListKit() = default;

// One lists object fills the first three ports; the pointers are borrowed and must not outlive the
// kit.
TransferListServices TransferListKit::listServices() {
  return {&m_lists,          &m_lists,          &m_lists, m_files.get(), m_services.scheduler,
          m_services.toasts, m_services.dialogs};
}
