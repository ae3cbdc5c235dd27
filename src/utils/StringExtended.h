#pragma once
// Text operations that the device API, the transfer engine and the
// account-server client share: query encoding, SHA-256 and an emoji test.
// Pure functions; callable from any thread.

#include <QFont>
#include <QSizeF>
#include <QString>

#include <optional>

namespace StringExtended {

// The text percent-encoded for a URL query value or form value: every UTF-8
// byte becomes "%" and two upper-case hex digits, letters and digits included.
// Control characters (CR, LF, NUL, tab, ...) are encoded like the rest, so a
// value can never end the request line or split a header.
QString urlencode(const QString &text);

// The text percent-encoded for a URL path: ASCII letters, digits and
// "-._~!$&'()*+,;=:@/" stay as they are.
QString pathEncode(const QString &text);

// SHA-256 of the text's UTF-8 bytes up to the first zero byte, as 64 lower-case
// hex digits. The account server checks digests made this way.
QString SHA256(const QString &text);

// Whether any user-perceived character of the text is an emoji: a supplementary
// character from U+1D000 to U+1F77F, a keycap sequence (a character followed by
// U+20E3), or one of the symbol ranges of the Basic Multilingual Plane.
bool isContainsEmoji(const QString &text);

// The longest name the client keeps from a reply to show: a device,
// account or user name, or a file name in a title. Longer ones are cut
// (shownName), since nothing shows more and a window sized to one cannot paint.
constexpr int kMaxShownName = 255;

// text cut to kMaxShownName characters, the last being "…", where it is
// longer; a character made of two UTF-16 units is never split.
QString shownName(const QString &text);
std::optional<QString> shownName(const std::optional<QString> &text);

// One number formatted by the C library's printf, as the device texts have
// always been made: an exact half rounds to even ("%.1f" of 1.25 is "1.2",
// where Qt's own formatter gives "1.3"). format takes one double conversion.
QString cFormat(const char *format, double value);

// The size text takes in font when laid out within size: wrapped at words to
// size's width (a width of 0 or less does not wrap) and cut to size's height
// (0 or less: no limit). Needs a QGuiApplication (fonts); main thread.
QSizeF stringSizeWithFont(const QString &text, const QFont &font, const QSizeF &size);

}  // namespace StringExtended
