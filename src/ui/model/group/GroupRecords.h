#pragma once
// The records and rules of group spaces, as plain functions: the record a
// group space or one of its members is kept in (GroupSpaceListModel), the
// rows of the group-space list with the user's right to manage each, the
// group dictionary the path bar names group paths by, the member list (owner
// first) and its join to the account server's users of the device.
//
// Decoders: a reply is outside input. An entry that is not an object, lacks
// its id or path (groups) or its user name (members), or carries one as
// another kind, is skipped; ids are read whole (64-bit).
//
// Pure; any thread.

#include "network/Manager/files/FileAttributeInfo.h"
#include "network/Manager/system/Users.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// A group space (handed to the member screens) or one member of it.
struct GroupSpaceListModel {
  QString icon;  // a member's avatar address
  bool isSelect = false;
  // The group: the user may manage it (adminPerm). A member: the group's owner.
  bool admin = false;
  qint64 id = 0;
  QString username;  // the group's owner, or the member's user name
  QString name;
  QString path;
  qint64 gid = 0;  // the group's id as a member record carries it
  QString nickName;
  QString perm;  // "r" or "rw"
  QString permName;
  bool operator==(const GroupSpaceListModel &) const = default;
};

namespace GroupRecords {

// The type word of a group-space row.
inline const QString kGroupType = QStringLiteral("group");
inline const QString kWrite = QStringLiteral("rw");
inline const QString kRead = QStringLiteral("r");

// The group spaces ([{"id", "name", "path", "username", "perm", "update_at"}])
// as rows: adminPerm when the user owns the group (two absent names count as
// the same) or holds "rw" in it.
FileRecords groupRows(const QJsonValue &data, const std::optional<QString> &myUid);
// {path: {"name", "username"}} of the rows (empty for none).
QVariantMap groupDictionary(const FileRecords &rows);
// The record of a group-space row for the member screens.
GroupSpaceListModel groupOf(const FileAttributeInfo &row);

// The members ([{"username", "gid", "perm"}]) with the owner first (admin).
QList<GroupSpaceListModel> members(const QJsonValue &data, const QString &owner);
// Gives each member the nickname and avatar of the user whose uid is its
// user name (avatars with "native:/" replaced by center); answers, for each
// member, the index of that user in users or -1.
QList<int> joinUsers(QList<GroupSpaceListModel> &members, QList<Users> &users, const QString &center);
// Whether the user can still be added: not the owner, not yet a member.
bool canAdd(const Users &user, const QList<GroupSpaceListModel> &members, const QString &owner);
// The name a member is shown by: the nickname, or the user name.
QString memberName(const GroupSpaceListModel &member);

}  // namespace GroupRecords
