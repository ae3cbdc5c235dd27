#include "ui/widgets/local/LocalModeSignIn.h"

#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/system/FilePermissionRefresh.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/local/LocalModeLoginViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/local/LocalModeLoginSheet.h"

void ShellLocalModeHost::startDeviceSession() {
  DRVNetworkManager::createNetworkManagerHandler()->startTask();
  DRVMessagePushManager::createMessagePushHandler();
}

void ShellLocalModeHost::closeAllOtherWindows() {
  m_registry.closeAllOtherWindows();
}

void ShellLocalModeHost::refreshPermissions(std::function<void()> done) {
  FilePermissionRefresh::doRefreshFPermWithCompletion(
      [done = std::move(done)](qint64, qint64, qint64, std::optional<QString>) {
        if (done) done();
      });
}

void ShellLocalModeHost::openHomeWindow() {
  if (m_openHome) {
    m_openHome();
    return;
  }
  WindowRegistryCore *registry = &m_registry;
  m_registry.bringForward(WindowSlot::Home, [registry] { return new HomeWindow(registry); });
}

LocalModeLoginSheet *openLocalModeSheet(QWidget *keyWindow, const LocalModeServices &services, bool isAuto,
                                        std::function<void()> loginSuccess) {
  if (!keyWindow || !services.device || !services.host || !services.scheduler) return nullptr;
  LocalModeLoginViewModel::Services s;
  s.device = services.device;
  s.host = services.host;
  s.scheduler = services.scheduler;
  s.toasts = services.toasts;
  s.dialogs = services.dialogs;
  auto *model = new LocalModeLoginViewModel(std::move(s));
  model->setIsAuto(isAuto);
  model->setLoginSuccessBlock(std::move(loginSuccess));
  auto *sheet = new LocalModeLoginSheet(model, services.discovery, services.toasts, keyWindow);
  sheet->open();
  model->viewDidLoad();
  return sheet;
}
