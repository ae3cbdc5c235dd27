#include "ui/model/safebox/SafeBoxMenu.h"

#include <QTextBoundaryFinder>

namespace {

constexpr int kMinLength = 6;
constexpr int kMaxLength = 20;

bool hasSpace(const QString &text) {
  return text.contains(QLatin1Char(' '));
}

bool badLength(const QString &text) {
  const int length = SafeBoxMenu::visibleLength(text);
  return length < kMinLength || length > kMaxLength;
}

void toastOn(IToasts *toasts, QObject *container, const QString &text) {
  if (toasts && container) toasts->makeToast(container, text);
}

}  // namespace

SafeBoxMenu::SafeBoxMenu(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

void SafeBoxMenu::setAnchors(QObject *window, QObject *homeContainer) {
  m_window = window;
  m_homeContainer = homeContainer;
}

int SafeBoxMenu::visibleLength(const QString &text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

std::optional<QString> SafeBoxMenu::changeProblem(const QString &oldPassword, const QString &newPassword,
                                                  const QString &confirmation) {
  const QStringList all{oldPassword, newPassword, confirmation};
  if (std::any_of(all.begin(), all.end(), hasSpace)) return kHasSpace;
  if (std::any_of(all.begin(), all.end(), [](const QString &t) { return t.isEmpty(); })) return kEmpty;
  if (newPassword != confirmation) return kMismatch;
  if (badLength(oldPassword)) return kOldLength;
  if (badLength(newPassword)) return kNewLength;
  return std::nullopt;
}

std::optional<QString> SafeBoxMenu::resetProblem(const QString &password) {
  if (hasSpace(password)) return kHasSpace;
  if (password.isEmpty()) return kEmpty;
  if (badLength(password)) return kLength;
  return std::nullopt;
}

void SafeBoxMenu::modifyPassword() {
  emit closeRequested();
  const Services services = m_services;
  const QPointer<QObject> home = m_homeContainer;
  m_services.sheets->changePassword(m_window, [services, home](IPasswordChangeSheet &sheet) {
    auto *sheetObject = dynamic_cast<QObject *>(&sheet);
    const QString oldPassword = sheet.oldPassword();
    const QString newPassword = sheet.newPassword();
    if (const auto problem = changeProblem(oldPassword, newPassword, sheet.confirmation()))
      return toastOn(services.toasts, sheetObject, *problem);
    QPointer<QObject> guard(sheetObject);
    IPasswordChangeSheet *open = &sheet;
    services.passwords->modifyPassword(oldPassword, newPassword,
                                       [services, home, guard, open](bool ok, const QString &text) {
                                         if (!ok) return toastOn(services.toasts, guard, text);
                                         toastOn(services.toasts, home, kModified);
                                         if (guard) open->dismiss();
                                       });
  });
}

void SafeBoxMenu::resetSafeBox() {
  emit closeRequested();
  const Services services = m_services;
  const QPointer<QObject> home = m_homeContainer;
  InputRequest request;
  request.title = kReset;
  request.message = kResetMessage;
  request.placeholder = kResetPlaceholder;
  request.secure = true;
  m_services.dialogs->input(m_window, request, [services, home](InputSheet &sheet) {
    auto *sheetObject = dynamic_cast<QObject *>(&sheet);
    const QString password = sheet.textValue();
    if (const auto problem = resetProblem(password)) return toastOn(services.toasts, sheetObject, *problem);
    QPointer<QObject> guard(sheetObject);
    InputSheet *open = &sheet;
    services.passwords->resetSafeBox(password, [services, home, guard, open](bool ok, const QString &text) {
      if (!ok) return toastOn(services.toasts, guard, text);
      toastOn(services.toasts, home, kResetDone);
      services.transfers->stopAndClear();
      services.transfers->deleteRecords();
      if (services.reopenSafeBox) services.reopenSafeBox();
      if (guard) open->dismiss();
    });
  });
}
