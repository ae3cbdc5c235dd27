#pragma once
// The application's entry to local-mode sign-in: owns the process's one LAN
// discovery object and the device and shell services of the sign-in sheet,
// and opens the sheet on the sign-in window.
//
// Threading: GUI thread only; made and destroyed by the composition root.

#include <QObject>

#include <functional>
#include <memory>

class IDialogs;
class IScheduler;
class ISessionFacts;
class ISettingsStore;
class IToasts;
class LocalModeLoginSheet;
class UdpScanDeviceTask;
class WindowRegistryCore;
struct LocalModeServices;

class LocalModeEntry {
 public:
  // openHome opens the home window of the new session; dialogs asks whether
  // to wake a sleeping device (null: no wake-up is offered); session and
  // settings: the ports the sign-in saves through (null: adapters of its own).
  LocalModeEntry(WindowRegistryCore &registry, IScheduler &scheduler, IToasts &toasts,
                 std::function<void()> openHome = {}, IDialogs *dialogs = nullptr,
                 ISessionFacts *session = nullptr, ISettingsStore *settings = nullptr,
                 std::function<void()> leaving = {});
  ~LocalModeEntry();
  LocalModeEntry(const LocalModeEntry &) = delete;
  LocalModeEntry &operator=(const LocalModeEntry &) = delete;

  // Shows the local-mode sheet on the sign-in window (nothing when it is not
  // open). isAuto: the stored local-mode session fills the form and signs in
  // at once. loginSuccess runs when the home window is being opened; null:
  // the sign-in window closes then.
  LocalModeLoginSheet *open(bool isAuto, std::function<void()> loginSuccess = {});

  UdpScanDeviceTask &discovery() { return *m_discovery; }

 private:
  WindowRegistryCore &m_registry;
  std::unique_ptr<UdpScanDeviceTask> m_discovery;
  std::unique_ptr<ISessionFacts> m_ownSession;
  std::unique_ptr<ISettingsStore> m_ownSettings;
  std::unique_ptr<LocalModeServices> m_services;
};
