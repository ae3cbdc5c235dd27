/*
 * Encodes, hashes, inspects, formats, measures and shortens text, each function working only on
 * its arguments. Encoding and hashing go through UTF-8 bytes, while the emoji test and the name
 * cut count UTF-16 units, where one character may take two.
 */
#include "utils/StringExtended.h"

#include <algorithm>
#include <cstdio>

#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace StringExtended {

QString urlencode(const QString &text) {
  static const char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = text.toUtf8();
  QString out;
  // Each byte grows to exactly three characters: "a" becomes "%61" and "é", two bytes in UTF-8,
  // becomes "%C3%A9".
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could shift to a negative
    // index into kHex.
    const auto b = static_cast<unsigned char>(ch);
    out += QLatin1Char('%');
    out += QLatin1Char(kHex[b >> 4]);
    out += QLatin1Char(kHex[b & 0x0F]);
  }
  return out;
}

QString pathEncode(const QString &text) {
  // Unreserved characters stay by default; add the sub-delimiters, ":", "@" and "/".
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:@/")));
}

QString SHA256(const QString &text) {
  QByteArray bytes = text.toUtf8();
  const qsizetype zero = bytes.indexOf('\0');
  // QByteArray keeps embedded zero bytes, so the cut has to be made here; otherwise the digest
  // would cover what follows them too.
  if (zero >= 0) bytes.truncate(zero);
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

namespace {

bool isEmojiSequence(QStringView seq) {
  if (seq.isEmpty()) return false;
  const char16_t first = seq.at(0).unicode();
  if (first >= 0xD800 && first <= 0xDBFF) {
    if (seq.size() < 2) return false;
    // Joins a surrogate pair into its code point: D83D DE00 gives 0x3D * 1024 + 0x200 + 0x10000 =
    // 0x1F600.
    const char32_t cp =
        (char32_t(first) - 0xD800) * 1024 + (char32_t(seq.at(1).unicode()) - 0xDC00) + 0x10000;
    return cp >= 0x1D000 && cp <= 0x1D000 + 10111;
  }
  // With two or more units and no leading surrogate, the second unit alone decides; the symbol
  // ranges below apply to single-unit characters.
  if (seq.size() >= 2) return seq.at(1).unicode() == 0x20E3;
  const auto in = [first](char16_t lo, char16_t hi) { return first >= lo && first <= hi; };
  return in(0x2100, 0x27FF) || in(0x2934, 0x2935) || in(0x2B05, 0x2B07) || in(0x3297, 0x3299) ||
         first == 0x00A9 || first == 0x00AE || first == 0x2B1B || first == 0x2B1C || first == 0x2B50 ||
         first == 0x2B55 || first == 0x3030 || first == 0x303D;
}

}  // namespace

bool isContainsEmoji(const QString &text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  bool found = false;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    // found stays true once set, and start moves on so that each pass sees just one grapheme.
    found = isEmojiSequence(QStringView(text).mid(start, end - start)) || found;
    start = end;
  }
  return found;
}

}  // namespace StringExtended

QString StringExtended::cFormat(const char *format, double value) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  if (n < 0) return QString();
  // snprintf returns the length it needed, not what it wrote, so a longer result is held to the
  // 511 characters that fit before the terminator.
  return QString::fromUtf8(buffer, std::min<int>(n, sizeof buffer - 1));
}

QSizeF StringExtended::stringSizeWithFont(const QString &text, const QFont &font, const QSizeF &size) {
  const QFontMetricsF metrics(font);
  const bool wrap = size.width() > 0;
  const qreal width = wrap ? size.width() : 1e9;
  const QRectF used = metrics.boundingRect(QRectF(0, 0, width, 1e9), wrap ? Qt::TextWordWrap : 0, text);
  QSizeF out = used.size();
  // A single word wider than the line can't be wrapped and may stick out, so the width is capped
  // after measuring.
  if (wrap) out.setWidth(std::min(out.width(), size.width()));
  if (size.height() > 0) out.setHeight(std::min(out.height(), size.height()));
  return out;
}

QString StringExtended::shownName(const QString &text) {
  if (text.size() <= kMaxShownName) return text;
  qsizetype keep = kMaxShownName - 1;
  // A 300-unit name normally keeps 254 units plus "…"; if the 254th is the first half of a pair it
  // is dropped too, leaving 254 in all.
  if (text.at(keep - 1).isHighSurrogate()) --keep;
  return text.left(keep) + QChar(0x2026);
}

std::optional<QString> StringExtended::shownName(const std::optional<QString> &text) {
  if (!text) return std::nullopt;
  return shownName(*text);
}
