/*
 * Formats and reads dates by a pattern. Both directions first run tokenize(), which splits the
 * pattern into letter fields and literal runs or rejects it as a whole. string() moves the instant
 * into the formatter's zone and joins what field() makes of each token. date() walks the same
 * tokens along the text, collects numbers by pattern letter, and builds the date and time at the
 * end. The pattern is split again on each call, so there is no cached state to keep in step.
 */
#include "utils/DateFormatter.h"

#include <QLocale>
#include <vector>

namespace {

// Either a field, with its letter and repeat count, or a literal run, marked by a null letter.
struct Token {
  QChar letter;  // null for literal text
  int count = 0;
  QString text;  // the literal text
};

bool isAsciiLetter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isFormatLetter(QChar c) {
  return QStringLiteral("GyMLdDEahHkKmsS").contains(c);
}
bool isParseLetter(QChar c) {
  return QStringLiteral("yMdHms").contains(c);
}

// Splits a pattern into fields and literal runs; nothing for a pattern with an
// unknown letter or an unclosed quote.
std::optional<std::vector<Token>> tokenize(const QString &pattern) {
  std::vector<Token> out;
  // Neighbouring literals merge into one token, so two literal tokens never stand side by side and
  // a token after a literal is a field.
  auto addLiteral = [&out](const QString &s) {
    if (!out.empty() && out.back().letter.isNull())
      out.back().text += s;
    else
      out.push_back(Token{QChar(), 0, s});
  };
  for (qsizetype i = 0; i < pattern.size();) {
    const QChar c = pattern.at(i);
    if (c == QLatin1Char('\'')) {
      // Two quotes outside a quoted run are one literal quote, not an empty run.
      if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('\'')) {
        addLiteral(QStringLiteral("'"));
        i += 2;
        continue;
      }
      QString lit;
      qsizetype j = i + 1;
      // Reads up to the closing quote; a doubled quote inside stands for one, so 'o''clock' gives
      // o'clock. Reaching the end of the pattern first rejects it.
      for (;; ++j) {
        if (j >= pattern.size()) return std::nullopt;
        if (pattern.at(j) == QLatin1Char('\'')) {
          if (j + 1 < pattern.size() && pattern.at(j + 1) == QLatin1Char('\'')) {
            lit += QLatin1Char('\'');
            ++j;
            continue;
          }
          break;
        }
        lit += pattern.at(j);
      }
      addLiteral(lit);
      i = j + 1;
    } else if (isAsciiLetter(c)) {
      if (!isFormatLetter(c)) return std::nullopt;
      qsizetype j = i;
      while (j < pattern.size() && pattern.at(j) == c) ++j;
      out.push_back(Token{c, int(j - i), {}});
      i = j;
    } else {
      // Characters outside the ASCII letters stand for themselves, which is how separators, digits
      // and 年 pass through unquoted.
      addLiteral(QString(c));
      ++i;
    }
  }
  return out;
}

QString padded(qint64 value, int width) {
  // Pads but never cuts: 5 at width 2 is "05", and 2023 at width 1 stays "2023".
  return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

QString field(const Token &t, const QDateTime &dt) {
  const QDate d = dt.date();
  const QTime tm = dt.time();
  const QLocale c = QLocale::c();
  const int h = tm.hour();
  switch (t.letter.toLatin1()) {
    case 'G':
      return d.year() > 0 ? QStringLiteral("AD") : QStringLiteral("BC");
    case 'y':
      // Two letters keep the last two digits, so 2023 gives "23"; with other counts the year is
      // written in full.
      return t.count == 2 ? padded(d.year() % 100, 2) : padded(d.year(), t.count);
    case 'M':
    case 'L':
      if (t.count >= 4) return c.monthName(d.month(), QLocale::LongFormat);
      if (t.count == 3) return c.monthName(d.month(), QLocale::ShortFormat);
      return padded(d.month(), t.count);
    case 'd':
      return padded(d.day(), t.count);
    case 'D':
      return padded(d.dayOfYear(), t.count);
    case 'E':
      return c.dayName(d.dayOfWeek(), t.count >= 4 ? QLocale::LongFormat : QLocale::ShortFormat);
    case 'a':
      return h < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    case 'h':
      // Midnight and noon both read 12 on this clock: hour 0 gives 12, 13 gives 1.
      return padded(h % 12 == 0 ? 12 : h % 12, t.count);
    case 'H':
      return padded(h, t.count);
    case 'k':
      return padded(h == 0 ? 24 : h, t.count);
    case 'K':
      return padded(h % 12, t.count);
    case 'm':
      return padded(tm.minute(), t.count);
    case 's':
      return padded(tm.second(), t.count);
    case 'S': {
      // The fraction is cut, not rounded, and filled with zeros past the milliseconds: 45 ms is
      // "045", so "S" gives "0" and "SSSSS" gives "04500".
      const QString ms = padded(tm.msec(), 3);
      return t.count <= 3 ? ms.left(t.count) : ms + QString(t.count - 3, QLatin1Char('0'));
    }
  }
  return {};
}

}  // namespace

DateFormatter::DateFormatter(QString pattern) : m_pattern(std::move(pattern)) {}

DateFormatter::DateFormatter(QString pattern, QTimeZone zone)
    : m_pattern(std::move(pattern)), m_zone(std::move(zone)) {}

QTimeZone DateFormatter::utc() {
  return QTimeZone::utc();
}

QDateTime DateFormatter::inZone(const QDateTime &date) const {
  // Without a zone of its own the formatter asks for local time on each call, so a change of the
  // system zone needs no new formatter.
  return m_zone ? date.toTimeZone(*m_zone) : date.toLocalTime();
}

QString DateFormatter::string(const QDateTime &date) const {
  if (!date.isValid()) return {};
  const auto tokens = tokenize(m_pattern);
  if (!tokens) return {};
  const QDateTime local = inZone(date);
  QString out;
  for (const Token &t : *tokens) out += t.letter.isNull() ? t.text : field(t, local);
  return out;
}

QString DateFormatter::string(qint64 secondsSince1970) const {
  return string(QDateTime::fromSecsSinceEpoch(secondsSince1970, QTimeZone::utc()));
}

std::optional<QDateTime> DateFormatter::date(const QString &text) const {
  const auto tokens = tokenize(m_pattern);
  if (!tokens) return std::nullopt;
  // One slot per ASCII code, indexed by the pattern letter. Hours, minutes and seconds start at 0;
  // year, month and day need the defaults below, since month 0 or day 0 is no valid date.
  int values[128] = {};
  // A field's value, by its pattern letter.
  auto valueOf = [&values](char letter) -> int & { return values[static_cast<unsigned char>(letter)]; };
  valueOf('y') = 1970;
  valueOf('M') = 1;
  valueOf('d') = 1;
  qsizetype pos = 0;
  for (size_t i = 0; i < tokens->size(); ++i) {
    const Token &t = (*tokens)[i];
    if (t.letter.isNull()) {
      if (!QStringView(text).mid(pos).startsWith(t.text)) return std::nullopt;
      pos += t.text.size();
      continue;
    }
    // Letters that can be formatted but not read, and month names (three or more M), end the
    // parse.
    if (!isParseLetter(t.letter) || (t.letter == QLatin1Char('M') && t.count > 2)) return std::nullopt;
    // Two fields side by side ("yyyyMMdd") split by their widths; a field
    // before a separator or the end takes every digit there.
    const bool adjacent = i + 1 < tokens->size() && !(*tokens)[i + 1].letter.isNull();
    // With "yyyyMMdd", "20230105" splits into 2023, 01 and 05. The limit of 9 digits elsewhere
    // keeps the number below the largest 32-bit int.
    const qsizetype maxDigits = adjacent ? t.count : 9;
    qsizetype n = 0;
    // isDigit() also accepts the digits of other scripts, so the code check keeps to 0 to 9.
    while (n < maxDigits && pos + n < text.size() && text.at(pos + n).isDigit() &&
           text.at(pos + n).unicode() < 128)
      ++n;
    if (n == 0) return std::nullopt;
    // A letter that occurs twice in the pattern keeps its last value.
    valueOf(t.letter.toLatin1()) = text.mid(pos, n).toInt();
    pos += n;
  }
  // Text left over after the last token counts as a mismatch.
  if (pos != text.size()) return std::nullopt;
  const QDate d(valueOf('y'), valueOf('M'), valueOf('d'));
  const QTime tm(valueOf('H'), valueOf('m'), valueOf('s'));
  // Ranges are checked here, not while reading: "2023-02-30" matches its pattern but names no day.
  if (!d.isValid() || !tm.isValid()) return std::nullopt;
  const QDateTime dt = m_zone ? QDateTime(d, tm, *m_zone) : QDateTime(d, tm, Qt::LocalTime);
  if (!dt.isValid()) return std::nullopt;
  return dt;
}
