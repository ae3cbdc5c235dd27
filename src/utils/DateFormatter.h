#pragma once
// A date formatter for the date patterns the screens and the device texts use
// ("yyyy-MM-dd HH:mm:ss", "yyyy年M月d日", "MM/dd yyyy", ...). The pattern letters
// follow the Unicode date-pattern rules, not Qt's: "h" is always the 12-hour
// clock, "a" the AM/PM marker, "E" the weekday, "S" the fraction of a second,
// and a quoted run ('...') is literal text ('' is one quote). Any other ASCII
// letter is not supported: such a pattern formats to an empty text and parses
// nothing, so a caller's pattern never produces a silently wrong date.
//
// Names (months, weekdays, AM/PM) are the English ones, whatever the locale.
// Parsing reads numeric fields only (y, M, d, H, m, s); a field followed by a
// separator takes one or more digits, like "2023-1-5" for "yyyy-MM-dd". Fields
// the pattern does not name take their value from 1970-01-01 00:00:00.
//
// A formatter is a value: cheap to copy, no shared state, usable from any thread.

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

class DateFormatter {
 public:
  // Formats and parses in the system's time zone (the process's TZ, read at each call).
  explicit DateFormatter(QString pattern);
  // Formats and parses in the given zone.
  DateFormatter(QString pattern, QTimeZone zone);

  // "GMT+0000".
  static QTimeZone utc();

  const QString &pattern() const { return m_pattern; }

  // The text of the instant, or an empty text for an invalid instant or an
  // unsupported pattern.
  QString string(const QDateTime &date) const;
  QString string(qint64 secondsSince1970) const;

  // The instant the text names, or nothing when it does not match the pattern,
  // names an impossible date or time, or the pattern is unsupported.
  std::optional<QDateTime> date(const QString &text) const;

 private:
  QDateTime inZone(const QDateTime &date) const;

  QString m_pattern;
  std::optional<QTimeZone> m_zone;  // nothing: the system's zone
};
