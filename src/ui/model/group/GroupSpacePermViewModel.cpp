/*
 * Carries out the administrator's changes to a group: adding the ticked users, removing a member
 * and switching a member's right. Each request goes out through the groups service, and a refusal
 * is shown as a toast with the editor left open. Ticks and row numbers are positions in the loaded
 * lists, so they mean nothing after another load. A reply can arrive when the model is gone, which
 * is why the callbacks hold a QPointer and test it before touching anything.
 */
#include "ui/model/group/GroupSpacePermViewModel.h"

#include <QPointer>

bool GroupSpacePermViewModel::canAdd(int user) const {
  if (user < 0 || user >= users().size()) return false;
  return GroupRecords::canAdd(users().at(user), members(), group().username);
}

void GroupSpacePermViewModel::toggleUser(int user) {
  if (!canAdd(user)) return;
  // removeOne tells whether the index was there, which makes this a toggle. A user ticked again
  // goes to the end: ticks 2, 5 and then 2 twice give 5, 2.
  if (!m_ticked.removeOne(user)) m_ticked.append(user);
}

void GroupSpacePermViewModel::ok() {
  QStringList uids;
  for (int user : std::as_const(m_ticked))
    // A user without a uid cannot be named to the device.
    if (const std::optional<QString> &uid = users().at(user).uid; uid && !uid->isEmpty()) uids.append(*uid);
  // Also reached when users are ticked but none of them has a usable uid.
  if (uids.isEmpty()) {
    close(false);
    return;
  }
  if (!services().groups) return;
  QPointer<GroupSpacePermViewModel> guard(this);
  services().groups->addMembers(group().id, uids,
                                [guard](std::optional<QJsonValue> data, const QString &text) {
                                  if (!guard) return;
                                  if (!data) {
                                    guard->toast(text);
                                    return;
                                  }
                                  // The load starts before the notice is up, so the lists renew
                                  // behind it and the ticks just sent are dropped.
                                  guard->load();
                                  guard->notice(kAdded, [guard] {
                                    if (guard) guard->close(false);
                                  });
                                });
}

void GroupSpacePermViewModel::removeMember(int member) {
  if (member < 0 || member >= members().size() || !services().groups) return;
  const GroupSpaceListModel removed = members().at(member);
  if (removed.admin) return;
  // Settled before the request, because the lists may have changed by the time the reply comes.
  const bool self = isMe(removed);
  QPointer<GroupSpacePermViewModel> guard(this);
  services().groups->removeMember(gidOf(removed), removed.username,
                                  [guard, self](std::optional<QJsonValue> data, const QString &text) {
                                    if (!guard) return;
                                    if (!data) {
                                      guard->toast(text);
                                      return;
                                    }
                                    guard->notice(kRemoved, [guard, self] {
                                      if (!guard) return;
                                      // Removing oneself ends one's right to this editor.
                                      if (self)
                                        guard->close(true);
                                      else
                                        guard->load();
                                    });
                                  });
}

void GroupSpacePermViewModel::setMemberWrite(int member, bool rw) {
  if (member < 0 || member >= members().size() || !services().groups) return;
  GroupSpaceListModel &changed = mutableMembers()[member];
  if (changed.admin) return;
  const QString before = changed.perm;
  const QString perm = rw ? GroupRecords::kWrite : GroupRecords::kRead;
  // The row takes the new right before the device has answered; the callback carries the old value
  // in case of a refusal.
  changed.perm = perm;
  const QString name = changed.username;
  QPointer<GroupSpacePermViewModel> guard(this);
  services().groups->setMemberPerm(
      gidOf(changed), name, perm,
      [guard, member, name, before](std::optional<QJsonValue> data, const QString &text) {
        if (!guard || data) return;
        guard->toast(text);
        // The device kept the old right: so does the row (if it is still that member's).
        if (member < guard->members().size() && guard->members().at(member).username == name) {
          // The index alone is not enough: a load in between may have put another member at this
          // position, hence the bound and the name tested above.
          guard->mutableMembers()[member].perm = before;
          emit guard->memberReverted(member);
        }
      });
}

void GroupSpacePermViewModel::notice(const QString &message, std::function<void()> then) {
  ask({QStringLiteral("提示"), message, false}, [then = std::move(then)](bool ok) {
    if (ok) then();
  });
}
