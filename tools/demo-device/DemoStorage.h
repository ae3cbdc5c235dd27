#pragma once
// The demo device's disks as the storage page sees them, with state in
// memory:
//
//   "/drvapi/v1/sys"  "hdinfo": {"info": {"mode", and on a P7 "multMode"}};
//                     "hdgroup": the disk group, every key of the record
//                     ("mode", "active", "current_count", "group_status",
//                     "new_disks", "new_count", "disks", "lost_disks",
//                     "need_resize", "bind_info")
//   "/drvapi/sys"     "mysql" {"cmd": "status"}: data {"state": 0, or 1
//                     with "db_broken=on" until a rebuild}; {"cmd":
//                     "rebuild"} repairs it
//   "/drvapi/v1/sys"  "disktest" {"cmd": "run"} starts the test; {"cmd":
//                     "read"}: {"running": true} for two reads, then
//                     {"running": false, "host<slot>": "pass"} per bay
//
// The bays that hold a disk (diskSlots) are shared with the SMART report of
// the device-admin family ("hdsmart").
//
// Options (--option KEY=VALUE):
//   raid_mode=TEXT      the RAID mode as the device names it (default raid1)
//   bay5=ROLE           a P7's fifth bay: "NULL" (no disk, the default),
//                       "raid", "hot", "ssd" or "storage"
//   bays=1..5           the bays that hold a disk (default 2, counted from
//                       0; four or five from 1); a P7 without it has bays 1
//                       to 4, and 5 when "bay5" names a role
//   disk_group=new      the disks are not formatted yet (the group is not
//                       active); disk_group=none: no disk at all
//   db_broken=on        the database check finds a fault until a rebuild
//   disktest_refuse=on  "run" is refused
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QList>

namespace demo {

// The slots of the bays that hold a disk, lowest first.
QList<int> diskSlots(const DemoContext &context);
// The SMART entry ({"slot", "smart"}) of the n-th disk, in its slot.
QJsonObject smartEntry(int slot, int n);

class DemoStorage : public DemoFamily {
 public:
  explicit DemoStorage(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

 private:
  QJsonObject raidInfo() const;
  QJsonObject diskGroup() const;
  QJsonObject diskTest(const QString &cmd);

  const DemoContext &m_context;
  bool m_broken = false;
  bool m_testRunning = false;
  int m_reads = 0;
};

}  // namespace demo
