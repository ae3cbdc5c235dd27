#pragma once
// GroupSpacePermViewModel: the administrator's editor of one group space's
// members. Two lists: the users of the device (the account server's; in
// local mode the device's own), each with a check box while it can still be
// added (not the owner, not yet a member), and the members, owner first
// ("拥有者", no controls), each other one with its right ("管理权限" rw /
// "普通权限" r) and a remove button.
//
// - OK adds the ticked users, by uid in the order they were ticked; with none
//   ticked it closes. After an add the lists load again and the notice
//   "添加群组空间成员成功" closes the editor.
// - Remove takes a member out by its own user name; the notice
//   "删除群组空间成员成功" follows, then the lists load again, or, when the
//   user removed himself, the editor closes and the group list is read again.
// - A right is sent at once; a refused change puts the member's right back
//   (memberReverted tells the pop-up).
// - Every load drops the ticks (the boxes are drawn anew, unticked).
// - "群主转移" opens the hand-over (the screen does, with handOverDone as its
//   end: the editor closes and the group list is read again).
//
// Threading: main thread.

#include "ui/model/group/GroupMembersViewModel.h"

class GroupSpacePermViewModel : public GroupMembersViewModel {
  Q_OBJECT

 public:
  static inline const QString kOwnerText = QStringLiteral("拥有者");
  static inline const QString kAdded = QStringLiteral("添加群组空间成员成功");
  static inline const QString kRemoved = QStringLiteral("删除群组空间成员成功");

  using GroupMembersViewModel::GroupMembersViewModel;

  // The user at i of users() can still be added (carries a check box).
  bool canAdd(int user) const;
  // The ticked users, indices into users(), in the order they were ticked.
  const QList<int> &ticked() const { return m_ticked; }
  // Ticks or unticks the user (nothing for one that cannot be added).
  void toggleUser(int user);
  void ok();
  void cancel() { close(false); }
  void removeMember(int member);
  // rw: "管理权限" was chosen, else "普通权限".
  void setMemberWrite(int member, bool rw);
  // The hand-over ended with the group given away.
  void handOverDone() { close(true); }

 signals:
  // The member's right was put back after a refusal.
  void memberReverted(int member);

 protected:
  void beforeLoad() override { m_ticked.clear(); }

 private:
  void notice(const QString &message, std::function<void()> then);
  QList<int> m_ticked;
};
