#pragma once
// The Baidu netdisk's kit: the Baidu page (BaiduSyncScreen over the spaces'
// kit, for the home window's Baidu child and the tools page's Baidu tab), the
// two Baidu task-list windows, and the request port behind them
// (NetworkBaiduRequests). The page's tool bar runs ServiceActions with this
// kit's windows: "任务列表" opens the device's task list on firmware that runs
// the tasks itself, the netdisk's list otherwise; a finished unbinding tells
// the page, which clears the cookies and checks the binding again.
//
// The binding window belongs to the web layer; Parts::bindWindow makes it
// (makeBaiduBindWindow where the kits are installed; none: the placeholder's
// button does nothing).
//
// Ownership: the factory keeps the kit until every screen it made is gone;
// the task windows go with it and the binding window with its opener (their
// registry slots emptied), since they use its requests.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/baidu/BaiduDirectoryTaskListViewModel.h"
#include "ui/model/baidu/BaiduSyncViewModel.h"
#include "ui/model/baidu/NetworkBaiduRequests.h"
#include "ui/model/commands/CommandPorts.h"
#include "ui/model/home/HomeChildren.h"

#include <QPointer>

#include <functional>
#include <memory>

class BaiduDirectoryTaskListWindow;
class BaiduTaskListWindow;
class HomeChildFactory;
class HomeSpaceKit;
class QWidget;

class BaiduKit : public IServiceWindows {
 public:
  struct Parts {
    // The binding window of the web layer over this kit's requests.
    std::function<std::unique_ptr<baidu::IBaiduBindWindow>(const SessionServices &, baidu::IBaiduRequests *)>
        bindWindow;
  };

  static BaiduKit &install(HomeChildFactory &factory, const SessionServices &services, HomeSpaceKit &spaces,
                           const Parts &parts = {});

  BaiduKit(const SessionServices &services, HomeSpaceKit &spaces, const Parts &parts);
  ~BaiduKit() override;

  // The Baidu page as a child of parent.
  HomeChildEntry makeBaiduSyncScreen(QWidget *parent);

  // IServiceWindows: the two Baidu task lists (other windows: nothing).
  void showRegisteredWindow(ServiceWindow window) override;

 private:
  BaiduSyncServices pageServices();
  BaiduTaskListServices listServices();

  SessionServices m_services;
  HomeSpaceKit &m_spaces;
  NetworkBaiduRequests m_requests;
  std::unique_ptr<baidu::IBaiduBindWindow> m_bindWindow;
  QPointer<BaiduDirectoryTaskListWindow> m_deviceList;
  QPointer<BaiduTaskListWindow> m_cloudList;
};
