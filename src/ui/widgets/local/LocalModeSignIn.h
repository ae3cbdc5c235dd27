#pragma once
// Opening local-mode sign-in: openLocalModeSheet puts the sign-in sheet on
// the key window, over the services given (the application's entry to local
// mode builds them; its host starts the device session).
//
// Threading: GUI thread only.

#include "ui/model/local/LocalModePorts.h"
#include "ui/model/session/SessionPorts.h"

#include <functional>
#include <memory>

class IDialogs;
class IScheduler;
class IToasts;
class LanDiscovery;
class LocalModeLoginSheet;
class QWidget;

// What the sheet is built from; every pointer outlives the sheet.
struct LocalModeServices {
  std::shared_ptr<ILocalDeviceService> device;
  std::shared_ptr<ILocalSessionHost> host;
  IScheduler *scheduler = nullptr;
  IToasts *toasts = nullptr;
  LanDiscovery *discovery = nullptr;
  IDialogs *dialogs = nullptr;  // the wake-up question; null: none offered
  // The session record and the settings the sign-in saves (required).
  ISessionFacts *session = nullptr;
  ISettingsStore *settings = nullptr;
  // The last sign-in's address and user name; null: nothing remembered.
  std::shared_ptr<ILocalModeMemory> memory;
};

// Shows the local-mode sign-in sheet on keyWindow (nothing without one).
// With isAuto the stored session fills the form and the login starts at
// once; loginSuccess runs when the home window is being opened.
LocalModeLoginSheet *openLocalModeSheet(QWidget *keyWindow, const LocalModeServices &services, bool isAuto,
                                        std::function<void()> loginSuccess);
