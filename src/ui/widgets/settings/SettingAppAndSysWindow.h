#pragma once
// The window of the separate application-and-system settings
// (SettingAppAndSysWindowController): a white shell window, movable by its
// background, centred, registered in the registry's SettingAppAndSys slot
// (replacing what the slot held) once it has loaded. The registry's
// close-all operation closes it; when it closes it empties its slot and
// goes, so the next opening makes a fresh one. Its content area is where
// the tabbed settings screen goes.
//
// Open it with open(registry): brings the registered window forward or makes one.
//
// Threading: GUI thread.

#include "ui/widgets/ShellWindow.h"

class SettingAppAndSysWindow : public ShellWindow {
  Q_OBJECT
 public:
  static inline const QString kAutosaveName = QStringLiteral("SettingAppAndSys");

  explicit SettingAppAndSysWindow(WindowRegistryCore *registry);

  static SettingAppAndSysWindow *open(WindowRegistryCore &registry);

  QWidget *contentArea() const { return m_content; }

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  QWidget *m_content;
};
