#pragma once
// The sheets as services: IDialogs for the screens and NotifySheetService for
// the network layer (the event stream's and the token keeper's session-ending
// sheets), both made of NotifyPanel and FieldPanel.
//
// The carrying window: the anchor's window when it is shown, else the active
// window, else the home window when shown, else the first shown window of the
// registry's main windows. Without any, nothing shows and the call answers false.
//
// Threading: GUI thread only.

#include "network/services/NotifySheetService.h"
#include "ui/model/Dialogs.h"

#include <QPointer>

class QWidget;
class IToasts;
class WindowRegistryCore;

class ShellDialogs : public IDialogs, public NotifySheetService {
 public:
  ShellDialogs(WindowRegistryCore &registry, IToasts &toasts);

  bool confirm(QObject *anchor, const ConfirmRequest &request, std::function<void(int code)> done) override;
  bool input(QObject *anchor, const InputRequest &request,
             std::function<void(InputSheet &sheet)> onOk) override;

  // NotifySheetService: on the key (active) window, with the same fallbacks.
  bool beginSheet(const QString &title, const QString &message, bool showCancel,
                  std::function<void(int returnCode)> done) override;

  QWidget *carrierFor(QObject *anchor) const;

 private:
  QPointer<WindowRegistryCore> m_registry;
  IToasts &m_toasts;
};
