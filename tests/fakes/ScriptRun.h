#pragma once
// A script of scripts/ run by a test as a user runs it, with a mark in its
// environment that everything it starts inherits (the demo device, aria2c
// and qbittorrent-nox beside it): the test ends all of that when the script
// outlives its limit, and in teardown whatever became of the script, even a
// script killed half-way. The limits come from the scripts' own worst cases
// (their headers), with room for a loaded machine.

#include "fakes/EventLoop.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace testkit {

// scripts/demo-device.sh: a start gives up after 240 s of waiting, then ends
// what it started (about 35 s more); a stop ends within about 35 s.
inline constexpr int kDemoStartLimitMs = 420000;
inline constexpr int kDemoStopLimitMs = 120000;
// scripts/run.sh: it starts the device (the start's limit above), then waits
// up to 180 s for its keeper's first answer, then the client signs in.
inline constexpr int kRunSignInLimitMs = kDemoStartLimitMs + 180000 + 60000;

// The processes whose environment holds NAME=VALUE: pid, command line.
inline std::vector<std::pair<pid_t, QByteArray>> processesMarked(const QByteArray &entry) {
  std::vector<std::pair<pid_t, QByteArray>> found;
  const auto read = [](const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const pid_t pid = static_cast<pid_t>(name.toInt(&ok));
    if (!ok || !read(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(entry)) continue;
    found.emplace_back(pid, read(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' '));
  }
  return found;
}

// The scripts of one test and all they started, known by the test's mark.
class ScriptRuns {
 public:
  ScriptRuns() = default;
  ScriptRuns(const ScriptRuns &) = delete;
  ScriptRuns &operator=(const ScriptRuns &) = delete;
  ~ScriptRuns() { endAll(); }

  // Starts program with the mark added to the process's environment.
  void start(QProcess &process, const QString &program, const QStringList &args) {
    QProcessEnvironment env = process.processEnvironment();
    if (env.isEmpty()) env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kName), m_mark);
    process.setProcessEnvironment(env);
    process.start(program, args);
  }
  // Waits for the script to end within limitMs; past it, ends the script
  // and everything the test's scripts started, and says false.
  bool finish(QProcess &process, int limitMs) {
    if (process.waitForFinished(limitMs)) return true;
    endAll();
    process.waitForFinished(10000);
    return false;
  }
  // What the test's scripts left running: pid, command line.
  std::vector<std::pair<pid_t, QByteArray>> left() const { return processesMarked(entry()); }
  // Kills all the test's scripts left running, again at each look (a
  // process forked between a listing and its kill is in the next), until
  // none is left or 30 s passed; whether none is.
  bool endAll() {
    return waitUntil(
        [&] {
          const auto found = left();
          for (const auto &[pid, cmdline] : found) ::kill(pid, SIGKILL);
          if (!found.empty()) QThread::msleep(20);  // the killed ones end; no busy listing
          return found.empty();
        },
        30000);
  }

 private:
  static constexpr const char *kName = "SCRIPT_TEST_MARK";
  QByteArray entry() const { return QByteArray(kName) + '=' + m_mark.toLatin1(); }

  const QString m_mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

}  // namespace testkit
