#pragma once
// The crash catcher and the log redirection, installed first at start-up.
//
// - An uncaught C++ exception writes a short report (its message, its type
//   and the call stack) to standard output and, replacing any earlier one,
//   to "error1.log" in the application's data folder (mode 0600 in a 0700
//   folder), then aborts.
// - A fatal signal (abort, illegal instruction, segmentation fault,
//   floating-point error, bus error) writes one line naming the signal to
//   standard error and ends the process with status 255. The handler does no
//   file-system work beyond that write: the user's files, the transfer
//   database included, are left as they are.
// - A broken pipe is ignored (sockets report it as an error instead).
// - With logging on, standard error goes to "log.txt" in the application's
//   data folder (never among the user's downloads), emptied at each launch,
//   rotated by size and readable by the user only; with logging off, that
//   file and standard error are left alone.
//
// The handlers are process-wide by nature; the composition root installs
// them once. Threading: install on the main thread before other threads start.

#include "common/LogHelpers.h"

#include <QString>
#include <QStringList>

#include <csignal>
#include <optional>

namespace CrashCatcher {

// The fatal signals the catcher handles, in installation order.
inline constexpr int kFatalSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};
inline constexpr int kCrashExitStatus = 255;

// The report file: <data folder>/error1.log.
QString reportPath(const QString &dataFolder);
// The log file: <data folder>/log.txt.
QString logPath(const QString &dataFolder);

// The report text: reason (in optional form, nil without one), name and
// stack, each after its label; no trailing line break.
QString buildReport(const std::optional<QString> &reason, const QString &name, const QStringList &stack);

// Installs the exception and signal handlers and ignores SIGPIPE. The report
// goes to reportFile (its folder is created when missing). Calling it again
// replaces the report path.
void install(const QString &reportFile);

// Sends standard error to logFile when loggingOn: an existing file is
// removed first, the new one is created with mode 0600 in a folder of mode
// 0700 and rotated by size. Returns whether standard error now goes to the
// file.
bool redirectLogToFile(bool loggingOn, const QString &logFile,
                       LogHelpers::Rotation rotation = LogHelpers::Rotation{});

// The client's log file: the one redirectLogToFile was last given in this
// process, else "log.txt" in the application's data folder.
QString logFilePath();

// Clearing the cache: removes logFile and its rotated files; when standard
// error goes to that file, it goes on into a fresh one of the same name, so
// nothing is written into a removed file (LogHelpers::restartLogFile).
// Returns whether standard error now goes to the fresh file.
bool restartLogFile(const QString &logFile);

}  // namespace CrashCatcher
