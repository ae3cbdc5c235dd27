#pragma once
// The demo device's file services, with state in memory:
//
//   "/drvapi/app"           "stat" / "on" / "off" {"pack": "samba" |
//                           "webdav"}: the two services; data {"stat"}
//   "/drvapi/v1/app/samba"  "conf" {"cmd": "nmbd", "nmbd": "yes" | "no"}:
//                           the name-service scan (any other value reads),
//                           data {"nmbd"}; {"cmd": "visiable"} reads the
//                           shared folders, data {"usbdisk", "download",
//                           "owapp"} as 0 or 1, and with "dirs" (the same
//                           keys, 0 or 1) sets them. Guest access ("cmd"
//                           "guest") is DemoUserAdmin's.
//   "/drvapi/user"          "samba": the LAN access account. Without
//                           arguments it reads, data {"username",
//                           "alisname"}; {"password"} alone (6 to 20
//                           letters, digits or "_") sets the password; any
//                           other set is -40002 and changes nothing.
//
// Options (--option KEY=VALUE): "samba=off" and "webdav=off" start the
// services stopped; "lan_alias=NAME" names the account (default: none, the
// device's user name is read); "samba_dirs=usbdisk,download" starts with
// only those folders shared (default all three).
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QHash>

namespace demo {

class DemoFileServices : public DemoFamily {
 public:
  explicit DemoFileServices(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

 private:
  QJsonObject sambaConf(const QJsonObject &params);
  QJsonObject lanAccount(const QJsonObject &params);

  QString m_user;
  QString m_alias;
  QHash<QString, bool> m_apps;  // pack -> running
  bool m_nmbd = true;
  QHash<QString, int> m_dirs;  // "usbdisk", "download", "owapp" -> 0 or 1
  QByteArray m_passwordHash;   // the LAN password's digest, never the password
};

}  // namespace demo
