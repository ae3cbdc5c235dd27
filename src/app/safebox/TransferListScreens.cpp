#include "app/safebox/TransferListScreens.h"

#include "ui/model/transfers/NetworkTransferLists.h"
#include "ui/widgets/safebox/SafeBoxTaskListWindow.h"
#include "ui/widgets/transfers/DesktopTransferFiles.h"

namespace {

// The ports of one owner, alive as long as it.
class SafeBoxListPorts : public QObject {
 public:
  SafeBoxListPorts(const TransferListShell &shell, QObject *parent)
      : QObject(parent),
        m_shell(shell),
        m_files(
            new DesktopTransferFiles(shell.toasts, shell.device, shell.copiesFolder, this, shell.viewers)) {}

  TransferListServices services() {
    return {&m_lists, &m_lists, &m_lists, m_files, m_shell.scheduler, m_shell.toasts, m_shell.dialogs};
  }

 private:
  TransferListShell m_shell;
  NetworkTransferLists m_lists;
  DesktopTransferFiles *m_files;
};

}  // namespace

namespace TransferListScreens {

RegisteredWindow *showSafeBoxTaskList(WindowRegistryCore &registry, const TransferListShell &shell) {
  return SafeBoxTaskListWindow::showRegistered(registry, [&registry, shell] {
    // The window is made first so its ports can live in it.
    auto *holder = new QObject;
    auto *kit = new SafeBoxListPorts(shell, holder);
    auto *window = new SafeBoxTaskListWindow(kit->services(), &registry);
    holder->setParent(window);
    return window;
  });
}

}  // namespace TransferListScreens
