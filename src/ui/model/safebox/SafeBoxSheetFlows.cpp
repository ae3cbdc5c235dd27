/*
 * Runs a password change or a reset from the typed text to the result: check, send, then toast the
 * failure or call the caller's success callback. The completions hold copies of the service
 * pointers and a QPointer to the toast's container, so they stay valid when the sheet closes
 * first. A reset also runs finishReset before its callback.
 */
#include "ui/model/safebox/SafeBoxSheetFlows.h"

#include "ui/model/safebox/SafeBoxPasswordRules.h"

#include <QPointer>

namespace SafeBoxSheetFlows {

namespace {

void toastOn(IToasts *toasts, QObject *container, const QString &text) {
  if (toasts && container) toasts->makeToast(container, text);
}

}  // namespace

void change(const SafeBoxSheetServices &services, QObject *sheet, const QString &oldPassword,
            const QString &newPassword, const QString &confirmation, std::function<void()> changed) {
  if (const auto problem = SafeBoxPasswordRules::change(oldPassword, newPassword, confirmation))
    return toastOn(services.toasts, sheet, *problem);
  QPointer<QObject> guard(sheet);
  services.service->modifyPassword(
      oldPassword, newPassword,
      [services, guard, changed = std::move(changed)](bool ok, const QString &text) {
        // A sheet destroyed meanwhile makes guard null, and toastOn then drops the text.
        if (!ok) return toastOn(services.toasts, guard, text);
        if (changed) changed();
      });
}

void reset(const SafeBoxSheetServices &services, QObject *sheet, QObject *failureAnchor,
           const QString &password, Rule rule, std::function<void()> reset) {
  // The rule is called unchecked, so callers must pass a real function.
  if (const auto problem = rule(password)) return toastOn(services.toasts, sheet, *problem);
  QPointer<QObject> failures(failureAnchor);
  services.service->resetSafeBox(
      password, [services, failures, reset = std::move(reset)](bool ok, const QString &text) {
        if (!ok) return toastOn(services.toasts, failures, text);
        // Runs whether or not the sheet still exists, since the box is already destroyed on the
        // device.
        finishReset(services);
        if (reset) reset();
      });
}

void finishReset(const SafeBoxSheetServices &services) {
  if (services.transfers) {
    services.transfers->stopAndClear();
    services.transfers->deleteRecords();
  }
  // Posted last, so its receivers find the queues already emptied; the record deletions may still
  // be pending, because deleteRecords does not wait for the store.
  if (services.events) emit services.events->safeBoxReset();
}

}  // namespace SafeBoxSheetFlows
