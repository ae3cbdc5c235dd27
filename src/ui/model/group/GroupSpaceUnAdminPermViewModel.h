#pragma once
// GroupSpaceUnAdminPermViewModel: what a member who does not manage a group
// space sees of it: the members, owner first, each with its right as text
// ("管理权限", "普通权限", nothing for another value), and on the signed-in
// user's own row a leave button. Leaving asks "是否退出该群组空间" first,
// then removes the user's own membership; the group list is read again and
// the view closes. OK closes it.
//
// Threading: main thread.

#include "ui/model/group/GroupMembersViewModel.h"

class GroupSpaceUnAdminPermViewModel : public GroupMembersViewModel {
  Q_OBJECT

 public:
  static inline const QString kLeaveQuestion = QStringLiteral("是否退出该群组空间");

  using GroupMembersViewModel::GroupMembersViewModel;

  // The row carries the leave button.
  bool canLeave(int member) const {
    return member >= 0 && member < members().size() && isMe(members().at(member));
  }
  void leave(int member);
  void ok() { close(false); }
};

// GroupSpaceMoveAdminViewModel: the hand-over of a group space to another
// member. The rows are the members other than the owner; at most one is
// chosen (choosing the chosen one clears it), and none is at first. OK
// checks there is someone to choose ("还没有可以转移的用户哦~") and someone
// chosen ("还没有选择转移的用户哦~"), asks "确定选择<name>为群组新的管理员，
// 你将放弃管理员权限", and names the chosen member to the device by its own
// user name. A refusal reads "转移失败" and the message; success shows
// "转移成功" and 1 s later (IScheduler) closes the hand-over and hands on to
// the refresh (which closes the editor and reads the group list again).
class GroupSpaceMoveAdminViewModel : public GroupMembersViewModel {
  Q_OBJECT

 public:
  static constexpr int kCloseDelayMs = 1000;
  static inline const QString kNobody = QStringLiteral("还没有可以转移的用户哦~");
  static inline const QString kNoneChosen = QStringLiteral("还没有选择转移的用户哦~");
  static inline const QString kDone = QStringLiteral("转移成功");
  static inline const QString kFailed = QStringLiteral("转移失败");

  using GroupMembersViewModel::GroupMembersViewModel;

  std::optional<int> chosen() const { return m_chosen; }
  void choose(int member);
  void ok();
  void cancel() { close(false); }
  // The confirmation's text for the member.
  static QString question(const GroupSpaceListModel &member);

 protected:
  bool keepsOwner() const override { return false; }
  void beforeLoad() override { m_chosen.reset(); }

 private:
  void handOver(const GroupSpaceListModel &member);
  std::optional<int> m_chosen;
};
