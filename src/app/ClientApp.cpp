/*
 * Assembles the running client and takes it apart again. The constructor builds the settings,
 * shell services, sign-in, device entry and transfer queues in order of dependence, and plugs them
 * into the process-wide managers; the destructor unplugs those first and then frees the parts,
 * users before what they use. start() shows the sign-in window, and showHomeWindow() builds or
 * reuses the home window, whose controller calls back into installKits(). Ending a session closes
 * the event stream and the transfer store but leaves the shell standing for the next sign-in.
 */
#include "app/ClientApp.h"

#include "app/AppController.h"
#include "app/AppQuit.h"
#include "app/AppsKit.h"
#include "app/BaiduBindWindowMaker.h"
#include "app/BaiduKit.h"
#include "app/CrashCatcher.h"
#include "app/DevicesEntry.h"
#include "app/GroupSpaceKit.h"
#include "app/HomeScreenPorts.h"
#include "app/HomeSpaceKit.h"
#include "app/LocalModeEntry.h"
#include "app/MediaViewers.h"
#include "app/NoteBookKit.h"
#include "app/SettingsKit.h"
#include "app/SignInFlow.h"
#include "app/TransferListKit.h"
#include "app/safebox/SafeBoxKit.h"
#include "common/AppIdentity.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/SecretQueue.h"
#include "common/SecretStore.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/transfer/TransferQueueFactory.h"
#include "network/Manager/transfer/download/ResumableDownLoadTool.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/lan/UdpScanDeviceTask.h"
#include "network/token/NetworkRefreshToken.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Executor.h"
#include "ui/model/Scheduler.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/QtTranslations.h"
#include "ui/widgets/ShellDialogs.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/signin/web/WebSignOnSheet.h"
#include "utils/PathUtils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWindow>

namespace {

// The user's clicks and keys, as the application receives them (an event
// filter on the application; a press reaches it once per receiver on its
// way up, which changes nothing here).
class UserActionWatch : public QObject {
 public:
  // spontaneous() is true for events from the window system, so events the program sends itself do
  // not count as user activity. The event is passed on untouched.
  bool eventFilter(QObject *watched, QEvent *event) override {
    const QEvent::Type type = event->type();
    if (event->spontaneous() && (type == QEvent::MouseButtonPress || type == QEvent::KeyPress))
      NetworkRefreshToken::shareMonitor()->noteUserAction();
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

#include <cstdio>

// Joins an opening, the optional parts in found and an ending; the parts bring their own leading
// comma so they can be appended freely. With 2 unreadable runs, 5 kept tasks, 1 rebuilt task and
// at least 3 lost files, the text names the 5 kept tasks, then the 1 rebuilt, then "至少 3 个文件", and
// closes with "，其余记录无法恢复。".
QString ClientApp::storeDamageText(const StoreDamage &damage) {
  // Rows the salvage stopped before are not lost: a later start reads them.
  const QString stopped =
      QStringLiteral("恢复已停止，%1 条记录未读取，下次启动时继续读取。").arg(damage.unreadRows);
  // Tasks made again from their files' records, and the files' records known lost.
  QString found;
  if (damage.rebuiltTasks > 0)
    found += QStringLiteral("，另按文件记录重建了 %1 个任务（列为失败，重试即可继续传输）")
                 .arg(damage.rebuiltTasks);
  if (damage.lostFiles > 0)
    found += QStringLiteral("，%1%2 个文件的传输记录已丢失")
                 .arg(damage.lostFilesAtLeast ? QStringLiteral("至少 ") : QString())
                 .arg(damage.lostFiles);
  // A salvage that was cut short takes precedence: its unread rows are announced for the next
  // start even when some runs were unreadable.
  const QString end = damage.cutShort              ? QStringLiteral("，") + stopped
                      : damage.unreadableRuns == 0 ? QStringLiteral("。")
                                                   : QStringLiteral("，其余记录无法恢复。");
  // Tested first, so it wins over a resumed salvage. It closes with its own full stop and does not
  // use end.
  if (damage.leftByEarlierSalvage)
    return QStringLiteral("早先修复传输记录文件时有任务记录未能保留") + found + QStringLiteral("。");
  if (damage.resumed)
    return QStringLiteral("上次未读取的传输记录已继续读取（又保留了 %1 个任务）").arg(damage.keptTasks) +
           found + end;
  if (damage.unreadableRuns == 0 && found.isEmpty())
    return QStringLiteral("传输记录文件已损坏，已修复，所有记录均已保留。");
  return QStringLiteral("传输记录文件已损坏，已保留仍可读取的记录（%1 个任务）").arg(damage.keptTasks) +
         found + end;
}

// The order of the steps matters: later parts take references or raw pointers to earlier ones, and
// the destructor counts on the same order reversed.
ClientApp::ClientApp(Options options) : m_options(std::move(options)) {
  // 0. Qt's own texts.
  m_qtTranslator = installQtTranslations();
  // 1. Settings and the log switch.
  if (!m_options.settingsFile.isEmpty()) DRVUserDefault::setStoreFile(m_options.settingsFile);
  DRVUserDefault::installLogSwitch();
  m_sessionFacts = std::make_unique<NetworkSessionFacts>();
  m_settings = std::make_unique<StoredSettings>();
  // Set for this process alone; the destructor takes it back under the same condition.
  if (!m_options.centerIP.isEmpty()) DRVGlobalInfo::setCenterIPForProcess(m_options.centerIP);
  // 2. Crash catcher, then the log file (which depends on the setting).
  if (m_options.installCrashCatcher) {
    const QString data =
        m_options.dataFolder.isEmpty() ? PathUtils::applicationDataPath() : m_options.dataFolder;
    CrashCatcher::install(CrashCatcher::reportPath(data));
    // Reads a setting, so it must come after the store file was chosen in step 1.
    CrashCatcher::redirectLogToFile(DRVUserDefault::getIsPrintLogForSetting(), CrashCatcher::logPath(data));
  }
  // 3. The keychain store.
  SecretStore::setShared(m_options.secrets
                             ? m_options.secrets
                             : std::make_shared<KeychainSecretStore>(AppIdentity::bundleIdentifier()));
  // 4. The shell kit.
  m_scheduler = m_options.scheduler ? m_options.scheduler : std::make_shared<QtScheduler>();
  m_executor = std::make_unique<QtExecutor>();
  m_registry = std::make_shared<WindowRegistryCore>(m_sessionFacts.get());
  // m_devices is still null at this point. The lambda looks it up when called, so no device list
  // may be asked for before the device entry is made below.
  m_registry->setDeviceListFactory([this] { return m_devices->makeDeviceListWindow(); });
  m_toasts = std::make_unique<ToastService>(*m_scheduler, *m_executor);
  m_dialogs = std::make_shared<ShellDialogs>(*m_registry, *m_toasts);
  m_events = std::make_unique<AppEvents>();
  m_toasts->setEvents(m_events.get());
  // The viewers start with an empty session; sessionServices() gives them the real one when a home
  // screen is built.
  m_media = std::make_unique<MediaViewers>(MediaViewers::Shell{m_registry.get(),
                                                               m_toasts.get(),
                                                               m_scheduler.get(),
                                                               m_executor.get(),
                                                               m_events.get(),
                                                               m_sessionFacts.get(),
                                                               m_settings.get(),
                                                               {}});
  m_controller = std::make_unique<AppController>(*m_registry, m_options.exit);
  m_controller->launch();
  {
    AppQuit::Hooks quit;
    quit.dialogs = m_dialogs.get();
    // A static function, so this hook does not depend on the lifetime of the client object.
    quit.transfersRunning = &ClientApp::transfersRunning;
    quit.showWindow = [this] {
      // The reopen rule ends a client without windows; the tray's "显示" never does.
      if (AppController::applicationWindows().isEmpty())
        showSignInWindow();
      else
        m_controller->reopen();
    };
    // AppQuit skips an empty exit hook, so without this fallback a quit would hide the tray icon
    // and leave the event loop running.
    quit.exit = m_options.exit ? m_options.exit : [](int status) { QCoreApplication::exit(status); };
    // May be empty; AppQuit then asks QSystemTrayIcon.
    quit.trayAvailable = m_options.trayAvailable;
    m_quit = std::make_unique<AppQuit>(std::move(quit));
  }
  m_signIn = std::make_unique<SignInFlow>(*m_registry, *m_scheduler, *m_toasts,
                                          std::make_unique<AccountSignInServer>(), nullptr,
                                          m_sessionFacts.get(), m_settings.get());
  if (!m_options.automaticSignIn) m_signIn->holdAutomaticSignIn();
  m_localMode = std::make_unique<LocalModeEntry>(
      *m_registry, *m_scheduler, *m_toasts, [this] { showHomeWindow(); }, m_dialogs.get(),
      m_sessionFacts.get(), m_settings.get(), [this] { m_quit->holdUntilNextWindow(); });
  m_signIn->hooks().openLocalMode = [this](QWidget *, bool isAuto, std::function<void()> success) {
    m_localMode->open(isAuto, std::move(success));
  };
  // Must follow m_localMode, whose discovery object it points to, and is destroyed before it for
  // the same reason.
  m_devices = std::make_unique<DevicesEntry>(
      DevicesEntry::Shell{*m_registry, *m_scheduler, *m_toasts, *m_dialogs, [this] { showHomeWindow(); },
                          [this] {
                            // The session ends before the sign-in window shows, because ending it
                            // afterwards would drop the answer to the QR code that window asks
                            // for.
                            endSession();
                            showSignInWindow();
                          },
                          &m_localMode->discovery(), nullptr, m_sessionFacts.get(), m_settings.get(),
                          [this] {
                            // The destructor frees m_quit before m_devices, so a call during
                            // teardown can find it gone.
                            if (m_quit) m_quit->holdUntilNextWindow();
                          }},
      DevicesEntry::engineLinks(m_options.tunnelEngine, m_sessionFacts.get(), m_options.tunnelForProcess));
  m_devices->installSignInHooks(*m_signIn);
  // 5. The token keeper.
  wireTokenKeeper();
  // 6. Device managers: the sign-in flow makes the facade per device sign-in.
  // 7. Transfer queues.
  TransferEngine::Parts transferParts;
  // The text is made where the report arrives, but the notice is queued on the application object,
  // so its dialog opens from the event loop and not inside the engine's call. The destructor
  // resets m_shellContext, and a notice still queued then finds context null and leaves this
  // alone.
  transferParts.onStoreDamage = [this,
                                 context = QPointer<QObject>(m_shellContext.get())](const StoreDamage &d) {
    const QString message = ClientApp::storeDamageText(d);
    QMetaObject::invokeMethod(
        qApp,
        [this, context, message] {
          if (context) tellStoreDamage(message);
        },
        Qt::QueuedConnection);
  };
  // Queues given in the options replace the engine, and the damage report above is then not
  // connected to anything.
  TransferQueueFactory::setShared(m_options.transferQueues ? m_options.transferQueues
                                                           : std::make_shared<TransferEngine>(transferParts));
  // 8. The event stream, and the transport's ends of downloads to the resume history.
  wireEventStream();
  // A transfer that ended without an error is passed on with no code, which keeps it apart from a
  // failure whose code is 0. The lambda captures nothing.
  NetworkStreamController::setDownloadTaskObserver(
      [](const QString &url, const std::optional<TransportError> &error) {
        ResumableDownLoadTool::sharedTool()->downLoadData(
            url, error ? std::optional<int>(error->code) : std::nullopt);
      });
  wireSecretsNotice();
}

ClientApp::~ClientApp() {
  // Destroying the watch also removes it from the application's event filters, so input no longer
  // reaches the token monitor during teardown.
  m_userActions.reset();
  // The signed-in device's transfer queues stop now, while the settings and
  // everything else they use still exist (left to the end of the process,
  // their threads ran on into the static destructors).
  DRVNetworkManager::releaseShared();
  // Reverse order: first nothing may call into the shell any more.
  NetworkStreamController::setDownloadTaskObserver({});
  // Cancels store-damage notices still queued and deletes the objects that wait for a focused
  // window, as they are its children.
  m_shellContext.reset();
  DRVMessagePushManager::cancelCurrentTask();
  // The stream's services share ownership of the dialogs and the registry. Emptying them drops
  // those shares, so they do not outlast the resets below.
  DRVMessagePushManager::setServices({});
  TransferQueueFactory::setShared(nullptr);
  // The keeper's services hold lambdas over this as well as shares in the dialogs and the
  // registry; the defaults replace them before the parts they use are freed.
  NetworkRefreshToken::shareMonitor()->setServices(NetworkRefreshToken::defaultServices());
  TokenRefresher::setShared(nullptr);
  if (!m_options.centerIP.isEmpty()) DRVGlobalInfo::setCenterIPForProcess({});
  m_safeBoxTransfers.reset();
  m_accountExits.reset();
  m_signIn.reset();
  m_quit.reset();
  // The handler uses m_events and this, so it is removed before m_events is freed. A notice timer
  // already running has m_events as its context and dies with it, before the dialogs and toasts it
  // would need.
  SecretStore::shared()->setRefusedHandler({});
  m_devices.reset();
  m_localMode.reset();
  m_controller.reset();
  m_media.reset();
  m_events.reset();
  m_dialogs.reset();
  m_toasts.reset();
  m_registry.reset();
  m_executor.reset();
  m_scheduler.reset();
  // What is still queued for the keychain goes to this process's store.
  SecretQueue::settle();
  // The store has to stay in place until settle() has written the queue to it.
  SecretStore::setShared(nullptr);
  // The settings and the session facts were made first and are handed out as raw pointers to most
  // of the shell, so they go last.
  m_settings.reset();
  m_sessionFacts.reset();
}

ISessionFacts &ClientApp::sessionFacts() {
  return *m_sessionFacts;
}

ISettingsStore &ClientApp::settings() {
  return *m_settings;
}

// Ends the session in the token keeper first, then closes what ran on it. The second half is a
// method of its own because the keeper needs just that half when it ends a session itself.
void ClientApp::endSession() {
  NetworkRefreshToken::shareMonitor()->endSession();
  closeSessionParts();
}

void ClientApp::closeSessionParts() {
  DRVMessagePushManager::cancelCurrentTask();
  // shared() can be null, as it is once the destructor has cleared it.
  if (const auto queues = TransferQueueFactory::shared()) queues->releaseStore();
}

// Tells AppQuit whether a quit would interrupt something. Running and waiting tasks count; tasks
// in other states do not hold up a quit. Without a network manager there are no queues, and the
// answer is no.
bool ClientApp::transfersRunning() {
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  if (!facade) return false;
  const auto busy = [](const QList<TaskElementPtr> &tasks) {
    return std::any_of(tasks.begin(), tasks.end(), [](const TaskElementPtr &task) {
      const TaskState state = task->taskState;
      return state == TaskState::Running || state == TaskState::Waiting;
    });
  };
  // The safe box has queues of its own, so they are checked beside the plain ones. A single
  // waiting safe-box upload is enough to return true before the downloads are looked at.
  for (const auto &queue : {facade->uploadHandler(), facade->safeboxUploadHandler()})
    if (queue && busy(queue->uploadArray())) return true;
  for (const auto &queue : {facade->downloadHandler(), facade->safeboxDownloadHandler()})
    if (queue && busy(queue->downloadArray())) return true;
  return false;
}

// Shows the notice at once if there is a window to carry it. Otherwise it waits for one to gain
// focus, since damage can be found before the first window is up.
void ClientApp::tellStoreDamage(const QString &message) {
  const ConfirmRequest request{QStringLiteral("传输记录"), message, false};
  if (m_dialogs->confirm(nullptr, request, [](int) {})) return;
  // Serves as the connection's context: deleting it ends the waiting. It belongs to
  // m_shellContext, so an unanswered wait ends with the shell.
  auto *waiting = new QObject(m_shellContext.get());
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, waiting,
                   [this, waiting, request](QWindow *window) {
                     // The signal also comes with null when focus leaves the client, which is
                     // skipped. If confirm() still finds no window, the connection stays for the
                     // next change of focus.
                     if (window && m_dialogs->confirm(nullptr, request, [](int) {})) waiting->deleteLater();
                   });
}

IToasts &ClientApp::toasts() {
  return *m_toasts;
}

IDialogs &ClientApp::dialogs() {
  return *m_dialogs;
}

// Starts from the keeper's default services and replaces those that need the shell, so the rest
// keep their default behaviour.
void ClientApp::wireTokenKeeper() {
  NetworkRefreshToken::Services services = NetworkRefreshToken::defaultServices();
  services.sheets = m_dialogs;
  services.windows = m_registry;
  services.showToast = [this](const QString &text) {
    // With no window to carry it the toast is dropped.
    if (QWidget *window = m_dialogs->carrierFor(nullptr)) m_toasts->makeToast(window, text);
  };
  services.closeKeyWindow = [this] {
    // The active window may be a dialog or viewer, so the home window is looked up by its slot and
    // closed as well. An empty slot gives null and is skipped.
    if (QWidget *active = QApplication::activeWindow()) active->close();
    if (auto *home = qobject_cast<QWidget *>(m_registry->controller(WindowSlot::Home))) home->close();
  };
  services.showSignInWindow = [this] { showSignInWindow(); };
  services.showSignInNotice = [this](const QString &message) {
    // The window is shown first so that the notice has something to sit on.
    SignInWindow *window = m_signIn->showSignInWindow();
    m_dialogs->confirm(window, {QStringLiteral("提示"), message, false}, [](int) {});
  };
  services.deleteCookies = [] { WebSignOnSheet::deleteAllCookies(); };
  // The keeper has ended the session before its sign-in window asked for a
  // QR code: ending it once more here would drop that code's answer.
  services.releaseDatabase = &ClientApp::closeSessionParts;
  // The services are in place before the monitor becomes the shared refresher, so a refresh asked
  // for through it already has the shell's windows and dialogs.
  NetworkRefreshToken::shareMonitor()->setServices(std::move(services));
  TokenRefresher::setShared(NetworkRefreshToken::shareMonitor());
  m_userActions = std::make_unique<UserActionWatch>();
  qApp->installEventFilter(m_userActions.get());
}

// Tells the user once when the keychain refused a secret. Two paths can show the notice, the timer
// here and the opening of the home window, and the pending flag lets the first one that finds a
// window win. If a refusal is followed by the home window after 800 ms, the notice appears there,
// and the timer at 1500 ms finds the flag cleared.
void ClientApp::wireSecretsNotice() {
  constexpr int kNoticeDelayMs = 1500;  // long enough for a sign-in to reach its home window
  SecretStore::shared()->setRefusedHandler([this] {
    m_secretsNoticePending = true;
    // Several refusals start several timers; the first to show the notice clears the flag and the
    // later ones return at once.
    QTimer::singleShot(kNoticeDelayMs, m_events.get(), [this] { flushSecretsNotice(nullptr); });
  });
}

void ClientApp::flushSecretsNotice(QWidget *window) {
  if (!m_secretsNoticePending) return;
  // Without a window the flag stays set, so the notice is kept for a later call instead of being
  // lost.
  if (!window) window = m_dialogs->carrierFor(nullptr);
  if (!window) return;
  m_secretsNoticePending = false;
  m_toasts->makeToast(window, kSecretsNotKept);
}

void ClientApp::wireEventStream() {
  DRVMessagePushManager::Services services;
  services.sheets = m_dialogs;
  services.windows = m_registry;
  services.reboot = [](DRVMessagePushManager::RebootCompletion done) {
    // The network manager is fetched when the reboot is asked for, because it changes with the
    // device sign-in.
    const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
    const auto system = facade ? facade->systemManagerHandler() : nullptr;
    if (!system) {
      // The completion is called on this path too, so the caller gets an answer when no device is
      // there to reboot.
      done(std::nullopt, QStringLiteral("请求失败"));
      return;
    }
    system->doOperationDevice(DevicePower::Reboot, [done = std::move(done)](std::optional<QJsonObject> reply,
                                                                            std::optional<QString> text) {
      // The completion takes a JSON value, so the object is wrapped; a missing reply stays empty
      // and does not become a JSON null.
      done(reply ? std::optional<QJsonValue>(*reply) : std::nullopt, text);
    });
  };
  DRVMessagePushManager::setServices(std::move(services));
}

ShellWindow *ClientApp::start() {
  return m_signIn->showSignInWindow();
}

// Brings up the home window in one of three ways: a window whose session still runs is raised as
// it is, one left from a closed session is thrown away and replaced, and without one a new window
// is made. The controller, with its kits, is built once for a window and reused while that window
// lasts.
HomeWindow *ClientApp::showHomeWindow() {
  auto *home = qobject_cast<HomeWindow *>(m_registry->controller(WindowSlot::Home));
  // Building the home screen runs nested event loops (the keychain's jobs):
  // the sign-in window an account sign-in closed on its way here must not
  // end the client before the home window shows.
  if (m_quit && !(home && home->isVisible())) m_quit->holdUntilNextWindow();
  // The controller must belong to this very window; one left over from an earlier window does not
  // count as a screen.
  const bool hasScreen = home && m_homeController && m_homeController->parent() == home;
  if (hasScreen && !m_sessionFacts->isInDevice()) {
    // The window of a session that was closed: the next session starts afresh.
    home->dismiss();
    // The old window lives on until control returns to the event loop, so its replacement is made
    // while it still exists.
    home->deleteLater();
    home = nullptr;
  }
  if (!home) home = new HomeWindow(m_registry.get());
  // A controller of a window dropped above is still around, parented to the old window. Comparing
  // parents catches that case as well as a missing controller.
  if (!m_homeController || m_homeController->parent() != home) {
    HomeServices services;
    services.dialogs = m_dialogs.get();
    services.toasts = m_toasts.get();
    services.scheduler = m_scheduler.get();
    services.events = m_events.get();
    services.windows = m_registry.get();
    services.settings = m_settings.get();
    services.session = m_sessionFacts.get();
    // Has to run before sessionServices(), which copies the account exits' pointer; on the first
    // home window it would otherwise be null.
    fillHomeExits(services);
    // The home screen's own ports live in its factory, after its screens.
    auto ports = std::make_shared<HomeScreenPorts>(home, m_registry.get(), m_toasts.get(), m_dialogs.get());
    ports->fill(services);
    SessionServices session = sessionServices(home);
    // Set afterwards because the check comes from this home window's ports, which
    // sessionServices() does not know.
    session.appCheck = ports->appCheck();
    // The session is captured by value and the ports by shared pointer, so the callback does not
    // depend on this method's locals. The factory takes its share of the ports before the kits
    // that use them are installed.
    m_homeController = new HomeController(home, services, [session, ports](HomeChildFactory &children) {
      children.keep(ports);
      installKits(children, session);
    });
  }
  home->bringToFront();
  // A refusal during sign-in may have found no lasting window to show on, so a pending notice is
  // shown here.
  flushSecretsNotice(home);
  return home;
}

// ---- The home window's child screens ------------------------------------------------

SessionServices ClientApp::sessionServices(HomeWindow *home) {
  SessionServices shell;
  shell.dialogs = m_dialogs.get();
  shell.toasts = m_toasts.get();
  shell.scheduler = m_scheduler.get();
  shell.executor = m_executor.get();
  shell.events = m_events.get();
  shell.registry = m_registry.get();
  shell.session = m_sessionFacts.get();
  shell.settings = m_settings.get();
  shell.viewers = m_media.get();
  shell.accountExits = m_accountExits.get();
  shell.browser = m_options.browser;
  shell.homeContainer = home->homeScreen()->childContainerView();
  // Adds the services of the device signed in at this moment to the shell's own. The bundle is
  // therefore tied to that session, and a new home screen needs a new one.
  SessionServices session = SessionServices::forFacade(shell, DRVNetworkManager::getNetworkManagerHandler());
  m_media->setSession(session);
  return session;
}

// The order follows what the kits need from each other: the spaces come first because four later
// kits build on them, the safe box gives its sheets to the settings, and the settings give their
// file services to the apps. The factory is handed to each of them and keeps the kits whose
// references are used below.
void ClientApp::installKits(HomeChildFactory &children, const SessionServices &services) {
  HomeSpaceKit &spaces = HomeSpaceKit::install(children, services);
  TransferListKit::install(children, services);
  SafeBoxKit &safeBox = SafeBoxKit::install(children, services, spaces);
  GroupSpaceKit::install(children, services, spaces);
  SettingsKit::Parts settingParts;
  settingParts.safeBoxSheets = &safeBox.settingSheets();
  SettingsKit &settings = SettingsKit::install(children, services, settingParts);
  AppsKit &apps = AppsKit::install(children, services, spaces, settings.fileServices().model);
  NoteBookKit &notes = NoteBookKit::install(children, services);
  // The binding window of the Baidu page comes from the web layer.
  BaiduKit::Parts baiduParts;
  // Passed in as a function so that the Baidu kit itself does not depend on the web layer.
  baiduParts.bindWindow = &makeBaiduBindWindow;
  BaiduKit &baidu = BaiduKit::install(children, services, spaces, baiduParts);
  // The notebook, the Baidu page, Samba and WebDAV are tools of the apps page.
  apps.tools().set(AppToolKind::Notebook, [&notes](QWidget *parent) {
    // A tool tab takes just the widget of the home-child entry; the entry's other members are
    // dropped.
    return AppToolScreen{qobject_cast<QWidget *>(notes.makeNoteBookScreen(parent).widget.data())};
  });
  apps.tools().set(AppToolKind::Baidu, [&baidu](QWidget *parent) {
    return AppToolScreen{qobject_cast<QWidget *>(baidu.makeBaiduSyncScreen(parent).widget.data())};
  });
  apps.tools().set(AppToolKind::Samba,
                   [&settings](QWidget *parent) { return settings.makeSambaScreen(parent); });
  apps.tools().set(AppToolKind::WebDAV,
                   [&settings](QWidget *parent) { return settings.makeWebDAVScreen(parent); });
}

IAccountExits *ClientApp::accountExits() const {
  return m_accountExits.get();
}

// Creates the exits and the safe-box transfers on the first call and reuses them for later home
// windows. The client owns them, so the pointers given to a window's services outlast that window.
void ClientApp::fillHomeExits(HomeServices &services) {
  if (!m_accountExits) {
    ShellAccountExits::Hooks hooks;
    hooks.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    hooks.deleteCookies = [] { WebSignOnSheet::deleteAllCookies(); };
    hooks.showSignInWindow = [this] { showSignInWindow(); };
    hooks.endSession = &ClientApp::endSession;
    m_accountExits = std::make_unique<ShellAccountExits>(m_registry.get(), std::move(hooks));
    m_safeBoxTransfers = std::make_unique<NetworkSafeBoxTransfers>(m_executor.get());
  }
  services.accountExits = m_accountExits.get();
  services.safeBoxTransfers = m_safeBoxTransfers.get();
}

void ClientApp::showSignInWindow() {
  m_signIn->showSignInWindow();
}

// Fills options from the environment. A value that fails its check is reported on standard error
// and the option keeps what it had, so a typing mistake does not stop the start. The options are
// moved into the client's constructor, so this has to be called before.
void ClientApp::Options::readEnvironment() {
  const auto ignored = [](const char *name, const char *why) {
    std::fprintf(stderr, "marvek-client: %s is not %s, ignored\n", name, why);
  };
  if (const QString address = qEnvironmentVariable("MARVEK_ACCOUNT_SERVER"); !address.isEmpty()) {
    const QUrl url(address, QUrl::StrictMode);
    // Takes a bare scheme and host, with a port if wanted. The path must be empty, so a trailing
    // slash is enough for the address to be refused.
    const bool usable = url.isValid() && !url.host().isEmpty() && url.path().isEmpty() &&
                        (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    if (usable)
      centerIP = address;
    else
      ignored("MARVEK_ACCOUNT_SERVER", "an http(s) address");
  }
  // Exactly "1" switches it off; "true" or "yes" change nothing.
  if (qEnvironmentVariable("MARVEK_NO_AUTOMATIC_SIGN_IN") == QLatin1String("1")) automaticSignIn = false;
  if (const QString config = qEnvironmentVariable("MARVEK_TUNNEL_CONFIG"); !config.isEmpty()) {
    if (QDir::isAbsolutePath(config))
      tunnelForProcess.configFile = config;
    else
      ignored("MARVEK_TUNNEL_CONFIG", "an absolute path");
  }
  if (const QString text = qEnvironmentVariable("MARVEK_TUNNEL_DEVICE_PORT"); !text.isEmpty()) {
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // toUInt() gives 0 with ok false for text such as "80a". 70000 parses but is out of range;
    // without the upper bound the cast would turn it into 4464.
    if (ok && port >= 1 && port <= 65535)
      tunnelForProcess.devicePort = static_cast<quint16>(port);
    else
      ignored("MARVEK_TUNNEL_DEVICE_PORT", "a port number");
  }
}
