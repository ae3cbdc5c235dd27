#pragma once
// SleepAppSettingModel: the device's automatic sleep (the device sleeps by
// itself after an interval without use), as read from its "standby" state,
// and one choice of the interval pop-up.
//
// Threading: plain values.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class SleepAppSettingModel {
 public:
  QString title;
  QString detail;
  QString code;
  bool is_switch = true;
  bool switch_status = false;  // the default choice ("30分钟")
  bool switch_enable = false;
  qint64 interval = 0;  // minutes before the device sleeps
  bool autoStandby = false;
  qint64 countDownTime = 0;
  QString stat = QStringLiteral("on");
  QString state;  // "on" while automatic sleep is in effect

  bool isOn() const { return state == QLatin1String("on"); }

  // Fills the fields the object names; values of the wrong type and keys
  // that name no field change nothing.
  void setValues(const QJsonObject &values);

  // The six interval choices, 30 minutes to 5 hours.
  static QList<SleepAppSettingModel> timeArray();
  // The title of the choice of an interval; "30分钟" when none has it.
  static QString titleOf(qint64 interval);
  // The interval of the choice with the title; nothing when none has it.
  static std::optional<qint64> intervalOf(const QString &title);

  bool operator==(const SleepAppSettingModel &) const = default;
};
