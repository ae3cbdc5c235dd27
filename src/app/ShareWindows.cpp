/*
 * Opens a share window for chosen files and builds it on demand. open passes makeWindow as a
 * callback to showFiles, which answers the window to use, and then anchors the device-app gate to
 * it. The view model is given that same gate.
 */
#include "app/ShareWindows.h"

#include "ui/widgets/share/SettingShareFilesWindow.h"

ShareWindows::ShareWindows(const SessionServices &services, IShareService *share, IAccountUsers *users,
                           IClipboard *clipboard, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_share(share),
      m_users(users),
      m_clipboard(clipboard),
      m_gate(std::make_unique<DeviceShareAppGate>(services.appCheck)) {}

ShareWindows::~ShareWindows() {
  // The window's ports are this session's: the window does not outlive them.
  delete m_window.data();
}

SettingShareFilesWindow *ShareWindows::window() const {
  return m_window;
}

void ShareWindows::open(const FileRecords &files) {
  if (!m_services.registry) return;
  SettingShareFilesWindow *window = SettingShareFilesWindow::showFiles(
      *m_services.registry, [this] { return makeWindow(); }, files);
  // Set on every opening, since the window may be a new one.
  if (window) m_gate->setAnchor(window);
}

SettingShareFilesWindow *ShareWindows::makeWindow() {
  SettingShareFilesViewModel::Services services;
  services.share = m_share;
  services.users = m_users;
  services.clipboard = m_clipboard;
  services.appGate = m_gate.get();
  services.facts = m_services.session;
  services.scheduler = m_services.scheduler;
  auto *window = new SettingShareFilesWindow(std::make_unique<SettingShareFilesViewModel>(services),
                                             m_services.toasts, m_services.registry);
  // The QPointer turns null if the window is deleted elsewhere, and the destructor then has
  // nothing to delete.
  m_window = window;
  return window;
}
