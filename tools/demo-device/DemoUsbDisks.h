#pragma once
// The demo device's external disks: two disk folders under its root's
// "sata/usbdisk" and the storage disk "sata/storagedisk", each with a file,
// so both device families (see DemoSystemApi's "model" option) show their
// rows. It makes the folders that are missing the first time the external
// storage is asked about (the disk list, an eject, or a listing below
// "/sata"), so a root that nobody browses there stays as it was.
//
//   "/drvapi/v1/sys" "usbList"            the disks still plugged in:
//       [{"dir", "dev", "name", "type", "vfs": {bfree, blocks, bsize,
//       frsize, bavail}}]
//   "/drvapi/sys" "usbmount" {cmd "umount", path}   ejects the disk mounted
//       at path: it leaves the list (its folder and files stay on disk);
//       an unknown path is refused with -40002
//
// The ejected disks are kept in memory: a new device lists them all again.
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QSet>

namespace demo {

class DemoUsbDisks : public DemoFamily {
 public:
  explicit DemoUsbDisks(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

  struct Disk {
    const char *folder;  // under "sata/usbdisk"
    const char *name;
    const char *dev;
    const char *type;
  };
  static const Disk kDisks[2];

 private:
  QJsonObject list();
  QJsonObject eject(const QJsonObject &params);
  // Makes the disk folders that are missing (once).
  void ensureDisks();

  const DemoContext &m_context;
  QSet<QString> m_ejected;  // device paths of the disks ejected
  bool m_made = false;
};

}  // namespace demo
