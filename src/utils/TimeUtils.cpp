/*
 * Turns second counts and dates into display text, and date text back into dates or seconds.
 * Durations are split by integer arithmetic alone, while calendar texts and parsing go through
 * DateFormatter, mostly by way of timeShown and parseLocal. Unreadable text gives 0 where seconds
 * are returned and nothing where an optional is. Only getDayFormat and getTime take the shared
 * lock.
 */
#include "utils/TimeUtils.h"

#include "common/LogHelpers.h"

#include <QMutex>
#include <QStringList>

namespace {

// Formatting in the caller's patterns is serialised process-wide, as the
// screens that share these texts expect.
QMutex &classLock() {
  // Not recursive: a function holding this lock must not call getDayFormat or getTime, or it would
  // deadlock.
  static QMutex m;
  return m;
}

// Device times are shown in the machine's own zone, as the transfer lists
// show theirs.
QString timeShown(qint64 n, const QString &pattern) {
  return DateFormatter(pattern).string(n);
}

QString timeShown(const QDateTime &date, const QString &pattern) {
  return DateFormatter(pattern).string(date);
}

qint64 parseLocal(const QString &text, const QString &pattern) {
  const auto date = DateFormatter(pattern).date(text);
  // A result of 0 can't be told from the epoch itself; getDayFormat and getShortTime show that
  // value as an unknown time.
  return date ? date->toSecsSinceEpoch() : 0;
}

QString twoDigits(qint64 v) {
  // Two digits is a minimum, not a limit: 7 gives "07" and 100 gives "100".
  return QString::asprintf("%02lld", static_cast<long long>(v));
}

bool underAMinute(qint64 n) {
  return n >= -59 && n <= 59;
}
bool underAnHour(qint64 n) {
  return n > -3600 && n < 3600;
}

}  // namespace

QString TimeUtils::getTimeDDHHMM(qint64 n) {
  // Each division drops its remainder, so leftover seconds vanish: 93784 is 1 day, 2 hours, 3
  // minutes and 4 seconds, and gives "1天2时3分".
  const qint64 days = n / 86400;
  const qint64 hours = (n % 86400) / 3600;
  const qint64 minutes = ((n % 86400) % 3600) / 60;
  return QString::asprintf("%lld天%lld时%lld分", static_cast<long long>(days), static_cast<long long>(hours),
                           static_cast<long long>(minutes));
}

QString TimeUtils::getMMSSFromSS(qint64 n) {
  QString hours;
  QString minutes;
  // The hour part appears only from 3600 seconds on: 59 gives "00:59", 75 gives "01:15" and 3675
  // gives "01:01:15".
  if (!underAnHour(n)) {
    hours = twoDigits(n / 3600) + QLatin1Char(':');
    minutes = twoDigits((n % 3600) / 60) + QLatin1Char(':');
  } else {
    minutes = underAMinute(n) ? QStringLiteral("00:") : twoDigits((n % 3600) / 60) + QLatin1Char(':');
  }
  return hours + minutes + twoDigits(n % 60);
}

QString TimeUtils::getHHMMFromSS(qint64 n) {
  QString hours;
  QString minutes;
  if (!underAnHour(n)) hours = twoDigits(n / 3600) + QLatin1Char(':');
  if (!underAnHour(n) || !underAMinute(n)) minutes = twoDigits((n % 3600) / 60) + QLatin1Char(':');
  // Each part brings its own colon and seconds are left out, so 3675 gives "01:01:", 75 gives
  // "01:" and 30 gives an empty text.
  return hours + minutes;
}

QString TimeUtils::getNowTimeTimestamp() {
  return QString::number(QDateTime::currentSecsSinceEpoch());
}

QString TimeUtils::getDateFormat(qint64 n) {
  return timeShown(n, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString TimeUtils::getDayFormat(qint64 n) {
  // Zero is taken as "no time recorded" and answered before the lock is taken; getDateFormat and
  // getTime have no such case and format it like any other value.
  if (n == 0) return QStringLiteral("未知时间");
  QMutexLocker g(&classLock());
  DRVLOG("%lld", static_cast<long long>(n));
  return timeShown(n, QStringLiteral("yyyy-MM-dd"));
}

QString TimeUtils::getTime(qint64 n, const QString &format) {
  QMutexLocker g(&classLock());
  DRVLOG("%lld", static_cast<long long>(n));
  return timeShown(n, format);
}

QString TimeUtils::getZeroTime(qint64 n, const QString &format) {
  // UTC keeps the machine's zone from shifting the result, so a duration under a day can be shown
  // as a clock time: 3661 with "HH:mm:ss" gives "01:01:01".
  return DateFormatter(format, DateFormatter::utc()).string(n);
}

QString TimeUtils::getFormatDayFormat(qint64 n) {
  return timeShown(n, QStringLiteral("MM/dd yyyy"));
}

QString TimeUtils::getMonthDayFromTime(qint64 n) {
  return timeShown(n, QStringLiteral("MM-dd"));
}

QString TimeUtils::getShortTime(qint64 n) {
  if (n == 0) return QStringLiteral("未知时间");
  return timeShown(n, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString TimeUtils::getTimeFromDate(const QDateTime &date) {
  return timeShown(date, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString TimeUtils::getMonthFromDate(const QDateTime &date) {
  return timeShown(date, QStringLiteral("yyyy-MM"));
}

QString TimeUtils::getDayFromDate(const QDateTime &date) {
  return timeShown(date, QStringLiteral("yyyy-MM-dd"));
}

std::optional<QString> TimeUtils::getFormatDayFromString(const QString &text) {
  // Two different failures: text without exactly three parts, such as "2024-05", gives an empty
  // string that is present, while three parts that don't parse give nothing. Callers that test
  // only for a value will get the empty one.
  if (text.split(QLatin1Char('-')).size() != 3) return QString();
  const auto date = DateFormatter(QStringLiteral("yyyy-MM-dd")).date(text);
  if (!date) return std::nullopt;
  return timeShown(*date, QStringLiteral("yyyy年M月d日"));
}

std::optional<QString> TimeUtils::getFormatMonthFromString(const QString &text) {
  // The number of parts picks the pattern, so "2024-05-07" and "2024-05" both give "2024年5月"; any
  // other count leaves date unset and gives nothing.
  const qsizetype parts = text.split(QLatin1Char('-')).size();
  std::optional<QDateTime> date;
  if (parts == 3)
    date = DateFormatter(QStringLiteral("yyyy-MM-dd")).date(text);
  else if (parts == 2)
    date = DateFormatter(QStringLiteral("yyyy-MM")).date(text);
  if (!date) return std::nullopt;
  return timeShown(*date, QStringLiteral("yyyy年M月"));
}

std::optional<QString> TimeUtils::getFormatYearFromString(const QString &text) {
  const auto date = DateFormatter(QStringLiteral("yyyy")).date(text);
  if (!date) return std::nullopt;
  return timeShown(*date, QStringLiteral("yyyy年"));
}

qint64 TimeUtils::getMonthStmapFromDateString(const QString &text) {
  return parseLocal(text, QStringLiteral("yyyy-MM"));
}

qint64 TimeUtils::getYearStmapFromDateString(const QString &text) {
  return parseLocal(text, QStringLiteral("yyyy"));
}

qint64 TimeUtils::getTimeStmapFromDayString(const QString &text) {
  return parseLocal(text, QStringLiteral("yyyy-MM-dd"));
}

qint64 TimeUtils::getTimeStmapFromDateString(const QString &text) {
  return parseLocal(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QDateTime> TimeUtils::getDateTimeDigitized(const QString &text) {
  // Exif metadata writes dates with colons between year, month and day, so the dashed patterns
  // used elsewhere would not fit.
  return DateFormatter(QStringLiteral("yyyy:MM:dd HH:mm:ss")).date(text);
}

QString TimeUtils::getResultDate(const QDateTime &date, qint64 minutes, const DateFormatter &formatter) {
  // Adds elapsed time, not wall-clock time: 90 minutes is 5400 seconds even across a
  // daylight-saving change, and a negative count goes back.
  return formatter.string(date.addSecs(minutes * 60));
}
