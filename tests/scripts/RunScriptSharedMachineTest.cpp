// scripts/run.sh on a machine shared with other local users (the run started
// by root, the other user nobody), with the programs built here: the other
// user cannot log in to the run's rendezvous server under the demo device's
// or the client's name, by either of the engine's account forms; it cannot
// plant the runtime folder the run falls back on without XDG_RUNTIME_DIR (a
// folder of its own, a link, or a folder with the wrong mode is refused, and
// nothing is written through it); every engine and server of the run listens
// on loopback only; a kill -9 of run.sh alone, or the terminal closed,
// leaves nothing of the run running; the scripts say nothing of a stale
// pid file; and a server of the run that dies (the demo device, the account
// server, the rendezvous server, killed with -9) ends the run at once,
// naming it, while the other user, trying to listen or bind on its port from
// the moment it died, gets nothing, and the run's output carries no shell
// job line. A stop and a start of the device by its script are no crash: the
// run goes on, each stop saying once which ports stay held until the run ends,
// and the client comes back to the restarted device as the user sees it.
#include "fakes/EventLoop.h"
#include "fakes/ScriptRun.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <utility>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

class RunScriptSharedMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(m_shared.isValid());
    // The machine's shared temporary folder, as /tmp is: everybody writes,
    // only an entry's owner removes it.
    ASSERT_EQ(::chmod(QFile::encodeName(m_shared.path()).constData(), 01777), 0);
    for (const char *sub : {"/home", "/run"}) QDir().mkpath(m_dir.path() + QLatin1String(sub));
    QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/run"));
    m_env.insert(QStringLiteral("DEMO_DEVICE_HOME"), demoHome());
    m_env.insert(QStringLiteral("DEMO_DEVICE_BIN"), QStringLiteral(DEMO_DEVICE_PROGRAM));
    // The sample files, made once for the test program (their media take a while).
    static const QTemporaryDir samples;
    m_env.insert(QStringLiteral("DEMO_DEVICE_SAMPLES"), samples.path() + QStringLiteral("/samples"));
    m_env.insert(QStringLiteral("ACCOUNT_SERVER_BIN"), QStringLiteral(ACCOUNT_SERVER_PROGRAM));
    m_env.insert(QStringLiteral("ACCOUNT_SERVER_HOME"), accountHome());
    m_env.insert(QStringLiteral("RENDEZVOUS_SERVER_BIN"), QStringLiteral(RENDEZVOUS_SERVER_PROGRAM));
    m_env.insert(QStringLiteral("TUNNEL_RUNNER_BIN"), QStringLiteral(TUNNEL_RUNNER_PROGRAM));
    m_env.insert(QStringLiteral("MARVEK_CLIENT"), QStringLiteral(CLIENT_PATH));
    // Every process of the run inherits this: what is left of the run is
    // found by it.
    m_env.insert(QStringLiteral("MARVEK_RUN_MARK"), m_mark);
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS", "DEMO_DEVICE_PORT",
                             "DEMO_ACCOUNT_SERVER", "DEMO_DEVICE_OPTIONS", "TMPDIR"})
      m_env.remove(QLatin1String(name));
  }
  void TearDown() override {
    if (m_run.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(m_run.processId()), SIGINT);
      m_run.waitForFinished(30000);
    }
    // Whatever a failed test left of the run, killed again at each look (a
    // process forked between a listing and its kill is in the next) and named.
    std::vector<std::pair<pid_t, QByteArray>> ended;
    const bool none = testkit::waitUntil(
        [&] {
          const auto found = runProcesses();
          for (const auto &process : found) {
            ::kill(process.first, SIGKILL);
            if (std::find(ended.begin(), ended.end(), process) == ended.end()) ended.push_back(process);
          }
          return found.empty();
        },
        30000);
    if (!ended.empty()) std::cerr << "ended what the run left:\n" << describe(ended).toStdString();
    EXPECT_TRUE(none) << "still running:\n" << describe(runProcesses()).toStdString();
  }

  QString demoHome() const { return m_dir.path() + QStringLiteral("/demo"); }
  QString accountHome() const { return m_dir.path() + QStringLiteral("/account"); }
  // The folder run.sh falls back on without XDG_RUNTIME_DIR, as root.
  QString fallbackRuntime() const { return m_shared.path() + QStringLiteral("/marvek-runtime-0"); }
  // The run without XDG_RUNTIME_DIR, its temporary folder the shared one.
  void withoutRuntimeFolder() {
    m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    m_env.insert(QStringLiteral("TMPDIR"), m_shared.path());
  }

  void start(const QStringList &args = {}) {
    m_run.setProcessEnvironment(m_env);
    m_run.setChildProcessModifier([] { ::setsid(); });
    m_run.setProcessChannelMode(QProcess::MergedChannels);
    m_run.start(QStringLiteral("bash"), QStringList{QStringLiteral(DRV_SOURCE_DIR "/scripts/run.sh")} + args);
    ASSERT_TRUE(m_run.waitForStarted(10000));
  }
  const QString &output() {
    m_output += QString::fromUtf8(m_run.readAll());
    return m_output;
  }
  bool signedInWithTheAccount() {
    return testkit::waitUntil(
        [&] {
          const QByteArray log = read(accountHome() + QStringLiteral("/log"));
          return log.contains("confirmed") && log.contains("device list:");
        },
        testkit::kRunSignInLimitMs);
  }
  // The processes whose environment carries this run's mark: pid, command line.
  std::vector<std::pair<pid_t, QByteArray>> runProcesses() const {
    std::vector<std::pair<pid_t, QByteArray>> found;
    const QByteArray mark = "MARVEK_RUN_MARK=" + m_mark.toLatin1();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool ok = false;
      const pid_t pid = static_cast<pid_t>(entry.toInt(&ok));
      if (!ok) continue;
      if (!readRaw(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(mark)) continue;
      found.emplace_back(pid, readRaw(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' '));
    }
    return found;
  }
  // The internet sockets the processes listen on or receive datagrams at
  // whose local address is not loopback (127.0.0.0/8, ::1, or IPv4 loopback
  // mapped into IPv6): "program address" lines, from the system's socket
  // tables and the processes' descriptors.
  static QStringList notOnLoopback(const std::vector<std::pair<pid_t, QByteArray>> &processes) {
    QHash<QByteArray, QByteArray> owner;  // socket inode -> command line
    for (const auto &[pid, cmdline] : processes) {
      const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
      for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
        const auto m = QRegularExpression(QStringLiteral("socket:\\[(\\d+)\\]$")).match(target);
        if (m.hasMatch()) owner.insert(m.captured(1).toLatin1(), cmdline.left(60));
      }
    }
    QStringList found;
    for (const char *table : {"tcp", "tcp6", "udp", "udp6"}) {
      const bool tcp = table[0] == 't';
      const QList<QByteArray> lines =
          readRaw(QStringLiteral("/proc/self/net/") + QLatin1String(table)).split('\n');
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 10 || !owner.contains(f[9])) continue;
        if (tcp && f[3] != "0A") continue;  // a listener; connections are the peers' business
        const QByteArray address = f[1].left(f[1].indexOf(':'));
        bool ok = false;
        const auto word = [&](int n) { return address.mid(n * 8, 8).toUInt(&ok, 16); };
        bool loopback = false;
        if (address.size() == 8) {
          loopback = (word(0) & 0xFF) == 127;
        } else if (address.size() == 32) {
          loopback =
              word(0) == 0 && word(1) == 0 &&
              ((word(2) == 0 && word(3) == 0x01000000) || (word(2) == 0xFFFF0000 && (word(3) & 0xFF) == 127));
        }
        if (!loopback) found << QString::fromLatin1(owner.value(f[9]) + " " + f[1] + " (" + table + ")");
      }
    }
    return found;
  }
  static QString describe(const std::vector<std::pair<pid_t, QByteArray>> &processes) {
    QString text;
    for (const auto &[pid, cmdline] : processes) text += QStringLiteral("%1 %2\n").arg(pid).arg(cmdline);
    return text;
  }
  // A bash script run as nobody, from "/": its output, and its exit code
  // (99: it could not become nobody).
  static std::pair<QByteArray, int> asNobody(const QString &script, const QStringList &args = {}) {
    QProcess other;
    other.setWorkingDirectory(QStringLiteral("/"));
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.setChildProcessModifier([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
    });
    other.start(QStringLiteral("bash"),
                QStringList{QStringLiteral("-c"), script, QStringLiteral("other")} + args);
    if (!other.waitForFinished(120000)) return {"timed out", -1};
    return {other.readAll(), other.exitCode()};
  }
  // Another user trying to take a port from now on: a listener as nobody,
  // tried every 10 ms, and once it listens, every byte it is sent counted,
  // until its input ends (the test ends it once the run is over) or five minutes
  // passed. Its last line says "listened" or "never listened", and the
  // bytes received.
  static void squat(QProcess &other, int port) {
    other.setWorkingDirectory(QStringLiteral("/"));
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.setChildProcessModifier([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
    });
    static const char *const script =
        "import select, socket, sys, time\n"
        "port, end = int(sys.argv[1]), time.monotonic() + 300\n"
        "listener, got, done = None, 0, False\n"
        "def over(wait):\n"
        "    return bool(select.select([sys.stdin], [], [], wait)[0]) or time.monotonic() > end\n"
        "while listener is None and not done:\n"
        "    s = socket.socket()\n"
        "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "    try:\n"
        "        s.bind(('127.0.0.1', port))\n"
        "        s.listen()\n"
        "        listener = s\n"
        "    except OSError:\n"
        "        s.close()\n"
        "        done = over(0.01)\n"
        "conns = []\n"
        "while listener is not None and not done:\n"
        "    ready = select.select([listener] + conns, [], [], 0.05)[0]\n"
        "    for r in ready:\n"
        "        if r is listener:\n"
        "            conns.append(listener.accept()[0])\n"
        "        else:\n"
        "            try:\n"
        "                data = r.recv(65536)\n"
        "            except OSError:\n"
        "                data = b''\n"
        "            got += len(data)\n"
        "            if not data:\n"
        "                conns.remove(r)\n"
        "    done = over(0)\n"
        "print('listened' if listener else 'never listened', 'received', got, flush=True)\n";
    other.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QString::fromLatin1(script), QString::number(port)});
  }
  // Ends a squat: what it said.
  static QByteArray squatEnded(QProcess &other) {
    other.closeWriteChannel();
    if (other.state() != QProcess::NotRunning && !other.waitForFinished(120000)) return "timed out";
    return other.readAll();
  }
  static QByteArray readRaw(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static QByteArray read(const QString &path) { return readRaw(path).trimmed(); }
  static bool answers(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    auto res = client.Post("/drvapi/sys", R"({"method":"getversion"})", "application/json");
    return res && res->status == 200;
  }

  QTemporaryDir m_dir;
  QTemporaryDir m_shared;
  const QString m_mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QProcessEnvironment m_env;
  QProcess m_run;
  QString m_output;
};

// As nobody, the stock tunnel service program logs in to the run's
// rendezvous server under the device's name (the device's id with the
// engine's code account, as the run's name was once fixed, and the name with
// a guessed password) and under the client's, once the run's own device and
// client logged in and the account's sign-in went through: every login is
// refused. An account token of an earlier run opens nothing.
TEST_F(RunScriptSharedMachineTest, AnotherLocalUserCannotLogInUnderTheDevicesOrTheClientsName) {
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));
  // The token of an earlier run, which another user may have seen.
  const QByteArray earlier = "tokenOfAnEarlierRun";
  QDir().mkpath(accountHome());
  {
    QFile token(accountHome() + QStringLiteral("/token"));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write(earlier);
  }
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(signedInWithTheAccount())
      << output().toStdString() << read(accountHome() + QStringLiteral("/log")).toStdString();
  const auto peer =
      QRegularExpression(QStringLiteral("tunnel: the demo device is peer (\\S+) of the rendezvous "
                                        "server on (127\\.0\\.0\\.1:\\d+)"))
          .match(output());
  ASSERT_TRUE(peer.hasMatch()) << m_output.toStdString();
  const QString server = peer.captured(2);

  const QString script = QStringLiteral(
      "home=$1 server=$2 runner=$3\n"
      "try() {  # what, account element, device id\n"
      "  local dir=$home/$1\n"
      "  mkdir -p \"$dir\" || return\n"
      "  printf "
      "'(Home){%s}(ModeClient){(Base){(MaxSess){64}(MaxTunnel){16}(MaxHttp){0}(ConnectTimeout){30}'\\\n"
      "'(SessBufSize){512}}(Node){(SvrAddr){%s}(CltAddr){127.0.0.1:0}(SvrName){SVR@demo}(Digest){1}}%s'\\\n"
      "'(Log){(Level0){1}(Level1){1}(Level2){0}(Level3){0}}(Utilize){(DirectTunnelAccept){1}'\\\n"
      "'(DirectTunnelEnable){1}(LanScanEnable){0}(LanScanLabel){pgTunnel}}}' \"$dir\" \"$server\" \"$2\" "
      ">\"$dir/cfg\"\n"
      "  local said\n"
      "  said=$(printf 'start %s %s\\nwaitstatus 0 10000\\nquit\\n' \"$dir/cfg\" \"$3\" | \"$runner\" "
      "2>/dev/null)\n"
      "  echo \"$1: $(grep -v '^event' <<<\"$said\" | tr '\\n' ' ')\"\n"
      "}\n"
      "try device-by-code '(AccountCode){(Prefix){demo_}(Domain){demo}(Comment){demo}}' DEMODEVICE\n"
      "try device-by-name '(AccountPass){(User){demo_DEMODEVICE@demo}(Pass){guess}}' other\n"
      "try client-by-code '(AccountCode){(Prefix){demo_}(Domain){demo}(Comment){demo}}' client\n"
      "try client-by-name '(AccountPass){(User){demo_client@demo}(Pass){guess}}' other\n");
  const QString nobodysHome = m_shared.path() + QStringLiteral("/nobody");
  const auto [said, code] = asNobody(script, {nobodysHome, server, QStringLiteral(TUNNEL_RUNNER_PROGRAM)});
  ASSERT_EQ(code, 0) << said.toStdString();
  for (const char *what : {"device-by-code", "device-by-name", "client-by-code", "client-by-name"}) {
    const auto line = QRegularExpression(QStringLiteral("^%1: (.*)$").arg(QLatin1String(what)),
                                         QRegularExpression::MultilineOption)
                          .match(QString::fromUtf8(said));
    ASSERT_TRUE(line.hasMatch()) << what << ": " << said.toStdString();
    // "ready", the start's answer, then the login's: refused.
    EXPECT_TRUE(line.captured(1).contains(QStringLiteral("err -12"))) << what << ": " << said.toStdString();
  }
  // The run's logins are its own: the secrets and the configurations that
  // hold them are the user's alone.
  for (const char *file : {"device.acc", "client.acc", "device.cfg", "client.cfg", "commands"})
    EXPECT_EQ(
        QFileInfo(accountHome() + QStringLiteral("/tunnel/") + QLatin1String(file)).permissions() & 0x0077, 0)
        << file;
  // The account's token is this run's own: the earlier one opens no session
  // on the demo device, this one does.
  const QByteArray token = read(accountHome() + QStringLiteral("/token"));
  EXPECT_NE(token, earlier);
  EXPECT_GE(token.size(), 24);
  const auto address = QRegularExpression(QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")).match(m_output);
  ASSERT_TRUE(address.hasMatch()) << m_output.toStdString();
  httplib::Client device("127.0.0.1", address.captured(1).toInt());
  for (const QByteArray &tried : {earlier, token}) {
    const auto res = device.Post("/drvapi/user",
                                 R"({"method":"access","params":{"token":")" + tried.toStdString() + R"("}})",
                                 "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("\"session\"") != std::string::npos, tried == token)
        << tried.data() << ": " << res->body;
  }
  const QByteArray deviceSecret = read(accountHome() + QStringLiteral("/tunnel/device.acc"));
  EXPECT_TRUE(deviceSecret.startsWith("(AccountPass){(User){demo_DEMODEVICE@demo}(Pass){"))
      << deviceSecret.data();

  // The account server dies (kill -9 stands for a crash) while the signed-in
  // client runs, and the other user tries to listen on its port from then
  // on: the run names it and ends, and the other user gets nothing.
  const auto center =
      QRegularExpression(QStringLiteral("account server listening on http://127\\.0\\.0\\.1:(\\d+)"))
          .match(output());
  ASSERT_TRUE(center.hasMatch()) << m_output.toStdString();
  pid_t accountServer = 0;
  for (const auto &[pid, cmdline] : runProcesses())
    if (cmdline.contains("account-server --device")) accountServer = pid;
  ASSERT_GT(accountServer, 0) << describe(runProcesses()).toStdString();
  QProcess other;
  squat(other, center.captured(1).toInt());
  ASSERT_TRUE(other.waitForStarted(10000));
  ASSERT_EQ(::kill(accountServer, SIGKILL), 0);
  ASSERT_TRUE(m_run.waitForFinished(120000)) << "the run went on without its account server";
  EXPECT_EQ(m_run.exitCode(), 1);
  EXPECT_TRUE(
      output().contains(QStringLiteral("the account server (pid %1) ended unasked").arg(accountServer)))
      << m_output.toStdString();
  const QByteArray squatted = squatEnded(other);
  EXPECT_TRUE(squatted.contains("received 0")) << squatted.data();
}

// As root without XDG_RUNTIME_DIR the run falls back on a folder of the
// shared temporary folder. One that nobody made first (with a link in it for
// the pid file to a file only root may write), a link nobody put there, or
// one with the wrong mode: the run is refused and writes nothing through it.
TEST_F(RunScriptSharedMachineTest, AnotherLocalUserCannotPlantTheRuntimeFolder) {
  withoutRuntimeFolder();
  const QString victim = m_dir.path() + QStringLiteral("/root-only");
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("root's own\n");
  }
  const QString runtime = fallbackRuntime();
  const struct {
    const char *what;
    bool byNobody;
    QString script;
  } cases[] = {
      {"nobody's folder with a link for the pid file", true,
       QStringLiteral("mkdir -m 777 \"$1\" && ln -s \"$2\" \"$1/marvek-client.run.pid\"")},
      {"a link to nobody's folder", true,
       QStringLiteral("mkdir -m 700 \"$1.nobodys\" && ln -s \"$1.nobodys\" \"$1\"")},
      {"root's folder open to others", false, QStringLiteral("mkdir -m 755 \"$1\"")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QProcess::execute(QStringLiteral("rm"),
                      {QStringLiteral("-rf"), runtime, runtime + QStringLiteral(".nobodys")});
    if (c.byNobody) {
      const auto [said, code] = asNobody(c.script, {runtime, victim});
      ASSERT_EQ(code, 0) << said.toStdString();
    } else {
      ASSERT_EQ(QProcess::execute(QStringLiteral("bash"),
                                  {QStringLiteral("-c"), c.script, QStringLiteral("root"), runtime}),
                0);
    }
    m_output.clear();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(m_run.waitForFinished(60000));
    EXPECT_EQ(m_run.exitCode(), 1) << output().toStdString();
    EXPECT_TRUE(output().contains(QStringLiteral("not started"))) << m_output.toStdString();
    EXPECT_EQ(read(victim), "root's own");
    EXPECT_FALSE(QFileInfo::exists(demoHome() + QStringLiteral("/pid"))) << "nothing of the run started";
  }
}

// A kill -9 of run.sh alone (not of its process group): the client, its
// virtual X server, session bus and keyring daemon, the demo device with
// aria2 and qBittorrent, the account server, the rendezvous server and the
// device's tunnel service all end. The run used the fallback runtime folder,
// which it made private.
TEST_F(RunScriptSharedMachineTest, AKillOfTheScriptAloneLeavesNothingOfTheRun) {
  withoutRuntimeFolder();
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(signedInWithTheAccount()) << output().toStdString();
  output();
  const auto address = QRegularExpression(QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")).match(m_output);
  ASSERT_TRUE(address.hasMatch()) << m_output.toStdString();
  const int port = address.captured(1).toInt();
  EXPECT_TRUE(answers(port));
  const QByteArray clientPid = read(fallbackRuntime() + QStringLiteral("/marvek-client.run.pid"));
  ASSERT_FALSE(clientPid.isEmpty());
  struct stat folder {};
  ASSERT_EQ(::lstat(QFile::encodeName(fallbackRuntime()).constData(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700u);

  const auto before = runProcesses();
  const QString running = describe(before);
  for (const char *program : {"marvek-client", "demo-device", "account-server", "pg_rendezvous_server",
                              "pg_tunnel_runner", "dbus-daemon", "gnome-keyring-daemon", "Xvfb"})
    EXPECT_TRUE(running.contains(QLatin1String(program))) << program << " runs:\n" << running.toStdString();
  // Every engine and server of the run, the client's engine and the device's
  // tunnel service included, listens on loopback only.
  EXPECT_EQ(notOnLoopback(before), QStringList());

  ::kill(static_cast<pid_t>(m_run.processId()), SIGKILL);
  ASSERT_TRUE(m_run.waitForFinished(30000));
  std::vector<std::pair<pid_t, QByteArray>> left;
  const bool gone = testkit::waitUntil(
      [&] {
        left = runProcesses();
        return left.empty();
      },
      30000);
  EXPECT_TRUE(gone) << "left running:\n" << describe(left).toStdString();
  EXPECT_FALSE(answers(port));
  EXPECT_FALSE(QFileInfo::exists(fallbackRuntime() + QStringLiteral("/marvek-client.run.pid")));
}

// The terminal closed: a HUP to every process of the run's group. The script
// quits the client and stops what it started; the client's session bus and
// virtual X server (which outlive a HUP by themselves) end with the client,
// and nothing of the run is left.
TEST_F(RunScriptSharedMachineTest, AClosedTerminalLeavesNothingOfTheRun) {
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(signedInWithTheAccount()) << output().toStdString();
  const QString running = describe(runProcesses());
  for (const char *program : {"dbus-daemon", "Xvfb", "pg_rendezvous_server", "demo-device"})
    EXPECT_TRUE(running.contains(QLatin1String(program))) << program << " runs:\n" << running.toStdString();

  ::kill(-static_cast<pid_t>(m_run.processId()), SIGHUP);
  ASSERT_TRUE(m_run.waitForFinished(60000)) << output().toStdString();
  std::vector<std::pair<pid_t, QByteArray>> left;
  const bool gone = testkit::waitUntil(
      [&] {
        left = runProcesses();
        return left.empty();
      },
      30000);
  EXPECT_TRUE(gone) << "left running:\n" << describe(left).toStdString();
  EXPECT_TRUE(output().contains(QStringLiteral("demo device: stopped"))) << m_output.toStdString();
}

// The demo device dies (kill -9 stands for a crash or the out-of-memory
// killer) while the client runs, and the other user tries to listen on its
// port from then on: the run names it and ends, its port stays the run's
// until then, and nothing of the run is left.
TEST_F(RunScriptSharedMachineTest, ADeviceThatDiesEndsTheRunAndItsPortGoesToNoOtherUser) {
  ASSERT_NO_FATAL_FAILURE(start());
  const QString clientPid = m_dir.path() + QStringLiteral("/run/marvek-client.run.pid");
  ASSERT_TRUE(testkit::waitUntil([&] { return !read(clientPid).isEmpty(); }, testkit::kRunSignInLimitMs))
      << output().toStdString();
  const auto address = QRegularExpression(QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")).match(output());
  ASSERT_TRUE(address.hasMatch()) << m_output.toStdString();
  const int port = address.captured(1).toInt();
  ASSERT_TRUE(answers(port));
  const pid_t device = static_cast<pid_t>(read(demoHome() + QStringLiteral("/pid")).toInt());
  ASSERT_GT(device, 0);

  QProcess other;
  squat(other, port);
  ASSERT_TRUE(other.waitForStarted(10000));
  ASSERT_EQ(::kill(device, SIGKILL), 0);
  ASSERT_TRUE(m_run.waitForFinished(120000)) << "the run went on without its device";
  EXPECT_EQ(m_run.exitCode(), 1);
  EXPECT_TRUE(output().contains(QStringLiteral("the demo device (pid %1) ended unasked").arg(device)))
      << m_output.toStdString();
  const QByteArray squatted = squatEnded(other);
  EXPECT_TRUE(squatted.contains("received 0")) << squatted.data();
  std::vector<std::pair<pid_t, QByteArray>> left;
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        left = runProcesses();
        return left.empty();
      },
      30000))
      << "left running:\n"
      << describe(left).toStdString();
}

// The rendezvous server dies (kill -9) while the signed-in client runs, and
// the other user tries to bind its UDP port from then on, where the engines
// send their datagrams (peer names and addresses): the run names it and
// ends, and until then the port is the run's (the keeper holds a copy of
// the server's own socket).
TEST_F(RunScriptSharedMachineTest, ARendezvousServerThatDiesLeavesItsUdpPortToNoOtherUser) {
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(signedInWithTheAccount()) << output().toStdString();
  const auto peer = QRegularExpression(QStringLiteral("of the rendezvous server on 127\\.0\\.0\\.1:(\\d+)"))
                        .match(output());
  ASSERT_TRUE(peer.hasMatch()) << m_output.toStdString();
  const int port = peer.captured(1).toInt();
  pid_t server = 0;
  for (const auto &[pid, cmdline] : runProcesses())
    if (cmdline.contains("pg_rendezvous_server")) server = pid;
  ASSERT_GT(server, 0) << describe(runProcesses()).toStdString();

  QProcess other;
  other.setWorkingDirectory(QStringLiteral("/"));
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.setChildProcessModifier([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
  });
  // A bind of the port tried every 10 ms until it binds or its input ends.
  other.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral("-c"),
               QStringLiteral("import select, socket, sys\n"
                              "bound = False\n"
                              "while not bound and not select.select([sys.stdin], [], [], 0.01)[0]:\n"
                              "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                              "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                              "    try:\n"
                              "        s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                              "        bound = True\n"
                              "    except OSError:\n"
                              "        s.close()\n"
                              "print('bound' if bound else 'done', flush=True)\n"),
               QString::number(port)});
  ASSERT_TRUE(other.waitForStarted(10000));
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  // Whether the other user bound the port before the run let its ports go
  // (after it stopped the demo device, its last server): its word read
  // first, the run's after.
  QByteArray said;
  bool boundWhileHeld = false;
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        said += other.readAll();
        const bool ending = output().contains(QStringLiteral("demo device: stopped"));
        boundWhileHeld = boundWhileHeld || (!ending && said.contains("bound"));
        return ending || m_run.state() == QProcess::NotRunning;
      },
      120000))
      << "the run went on without its rendezvous server";
  EXPECT_FALSE(boundWhileHeld) << "another user bound the port while the run held it";
  ASSERT_TRUE(m_run.waitForFinished(120000)) << "the run went on without its rendezvous server";
  EXPECT_EQ(m_run.exitCode(), 1);
  EXPECT_TRUE(output().contains(QStringLiteral("the rendezvous server (pid %1) ended unasked").arg(server)))
      << m_output.toStdString();
  EXPECT_TRUE(m_output.contains(QStringLiteral("UDP 127.0.0.1:%1").arg(port))) << m_output.toStdString();
  EXPECT_FALSE(m_output.contains(QStringLiteral("Killed")))
      << "no shell job line: " << m_output.toStdString();
  other.closeWriteChannel();
  EXPECT_TRUE(other.waitForFinished(30000));
}

// The README's way to restart the device during a run: scripts/demo-device.sh
// stop, then start (as typed in another terminal: with none of the run's
// settings). The stop is told to the run as asked: the run goes on with its
// signed-in client, the device's port stays the run's (another user trying
// to listen there from the stop on gets nothing), and the start brings the
// device back on the port the client remembers, with the run's options (the
// account's token), and watched again: a kill of the new device ends the run
// as a crash would. The client is the account run's client with the real
// engine, walking the restart as the user meets it (account_run_client's
// restart walk): the stream to the stopped device ends, one ⟳ lists on the
// restarted device with a new device session, and an event the device
// pushes then reaches the client.
TEST_F(RunScriptSharedMachineTest, AStopAndAStartByTheDevicesScriptKeepTheRunGoing) {
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));
  m_env.insert(QStringLiteral("MARVEK_CLIENT"), QStringLiteral(ACCOUNT_RUN_CLIENT));
  ASSERT_NO_FATAL_FAILURE(start(
      {QStringLiteral("--gtest_filter=AccountRunClient.DISABLED_ComesBackToItsDeviceRestartedByTheScript"),
       QStringLiteral("--gtest_also_run_disabled_tests")}));
  // Signed in as every run here is (the run's own bound on a loaded machine).
  ASSERT_TRUE(testkit::waitUntil([&] { return output().contains(QStringLiteral("restart walk: at home")); },
                                 testkit::kRunSignInLimitMs))
      << m_output.toStdString();
  const QString clientPidFile = m_dir.path() + QStringLiteral("/run/marvek-client.run.pid");
  const QByteArray client = read(clientPidFile);
  ASSERT_FALSE(client.isEmpty());
  const auto address = QRegularExpression(QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")).match(output());
  ASSERT_TRUE(address.hasMatch()) << m_output.toStdString();
  const int port = address.captured(1).toInt();
  ASSERT_TRUE(answers(port));
  const QByteArray device = read(demoHome() + QStringLiteral("/pid"));
  const auto demo = [&](const char *command) {
    QProcess script;
    QProcessEnvironment env = m_env;
    env.remove(QStringLiteral("DEMO_ACCOUNT_SERVER"));
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh"), QLatin1String(command)});
    // Past its limit the script and what it started are ended in teardown
    // (they carry the run's mark).
    const bool ended =
        script.waitForFinished(QLatin1String(command) == QLatin1String("stop") ? testkit::kDemoStopLimitMs
                                                                               : testkit::kDemoStartLimitMs);
    const QByteArray said = script.readAll();
    EXPECT_TRUE(ended && script.exitCode() == 0) << command << ": " << said.toStdString();
    return QString::fromUtf8(said);
  };

  QProcess other;
  squat(other, port);
  ASSERT_TRUE(other.waitForStarted(10000));
  EXPECT_TRUE(demo("stop").contains(QStringLiteral("demo device: stopped")));
  // The run tells each of the three stops (the device's and its two
  // programs'), in the order it sees them end.
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        return output().contains("run.sh: the demo device (pid") &&
               output().count(QStringLiteral("was stopped as asked")) >= 3;
      },
      30000))
      << m_output.toStdString();
  // What each stop leaves held, each port named once: the device's port for
  // its next start, the download programs' until the run ends (their next
  // start draws new ports).
  int deviceStopped = 0, programsStopped = 0;
  for (const QString &line : m_output.split(QLatin1Char('\n'))) {
    if (!line.contains(QStringLiteral("was stopped as asked"))) continue;
    if (line.contains(QStringLiteral("run.sh: the demo device (pid"))) {
      ++deviceStopped;
      EXPECT_TRUE(line.contains(
          QStringLiteral("its port (TCP 127.0.0.1:%1) stays held until the run ends, for its next start")
              .arg(port)))
          << line.toStdString();
    } else {
      ++programsStopped;
      EXPECT_TRUE(line.contains(QStringLiteral("held until the run ends (its next start draws new ones)")))
          << line.toStdString();
    }
  }
  EXPECT_EQ(deviceStopped, 1) << m_output.toStdString();
  EXPECT_EQ(programsStopped, 2) << "aria2c and qbittorrent-nox: " << m_output.toStdString();
  EXPECT_FALSE(answers(port));
  const QString started = demo("start");
  const auto again = QRegularExpression(QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")).match(started);
  ASSERT_TRUE(again.hasMatch()) << started.toStdString();
  EXPECT_EQ(again.captured(1).toInt(), port) << "the address the client remembers";
  EXPECT_TRUE(answers(port));
  const QByteArray restarted = read(demoHome() + QStringLiteral("/pid"));
  EXPECT_NE(restarted, device);
  EXPECT_TRUE(readRaw(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(restarted)))
                  .contains("account_token_file="))
      << "the run's options";
  // The client walks on once the restarted device holds a file its ⟳ lists.
  {
    QFile file(demoHome() + QStringLiteral("/files/restarted.txt.part"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("back\n");
    file.close();
    ASSERT_TRUE(file.rename(demoHome() + QStringLiteral("/files/restarted.txt")));
  }
  // Its word, or the run's end (a walk that failed ends its client, and the run).
  testkit::waitUntil(
      [&] {
        return output().contains(QStringLiteral("restart walk: passed")) ||
               m_run.state() == QProcess::NotRunning;
      },
      300000);
  EXPECT_TRUE(output().contains(QStringLiteral("restart walk: passed"))) << m_output.toStdString();
  testkit::spin(2000);  // a run that took the stop for a crash would be ending now
  EXPECT_EQ(m_run.state(), QProcess::Running) << output().toStdString();
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(client)))
      << "the client runs on";
  EXPECT_FALSE(output().contains(QStringLiteral("ended unasked"))) << m_output.toStdString();

  ASSERT_EQ(::kill(static_cast<pid_t>(restarted.toInt()), SIGKILL), 0);
  ASSERT_TRUE(m_run.waitForFinished(120000)) << "the run went on without its restarted device";
  EXPECT_EQ(m_run.exitCode(), 1);
  EXPECT_TRUE(output().contains(
      QStringLiteral("the demo device (pid %1) ended unasked").arg(QString::fromLatin1(restarted))))
      << m_output.toStdString();
  const QByteArray squatted = squatEnded(other);
  EXPECT_TRUE(squatted.contains("received 0")) << squatted.data();
}

// Pid files that name processes gone since (a run ended by kill -9 without
// its guard) are read without a word on standard error.
TEST_F(RunScriptSharedMachineTest, StalePidFilesMakeNoNoise) {
  QProcess gone;
  gone.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
  ASSERT_TRUE(gone.waitForFinished(10000));
  const QByteArray stale = gone.readAllStandardOutput().trimmed();
  ASSERT_FALSE(stale.isEmpty());
  QDir().mkpath(demoHome() + QStringLiteral("/temp/offline"));
  for (const char *file : {"/pid", "/temp/offline/aria2.pid", "/temp/offline/qbt.pid"}) {
    QFile f(demoHome() + QLatin1String(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(stale + "\n");
  }
  QProcess stop;
  stop.setProcessEnvironment(m_env);
  stop.start(QStringLiteral("bash"),
             {QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh"), QStringLiteral("stop")});
  ASSERT_TRUE(stop.waitForFinished(testkit::kDemoStopLimitMs));
  EXPECT_EQ(stop.exitCode(), 0);
  EXPECT_EQ(stop.readAllStandardError(), QByteArray());
  EXPECT_EQ(stop.readAllStandardOutput().trimmed(), "demo device: not running");
}

}  // namespace
