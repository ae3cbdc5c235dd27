/*
 * Runs the service buttons of a space: performTag maps a button's tag to a method, which opens a
 * registered window, starts a ToolbarManager flow or unbinds the Baidu account. Unbinding asks
 * first, then takes one of two ways depending on whether the device's Baidu app serves many users;
 * both end in a toast and the baiduUnbound callback on success. Services are optional and tested
 * before use. Answers arrive later, so callbacks hold a QPointer and stop when this object is
 * gone.
 */
#include "ui/model/commands/ServiceActions.h"

#include "ui/model/commands/FileCommands.h"
#include "ui/model/space/PrivateSpaceViewModel.h"

namespace {
const QString kUnbound = QStringLiteral("解绑百度网盘成功！");
}

ServiceActions::ServiceActions(ServiceActionServices services, PrivateSpaceViewModel *space,
                               FileCommands *commands, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_space(space), m_commands(commands) {}

// True means the tag belongs to this class, not that something happened: an action that returns
// early for want of a service or a space still gives true.
bool ServiceActions::performTag(int tag) {
  switch (tag) {
    case kNewBaiduFolderTag:
      newBaiduFolder();
      return true;
    case kBaiduTaskListTag:
      baiduTaskList();
      return true;
    case kBaiduUnbindTag:
      baiduUnbund();
      return true;
    case kNewOfflineTaskTag:
      creatOffine();
      return true;
    case kOfflineTaskListTag:
      offineList();
      return true;
    case kRemoveFastFolderTag:
      removeFastFile();
      return true;
    default:
      return false;
  }
}

void ServiceActions::newBaiduFolder() {
  if (!m_space || !m_commands) return;
  m_commands->toolbarManager().showNewFolderAlert(m_space->currentPath(), true);
}

void ServiceActions::baiduTaskList() {
  if (!m_services.windows) return;
  // Firmware that runs the Baidu tasks itself lists them; older firmware has
  // them run by the netdisk, whose list the account server gives.
  const bool onDevice = m_services.device && m_services.device->baiduNeedsDeviceUnbind();
  // Without a device service the flag is false, so the netdisk's list is shown.
  m_services.windows->showRegisteredWindow(onDevice ? ServiceWindow::BaiduDirectoryTaskList
                                                    : ServiceWindow::BaiduTaskList);
}

void ServiceActions::creatOffine() {
  if (m_services.windows) m_services.windows->showRegisteredWindow(ServiceWindow::AddOfflineTask);
}

void ServiceActions::offineList() {
  if (m_services.windows) m_services.windows->showRegisteredWindow(ServiceWindow::OfflineTaskList);
}

void ServiceActions::removeFastFile() {
  if (!m_space || !m_commands) return;
  // The selection is ordered; the last selected row is the one removed.
  const QList<int> rows = m_space->selectedRows();
  const QString path = rows.isEmpty() ? QString() : m_space->rows().fullName(rows.last());
  m_commands->toolbarManager().showRemoveFastFile(path);
}

void ServiceActions::baiduUnbund() {
  if (!m_services.dialogs) return;
  QPointer<ServiceActions> guard(this);
  m_services.dialogs->confirm(
      pageAnchor(), {QStringLiteral("提示"), QStringLiteral("确定解绑当前百度账号吗？")}, [guard](int code) {
        // Any answer other than OK leaves the binding alone.
        if (guard && code == IDialogs::kOk) guard->unbindBaiduAccount();
      });
}

void ServiceActions::unbindBaiduAccount() {
  if (!m_services.device) return;
  // The two ways exclude each other: with the multi-user app the account server is not asked from
  // here.
  if (m_services.device->baiduServesManyUsers()) {
    doMultiUnbind();
    return;
  }
  QPointer<ServiceActions> guard(this);
  // Captured as a plain pointer because the services outlive this object; it is used after the
  // guard has been tested.
  ICommandDevice *device = m_services.device;
  device->baiduUnbindAtServer([guard, device](bool ok, const QString &text) {
    if (!guard) return;
    // The account server comes first. If it refuses, the device is not told to unbind, so the two
    // sides do not end up disagreeing.
    if (!ok) {
      guard->homeToast(text);
      return;
    }
    // The device forgets its binding too; success is already true for the user.
    if (device->baiduNeedsDeviceUnbind()) device->baiduUnbindOnDevice([](bool, const QString &) {});
    guard->pageToast(kUnbound);
    // false tells the listener that the account server did the unbinding; doMultiUnbind passes
    // true.
    if (guard->m_services.baiduUnbound) guard->m_services.baiduUnbound(false);
  });
}

void ServiceActions::doMultiUnbind() {
  if (!m_services.device) return;
  QObject *page = pageAnchor();
  // The waiting panel needs a page to sit on. Without one the request is still sent, just with no
  // panel.
  if (page && m_services.toasts)
    m_services.toasts->showProgress(page, QStringLiteral("正在解绑百度网盘，请等待"));
  QPointer<ServiceActions> guard(this);
  m_services.device->baiduMultiMethod(QStringLiteral("unbind"), QJsonObject(),
                                      [guard](bool ok, const QString &text) {
                                        if (!guard) return;
                                        // Hidden before the result is looked at, so the panel goes
                                        // away on failure too and does not cover the toast that
                                        // follows.
                                        if (guard->m_services.toasts) guard->m_services.toasts->hide([] {});
                                        if (!ok) return guard->homeToast(text);
                                        guard->pageToast(kUnbound);
                                        if (guard->m_services.baiduUnbound)
                                          guard->m_services.baiduUnbound(true);
                                      });
}

// Null when the space is gone, has no view, or the view has no anchor. It is asked again for each
// message, since the page can close while a request is running.
QObject *ServiceActions::pageAnchor() const {
  return m_space && m_space->view() ? m_space->view()->anchor() : nullptr;
}

void ServiceActions::pageToast(const QString &text) {
  QObject *page = pageAnchor();
  if (!page) return homeToast(text);
  // An empty text shows nothing, here as in homeToast.
  if (!text.isEmpty() && m_services.toasts) m_services.toasts->makeToast(page, text);
}

void ServiceActions::homeToast(const QString &text) {
  QObject *home = m_services.homeContainer ? m_services.homeContainer() : nullptr;
  if (!home || text.isEmpty() || !m_services.toasts) return;
  m_services.toasts->makeToast(home, text);
}
