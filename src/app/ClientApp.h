#pragma once
// The composition root: the one place that builds the client's services, in
// order, hands them to the screens through their constructors, and tears them
// down in reverse order. The process-wide setters of the lower layers are
// called from here only.
//
// Construction order:
//   0. Qt's own translations (the system locale's when it is Chinese, else
//      zh_CN, from Qt's translations folder);
//   1. settings store and the log switch, the session facts and settings ports;
//   2. the crash catcher and the log redirection (which reads the settings);
//   3. the keychain store;
//   4. the shell kit: scheduler, executor, window registry, toasts, sheets,
//      application events, the media windows' opener, the application
//      controller, the sign-in flow
//      local-mode sign-in and the account's devices;
//   5. the token keeper with its shell services;
//   6. the device managers (made per sign-in by the sign-in flow; nothing at start);
//   7. the transfer queues' factory;
//   8. the event stream's services, and the resume history
//      (ResumableDownLoadTool) fed by the transport's ends of downloads.
// start() then opens the first window.
//
// Threading: GUI thread only; one instance per process.

#include "app/DevicesEntry.h"
#include "app/SessionServices.h"
#include "network/PPT/TunnelEngineApi.h"

#include <QDir>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class AppController;
class AppQuit;
class AppEvents;
class HomeChildFactory;
class HomeController;
class NetworkSessionFacts;
class StoredSettings;
class ISafeBoxTransfers;
class IAccountExits;
class ShellAccountExits;
struct HomeServices;
class IUrlOpener;
class HomeWindow;
class IDialogs;
class IToasts;
class LocalModeEntry;
class MediaViewers;
class QtExecutor;
class IScheduler;
class SecretStore;
class ShellDialogs;
class ShellWindow;
class SignInFlow;
class ToastService;
class TransferQueueFactory;
class QTranslator;
class QWidget;
class WindowRegistryCore;
struct StoreDamage;

class ClientApp {
 public:
  struct Options {
    QString settingsFile;             // empty: the default settings file
    QString dataFolder;               // where log.txt and error1.log go; empty: the application's data folder
    bool installCrashCatcher = true;  // false in tests that run in-process
    std::shared_ptr<SecretStore> secrets;                  // null: the system keychain
    std::shared_ptr<TransferQueueFactory> transferQueues;  // null: the transfer engine
    TunnelEngineApi tunnelEngine;                          // empty: no tunnel engine in the client
    std::function<void(int status)> exit;                  // empty: quits the event loop
    std::function<bool()> trayAvailable;                   // empty: the desktop's system tray
    IUrlOpener *browser = nullptr;                         // null: the desktop's web browser
    std::shared_ptr<IScheduler> scheduler;                 // null: Qt's timers
    // The account server's address for this process only, never stored;
    // empty: the "CENTER_IP" setting.
    QString centerIP;
    bool automaticSignIn = true;  // false: the sign-in window never signs in by itself
    // The tunnel engine's rendezvous server and device for this process
    // only, never stored; empty: the deployment's.
    TunnelForProcess tunnelForProcess;

    // What the process's environment asks of this run, with nothing stored
    // (the demo run): MARVEK_ACCOUNT_SERVER, an http(s) address, is the
    // account server in place of the "CENTER_IP" setting;
    // MARVEK_NO_AUTOMATIC_SIGN_IN=1 starts at the sign-in window's QR code
    // even when the stored session would sign in by itself;
    // MARVEK_TUNNEL_CONFIG, an absolute path, is the engine's configuration
    // in place of the "tunnelConfigPath" setting; MARVEK_TUNNEL_DEVICE_PORT
    // is the port the device's side of a link connects to on its 127.0.0.1.
    // A value that is not usable is ignored and said on standard error.
    void readEnvironment();
  };

  // Said once in the window when the keychain refused to keep the session.
  static inline const QString kSecretsNotKept = QStringLiteral("钥匙环未解锁，这次登录不会被记住");
  // What the user is told of a salvage of the transfer store (or of a later
  // start reading what it did not reach).
  static QString storeDamageText(const StoreDamage &damage);

  explicit ClientApp(Options options);
  ~ClientApp();
  ClientApp(const ClientApp &) = delete;
  ClientApp &operator=(const ClientApp &) = delete;

  // Opens the first window: the sign-in window.
  ShellWindow *start();
  // The home window of the current session, made with its screen on first
  // use (afresh once the previous session's windows were closed), brought to
  // the front.
  HomeWindow *showHomeWindow();
  // The sign-in window, made on first use, brought to the front.
  void showSignInWindow();

  WindowRegistryCore &registry() { return *m_registry; }
  ISessionFacts &sessionFacts();
  ISettingsStore &settings();
  IToasts &toasts();
  IDialogs &dialogs();
  AppEvents &events() { return *m_events; }
  AppController &controller() { return *m_controller; }
  // How the client ends: the tray, the last window, Ctrl+Q.
  AppQuit &quit() { return *m_quit; }
  // Whether a task of the transfer queues runs or waits.
  static bool transfersRunning();
  // The session ends (every sign-out, change of account or device): the
  // token keeper renews nothing of it any more, its event stream closes and
  // the record store lets go of its file.
  static void endSession();
  // What endSession does after the token keeper: the event stream closes and
  // the record store lets go of its file. The keeper's own sign-out ends the
  // session itself and runs this.
  static void closeSessionParts();
  SignInFlow &signIn() { return *m_signIn; }
  // Local-mode sign-in and the LAN discovery it shares.
  LocalModeEntry &localMode() { return *m_localMode; }
  // The account's devices: the device list and the connection roads.
  DevicesEntry &devices() { return *m_devices; }
  // The exits the home window's account menu takes (sign-out, leaving the
  // device); null until a home window was made.
  IAccountExits *accountExits() const;

 private:
  void wireTokenKeeper();
  // The keychain's refusal: said once, on the home window when the sign-in
  // goes on to it, else on the window in front a moment later.
  void wireSecretsNotice();
  void flushSecretsNotice(QWidget *window);
  void wireEventStream();
  // Tells the user, on a sheet, that the transfer store was found damaged
  // and what of it was kept; with no window to carry the sheet yet, as soon
  // as a window has the focus.
  void tellStoreDamage(const QString &message);
  // The session's services for a new home window: the shell, the session
  // ports and the current sign-in's managers and queues.
  SessionServices sessionServices(HomeWindow *home);
  // Every area's kit registers its screens with the new home window's factory.
  static void installKits(HomeChildFactory &children, const SessionServices &services);
  // The home window's ways out of the device and the sign-in, and the safe
  // box's transfers after a reset (the transfer store is the engine's).
  void fillHomeExits(HomeServices &services);

  Options m_options;
  // The context of what other threads hand the shell; it goes first.
  std::unique_ptr<QObject> m_shellContext = std::make_unique<QObject>();
  // Qt's own texts (standard buttons, the file and folder dialogs) in Chinese,
  // like the rest of the client, while the client lives.
  std::unique_ptr<QTranslator> m_qtTranslator;
  bool m_secretsNoticePending = false;
  // Tells the token keeper of every click and key (an application event
  // filter): the user's action starts a new round of its attempts.
  std::unique_ptr<QObject> m_userActions;
  std::unique_ptr<NetworkSessionFacts> m_sessionFacts;
  std::unique_ptr<StoredSettings> m_settings;
  std::shared_ptr<IScheduler> m_scheduler;
  std::unique_ptr<QtExecutor> m_executor;
  std::shared_ptr<WindowRegistryCore> m_registry;
  std::unique_ptr<ToastService> m_toasts;
  std::shared_ptr<ShellDialogs> m_dialogs;
  std::unique_ptr<AppEvents> m_events;
  std::unique_ptr<MediaViewers> m_media;
  std::unique_ptr<AppController> m_controller;
  std::unique_ptr<AppQuit> m_quit;
  std::unique_ptr<SignInFlow> m_signIn;
  std::unique_ptr<LocalModeEntry> m_localMode;
  std::unique_ptr<ShellAccountExits> m_accountExits;
  std::unique_ptr<ISafeBoxTransfers> m_safeBoxTransfers;
  std::unique_ptr<DevicesEntry> m_devices;
  // The controller of the current home window (none before the first).
  QPointer<HomeController> m_homeController;
};
