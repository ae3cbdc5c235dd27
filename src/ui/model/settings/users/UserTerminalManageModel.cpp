/*
 * Turns one user's terminal list from the account server into rows, and removes a terminal after a
 * confirmation. loadWithUser() stores the user and calls reload(), whose reply replaces the rows
 * and emits rowsChanged(). clickDele() leads back to reload() through a dialog, a removal request
 * and a delay, so the rows change only when a list reply arrives. Each callback holds a QPointer
 * to the model, because an answer may come after the model is gone.
 */
#include "ui/model/settings/users/UserTerminalManageModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "utils/JsonNumber.h"

#include <QJsonArray>

namespace {

// A missing key gives an undefined value, which is neither text nor a number and ends as the empty
// string. For "id" this matters: isThisComputer() takes an empty id as the mark of this computer.
QString textOf(const QJsonObject &object, const char *key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isString()) return value.toString();
  if (const auto number = JsonNumber::toInteger<qint64>(value)) return QString::number(*number);
  return {};
}

}  // namespace

// The values are matched to the struct's fields by position. All four are QString, so a changed
// field order would still compile and swap the texts.
TerminalInfo TerminalInfo::fromJson(const QJsonObject &object) {
  return {textOf(object, "id"), textOf(object, "client"), textOf(object, "name"),
          textOf(object, "create_date")};
}

QString TerminalInfo::iconName() const {
  const bool computer = client == QLatin1String("win") || client == QLatin1String("mac");
  return computer ? QStringLiteral("terminal_pc") : QStringLiteral("terminal_iphone");
}

QString TerminalInfo::detailText() const {
  return QStringLiteral("最近登录时间: ") + create_date;
}

QString TerminalInfo::buttonTitle() const {
  return isThisComputer() ? QStringLiteral("本机") : QStringLiteral("删除设备");
}

UserTerminalManageModel::UserTerminalManageModel(UserSettingsServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

void UserTerminalManageModel::loadWithUser(const Users &user) {
  m_user = user;
  reload();
}

void UserTerminalManageModel::reload() {
  QPointer<UserTerminalManageModel> self(this);
  // The serial number goes only with a device sign-in.
  const QString serial = m_services.session->isSignedIn() ? m_services.session->serial() : QString();
  m_services.account->terminals(m_user.uid.value_or(QString()), serial,
                                [self](std::optional<QJsonValue> data, const QString &text) {
                                  if (!self) return;
                                  // A reply whose data is not an array counts as a failure, like
                                  // one without data.
                                  if (!data || !data->isArray()) {
                                    if (!text.isEmpty())
                                      self->m_services.toasts->makeToast(self->m_view, text);
                                    return;
                                  }
                                  // Entries that are not objects are skipped, so a row number
                                  // indexes m_rows and not the server's array.
                                  self->m_rows.clear();
                                  for (const QJsonValue &entry : data->toArray())
                                    if (entry.isObject())
                                      self->m_rows.append(TerminalInfo::fromJson(entry.toObject()));
                                  emit self->rowsChanged();
                                });
}

void UserTerminalManageModel::clickDele(int row) {
  if (row < 0 || row >= m_rows.size() || m_rows.at(row).isThisComputer()) return;
  // The id is copied before the dialog opens: a reload may replace m_rows while the question
  // stands, and the row number could then mean another terminal.
  const QString terminalId = m_rows.at(row).id;
  QPointer<UserTerminalManageModel> self(this);
  m_services.dialogs->confirm(m_view, {kConfirmTitle, kConfirmMessage, true}, [self, terminalId](int code) {
    if (!self || code != IDialogs::kOk) return;
    self->m_services.account->removeTerminal(
        self->m_user.uid.value_or(QString()), self->m_services.session->serial(), terminalId,
        [self](std::optional<QJsonValue> data, const QString &text) {
          if (!self) return;
          if (!data) {
            if (!text.isEmpty()) self->m_services.toasts->makeToast(self->m_view, text);
            return;
          }
          self->m_services.scheduler->after(kReloadDelayMs, self, [self] {
            if (self) self->reload();
          });
        });
  });
}
