/*
 * Fills an automatic-sleep record from a device object and translates between intervals and the
 * titles of the pop-up. Both lookups search timeArray(), so a choice added there is known in both
 * directions. They differ on a miss: titleOf() falls back to the first choice, while intervalOf()
 * returns nothing.
 */
#include "ui/model/settings/energy/SleepAppSettingModel.h"

#include "ui/model/settings/device/DeviceFigures.h"

void SleepAppSettingModel::setValues(const QJsonObject &values) {
  const auto text = [&](const char *key, QString &field) {
    const QJsonValue v = values.value(QLatin1String(key));
    if (v.isString()) field = v.toString();
  };
  const auto flag = [&](const char *key, bool &field) {
    const QJsonValue v = values.value(QLatin1String(key));
    if (v.isBool()) field = v.toBool();
  };
  const auto number = [&](const char *key, qint64 &field) {
    // The field changes only when whole() yields a number.
    if (const auto n = devicefigures::whole(values.value(QLatin1String(key)))) field = *n;
  };
  text("title", title);
  text("detail", detail);
  text("code", code);
  flag("is_switch", is_switch);
  flag("switch_status", switch_status);
  flag("switch_enable", switch_enable);
  number("interval", interval);
  flag("autoStandby", autoStandby);
  number("countDownTime", countDownTime);
  // Two separate keys with similar names: isOn() looks at "state" alone, so "stat" does not move
  // the switch.
  text("stat", stat);
  text("state", state);
}

QList<SleepAppSettingModel> SleepAppSettingModel::timeArray() {
  static const struct {
    const char *title;
    qint64 minutes;
  } choices[] = {{"30分钟", 30}, {"1小时", 60},  {"2小时", 120},
                 {"3小时", 180}, {"4小时", 240}, {"5小时", 300}};
  QList<SleepAppSettingModel> out;
  for (const auto &c : choices) {
    SleepAppSettingModel m;
    m.title = QString::fromUtf8(c.title);
    m.interval = c.minutes;
    m.switch_status = c.minutes == 30;
    out << m;
  }
  return out;
}

QString SleepAppSettingModel::titleOf(qint64 interval) {
  const QList<SleepAppSettingModel> choices = timeArray();
  for (const SleepAppSettingModel &c : choices)
    if (c.interval == interval) return c.title;
  // Relies on the 30-minute entry staying first in the table: 45 matches no choice and gives
  // "30分钟".
  return choices.first().title;
}

std::optional<qint64> SleepAppSettingModel::intervalOf(const QString &title) {
  for (const SleepAppSettingModel &c : timeArray())
    if (c.title == title) return c.interval;
  return std::nullopt;
}
