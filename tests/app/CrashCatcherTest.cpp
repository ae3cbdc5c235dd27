#include "app/CrashCatcher.h"

#include "fakes/EventLoop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Quotes, backslashes and newlines are escaped in the reason, and quotes in the stack entries too.
// A missing reason is written as nil without the Optional wrapper, and an empty stack as [].
TEST(CrashCatcherTest, ReportTextHasItsThreeLabelledParts) {
  EXPECT_EQ(CrashCatcher::buildReport(QStringLiteral("bad \"x\"\\\n"), QStringLiteral("std::runtime_error"),
                                      {QStringLiteral("0 client"), QStringLiteral("1 libc \"start\"")}),
            QStringLiteral("Eqqqqqxception reason：Optional(\"bad \\\"x\\\"\\\\\\n\")\n"
                           "Exception name：NSExceptionName(_rawValue: std::runtime_error)\n"
                           "Exception stack：[\"0 client\", \"1 libc \\\"start\\\"\"]"));
  EXPECT_EQ(CrashCatcher::buildReport(std::nullopt, QStringLiteral("int"), {}),
            QStringLiteral("Eqqqqqxception reason：nil\nException name：NSExceptionName(_rawValue: int)\n"
                           "Exception stack：[]"));
  EXPECT_EQ(CrashCatcher::reportPath(QStringLiteral("/home/u/.local/share/app")),
            QStringLiteral("/home/u/.local/share/app/error1.log"));
  EXPECT_EQ(CrashCatcher::logPath(QStringLiteral("/home/u/.local/share/app")),
            QStringLiteral("/home/u/.local/share/app/log.txt"));
}

// Runs the helper in a home folder of its own, beside a transfer database.
class CrashCatcherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // The report and the log go to the application's data folder; one an
    // earlier build left open to others is narrowed when they are written.
    report = CrashCatcher::reportPath(home.filePath(QStringLiteral("data")));
    log = CrashCatcher::logPath(home.filePath(QStringLiteral("data")));
    QDir().mkpath(home.filePath(QStringLiteral("data")));
    // These bits make the folder 0705, so a later reading of 0700 proves that the catcher narrowed
    // an existing folder and did not merely create a new one.
    QFile::setPermissions(home.filePath(QStringLiteral("data")), QFile::ReadOwner | QFile::WriteOwner |
                                                                     QFile::ExeOwner | QFile::ReadOther |
                                                                     QFile::ExeOther);
    database = home.filePath(QStringLiteral("download/user/.db_drevan.db"));
    QDir().mkpath(home.filePath(QStringLiteral("download/user")));
    // The content is only a marker that the tests compare byte for byte after a crash.
    write(database, "SQLite format 3");
  }
  static void write(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  // The permission bits of a file or folder.
  static unsigned mode(const QString &path) {
    struct stat info {};
    // A path that cannot be examined gives 0, which can never pass for the expected 0600 or 0700.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  static QByteArray read(const QString &path) {
    QFile f(path);
    // A missing file and an empty one both give an empty array, so tests that care about the
    // difference check existence separately.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Runs a mode; returns the exit status (-1 when it did not exit normally).
  int run(const char *mode, bool logging) {
    QProcess p;
    // The arguments follow the helper's order: mode, report file, log file, then 1 or 0 for
    // logging.
    p.start(QStringLiteral(CRASH_HELPER_PATH),
            {QString::fromLatin1(mode), report, log, logging ? QStringLiteral("1") : QStringLiteral("0")});
    // EXPECT is used because a fatal assertion can only stand in a function returning void, and
    // this one returns the status.
    EXPECT_TRUE(p.waitForFinished(30000)) << mode;
    stdoutText = p.readAllStandardOutput();
    stderrText = p.readAllStandardError();
    // A process killed directly by a signal counts as a crash exit and gives -1, so a result of
    // 255 means the catcher turned the signal into an ordinary exit.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  QTemporaryDir home;
  QString report;
  QString log;
  QString database;
  QByteArray stdoutText;
  QByteArray stderrText;
};

TEST_F(CrashCatcherProcessTest, EveryFatalSignalEndsWith255AndKeepsTheUsersFiles) {
  // Logging is off in these runs, so the crash line arrives on the standard error that run()
  // captures.
  for (const char *mode : {"abort", "ill", "segv", "fpe", "bus"}) {
    EXPECT_EQ(run(mode, false), 255) << mode;
    EXPECT_TRUE(stderrText.contains("crash: signal")) << mode;
    EXPECT_EQ(read(database), QByteArray("SQLite format 3")) << "the transfer database stays, " << mode;
  }
  EXPECT_FALSE(QFile::exists(report)) << "a signal writes no exception report";
}

TEST_F(CrashCatcherProcessTest, ABrokenPipeIsIgnored) {
  // The default action of SIGPIPE ends the process, which would give -1 here; 0 shows that the
  // helper ran on to its normal return.
  EXPECT_EQ(run("pipe", false), 0);
  EXPECT_TRUE(QFile::exists(database));
}

TEST_F(CrashCatcherProcessTest, AnUncaughtExceptionWritesTheReportAndEndsWith255) {
  EXPECT_EQ(run("throw", false), 255);
  const QString text = QString::fromUtf8(read(report));
  // Only the beginning is compared, since the stack entries depend on the build. The expected text
  // ends just inside the first entry, so an empty stack would fail.
  EXPECT_TRUE(text.startsWith(
      QStringLiteral("Eqqqqqxception reason：Optional(\"disk \\\"sata1\\\" gone\\nretry\")\n"
                     "Exception name：NSExceptionName(_rawValue: std::runtime_error)\nException stack：[\"")))
      << text.toStdString();
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
  EXPECT_EQ(mode(report), 0600u) << "the report is the user's alone";
  EXPECT_EQ(mode(QFileInfo(report).path()), 0700u);
  EXPECT_TRUE(stdoutText.contains("Eqqqqqxception reason")) << "the report also goes to standard output";
  EXPECT_TRUE(QFile::exists(database));

  // A second crash replaces the report; one without a message says nil.
  EXPECT_EQ(run("throw-int", false), 255);
  const QString second = QString::fromUtf8(read(report));
  EXPECT_TRUE(second.startsWith(
      QStringLiteral("Eqqqqqxception reason：nil\nException name：NSExceptionName(_rawValue: int)")))
      << second.toStdString();
  // The first report's message must be gone, which tells a replaced file from one that was
  // appended to.
  EXPECT_FALSE(second.contains(QStringLiteral("sata1")));
}

TEST_F(CrashCatcherProcessTest, LogIsEmptiedPerLaunchOnlyWhenLoggingIsOn) {
  write(log, "earlier run\n");
  EXPECT_EQ(run("ok", false), 0);
  EXPECT_EQ(read(log), QByteArray("earlier run\n")) << "logging off leaves the file alone";
  EXPECT_TRUE(stderrText.contains("helper started")) << "and standard error where it was";

  EXPECT_EQ(run("ok", true), 0);
  // Exact equality covers both halves: the earlier line was dropped and the helper's own line was
  // redirected into the file.
  EXPECT_EQ(read(log), QByteArray("helper started\n")) << "a new launch starts a new log";
  EXPECT_TRUE(stderrText.isEmpty());
  EXPECT_EQ(mode(log), 0600u) << "readable by the user only";
  EXPECT_EQ(mode(QFileInfo(log).path()), 0700u) << "in a folder of the user's own";

  EXPECT_EQ(run("segv", true), 255);
  // With logging on, standard error goes to the file, so the crash line is looked for there; 11 is
  // SIGSEGV on Linux.
  EXPECT_TRUE(read(log).contains("crash: signal 11")) << "the crash line lands in the log";
}

TEST_F(CrashCatcherProcessTest, ARestartedLogIsAFreshFileThatKeepsReceivingTheLog) {
  write(log, "earlier run\n");
  EXPECT_EQ(run("restart", true), 0);
  // The helper also writes "helper started" before the restart, so this match shows that lines of
  // the same launch are dropped along with those of earlier ones.
  EXPECT_EQ(read(log), QByteArray("after restart\n"))
      << "the old lines are gone, the new ones land in the file";
  EXPECT_TRUE(stderrText.isEmpty());

  write(log, "earlier run\n");
  // Without logging there is no redirection to renew, so the later line must still reach the
  // captured standard error.
  EXPECT_EQ(run("restart", false), 0);
  EXPECT_FALSE(QFileInfo::exists(log)) << "with logging off the file is only removed";
  EXPECT_TRUE(stderrText.contains("after restart"));
}

}  // namespace
