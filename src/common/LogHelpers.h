#pragma once
// The application's two log helpers.
//
// DRVLOG(fmt, ...) writes the core line "{pandrelix} (<file>:<line>) " + the
// printf-style message; printLog(message) writes the screen line
// "{pandrelix-swift}(<file>:<line>) " + the message rendered as text. Both are
// switched by one client setting, read afresh at every statement; when it is
// off nothing is formatted. Every written line passes through redactSecrets(),
// so tokens, passwords and session values never reach the log.
//
// Every line is bounded: a message longer than kMaxLineBytes (in UTF-8) is
// cut there and marked, so one huge value can never cost the log more.
//
// Thread-safe: callable from any thread; the sink serialises writes.

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace LogHelpers {

// Answers whether logging is on. The settings store installs its getter at
// start-up; until then (and in tests that install nothing) logging is on.
using SwitchFn = std::function<bool()>;

// The longest message a line carries, in UTF-8 bytes (the mark included).
inline constexpr qsizetype kMaxLineBytes = 16 * 1024;
// The most of a request or reply body a line shows, in bytes.
inline constexpr qsizetype kMaxBodyBytes = 4 * 1024;

void setSwitch(SwitchFn fn);
bool isOn();

// Receives every finished line (without a trailing newline). The default sink
// writes to standard error with a time stamp and the process id.
using SinkFn = std::function<void(const QString &line)>;
void setSink(SinkFn fn);
void resetSink();

// How the log file is kept from growing without end: once it holds maxBytes
// it becomes "<path>.1" (the older ones move up to "<path>.<keep>", the
// oldest is dropped) and a fresh file takes its place.
struct Rotation {
  qint64 maxBytes = 10 * 1024 * 1024;
  int keep = 3;
};

// Sends standard error, and so every line of the default sink, to the log
// file at path (appended to), rotated by size. The file is the owner's alone:
// created with mode 0600, and narrowed to 0600 when it exists wider; a link
// at the path is refused. False, with standard error unchanged, when it
// cannot be opened. For the shell's start-up.
bool redirectStderrToFile(const QString &path, Rotation rotation = {});

// Clearing the log: removes the file at path and its rotated files
// ("<path>.1" ..); when standard error goes to that file, it goes on into a
// fresh one of the same name (0600), rotated as before. Returns whether
// standard error now goes to the fresh file.
bool restartLogFile(const QString &path);

// What a log line shows of a body, redacted: the body itself up to maxBytes,
// else its first maxBytes (cut at a character) followed by a mark that says
// how long it was.
QString bodyForLog(const QByteArray &body, qsizetype maxBytes = kMaxBodyBytes);

// The last path component of a compile-time source path, or the whole path
// when it holds no "/".
const char *fileName(const char *path);

// Writes one line through the redaction, the line cap and the sink,
// unconditionally.
void write(const QString &line);

// printf-style body of the DRVLOG macro; the format's first two directives
// take the file name and the line.
void coreLog(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Renders a printLog message as text, following the type rules of the screens'
// log: texts as they are, optionals as Optional(...) or nil, URLs as their
// absolute text, integers in decimal, other values by their description.
QString describe(const QString &text);
QString describe(QStringView text);
QString describe(const char *text);
QString describe(const std::string &text);
QString describe(const QUrl &url);
QString describe(const QVariantMap &map);
QString describe(const QJsonObject &object);
QString describe(const QVariant &value);
template <typename T>
requires std::is_integral_v<T> QString describe(T value) {
  if constexpr (std::is_same_v<T, bool>)
    return value ? QStringLiteral("true") : QStringLiteral("false");
  else
    return QString::number(value);
}
template <typename T>
requires std::is_floating_point_v<T> QString describe(T value) {
  return QString::number(value);
}
QString describe(const std::optional<QString> &text);
QString describe(const std::optional<QVariantMap> &map);
template <typename T>
QString describe(const std::optional<T> &value) {
  return value ? QStringLiteral("Optional(%1)").arg(describe(*value)) : QStringLiteral("nil");
}

}  // namespace LogHelpers

// The core log line. The format is a literal; its arguments follow.
#define DRVLOG(fmt, ...)                                                                  \
  do {                                                                                    \
    if (::LogHelpers::isOn())                                                             \
      ::LogHelpers::coreLog("{pandrelix} (%s:%d) " fmt, ::LogHelpers::fileName(__FILE__), \
                            __LINE__ __VA_OPT__(, ) __VA_ARGS__);                         \
  } while (0)

// The screen log line. The message is written as plain text: a "%" in it is
// never read as a format directive.
// File and line default to the caller's source position.
template <typename T>
void printLog(const T &message, const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!LogHelpers::isOn()) return;
  LogHelpers::write(QStringLiteral("{pandrelix-swift}(%1:%2) ")
                        .arg(QString::fromUtf8(LogHelpers::fileName(file)))
                        .arg(line) +
                    LogHelpers::describe(message));
}
