#pragma once
// The member screens of a group space, each a window-modal dialog opened with
// open() over the group-space screen's window:
//
//   GroupSpacePermDialog       the administrator's editor: the device's users
//                              (left, check boxes where a user can be added)
//                              and the members (right: "拥有者", or a right
//                              pop-up "管理权限"/"普通权限" and a remove
//                              button); "群主转移", "取消", "确定";
//   GroupSpaceUnAdminPermDialog  a member's view: the members with their
//                              rights, a leave button on the user's own row, "确定";
//   GroupSpaceMoveAdminDialog  the hand-over, opened over the editor: the
//                              members other than the owner with one check box
//                              each, "取消", "确定".
//
// Each list is a scroll area of 222 x 29 rows (a round 20-point picture, the
// name as plain text, then the row's controls); a long list scrolls. The
// dialogs draw their view model and forward input; a close request ends them
// (they delete themselves).
//
// GroupMemberScreens is the group-space view model's IGroupMemberScreens:
// it opens the editor or the member's view for a group and starts its load.
//
// Threading: GUI thread.

#include "ui/model/group/GroupSpacePermViewModel.h"
#include "ui/model/group/GroupSpaceUnAdminPermViewModel.h"

#include <QDialog>
#include <QPointer>
#include <QScrollArea>

class AvatarLoader;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// A scroll area of member rows at fixed places.
class GroupMemberList : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 29;
  static constexpr int kRowWidth = 222;
  static constexpr int kNameWidth = 70;
  static constexpr int kWideNameWidth = 120;

  explicit GroupMemberList(QWidget *parent = nullptr);
  // Drops every row and makes room for count rows.
  void reset(int count);
  // Row i with its picture and name; the caller adds the row's controls.
  QWidget *addRow(int i, const QString &name, const QString &avatar, int nameWidth, AvatarLoader *avatars);
  int rowCount() const { return m_rows.size(); }
  QWidget *row(int i) const { return m_rows.value(i); }
  // The name label of row i.
  QLabel *nameLabel(int i) const;

 private:
  QWidget *m_content = nullptr;
  QList<QWidget *> m_rows;
};

class GroupMemberDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kListWidth = 250;
  static constexpr int kListHeight = 300;

 protected:
  GroupMemberDialog(GroupMembersViewModel *model, const QString &title, QWidget *parent);
  // The lists side by side, each under its caption.
  QList<GroupMemberList *> addLists(const QStringList &captions);
  // The row of buttons: the leading ones at the start, the others at the end.
  void addButtons(const QList<QPushButton *> &leading, const QList<QPushButton *> &trailing);
  QPushButton *button(const QString &title, bool accent);
  // Row i of the list for a member: its picture and name.
  QWidget *memberRow(GroupMemberList *list, int i, const GroupSpaceListModel &member, int nameWidth);
  AvatarLoader *avatars() const { return m_avatars; }
  GroupMembersViewModel *model() const { return m_model; }

 public:
  QLabel *titleLabel() const { return m_title; }

 private:
  GroupMembersViewModel *m_model;
  AvatarLoader *m_avatars;
  QLabel *m_title;
};

class GroupSpaceMoveAdminDialog;

class GroupSpacePermDialog : public GroupMemberDialog {
  Q_OBJECT
 public:
  GroupSpacePermDialog(GroupMemberServices services, const GroupSpaceListModel &group, QWidget *parent);

  GroupSpacePermViewModel *viewModel() const { return m_vm; }
  GroupMemberList *usersList() const { return m_users; }
  GroupMemberList *membersList() const { return m_members; }
  // The user's check box (null: the user cannot be added).
  QCheckBox *userBox(int user) const;
  QComboBox *permPopup(int member) const;
  QPushButton *removeButton(int member) const;
  QPushButton *okBtn() const { return m_ok; }
  QPushButton *cancelBtn() const { return m_cancel; }
  QPushButton *moveBtn() const { return m_move; }
  GroupSpaceMoveAdminDialog *handOver() const { return m_handOver; }
  // "群主转移": the hand-over over this editor.
  void openHandOver();

 private:
  void render();
  void revert(int member);

  GroupMemberServices m_services;
  GroupSpacePermViewModel *m_vm;
  GroupMemberList *m_users;
  GroupMemberList *m_members;
  QPushButton *m_ok;
  QPushButton *m_cancel;
  QPushButton *m_move;
  QPointer<GroupSpaceMoveAdminDialog> m_handOver;
};

class GroupSpaceUnAdminPermDialog : public GroupMemberDialog {
  Q_OBJECT
 public:
  GroupSpaceUnAdminPermDialog(GroupMemberServices services, const GroupSpaceListModel &group,
                              QWidget *parent);

  GroupSpaceUnAdminPermViewModel *viewModel() const { return m_vm; }
  GroupMemberList *membersList() const { return m_members; }
  QLabel *permLabel(int member) const;
  QPushButton *leaveButton(int member) const;
  QPushButton *okBtn() const { return m_ok; }

 private:
  void render();

  GroupSpaceUnAdminPermViewModel *m_vm;
  GroupMemberList *m_members;
  QPushButton *m_ok;
};

class GroupSpaceMoveAdminDialog : public GroupMemberDialog {
  Q_OBJECT
 public:
  GroupSpaceMoveAdminDialog(GroupMemberServices services, const GroupSpaceListModel &group, QWidget *parent);

  GroupSpaceMoveAdminViewModel *viewModel() const { return m_vm; }
  GroupMemberList *membersList() const { return m_members; }
  QCheckBox *memberBox(int member) const;
  QPushButton *okBtn() const { return m_ok; }
  QPushButton *cancelBtn() const { return m_cancel; }

 private:
  void render();

  GroupSpaceMoveAdminViewModel *m_vm;
  GroupMemberList *m_members;
  QPushButton *m_ok;
  QPushButton *m_cancel;
};

class GroupMemberScreens : public IGroupMemberScreens {
 public:
  explicit GroupMemberScreens(GroupMemberServices services) : m_services(services) {}
  void openMembers(QObject *anchor, const GroupSpaceListModel &group, std::function<void()> reload) override;
  // The dialog opened last (tests).
  QDialog *lastOpened() const { return m_last; }

 private:
  GroupMemberServices m_services;
  QPointer<QDialog> m_last;
};
