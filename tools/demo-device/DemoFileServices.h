#pragma once
// The demo device's Samba settings, with state in memory:
//
//   "/drvapi/v1/app/samba"  "conf" {"cmd": "nmbd", "nmbd": "yes" | "no"}:
//                           the name-service scan (any other value reads),
//                           data {"nmbd"}; {"cmd": "visiable"} reads the
//                           shared folders, data {"usbdisk", "download",
//                           "owapp"} as 0 or 1, and with "dirs" (the same
//                           keys, 0 or 1; anything else is -40002 and
//                           changes nothing) sets them.
//
// Guest access ("cmd" "guest") is DemoUserAdmin's; the services' states
// ("/drvapi/app" with "pack" "samba" or "webdav") and the LAN access account
// ("/drvapi/user" "samba") are DemoApps'.
//
// Options (--option KEY=VALUE): "samba_dirs=usbdisk,download" starts with
// only those folders shared (default all three); "samba_nmbd=off" starts
// with the scan off.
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
  bool m_nmbd = true;
  QHash<QString, int> m_dirs;  // "usbdisk", "download", "owapp" -> 0 or 1
};

}  // namespace demo
