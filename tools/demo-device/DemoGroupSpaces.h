#pragma once
// The demo device's group spaces ("/drvapi/v1/user", method "group_space",
// the command in "cmd"):
//
//   "list" {"order"}              the groups the signed-in user belongs to,
//       newest change first: [{"id", "name", "path", "username" (owner),
//       "perm" (the user's right), "update_at"}]
//   "add" {"name", "desc"}        a new group owned by the user; data {"id"}
//   "update" {"gid", "name"}      renames (owner or "rw")
//   "del" {"gid"}                 deletes (owner only)
//   "list_member" {"gid"}         [{"username", "gid", "perm"}], owner first
//   "add_member" {"gid", "username": [...]}    new members with "r"
//   "del_member" {"gid", "username"}           removes one (owner or "rw"),
//       or the user leaves (their own name); the owner cannot be removed
//   "up_member" {"gid", "username", "perm": "r" | "rw"}
//   "ch_admin" {"gid", "to_user"} hands the group to a member; the former
//       owner stays a member with "r"
//
// The option "groups=demo" starts the device with three groups: one the user
// owns (with two members and a file), one another user owns where the user
// holds "rw", and one where the user only reads.
//
// Each group is a folder "/.GroupSpace/<id>" under the root; ids start above
// 2^40, so a client that cuts them to 32 bits is seen. A group the user is
// not in is not found (-40004), a right the user lacks is refused (-40003).
// The users of the device are the signed-in one and otherDemoUsers(); only
// they can be members. The feature table gets "user_group_space" (feature 3).
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QStringList>

#include <variant>

#include <map>
#include <vector>

namespace demo {

class DemoGroupSpaces : public DemoFamily {
 public:
  explicit DemoGroupSpaces(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  QJsonArray features() const override;

  static constexpr qint64 kFirstId = (qint64(1) << 40) + 7;
  static inline const QString kRoot = QStringLiteral("/.GroupSpace");

 private:
  struct Group {
    qint64 id = 0;
    QString name;
    QString owner;
    std::map<QString, QString> perms;  // member -> "r" or "rw" (the owner has "rw")
    qint64 updateAt = 0;
  };
  QJsonObject list() const;
  QJsonObject add(const QJsonObject &params);
  QJsonObject update(const QJsonObject &params);
  QJsonObject remove(const QJsonObject &params);
  QJsonObject members(const QJsonObject &params) const;
  QJsonObject addMembers(const QJsonObject &params);
  QJsonObject removeMember(const QJsonObject &params);
  QJsonObject setPerm(const QJsonObject &params);
  QJsonObject handOver(const QJsonObject &params);
  // The group named by "gid" that the user is in, or the failure.
  std::variant<Group *, QJsonObject> groupOf(const QJsonObject &params);
  bool manages(const Group &group) const;
  bool isUser(const QString &name) const;
  QString pathOf(const Group &group) const;
  // The demo's three groups ("groups=demo").
  void seed();

  const DemoContext &m_context;
  QString m_self;
  std::vector<Group> m_groups;
  qint64 m_nextId = kFirstId;
};

}  // namespace demo
