#pragma once
// DateText: the one text the client shows for a time a device or the account
// server sends (whole seconds since 1970-01-01 UTC): every list, panel and
// detail line with a date takes it from here.
//
//   DateText::of(share.createAt)   // "2023-11-15 06:13:20", or "-" for no time
//   DateText::dayOf(user.createAt) // "2023-11-15", or "-" for no time
//
// A time is shown in the machine's own zone (TZ, read at each call). "No
// time" is decided from the value, never from the text: the devices keep 0,
// or a time on their first day in their own zone (UTC+8), in records that
// have none, so every time before 1970-01-02 00:00 UTC+8 (kFirstShown) is
// "-" whatever zone the machine is in. West of UTC a 0 would otherwise read
// "1969-12-31 19:00:00".
//
// Class-level operations; no state; any thread.

#include <QString>
#include <QtGlobal>

class DateText {
 public:
  DateText() = delete;

  // 1970-01-02 00:00:00 in UTC+8: the first time that is shown as a date.
  static constexpr qint64 kFirstShown = 16 * 3600;
  // The text of no time.
  static inline const QString kNone = QStringLiteral("-");

  // Whether the value stands for no time (see above).
  static constexpr bool isNone(qint64 secondsSince1970) { return secondsSince1970 < kFirstShown; }
  // "yyyy-MM-dd HH:mm:ss" in the machine's zone, or kNone.
  static QString of(qint64 secondsSince1970);
  // "yyyy-MM-dd" in the machine's zone, or kNone.
  static QString dayOf(qint64 secondsSince1970);
};
