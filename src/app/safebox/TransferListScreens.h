#pragma once
// The safe-box transfer window: showSafeBoxTaskList() brings the one window
// forward, made on first use with ports of its own over the signed-in
// session (NetworkTransferLists, DesktopTransferFiles with the session's
// viewers, so a finished picture or video opens without a whole download
// first). The home window's
// transfer page and side bar come from the transfers' kit (src/app).
//
// Threading: GUI thread. The shell services outlive everything made here.

#include "ui/model/commands/CommandPorts.h"
#include "ui/model/transfers/TransferListPorts.h"

#include <functional>

class RegisteredWindow;
class WindowRegistryCore;

struct TransferListShell {
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  // The device requests that copy a finished device file to open it, and
  // where the copies go (none: device files do not open).
  ICommandDevice *device = nullptr;
  std::function<QString()> copiesFolder;
  // The picture viewer and the player, as the main transfer list has them
  // (none: pictures and media open as copies too).
  IFileViewers *viewers = nullptr;
};

namespace TransferListScreens {

RegisteredWindow *showSafeBoxTaskList(WindowRegistryCore &registry, const TransferListShell &shell);

}  // namespace TransferListScreens
