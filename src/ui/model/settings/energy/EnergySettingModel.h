#pragma once
// The records of the energy page ("节能管理") and the rules of a weekly
// repeat:
//
// EnergySettingModel      one device schedule: timed power off and on
//                         (type 9: "time_off", "time_on", the weekday mask
//                         "week") or timed sleep (type 10: "start", "end",
//                         the day list "repeat").
// EnergySettingWeekModel  one toggle of the editor's weekday grid.
// EnergyWeek              the conversions between the three forms of a
//                         repeat (the power mask, a list of day numbers, the
//                         text shown) and the two distance checks. Pure
//                         functions.
//
// Day numbers are the device's: 0 Sunday, 1 to 6 Monday to Saturday; lists
// run Monday first and Sunday last. The power mask has bit 0 for Monday up to
// bit 6 for Sunday (Monday to Friday is 31); higher bits mean nothing.
//
// Threading: plain values.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class EnergySettingModel {
 public:
  static constexpr qint64 kPowerType = 9;
  static constexpr qint64 kSleepType = 10;

  QString time_on = QStringLiteral("00:00");
  QString time_off = QStringLiteral("00:00");
  qint64 week = 31;
  bool setted = false;
  QString start = QStringLiteral("00:00");
  QString end = QStringLiteral("00:00");
  QList<int> repeatN{1, 2, 3, 4, 5};
  bool is_open = false;
  qint64 type = kPowerType;

  bool isSleep() const { return type == kSleepType; }

  // The timed sleep a device without one starts from: 23:00 to 07:00 on
  // weekdays (a sleep and a wake at the same time would be refused).
  static inline const QString kDefaultSleep = QStringLiteral("23:00");
  static inline const QString kDefaultWake = QStringLiteral("07:00");
  static EnergySettingModel freshSleep();

  // Fills the fields the object names ("repeat" fills repeatN). A value of
  // the wrong type, a "week" outside 0 to 127 and a "repeat" that is not a
  // list of day numbers change nothing; keys that name no field are ignored.
  void setValues(const QJsonObject &values);

  bool operator==(const EnergySettingModel &) const = default;
};

class EnergySettingWeekModel {
 public:
  QString dateString = QStringLiteral("一");
  int dateCode = 0;
  bool is_select = false;

  bool operator==(const EnergySettingWeekModel &) const = default;
};

namespace EnergyWeek {

inline const QString kWorkdays = QStringLiteral("周一至周五");
inline const QString kWeekend = QStringLiteral("周末");
inline const QString kEveryDay = QStringLiteral("每天");
inline const QString kCustom = QStringLiteral("自定义");

// The chosen days of a mask, Monday first ("getWeekWithParam").
QList<int> daysOfMask(qint64 mask);
// The mask of a list of days; numbers other than 0 to 6 add nothing.
qint64 maskOfDays(const QList<int> &days);
// The day names ("周日" for 0, "周一" to "周六"), in list order; other
// numbers are skipped.
QStringList dayNames(const QList<int> &days);
// The texts of a list: "周一至周五", "周末" or "每天" for exactly those lists
// in that order, else the day names.
QStringList dayTexts(const QList<int> &days);
// The repeat text: dayTexts joined with ",".
QString repeatText(const QList<int> &days);
// The days of the repeat pop-up's three fixed choices; nothing for another
// title.
std::optional<QList<int>> daysOfChoice(const QString &title);
// A list of day numbers from the device, in its order; a number that is no
// day (not a whole number 0 to 6) is skipped. Nothing when the value is not
// a list, holds anything but numbers, or holds more entries than any repeat.
std::optional<QList<int>> daysOf(const QJsonValue &value);
// A day list in the order the page keeps it: ascending, Sunday last.
QList<int> mondayFirst(QList<int> days);
// The seven toggles of a custom repeat, Monday first, none chosen.
QList<EnergySettingWeekModel> weekdayGrid();

// Minutes after midnight of "HH:mm" (hours 0 to 23 in one or two digits,
// minutes in two); nothing for any other text.
std::optional<int> minutesOf(const QString &time);
// Minutes between two times of day on the 24-hour clock, across midnight
// too (0 to 720).
int circularGap(int minutesA, int minutesB);

enum class Check {
  Accepted,
  Unusable,  // a time that does not read, or no day: "设置失败"
  TooClose,  // the times are too close to each other
};
// Timed power off and on: more than 3 minutes apart, on at least one day.
Check powerCheck(const QString &off, const QString &on, qint64 week);
// Timed sleep: at least 30 minutes apart (across midnight too), on at least
// one day.
Check sleepCheck(const QString &start, const QString &end, const QList<int> &repeat);

}  // namespace EnergyWeek
