// scripts/run.sh as a user runs it on a machine without a display: the
// client on a virtual X server with a keyring of its own unlocked on a
// private session bus, the demo device beside it; a second start hands its
// arguments to the running client (which brings its window back) and leaves
// the first run's demo device and pid file alone; Ctrl-C ends the first run
// cleanly. With DEMO_ACCOUNT_SERVER=1 the fake account server runs beside the
// demo device, with a tunnel to it, and the client signs in with its account
// by the QR code; a client with the real engine walks the account road on
// that run. The script runs the programs built here (MARVEK_CLIENT,
// DEMO_DEVICE_BIN, ACCOUNT_SERVER_BIN, RENDEZVOUS_SERVER_BIN,
// TUNNEL_RUNNER_BIN) and keeps everything in a temporary home. With a display
// of its own (an Xvfb the test starts) the run still keeps the desktop's
// session bus and keyring out of it. However the account run ends (the
// terminal closed, or every process of it killed), the user's settings are
// left as they were: the client is pointed at the fake server for its own
// process only. Whatever a test's runs started (the virtual X server, the
// session bus, the keyring daemon, the servers) ends with the test, however
// the test ends: a reaper of its own session ends every process that carries
// the test's mark once the test lets it go or dies.
#include "fakes/EventLoop.h"
#include "fakes/OtherUserProcess.h"
#include "fakes/ScriptRun.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

class RunScriptRealPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    for (const char *sub : {"/home", "/run", "/shots"}) QDir().mkpath(m_dir.path() + QLatin1String(sub));
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    m_env.insert(QStringLiteral("DEMO_DEVICE_HOME"), m_dir.path() + QStringLiteral("/demo"));
    m_env.insert(QStringLiteral("DEMO_DEVICE_BIN"), QStringLiteral(DEMO_DEVICE_PROGRAM));
    // The sample files, made once for the test program (their media take a while).
    static const QTemporaryDir samples;
    m_env.insert(QStringLiteral("DEMO_DEVICE_SAMPLES"), samples.path() + QStringLiteral("/samples"));
    m_env.insert(QStringLiteral("ACCOUNT_SERVER_BIN"), QStringLiteral(ACCOUNT_SERVER_PROGRAM));
    m_env.insert(QStringLiteral("ACCOUNT_SERVER_HOME"), accountHome());
    m_env.insert(QStringLiteral("RENDEZVOUS_SERVER_BIN"), QStringLiteral(RENDEZVOUS_SERVER_PROGRAM));
    m_env.insert(QStringLiteral("TUNNEL_RUNNER_BIN"), QStringLiteral(TUNNEL_RUNNER_PROGRAM));
    m_env.insert(QStringLiteral("MARVEK_CLIENT"), QStringLiteral(CLIENT_PATH));
    m_env.insert(QStringLiteral("MARVEK_SCREENSHOT_DIR"), m_dir.path() + QStringLiteral("/shots"));
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
          "DBUS_SESSION_BUS_ADDRESS", "DEMO_DEVICE_PORT", "DEMO_ACCOUNT_SERVER", "DEMO_DEVICE_OPTIONS"})
      m_env.remove(QLatin1String(name));
    // Every process the test starts inherits the mark (the ones that leave
    // the run's session and process group too), and nothing else has it.
    m_env.insert(QLatin1String(kMark), m_dir.path());
    startReaper();
  }
  void TearDown() override {
    for (QProcess *run : {&m_first, &m_second}) {
      if (run->state() == QProcess::NotRunning) continue;
      ::kill(static_cast<pid_t>(run->processId()), SIGINT);
      run->waitForFinished(30000);
    }
    // What the runs left (an X server and a session bus outlive a HUP of
    // their group, a daemon leaves the group) ends now.
    if (m_reaper.state() == QProcess::NotRunning) return;
    m_reaper.closeWriteChannel();
    EXPECT_TRUE(m_reaper.waitForFinished(30000)) << "the reaper did not end";
    const QString ended = QString::fromUtf8(m_reaper.readAll()).trimmed();
    if (!ended.isEmpty()) std::cerr << "ended what the test's runs left:\n" << ended.toStdString() << "\n";
  }

  // The mark every process of the test carries in its environment.
  static constexpr const char *kMark = "RUN_SCRIPT_TEST_MARK";
  // A process in a session of its own (no signal to the test or to a run's
  // group reaches it) that waits until its input ends (the test closes it,
  // or the test died: a crash, a kill at its time-out), then ends every
  // process that carries this test's mark: TERM, then KILL for what is left
  // after five seconds. It names what it ended, once it is done (the test
  // may be gone, and its output with it).
  void startReaper() {
    static const char *const script =
        "marked() {\n"
        "  local d p v\n"
        "  for d in /proc/[0-9]*; do\n"
        "    p=${d#/proc/}\n"
        "    while IFS= read -r -d '' v; do\n"
        "      if [ \"$v\" = \"$1=$2\" ]; then echo \"$p\"; break; fi\n"
        "    done 2>/dev/null <\"$d/environ\"\n"
        "  done\n"
        "}\n"
        "trap '' PIPE\n"  // its output goes to a test that may be gone
        "cat >/dev/null\n"
        "pids=$(marked \"$1\" \"$2\")\n"
        "[ -n \"$pids\" ] || exit 0\n"
        "names=$(for p in $pids; do echo \"$p $(tr '\\0' ' ' <\"/proc/$p/cmdline\" 2>/dev/null)\"; done)\n"
        "kill -TERM $pids 2>/dev/null\n"
        "for i in $(seq 50); do\n"
        "  pids=$(marked \"$1\" \"$2\")\n"
        "  [ -n \"$pids\" ] || break\n"
        "  sleep 0.1\n"
        "done\n"
        "[ -z \"$pids\" ] || kill -KILL $pids 2>/dev/null\n"
        "echo \"$names\" 2>/dev/null\n"
        "exit 0\n";
    m_reaper.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    m_reaper.setChildProcessModifier([] { ::setsid(); });
    m_reaper.setProcessChannelMode(QProcess::MergedChannels);
    m_reaper.start(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(script),
                                            QStringLiteral("reaper"), QLatin1String(kMark), m_dir.path()});
    ASSERT_TRUE(m_reaper.waitForStarted(10000));
  }

  QString runtime() const { return m_dir.path() + QStringLiteral("/run"); }
  QString accountHome() const { return m_dir.path() + QStringLiteral("/account"); }
  QString pidFile() const { return runtime() + QStringLiteral("/marvek-client.run.pid"); }
  QString settingsFile() const {
    return m_dir.path() + QStringLiteral("/home/.config/com.marvek.fermival.conf");
  }
  // Waits until the run's client has signed in with the fake account's QR code:
  // the run starts the device, the servers and the client first, which on a
  // loaded machine takes well over a minute.
  bool signedInWithTheAccount() {
    return testkit::waitUntil(
        [&] {
          const QByteArray log = read(accountHome() + QStringLiteral("/log"));
          return log.contains("confirmed") && log.contains("device list:");
        },
        testkit::kRunSignInLimitMs);
  }
  void start(QProcess &run, const QStringList &args = {}) {
    run.setProcessEnvironment(m_env);
    // A group of its own, as a terminal gives a command: the whole run can be
    // signalled at once, as closing the terminal or a kill of it does.
    run.setChildProcessModifier([] { ::setsid(); });
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), QStringList{QStringLiteral(DRV_SOURCE_DIR "/scripts/run.sh")} + args);
    ASSERT_TRUE(run.waitForStarted(10000));
  }
  // Reads what the run printed so far into m_output.
  const QString &output(QProcess &run) {
    m_output += QString::fromUtf8(run.readAll());
    return m_output;
  }
  int demoPort() {
    const auto m = QRegularExpression(QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")).match(m_output);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
  static bool answers(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    auto res = client.Post("/drvapi/sys", R"({"method":"getversion"})", "application/json");
    return res && res->status == 200;
  }
  static QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
  }
  // The processes whose environment names a folder of the test's (the run's
  // home, its runtime folder and the keyring's inside it, the device's and
  // the account server's homes): pid, command line. Only what the test
  // started carries one (the reaper does not).
  std::vector<std::pair<pid_t, QByteArray>> namingTheRunsFolders() const {
    std::vector<std::pair<pid_t, QByteArray>> found;
    const QByteArray folder = m_dir.path().toUtf8();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool ok = false;
      const pid_t pid = static_cast<pid_t>(entry.toInt(&ok));
      if (!ok || pid == ::getpid()) continue;
      QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
      if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().contains(folder)) continue;
      QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
      found.emplace_back(
          pid, cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll().replace('\0', ' ') : QByteArray());
    }
    return found;
  }
  // Whether, within a few seconds of the run's end (the X server and the bus
  // end as their starters left them), nothing names the run's folders.
  bool nothingNamesTheRunsFolders(std::string &left) const {
    std::vector<std::pair<pid_t, QByteArray>> found;
    const bool none = testkit::waitUntil(
        [&] {
          found = namingTheRunsFolders();
          return found.empty();
        },
        10000);
    left.clear();
    for (const auto &[pid, cmdline] : found) left += std::to_string(pid) + " " + cmdline.toStdString() + "\n";
    return none;
  }

  QTemporaryDir m_dir;
  QProcessEnvironment m_env;
  QProcess m_reaper;
  QProcess m_first;
  QProcess m_second;
  QString m_output;
};

TEST_F(RunScriptRealPeerTest, ASecondStartHandsOverAndCtrlCEndsTheFirstCleanly) {
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));
  ASSERT_NO_FATAL_FAILURE(start(m_first));
  ASSERT_TRUE(testkit::waitUntil([&] { return output(m_first).contains("first window:"); }, 120000))
      << output(m_first).toStdString();
  const int port = demoPort();
  ASSERT_GT(port, 0) << m_output.toStdString();
  EXPECT_TRUE(answers(port));
  // The account server beside the device, on 127.0.0.1: the QR code
  // confirms itself and the client fetches the account's devices.
  const auto center =
      QRegularExpression(QStringLiteral("account server listening on http://127\\.0\\.0\\.1:(\\d+)"))
          .match(m_output);
  ASSERT_TRUE(center.hasMatch()) << m_output.toStdString();
  const QString accountLog = accountHome() + QStringLiteral("/log");
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        const QByteArray log = read(accountLog);
        return log.contains("confirmed") && log.contains("device list:");
      },
      60000))
      << read(accountLog).toStdString();
  EXPECT_EQ(QFileInfo(accountHome() + QStringLiteral("/token")).permissions() & 0x0077, 0);
  const QByteArray clientPid = read(pidFile());
  ASSERT_FALSE(clientPid.isEmpty());
  EXPECT_TRUE(QFileInfo(QStringLiteral("/proc/") + QString::fromLatin1(clientPid)).exists());

  // The run's own keyring, unlocked for it: made with a password only the user reads.
  const QString keyringHome = m_dir.path() + QStringLiteral("/home/.local/share/marvek-client-run");
  EXPECT_TRUE(testkit::waitUntil(
      [&] { return QFileInfo::exists(keyringHome + QStringLiteral("/keyrings/login.keyring")); }, 20000));
  EXPECT_EQ(QFileInfo(keyringHome + QStringLiteral("/password")).permissions() & 0x0077, 0);

  // A second start with an argument.
  ASSERT_NO_FATAL_FAILURE(start(m_second, {QStringLiteral("marvektuvelink://second-start")}));
  ASSERT_TRUE(m_second.waitForFinished(120000));
  EXPECT_EQ(m_second.exitCode(), 0) << m_second.readAll().toStdString();
  ASSERT_TRUE(testkit::waitUntil([&] { return output(m_first).contains("打开应用:"); }, 30000))
      << "the running client was brought back: " << m_output.toStdString();
  EXPECT_EQ(read(pidFile()), clientPid) << "the first run's pid file is left alone";
  EXPECT_TRUE(answers(port)) << "the first run's demo device is left alone";
  EXPECT_EQ(m_first.state(), QProcess::Running);

  // Ctrl-C on the first run: the client quits, the demo device stops, nothing is left.
  ::kill(static_cast<pid_t>(m_first.processId()), SIGINT);
  ASSERT_TRUE(m_first.waitForFinished(60000));
  EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(m_first.exitCode(), 0) << output(m_first).toStdString();
  EXPECT_FALSE(QFileInfo(QStringLiteral("/proc/") + QString::fromLatin1(clientPid)).exists());
  EXPECT_FALSE(QFile::exists(pidFile()));
  EXPECT_FALSE(answers(port));
  EXPECT_TRUE(output(m_first).contains("account server: stopped"));
  std::string left;
  EXPECT_TRUE(nothingNamesTheRunsFolders(left)) << "left running:\n" << left;
  EXPECT_FALSE(m_output.contains("Failed to set fd limit")) << "the session bus's own messages go to its log";
  // The client's settings no longer point at the server that stopped: a later
  // run without it asks the address the user had (here none).
  const QDir config(m_dir.path() + QStringLiteral("/home/.config"));
  const QStringList confs = config.entryList({QStringLiteral("*.conf")}, QDir::Files);
  ASSERT_FALSE(confs.isEmpty());
  for (const QString &conf : confs)
    EXPECT_FALSE(read(config.filePath(conf)).contains("CENTER_IP")) << conf.toStdString();
}

// The run ends by itself, its client having quit at once (a client that
// ends before the keyring daemon it was started beside reached the session
// bus): once the run is over nothing names a folder of the run, the keyring
// daemon included, which ends with the bus only once it reached it. As the
// real daemon misses the bus now and then only, a stand-in (first on the
// run's PATH) stands for one that missed it: it goes into the background, as
// the daemon does, and never ends by itself.
TEST_F(RunScriptRealPeerTest, ARunThatEndsNormallyLeavesNoProcessNamingItsFolders) {
  const QString standIn = m_dir.path() + QStringLiteral("/stand-in");
  ASSERT_TRUE(QDir().mkpath(standIn));
  {
    QFile daemon(standIn + QStringLiteral("/gnome-keyring-daemon"));
    ASSERT_TRUE(daemon.open(QIODevice::WriteOnly));
    daemon.write(
        "#!/bin/sh\n"
        "cat >/dev/null\n"
        "setsid sleep 3600 </dev/null >/dev/null 2>&1 &\n");
    daemon.close();
    ASSERT_TRUE(daemon.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  const QString path = m_env.value(QStringLiteral("PATH"));
  m_env.insert(QStringLiteral("MARVEK_CLIENT"), QStringLiteral("/usr/bin/true"));
  for (const bool missedTheBus : {false, true}) {
    SCOPED_TRACE(missedTheBus ? "a keyring daemon that missed the bus" : "the keyring daemon");
    m_env.insert(QStringLiteral("PATH"), missedTheBus ? standIn + QLatin1Char(':') + path : path);
    QProcess run;
    ASSERT_NO_FATAL_FAILURE(start(run));
    const bool ended = run.waitForFinished(testkit::kRunSignInLimitMs + testkit::kDemoStopLimitMs);
    const QString said = QString::fromUtf8(run.readAll());
    ASSERT_TRUE(ended) << said.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains("demo device: stopped")) << said.toStdString();
    std::string left;
    EXPECT_TRUE(nothingNamesTheRunsFolders(left)) << "left running:\n" << left;
    // What the run leaves goes now (the next run's look is its own).
    for (const auto &[pid, cmdline] : namingTheRunsFolders()) ::kill(pid, SIGKILL);
  }
}

// With a display the client still runs on the run's own session bus with the
// run's keyring unlocked: the desktop's keyring (here a bus address that
// stands for it) is never asked, so no keyring password prompt comes up.
TEST_F(RunScriptRealPeerTest, WithADisplayTheRunStillUsesItsOwnUnlockedKeyring) {
  QProcess xvfb;
  xvfb.setProcessEnvironment(m_env);
  xvfb.start(
      QStringLiteral("Xvfb"),
      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
       QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(xvfb.waitForStarted(10000));
  ASSERT_TRUE(testkit::waitUntil([&] { return xvfb.canReadLine(); }, 20000)) << "Xvfb names its display";
  const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
  const QString desktopBus = QStringLiteral("unix:path=") + m_dir.path() + QStringLiteral("/desktop-bus");
  m_env.insert(QStringLiteral("DISPLAY"), display);
  m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), desktopBus);

  ASSERT_NO_FATAL_FAILURE(start(m_first));
  const bool shown = testkit::waitUntil([&] { return output(m_first).contains("first window:"); }, 120000);
  EXPECT_TRUE(shown) << output(m_first).toStdString();
  EXPECT_FALSE(m_output.contains("xvfb-run")) << "the display given is used";
  const QByteArray clientPid = read(pidFile());
  ASSERT_FALSE(clientPid.isEmpty());
  QFile environ(QStringLiteral("/proc/") + QString::fromLatin1(clientPid) + QStringLiteral("/environ"));
  ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
  const QList<QByteArray> vars = environ.readAll().split('\0');
  EXPECT_TRUE(vars.contains("DISPLAY=" + display.toLatin1()));
  EXPECT_FALSE(vars.contains("DBUS_SESSION_BUS_ADDRESS=" + desktopBus.toLatin1()));
  const auto bus = std::find_if(vars.begin(), vars.end(), [](const QByteArray &v) {
    return v.startsWith("DBUS_SESSION_BUS_ADDRESS=");
  });
  EXPECT_NE(bus, vars.end()) << "the client has a session bus of the run's own";

  const QString keyringHome = m_dir.path() + QStringLiteral("/home/.local/share/marvek-client-run");
  EXPECT_TRUE(testkit::waitUntil(
      [&] { return QFileInfo::exists(keyringHome + QStringLiteral("/keyrings/login.keyring")); }, 20000));
  EXPECT_EQ(QFileInfo(keyringHome + QStringLiteral("/password")).permissions() & 0x0077, 0);

  ::kill(static_cast<pid_t>(m_first.processId()), SIGINT);
  ASSERT_TRUE(m_first.waitForFinished(60000));
  EXPECT_EQ(m_first.exitCode(), 0) << output(m_first).toStdString();
  EXPECT_FALSE(QFileInfo(QStringLiteral("/proc/") + QString::fromLatin1(clientPid)).exists());
  xvfb.terminate();
  EXPECT_TRUE(xvfb.waitForFinished(10000));
}

// The account road on the run itself: run.sh starts the demo device, the
// fake account server, the rendezvous server and the device's tunnel service,
// and, as its client, one with the real engine (account_run_client) that
// signs in by the QR code, reaches the demo device through the tunnel, shares
// a file by a link that opens over HTTP, lists 我的分享 and 共享管理, and goes
// through 切换设备 to the device list, where the device is online, and back.
// The run ends with that client's status and stops the tunnel with it.
TEST_F(RunScriptRealPeerTest, TheAccountJourneyPassesOnTheAccountRun) {
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));
  m_env.insert(QStringLiteral("MARVEK_CLIENT"), QStringLiteral(ACCOUNT_RUN_CLIENT));
  ASSERT_NO_FATAL_FAILURE(start(m_first));
  const bool ended = m_first.waitForFinished(600000);
  output(m_first);
  ASSERT_TRUE(ended) << m_output.toStdString();
  EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(m_first.exitCode(), 0) << m_output.toStdString();
  EXPECT_TRUE(m_output.contains("tunnel: the demo device is peer")) << m_output.toStdString();
  EXPECT_TRUE(m_output.contains("[  PASSED  ] 1 test")) << m_output.toStdString();
  EXPECT_TRUE(m_output.contains("tunnel: stopped")) << m_output.toStdString();
  // The account listed the device as one reached through the tunnel.
  EXPECT_TRUE(read(accountHome() + QStringLiteral("/log")).contains("device list:"));
  EXPECT_EQ(QFileInfo(accountHome() + QStringLiteral("/tunnel")).permissions() & 0x0077, 0);
}

// Another user of the machine, with none of the run's secrets, gets nothing
// from the account run: its own QR code never confirms, the run user's code
// it happens to know answers it as unknown while it confirms for the run user,
// no refresh token it can make up renews, and without the account's token the
// demo device opens no session for it. What the run keeps is the user's
// alone.
TEST_F(RunScriptRealPeerTest, AnotherLocalUserGetsNoTokenAndNoSessionFromTheAccountRun) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));
  ASSERT_NO_FATAL_FAILURE(start(m_first));
  ASSERT_TRUE(signedInWithTheAccount()) << output(m_first).toStdString();
  output(m_first);
  const auto center =
      QRegularExpression(QStringLiteral("account server listening on http://127\\.0\\.0\\.1:(\\d+)"))
          .match(m_output);
  ASSERT_TRUE(center.hasMatch()) << m_output.toStdString();
  const int accountPort = center.captured(1).toInt();
  const int devicePort = demoPort();
  ASSERT_GT(devicePort, 0) << m_output.toStdString();
  const QByteArray token = read(accountHome() + QStringLiteral("/token"));
  ASSERT_FALSE(token.isEmpty());

  // A code the run's user asks for (this test runs as that user).
  httplib::Client own("127.0.0.1", accountPort);
  const auto asked = own.Post("/drvserver/api/v1/auth/gen/code", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(asked);
  const QString ownCode = QJsonDocument::fromJson(QByteArray::fromStdString(asked->body))
                              .object()["data"]
                              .toObject()["code"]
                              .toString();
  ASSERT_FALSE(ownCode.isEmpty()) << asked->body;

  // The other user: its own code polled well past the run's few seconds,
  // the run user's code, made-up refresh tokens, and the device's sign-in
  // with the account's token as it can only guess it.
  const QString api = QStringLiteral("http://127.0.0.1:%1/drvserver/api/v1").arg(accountPort);
  const QString script = QStringLiteral(
      "asked=$(curl -s -d '' \"$1/auth/gen/code\")\n"
      "mine=$(printf '%s' \"$asked\" | sed -n 's/.*\"code\":\"\\([0-9a-f]*\\)\".*/\\1/p')\n"
      "echo \"own code: ${mine:-none} $asked\"\n"
      "for i in 1 2 3 4 5 6 7 8 9 10; do\n"
      "  echo \"own: $(curl -s \"$1/auth/code?code=$mine\")\"\n"
      "  echo \"run user's: $(curl -s \"$1/auth/code?code=$2\")\"\n"
      "  sleep 1\n"
      "done\n"
      "for guess in refresh demo-refresh-token \"$2\"; do\n"
      "  echo \"renew: $(curl -s -X POST -d \"token=$guess\" \"$1/user/refresh/token\")\"\n"
      "done\n"
      "echo \"device: $(curl -s -X POST -H 'Content-Type: application/json' \\\n"
      "  -d '{\"method\":\"access\",\"params\":{\"token\":\"guess\"}}' "
      "\"http://127.0.0.1:$3/drvapi/user\")\"\n");
  QProcess other;
  testkit::runAsNobody(other);
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("other"), api, ownCode,
                                       QString::number(devicePort)});
  ASSERT_TRUE(other.waitForFinished(120000));
  ASSERT_EQ(other.exitCode(), 0) << "running as nobody";
  const QByteArray said = other.readAll();
  EXPECT_FALSE(said.contains("own code: none")) << said.toStdString();
  EXPECT_FALSE(said.contains("access_token")) << said.toStdString();
  EXPECT_FALSE(said.contains(token)) << said.toStdString();
  EXPECT_FALSE(said.contains("\"state\":1")) << said.toStdString();
  EXPECT_TRUE(said.contains("run user's: {\"error\":{\"code\":-40002")) << said.toStdString();
  EXPECT_TRUE(said.contains("device: {")) << "the device answered, with no session: " << said.toStdString();

  // The same code confirms for the run's user, with the account's token: the
  // other user was refused, not the server broken. (The run's client took
  // the run's first scan: the user scans again as the README says.)
  const auto scanned = own.Get("/scan");
  ASSERT_TRUE(scanned && scanned->status == 200);
  QByteArray confirmed;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        const auto polled = own.Get(("/drvserver/api/v1/auth/code?code=" + ownCode).toStdString());
        confirmed = polled ? QByteArray::fromStdString(polled->body) : QByteArray();
        return confirmed.contains("access_token");
      },
      30000));
  EXPECT_TRUE(confirmed.contains(token));

  // What the run keeps is for the user alone.
  for (const QString &path :
       {accountHome() + QStringLiteral("/token"), accountHome() + QStringLiteral("/log"),
        accountHome() + QStringLiteral("/tunnel")})
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0) << path.toStdString();
}

TEST_F(RunScriptRealPeerTest, NoWayTheAccountRunEndsLeavesTheUsersSettingsChanged) {
  QDir().mkpath(m_dir.path() + QStringLiteral("/home/.config"));
  {
    QFile settings(settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nCENTER_IP=https://users.own.example\n");
  }
  // The user's own address, and the fake server's nowhere (the device's
  // address is the session's, and may be kept).
  const auto usersOwnAddress = [&] {
    const QByteArray settings = read(settingsFile());
    const auto center =
        QRegularExpression(QStringLiteral("account server listening on (http://127\\.0\\.0\\.1:\\d+)"))
            .match(m_output);
    return settings.contains("CENTER_IP=https://users.own.example") && center.hasMatch() &&
           !settings.contains(center.captured(1).toLatin1());
  };
  m_env.insert(QStringLiteral("DEMO_ACCOUNT_SERVER"), QStringLiteral("1"));

  // The terminal closed: every process of the run gets a HUP, and the run
  // ends as after Ctrl-C.
  ASSERT_NO_FATAL_FAILURE(start(m_first));
  ASSERT_TRUE(signedInWithTheAccount()) << output(m_first).toStdString();
  output(m_first);
  const int port = demoPort();
  ASSERT_GT(port, 0) << m_output.toStdString();
  const QByteArray clientPid = read(pidFile());
  ASSERT_FALSE(clientPid.isEmpty());
  ::kill(-static_cast<pid_t>(m_first.processId()), SIGHUP);
  ASSERT_TRUE(m_first.waitForFinished(60000));
  EXPECT_FALSE(QFileInfo(QStringLiteral("/proc/") + QString::fromLatin1(clientPid)).exists());
  EXPECT_FALSE(answers(port));
  EXPECT_TRUE(output(m_first).contains("account server: stopped")) << m_output.toStdString();
  EXPECT_TRUE(usersOwnAddress()) << read(settingsFile()).toStdString();

  // Every process of the run killed at once: nothing gets to put anything
  // back, and nothing needs to. The second run starts at the QR code again,
  // though the first left a session that signs in by itself.
  m_output.clear();
  QFile::remove(accountHome() + QStringLiteral("/log"));  // the first run's sign-in is not the second's
  ASSERT_NO_FATAL_FAILURE(start(m_second));
  ASSERT_TRUE(signedInWithTheAccount()) << output(m_second).toStdString();
  output(m_second);
  ::kill(-static_cast<pid_t>(m_second.processId()), SIGKILL);
  ASSERT_TRUE(m_second.waitForFinished(30000));
  EXPECT_TRUE(usersOwnAddress()) << read(settingsFile()).toStdString();
  EXPECT_EQ(QFileInfo(accountHome() + QStringLiteral("/log")).permissions() & 0x0077, 0)
      << "the log is the user's";

  // What a kill of the group missed (the keyring daemon leaves it) ends with its bus;
  // the demo device went with the group.
  QProcess stop;
  stop.setProcessEnvironment(m_env);
  stop.start(QStringLiteral("bash"),
             {QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh"), QStringLiteral("stop")});
  ASSERT_TRUE(stop.waitForFinished(testkit::kDemoStopLimitMs));
  EXPECT_FALSE(answers(demoPort()));
}

}  // namespace
