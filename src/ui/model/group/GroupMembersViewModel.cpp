/*
 * Loads a group's members in two stages and publishes them together. load asks the device,
 * onMembers parks the answer in m_pending and asks for the users, and onUsers swaps both lists in,
 * joins them and emits changed. Callbacks carry the m_round of their load, so an older load cannot
 * overwrite a newer one. Derived screens step in through beforeLoad and keepsOwner.
 */
#include "ui/model/group/GroupMembersViewModel.h"

#include <QPointer>

GroupMembersViewModel::GroupMembersViewModel(GroupMemberServices services, GroupSpaceListModel group,
                                             QObject *parent)
    : QObject(parent), m_services(services), m_group(std::move(group)) {}

GroupMembersViewModel::~GroupMembersViewModel() = default;

bool GroupMembersViewModel::isMe(const GroupSpaceListModel &member) const {
  const std::optional<UserInfo> user = m_services.facts ? m_services.facts->user() : std::nullopt;
  const std::optional<QString> uid = user ? user->uid() : std::nullopt;
  // An empty uid matches nobody; otherwise a member with an empty user name would pass as the
  // signed-in user.
  return uid && !uid->isEmpty() && *uid == member.username;
}

QString GroupMembersViewModel::permText(const QString &perm) {
  if (perm == GroupRecords::kWrite) return kWriteText;
  if (perm == GroupRecords::kRead) return kReadText;
  return QString();
}

void GroupMembersViewModel::load() {
  beforeLoad();
  // If load runs twice, answers of round 1 meet m_round 2 and are dropped, so only the second load
  // ends the spinner and m_loading.
  const quint64 round = ++m_round;
  m_loading = true;
  if (m_services.toasts) m_services.toasts->showSpinner(m_anchor);
  if (!m_services.groups) {
    // A missing service takes the path of a failed request: the empty text becomes kMembersFailed,
    // and the users are still asked.
    onMembers(round, std::nullopt, QString());
    return;
  }
  QPointer<GroupMembersViewModel> guard(this);
  m_services.groups->members(m_group.id, [guard, round](std::optional<QJsonValue> data, const QString &text) {
    if (guard) guard->onMembers(round, std::move(data), text);
  });
}

void GroupMembersViewModel::onMembers(quint64 round, std::optional<QJsonValue> data, const QString &text) {
  if (round != m_round) return;
  m_pending.clear();
  if (data) {
    m_pending = GroupRecords::members(*data, m_group.username);
    if (!keepsOwner()) m_pending.removeIf([](const GroupSpaceListModel &m) { return m.admin; });
  } else {
    // The members shown stay: an empty list would read as a group without
    // members.
    m_pending = m_members;
    // The load goes on after this toast, so the kept members are joined with fresh users.
    toast(text.isEmpty() ? kMembersFailed : text);
  }
  // The users are asked only once the device has answered.
  QPointer<GroupMembersViewModel> guard(this);
  auto done = [guard, round](std::optional<QList<Users>> users, const QString &usersText) {
    if (guard) guard->onUsers(round, std::move(users), usersText);
  };
  // Without facts the session counts as not local. In local mode without deviceUsers neither list
  // is asked, even if the account server's could be.
  const bool local = m_services.facts && m_services.facts->isLocalMode();
  if (local && m_services.deviceUsers) return m_services.deviceUsers->users(std::move(done));
  if (!local && m_services.users && m_services.users->canList())
    return m_services.users->deviceUsers(std::move(done));
  // No list to ask: the members stand alone.
  onUsers(round, QList<Users>(), QString());
}

void GroupMembersViewModel::onUsers(quint64 round, std::optional<QList<Users>> users, const QString &text) {
  if (round != m_round) return;
  m_loading = false;
  if (m_services.toasts) m_services.toasts->hide({});
  // Only nullopt is a failure. An empty list is a valid answer and lets the members through
  // without names to join.
  if (!users) {
    // The lists on screen stay as they were.
    m_pending.clear();
    toast(text);
    return;
  }
  m_users = std::move(*users);
  m_members = std::exchange(m_pending, {});
  const QString center = m_services.facts ? m_services.facts->centerAddress() : QString();
  // The join changes m_members in place, so it has to come before changed is emitted.
  GroupRecords::joinUsers(m_members, m_users, center);
  finishLoad();
}

void GroupMembersViewModel::finishLoad() {
  emit changed();
}

void GroupMembersViewModel::toast(const QString &text) {
  if (!text.isEmpty() && m_services.toasts) m_services.toasts->makeToast(m_anchor, text);
}

void GroupMembersViewModel::ask(const ConfirmRequest &request, std::function<void(bool ok)> done) {
  // Without dialogs done is not called at all, not even with false, so the action behind the
  // question does not happen.
  if (!m_services.dialogs) return;
  QPointer<GroupMembersViewModel> guard(this);
  m_services.dialogs->confirm(m_anchor, request, [guard, done = std::move(done)](int code) {
    if (guard) done(code == IDialogs::kOk);
  });
}

void GroupMembersViewModel::close(bool reload) {
  // The refresh may end whoever holds this model: take it first.
  const std::function<void()> refresh = reload ? m_refresh : std::function<void()>();
  // A slot may delete this model, so only the local copy is used from here on.
  emit closeRequested();
  if (refresh) refresh();
}
