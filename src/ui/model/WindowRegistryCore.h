#pragma once
// The window registry: one slot per kind of window or screen, each set by its
// controller when its window (or view) has loaded, so any code finds the one
// window of a kind and one operation closes everything that belongs to a
// device session. It implements the network layer's WindowRegistry service
// (the event stream and the token keeper close the session through it).
//
// Slots hold their controller until the registry is destroyed (a later load
// replaces it; only Home, SettingAppAndSys and NotBindView are ever emptied);
// the registry owns a controller that has no QObject parent. A controller's
// window is reached through RegisteredWindow, which the widget layer's window
// shells implement; this layer knows no widget. The process flags of the
// windows (a device's home window open, the device list shown) go to the
// session port given.
//
// Threading: GUI thread only.

#include "network/services/WindowRegistry.h"
#include "ui/model/session/SessionPorts.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <vector>

// What the registry asks of a registered window controller.
class RegisteredWindow {
 public:
  virtual ~RegisteredWindow() = default;
  // Closes the window; closing a closed window does nothing.
  virtual void closeWindow() = 0;
  // Shows the window, makes it the active window and raises it.
  virtual void bringToFront() = 0;
  // The home window's zoom and minimise buttons (others ignore it).
  virtual void setTitleButtonsShown(bool shown) { (void)shown; }
  // The media player's window stops playback before it closes.
  virtual void stopPlayer() {}
};

enum class WindowSlot {
  SignIn,                  // WindowController
  Home,                    // HomeWindowController
  DeviceList,              // NotBindWindowController
  Upgrade,                 // UpgradeWindowController
  SettingAppAndSys,        // settings window
  QRCreator,               // invitation QR code
  ImageBrowser,            // picture viewer
  WPSOnline,               // document preview
  APlayerMac,              // media player
  SafeBoxTaskList,         // safe-box transfers
  SettingShareFiles,       // share window
  BaiduTaskList,           //
  DirectoryBrowser,        // folder picker
  BaiduAccountBind,        //
  OfflineTaskList,         //
  BaiduDirectoryTaskList,  //
  AddOfflineTask,          //
  HomeView,                // HomeViewController (its childContainerView hosts error toasts)
  SafeBoxSpaceView,        //
  NotBindView,             // the device-list screen while shown
  BaiduAccountBindView,    //
  Count_
};

class WindowRegistryCore : public QObject, public WindowRegistry {
  Q_OBJECT
 public:
  // Which window the close-all operation keeps.
  enum class Keep { Nothing, HomeWindow };
  // Makes the device-list window controller when none is registered (the
  // new controller registers itself through windowLoaded).
  using DeviceListFactory = std::function<QObject *()>;

  // session: where the windows' process flags go (none: they are not kept).
  explicit WindowRegistryCore(ISessionFacts *session = nullptr, QObject *parent = nullptr);
  ~WindowRegistryCore() override;

  void setDeviceListFactory(DeviceListFactory factory) { m_deviceListFactory = std::move(factory); }

  // A controller's window (or view) has loaded: applies that kind's load
  // steps (the sign-in window closes a registered home window; the home
  // window sets the entered-device flag; the device-list screen the
  // device-list flag), then stores the controller.
  void windowLoaded(WindowSlot slot, QObject *controller);
  // The device-list window closed: its flag is cleared.
  void deviceListClosed();
  // Empties a slot (the home window's dismissal, the settings view going
  // away, the device-list screen hidden).
  void clear(WindowSlot slot);
  QObject *controller(WindowSlot slot) const;
  RegisteredWindow *window(WindowSlot slot) const;

  // Opening a kind of window: brings the registered controller's window to
  // the front, or first makes one with make (a new controller registers
  // itself; one that does not is registered here). Returns the window, or
  // null when there is none and make gives none.
  RegisteredWindow *bringForward(WindowSlot slot, const std::function<QObject *()> &make);

  // Closes the session's windows in a fixed order and clears the device
  // flags of the windows it closes; empties no slot.
  void closeAllOtherWindowWithWindow(Keep keep);

  // WindowRegistry
  void closeAllOtherWindows() override { closeAllOtherWindowWithWindow(Keep::Nothing); }
  void showDeviceList() override;

 private:
  void closeSlot(WindowSlot slot);
  void adopt(QObject *controller);

  std::array<QPointer<QObject>, static_cast<size_t>(WindowSlot::Count_)> m_slots;
  std::vector<QPointer<QObject>> m_owned;
  ISessionFacts *m_session;
  DeviceListFactory m_deviceListFactory;
  bool m_closingAll = false;
};
