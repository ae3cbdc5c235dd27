#pragma once
// SessionServices: everything an area's kit builds its screens from, as one
// value the composition root makes for each session (a change of device or
// user makes a new one, with the home window it opens).
//
//   shell     the process-wide services every screen shares (sheets, toasts,
//             timers, background work, application events, window registry,
//             the media windows);
//   session   the session facts and the settings store (SessionPorts.h);
//   managers  this session's device managers and transfer queues, from the
//             manager facade of its device sign-in;
//   home      the session's home window: where toasts that outlive a screen go.
//
// A kit takes what it needs from here and hands its screens narrow ports
// (adapters over these managers); no view model or widget sees this value.
//
// Ownership: the shell and session pointers outlive every session; the
// managers are shared with the facade and live as long as anyone holds them.
//
// Threading: GUI thread.

#include <QObject>
#include <QPointer>

#include <memory>

class AppEvents;
class DeviceAppCheck;
class DRVNetworkManager;
class DownloadQueue;
class IAccountExits;
class IDialogs;
class IExecutor;
class IFileViewers;
class IScheduler;
class ISessionFacts;
class ISettingsStore;
class IToasts;
class IUrlOpener;
class NetworkFileManager;
class NetworkOthersManager;
class NetworkSystemManager;
class UploadQueue;
class WindowRegistryCore;

struct SessionServices {
  // ---- Shell ----
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  IExecutor *executor = nullptr;
  AppEvents *events = nullptr;
  WindowRegistryCore *registry = nullptr;
  // The player, the picture viewer and the document window (one of each
  // per process; null: device files open as local copies).
  IFileViewers *viewers = nullptr;
  // The ways out of the device and the sign-in; leaveDevice is the one
  // routine every exit from a device to the device list ends with.
  IAccountExits *accountExits = nullptr;
  // The web browser (null: the desktop's).
  IUrlOpener *browser = nullptr;

  // ---- Session ----
  ISessionFacts *session = nullptr;
  ISettingsStore *settings = nullptr;

  // ---- Managers ----
  std::shared_ptr<DRVNetworkManager> facade;  // null: no device sign-in yet
  std::shared_ptr<NetworkFileManager> files;
  std::shared_ptr<NetworkSystemManager> system;  // null without a facade
  std::shared_ptr<NetworkOthersManager> others;
  // The facade's queues; null without a facade or a transfer engine.
  std::shared_ptr<UploadQueue> uploads;
  std::shared_ptr<DownloadQueue> downloads;
  std::shared_ptr<UploadQueue> safeBoxUploads;
  std::shared_ptr<DownloadQueue> safeBoxDownloads;

  // ---- Home window ----
  QPointer<QObject> homeContainer;
  // The window's device-app check before a tool (one at a time); null: every
  // tool opens at once.
  DeviceAppCheck *appCheck = nullptr;

  // The shell and session as given, with the managers and queues of the
  // facade. Without a facade (a home window opened before any device
  // sign-in) the file and others managers are managers of their own over the
  // current record; there is no system manager and there are no queues.
  static SessionServices forFacade(SessionServices shell, std::shared_ptr<DRVNetworkManager> facade);
};
