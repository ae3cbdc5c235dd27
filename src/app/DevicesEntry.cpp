/*
 * Connects the connection roads and the device list to the shell, the tunnel links and the
 * session. The constructor replaces each optional port left null with a default, so later code
 * uses them unchecked. installSignInHooks and makeDeviceListWindow then hand out the same device,
 * host, account and tunnel objects, so the sign-in roads and the device list share one set of
 * services. A road calls back through ShellConnectionHost for the facade, the services and the
 * windows, and through WebSheetSide for the sheet it was started from. changeAccount takes a
 * session down in a fixed order and calls signOut last.
 */
#include "app/DevicesEntry.h"

#include "app/LogindPowerEvents.h"
#include "app/SignInFlow.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/SessionGeneration.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/system/FilePermissionRefresh.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/TransferQueueFactory.h"
#include "network/Manager/transfer/UploadQueue.h"
#include "network/Manager/transfer/download/ResumableDownLoadTool.h"
#include "network/PPT/TunnelEngineConfig.h"
#include "network/lan/UdpScanDeviceTask.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/devices/EngineTunnelLinks.h"
#include "ui/model/devices/NetworkDeviceBinding.h"
#include "ui/model/devices/NetworkDeviceConnection.h"
#include "ui/model/devices/NetworkDeviceListAccount.h"
#include "ui/model/devices/SignOnConnections.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/model/signin/WebSignOnViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/devices/DeviceListController.h"
#include "ui/widgets/signin/web/WebSignOnSheet.h"
#include "utils/PathUtils.h"

#include <QPointer>
#include <QPushButton>

namespace {

// Empties the four transfer queues of the current facade, if any.
void clearQueues() {
  // The local shared pointer keeps the facade alive through all four calls, and each queue is
  // tested by itself because one may be absent while the others exist.
  if (const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler()) {
    if (auto q = facade->uploadHandler()) q->clearList();
    if (auto q = facade->downloadHandler()) q->clearList();
    if (auto q = facade->safeboxUploadHandler()) q->clearList();
    if (auto q = facade->safeboxDownloadHandler()) q->clearList();
  }
}

// The shell's side of a connection road.
class ShellConnectionHost : public IConnectionHost {
 public:
  ShellConnectionHost(WindowRegistryCore &registry, std::function<void()> openHome,
                      std::function<void()> leaving)
      : m_registry(&registry), m_openHome(std::move(openHome)), m_leaving(std::move(leaving)) {}

  void renewFacade() override {
    // The old queues must be emptied first: clearQueues looks up the current facade, so after the
    // next call it would reach the new one and leave the old tasks in place.
    clearQueues();
    DRVNetworkManager::createNetworkManagerHandler();
  }
  void startServices() override {
    ResumableDownLoadTool::sharedTool();
    // The facade is looked up here, not kept from renewFacade, so the tasks start on whichever one
    // is current now. Without a facade only this start is skipped; the push handler is still made.
    if (const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler())
      facade->startTask();
    DRVMessagePushManager::createMessagePushHandler();
  }
  void closeAllOtherWindows() override {
    if (m_leaving) m_leaving();
    if (m_registry) m_registry->closeAllOtherWindows();
  }
  void refreshPermissions(std::function<void()> done) override {
    // The numbers and the optional text of the answer are dropped, so done runs in the same way
    // whatever the refresh reports.
    FilePermissionRefresh::doRefreshFPermWithCompletion(
        [done = std::move(done)](qint64, qint64, qint64, std::optional<QString>) {
          if (done) done();
        });
  }
  void openHomeWindow() override {
    if (m_openHome) m_openHome();
  }

 private:
  // Roads hold this host through a shared pointer and can keep it longer than the entry does,
  // hence a guarded pointer that reads as null once the registry is destroyed.
  QPointer<WindowRegistryCore> m_registry;
  std::function<void()> m_openHome;
  std::function<void()> m_leaving;
};

// The web sign-on sheet as a road sees it.
class WebSheetSide : public ISignOnSheetSide {
 public:
  WebSheetSide(WebSignOnSheet *sheet, WindowRegistryCore &registry, std::function<void()> success)
      : m_sheet(sheet), m_registry(&registry), m_success(std::move(success)) {}

  QObject *background() const override { return m_sheet ? m_sheet->loginBgView : nullptr; }
  void closeSheet() override {
    if (m_sheet) m_sheet->close();
  }
  void enableLogin() override {
    if (m_sheet) m_sheet->loginBtn->setEnabled(true);
  }
  void showSignOnPage() override {
    if (!m_sheet) return;
    // The model is found by searching the sheet's children; a sheet without one leaves the page as
    // it is.
    if (auto *model = m_sheet->findChild<WebSignOnViewModel *>()) model->doLoginAction();
  }
  void showDeviceList() override {
    // The order matters: the windows go first, then the sheet, then success runs, and only then is
    // getIsEnterDev read. Whatever success changes in that flag therefore decides whether the
    // device list is shown.
    if (m_registry) m_registry->closeAllOtherWindowWithWindow(WindowRegistryCore::Keep::Nothing);
    closeSheet();
    if (m_success) m_success();
    if (m_registry && !DRVGlobalInfo::getIsEnterDev()) m_registry->showDeviceList();
  }

 private:
  // The user can close the sheet while a road is still waiting for an answer, so each use tests
  // this pointer first.
  QPointer<WebSignOnSheet> m_sheet;
  QPointer<WindowRegistryCore> m_registry;
  std::function<void()> m_success;
};

// Links that always fail: the engine is not built in.
class AbsentTunnelLinks : public ITunnelLinks {
 public:
  void start(std::function<void(bool)> done) override {
    if (done) done(false);
  }
  void peerInfo(const QString &) override {}
  // An empty address is the failure answer. It is given before the call returns, which is why the
  // linkTunnel hook puts its own answer off to a later turn.
  void linkFresh(const QString &, std::function<void(const QString &)> done) override { done(QString()); }
  void linkAt(const QString &, const QString &, std::function<void(const QString &)> done) override {
    done(QString());
  }
};

}  // namespace

// m_host is built from m_shell, since the parameter has been moved from by then, so m_shell must
// stay declared ahead of m_host. Null shared services get the network defaults, and a null tunnel,
// such as engineLinks returns for an incomplete table, becomes AbsentTunnelLinks. The body does
// the same for the raw pointers of the shell: a port passed in is only borrowed, while one made
// here is owned by its m_own member, and m_shell points to it either way.
DevicesEntry::DevicesEntry(Shell shell, std::shared_ptr<ITunnelLinks> tunnel,
                           std::shared_ptr<IDeviceConnection> device,
                           std::shared_ptr<IDeviceListAccount> account,
                           std::shared_ptr<IDeviceBinding> binding)
    : m_shell(std::move(shell)),
      m_tunnel(tunnel ? std::move(tunnel) : std::make_shared<AbsentTunnelLinks>()),
      m_device(device ? std::move(device) : std::make_shared<NetworkDeviceConnection>()),
      m_account(account ? std::move(account) : std::make_shared<NetworkDeviceListAccount>()),
      m_host(std::make_shared<ShellConnectionHost>(m_shell.registry, m_shell.openHome, m_shell.leaving)),
      m_binding(binding ? std::move(binding) : std::make_shared<NetworkDeviceBinding>()) {
  if (!m_shell.discovery) {
    m_ownDiscovery = std::make_unique<UdpScanDeviceTask>();
    m_shell.discovery = m_ownDiscovery.get();
  }
  if (!m_shell.power) {
    m_ownPower = std::make_unique<LogindPowerEvents>();
    m_shell.power = m_ownPower.get();
  }
  if (!m_shell.session) {
    m_ownSession = std::make_unique<NetworkSessionFacts>();
    m_shell.session = m_ownSession.get();
  }
  if (!m_shell.settings) {
    m_ownSettings = std::make_unique<StoredSettings>();
    m_shell.settings = m_ownSettings.get();
  }
}

DevicesEntry::~DevicesEntry() = default;

QString DevicesEntry::tunnelHome() {
  // Both the path given to the engine and the folder the configuration is written to start from
  // this value, so the two agree as long as both keep calling it.
  return PathUtils::applicationDataPath() + QStringLiteral("/tunnel");
}

std::shared_ptr<ITunnelLinks> DevicesEntry::engineLinks(const TunnelEngineApi &api, ISessionFacts *session,
                                                        const TunnelForProcess &forProcess) {
  if (!api.isComplete()) return nullptr;
  EngineTunnelLinks::Options o;
  o.session = session;
  o.glue.api = api;
  o.glue.configPath = tunnelHome() + QLatin1Char('/') + QLatin1String(TunnelEngineConfig::kFileName);
  // Port 8080, for example, gives the loopback address followed by :8080; port 0 leaves the field
  // at its default.
  if (forProcess.devicePort != 0)
    o.glue.deviceAddress = QStringLiteral("127.0.0.1:%1").arg(forProcess.devicePort);
  // Made again before each start, on the links' worker, from the settings
  // of that moment.
  o.glue.configFile = [configFile = forProcess.configFile] {
    // A file named for this process wins over the stored setting. The setting is read at each
    // call, so a changed value counts from the next start on.
    QString source = configFile;
    if (source.isEmpty()) source = DRVUserDefault::value(QStringLiteral("tunnelConfigPath")).toString();
    const TunnelEngineConfig::Result made = TunnelEngineConfig::write(tunnelHome(), source);
    // An error is only logged here; the path is returned as write left it, and the caller has to
    // judge it.
    if (!made.error.isEmpty()) DRVLOG("tunnel configuration: %s", qUtf8Printable(made.error));
    return made.path;
  };
  return std::make_shared<EngineTunnelLinks>(std::move(o));
}

void DevicesEntry::installSignInHooks(SignInFlow &flow) {
  // Builds a fresh bundle for each road, so a road sees the members as they are when it starts.
  // The lambda holds this, and the hooks keep a copy of it, so the entry must outlive any use of
  // the hooks.
  const auto services = [this] {
    SignOnConnectionServices s;
    s.device = m_device;
    s.host = m_host;
    s.tunnel = m_tunnel;
    s.account = m_account;
    s.toasts = &m_shell.toasts;
    s.scheduler = &m_shell.scheduler;
    s.session = m_shell.session;
    s.settings = m_shell.settings;
    return s;
  };
  WindowRegistryCore *registry = &m_shell.registry;
  flow.hooks().connectAfterQrSignIn = [services, registry](WebSignOnSheet *sheet, const QJsonValue &devices,
                                                           const QString &message,
                                                           std::function<void()> success) {
    if (!sheet) return;
    // success goes both to the sheet's side, which calls it when the device list is shown, and to
    // the road itself.
    auto *road = new QrDeviceConnection(services(), std::make_unique<WebSheetSide>(sheet, *registry, success),
                                        success, sheet);
    road->connectLastDevice(devices, message);
  };
  flow.hooks().resumeTunnelSession = [services, registry](WebSignOnSheet *sheet, const UserInfo &record,
                                                          std::function<void()> success) {
    if (!sheet) return;
    auto *road = new StoredTunnelResume(services(), std::make_unique<WebSheetSide>(sheet, *registry, success),
                                        success, sheet);
    road->start(record);
  };
  // The answer always comes on a later turn, also when the links answer at once.
  flow.hooks().linkTunnel = [tunnel = m_tunnel, scheduler = &m_shell.scheduler](
                                const QString &sid, std::function<void(const QString &)> done) {
    // The lambda holds its own share of the links, so they stay alive as long as the hook does,
    // even apart from the entry. The address is copied into the scheduled call because the
    // reference may not last until then.
    tunnel->linkFresh(sid, [scheduler, done = std::move(done)](const QString &address) {
      scheduler->after(0, nullptr, [done, address] { done(address); });
    });
  };
}

QObject *DevicesEntry::makeDeviceListWindow() {
  // No transfer of a previous device connection survives into the device list.
  if (const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler()) {
    if (auto q = facade->uploadHandler()) q->clean();
    if (auto q = facade->downloadHandler()) q->clean();
  }
  DeviceListServices s;
  s.account = m_account;
  s.tunnel = m_tunnel;
  s.cache = &m_cache;
  s.device = m_device;
  s.host = m_host;
  s.toasts = &m_shell.toasts;
  s.dialogs = &m_shell.dialogs;
  s.scheduler = &m_shell.scheduler;
  s.registry = &m_shell.registry;
  s.discovery = m_shell.discovery;
  s.binding = m_binding;
  s.power = m_shell.power;
  // The window calls back into this entry, which therefore has to outlive it.
  s.changeAccount = [this](QWidget *window) { changeAccount(window); };
  s.session = m_shell.session;
  s.settings = m_shell.settings;
  // The leading colons pick the free function; without them the name would find this member, which
  // takes no arguments.
  return ::makeDeviceListWindow(s);
}

void DevicesEntry::changeAccount(QWidget *window) {
  // The session ends before anything of it is cleared: a reply still on its
  // way must find it ended, not half cleared.
  SessionGeneration::end();
  WebSignOnSheet::deleteAllCookies();
  DRVUserDefault::setIsAutoLogin(false);
  // The next account must not find this one's credentials in the keychain.
  DRVUserDefault::clearLastUserSecrets();
  SessionGeneration::forgetSecrets();
  // The windows close before the queues are emptied. window is the one the change was asked from
  // and may be null, in which case only the registry's closing applies.
  m_shell.registry.closeAllOtherWindows();
  if (window) window->close();
  clearQueues();
  // Last, because it brings up the sign-in window, which the closing of windows above must not
  // meet.
  if (m_shell.signOut) m_shell.signOut();
}
