// The checks CI's own scripts make of themselves, without any build:
// scripts/pipe-check.py finds a pipeline that can fail of SIGPIPE under
// pipefail, and scripts/test.sh's fuzz stage, run in a copy of the script
// whose cmake and ctest are stand-ins (that build nothing and answer at
// once), fails when it has no target or a declared target was not built,
// passes when every target ran, and in every case leaves each stage's line
// among the stage results. The stand-in cmake's target list dies of SIGPIPE
// when its reader stops early, as the real one did under load. The run's
// last lines name a process it started that still runs, and no other.
// scripts/own.sh knows a process by the program file it runs and reads the
// kernel's addresses in the kernel's byte order, the demo device's stop goes
// to its end past a program that outlives its kill, and the run's
// keeper (scripts/run-keeper.py) keeps a dead server's port from other users
// until the run and its client ended, a download program's listener and a
// UDP server's sockets included, and tells a stop the device's script asked
// for from a crash.
#include "fakes/EventLoop.h"
#include "fakes/OtherUserProcess.h"
#include "fakes/OtherUserSockets.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

const QString kSource = QStringLiteral(DRV_SOURCE_DIR);

struct Outcome {
  int exitCode = -1;
  QString output;
};

Outcome runProcess(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                   const QString &workDir = {}) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.start(program, args);
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return {-1, QString::fromUtf8(p.readAll()) + QStringLiteral("\n(did not end)")};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

bool writeFile(const QString &path, const QByteArray &text, bool executable = false) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) return false;
  f.close();
  if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
  return true;
}

// scripts/test.sh copied into a tree of its own, with stand-ins for the
// package step, cmake and ctest; the fuzz tree's stand-in declares and
// builds what the case says.
class ScriptChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    const QString tree = m_dir.filePath(QStringLiteral("tree"));
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    for (const QString &d :
         {tree + QStringLiteral("/scripts"), tree + QStringLiteral("/tests/fuzz/corpus"), bin})
      ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_TRUE(
        QFile::copy(kSource + QStringLiteral("/scripts/test.sh"), tree + QStringLiteral("/scripts/test.sh")));
    ASSERT_TRUE(writeFile(tree + QStringLiteral("/scripts/deps.sh"), "exit 0\n"));
    // cmake -S . -B DIR ...: makes DIR (the fuzz tree's list as STUB_FUZZ says);
    // cmake --build DIR ... --target T: "help" lists many targets, as a big
    // tree does, and dies of SIGPIPE when its reader stops early;
    // "fuzzers" builds a fuzz target that passes when STUB_FUZZ=built.
    ASSERT_TRUE(
        writeFile(bin + QStringLiteral("/cmake"),
                  "#!/usr/bin/env bash\n"
                  "if [ \"$1\" = -S ]; then\n"
                  "  mkdir -p \"$4\"\n"
                  "  if [ \"$4\" = build-fuzz ] && [ \"${STUB_FUZZ:-none}\" != none ]; then\n"
                  "    echo \"$PWD/build-fuzz/fuzz_stub\" >build-fuzz/fuzz-targets.txt\n"
                  "  fi\n"
                  "  exit 0\n"
                  "fi\n"
                  "case \" $* \" in\n"
                  "  *' --target help '*) echo 'fuzzers: phony'; seq 1 200000 | sed 's/^/target_/' ;;\n"
                  "  *' --target fuzzers '*)\n"
                  "    if [ \"${STUB_FUZZ:-none}\" = built ]; then\n"
                  "      printf '#!/bin/sh\\nexit 0\\n' >\"$2/fuzz_stub\" && chmod +x \"$2/fuzz_stub\"\n"
                  "    fi ;;\n"
                  "esac\n",
                  true));
    // ctest: passes; with STUB_LEAVE=FILE it leaves a process of its own
    // session running, as a test that forgets what it started does, and
    // writes its pid into FILE.
    ASSERT_TRUE(writeFile(bin + QStringLiteral("/ctest"),
                          "#!/bin/sh\n"
                          "if [ -n \"${STUB_LEAVE:-}\" ]; then\n"
                          "  setsid sleep 600 </dev/null >/dev/null 2>&1 &\n"
                          "  echo $! >\"$STUB_LEAVE\"\n"
                          "fi\n"
                          "echo '100% tests passed, 0 tests failed out of 1'\n",
                          true));
    m_script = tree + QStringLiteral("/scripts/test.sh");
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + m_env.value(QStringLiteral("PATH")));
    m_env.insert(QStringLiteral("SKIP_FORMAT"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("SKIP_TSAN"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("FUZZ_SECONDS"), QStringLiteral("1"));
    for (const char *name : {"SKIP_FUZZ", "RUN_INTEROP", "FUZZ_BUDGET", "CI_BUILD_FLAGS"})
      m_env.remove(QLatin1String(name));
  }

  Outcome run(const QString &stubFuzz) {
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("STUB_FUZZ"), stubFuzz);
    return runProcess(QStringLiteral("bash"), {m_script}, env);
  }

  QTemporaryDir m_dir;
  QString m_script;
  QProcessEnvironment m_env;
};

TEST_F(ScriptChecksTest, FuzzStageThatRunsNothingFailsAndEveryStageHasItsLine) {
  struct Case {
    const char *stub;
    int exitCode;
    const char *fuzzLine;
  };
  const Case cases[] = {
      {"none", 1, "fuzz     FAILED the fuzz tree declares no target"},
      {"declared", 1, "fuzz     FAILED 1 of 1 targets were not built: fuzz_stub"},
      {"built", 0, "fuzz     ok     1 targets, 1-1s each"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stub);
    const Outcome r = run(QString::fromLatin1(c.stub));
    const std::string log = r.output.toStdString();
    EXPECT_EQ(r.exitCode, c.exitCode) << log;
    EXPECT_TRUE(r.output.contains(QLatin1String(c.fuzzLine))) << log;
    for (const char *line :
         {"deps     ok", "format   off    SKIP_FORMAT=1", "main     ok     1 passed",
          "tsan     off    SKIP_TSAN=1", "processes: none this run started is still running"})
      EXPECT_TRUE(r.output.contains(QLatin1String(line))) << line << "\n" << log;
  }
}

// A process the run started and left running (in a session of its own) is
// named in the run's last lines; a process that was running beside the run,
// not started by it, is not. Saying so does not fail the run.
TEST_F(ScriptChecksTest, ProcessTheRunLeftRunningIsNamed) {
  QProcess beside;
  beside.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(beside.waitForStarted(10000));
  const qint64 besidePid = beside.processId();
  const QString pidFile = m_dir.filePath(QStringLiteral("left.pid"));
  QProcessEnvironment env = m_env;
  env.insert(QStringLiteral("STUB_FUZZ"), QStringLiteral("built"));
  env.insert(QStringLiteral("STUB_LEAVE"), pidFile);
  const Outcome r = runProcess(QStringLiteral("bash"), {m_script}, env);
  QFile file(pidFile);
  const QByteArray left = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
  struct Reap {
    QByteArray pid;
    ~Reap() {
      if (pid.toInt() > 0) ::kill(pid.toInt(), SIGKILL);
    }
  } reap{left};
  beside.kill();
  beside.waitForFinished();
  ASSERT_FALSE(left.isEmpty()) << "the stand-in left nothing";
  const std::string log = r.output.toStdString();
  EXPECT_EQ(r.exitCode, 0) << log;
  EXPECT_TRUE(r.output.contains(QStringLiteral("processes: 1 this run started still running:"))) << log;
  EXPECT_TRUE(r.output.contains(QStringLiteral("  %1 sleep 600").arg(QString::fromLatin1(left)))) << log;
  EXPECT_FALSE(r.output.contains(QStringLiteral("  %1 sleep").arg(besidePid))) << log;
}

// scripts/own.sh knows a process of the run by the program file the kernel
// runs for it: a program named by a path through a link of another name (a
// client the user links into a folder of programs) is the file the link
// leads to, and one rebuilt since it started (its file replaced) is still
// it; a name alone, another program, or a process gone is not.
TEST(OwnProcessTest, AProgramIsKnownByTheFileItsPathLeadsTo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString linked = dir.filePath(QStringLiteral("my-client"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/sleep"), linked));
  const QString rebuilt = dir.filePath(QStringLiteral("rebuilt-server"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), rebuilt));
  ASSERT_TRUE(QFile::setPermissions(rebuilt, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  QProcess viaLink;
  QProcess replaced;
  QProcess gone;
  viaLink.start(linked, {QStringLiteral("600")});
  replaced.start(rebuilt, {QStringLiteral("600")});
  gone.start(QStringLiteral("/usr/bin/true"), {});
  ASSERT_TRUE(viaLink.waitForStarted(10000) && replaced.waitForStarted(10000) && gone.waitForStarted(10000));
  const QString gonePid = QString::number(gone.processId());
  ASSERT_TRUE(gone.waitForFinished(10000));
  // The rebuild: a new file renamed over the one that runs.
  const QString fresh = dir.filePath(QStringLiteral("fresh"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), fresh));
  ASSERT_EQ(::rename(fresh.toLocal8Bit().constData(), rebuilt.toLocal8Bit().constData()), 0);
  const QString link = QString::number(viaLink.processId());
  const QString rebuild = QString::number(replaced.processId());
  struct Case {
    QString pid, program;
    bool own;
  };
  const std::vector<Case> cases = {
      {link, linked, true},
      {link, QStringLiteral("sleep"), true},
      {link, QStringLiteral("my-client"), false},
      {link, QStringLiteral("/usr/bin/true"), false},
      {rebuild, rebuilt, true},
      {gonePid, QStringLiteral("/usr/bin/true"), false},
  };
  QString script = QStringLiteral(". scripts/own.sh\n");
  QString expected;
  for (const Case &c : cases) {
    script += QStringLiteral("if own_process %1 '%2'; then echo '%1 %2 own'; else echo '%1 %2 not'; fi\n")
                  .arg(c.pid, c.program);
    expected += QStringLiteral("%1 %2 %3\n").arg(c.pid, c.program, c.own ? u"own" : u"not");
  }
  const Outcome r = runProcess(QStringLiteral("bash"), {QStringLiteral("-c"), script},
                               QProcessEnvironment::systemEnvironment(), kSource);
  viaLink.kill();
  replaced.kill();
  viaLink.waitForFinished(10000);
  replaced.waitForFinished(10000);
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
  EXPECT_EQ(r.output.toStdString(), expected.toStdString());
}

// A listener of this process on address:any port, with IP_FREEBIND (an
// address no interface has, as any user may bind): its descriptor and port,
// or -1.
std::pair<int, int> listenOn(const char *address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, 0};
  const int yes = 1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  socklen_t size = sizeof at;
  if (::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &yes, sizeof yes) != 0 ||
      ::inet_pton(AF_INET, address, &at.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) != 0) {
    ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(at.sin_port)};
}

// scripts/own.sh reads the kernel's table of TCP sockets as the kernel
// writes it, each address in the machine's byte order: a listener of this
// process on 127.0.0.1 is counted and known as the process's own; another
// user's there (nobody's) is counted and is not; one on 1.0.0.127, which the
// kernel writes as 127.0.0.1 would read in the other byte order, is no
// listener on 127.0.0.1.
TEST(OwnListenerTest, ReadsTheKernelsAddressesInItsByteOrder) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  const auto own = listenOn("127.0.0.1");
  const auto swapped = listenOn("1.0.0.127");
  ASSERT_GE(own.first, 0);
  ASSERT_GE(swapped.first, 0);
  testkit::OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok());
  const auto others = nobody.listen();
  ASSERT_GE(others.id, 0);
  const struct {
    const char *what;
    int port;
    const char *said;  // listeners found, own ones, whether this process's
  } cases[] = {
      {"this process's on 127.0.0.1", own.second, "1 1 own"},
      {"nobody's on 127.0.0.1", others.port, "1 0 not"},
      {"this process's on 1.0.0.127", swapped.second, "0 0 not"},
  };
  QString script = QStringLiteral(". scripts/own.sh\n");
  QString expected;
  for (const auto &c : cases) {
    script += QStringLiteral(
                  "tcp_listeners %1 || echo failed\n"
                  "if own_listener %1 %2; then o=own; else o=not; fi\n"
                  "echo \"%1 $listeners_found ${#own_inodes[@]} $o\"\n")
                  .arg(c.port)
                  .arg(::getpid());
    expected += QStringLiteral("%1 %2\n").arg(c.port).arg(QLatin1String(c.said));
  }
  const Outcome r = runProcess(QStringLiteral("bash"), {QStringLiteral("-c"), script},
                               QProcessEnvironment::systemEnvironment(), kSource);
  ::close(own.first);
  ::close(swapped.first);
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
  EXPECT_EQ(r.output.toStdString(), expected.toStdString())
      << "in the order: " << cases[0].what << ", " << cases[1].what << ", " << cases[2].what;
}

// scripts/demo-device.sh's stop of the download programs, with its parts
// stood in for: both programs outlive even their KILL (stuck in the kernel,
// say). The stop says so for each and goes on to the end, their pid and port
// files removed; the script, which stops at any failing command, does not
// end half-way.
TEST(DemoDeviceStopTest, AProgramThatOutlivesItsKillDoesNotEndTheStopHalfWay) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DEMO_DEVICE_HOME"), home.path());
  const Outcome r =
      runProcess(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral(". scripts/demo-device.sh\n"
                                 "alive() { return 0; }\n"
                                 "kill() { return 0; }\n"
                                 "nap() { :; }\n"
                                 "keeper_tell() { return 0; }\n"
                                 "offline_pid() { echo 4242; }\n"
                                 "mkdir -p \"$offline\"\n"
                                 "touch \"$offline/aria2.pid\" \"$offline/aria2.port\" \"$offline/qbt.pid\" "
                                 "\"$offline/qbt.port\"\n"
                                 "stop_offline\n"
                                 "echo \"went on: $(ls -A \"$offline\")\"\n")},
                 env, kSource);
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
  EXPECT_TRUE(r.output.contains(QStringLiteral("went on: \n"))) << "no file left: " << r.output.toStdString();
  for (const char *program : {"aria2c", "qbittorrent-nox"})
    EXPECT_TRUE(r.output.contains(QStringLiteral("demo device: %1 (pid 4242) still runs 5 s after the kill")
                                      .arg(QLatin1String(program))))
        << r.output.toStdString();
}

// Whether another user (nobody) can bind 127.0.0.1:port now, as one would
// who wants to listen there: "bound", "taken", or what went wrong.
QString otherUserBinds(int port) {
  QProcess other;
  testkit::runAsNobody(other);
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral("-c"),
               QStringLiteral("import errno, socket, sys\n"
                              "s = socket.socket()\n"
                              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)\n"
                              "try:\n"
                              "    s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                              "    print('bound')\n"
                              "except OSError as e:\n"
                              "    print('taken' if e.errno == errno.EADDRINUSE else e)\n"),
               QString::number(port)});
  if (!other.waitForFinished(30000)) return QStringLiteral("did not end");
  return QString::fromUtf8(other.readAll()).trimmed();
}

// The run's keeper holds a server's port once the server died: no other user
// can bind it while the keeper's input is open, nor after, while a process it
// outlives runs; once that ended, the keeper ends and the port is free.
TEST(RunKeeperTest, HoldsADeadServersPortFromOtherUsersUntilItsInputAndTheClientEnd) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  // The server: a listener of this user's sharing its port, as the run's do.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  const int yes = 1;
  ASSERT_EQ(::setsockopt(server, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), size), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr *>(&address), &size), 0);
  const int port = ntohs(address.sin_port);

  QProcess client;  // a process the keeper outlives
  client.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(client.waitForStarted(10000));
  QProcess keeper;
  keeper.start(QStringLiteral("python3"), {kSource + QStringLiteral("/scripts/run-keeper.py")});
  ASSERT_TRUE(keeper.waitForStarted(10000));
  const auto command = [&](const QString &line) {
    keeper.write((line + QLatin1Char('\n')).toUtf8());
    // Its answer's line, within 30 s of each part of it.
    while (!keeper.canReadLine() && keeper.waitForReadyRead(30000)) {
    }
    return QString::fromUtf8(keeper.readLine()).trimmed();
  };
  EXPECT_EQ(command(QStringLiteral("hold %1").arg(port)), QStringLiteral("ok"));
  EXPECT_EQ(command(QStringLiteral("outlive %1").arg(client.processId())), QStringLiteral("ok"));
  ::close(server);  // the server dies
  EXPECT_EQ(otherUserBinds(port), QStringLiteral("taken")) << "while the run lives";
  keeper.closeWriteChannel();  // the script ends, however it ended
  EXPECT_EQ(otherUserBinds(port), QStringLiteral("taken")) << "while the client still runs";
  EXPECT_EQ(keeper.state(), QProcess::Running);
  client.kill();
  ASSERT_TRUE(client.waitForFinished(10000));
  EXPECT_TRUE(keeper.waitForFinished(30000)) << "the keeper outlived the run and its client";
  EXPECT_EQ(otherUserBinds(port), QStringLiteral("bound")) << "once the keeper ended";
}

// Whether another user (nobody) can bind 127.0.0.1:port for UDP now: "bound",
// "taken", or what went wrong.
QString otherUserBindsUdp(int port) {
  QProcess other;
  testkit::runAsNobody(other);
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral("-c"),
               QStringLiteral("import errno, socket, sys\n"
                              "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                              "try:\n"
                              "    s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                              "    print('bound')\n"
                              "except OSError as e:\n"
                              "    print('taken' if e.errno == errno.EADDRINUSE else e)\n"),
               QString::number(port)});
  if (!other.waitForFinished(30000)) return QStringLiteral("did not end");
  return QString::fromUtf8(other.readAll()).trimmed();
}

// The keeper started by a parent that says when it is told (as run.sh is,
// by SIGUSR1): "told" on its standard error.
void startToldKeeper(QProcess &keeper) {
  keeper.setProcessChannelMode(QProcess::SeparateChannels);
  keeper.start(QStringLiteral("bash"),
               {QStringLiteral("-c"),
                QStringLiteral("trap 'echo told >&2' USR1\n"
                               "exec 3<&0\n"
                               "/usr/bin/python3 \"$0\" <&3 &\n"
                               "while ! wait $!; do kill -0 $! 2>/dev/null || break; done\n"),
                kSource + QStringLiteral("/scripts/run-keeper.py")});
}
// How often the text names 127.0.0.1:port.
qsizetype timesNamed(const QByteArray &text, int port) {
  const QRegularExpression name(QStringLiteral("127\\.0\\.0\\.1:%1\\b").arg(port));
  qsizetype times = 0;
  for (auto it = name.globalMatch(QString::fromUtf8(text)); it.hasNext(); it.next()) ++times;
  return times;
}
// A command line to the keeper; its answer.
QString keeperSays(QProcess &keeper, const QString &line) {
  keeper.write((line + QLatin1Char('\n')).toUtf8());
  while (!keeper.canReadLine() && keeper.waitForReadyRead(30000)) {
  }
  return QString::fromUtf8(keeper.readLine()).trimmed();
}
// The device's script tells the keeper's local socket of a stop asked for; its answer.
QString tellStopping(const QString &socket, qint64 pid) {
  return runProcess(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import socket, sys\n"
                                    "s = socket.socket(socket.AF_UNIX)\n"
                                    "s.connect(sys.argv[1])\n"
                                    "s.sendall(('stopping %s\\n' % sys.argv[2]).encode())\n"
                                    "s.shutdown(socket.SHUT_WR)\n"
                                    "print(s.recv(100).decode().strip())\n"),
                     socket, QString::number(pid)},
                    QProcessEnvironment::systemEnvironment())
      .output.trimmed();
}

// The keeper takes a copy of a program's own sockets (a download program's
// listener, which shares its port with no other, and a UDP server's
// sockets): once the program died no other user binds either port, and the
// listener refuses calls. A program whose stop the device's script asked
// for (on the keeper's local socket) ends without ending the run, its ports
// still held; one that ends unasked ends the run (its parent is told).
TEST(RunKeeperTest, TakesAProgramsOwnSocketsAndTellsAnAskedStopFromACrash) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A program: a UDP socket and a listener on a port it names, as aria2c's
  // (SO_REUSEADDR, no SO_REUSEPORT).
  const QString program = QStringLiteral(
      "import socket, time\n"
      "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "u.bind(('127.0.0.1', 0))\n"
      "p = socket.socket()\n"
      "p.bind(('127.0.0.1', 0))\n"
      "port = p.getsockname()[1]\n"
      "p.close()\n"
      "t = socket.socket()\n"
      "t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "t.bind(('127.0.0.1', port))\n"
      "t.listen()\n"
      "print(u.getsockname()[1], port, flush=True)\n"
      "time.sleep(600)\n");
  QProcess asked, crashed;
  for (QProcess *p : {&asked, &crashed}) {
    p->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), program});
    ASSERT_TRUE(p->waitForStarted(10000));
    while (!p->canReadLine() && p->waitForReadyRead(30000)) {
    }
  }
  const QStringList askedPorts = QString::fromUtf8(asked.readLine()).split(u' ');
  const QStringList crashedPorts = QString::fromUtf8(crashed.readLine()).split(u' ');
  ASSERT_EQ(askedPorts.size(), 2);
  ASSERT_EQ(crashedPorts.size(), 2);

  QProcess keeper;
  startToldKeeper(keeper);
  ASSERT_TRUE(keeper.waitForStarted(10000));
  const auto command = [&](const QString &line) { return keeperSays(keeper, line); };
  const QString socket = dir.filePath(QStringLiteral("run-keeper"));
  EXPECT_EQ(command(QStringLiteral("listen ") + socket), QStringLiteral("ok"));
  for (const auto &[process, ports] : {std::pair{&asked, askedPorts}, std::pair{&crashed, crashedPorts}}) {
    const qint64 pid = process->processId();
    EXPECT_EQ(command(QStringLiteral("take %1 udp").arg(pid)), QStringLiteral("ok"));
    EXPECT_EQ(command(QStringLiteral("take %1 tcp %2").arg(pid).arg(ports[1].trimmed())),
              QStringLiteral("ok"));
    EXPECT_EQ(command(QStringLiteral("watch program %1").arg(pid)), QStringLiteral("ok"));
  }
  // The device's script tells the stop it was asked for, then stops it.
  EXPECT_EQ(tellStopping(socket, asked.processId()), QStringLiteral("ok"));
  asked.kill();
  ASSERT_TRUE(asked.waitForFinished(10000));
  QByteArray said;
  const auto saidUntil = [&](const char *text) {
    return testkit::waitUntil(
        [&] {
          said += keeper.readAllStandardError();
          return said.contains(text);
        },
        30000);
  };
  EXPECT_TRUE(saidUntil("was stopped as asked")) << said.toStdString();
  EXPECT_FALSE(said.contains("told")) << said.toStdString();
  // Its next start draws new ports: these are held until the run ends, each named once.
  EXPECT_TRUE(said.contains("stay held until the run ends (its next start draws new ones)"))
      << said.toStdString();
  for (const QString &port : askedPorts)
    EXPECT_EQ(timesNamed(said, port.trimmed().toInt()), 1)
        << port.toStdString() << ": " << said.toStdString();
  const qint64 crashedPid = crashed.processId();
  crashed.kill();
  ASSERT_TRUE(crashed.waitForFinished(10000));
  EXPECT_TRUE(saidUntil("told")) << "an end nobody asked for ends the run: " << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("(pid %1) ended unasked").arg(crashedPid).toUtf8()))
      << said.toStdString();

  for (const QStringList &ports : {askedPorts, crashedPorts}) {
    EXPECT_EQ(otherUserBindsUdp(ports[0].toInt()), QStringLiteral("taken"));
    EXPECT_EQ(otherUserBinds(ports[1].trimmed().toInt()), QStringLiteral("taken"));
    EXPECT_EQ(testkit::connectLoopback(static_cast<uint16_t>(ports[1].trimmed().toInt())), -1)
        << "a dead program's listener refuses calls";
  }
  keeper.closeWriteChannel();
  EXPECT_TRUE(keeper.waitForFinished(30000));
  EXPECT_FALSE(QFile::exists(socket)) << "the socket goes with the keeper's input";
}

// A server whose port the keeper holds beside it (the demo device's, which
// the run and the device's script both name, and a start names again) is
// stopped as asked: its port is named once, held until the run ends for
// its next start, which binds it again.
TEST(RunKeeperTest, NamesAHeldPortOnceAndKeepsItForTheNextStart) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The sockets of the test, closed however it ends (their port goes with them).
  struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Socket() { close(); }
    void close() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  } serverSocket, nextSocket;
  const int server = serverSocket.fd;
  ASSERT_GE(server, 0);
  const int yes = 1;
  ASSERT_EQ(::setsockopt(server, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), size), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr *>(&address), &size), 0);
  const int port = ntohs(address.sin_port);
  QProcess device;  // stands for the server the port is held for
  device.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(device.waitForStarted(10000));

  QProcess keeper;
  startToldKeeper(keeper);
  ASSERT_TRUE(keeper.waitForStarted(10000));
  const QString socket = dir.filePath(QStringLiteral("run-keeper"));
  EXPECT_EQ(keeperSays(keeper, QStringLiteral("listen ") + socket), QStringLiteral("ok"));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(keeperSays(keeper, QStringLiteral("hold %1 %2").arg(port).arg(device.processId())),
              QStringLiteral("ok"));
  EXPECT_EQ(keeperSays(keeper, QStringLiteral("watch demo_device %1").arg(device.processId())),
            QStringLiteral("ok"));
  EXPECT_EQ(tellStopping(socket, device.processId()), QStringLiteral("ok"));
  device.kill();
  ASSERT_TRUE(device.waitForFinished(10000));
  QByteArray said;
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        said += keeper.readAllStandardError();
        return said.contains("was stopped as asked");
      },
      30000));
  EXPECT_TRUE(said.contains(QStringLiteral("its port (TCP 127.0.0.1:%1) stays held until the run ends, for "
                                           "its next start")
                                .arg(port)
                                .toUtf8()))
      << said.toStdString();
  EXPECT_EQ(timesNamed(said, port), 1) << said.toStdString();
  serverSocket.close();
  EXPECT_EQ(otherUserBinds(port), QStringLiteral("taken")) << "no other user's while the run lives";
  const int next = nextSocket.fd;  // the next start's listener
  ASSERT_GE(next, 0);
  ASSERT_EQ(::setsockopt(next, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
  EXPECT_EQ(::bind(next, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(next, 4), 0);
  nextSocket.close();
  keeper.closeWriteChannel();
  EXPECT_TRUE(keeper.waitForFinished(30000));
  EXPECT_FALSE(said.contains("told")) << said.toStdString();
}

TEST_F(ScriptChecksTest, PipeCheckFindsReadersThatQuitEarly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString planted = dir.filePath(QStringLiteral("planted.sh"));
  ASSERT_TRUE(writeFile(planted,
                        "#!/usr/bin/env bash\n"
                        "set -uo pipefail\n"
                        "if cmake --build b --target help | grep -qE 'fuzzers'; then :; fi\n"
                        "first=$(sort list |\n"
                        "  head -1)\n"
                        "help=$(cmake --build b --target help)\n"
                        "grep -qE 'a|b' <<<\"$help\" || exit 1\n"
                        "echo x | grep -c 'q' || echo '| grep -q' # | head\n"));
  const QString plain = dir.filePath(QStringLiteral("plain.sh"));
  ASSERT_TRUE(writeFile(plain, "#!/bin/sh\ncmake --build b --target help | grep -q fuzzers\n"));
  const auto env = QProcessEnvironment::systemEnvironment();

  const Outcome found = runProcess(QStringLiteral("python3"),
                                   {kSource + QStringLiteral("/scripts/pipe-check.py"), planted, plain}, env);
  EXPECT_EQ(found.exitCode, 1) << found.output.toStdString();
  EXPECT_TRUE(found.output.contains(QStringLiteral("planted.sh:3: `| grep -qE 'fuzzers'`")))
      << found.output.toStdString();
  EXPECT_TRUE(found.output.contains(QStringLiteral("planted.sh:4: `| head -1`")))
      << found.output.toStdString();
  EXPECT_EQ(found.output.count(QStringLiteral("quits before its input ends")), 2)
      << found.output.toStdString();

  // The repository's own scripts have none.
  const Outcome tree = runProcess(QStringLiteral("python3"),
                                  {kSource + QStringLiteral("/scripts/pipe-check.py")}, env, kSource);
  EXPECT_EQ(tree.exitCode, 0) << tree.output.toStdString();
}

// scripts/unity-check.py finds file-local helpers of one name in two files of
// a folder: in a unity batch they make one overload set, and a call can bind
// to the neighbour's helper without a word.
TEST_F(ScriptChecksTest, UnityCheckFindsHelpersOfOneNameInOneFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath(QStringLiteral("lib/sub"));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("lib/One.cpp")),
                        "namespace {\nint helper(int x) {\n  return x;\n}\n}  // namespace\n"
                        "int Api::run(int x) {\n  return helper(x);\n}\n"));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("lib/Two.cpp")),
                        "static long helper(long x) {\n  return x + 1;\n}\n"
                        "namespace named {\nint helper(int x) {\n  return x;\n}\n}  // namespace named\n"));
  // Another folder is another batch; a method of one name is no helper.
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("lib/sub/Three.cpp")),
                        "namespace {\nint helper(int x) {\n  return x;\n}\n}  // namespace\n"
                        "int Api::run(int x) {\n  return x;\n}\n"));
  const auto env = QProcessEnvironment::systemEnvironment();

  const Outcome found = runProcess(
      QStringLiteral("python3"),
      {kSource + QStringLiteral("/scripts/unity-check.py"), dir.filePath(QStringLiteral("lib"))}, env);
  EXPECT_EQ(found.exitCode, 1) << found.output.toStdString();
  EXPECT_TRUE(found.output.contains(QStringLiteral("helper() is defined in One.cpp, Two.cpp")))
      << found.output.toStdString();
  EXPECT_EQ(found.output.count(QStringLiteral("unity-check:")), 1) << found.output.toStdString();

  // The repository's libraries have none.
  const Outcome tree = runProcess(QStringLiteral("python3"),
                                  {kSource + QStringLiteral("/scripts/unity-check.py")}, env, kSource);
  EXPECT_EQ(tree.exitCode, 0) << tree.output.toStdString();
}

}  // namespace
