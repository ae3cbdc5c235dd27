/*
 * Builds the settings screens and the service bundles they take. install gives the child factory a
 * maker for each screen, and a maker asks the kit for its bundle when it runs, not when it is
 * installed. The bundles mix the session's ports with adapters held as members here and carry
 * plain pointers to those members, so a screen must not outlive the kit. The shortcut and the menu
 * event both lead to openSettingsWindow, which fills a separate window on first use.
 */
#include "app/SettingsKit.h"

#include "app/CrashCatcher.h"
#include "ui/model/AppEvents.h"
#include "ui/model/settings/services/SambaMainViewModel.h"
#include "ui/model/settings/services/WebDAVListViewModel.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/settings/DeviceSettingScreens.h"
#include "ui/widgets/settings/EnergySettingScreens.h"
#include "ui/widgets/settings/FileServiceScreens.h"
#include "ui/widgets/settings/NetworkSettingScreens.h"
#include "ui/widgets/settings/SettingAppAndSysScreen.h"
#include "ui/widgets/settings/SettingAppAndSysWindow.h"
#include "ui/widgets/settings/SettingLeftBar.h"
#include "ui/widgets/settings/SettingScreens.h"
#include "ui/widgets/settings/StorageSettingScreens.h"
#include "ui/widgets/settings/UserSettingScreens.h"
#include "ui/widgets/settings/VersionSettingScreens.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

SettingsKit &SettingsKit::install(HomeChildFactory &factory, const SessionServices &services, Parts parts) {
  // The factory owns the kit on the heap, so its address stays fixed and the makers below can hold
  // it by reference.
  SettingsKit &kit = factory.keep(std::make_unique<SettingsKit>(services, parts));
  factory.setMaker(HomeChild::SettingLeftBar, &SettingLeftBar::make);
  factory.setMaker(HomeChild::SettingDetail, [&kit](QWidget *parent) {
    return HomeChildEntry{
        new SettingDetailScreen(std::make_unique<SettingDetailViewModel>(kit.detailServices()), parent)};
  });
  factory.setMaker(HomeChild::TransDetail, [&kit](QWidget *parent) {
    return HomeChildEntry{
        new SettingTransScreen(std::make_unique<SettingTransViewModel>(kit.transServices()), parent)};
  });
  factory.setMaker(HomeChild::DeviceSetting, [&kit](QWidget *parent) {
    const DeviceManagerServices device = kit.deviceServices();
    return HomeChildEntry{new QZSettingDeviceManagerPage(
        std::make_unique<QZSettingDeviceDetailModel>(device),
        std::make_unique<QZSettingDeviceRunStateModel>(
            QZSettingDeviceRunStateModel::Services{device.device, device.scheduler}),
        parent)};
  });
  factory.setMaker(HomeChild::EnergySetting, [&kit](QWidget *parent) {
    return HomeChildEntry{
        new EnergySettingPage(std::make_unique<EnergySettingViewModel>(kit.energyServices()), parent)};
  });
  factory.setMaker(HomeChild::MemorySetting, [&kit](QWidget *parent) {
    const StorageServices storage = kit.storageServices();
    return HomeChildEntry{
        new QZMemorySettingPage(std::make_unique<QZMemorySettingViewModel>(storage), storage, parent)};
  });
  factory.setMaker(HomeChild::NetworkSetting, [&kit](QWidget *parent) {
    return HomeChildEntry{
        new SettingNetworkPage(std::make_unique<SettingNetworkViewModel>(kit.wireServices()), parent)};
  });
  factory.setMaker(HomeChild::VersionSetting, [&kit](QWidget *parent) {
    const VersionServices version = kit.versionServices();
    return HomeChildEntry{new SettingVersionUpdatePage(std::make_unique<SettingVersionUpdateModel>(version),
                                                       version, kit.registry(), parent)};
  });
  // The settings window's shortcut, on the home window.
  if (auto *home = qobject_cast<QWidget *>(services.homeContainer.data()); home && home->window()) {
    kit.m_shortcut = new QShortcut(settingsWindowKeys(), home->window());
    kit.m_shortcut->setContext(Qt::WindowShortcut);
    // The shortcut is its own context object, so the connection and its reference to the kit end
    // when the destructor deletes it.
    QObject::connect(kit.m_shortcut, &QShortcut::activated, kit.m_shortcut,
                     [&kit] { kit.openSettingsWindow(); });
  }
  // The account menu's entry to the same window.
  if (services.events)
    QObject::connect(services.events, &AppEvents::openSettingsWindow, kit.m_menuEntry.get(),
                     [&kit] { kit.openSettingsWindow(); });
  factory.setMaker(HomeChild::UserSetting, [&kit](QWidget *parent) {
    const UserSettingsServices users = kit.userServices();
    return HomeChildEntry{
        new SettingUserListPage(users, std::make_unique<SettingUserListViewModel>(users), parent)};
  });
  factory.setMaker(HomeChild::SafeSetting, [&kit](QWidget *parent) {
    const FileServiceScreenServices files = kit.fileServices();
    return HomeChildEntry{
        new SettingSafePage(files, std::make_unique<SettingSafeViewModel>(files.model), parent)};
  });
  return kit;
}

SettingsKit::SettingsKit(const SessionServices &services, Parts parts)
    : m_services(services),
      m_cacheFiles(CrashCatcher::logFilePath()),
      m_device(services.system),
      m_energy(services.system),
      m_storage(services.system),
      m_wire(services.system),
      m_users(services.system, services.executor),
      m_files(services.system, services.others),
      m_parts(parts),
      m_safeBox(services.others),
      m_safeBoxTransfers(services.safeBoxUploads, services.safeBoxDownloads, services.executor) {
  // These four defaults are settled once, so m_parts can then be read directly for them. energy,
  // files and wire stay null when not given and get their default where their bundle is built, so
  // new code that reads one of them needs the same check. safeBoxSheets has no default and may
  // stay null.
  if (!m_parts.folders) m_parts.folders = &m_folderDialog;
  if (!m_parts.cache) m_parts.cache = &m_cacheFiles;
  if (!m_parts.account) m_parts.account = &m_account;
  if (!m_parts.events) m_parts.events = &m_events;
  // Made in the body, not in the initialiser list, because deviceServices copies m_parts.account
  // and m_parts.cache, which could still be null before the lines above.
  m_userExits = std::make_unique<DeviceExitFlows>(deviceServices());
}

// The bundles are filled by position, so the values must follow the field order of the struct; a
// field added in the middle there shifts the rest.
SettingTransServices SettingsKit::transServices() const {
  return {m_services.settings, m_parts.folders, m_services.dialogs};
}

SettingDetailServices SettingsKit::detailServices() const {
  return {m_services.settings, m_parts.cache, m_services.toasts};
}

DeviceManagerServices SettingsKit::deviceServices() {
  return {m_services.session,      &m_device,         m_parts.account,
          m_services.dialogs,      m_services.toasts, m_services.scheduler,
          m_services.accountExits, m_parts.cache};
}

VersionServices SettingsKit::versionServices() {
  return {m_services.session,
          m_services.settings,
          &m_device,
          m_parts.account,
          m_parts.events,
          m_services.dialogs,
          m_services.toasts,
          m_services.scheduler,
          m_services.accountExits,
          QCoreApplication::applicationVersion()};
}

EnergyServices SettingsKit::energyServices() {
  return {m_services.session, m_parts.energy ? m_parts.energy : &m_energy, m_services.dialogs,
          m_services.toasts};
}

// m_userExits is the one object also given to the settings window by windowServices, so both
// places leave a device through the same flows. The kit keeps ownership.
UserSettingsServices SettingsKit::userServices() {
  return {m_services.session, &m_users,          &m_members,           &m_userAccounts,
          m_services.dialogs, m_services.toasts, m_services.scheduler, m_userExits.get()};
}

// The inner braces make the model part, which the view models take alone; the pages take the whole
// bundle.
FileServiceScreenServices SettingsKit::fileServices() {
  return {
      {m_services.session, m_parts.files ? m_parts.files : &m_files, m_services.toasts, m_services.scheduler},
      m_services.dialogs,
      m_parts.safeBoxSheets};
}

AppToolScreen SettingsKit::makeSambaScreen(QWidget *parent) {
  const FileServiceScreenServices files = fileServices();
  auto model = std::make_unique<SambaMainViewModel>(files.model);
  // Taken before the move below, which leaves model empty. It is guarded so that the returned
  // callback does nothing once the model is gone.
  QPointer<SambaMainViewModel> samba = model.get();
  auto *page = new FileServiceListPage(files, std::move(model), parent);
  samba->load();
  return AppToolScreen{page, [samba] {
                         if (samba) samba->getSambaStat();
                       }};
}

AppToolScreen SettingsKit::makeWebDAVScreen(QWidget *parent) {
  const FileServiceScreenServices files = fileServices();
  auto model = std::make_unique<WebDAVListViewModel>(files.model);
  QPointer<WebDAVListViewModel> web = model.get();
  auto *page = new FileServiceListPage(files, std::move(model), parent);
  web->load();
  return AppToolScreen{page, [web] {
                         if (web) web->getWebDAVStat();
                       }};
}

StorageServices SettingsKit::storageServices() {
  // Read on each call, and settings is used here directly, so it must not be null. The path added
  // below starts with a slash, so a configured host should not end with one.
  const QString host = m_services.settings->deploymentText(kRaidHelpHostKey, kRaidHelpHostDefault);
  return {m_services.session,   &m_storage,
          m_services.dialogs,   m_services.toasts,
          m_services.scheduler, m_services.accountExits,
          &m_browser,           host + QStringLiteral("/p7/help_raid.html")};
}

WireServices SettingsKit::wireServices() {
  return {m_parts.wire ? m_parts.wire : &m_wire, m_services.toasts, m_services.scheduler};
}

SettingsKit::~SettingsKit() {
  // The shortcut belongs to the home window, which can outlive the kit; left there, its keys would
  // call openSettingsWindow on a destroyed kit. If the window has deleted it already, the pointer
  // is null and nothing happens.
  delete m_shortcut.data();
}

QKeySequence SettingsKit::settingsWindowKeys() {
  return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}

// wireServices is called rather than m_wire named, so a replacement from Parts reaches the window
// too.
SettingAppAndSysServices SettingsKit::windowServices() {
  return {m_services.session, m_services.settings,
          m_parts.cache,      &m_clipboard,
          m_services.dialogs, m_services.toasts,
          &m_members,         &m_userAccounts,
          m_userExits.get(),  {&m_safeBox, &m_safeBoxTransfers, m_services.dialogs, m_services.toasts},
          wireServices()};
}

void SettingsKit::openSettingsWindow() {
  if (!m_services.registry) return;
  SettingAppAndSysWindow *window = SettingAppAndSysWindow::open(*m_services.registry);
  if (!window) return;
  // The screen is looked up by type, so a window that already has one keeps it, and only a window
  // without one gets a new view model.
  auto *screen = window->contentArea()->findChild<SettingAppAndSysScreen *>();
  if (!screen) {
    screen = new SettingAppAndSysScreen(std::make_unique<SettingAppAndSysViewModel>(windowServices()),
                                        m_services.registry, window->contentArea());
    // Made only with the screen, since Qt does not accept a second layout on a widget that has
    // one.
    auto *layout = new QVBoxLayout(window->contentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
  }
  screen->appear();
}
