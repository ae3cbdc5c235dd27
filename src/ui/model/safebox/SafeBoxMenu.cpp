/*
 * Passes the text typed in the two password sheets to SafeBoxSheetFlows, which checks and sends
 * it, and supplies what happens on success. The OK handlers capture copies of the service pointers
 * and a QPointer to the home container, not this, so the menu may be destroyed while a sheet is
 * open. The success note goes to the home container because the sheet is dismissed right after it.
 */
#include "ui/model/safebox/SafeBoxMenu.h"

#include "ui/model/safebox/SafeBoxPasswordRules.h"

namespace {

SafeBoxSheetServices sheetServices(const SafeBoxMenu::Services &services) {
  return {services.service, services.transfers, services.events, services.toasts};
}

}  // namespace

SafeBoxMenu::SafeBoxMenu(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

void SafeBoxMenu::setAnchors(QObject *window, QObject *homeContainer) {
  m_window = window;
  m_homeContainer = homeContainer;
}

void SafeBoxMenu::modifyPassword() {
  emit closeRequested();
  const SafeBoxSheetServices services = sheetServices(m_services);
  const QPointer<QObject> home = m_homeContainer;
  m_services.sheets->changePassword(m_window, [services, home](IPasswordChangeSheet &sheet) {
    auto *sheetObject = dynamic_cast<QObject *>(&sheet);
    // The reply can arrive after the sheet is gone, so the raw pointer open may be used only while
    // guard is set. A sheet that is not also a QObject gives a null guard and is then never
    // dismissed here.
    QPointer<QObject> guard(sheetObject);
    IPasswordChangeSheet *open = &sheet;
    SafeBoxSheetFlows::change(services, sheetObject, sheet.oldPassword(), sheet.newPassword(),
                              sheet.confirmation(), [services, home, guard, open] {
                                if (services.toasts && home) services.toasts->makeToast(home, kModified);
                                if (guard) open->dismiss();
                              });
  });
}

void SafeBoxMenu::resetSafeBox() {
  emit closeRequested();
  const SafeBoxSheetServices services = sheetServices(m_services);
  const QPointer<QObject> home = m_homeContainer;
  InputRequest request;
  request.title = kReset;
  request.message = kResetMessage;
  request.placeholder = kResetPlaceholder;
  request.secure = true;
  m_services.dialogs->input(m_window, request, [services, home](InputSheet &sheet) {
    auto *sheetObject = dynamic_cast<QObject *>(&sheet);
    QPointer<QObject> guard(sheetObject);
    InputSheet *open = &sheet;
    // The sheet is passed twice: for the rule's problem and as the anchor for a refused request.
    SafeBoxSheetFlows::reset(services, sheetObject, sheetObject, sheet.textValue(),
                             SafeBoxPasswordRules::menuReset, [services, home, guard, open] {
                               if (services.toasts && home) services.toasts->makeToast(home, kResetDone);
                               if (guard) open->dismiss();
                             });
  });
}
