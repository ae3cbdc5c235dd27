#pragma once
// The crash catcher and the log redirection, installed first at start-up.
//
// - An uncaught C++ exception writes a short report (its message, its type
//   and the call stack) to standard output and, replacing any earlier one,
//   to "error1.log" in the Documents folder of the home folder, then aborts.
// - A fatal signal (abort, illegal instruction, segmentation fault,
//   floating-point error, bus error) writes one line naming the signal to
//   standard error and ends the process with status 255. The handler does no
//   file-system work beyond that write: the user's files, the transfer
//   database included, are left as they are.
// - A broken pipe is ignored (sockets report it as an error instead).
// - With logging on, standard error goes to "log.txt" in the download
//   folder, emptied at each launch and readable by the user only; with
//   logging off, that file and standard error are left alone.
//
// The handlers are process-wide by nature; the composition root installs
// them once. Threading: install on the main thread before other threads start.

#include <QString>
#include <QStringList>

#include <csignal>
#include <optional>

namespace CrashCatcher {

// The fatal signals the catcher handles, in installation order.
inline constexpr int kFatalSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};
inline constexpr int kCrashExitStatus = 255;

// The report file: <home>/Documents/error1.log.
QString reportPath(const QString &homeFolder);

// The report text: reason (in optional form, nil without one), name and
// stack, each after its label; no trailing line break.
QString buildReport(const std::optional<QString> &reason, const QString &name, const QStringList &stack);

// Installs the exception and signal handlers and ignores SIGPIPE. The report
// goes to reportFile (its folder is created when missing). Calling it again
// replaces the report path.
void install(const QString &reportFile);

// Sends standard error to logFile when loggingOn: an existing file is
// removed first, the new one is created with mode 0600. Returns whether
// standard error now goes to the file.
bool redirectLogToFile(bool loggingOn, const QString &logFile);

// The client's log file: "log.txt" in the client's download folder.
QString logFilePath();

// Clearing the cache: removes logFile; when standard error went to that file
// (redirectLogToFile in this process), it goes on into a fresh one of the
// same name, so nothing is written into a removed file. Returns whether
// standard error now goes to the fresh file.
bool restartLogFile(const QString &logFile);

}  // namespace CrashCatcher
