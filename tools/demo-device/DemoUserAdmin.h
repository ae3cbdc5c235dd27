#pragma once
// The demo device's users as an administrator manages them: the list
// ("/drvapi/v1/user" "list": the signed-in user, an administrator, and the
// other users of DemoUsers.h, so every member of a group space is one), each user's permissions on the public
// space ("share"), USB storage ("usbdisk") and the private space ("private"), read ("fperm" "auth") and
// changed ("grant", "ban"), each user's space ("/drvapi/user" "space"), deleting a user ("/drvapi/user"
// "delete"), and the Samba guest state ("/drvapi/v1/app/samba" "conf" with "cmd" "guest"). State in memory.
//
// Options (--option KEY=VALUE):
//   samba_guest=on  Samba guest access starts on (the detail panel locks)
//
// Threading: call() under the device's handler lock.

#include "DemoFamily.h"

#include <map>
#include <vector>

namespace demo {

class DemoUserAdmin : public DemoFamily {
 public:
  explicit DemoUserAdmin(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  QJsonArray features() const override;

 private:
  struct Member {
    QString uid;
    QString username;
    QString nickname;
    bool admin = false;
    qint64 createAt = 0;
    qint64 loginAt = 0;
    qint64 used = 0;  // bytes in use (the signed-in user's: the disk's)
  };
  // One user's permissions: "perm" per space, and the private space's grant.
  struct Rights {
    QString share = QStringLiteral("rw");
    QString usbdisk = QStringLiteral("rw");
    bool privateSpace = true;
  };

  QJsonObject permissions(const QJsonObject &params);
  QJsonObject space(const QJsonObject &params) const;
  const Member *find(const QString &name) const;

  const DemoContext &m_context;
  std::vector<Member> m_members;
  std::map<QString, Rights> m_rights;  // by user name
  bool m_guest = false;
};

}  // namespace demo
