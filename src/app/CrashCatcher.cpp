/*
 * Turns fatal ends of the process into a report and a fixed exit status, and points standard error
 * at a log file. install() stores the report path and sets both handlers; an uncaught exception
 * goes through the terminate handler, which writes its report and then aborts, so the signal
 * handler runs last. The log functions are separate from this and share one remembered file name.
 * The report path must be stored beforehand, since an empty one leaves the report on standard
 * output only.
 */
#include "app/CrashCatcher.h"

#include "common/LogHelpers.h"
#include "utils/LocalFs.h"
#include "utils/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

namespace CrashCatcher {

namespace {
// Preformatted at install time: the signal handler only reads it.
char g_reportPath[4096] = {};

QString quoted(const QString &text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"':
        out += QStringLiteral("\\\"");
        break;
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      case 0:
        out += QStringLiteral("\\0");
        break;
      default:
        if (c.unicode() < 0x20)
          out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        else
          out += c;
    }
  }
  return out + QLatin1Char('"');
}

// Falls back to the raw name when demangling fails. The demangler allocates its result with
// malloc, hence std::free as the deleter.
QString demangle(const char *name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

QStringList callStack() {
  void *frames[64];
  const int n = backtrace(frames, 64);
  QStringList out;
  // One allocation holds both the pointer array and its strings, so only the array is freed. If it
  // is null, the stack stays empty.
  std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, n), std::free);
  for (int i = 0; symbols && i < n; ++i) out << QString::fromLocal8Bit(symbols.get()[i]);
  return out;
}

// write may accept only part of the data, so the loop goes on from the first unwritten byte; an
// error or a zero result ends it silently.
void writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: write(2) and _exit(2) only.
void crashSignalHandler(int signo) {
  char line[64] = "{pandrelix} crash: signal ";
  size_t len = std::strlen(line);
  char digits[8];
  int d = 0;
  int value = signo;
  // Digits come out lowest first and are then copied backwards: 10 is stored as '0', '1' and
  // printed as "10".
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && d < 7);
  while (d > 0) line[len++] = digits[--d];
  line[len++] = '\n';
  writeAll(STDERR_FILENO, line, len);
  // Unlike exit, this runs no atexit handlers or static destructors, which could touch damaged
  // state.
  _exit(kCrashExitStatus);
}

void uncaughtExceptionHandler() {
  std::optional<QString> reason;
  QString name = QStringLiteral("unknown");
  // Terminate can also be called with no exception in flight; the name then stays "unknown" and
  // the reason empty. A thrown type not derived from std::exception gets its name but no reason.
  if (std::exception_ptr current = std::current_exception()) {
    if (const std::type_info *type = abi::__cxa_current_exception_type()) name = demangle(type->name());
    try {
      std::rethrow_exception(current);
    } catch (const std::exception &e) {
      reason = QString::fromUtf8(e.what());
    } catch (...) {
    }
  }
  const QByteArray report = buildReport(reason, name, callStack()).toUtf8();
  writeAll(STDOUT_FILENO, report.constData(), static_cast<size_t>(report.size()));
  writeAll(STDOUT_FILENO, "\n", 1);
  const QString path = QString::fromUtf8(g_reportPath);
  // Written aside, then renamed over the old report; the user's alone.
  if (!path.isEmpty() && LocalFs::ensurePrivateFolder(QFileInfo(path).absolutePath()))
    LocalFs::writePrivateFile(path, report);
  // Raises SIGABRT, which install() routed to crashSignalHandler, so this path also ends with
  // kCrashExitStatus.
  std::abort();
}
}  // namespace

QString reportPath(const QString &dataFolder) {
  return dataFolder + QStringLiteral("/error1.log");
}

QString logPath(const QString &dataFolder) {
  return dataFolder + QStringLiteral("/log.txt");
}

// A reason of bad reads Optional("bad"), an empty one Optional(""), and a missing one nil. The
// name goes in unquoted.
QString buildReport(const std::optional<QString> &reason, const QString &name, const QStringList &stack) {
  QStringList symbols;
  for (const QString &s : stack) symbols << quoted(s);
  return QStringLiteral("Eqqqqqxception reason：") +
         (reason ? QStringLiteral("Optional(%1)").arg(quoted(*reason)) : QStringLiteral("nil")) +
         QStringLiteral("\nException name：NSExceptionName(_rawValue: %1)").arg(name) +
         QStringLiteral("\nException stack：[%1]").arg(symbols.join(QStringLiteral(", ")));
}

void install(const QString &reportFile) {
  const QByteArray path = reportFile.toUtf8();
  // Leaves one byte for the terminator, so at most 4095 bytes of the path are kept.
  const size_t n = std::min(static_cast<size_t>(path.size()), sizeof(g_reportPath) - 1);
  std::memcpy(g_reportPath, path.constData(), n);
  g_reportPath[n] = '\0';

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  std::set_terminate(uncaughtExceptionHandler);
  struct sigaction action {};
  action.sa_handler = crashSignalHandler;
  sigemptyset(&action.sa_mask);
  // The default action returns as the handler is entered, so a repeat of the same signal cannot
  // run it again.
  action.sa_flags = SA_RESETHAND;
  for (int signo : kFatalSignals) sigaction(signo, &action, nullptr);
}

namespace {

// The client's log file, as the shell named it at start-up (main thread only).
QString &clientLog() {
  static QString path;
  return path;
}

}  // namespace

bool redirectLogToFile(bool loggingOn, const QString &logFile, LogHelpers::Rotation rotation) {
  // Remembered before the early returns, so logFilePath() gives this name even when logging is off
  // or the redirection fails.
  clientLog() = logFile;
  if (!loggingOn) return false;
  // Each launch starts a fresh log, created for the user alone.
  QFile::remove(logFile);
  if (!LocalFs::ensurePrivateFolder(QFileInfo(logFile).absolutePath())) return false;
  return LogHelpers::redirectStderrToFile(logFile, rotation);
}

QString logFilePath() {
  return clientLog().isEmpty() ? logPath(PathUtils::applicationDataPath()) : clientLog();
}

bool restartLogFile(const QString &logFile) {
  return LogHelpers::restartLogFile(logFile);
}

}  // namespace CrashCatcher
