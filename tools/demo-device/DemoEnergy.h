#pragma once
// The demo device's power and sleep settings, with state in memory:
//
//   "/drvapi/v1/app"        "stat" / "on" / "off" {"pack"}: the device apps
//                           "clock" (timed power off and on), "baidu",
//                           "download" and "owapp"; data {"stat"}
//   "/drvapi/v1/app/netdisk/baidu"  "stat" / "on": the Baidu app the same way
//   "/drvapi/v1/app/clock"  "getSetting": data {"time_on", "time_off", "week"};
//                           "setSetting" {"time_on", "time_off", "week"}
//   "/drvapi/standby"       "status" (open): data {"state": 1, "wake",
//                           "setted", and while set "range": {"start", "end",
//                           "repeat"}}; "set" {"start", "end", "repeat"};
//                           "unset"
//   "/drvapi/v1/hd"         "standby" {"cmd": "stat" | "on" | "off",
//                           "interval"}: automatic sleep, data {"state",
//                           "interval"}
//
// The feature table announces "auto_standby" (4). Values are checked as the
// device would: a time must read "HH:mm", a week 1 to 127, a repeat a list
// of day numbers 0 to 6, an interval a positive number of minutes;
// otherwise -40002 and nothing changes.
//
// Options (--option KEY=VALUE): "apps_stopped=download,owapp" starts those
// apps stopped; "auto_sleep=on" starts with automatic sleep in effect;
// "sleep_schedule=on" starts with a timed sleep 23:00-07:00 every day.
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QHash>

namespace demo {

class DemoEnergy : public DemoFamily {
 public:
  explicit DemoEnergy(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  bool isOpen(const QString &path, const QString &method) const override;
  QJsonArray features() const override;

 private:
  std::optional<QJsonObject> app(const QString &pack, const QString &method);
  QJsonObject clockSetting(const QString &method, const QJsonObject &params);
  QJsonObject standby(const QString &method, const QJsonObject &params);
  QJsonObject autoSleep(const QJsonObject &params);

  QHash<QString, bool> m_apps;  // pack -> running
  QString m_timeOn = QStringLiteral("08:00");
  QString m_timeOff = QStringLiteral("23:00");
  int m_week = 31;
  bool m_sleepSet = false;
  QString m_sleepStart, m_sleepEnd;
  QJsonArray m_sleepRepeat;
  bool m_autoSleep = false;
  int m_interval = 30;
};

}  // namespace demo
