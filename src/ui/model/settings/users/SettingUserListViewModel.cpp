/*
 * Keeps the list of a device's users for the users page and lets the viewer change a user's remark
 * name. A load picks its source by session mode, and the answer replaces the whole list inside one
 * model reset. Row texts and rights are not stored but computed from the user and the current
 * session on each read. A remark change runs from the input sheet through a local check to the
 * account server, and a success loads the list again.
 */
#include "ui/model/settings/users/SettingUserListViewModel.h"

#include "network/server/ServerTextRules.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/device/DeviceExitFlows.h"
#include "ui/model/share/SharePorts.h"
#include "utils/DateText.h"
#include "utils/JsonNumber.h"

#include <algorithm>

SettingUserListViewModel::SettingUserListViewModel(UserSettingsServices services, QObject *parent)
    : QAbstractListModel(parent), m_services(services) {}

SettingUserListViewModel::Row SettingUserListViewModel::rowFor(const Users &user,
                                                               const std::optional<QString> &viewerUid,
                                                               bool viewerAdmin) {
  Row row;
  const QString nickname = user.nickname.value_or(QString());
  // The first usable name wins: alias, nickname, uid, user name. An alias "Tom" with the nickname
  // "tt" gives the name "Tom" and the nick "(tt)"; without an alias the name is "tt" and the nick
  // stays empty.
  if (!user.alias_name.isEmpty()) {
    row.name = user.alias_name;
    row.nick = QStringLiteral("(") + nickname + QStringLiteral(")");
  } else if (!nickname.isEmpty()) {
    row.name = nickname;
  } else if (user.uid) {
    row.name = *user.uid;
  } else {
    row.name = user.username.value_or(QString());
  }
  // A creation time that is missing or not an integer is formatted as 0.
  row.detail = DateText::of(JsonNumber::toInteger<qint64>(user.create_at).value_or(0));
  row.admin = user.isAdmin;
  // Two absent uids count as the same user.
  row.editable = viewerAdmin || user.uid == viewerUid;
  return row;
}

// The order decides which message shows: a single space is refused for the blank and not as empty,
// and a long text with a space is refused for the space before its length is counted.
std::optional<QString> SettingUserListViewModel::remarkRefusal(const QString &text) {
  if (text.contains(QLatin1Char(' '))) return kHasBlank;
  if (text.isEmpty()) return kEmpty;
  if (ServerTextRules::userCharacterCount(text) > kRemarkMaxLength) return kLength;
  return std::nullopt;
}

void SettingUserListViewModel::load() {
  // Each load takes a new number and its answer must still match it. If load 2 starts while load 1
  // is under way, the answer to 1 finds 2 in the member and is dropped, even when it comes last.
  const quint64 generation = ++m_generation;
  QPointer<SettingUserListViewModel> self(this);
  auto done = [self, generation](std::optional<QList<Users>> users, const QString &) {
    if (!self || generation != self->m_generation) return;
    self->show(std::move(users));
  };
  if (m_services.session->isLocalMode()) return m_services.device->users(std::move(done));
  m_services.members->deviceUsers(std::move(done));
}

void SettingUserListViewModel::show(std::optional<QList<Users>> users) {
  beginResetModel();
  m_users = users.value_or(QList<Users>());
  // The partition must be stable to keep the reply order within each group: members a, B, c, D
  // with B and D as administrators become B, D, a, c. It runs inside the reset, so no view sees
  // the unsorted list.
  std::stable_partition(m_users.begin(), m_users.end(), [](const Users &u) { return u.isAdmin; });
  endResetModel();
  emit loaded();
}

bool SettingUserListViewModel::invitationVisible() const {
  return m_services.session->isAdmin() && !m_services.session->isLocalMode();
}

SettingUserListViewModel::Row SettingUserListViewModel::row(int index) const {
  // An index outside the list gives an empty row, so a view holding an old index after a reload
  // reads nothing stale.
  if (index < 0 || index >= m_users.size()) return {};
  const auto viewer = m_services.session->user();
  return rowFor(m_users.at(index), viewer ? viewer->uid() : std::nullopt, m_services.session->isAdmin());
}

std::optional<Users> SettingUserListViewModel::userAt(int index) const {
  if (index < 0 || index >= m_users.size()) return std::nullopt;
  return m_users.at(index);
}

void SettingUserListViewModel::clickNick(int index) {
  const std::optional<Users> user = userAt(index);
  if (!user) return;
  if (m_services.session->isLocalMode()) {
    m_services.dialogs->confirm(
        m_view, {DeviceExitFlows::kUnavailableTitle, DeviceExitFlows::kUnavailable, false}, [](int) {});
    return;
  }
  const auto viewer = m_services.session->user();
  const std::optional<QString> viewerUid = viewer ? viewer->uid() : std::nullopt;
  // Another member's remark shows the nickname as the hint.
  const bool hint = !user->alias_name.isEmpty() && user->uid != viewerUid;
  InputRequest request{kRemarkTitle, kRemarkMessage, std::nullopt,
                       hint ? user->nickname.value_or(QString()) : QString(), false};
  QPointer<SettingUserListViewModel> self(this);
  // The uid is taken now and not looked up by index later, because a reload may move the rows
  // while the sheet is open.
  const QString uid = user->uid.value_or(QString());
  m_services.dialogs->input(m_view, request, [self, uid](InputSheet &sheet) {
    if (!self) return;
    const QString text = sheet.textValue();
    // The sheet may end before a reply arrives; it is addressed only while it lives.
    const QPointer<QObject> sheetObject = dynamic_cast<QObject *>(&sheet);
    // A refused text ends here, before anything is sent, and the sheet is not dismissed.
    if (const auto refusal = remarkRefusal(text))
      return self->m_services.toasts->makeToast(sheetObject, *refusal);
    self->sendRemark(text, uid, sheetObject, &sheet);
  });
}

// The sheet comes in twice: the guarded QObject pointer tells whether it still lives, and the raw
// pointer is what gets dismissed. The raw one may be used only after the guarded one has been
// found set.
void SettingUserListViewModel::sendRemark(const QString &text, const QString &uid, QPointer<QObject> sheet,
                                          InputSheet *sheetPtr) {
  QPointer<SettingUserListViewModel> self(this);
  // The toast service is captured on its own so that the result can be reported even when the
  // model is gone before the reply.
  IToasts *toasts = m_services.toasts;
  m_services.account->setRemark(
      text, uid, [self, toasts, sheet, sheetPtr](std::optional<QJsonValue> data, const QString &) {
        if (!data) return toasts->makeToast(sheet, kRemarkFailed);
        toasts->makeToast(sheet, kRemarkDone);
        if (self) self->load();
        if (sheet) sheetPtr->dismiss();
      });
}

int SettingUserListViewModel::rowCount(const QModelIndex &parent) const {
  // The list is flat, so a valid parent, which is a row, has no children.
  return parent.isValid() ? 0 : static_cast<int>(m_users.size());
}

QVariant SettingUserListViewModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_users.size()) return {};
  const Row r = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return r.name;
    case NickRole:
      return r.nick;
    case DetailRole:
      return r.detail;
    case AdminRole:
      return r.admin;
    case EditableRole:
      return r.editable;
    default:
      return {};
  }
}

QHash<int, QByteArray> SettingUserListViewModel::roleNames() const {
  // Starting from the base names keeps Qt's standard roles, among them the display role that
  // carries the row's name.
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(NickRole, "nick");
  names.insert(DetailRole, "detail");
  names.insert(AdminRole, "admin");
  names.insert(EditableRole, "editable");
  return names;
}
