/*
 * Checks the services, builds the view model and its sheet from them, opens the sheet and returns
 * it.
 */
#include "ui/widgets/local/LocalModeSignIn.h"

#include "ui/model/local/LocalModeLoginViewModel.h"
#include "ui/widgets/local/LocalModeLoginSheet.h"

LocalModeLoginSheet *openLocalModeSheet(QWidget *keyWindow, const LocalModeServices &services, bool isAuto,
                                        std::function<void()> loginSuccess) {
  // Without a window or one of these five services nothing is built and the caller gets null.
  if (!keyWindow || !services.device || !services.host || !services.scheduler || !services.session ||
      !services.settings)
    return nullptr;
  LocalModeLoginViewModel::Services s;
  s.device = services.device;
  s.host = services.host;
  s.scheduler = services.scheduler;
  s.toasts = services.toasts;
  s.dialogs = services.dialogs;
  s.session = services.session;
  s.settings = services.settings;
  s.memory = services.memory;
  auto *model = new LocalModeLoginViewModel(std::move(s));
  model->setIsAuto(isAuto);
  model->setLoginSuccessBlock(std::move(loginSuccess));
  auto *sheet = new LocalModeLoginSheet(model, services.discovery, keyWindow);
  sheet->open();
  // Runs last, when the auto flag and the success block are set and the sheet is open.
  model->viewDidLoad();
  return sheet;
}
