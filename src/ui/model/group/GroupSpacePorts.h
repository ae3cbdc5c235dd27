#pragma once
// What the group-space screens need from outside, as narrow interfaces.
//
// IGroupSpaceService   the device's group-space requests ("/drvapi/v1/user",
//                      method "group_space"): the list, a group's members,
//                      adding, removing and re-righting members, handing a
//                      group over; each completes with the reply's "data"
//                      (present on success) and the user-facing text;
// IGroupMemberScreens  opens the member screens of one group space over the
//                      anchor's window: the administrator's editor or a
//                      member's view; reload runs when the group list must be
//                      read again (the user left or gave the group away);
// and, from the sharing ports, IAccountUsers (the account server's users of
// the device; none in local mode).
//
// Threading: everything is called on the main thread, and every completion
// runs there exactly once, normally after the call returned (a request that
// cannot be sent may complete inside the call). A completion may arrive after
// its view model is gone: the models guard their own callbacks.

#include "ui/model/group/GroupRecords.h"
#include "ui/model/share/SharePorts.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// (the reply's "data" or nothing on failure, the user-facing text).
using GroupDataDone = std::function<void(std::optional<QJsonValue> data, QString text)>;

class IGroupSpaceService {
 public:
  virtual ~IGroupSpaceService() = default;
  // The user's group spaces, newest change first.
  virtual void groupSpaces(GroupDataDone done) = 0;
  // The members of the group ([{"username", "gid", "perm"}]).
  virtual void members(qint64 gid, GroupDataDone done) = 0;
  virtual void addMembers(qint64 gid, const QStringList &userNames, GroupDataDone done) = 0;
  // Removes the member; the user's own name leaves the group.
  virtual void removeMember(qint64 gid, const QString &userName, GroupDataDone done) = 0;
  // perm: "r" or "rw".
  virtual void setMemberPerm(qint64 gid, const QString &userName, const QString &perm,
                             GroupDataDone done) = 0;
  // Gives the group to the member of that user name.
  virtual void handOver(qint64 gid, const QString &toUser, GroupDataDone done) = 0;
};

class IGroupMemberScreens {
 public:
  virtual ~IGroupMemberScreens() = default;
  // group.admin chooses: the administrator's editor, else a member's view.
  virtual void openMembers(QObject *anchor, const GroupSpaceListModel &group,
                           std::function<void()> reload) = 0;
};
