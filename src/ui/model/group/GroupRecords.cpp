/*
 * Turns the device's loosely typed JSON into group-space records and holds the rules on who owns,
 * sees or can join a group. For the list, groupRows decodes the entries, and groupDictionary and
 * groupOf then work from its rows, not from the JSON. For the member screens, members builds the
 * list and joinUsers adds nicknames and avatars by user name; until then memberName falls back to
 * the user name. No state is kept between calls.
 */
#include "ui/model/group/GroupRecords.h"

#include "ui/model/kit/ReplyFields.h"
#include "utils/DateText.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using ReplyFields::textOf;
using ReplyFields::wholeNumber;

}  // namespace

namespace GroupRecords {

FileRecords groupRows(const QJsonValue &data, const std::optional<QString> &myUid) {
  FileRecords rows;
  // A value that is not an array reads as an empty one, so a malformed reply gives no rows and no
  // error; a caller that must tell the two apart has to test isArray() first.
  for (const QJsonValue &value : data.toArray()) {
    const QJsonObject entry = value.toObject();
    const std::optional<qint64> id = wholeNumber(entry.value(QStringLiteral("id")));
    const std::optional<QString> path = textOf(entry.value(QStringLiteral("path")));
    if (!id || !path) continue;
    auto row = std::make_shared<FileAttributeInfo>();
    row->fid = *id;
    row->fileName = textOf(entry.value(QStringLiteral("name")));
    row->fullName = path;
    row->uid = textOf(entry.value(QStringLiteral("username")));
    const qint64 time = wholeNumber(entry.value(QStringLiteral("update_at"))).value_or(0);
    row->fileTime = time;
    row->updateTime = DateText::of(time);
    row->fileType = kGroupType;
    // Text and presence must both match: value_or makes an absent name and an empty one look
    // alike, and has_value tells them apart, so uid "" against no myUid is not ownership.
    const bool owner = row->uid.value_or(QString()) == myUid.value_or(QString()) &&
                       row->uid.has_value() == myUid.has_value();
    row->adminPerm = owner || entry.value(QStringLiteral("perm")).toString() == kWrite;
    rows.append(row);
  }
  return rows;
}

QVariantMap groupDictionary(const FileRecords &rows) {
  QVariantMap dictionary;
  for (const FileAttributeInfoPtr &row : rows) {
    if (!row || !row->fullName) continue;
    // Rows that share a path leave one entry, the later row's.
    dictionary.insert(*row->fullName,
                      QVariantMap{{QStringLiteral("name"), row->fileName.value_or(QString())},
                                  {QStringLiteral("username"), row->uid.value_or(QString())}});
  }
  return dictionary;
}

GroupSpaceListModel groupOf(const FileAttributeInfo &row) {
  GroupSpaceListModel group;
  group.id = row.fid;
  group.name = row.fileName.value_or(QString());
  group.path = row.fullName.value_or(QString());
  group.username = row.uid.value_or(QString());
  group.admin = row.adminPerm;
  return group;
}

QList<GroupSpaceListModel> members(const QJsonValue &data, const QString &owner) {
  QList<GroupSpaceListModel> list;
  for (const QJsonValue &value : data.toArray()) {
    const QJsonObject entry = value.toObject();
    const std::optional<QString> name = textOf(entry.value(QStringLiteral("username")));
    if (!name || name->isEmpty()) continue;
    GroupSpaceListModel member;
    member.username = *name;
    member.gid = wholeNumber(entry.value(QStringLiteral("gid"))).value_or(0);
    member.perm = textOf(entry.value(QStringLiteral("perm"))).value_or(QString());
    if (*name == owner) {
      member.admin = true;
      // Prepending moves the owner to the front while the others keep the reply's order: b, owner,
      // c becomes owner, b, c.
      list.prepend(member);
    } else {
      list.append(member);
    }
  }
  return list;
}

QList<int> joinUsers(QList<GroupSpaceListModel> &members, QList<Users> &users, const QString &center) {
  // The caller's users are rewritten too, before the join copies their avatars; one without an
  // avatar ends up with an empty text.
  for (Users &user : users)
    user.avatar = user.avatar.value_or(QString()).replace(QStringLiteral("native:/"), center);
  QList<int> found;
  for (GroupSpaceListModel &member : members) {
    int index = -1;
    // The first matching user wins, since a found index ends the loop. Users a, b with members b,
    // x answer 1, -1, and x keeps the icon and nickname it had.
    for (int i = 0; i < users.size() && index < 0; ++i)
      if (users[i].uid && *users[i].uid == member.username) index = i;
    if (index >= 0) {
      member.icon = users[index].avatar.value_or(QString());
      member.nickName = users[index].nickname.value_or(QString());
    }
    found.append(index);
  }
  return found;
}

bool canAdd(const Users &user, const QList<GroupSpaceListModel> &members, const QString &owner) {
  const QString uid = user.uid.value_or(QString());
  if (uid == owner) return false;
  for (const GroupSpaceListModel &member : members)
    if (member.username == uid) return false;
  return true;
}

QString memberName(const GroupSpaceListModel &member) {
  return member.nickName.isEmpty() ? member.username : member.nickName;
}

}  // namespace GroupRecords
