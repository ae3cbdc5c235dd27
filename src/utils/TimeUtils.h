#pragma once
// Date and duration texts of the notebook, camera and record screens.
//
// Class-level operations only. "n" is seconds since 1970-01-01 UTC or a
// duration in seconds. Dates are shown and texts parsed in the system's zone
// (TZ: the machine's own, where the transfer lists show theirs too) unless an
// operation says otherwise. A parse that fails gives 0 (or nothing where the operation answers
// a date). Every call is independent; getTime() and getDayFormat() serialise
// on one class-wide lock, the rest share no state. Callable from any thread.
//
// FileUtils holds twins of some of these names whose texts differ (a duration
// under a minute is "05" there and "00:05" here): keep each class's own.

#include "utils/DateFormatter.h"

#include <QDateTime>
#include <QString>
#include <optional>

class TimeUtils {
 public:
  TimeUtils() = delete;

  // "%d天%d时%d分": whole days, hours and minutes of n.
  static QString getTimeDDHHMM(qint64 n);
  // "HH:MM:SS" from an hour on, else "MM:SS" ("00:05" for 5).
  static QString getMMSSFromSS(qint64 n);
  // Hours and minutes, each with its colon: "01:01:" for 3660, "02:" for 120,
  // "" under a minute.
  static QString getHHMMFromSS(qint64 n);
  // The current time as whole seconds since 1970, in decimal.
  static QString getNowTimeTimestamp();

  // Texts of an instant n.
  static QString getDateFormat(qint64 n);                       // "yyyy-MM-dd HH:mm:ss"
  static QString getDayFormat(qint64 n);                        // "未知时间" for 0, else "yyyy-MM-dd"
  static QString getTime(qint64 n, const QString &format);      // caller's pattern (DateFormatter rules)
  static QString getZeroTime(qint64 n, const QString &format);  // caller's pattern, in UTC
  static QString getFormatDayFormat(qint64 n);                  // "MM/dd yyyy"
  static QString getMonthDayFromTime(qint64 n);                 // "MM-dd"
  static QString getShortTime(qint64 n);  // "未知时间" for 0, else "yyyy-MM-dd HH:mm"

  // Texts of a date; an invalid date gives "".
  static QString getTimeFromDate(const QDateTime &date);   // "yyyy-MM-dd HH:mm:ss"
  static QString getMonthFromDate(const QDateTime &date);  // "yyyy-MM"
  static QString getDayFromDate(const QDateTime &date);    // "yyyy-MM-dd"

  // "yyyy-MM-dd" to "yyyy年M月d日". A text that is not three parts joined by
  // "-" gives ""; three parts that are no date give nothing.
  static std::optional<QString> getFormatDayFromString(const QString &text);
  // "yyyy-MM-dd" or "yyyy-MM" to "yyyy年M月"; anything else gives nothing.
  static std::optional<QString> getFormatMonthFromString(const QString &text);
  // "yyyy" to "yyyy年"; anything else gives nothing.
  static std::optional<QString> getFormatYearFromString(const QString &text);

  // Seconds since 1970 of a text in the system's zone, 0 when it does not parse.
  static qint64 getMonthStmapFromDateString(const QString &text);  // "yyyy-MM"
  static qint64 getYearStmapFromDateString(const QString &text);   // "yyyy"
  static qint64 getTimeStmapFromDayString(const QString &text);    // "yyyy-MM-dd"
  static qint64 getTimeStmapFromDateString(const QString &text);   // "yyyy-MM-dd HH:mm:ss"

  // A photo's "yyyy:MM:dd HH:mm:ss" time, in the system's zone.
  static std::optional<QDateTime> getDateTimeDigitized(const QString &text);
  // The formatter's text of the date moved by the given minutes.
  static QString getResultDate(const QDateTime &date, qint64 minutes, const DateFormatter &formatter);
};
