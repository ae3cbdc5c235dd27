#pragma once
// GroupMembersViewModel: the load every member screen of a group space shares
// (the administrator's editor, a member's view, the hand-over) and what they
// do alike: toasts and sheets on the screen's view, closing, and asking the
// group list to be read again.
//
// Load: the spinner; the device's members of the group (the owner first,
// flagged admin; entries that are not objects or lack a user name skipped);
// only when the device has answered, the account server's users of the
// device, joined to the members by uid == the member's user name for their
// nicknames and avatars ("native:/" becomes the account server's address).
// A failed member list is a toast saying why (kMembersFailed when the device
// gave no text) and the members shown stay; a failed user list is a toast
// and the rows on screen stay as they were. In local mode the account server
// knows neither the session nor the user and is not asked: the device's own
// users (the list the users page shows) stand in for it, joined the same way,
// so members are shown by name and users can be added. With neither list
// the members alone are shown, by their user names with the default picture.
// Only the newest load's answers apply.
//
// A member is acted on by its own user name, whether the account server
// knows it or not; the join serves names and pictures only.
//
// Threading: main thread. Ownership: the screen owns the model; the services
// outlive it; completions that arrive after it is gone are dropped.

#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/group/GroupSpacePorts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/users/UserSettingsPorts.h"

#include <QObject>

#include <functional>

struct GroupMemberServices {
  IGroupSpaceService *groups = nullptr;
  IAccountUsers *users = nullptr;  // none: the members alone
  ISessionFacts *facts = nullptr;  // the signed-in uid, the account server's address
  IToasts *toasts = nullptr;
  IDialogs *dialogs = nullptr;
  IScheduler *scheduler = nullptr;
  IDeviceUsers *deviceUsers = nullptr;  // the device's own users, asked in local mode; none: not asked
};

class GroupMembersViewModel : public QObject {
  Q_OBJECT

 public:
  // The texts of a member's right.
  static inline const QString kWriteText = QStringLiteral("管理权限");
  static inline const QString kReadText = QStringLiteral("普通权限");
  // The toast of a failed member list whose reply gave no text.
  static inline const QString kMembersFailed = QStringLiteral("获取群组成员失败");

  GroupMembersViewModel(GroupMemberServices services, GroupSpaceListModel group, QObject *parent = nullptr);
  ~GroupMembersViewModel() override;

  // The view that carries the toasts and sheets.
  void setAnchor(QObject *anchor) { m_anchor = anchor; }
  // Reads the group list again (the list's reload); run after the screen closes.
  void setRefresh(std::function<void()> refresh) { m_refresh = std::move(refresh); }

  const GroupSpaceListModel &group() const { return m_group; }
  // The members, owner first (a hand-over leaves the owner out).
  const QList<GroupSpaceListModel> &members() const { return m_members; }
  // The users of the device (the account server's, in local mode the
  // device's own), in reply order.
  const QList<Users> &users() const { return m_users; }
  bool isLoading() const { return m_loading; }
  // The member is the signed-in user.
  bool isMe(const GroupSpaceListModel &member) const;
  // The member's right as the screens write it ("管理权限", "普通权限", else empty).
  static QString permText(const QString &perm);

  // Asks the device, then the account server or, in local mode, the
  // device's user list (see above).
  void load();

 signals:
  // The rows changed: draw the lists again.
  void changed();
  // The screen closes its window (the refresh, if any, has been asked for).
  void closeRequested();

 protected:
  // A new load begins (the screens drop what was chosen on the old rows).
  virtual void beforeLoad() {}
  // Whether the member list keeps the owner (the hand-over's does not).
  virtual bool keepsOwner() const { return true; }
  void toast(const QString &text);
  // Asks for confirm(ok) on the screen's view; done gets whether OK ended it.
  void ask(const ConfirmRequest &request, std::function<void(bool ok)> done);
  // Closes the screen, then asks for the group list when reload is set.
  void close(bool reload);
  QObject *anchor() const { return m_anchor; }
  const GroupMemberServices &services() const { return m_services; }
  QList<GroupSpaceListModel> &mutableMembers() { return m_members; }
  // The group id a member's request names: its own, else the group's.
  qint64 gidOf(const GroupSpaceListModel &member) const { return member.gid != 0 ? member.gid : m_group.id; }

 private:
  void onMembers(quint64 round, std::optional<QJsonValue> data, const QString &text);
  void onUsers(quint64 round, std::optional<QList<Users>> users, const QString &text);
  void finishLoad();

  GroupMemberServices m_services;
  GroupSpaceListModel m_group;
  QObject *m_anchor = nullptr;
  std::function<void()> m_refresh;
  QList<GroupSpaceListModel> m_members;
  QList<GroupSpaceListModel> m_pending;  // the members of a load waiting for the users
  QList<Users> m_users;
  quint64 m_round = 0;
  bool m_loading = false;
};
