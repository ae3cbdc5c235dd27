// A process for the crash catcher's tests: installs the catcher as the client
// does, writes a line to standard error, then ends the way it is told.
//   crash_helper <mode> <report file> <log file> <logging 0|1>
// Modes: abort, ill, segv, fpe, bus (raise the signal), throw (an exception
// with a message), throw-int (an exception without one), pipe (a broken pipe,
// then a normal exit), ok (a normal exit), restart (the log file restarted as
// clearing the cache does, then a line and a normal exit).
#include "app/CrashCatcher.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  const char *mode = argv[1];
  CrashCatcher::install(QString::fromLocal8Bit(argv[2]));
  CrashCatcher::redirectLogToFile(std::strcmp(argv[4], "1") == 0, QString::fromLocal8Bit(argv[3]));
  std::fprintf(stderr, "helper started\n");
  std::fflush(stderr);
  const struct {
    const char *name;
    int signo;
  } kSignals[] = {{"abort", SIGABRT}, {"ill", SIGILL}, {"segv", SIGSEGV},
                  {"fpe", SIGFPE},    {"bus", SIGBUS}, {"pipe", SIGPIPE}};
  for (const auto &s : kSignals)
    if (std::strcmp(mode, s.name) == 0) std::raise(s.signo);
  if (std::strcmp(mode, "restart") == 0) {
    CrashCatcher::restartLogFile(QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "after restart\n");
    return 0;
  }
  if (std::strcmp(mode, "throw") == 0) throw std::runtime_error("disk \"sata1\" gone\nretry");
  if (std::strcmp(mode, "throw-int") == 0) throw 42;
  return 0;
}
