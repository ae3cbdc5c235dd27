/*
 * Holds the value rules of the timed schedules: reading a record from JSON, converting days to
 * masks and texts and back, and judging whether two times may be saved together. Days are numbered
 * from 0 for Sunday to 6 for Saturday, while the power mask begins with Monday; daysOfMask() and
 * maskOfDays() translate between the two. The EnergyWeek functions change no shared state and
 * report bad input through an empty optional, a skipped day or Check::Unusable.
 */
#include "ui/model/settings/energy/EnergySettingModel.h"

#include "ui/model/settings/device/DeviceFigures.h"
#include "utils/JsonNumber.h"

#include <QJsonArray>

#include <algorithm>

namespace {

constexpr int kDayMinutes = 24 * 60;
constexpr int kPowerMinGap = 3;   // minutes; this close or closer is refused
constexpr int kSleepMinGap = 30;  // minutes; closer is refused

// Sunday comes first because the day number is used directly as the index.
const QStringList &names() {
  static const QStringList n{QStringLiteral("周日"), QStringLiteral("周一"), QStringLiteral("周二"),
                             QStringLiteral("周三"), QStringLiteral("周四"), QStringLiteral("周五"),
                             QStringLiteral("周六")};
  return n;
}

bool isDay(int day) {
  return day >= 0 && day <= 6;
}

// Bit of a day in the power mask: Monday bit 0 .. Saturday bit 5, Sunday bit 6.
int bitOf(int day) {
  return day == 0 ? 6 : day - 1;
}

// The order within these lists matters: dayTexts() compares whole lists, so {0, 6} is not
// recognised as the weekend, while {6, 0} is.
const QList<int> kWorkdayList{1, 2, 3, 4, 5};
const QList<int> kWeekendList{6, 0};
const QList<int> kEveryDayList{1, 2, 3, 4, 5, 6, 0};

using devicefigures::whole;

}  // namespace

std::optional<QList<int>> EnergyWeek::daysOf(const QJsonValue &value) {
  if (!value.isArray()) return std::nullopt;
  const QJsonArray array = value.toArray();
  if (array.size() > 7 * 4) return std::nullopt;  // more entries than any repeat can hold
  QList<int> days;
  for (const QJsonValue &entry : array) {
    // One entry that is not a number rejects the whole list, and setValues() then keeps the repeat
    // it had; [1, 9] merely loses the 9.
    if (!entry.isDouble()) return std::nullopt;
    // A number that is no day of the week is skipped; the other days stay.
    const std::optional<int> day = JsonNumber::toWhole<int>(entry);
    if (!day || !isDay(*day)) continue;
    days << *day;
  }
  return days;
}

EnergySettingModel EnergySettingModel::freshSleep() {
  EnergySettingModel record;
  record.type = kSleepType;
  record.start = kDefaultSleep;
  record.end = kDefaultWake;
  return record;
}

// Merges instead of replacing: a key that is absent or has an unusable value leaves its field as
// it was.
void EnergySettingModel::setValues(const QJsonObject &values) {
  const auto text = [&](const char *key, QString &field) {
    const QJsonValue v = values.value(QLatin1String(key));
    if (v.isString()) field = v.toString();
  };
  const auto flag = [&](const char *key, bool &field) {
    const QJsonValue v = values.value(QLatin1String(key));
    if (v.isBool())
      field = v.toBool();
    else if (const auto n = whole(v))
      field = *n != 0;
  };
  text("time_on", time_on);
  text("time_off", time_off);
  text("start", start);
  text("end", end);
  // Seven day bits add up to at most 127, so a larger or negative mask is ignored and the old one
  // stays.
  if (const auto w = whole(values.value(QLatin1String("week"))); w && *w >= 0 && *w <= 127) week = *w;
  if (const auto t = whole(values.value(QLatin1String("type")))) type = *t;
  flag("setted", setted);
  flag("is_open", is_open);
  if (const auto days = EnergyWeek::daysOf(values.value(QLatin1String("repeat")))) repeatN = *days;
}

namespace EnergyWeek {

QList<int> daysOfMask(qint64 mask) {
  QList<int> days;
  if (mask <= 0) return days;
  // Bits are walked from Monday to Sunday, the seventh becoming day 0. Mask 96 (32 + 64) gives {6,
  // 0}, the order of kWeekendList, so its text is the weekend title.
  for (int k = 1; k <= 7; ++k)
    if (mask & (qint64(1) << (k - 1))) days << (k == 7 ? 0 : k);
  return days;
}

qint64 maskOfDays(const QList<int> &days) {
  // Setting bits makes order and duplicates irrelevant: {1, 3, 3} and {3, 1} both give 1 + 4 = 5.
  // Without a valid day the result is 0, which the checks below rely on.
  qint64 mask = 0;
  for (int day : days)
    if (isDay(day)) mask |= qint64(1) << bitOf(day);
  return mask;
}

QStringList dayNames(const QList<int> &days) {
  QStringList out;
  for (int day : days)
    if (isDay(day)) out << names().at(day);
  return out;
}

QStringList dayTexts(const QList<int> &days) {
  if (days == kWorkdayList) return {kWorkdays};
  if (days == kWeekendList) return {kWeekend};
  if (days == kEveryDayList) return {kEveryDay};
  return dayNames(days);
}

QString repeatText(const QList<int> &days) {
  return dayTexts(days).join(QLatin1Char(','));
}

std::optional<QList<int>> daysOfChoice(const QString &title) {
  if (title == kWorkdays) return kWorkdayList;
  if (title == kWeekend) return kWeekendList;
  if (title == kEveryDay) return kEveryDayList;
  return std::nullopt;
}

QList<int> mondayFirst(QList<int> days) {
  std::sort(days.begin(), days.end());
  // Sorting puts Sunday's 0 in front, so it is moved to the end: {3, 0, 1} becomes {0, 1, 3}, then
  // {1, 3, 0}.
  if (!days.isEmpty() && days.first() == 0) days.append(days.takeFirst());
  return days;
}

QList<EnergySettingWeekModel> weekdayGrid() {
  static const char *const texts[] = {"一", "二", "三", "四", "五", "六", "日"};
  QList<EnergySettingWeekModel> grid;
  for (int i = 0; i < 7; ++i) grid.append({QString::fromUtf8(texts[i]), i == 6 ? 0 : i + 1, false});
  return grid;
}

std::optional<int> minutesOf(const QString &time) {
  const QStringList pieces = time.split(QLatin1Char(':'));
  if (pieces.size() != 2) return std::nullopt;
  const QString &h = pieces[0];
  const QString &m = pieces[1];
  // Characters are tested here because toInt() would also accept a sign, as in "+5".
  const auto digits = [](const QString &s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  };
  // The hour may have one digit but the minute needs two: "8:05" gives 485, "8:5" gives nothing.
  if (h.isEmpty() || h.size() > 2 || m.size() != 2 || !digits(h) || !digits(m)) return std::nullopt;
  const int hour = h.toInt();
  const int minute = m.toInt();
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

int circularGap(int minutesA, int minutesB) {
  // Times wrap at midnight: 23:50 and 00:10 are 1430 and 10, which differ by 1420, and the shorter
  // way round is 1440 - 1420 = 20 minutes.
  const int d = std::abs(minutesA - minutesB) % kDayMinutes;
  return std::min(d, kDayMinutes - d);
}

Check powerCheck(const QString &off, const QString &on, qint64 week) {
  const auto a = minutesOf(off);
  const auto b = minutesOf(on);
  // The round trip through the day list catches masks whose bits name no day: 128 is above 0 but
  // decodes to an empty list.
  if (!a || !b || week <= 0 || maskOfDays(daysOfMask(week)) == 0) return Check::Unusable;
  return circularGap(*a, *b) <= kPowerMinGap ? Check::TooClose : Check::Accepted;
}

Check sleepCheck(const QString &start, const QString &end, const QList<int> &repeat) {
  const auto a = minutesOf(start);
  const auto b = minutesOf(end);
  if (!a || !b || maskOfDays(repeat) == 0) return Check::Unusable;
  // A gap of exactly 30 minutes is accepted here, whereas powerCheck() refuses a gap equal to its
  // limit of 3.
  return circularGap(*a, *b) < kSleepMinGap ? Check::TooClose : Check::Accepted;
}

}  // namespace EnergyWeek
