#pragma once
// How the client gets its transfer lists: install() plugs the transfer page
// (TasklistScreen) and its side bar (TasklistLeftSegment) into a home
// screen's child factory, with ports over the signed-in session
// (NetworkTransferLists, DesktopTransferFiles) that live as long as the home
// screen's controller; showSafeBoxTaskList() brings the one safe-box
// transfer window forward, made on first use with ports of its own.
//
// Threading: GUI thread. The shell services outlive everything made here.

#include "ui/model/transfers/TransferListPorts.h"

class HomeController;
class RegisteredWindow;
class WindowRegistryCore;

struct TransferListShell {
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
};

namespace TransferListScreens {

// Once per home screen; a second call for the same controller does nothing.
void install(HomeController &home, const TransferListShell &shell);
RegisteredWindow *showSafeBoxTaskList(WindowRegistryCore &registry, const TransferListShell &shell);

}  // namespace TransferListScreens
