#pragma once
// The settings area's kit: the section list of the settings mode and the
// settings pages, with the ports behind them: the settings store, the folder
// dialog, the client's cache files, the sheets and toasts, and the one
// leave-device routine (SessionServices::accountExits) for the pages that end
// a device session. install gives the home window's child factory a maker
// per screen built so far: the section list ("SettingLeftBar"), the client
// settings ("SettingDetail"), the transfer settings ("TransDetail"), the
// device manager ("DeviceSetting"), the energy page ("EnergySetting"), the
// storage page ("QZMemorySettingViewController"), the network address page
// ("SettingNetworkViewController"), the version page
// ("VersionSetting"), the device users ("SettingUserListVC") and the security
// page ("安全设置"); and the home window's shortcut Ctrl+, and the account
// menu's "设置" (AppEvents::openSettingsWindow), which open the separate
// settings window (SettingAppAndSysWindow) or bring it forward.
// makeSambaScreen and makeWebDAVScreen make the Samba and WebDAV pages for the
// apps page's tools.
//
// A later page adds its adapter as a member here, a maker line in install
// and nothing else; see src/ui/model/settings/README.md.
//
// Ownership: the factory keeps the kit until every screen it made is gone.
//
// Threading: GUI thread.

#include "app/ClientCacheFiles.h"
#include "app/SessionServices.h"
#include "ui/model/safebox/NetworkSafeBoxServices.h"
#include "ui/model/settings/SettingsPorts.h"
#include "ui/model/settings/device/DeviceExitFlows.h"
#include "ui/model/settings/device/NetworkDeviceSettings.h"
#include "ui/model/settings/energy/NetworkEnergyDevice.h"
#include "ui/model/settings/network/NetworkWireDevice.h"
#include "ui/model/settings/services/NetworkFileServices.h"
#include "ui/model/settings/storage/NetworkStorageDevice.h"
#include "ui/model/settings/users/NetworkUserSettings.h"
#include "ui/model/settings/window/SettingAppAndSysViewModel.h"
#include "ui/model/share/NetworkShareService.h"
#include "ui/widgets/apps/AppListTipsScreen.h"
#include "ui/widgets/settings/FileDialogFolderChooser.h"
#include "ui/widgets/settings/FileServiceScreens.h"
#include "ui/widgets/share/DesktopClipboard.h"
#include "ui/widgets/space/SpaceScreens.h"

#include <QKeySequence>
#include <QPointer>

#include <memory>

class HomeChildFactory;
class QShortcut;

// What the settings kit would otherwise make itself (tests give fakes); each
// outlives the kit.
struct SettingsKitParts {
  IFolderChooser *folders = nullptr;    // null: the folder dialog
  IClientCache *cache = nullptr;        // null: the client's own files
  IDeviceAccount *account = nullptr;    // null: the account-server client
  IUpgradeEvents *events = nullptr;     // null: the device's event stream
  IEnergyDevice *energy = nullptr;      // null: the system manager
  IFileServiceDevice *files = nullptr;  // null: the system and others managers
  IWireDevice *wire = nullptr;          // null: the system manager and the login client
  // The safe box's sheets of the security page (SafeBoxKit's entry); null:
  // its safe-box rows open nothing.
  SafeBoxSettingSheets *safeBoxSheets = nullptr;
};

class QWidget;

class SettingsKit {
 public:
  using Parts = SettingsKitParts;

  // Answers the kit (the apps page takes its Samba and WebDAV tools from it).
  static SettingsKit &install(HomeChildFactory &factory, const SessionServices &services, Parts parts = {});

  SettingsKit(const SessionServices &services, Parts parts);
  ~SettingsKit();

  // The keys of the shortcut (QKeySequence::Preferences has none on Linux).
  static QKeySequence settingsWindowKeys();
  // Opens the settings window over the home window, or brings it forward.
  void openSettingsWindow();

  SettingTransServices transServices() const;
  SettingDetailServices detailServices() const;
  DeviceManagerServices deviceServices();
  VersionServices versionServices();
  EnergyServices energyServices();
  StorageServices storageServices();
  // The wired interfaces page, the bond dialog and the address page.
  WireServices wireServices();
  // The deployment setting of the RAID help page's host.
  static inline const QString kRaidHelpHostKey = QStringLiteral("raidHelpHost");
  static inline const QString kRaidHelpHostDefault = QStringLiteral("https://docs.example.com");
  UserSettingsServices userServices();
  FileServiceScreenServices fileServices();
  // The Samba and WebDAV pages as tools of the apps page: each reads its
  // service state again whenever its tab is selected (getSambaStat,
  // getWebDAVStat).
  AppToolScreen makeSambaScreen(QWidget *parent);
  AppToolScreen makeWebDAVScreen(QWidget *parent);
  SettingAppAndSysServices windowServices();
  WindowRegistryCore *registry() const { return m_services.registry; }

 private:
  SessionServices m_services;
  FileDialogFolderChooser m_folderDialog;
  ClientCacheFiles m_cacheFiles;
  NetworkDeviceSystem m_device;
  NetworkEnergyDevice m_energy;
  NetworkStorageDevice m_storage;
  NetworkWireDevice m_wire;
  DesktopUrlOpener m_browser;
  NetworkDeviceAccount m_account;
  NetworkUpgradeEvents m_events;
  NetworkDeviceUsers m_users;
  NetworkUserAccounts m_userAccounts;
  NetworkAccountUsers m_members;
  NetworkFileServices m_files;
  Parts m_parts;
  std::unique_ptr<DeviceExitFlows> m_userExits;  // the users page's and the settings window's exits
  DesktopClipboard m_clipboard;
  NetworkSafeBoxService m_safeBox;
  NetworkSafeBoxTransfers m_safeBoxTransfers;
  QPointer<QShortcut> m_shortcut;
  // The account menu's entry: its connection to AppEvents lives as long as the kit.
  std::unique_ptr<QObject> m_menuEntry = std::make_unique<QObject>();
};
