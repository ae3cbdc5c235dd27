// pg_tunnel_runner: one tunnel service in a process of its own, driven by
// the line protocol of TunnelRunnerCmd.h on standard input and output, for
// end-to-end tests and benchmarks that run a client and a device service as
// separate processes (each with its own home folder and configuration).
//
//   pg_tunnel_runner [--log]
// Prints "ready" once it reads commands; --log copies the engine's log lines
// to standard error. End of input stops the service and ends the program.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "TunnelRunnerCmd.h"

namespace {

std::mutex g_out;

void writeLine(const std::string &line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One line, whatever the parameter holds.
std::string oneLine(const char *text) {
  std::string out = text ? text : "";
  for (char &c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

void onEvent(unsigned int event, const char *param) {
  writeLine("event " + std::to_string(event) + " " + oneLine(param));
}

void onLog(unsigned int level, const char *text) {
  std::fprintf(stderr, "log %u %s\n", level, oneLine(text).c_str());
}

}  // namespace

int main(int argc, char **argv) {
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0) {
      log = true;
    } else {
      std::fprintf(stderr, "usage: %s [--log]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  tunnelrunner::RunnerCmd runner({}, &onEvent, log ? &onLog : nullptr);
  writeLine("ready");
  std::string line;
  bool done = false;
  while (!done && std::getline(std::cin, line)) {
    if (line.empty()) continue;
    writeLine(runner.Execute(line, done));
  }
  if (!done) runner.Execute("quit", done);
  return 0;
}
