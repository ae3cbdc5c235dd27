#pragma once
// The apps mode's kit: the tools page (the home window's AppList child, with
// the tools list, the tool tabs, the Xunlei road and the local-mode page)
// and the side bar's services grid (the ThirdServerList child), with the
// adapters behind them. The tools page makes its tool screens through the
// kit's maker table: here the offline-download folder and the app-download
// folder (over the spaces' kit) and the local-mode page, whose password row
// opens the LAN access account sheet over the file-service services the
// composition root hands in. Another area adds its tool with one row, before
// the page is first shown:
//
//   apps.tools().set(AppToolKind::Notebook, [](QWidget *parent) { ... });
//
// Ownership: the factory keeps the kit until every screen it made is gone.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/apps/NetworkAppsServices.h"
#include "ui/model/settings/services/FileServicePorts.h"
#include "ui/widgets/apps/AppListTipsScreen.h"
#include "ui/widgets/share/DesktopClipboard.h"
#include "ui/widgets/space/SpaceScreens.h"

#include <memory>

class HomeChildFactory;
class HomeSpaceKit;

class AppsKit {
 public:
  // files: what the LAN access account sheet is made with (the settings
  // kit's file services).
  static AppsKit &install(HomeChildFactory &factory, const SessionServices &services, HomeSpaceKit &spaces,
                          const FileServiceServices &files);

  AppsKit(const SessionServices &services, HomeSpaceKit &spaces, const FileServiceServices &files);

  // The tools page's screens by kind.
  AppToolMakers &tools() { return m_tools; }

 private:
  AppListTipsScreen::Services pageServices();
  AppToolScreen makeLocalMode(QWidget *parent);

  SessionServices m_services;
  FileServiceServices m_files;
  NetworkXunleiService m_xunlei;
  NetworkLocalModeService m_localMode;
  NetworkDeviceModelFacts m_model;
  DeviceAppCheckGate m_gate;
  DesktopUrlOpener m_browser;
  DesktopClipboard m_clipboard;
  AppToolMakers m_tools;
};
