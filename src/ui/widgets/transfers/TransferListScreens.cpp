/*
 * Connects the transfer widgets to their data. A TransferListKit owns the ports and hands out
 * pointers to them through services(), so it has to outlive the widgets built from it. install()
 * ties a kit to the home controller and registers makers that build the page and side bar on
 * demand; the safe-box window carries a kit of its own.
 */
#include "ui/widgets/transfers/TransferListScreens.h"

#include "ui/model/transfers/NetworkTransferLists.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/transfers/DesktopTransferFiles.h"
#include "ui/widgets/transfers/SafeBoxTaskListWindow.h"
#include "ui/widgets/transfers/TasklistLeftSegment.h"
#include "ui/widgets/transfers/TasklistScreen.h"

namespace {

// The ports of one owner, alive as long as it.
class TransferListKit : public QObject {
 public:
  TransferListKit(const TransferListShell &shell, QObject *parent)
      : QObject(parent), m_shell(shell), m_files(new DesktopTransferFiles(shell.toasts, {}, this)) {
    setObjectName(kName);
  }
  static constexpr const char *kName = "transferListKit";

  TransferListServices services() {
    // One NetworkTransferLists object fills the first three ports, so they share its state.
    return {&m_lists, &m_lists, &m_lists, m_files, m_shell.scheduler, m_shell.toasts, m_shell.dialogs};
  }

 private:
  TransferListShell m_shell;
  NetworkTransferLists m_lists;
  DesktopTransferFiles *m_files;
};

}  // namespace

namespace TransferListScreens {

void install(HomeController &home, const TransferListShell &shell) {
  // The kit's object name marks a controller that is already set up; the search skips
  // grandchildren, so a kit deeper in the tree does not count.
  if (home.findChild<QObject *>(QString::fromLatin1(TransferListKit::kName), Qt::FindDirectChildrenOnly))
    return;
  auto *kit = new TransferListKit(shell, &home);
  // The makers run later and keep the raw kit pointer, which stays valid because the kit is the
  // controller's child.
  home.children().setMaker(HomeChild::TaskList, [kit](QWidget *parent) -> QWidget * {
    return new TasklistScreen(kit->services(), parent);
  });
  home.children().setMaker(HomeChild::TaskListSegment, [kit](QWidget *parent) -> QWidget * {
    const TransferListServices services = kit->services();
    return new TasklistLeftSegment(services.queues, services.scheduler, parent);
  });
}

RegisteredWindow *showSafeBoxTaskList(WindowRegistryCore &registry, const TransferListShell &shell) {
  return SafeBoxTaskListWindow::showRegistered(registry, [&registry, shell] {
    // The window is made first so its ports can live in it.
    auto *holder = new QObject;
    auto *kit = new TransferListKit(shell, holder);
    auto *window = new SafeBoxTaskListWindow(kit->services(), &registry);
    // From here the window owns the holder, and through it the kit, so closing down the window
    // frees its ports.
    holder->setParent(window);
    return window;
  });
}

}  // namespace TransferListScreens
