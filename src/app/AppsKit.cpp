/*
 * Hooks the tools page and the side bar's services grid into the home window's child factory and
 * supplies what their screens run on. install() hands the kit to the factory and sets a maker for
 * both children; the constructor fills the tool table that the tools page receives by reference.
 * The screens get plain pointers to the kit's adapters and to the session's services, so the kit
 * has to outlive them.
 */
#include "app/AppsKit.h"

#include "app/HomeSpaceKit.h"
#include "ui/widgets/apps/LocalModeListScreen.h"
#include "ui/widgets/apps/ThirdServerListScreen.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/settings/FileServiceScreens.h"

AppsKit &AppsKit::install(HomeChildFactory &factory, const SessionServices &services, HomeSpaceKit &spaces,
                          const FileServiceServices &files) {
  // The makers below capture this reference, so the kit must be in the factory's keeping before
  // they are set.
  AppsKit &kit = factory.keep(std::make_unique<AppsKit>(services, spaces, files));
  factory.setMaker(HomeChild::AppList, [&kit](QWidget *parent) {
    auto *page = new AppListTipsScreen(kit.pageServices(), kit.m_tools, parent);
    page->setObjectName(HomeChildNames::className(HomeChild::AppList));
    return HomeChildEntry{page};
  });
  factory.setMaker(HomeChild::ThirdServerList, [&kit](QWidget *parent) {
    auto *grid = new ThirdServerListScreen(
        std::make_unique<ThirdServerListViewModel>(
            ThirdServerListViewModel::Services{kit.m_services.session, &kit.m_model, &kit.m_gate}),
        parent);
    HomeChildEntry entry{grid};
    entry.services = grid;
    return entry;
  });
  return kit;
}

AppsKit::AppsKit(const SessionServices &services, HomeSpaceKit &spaces, const FileServiceServices &files)
    : m_services(services),
      m_files(files),
      m_xunlei(services.others),
      m_localMode(services.system),
      m_gate(services.appCheck) {
  // spaces is captured by reference and used when the tab is opened. A screen that is gone or is
  // no widget comes out of the cast as null.
  m_tools.set(AppToolKind::Offline, [&spaces](QWidget *parent) {
    return AppToolScreen{qobject_cast<QWidget *>(spaces.makeOffline(parent).widget.data())};
  });
  m_tools.set(AppToolKind::AppDownload, [&spaces](QWidget *parent) {
    return AppToolScreen{qobject_cast<QWidget *>(spaces.makeOWDownload(parent).widget.data())};
  });
  m_tools.set(AppToolKind::LocalMode, [this](QWidget *parent) { return makeLocalMode(parent); });
}

AppListTipsScreen::Services AppsKit::pageServices() {
  AppListTipsScreen::Services services;
  // The kit's own opener stands in when the session brings none, so the page gets a non-null
  // browser.
  IUrlOpener *browser = m_services.browser ? m_services.browser : &m_browser;
  services.page = {m_services.session, m_services.toasts, m_services.dialogs, &m_gate,
                   &m_xunlei,          browser,           &m_clipboard};
  services.list = {m_services.session, m_services.toasts, &m_gate};
  return services;
}

AppToolScreen AppsKit::makeLocalMode(QWidget *parent) {
  LocalModeListViewModel::Services services;
  services.session = m_services.session;
  services.service = &m_localMode;
  services.toasts = m_services.toasts;
  services.dialogs = m_services.dialogs;
  // "修改访问密码" opens the LAN access account sheet on the page's window.
  auto where = std::make_shared<QPointer<QWidget>>();
  // The services are needed to build the screen, yet the sheet needs the screen's window. The
  // shared pointer is empty here and filled below; it turns null with the screen, and the row then
  // does nothing.
  services.lanAccountSheet = [files = m_files, where] {
    if (files.device && *where) SafeLANSettingView::open(files, where->data());
  };
  auto *screen =
      new LocalModeListScreen(std::make_unique<LocalModeListViewModel>(std::move(services)), parent);
  *where = screen;
  return {screen, [page = QPointer<LocalModeListScreen>(screen)] {
            if (page) page->readAgain();
          }};
}
