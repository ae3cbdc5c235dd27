/*
 * Builds the Baidu page on top of the spaces' kit and opens the two Baidu task-list windows, with
 * one request object behind them all. The page's model, commands and actions need each other
 * before they exist, so they meet through shared guarded pointers that are filled as the parts are
 * made. The task windows are remembered here, because the destructor has to remove them before the
 * request object goes.
 */
#include "app/BaiduKit.h"

#include "app/HomeSpaceKit.h"
#include "common/DRVUserDefault.h"
#include "network/server/BaiduSettings.h"
#include "ui/model/commands/FileCommands.h"
#include "ui/model/commands/ServiceActions.h"
#include "ui/model/home/AccountExits.h"
#include "ui/widgets/baidu/BaiduSyncScreen.h"
#include "ui/widgets/baidu/BaiduTaskListWindows.h"
#include "ui/widgets/home/HomeChildFactory.h"

#include <QCoreApplication>
#include <QTimer>

BaiduKit &BaiduKit::install(HomeChildFactory &factory, const SessionServices &services, HomeSpaceKit &spaces,
                            const Parts &parts) {
  BaiduKit &kit = factory.keep(std::make_unique<BaiduKit>(services, spaces, parts));
  factory.setMaker(HomeChild::Baidu, [&kit](QWidget *parent) {
    HomeChildEntry entry = kit.makeBaiduSyncScreen(parent);
    if (entry.widget) entry.widget->setObjectName(HomeChildNames::className(HomeChild::Baidu));
    return entry;
  });
  return kit;
}

BaiduKit::BaiduKit(const SessionServices &services, HomeSpaceKit &spaces, const Parts &parts)
    : m_services(services), m_spaces(spaces), m_requests(services.others) {
  // m_requests is declared before m_bindWindow, so it is built first and destroyed last, and the
  // pointer given here stays good for the opener's whole life.
  if (parts.bindWindow) m_bindWindow = parts.bindWindow(services, &m_requests);
}

BaiduKit::~BaiduKit() {
  // The windows use this kit's requests: they go with it.
  const auto drop = [this](WindowSlot slot, QWidget *window) {
    if (!window) return;
    // The slot may hold another window by now; it is emptied just when it still names this one.
    if (m_services.registry && m_services.registry->controller(slot) == window)
      m_services.registry->clear(slot);
    window->hide();
    // A direct delete, since deleteLater() would leave the window alive after m_requests is
    // destroyed.
    delete window;
  };
  drop(WindowSlot::BaiduDirectoryTaskList, m_deviceList.data());
  drop(WindowSlot::BaiduTaskList, m_cloudList.data());
}

BaiduTaskListServices BaiduKit::listServices() {
  return {&m_requests, m_services.scheduler, m_services.dialogs};
}

BaiduSyncServices BaiduKit::pageServices() {
  BaiduSyncServices baidu;
  baidu.requests = &m_requests;
  baidu.bindWindow = m_bindWindow.get();
  baidu.picker = &m_spaces.folderPicker();
  baidu.toasts = m_services.toasts;
  // The container is asked for at the time of use, through a guarded pointer that gives null once
  // the view is gone.
  baidu.homeContainer = [home = m_services.homeContainer] { return home.data(); };
  IAccountExits *exits = m_services.accountExits;
  baidu.clearCookies = [exits] {
    if (exits) exits->deleteCookies();
  };
  baidu.signOut = [exits] {
    // The application object is the timer's context, so the sign-out still runs when the page and
    // this kit are deleted before the next turn.
    if (!exits) return;
    // After the sheet's own ending: the windows it sits on close next.
    QTimer::singleShot(0, QCoreApplication::instance(), [exits] { exits->signOut(); });
  };
  baidu.allowListed = [] { return DRVUserDefault::getBaiduNas(); };
  baidu.allowDevice = [] {
    if (!DRVUserDefault::getBaiduNas()) DRVUserDefault::setFirstBaiduNas();
  };
  baidu.appKey = BaiduSettings::appKey(false);
  return baidu;
}

HomeChildEntry BaiduKit::makeBaiduSyncScreen(QWidget *parent) {
  // The page's model, commands and actions are made together: the handlers
  // find each other once they exist.
  auto page = std::make_shared<QPointer<BaiduSyncViewModel>>();
  auto commands = std::make_shared<QPointer<FileCommands>>();
  auto actions = std::make_shared<QPointer<ServiceActions>>();
  BaiduSyncServices baidu = pageServices();
  // Runs when the user asks for a folder, long after commands was filled below. If the commands
  // are gone by then, nothing happens.
  baidu.newDeviceFolder = [commands](const QString &inFolder) {
    if (*commands) (*commands)->toolbarManager().showNewFolderAlert(inFolder, false);
  };
  baidu.unbindOnDevice = [actions] {
    if (*actions) (*actions)->doMultiUnbind();
  };
  // The first callback moves from the local baidu by reference, so it must run once and before
  // makeServiceSpace() returns. The last one passes the end of an unbinding on to the page's
  // model, if that still exists.
  const HomeSpaceKit::ServiceSpace made = m_spaces.makeServiceSpace(
      parent,
      [&baidu, page](SpaceServices space, SpaceScreenServices screen, QWidget *into) {
        // The leading colons pick the free function; without them the name would find this method.
        // The cast below relies on that function giving its screen a BaiduSyncViewModel.
        SpaceScreen *screenMade =
            ::makeBaiduSyncScreen(std::move(space), std::move(baidu), std::move(screen), into);
        *page = static_cast<BaiduSyncViewModel *>(screenMade->viewModel());
        return screenMade;
      },
      this,
      [page](bool onDevice) {
        if (*page) (*page)->unbound(onDevice);
      });
  *commands = made.commands;
  *actions = made.actions;
  // No upload target: a drop of local files has no netdisk road.
  return {made.screen};
}

void BaiduKit::showRegisteredWindow(ServiceWindow window) {
  WindowRegistryCore *registry = m_services.registry;
  if (!registry) return;
  switch (window) {
    case ServiceWindow::BaiduDirectoryTaskList:
      // The callback makes the window when one is needed and keeps a guarded pointer to it, which
      // is how the destructor finds it later.
      BaiduDirectoryTaskListWindow::showRegistered(*registry, [this, registry] {
        m_deviceList = new BaiduDirectoryTaskListWindow(listServices(), registry);
        return m_deviceList.data();
      });
      return;
    case ServiceWindow::BaiduTaskList:
      BaiduTaskListWindow::showRegistered(*registry, [this, registry] {
        m_cloudList = new BaiduTaskListWindow(listServices(), m_services.session, registry);
        return m_cloudList.data();
      });
      return;
    case ServiceWindow::AddOfflineTask:
    case ServiceWindow::OfflineTaskList:
      return;
  }
}
