/*
 * Lets a plain member leave a group and an owner hand it to someone else, each after a
 * confirmation. Both flows copy the row before asking, as the answer comes through a callback and
 * the list may have been loaded again meanwhile. The request is sent only on a yes. Success ends
 * in close(true), while a refusal shows a toast and leaves the screen open for another try.
 */
#include "ui/model/group/GroupSpaceUnAdminPermViewModel.h"

#include <QPointer>

void GroupSpaceUnAdminPermViewModel::leave(int member) {
  if (!canLeave(member)) return;
  // The row is named now: a load while the question is up must not change whom it removes.
  const GroupSpaceListModel me = members().at(member);
  QPointer<GroupSpaceUnAdminPermViewModel> guard(this);
  ask({QStringLiteral("提示"), kLeaveQuestion}, [guard, me](bool ok) {
    // The order counts: guard has to be tested before services() is reached through it.
    if (!ok || !guard || !guard->services().groups) return;
    guard->services().groups->removeMember(guard->gidOf(me), me.username,
                                           [guard](std::optional<QJsonValue> data, const QString &text) {
                                             if (!guard) return;
                                             if (!data) {
                                               guard->toast(text);
                                               return;
                                             }
                                             guard->close(true);
                                           });
  });
}

// ---- Hand-over ---------------------------------------------------------------------------------

void GroupSpaceMoveAdminViewModel::choose(int member) {
  if (member < 0 || member >= members().size()) return;
  // An empty m_chosen equals no index, so a first choice falls to the else branch; choosing row 2
  // twice leaves nothing chosen.
  if (m_chosen == member)
    m_chosen.reset();
  else
    m_chosen = member;
}

QString GroupSpaceMoveAdminViewModel::question(const GroupSpaceListModel &member) {
  return QStringLiteral("确定选择") + GroupRecords::memberName(member) +
         QStringLiteral("为群组新的管理员，你将放弃管理员权限");
}

void GroupSpaceMoveAdminViewModel::ok() {
  if (members().isEmpty()) {
    toast(kNobody);
    return;
  }
  // The empty test comes first, since reading *m_chosen without a value is undefined. No lower
  // bound is needed, as choose() stores no negative index.
  if (!m_chosen || *m_chosen >= members().size()) {
    toast(kNoneChosen);
    return;
  }
  const GroupSpaceListModel member = members().at(*m_chosen);
  QPointer<GroupSpaceMoveAdminViewModel> guard(this);
  ask({QStringLiteral("提示"), question(member)}, [guard, member](bool ok) {
    if (ok && guard) guard->handOver(member);
  });
}

void GroupSpaceMoveAdminViewModel::handOver(const GroupSpaceListModel &member) {
  if (!services().groups) return;
  QPointer<GroupSpaceMoveAdminViewModel> guard(this);
  services().groups->handOver(group().id, member.username,
                              [guard](std::optional<QJsonValue> data, const QString &text) {
                                if (!guard) return;
                                if (!data) {
                                  guard->toast(kFailed + text);
                                  return;
                                }
                                guard->toast(kDone);
                                // The toast stays readable before both screens close.
                                if (guard->services().scheduler)
                                  guard->services().scheduler->after(kCloseDelayMs, guard.data(), [guard] {
                                    if (guard) guard->close(true);
                                  });
                                else
                                  guard->close(true);
                              });
}
