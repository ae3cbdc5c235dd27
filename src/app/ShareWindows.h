#pragma once
// The share window of a session's file spaces: the file spaces' share
// command opens it for the selected files (through their commands'
// `others`). One window per process (the registry's SettingShareFiles slot);
// opening it again shows the new files in it. The window's view model gets
// the session's sharing ports, the desktop clipboard and the device-app
// check ("drvshare"): the client's one check (SessionServices::appCheck),
// so no second check runs beside the home window's, with its overlay and
// sheet on the share window. Without a check the link is made at once.
//
// Ownership: the kit owns it; it owns the window it made, which goes with it
// (a later session's kit makes its own over that session's managers).
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "network/Manager/files/FileAttributeInfo.h"
#include "ui/model/share/NetworkShareService.h"
#include "ui/model/space/SpacePorts.h"

#include <QObject>
#include <QPointer>

#include <memory>

class SettingShareFilesWindow;

class ShareWindows : public QObject {
  Q_OBJECT
 public:
  // The ports outlive the windows object.
  ShareWindows(const SessionServices &services, IShareService *share, IAccountUsers *users,
               IClipboard *clipboard, QObject *parent = nullptr);
  ~ShareWindows() override;

  void open(const FileRecords &files);
  SettingShareFilesWindow *window() const;

 private:
  SettingShareFilesWindow *makeWindow();

  SessionServices m_services;
  IShareService *m_share;
  IAccountUsers *m_users;
  IClipboard *m_clipboard;
  std::unique_ptr<DeviceShareAppGate> m_gate;
  QPointer<SettingShareFilesWindow> m_window;
};
