#pragma once
// The recording fake of the energy page's device port: every request is
// logged as one line ("clock stat", "clock setSetting on=22:00 off=07:00
// week=31", "standby set 23:00-07:00 [6,0]", "autosleep on 60") and waits in
// a queue of its kind until the test answers it. ok(), okData() and
// refused() make the answers.

#include "fakes/FakeHomePorts.h"
#include "fakes/JsonText.h"
#include "ui/model/settings/energy/EnergyPorts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace energyfakes {

using homefakes::Pending;

inline EnergyReply ok(const QJsonValue &data = QJsonValue(QJsonValue::Undefined)) {
  return {true, data, QStringLiteral("请求成功")};
}
// A success whose data is the JSON text.
inline EnergyReply okJson(const char *json) {
  return ok(testkit::jsonValue(json));
}
inline EnergyReply refused(const QString &text = QStringLiteral("请求失败")) {
  return {false, QJsonValue(QJsonValue::Undefined), text};
}

class FakeEnergyDevice : public IEnergyDevice {
 public:
  bool timedPower = true;
  QStringList calls;
  Pending<const EnergyReply &> clockStates, schedules, setSchedules, clockApps, sleepStates, setSleeps,
      unsets, autos;

  bool hasTimedPower() const override { return timedPower; }
  void clockState(Done done) override { add(clockStates, "clock stat", std::move(done)); }
  void clockSchedule(Done done) override { add(schedules, "clock getSetting", std::move(done)); }
  void setClockSchedule(const QString &on, const QString &off, qint32 week, Done done) override {
    add(setSchedules, QStringLiteral("clock setSetting on=%1 off=%2 week=%3").arg(on, off).arg(week),
        std::move(done));
  }
  void clockApp(const QString &method, Done done) override {
    add(clockApps, QStringLiteral("clock ") + method, std::move(done));
  }
  void sleepStatus(Done done) override { add(sleepStates, "standby status", std::move(done)); }
  void setSleep(const QString &start, const QString &end, const QList<int> &repeat, Done done) override {
    QStringList days;
    for (int d : repeat) days << QString::number(d);
    add(setSleeps, QStringLiteral("standby set %1-%2 [%3]").arg(start, end, days.join(',')), std::move(done));
  }
  void unsetSleep(Done done) override { add(unsets, "standby unset", std::move(done)); }
  void autoSleep(const QString &cmd, qint32 interval, Done done) override {
    add(autos,
        QStringLiteral("autosleep ") + cmd +
            (cmd == QLatin1String("on") ? " " + QString::number(interval) : ""),
        std::move(done));
  }

 private:
  void add(Pending<const EnergyReply &> &pending, const QString &line, Done done) {
    calls << line;
    pending.add(std::move(done));
  }
};

}  // namespace energyfakes
