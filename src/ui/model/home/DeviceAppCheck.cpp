/*
 * Runs the check as a chain of asynchronous steps: each answer either starts the next request or
 * sheet, or ends in finish(). A shared Check carries the app code, proceed and the anchor along
 * the chain. runOn() clears m_idle and finish() alone sets it again, so a path that stops without
 * finish() would block the later checks.
 */
#include "ui/model/home/DeviceAppCheck.h"

#include <QJsonObject>

namespace {

// Missing data, data that is no object, an absent key and a value that is no string all give an
// empty string.
QString field(const std::optional<QJsonValue> &data, const QString &key) {
  return data ? data->toObject().value(key).toString() : QString();
}

}  // namespace

DeviceAppCheck::DeviceAppCheck(IDeviceAppService *service, IToasts *toasts, IDialogs *dialogs,
                               QObject *parent)
    : QObject(parent), m_service(service), m_toasts(toasts), m_dialogs(dialogs) {}

void DeviceAppCheck::setAnchors(QObject *container, QObject *window) {
  m_container = container;
  m_window = window;
}

void DeviceAppCheck::run(const QString &code, std::function<void()> proceed) {
  runOn(nullptr, code, std::move(proceed));
}

void DeviceAppCheck::runOn(QObject *anchor, const QString &code, std::function<void()> proceed) {
  // This comes before the idle test, so on such a device proceed runs at once, without an overlay.
  if (!m_service->managesApps()) {
    if (proceed) proceed();
    return;
  }
  if (!m_idle) return;
  m_idle = false;
  // The flag is stored beside the guarded pointer because that pointer turns null when the window
  // goes, which would otherwise look like a call without an anchor.
  auto check = std::make_shared<Check>(Check{code, std::move(proceed), ++m_round, anchor, anchor != nullptr});
  m_toasts->showProgress(containerOf(*check), kWaiting);
  QPointer<DeviceAppCheck> self(this);
  m_service->appState(code, [self, check](std::optional<QJsonValue> data) {
    if (self) self->appStateAnswered(check, data);
  });
}

void DeviceAppCheck::appStateAnswered(const std::shared_ptr<Check> &check,
                                      const std::optional<QJsonValue> &data) {
  // Drops late answers: one from round 1 that arrives while round 2 runs fails the comparison, and
  // one that arrives after finish() finds m_idle set.
  if (!current(check)) return;
  // An unreadable state is taken as a running app: the tool opens.
  if (field(data, QStringLiteral("stat")) != QLatin1String("off")) return finish(check, true);
  QPointer<DeviceAppCheck> self(this);
  m_service->autoSleepState([self, check](std::optional<QJsonValue> sleep) {
    if (self) self->autoSleepAnswered(check, sleep);
  });
}

void DeviceAppCheck::autoSleepAnswered(const std::shared_ptr<Check> &check,
                                       const std::optional<QJsonValue> &data) {
  if (!current(check)) return;
  if (!data) return finish(check, true);
  // An answer without a readable "state" counts as not sleeping, so the texts for a stopped app
  // are used.
  const bool sleeping = field(data, QStringLiteral("state")) == QLatin1String("on");
  const bool admin = m_service->isAdmin();
  const QString message =
      sleeping ? (admin ? kSleepingAdmin : kSleepingUser) : (admin ? kStoppedAdmin : kStoppedUser);
  QPointer<DeviceAppCheck> self(this);
  // sleeping and admin are captured so that the reply is handled by the same facts the message was
  // chosen from.
  const bool shown =
      m_dialogs->confirm(windowOf(*check), {kTitle, message, true}, [self, check, sleeping, admin](int code) {
        if (self) self->sheetAnswered(check, sleeping, admin, code);
      });
  // No reply will come from a sheet that was not shown, so the check has to end here.
  if (!shown) finish(check, false);
}

void DeviceAppCheck::sheetAnswered(const std::shared_ptr<Check> &check, bool sleeping, bool admin, int code) {
  if (!current(check)) return;
  // Only the administrator has the client start an app; another user's OK
  // just closes the notice.
  if (code != IDialogs::kOk || !admin) return finish(check, false);
  m_toasts->showProgress(containerOf(*check), kWaiting);
  // When automatic sleep is in effect, the start waits for the answer to switching it off.
  if (!sleeping) return startApp(check);
  QPointer<DeviceAppCheck> self(this);
  m_service->autoSleepOff([self, check](std::optional<QJsonValue> answer) {
    if (!self || !self->current(check)) return;
    // No answer: the tool opens now, and no start follows to open it twice.
    if (!answer) return self->finish(check, true);
    self->startApp(check);
  });
}

void DeviceAppCheck::startApp(const std::shared_ptr<Check> &check) {
  QPointer<DeviceAppCheck> self(this);
  m_service->startApp(check->code, [self, check] {
    if (self && self->current(check)) self->finish(check, true);
  });
}

void DeviceAppCheck::finish(const std::shared_ptr<Check> &check, bool proceed) {
  // The order matters: with m_idle set and the overlay hidden first, proceed may start a new check
  // and show its own overlay. Run earlier, that check would be dropped or its overlay hidden.
  m_idle = true;
  m_toasts->hide({});
  if (proceed && check->proceed) check->proceed();
}
