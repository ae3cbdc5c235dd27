#pragma once
// The demo device's administration: its live run state ("stat": uptime, CPU,
// memory, network speeds, fan; figures that change with every ask), the
// disks' SMART data ("hdsmart": the disk status plus one "hds" entry per bay),
// the RAID mirror's state ("raidsync"), restart ("/drvapi/user" "reboot"),
// shutdown ("/drvapi/sys" "halt") and sleep ("/drvapi/standby" "sleep"), which
// end every session, deleting and clearing users, the device users' running
// transfers ("/drvapi/v1/file/task" "todo"), the firmware check ("upgrade"),
// the automatic upgrade switch ("switchAutoUpgrade") and the firmware install
// ("install"), which pushes "download", "install" and "complete" events of
// channel "sys" and action "upgrade" (or "failed").
//
// Options (--option KEY=VALUE):
//   bays=N              the bays that hold a disk (see DemoStorage.h)
//   raid_rebuilding=on  the RAID mirror is being rebuilt
//   transfers=on        device users are transferring files
//   upgrade_needup=on   a newer firmware (5.3.0) is offered; by default none is
//   upgrade_fail=on     an install ends with "failed"
//   upgrade_events=manual  an install pushes no events (tests push their own)
//   upgrade_step_ms=N   the time between the pushed events (default 700)
//
// Threading: call() under the device's handler lock; the install's events go
// out from a thread of the family's own, stopped with the device.

#include "DemoFamily.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace demo {

class DemoDeviceAdmin : public DemoFamily {
 public:
  explicit DemoDeviceAdmin(const DemoContext &context);
  ~DemoDeviceAdmin() override;

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

 private:
  QJsonObject stat();
  QJsonObject smart() const;
  QJsonObject install();
  void pushUpgradeEvents();

  const DemoContext &m_context;
  quint64 m_asks = 0;
  bool m_autoUpgrade = false;
  std::mutex m_mutex;  // guards m_stopping
  std::condition_variable m_cv;
  bool m_stopping = false;
  std::thread m_events;
};

}  // namespace demo
