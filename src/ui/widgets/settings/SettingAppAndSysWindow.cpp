/*
 * Ties the window's life to its registry slot: the constructor registers it once the content area
 * exists, open goes through the slot to reuse or make it, and an accepted close empties the slot
 * and schedules deletion.
 */
#include "ui/widgets/settings/SettingAppAndSysWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>

SettingAppAndSysWindow::SettingAppAndSysWindow(WindowRegistryCore *registry)
    : ShellWindow(
          {kAutosaveName, QStringLiteral("设置"), WindowSlot::SettingAppAndSys, false, QSize(760, 520)},
          registry) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_content = new QWidget(this);
  m_content->setObjectName(QStringLiteral("contentArea"));
  layout->addWidget(m_content);
  registerLoaded();
}

SettingAppAndSysWindow *SettingAppAndSysWindow::open(WindowRegistryCore &registry) {
  RegisteredWindow *window = registry.bringForward(WindowSlot::SettingAppAndSys, [&registry]() -> QObject * {
    return new SettingAppAndSysWindow(&registry);
  });
  if (!window) return nullptr;
  return qobject_cast<SettingAppAndSysWindow *>(registry.controller(WindowSlot::SettingAppAndSys));
}

void SettingAppAndSysWindow::closeEvent(QCloseEvent *event) {
  ShellWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  // The slot is cleared only while it still holds this window, so that a window which has since
  // replaced it there stays registered.
  if (WindowRegistryCore *windows = registry();
      windows && windows->controller(WindowSlot::SettingAppAndSys) == this)
    windows->clear(WindowSlot::SettingAppAndSys);
  deleteLater();
}
