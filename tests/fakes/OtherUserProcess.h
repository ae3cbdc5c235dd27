#pragma once
// A child process of another local user: a test run as root starts it as
// nobody (uid and gid 65534, no supplementary group), in "/", which nobody
// may enter. A child that cannot become nobody ends at once with status 99,
// before it runs anything, so a test that checks the exit status sees it.
//
//   QProcess other;
//   testkit::runAsNobody(other);
//   other.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
//   ASSERT_TRUE(other.waitForFinished(120000));
//   ASSERT_EQ(other.exitCode(), 0) << "running as nobody";

#include <QProcess>
#include <QString>

#include <grp.h>
#include <unistd.h>

namespace testkit {

inline void runAsNobody(QProcess &process) {
  process.setWorkingDirectory(QStringLiteral("/"));
  process.setChildProcessModifier([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
  });
}

}  // namespace testkit
