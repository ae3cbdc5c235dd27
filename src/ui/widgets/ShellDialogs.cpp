/*
 * Turns requests for a confirmation or an input into sheets on a suitable window. Each call first
 * asks carrierFor() for that window and answers false, without making a panel or calling back,
 * when there is none. Otherwise it creates a panel, fills it and begins its sheet, then returns
 * true at once; the answer arrives later through the callback.
 */
#include "ui/widgets/ShellDialogs.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/FieldPanel.h"
#include "ui/widgets/NotifyPanel.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

ShellDialogs::ShellDialogs(WindowRegistryCore &registry, IToasts &toasts)
    : m_registry(&registry), m_toasts(toasts) {}

QWidget *ShellDialogs::carrierFor(QObject *anchor) const {
  // A null anchor fails the cast and goes on to the fallbacks.
  if (auto *widget = qobject_cast<QWidget *>(anchor); widget && widget->window()->isVisible())
    return widget->window();
  // On X11 the active window is null while the application is not focused,
  // so a sheet falls back to the session's windows rather than vanishing.
  if (QWidget *active = QApplication::activeWindow()) return active;
  // The registry may be destroyed before this object; the pointer is then null.
  if (!m_registry) return nullptr;
  for (WindowSlot slot : {WindowSlot::Home, WindowSlot::DeviceList, WindowSlot::SignIn}) {
    auto *window = qobject_cast<QWidget *>(m_registry->controller(slot));
    if (window && window->isVisible()) return window;
  }
  return nullptr;
}

bool ShellDialogs::confirm(QObject *anchor, const ConfirmRequest &request, std::function<void(int)> done) {
  QWidget *carrier = carrierFor(anchor);
  if (!carrier) return false;
  auto *panel = new NotifyPanel(carrier, m_registry);
  panel->loadWithTitle(request.title, request.message, request.showCancel);
  // Set after loading; an empty title keeps the button's standard text.
  if (!request.okTitle.isEmpty()) panel->okBtn->setText(request.okTitle);
  if (!request.cancelTitle.isEmpty()) panel->cancelBtn->setText(request.cancelTitle);
  panel->beginSheet(std::move(done));
  return true;
}

bool ShellDialogs::input(QObject *anchor, const InputRequest &request,
                         std::function<void(InputSheet &)> onOk) {
  QWidget *carrier = carrierFor(anchor);
  if (!carrier) return false;
  auto *panel = new FieldPanel(carrier, m_registry, &m_toasts);
  panel->setIsSecurity(request.secure);
  panel->setCallback([panel, onOk = std::move(onOk)](int) {
    // onOk gets the panel itself, as an InputSheet; the code is ignored.
    if (onOk) onOk(*panel);
  });
  panel->loadWithTitle(request.title, request.message, request.text, request.placeholder);
  panel->beginSheet([panel] { panel->dismiss(); });
  return true;
}

bool ShellDialogs::beginSheet(const QString &title, const QString &message, bool showCancel,
                              std::function<void(int)> done) {
  // Without an anchor the search starts at the active window.
  return confirm(nullptr, ConfirmRequest{title, message, showCancel}, std::move(done));
}
