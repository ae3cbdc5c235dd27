/*
 * Builds the four rows of the local-mode page and fills them from two separate device reads, one
 * for the account name and one for the switch. load() puts the rows up with the stored name first,
 * so the page has content before either reply arrives. Both replies can write the name row, so the
 * later one decides the name shown. Once the rows are built, the switch value changes only in
 * stateAnswered(): a click sends a command and leaves the row alone until the read that follows.
 */
#include "ui/model/apps/LocalModeListViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/apps/AppListTipsViewModel.h"
#include "ui/model/session/SessionPorts.h"

#include <QJsonObject>

namespace {

// A non-empty name of bounded length under key, or nothing.
std::optional<QString> nameOf(const QJsonObject &object, const QString &key) {
  // A missing key gives an undefined value and fails the string test like a wrong type, so the
  // caller keeps its fallback in both cases. A name of 255 characters passes, one of 256 does not.
  const QJsonValue value = object.value(key);
  if (!value.isString()) return std::nullopt;
  const QString text = value.toString();
  if (text.isEmpty() || text.size() > LocalModeListViewModel::kMaxName) return std::nullopt;
  return text;
}

}  // namespace

QList<LocalListModel> LocalModeListViewModel::loadLocalArray(const QString &userName) {
  // A default row has the kind Switch, so every row needs its own item; otherwise tapSwitch() and
  // stateAnswered() would take it for the switch.
  QList<LocalListModel> rows(4);
  rows[0].title = QStringLiteral("本地模式");
  rows[0].isSwitch = true;
  rows[0].item = LocalModeListModelItem::Switch;
  rows[1].title = QStringLiteral("用户名");
  rows[1].rightT = userName;
  rows[1].item = LocalModeListModelItem::UserName;
  rows[2].title = QStringLiteral("修改访问密码");
  rows[2].isRow = true;
  rows[2].item = LocalModeListModelItem::Password;
  rows[3].title = QStringLiteral("使用说明");
  rows[3].isRow = true;
  rows[3].item = LocalModeListModelItem::Guide;
  return rows;
}

LocalModeListViewModel::LocalModeListViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

void LocalModeListViewModel::load() {
  QString stored;
  if (m_services.session) {
    if (const auto record = m_services.session->storedUser(false))
      stored = record->userName().value_or(QString());
  }
  // Rebuilding also puts the switch back to off until the state reply arrives.
  m_rows = loadLocalArray(stored);
  emit rowsChanged();
  readAccount();
  readState();
}

void LocalModeListViewModel::readAccount() {
  if (!m_services.service) return;
  // The reply may come after the page is closed, so the callback holds a QPointer and drops the
  // answer once the model is gone.
  QPointer<LocalModeListViewModel> self(this);
  m_services.service->lanAccount([self](std::optional<QJsonObject> reply) {
    if (self) self->accountAnswered(reply);
  });
}

void LocalModeListViewModel::accountAnswered(const std::optional<QJsonObject> &reply) {
  if (!reply) return;
  // The session's name is the fallback. With "username" "anna" and an empty "alisname", nameOf()
  // rejects the alias and "anna" stays.
  QString name = m_services.session ? m_services.session->userName() : QString();
  const QJsonValue data = reply->value(QStringLiteral("data"));
  if (data.isObject()) {
    // "alisname" wins over "username".
    if (const auto user = nameOf(data.toObject(), QStringLiteral("username"))) name = *user;
    if (const auto alias = nameOf(data.toObject(), QStringLiteral("alisname"))) name = *alias;
  }
  setUserName(name);
}

void LocalModeListViewModel::setUserName(const QString &name) {
  for (LocalListModel &row : m_rows)
    if (row.item == LocalModeListModelItem::UserName) row.rightT = name;
  emit rowsChanged();
}

void LocalModeListViewModel::readState() {
  if (!m_services.service) return;
  // Without a session, a user or a uid the command still goes out, with an empty "username".
  const QString uid = m_services.session && m_services.session->user()
                          ? m_services.session->user()->uid().value_or(QString())
                          : QString();
  QPointer<LocalModeListViewModel> self(this);
  m_services.service->nativeMode(
      {{QStringLiteral("cmd"), QStringLiteral("info")}, {QStringLiteral("username"), uid}},
      [self](std::optional<QJsonValue> data, QString) {
        if (self) self->stateAnswered(data);
      });
}

void LocalModeListViewModel::stateAnswered(const std::optional<QJsonValue> &data) {
  if (!data || !data->isObject()) return;
  // Only "state" and "loginame" are read; the reply's "password" is left
  // where it is.
  const QJsonObject object = data->toObject();
  const QJsonValue state = object.value(QStringLiteral("state"));
  // A reply without a numeric state changes nothing, not even the name. Otherwise 0 is off and any
  // other number is on.
  if (!state.isDouble()) return;
  for (LocalListModel &row : m_rows)
    if (row.item == LocalModeListModelItem::Switch) row.switchStatus = state.toDouble() != 0;
  const QJsonValue login = object.value(QStringLiteral("loginame"));
  // A login name that is too long is skipped on its own; the switch value set above is kept.
  if (login.isString() && login.toString().size() <= kMaxName) {
    for (LocalListModel &row : m_rows)
      if (row.item == LocalModeListModelItem::UserName) row.rightT = login.toString();
  }
  emit rowsChanged();
}

void LocalModeListViewModel::tapSwitch(int index) {
  // The range test comes first, because m_rows[index] must not be evaluated for a bad index.
  if (index < 0 || index >= m_rows.size() || m_rows[index].item != LocalModeListModelItem::Switch) return;
  // A missing session counts as not being an administrator.
  if (!m_services.session || !m_services.session->isAdmin()) {
    if (m_services.toasts) m_services.toasts->makeToast(m_container, kNotAdmin);
    // The switch springs back to the record's state.
    emit rowsChanged();
    return;
  }
  if (!m_services.service) return;
  // The command is the opposite of the state last shown, so a row showing on sends "close".
  const QString cmd = m_rows[index].switchStatus ? QStringLiteral("close") : QStringLiteral("open");
  QPointer<LocalModeListViewModel> self(this);
  m_services.service->nativeMode(
      {{QStringLiteral("cmd"), cmd}}, [self](std::optional<QJsonValue> data, QString message) {
        if (!self) return;
        // A refusal reaches the user; the state read
        // puts the switch where the device has it.
        if (!data && self->m_services.toasts && !message.isEmpty())
          self->m_services.toasts->makeToast(self->m_container, message.left(kMaxMessage));
        // The read follows success as well as refusal, since nothing here changed the row; without
        // it the switch would keep its old value after an accepted command.
        self->readState();
      });
}

void LocalModeListViewModel::tapRow(int index) {
  // Only the password row acts here; clicks on the others, the guide included, end at this test.
  if (index < 0 || index >= m_rows.size() || m_rows[index].item != LocalModeListModelItem::Password) return;
  if (m_services.session && m_services.session->isLocalMode()) {
    if (m_services.dialogs)
      m_services.dialogs->confirm(
          m_container,
          {AppListTipsViewModel::kUnavailableTitle, AppListTipsViewModel::kUnavailableMessage, false},
          [](int) {});
    return;
  }
  if (m_services.lanAccountSheet) m_services.lanAccountSheet();
}
