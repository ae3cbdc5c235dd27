// scripts/demo-device.sh as a user runs it: the port chosen at the first
// start is kept in the device's home, so the address the client remembers
// still answers after a stop and a start; a kept port that something else
// took gives a new one, kept from then on. Beside the device it runs aria2c
// and qbittorrent-nox with their discovery off, their secrets on and a few
// sample tasks, which the device passes on, and stops them with the device;
// the device started so guards what a device guards. A stale pid file that
// names another user's process is taken for no device. Whatever a start
// left, ended by the test's limit or killed half-way, ends with the test.
#include "DemoReply.h"
#include "DemoSafeBox.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/OtherUserProcess.h"
#include "fakes/ScriptRun.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Generous: the delay after a burst of wrong passwords is a few seconds at
// most unless the machine is very slow; a wait ends as soon as it is over.
constexpr int kDelayBoundMs = 180000;

class DemoDeviceScriptTest : public ::testing::Test {
 protected:
  // The script's stop ends what its starts left, even after a start that
  // was killed; what a failed stop leaves is ended and named.
  void TearDown() override {
    run({QStringLiteral("stop")});
    const auto left = m_scripts.left();
    EXPECT_TRUE(left.empty()) << "left running after the stop: " << describe(left);
    EXPECT_TRUE(m_scripts.endAll());
  }

  QProcessEnvironment scriptEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEMO_DEVICE_HOME"), m_home.path());
    env.insert(QStringLiteral("DEMO_DEVICE_BIN"), QStringLiteral(DEMO_DEVICE_PROGRAM));
    env.insert(QStringLiteral("DEMO_DEVICE_SAMPLES"), samples());
    env.remove(QStringLiteral("DEMO_DEVICE_PORT"));
    env.insert(m_environment);
    return env;
  }
  // The sample files, made by the first start of this test program and
  // copied by the later ones.
  static QString samples() {
    static const QTemporaryDir dir;
    return dir.path() + QStringLiteral("/samples");
  }
  static std::string describe(const std::vector<std::pair<pid_t, QByteArray>> &processes) {
    std::string text;
    for (const auto &[pid, cmdline] : processes)
      text += std::to_string(pid) + " " + cmdline.toStdString() + "\n";
    return text;
  }

  // Runs the script; its standard output, or "" when it failed. A script
  // past its limit is ended with everything it started.
  QString run(const QStringList &args = {}, const QString &program = {}) {
    QProcess script;
    script.setProcessEnvironment(scriptEnvironment());
    // A program of the test's own (bash -c) runs the script's parts itself.
    if (program.isEmpty())
      m_scripts.start(script, QStringLiteral("bash"),
                      QStringList{QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh")} + args);
    else
      m_scripts.start(script, program, args);
    const bool stop = args.contains(QStringLiteral("stop"));
    if (!m_scripts.finish(script, stop ? testkit::kDemoStopLimitMs : testkit::kDemoStartLimitMs)) {
      ADD_FAILURE() << "the script outlived its limit: " << args.join(' ').toStdString() << "\n"
                    << script.readAllStandardError().toStdString();
      return QString();
    }
    if (script.exitCode() != 0) {
      ADD_FAILURE() << script.readAllStandardError().toStdString();
      return QString();
    }
    return QString::fromUtf8(script.readAllStandardOutput());
  }
  static int portOf(const QString &output) {
    const auto match = QRegularExpression(QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  }
  static bool answers(int port) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post("/drvapi/sys", R"({"method":"getversion"})", "application/json");
    return res && res->status == 200;
  }

  QTemporaryDir m_home;
  QProcessEnvironment m_environment;  // a test's own settings, over the ones above
  testkit::ScriptRuns m_scripts;      // ends before the home goes
};

TEST_F(DemoDeviceScriptTest, KeepsItsPortAcrossStartsAndMovesOnlyWhenItIsTaken) {
  const int first = portOf(run());
  ASSERT_GT(first, 0);
  EXPECT_TRUE(answers(first));
  run({QStringLiteral("stop")});
  EXPECT_FALSE(answers(first));
  const int second = portOf(run());
  EXPECT_EQ(second, first) << "the remembered address still works";
  EXPECT_TRUE(answers(second));
  run({QStringLiteral("stop")});

  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, static_cast<quint16>(first)));
  const int third = portOf(run());
  ASSERT_GT(third, 0);
  EXPECT_NE(third, first);
  EXPECT_TRUE(answers(third));
  squatter.close();
  run({QStringLiteral("stop")});
  EXPECT_EQ(portOf(run()), third) << "the new port is kept from then on";
}

// A stale pid file that names another user's process (a child running as
// nobody) whose command line carries the device's words and which listens
// on the kept port, as one may after a crash and a reused pid: the script
// takes it for no device of its own, starts its own on another port, and
// leaves the other user's process alone.
TEST_F(DemoDeviceScriptTest, AStalePidFileNamingAnotherUsersProcessIsNotTakenForTheDevice) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  const QString files = m_home.path() + QStringLiteral("/files");
  QProcess other;
  testkit::runAsNobody(other);
  // The device's words on its command line, a listener on a port of its own.
  other.start(
      QStringLiteral("bash"),
      {QStringLiteral("-c"),
       QStringLiteral("exec -a demo-device /usr/bin/python3 -c \"$0\" --root \"$1\" --option groups=demo"),
       // One line, as the script reads a command line line by line.
       QStringLiteral("import socket, time; s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(); "
                      "print(s.getsockname()[1], flush=True); time.sleep(300)"),
       files});
  ASSERT_TRUE(other.waitForStarted(10000));
  ASSERT_TRUE(other.waitForReadyRead(30000)) << "the other user's process listens";
  const int taken = other.readLine().trimmed().toInt();
  ASSERT_GT(taken, 0);
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(other.processId()));
  ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
  ASSERT_TRUE(cmdline.readAll().replace('\0', ' ').contains("demo-device -c"));
  for (const auto &[file, text] : {std::pair{"/pid", QByteArray::number(other.processId())},
                                   std::pair{"/port", QByteArray::number(taken)}}) {
    QFile f(m_home.path() + QLatin1String(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text + "\n");
  }

  const QString out = run();
  EXPECT_FALSE(out.contains(QStringLiteral("already running"))) << out.toStdString();
  const int port = portOf(out);
  ASSERT_GT(port, 0) << out.toStdString();
  EXPECT_NE(port, taken);
  EXPECT_TRUE(answers(port));
  EXPECT_EQ(other.state(), QProcess::Running) << "the other user's process was stopped";
  run({QStringLiteral("stop")});
  EXPECT_EQ(other.state(), QProcess::Running) << "the other user's process was stopped";
  other.kill();
  other.waitForFinished(10000);
}

// Another user listens on every port the script draws from (below the
// system's ephemeral range): the device still starts, on a port the system
// chose, and keeps it. In a network namespace of the test's own, whose
// ephemeral range starts just above the drawn ones, so that a hundred
// listeners hold them all.
TEST_F(DemoDeviceScriptTest, StartsWhileAnotherUserHoldsEveryPortItDraws) {
  ASSERT_EQ(::geteuid(), 0u) << "a network namespace and another local user need root";
  const QString script = QStringLiteral(
      "set -eu\n"
      "ip link set lo up\n"
      "echo '20101 60999' >/proc/sys/net/ipv4/ip_local_port_range\n"
      "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '\n"
      "import socket, time\n"
      "held = []\n"
      "for port in range(20000, 20101):\n"
      "    s = socket.socket()\n"
      "    s.bind((\"127.0.0.1\", port))\n"
      "    s.listen()\n"
      "    held.append(s)\n"
      "print(\"held\", len(held), flush=True)\n"
      "time.sleep(600)\n"
      "' &\n"
      "other=$!\n"
      "trap 'kill $other' EXIT\n"
      "sleep 0.5\n"
      "for _ in $(seq 100); do [ \"$(awk '$4 == \"0A\"' /proc/net/tcp | wc -l)\" -ge 101 ] && break; sleep "
      "0.1; "
      "done\n"
      "bash \"$1/scripts/demo-device.sh\"\n"
      "port=$(cat \"$DEMO_DEVICE_HOME/port\")\n"
      "echo \"answered $(curl -s -o /dev/null -w '%{http_code}' -d '{\"method\":\"getversion\"}' "
      "\"http://127.0.0.1:$port/drvapi/sys\")\"\n"
      "bash \"$1/scripts/demo-device.sh\" stop\n"
      "echo \"again on $(bash \"$1/scripts/demo-device.sh\" | sed -n 's/.*address: *127.0.0.1://p')\"\n"
      "bash \"$1/scripts/demo-device.sh\" stop\n");
  QProcess netns;
  netns.setProcessEnvironment(scriptEnvironment());
  netns.setProcessChannelMode(QProcess::MergedChannels);
  m_scripts.start(netns, QStringLiteral("unshare"),
                  {QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
                   script, QStringLiteral("netns"), QStringLiteral(DRV_SOURCE_DIR)});
  // Two starts and two stops.
  ASSERT_TRUE(m_scripts.finish(netns, 2 * (testkit::kDemoStartLimitMs + testkit::kDemoStopLimitMs)));
  const QString out = QString::fromUtf8(netns.readAll());
  EXPECT_EQ(netns.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("held 101"))) << out.toStdString();
  const int port = portOf(out);
  EXPECT_GT(port, 20100) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("answered 200"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("again on %1").arg(port)))
      << "the port is kept: " << out.toStdString();
}

// Another user (nobody) holds 10,000 listening sockets on 127.0.0.1, which
// needs no privilege, as a busy desktop holds thousands: each poll of the
// start reads the kernel's table of them, and the device and its programs
// still start and answer. In a network namespace of the test's own. How long
// the start took is the test's "start_seconds" property, a figure beside the
// benchmark's (bench/bench_demo_start.sh), never a bound.
TEST_F(DemoDeviceScriptTest, StartsBesideTenThousandListenersOfAnotherUser) {
  ASSERT_EQ(::geteuid(), 0u) << "a network namespace and another local user need root";
  const QString script = QStringLiteral(
      "set -eu\n"
      "ip link set lo up\n"
      "ulimit -Sn \"$(ulimit -Hn)\" || true\n"
      "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '\n"
      "import socket, time\n"
      "held = []\n"
      "for _ in range(10000):\n"
      "    s = socket.socket()\n"
      "    s.bind((\"127.0.0.1\", 0))\n"
      "    s.listen(1)\n"
      "    held.append(s)\n"
      "print(\"held\", len(held), flush=True)\n"
      "time.sleep(900)\n"
      "' &\n"
      "other=$!\n"
      "trap 'kill $other' EXIT\n"
      "for _ in $(seq 600); do\n"
      "  [ \"$(awk '$4 == \"0A\"' /proc/net/tcp | wc -l)\" -ge 10000 ] && break\n"
      "  sleep 0.1\n"
      "done\n"
      "started=$EPOCHREALTIME\n"
      "bash \"$1/scripts/demo-device.sh\"\n"
      "echo \"start seconds $(awk -v a=\"$started\" -v b=\"$EPOCHREALTIME\" 'BEGIN { printf \"%.2f\", b - a "
      "}')\"\n"
      "port=$(cat \"$DEMO_DEVICE_HOME/port\")\n"
      "echo \"answered $(curl -s -o /dev/null -w '%{http_code}' -d '{\"method\":\"getversion\"}' "
      "\"http://127.0.0.1:$port/drvapi/sys\")\"\n"
      "for option in aria2-port qbt-port; do\n"
      "  tr '\\0' '\\n' <\"/proc/$(cat \"$DEMO_DEVICE_HOME/pid\")/cmdline\" | grep -q \"^$option=\" && "
      "echo \"$option\"\n"
      "done\n"
      "bash \"$1/scripts/demo-device.sh\" stop\n");
  QProcess netns;
  netns.setProcessEnvironment(scriptEnvironment());
  netns.setProcessChannelMode(QProcess::MergedChannels);
  m_scripts.start(netns, QStringLiteral("unshare"),
                  {QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
                   script, QStringLiteral("netns"), QStringLiteral(DRV_SOURCE_DIR)});
  ASSERT_TRUE(m_scripts.finish(netns, testkit::kDemoStartLimitMs + testkit::kDemoStopLimitMs + 120000));
  const QString out = QString::fromUtf8(netns.readAll());
  EXPECT_EQ(netns.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("held 10000"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("answered 200"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("aria2-port")) && out.contains(QStringLiteral("qbt-port")))
      << "the download programs started too: " << out.toStdString();
  const auto took = QRegularExpression(QStringLiteral("start seconds ([0-9.]+)")).match(out);
  if (took.hasMatch()) RecordProperty("start_seconds", took.captured(1).toStdString());
}

// The sample cache is used only while it is the user's alone. A private
// cache is used as it stands (a file the user put there shows in a new
// home). Once the cache folder is made writable to others, another user
// (nobody) swaps its media folder for a link to a folder of its own: a new
// home then gets samples made for its start alone, nothing of the other
// user's, and the cache is left as it is.
TEST_F(DemoDeviceScriptTest, UsesTheSampleCacheOnlyWhileItIsTheUsersAlone) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  QTemporaryDir cacheDir;
  ASSERT_TRUE(cacheDir.isValid());
  const QString cache = cacheDir.path() + QStringLiteral("/samples");
  m_environment.insert(QStringLiteral("DEMO_DEVICE_SAMPLES"), cache);
  const auto startIn = [&](const QString &home) {
    m_environment.insert(QStringLiteral("DEMO_DEVICE_HOME"), home);
    QProcess script;
    script.setProcessEnvironment(scriptEnvironment());
    m_scripts.start(script, QStringLiteral("bash"),
                    {QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh")});
    const bool ended = m_scripts.finish(script, testkit::kDemoStartLimitMs);
    const QString said = QString::fromUtf8(script.readAllStandardError());
    EXPECT_TRUE(ended && script.exitCode() == 0) << said.toStdString();
    run({QStringLiteral("stop")});
    return said;
  };
  const auto files = [](const QString &home) {
    QStringList found;
    QDirIterator it(home + QStringLiteral("/files"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next().section(QLatin1Char('/'), -1);
    return found;
  };

  // The first start makes the cache; the user puts a file of its own there.
  startIn(m_home.path() + QStringLiteral("/first"));
  ASSERT_TRUE(QFileInfo::exists(cache + QStringLiteral("/media/docs")));
  {
    QFile own(cache + QStringLiteral("/media/docs/from-the-cache.txt"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("the user's own\n");
  }
  const QString used = startIn(m_home.path() + QStringLiteral("/second"));
  EXPECT_TRUE(files(m_home.path() + QStringLiteral("/second")).contains(QStringLiteral("from-the-cache.txt")))
      << "a private cache is used: " << used.toStdString();

  // Others may pass through the folder holding the cache (as through a home
  // that others may read), and now write into the cache.
  ASSERT_EQ(::chmod(QFile::encodeName(cacheDir.path()).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(cache).constData(), 0777), 0);
  QProcess other;
  testkit::runAsNobody(other);
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.start(QStringLiteral("bash"),
              {QStringLiteral("-c"),
               QStringLiteral("set -e; mkdir \"$0/nobodys\"; echo planted >\"$0/nobodys/planted.txt\"; "
                              "mv \"$0/media\" \"$0/media.before\"; ln -s nobodys \"$0/media\""),
               cache});
  ASSERT_TRUE(other.waitForFinished(30000));
  ASSERT_EQ(other.exitCode(), 0) << other.readAll().toStdString();
  const QString third = m_home.path() + QStringLiteral("/third");
  const QString refused = startIn(third);
  const QStringList got = files(third);
  EXPECT_FALSE(got.contains(QStringLiteral("planted.txt"))) << got.join(u' ').toStdString();
  EXPECT_FALSE(got.contains(QStringLiteral("from-the-cache.txt"))) << got.join(u' ').toStdString();
  EXPECT_TRUE(got.contains(QStringLiteral("readme.txt")) && got.contains(QStringLiteral("server.log")))
      << "the samples were made for the start: " << got.join(u' ').toStdString();
  EXPECT_TRUE(refused.contains(QStringLiteral("is not this user's alone"))) << refused.toStdString();
  EXPECT_TRUE(QFileInfo(cache + QStringLiteral("/media")).isSymLink()) << "the cache is left as it is";
  EXPECT_TRUE(QDir(third + QStringLiteral("/temp")).entryList({QStringLiteral("samples.*")}).isEmpty())
      << "the samples made for the start are gone once copied";
}

// ---- The download programs beside the device ---------------------------------------

class DemoDeviceScriptRealPeerTest : public DemoDeviceScriptTest {
 protected:
  void SetUp() override {
    for (const char *program : {"aria2c", "qbittorrent-nox", "mktorrent"})
      ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
          << program << " is not installed (scripts/deps.sh)";
  }

  QString offline() const { return m_home.path() + QStringLiteral("/temp/offline"); }
  // The pid the script keeps for a program ("aria2", "qbt"), or 0.
  qint64 pidOf(const char *name) const {
    QFile file(offline() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".pid"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
  }
  // Whether the process runs with this device's folder on its command line.
  bool runs(qint64 pid) const {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return pid > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(offline().toUtf8());
  }
  // The first line of a file of the device's home.
  QString secret(const QString &relative) const {
    QFile file(m_home.path() + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
  }
  // The value of a device option ("qbt-port") on its command line.
  QString option(const char *key) const {
    QFile pid(m_home.path() + QStringLiteral("/pid"));
    if (!pid.open(QIODevice::ReadOnly)) return {};
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.readAll().trimmed())));
    if (!cmdline.open(QIODevice::ReadOnly)) return {};
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray &arg : cmdline.readAll().split('\0'))
      if (arg.startsWith(prefix)) return QString::fromUtf8(arg.mid(prefix.size()));
    return {};
  }
  // qBittorrent's answer to a GET, through the device (signed in).
  QJsonDocument qbt(int port, const char *path) {
    signIn(port);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    const auto res = client.Get((std::string("/qbt") + path).c_str());
    return res && res->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body))
                                     : QJsonDocument();
  }
  // A program on a loaded machine may take longer than the client's default
  // five seconds to answer.
  static void loadedMachineTimeouts(httplib::Client &client) {
    client.set_read_timeout(30, 0);
    client.set_write_timeout(30, 0);
  }
  // qBittorrent's own answer, signed in with its password; the status alone without it.
  std::pair<int, QJsonDocument> qbtDirect(const char *path, bool withPassword = true) {
    httplib::Client client("127.0.0.1", option("qbt-port").toInt());
    loadedMachineTimeouts(client);
    httplib::Headers headers;
    if (withPassword) {
      const auto login = client.Post(
          "/api/v2/auth/login",
          httplib::Params{{"username", "admin"},
                          {"password", secret(QStringLiteral("temp/offline/qbt/password")).toStdString()}});
      if (!login) return {-1, {}};
      const std::string cookie = login->get_header_value("Set-Cookie");
      headers.emplace("Cookie", cookie.substr(0, cookie.find(';')));
    }
    const auto res = client.Get(path, headers);
    if (!res) return {-1, {}};
    return {res->status, QJsonDocument::fromJson(QByteArray::fromStdString(res->body))};
  }
  // aria2's own answer to a call, with its secret or without.
  QJsonObject aria2Direct(const QString &method, bool withSecret) {
    httplib::Client client("127.0.0.1", option("aria2-port").toInt());
    loadedMachineTimeouts(client);
    QJsonArray params;
    if (withSecret)
      params.append(QStringLiteral("token:") + secret(QStringLiteral("temp/offline/aria2/secret")));
    const QJsonObject call{{"jsonrpc", "2.0"}, {"id", "t"}, {"method", method}, {"params", params}};
    const auto res = client.Post("/jsonrpc", QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString(),
                                 "application/json");
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  }
  // A local-mode login of the demo user; the reply.
  static QJsonObject login(int port, const QString &password) {
    httplib::Client client("127.0.0.1", port);
    const QJsonObject body{{"method", "login"},
                           {"params", QJsonObject{{"loginame", "admin"}, {"password", password}}}};
    const auto res =
        client.Post("/drvapi/v1/auth", QJsonDocument(body).toJson().toStdString(), "application/json");
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  }
  void signIn(int port) {
    if (m_session.isEmpty())
      m_session =
          login(port, secret(QStringLiteral("password")))[QStringLiteral("data")][QStringLiteral("session")]
              .toString();
  }
  // A device call with a session; the reply.
  static QJsonObject call(int port, const char *path, const char *method, const QJsonObject &params,
                          const QString &session) {
    httplib::Client client("127.0.0.1", port);
    const QJsonObject body{{"method", method}, {"params", params}, {"session", session}};
    const auto res = client.Post(path, QJsonDocument(body).toJson().toStdString(), "application/json");
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  }
  static int code(const QJsonObject &reply) {
    return reply[QStringLiteral("error")][QStringLiteral("code")].toInt();
  }
  // The torrents' names and states.
  QMap<QString, QString> torrents(int port) {
    QMap<QString, QString> out;
    for (const QJsonValue &t : qbt(port, "/api/v2/torrents/info").array())
      out.insert(t[QStringLiteral("name")].toString(), t[QStringLiteral("state")].toString());
    return out;
  }
  // aria2's result for a call, through the device with a session of the demo user.
  QJsonValue aria2(int port, const QString &method, const QJsonArray &params = {}) {
    return aria2Reply(port, method, params)[QStringLiteral("result")];
  }
  QJsonObject aria2Reply(int port, const QString &method, const QJsonArray &params = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    signIn(port);
    const QJsonObject call{
        {"jsonrpc", "2.0"}, {"id", "t"}, {"method", method}, {"params", params}, {"session", m_session}};
    const auto res = client.Post("/jsonrpc", QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString(),
                                 "application/json");
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  }
  // Reads again, a moment apart, until done (the deadline only stops a broken run).
  static bool poll(const std::function<bool()> &done) {
    return testkit::waitUntil(
        [&] {
          if (done()) return true;
          testkit::spin(200);
          return false;
        },
        60000);
  }
  // The statuses of aria2's waiting and stopped downloads, by their link.
  QMap<QString, QString> links(int port) {
    QMap<QString, QString> out;
    const QJsonArray keys{"status", "files"};
    for (const QString &method : {QStringLiteral("aria2.tellWaiting"), QStringLiteral("aria2.tellStopped")}) {
      for (const QJsonValue &d : aria2(port, method, {0, 100, keys}).toArray())
        out.insert(d[QStringLiteral("files")][0][QStringLiteral("uris")][0][QStringLiteral("uri")].toString(),
                   d[QStringLiteral("status")].toString());
    }
    return out;
  }

  QString m_session;
};

TEST_F(DemoDeviceScriptRealPeerTest, RunsTheDownloadProgramsWithSampleTasksAndStopsThemWithTheDevice) {
  const int port = portOf(run());
  ASSERT_GT(port, 0);
  const qint64 aria2Pid = pidOf("aria2"), qbtPid = pidOf("qbt");
  ASSERT_TRUE(runs(aria2Pid));
  ASSERT_TRUE(runs(qbtPid));

  // Nothing is looked for or announced outside this machine.
  const QJsonObject prefs = qbtDirect("/api/v2/app/preferences").second.object();
  for (const char *off :
       {"dht", "pex", "lsd", "upnp", "web_ui_upnp", "resolve_peer_countries", "add_trackers_enabled"})
    EXPECT_FALSE(prefs[QLatin1String(off)].toBool(true)) << off;
  EXPECT_EQ(prefs[QStringLiteral("web_ui_address")].toString(), "127.0.0.1");
  EXPECT_EQ(prefs[QStringLiteral("current_network_interface")].toString(), "lo");
  const QJsonObject global =
      aria2Direct(QStringLiteral("aria2.getGlobalOption"), true)[QStringLiteral("result")].toObject();
  for (const char *off :
       {"enable-dht", "enable-dht6", "bt-enable-lpd", "enable-peer-exchange", "rpc-listen-all"})
    EXPECT_EQ(global[QLatin1String(off)].toString(), "false") << off;
  EXPECT_EQ(global[QStringLiteral("interface")].toString(), "127.0.0.1");

  // The sample tasks: a magnet waiting for its metadata, a paused one, a
  // finished torrent whose files are in the download folder, a paused link
  // and a failed one.
  QMap<QString, QString> seen;
  EXPECT_TRUE(poll([&] {
    seen = torrents(port);
    return seen.size() == 3 && seen.value("演示种子").endsWith("UP") &&
           seen.value("演示磁力链接") == "metaDL";
  })) << QStringList(seen.keys()).join(',').toStdString()
      << " " << QStringList(seen.values()).join(',').toStdString();
  EXPECT_EQ(seen.value("已暂停的任务"), "pausedDL");
  EXPECT_TRUE(QFile::exists(m_home.path() + QStringLiteral("/files/bt/演示种子.torrent")));
  EXPECT_TRUE(
      QFile::exists(m_home.path() + QStringLiteral("/files/sata/download/complete/演示种子/第一部分.txt")));
  const QMap<QString, QString> wantLinks{{"http://127.0.0.1:9/demo/ubuntu.iso", "paused"},
                                         {"http://127.0.0.1:9/demo/broken.zip", "error"}};
  QMap<QString, QString> got;
  EXPECT_TRUE(poll([&] { return (got = links(port)) == wantLinks; }))
      << QStringList(got.keys()).join(',').toStdString() << " "
      << QStringList(got.values()).join(',').toStdString();

  // A stop ends both; the next start brings them back with their tasks and
  // adds no second set of samples.
  run({QStringLiteral("stop")});
  EXPECT_FALSE(runs(aria2Pid));
  EXPECT_FALSE(runs(qbtPid));
  EXPECT_FALSE(QFile::exists(offline() + QStringLiteral("/aria2.pid")));
  const int again = portOf(run());
  ASSERT_EQ(again, port);
  EXPECT_TRUE(runs(pidOf("aria2")));
  EXPECT_TRUE(runs(pidOf("qbt")));
  m_session.clear();  // the device's sessions ended with it
  EXPECT_TRUE(poll([&] { return (seen = torrents(port)).size() == 3; })) << seen.size();
  EXPECT_TRUE(poll([&] { return (got = links(port)) == wantLinks; }))
      << QStringList(got.keys()).join(',').toStdString();
}

// A start ended half-way by a TERM to the script alone (a kill of it, or a
// test's limit; a Ctrl-C or a closed terminal signal it the same), once
// aria2c and qbittorrent-nox run and while it waits for a device that never
// comes up (a stand-in that never listens): the script's own end takes what
// it started with it, before any helper of the test cleans: nothing the
// script started is left, no pid file names it, and a stop finds nothing.
// The start is caught in its wait for the device, when the device's pid file
// is written: the download programs' pid files are no such point, as one
// names a program that may still fail to bind the port drawn for it (another
// program took it first) and end, before the start tries another.
TEST_F(DemoDeviceScriptRealPeerTest, AStartEndedHalfWayLeavesNothingRunning) {
  QTemporaryDir standInDir;
  ASSERT_TRUE(standInDir.isValid());
  const QString standIn = standInDir.path() + QStringLiteral("/never-listens");
  {
    QFile program(standIn);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nexec sleep 600\n");
    program.close();
    ASSERT_TRUE(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  m_environment.insert(QStringLiteral("DEMO_DEVICE_BIN"), standIn);
  QProcess script;
  script.setProcessEnvironment(scriptEnvironment());
  m_scripts.start(script, QStringLiteral("bash"), {QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh")});
  const QString pidFile = m_home.path() + QStringLiteral("/pid");
  qint64 device = 0;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        QFile file(pidFile);
        device = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
        return (device > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(device))) ||
               script.state() == QProcess::NotRunning;
      },
      testkit::kDemoStartLimitMs));
  ASSERT_EQ(script.state(), QProcess::Running) << script.readAllStandardError().toStdString();
  const qint64 aria2 = pidOf("aria2"), qbt = pidOf("qbt");
  EXPECT_TRUE(runs(aria2)) << "aria2c runs";
  EXPECT_TRUE(runs(qbt)) << "qbittorrent-nox runs";

  ASSERT_EQ(::kill(static_cast<pid_t>(script.processId()), SIGTERM), 0);
  ASSERT_TRUE(script.waitForFinished(testkit::kDemoStopLimitMs))
      << "the script's end outlived a stop's limit";
  EXPECT_EQ(script.exitStatus(), QProcess::CrashExit) << "it ends of the TERM";
  const auto left = m_scripts.left();
  EXPECT_TRUE(left.empty()) << "left running by the script's end: " << describe(left);
  for (const char *file : {"/pid", "/temp/offline/aria2.pid", "/temp/offline/qbt.pid"})
    EXPECT_FALSE(QFileInfo::exists(m_home.path() + QLatin1String(file))) << file;
  EXPECT_EQ(run({QStringLiteral("stop")}).trimmed(), QStringLiteral("demo device: not running"));
}

// The download programs do not act on the stop's TERM (both stopped, as a
// program saving many tasks on a loaded machine holds it off past its 10 s):
// the stop ends them all the same, says which it killed, and their ports are
// free again once it is done.
TEST_F(DemoDeviceScriptRealPeerTest, AStopEndsDownloadProgramsThatHoldOffItsTerm) {
  ASSERT_GT(portOf(run()), 0);
  const qint64 aria2 = pidOf("aria2"), qbt = pidOf("qbt");
  ASSERT_TRUE(runs(aria2));
  ASSERT_TRUE(runs(qbt));
  const int aria2Port = option("aria2-port").toInt(), qbtPort = option("qbt-port").toInt();
  ASSERT_GT(aria2Port, 0);
  ASSERT_GT(qbtPort, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(aria2), SIGSTOP), 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(qbt), SIGSTOP), 0);

  QProcess stop;
  stop.setProcessEnvironment(scriptEnvironment());
  m_scripts.start(stop, QStringLiteral("bash"),
                  {QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh"), QStringLiteral("stop")});
  ASSERT_TRUE(m_scripts.finish(stop, testkit::kDemoStopLimitMs));
  const QString said = QString::fromUtf8(stop.readAllStandardError());
  EXPECT_EQ(stop.exitCode(), 0) << said.toStdString();
  EXPECT_TRUE(stop.readAllStandardOutput().contains("demo device: stopped"));
  for (const auto &[program, pid] : {std::pair{"aria2c", aria2}, std::pair{"qbittorrent-nox", qbt}}) {
    EXPECT_TRUE(said.contains(QStringLiteral("%1 (pid %2) did not end within 10 s of a TERM; killed")
                                  .arg(QLatin1String(program))
                                  .arg(pid)))
        << said.toStdString();
    EXPECT_FALSE(runs(pid)) << program;
  }
  for (const int port : {aria2Port, qbtPort}) {
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) << "port " << port;
  }
}

// Each start draws the programs' secrets afresh, so whatever a listener once
// saw of aria2's secret or qBittorrent's password is good for nothing at the
// next start; the device goes on with the new ones.
TEST_F(DemoDeviceScriptRealPeerTest, EachStartDrawsNewSecretsForTheDownloadPrograms) {
  const int port = portOf(run());
  ASSERT_GT(port, 0);
  const QString aria2Secret = QStringLiteral("temp/offline/aria2/secret");
  const QString qbtPassword = QStringLiteral("temp/offline/qbt/password");
  const QString firstSecret = secret(aria2Secret), firstPassword = secret(qbtPassword);
  ASSERT_GE(firstSecret.size(), 16);
  ASSERT_GE(firstPassword.size(), 16);
  run({QStringLiteral("stop")});
  ASSERT_EQ(portOf(run()), port);
  EXPECT_NE(secret(aria2Secret), firstSecret);
  EXPECT_NE(secret(qbtPassword), firstPassword);
  EXPECT_GE(secret(aria2Secret).size(), 16);
  EXPECT_EQ(qbtDirect("/api/v2/app/version").first, 200) << "qBittorrent takes the new password";
  EXPECT_TRUE(aria2Reply(port, QStringLiteral("aria2.getVersion")).contains(QStringLiteral("result")))
      << "the device passes calls on with the new secret";
}

// Another user takes the port drawn for a download program before the
// program binds it, and answers HTTP there as the program would: the script
// takes it for no program of its own (the kernel does not list its listener
// as the started process's), so nothing of the device's or the samples'
// reaches it, and the device's /jsonrpc answers an error. The script's
// functions are run with the port drawn fixed to the one taken.
TEST_F(DemoDeviceScriptRealPeerTest, AnotherUserWhoTakesAProgramsPortFirstReceivesNothing) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  QProcess other;
  testkit::runAsNobody(other);
  other.setProcessChannelMode(QProcess::MergedChannels);
  // Listens on a port of its own, answers every request with an empty 200,
  // and counts what it receives until its input ends.
  other.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral("-c"),
               QStringLiteral("import select, socket, sys\n"
                              "listener = socket.socket()\n"
                              "listener.bind(('127.0.0.1', 0))\n"
                              "listener.listen(64)\n"
                              "print(listener.getsockname()[1], flush=True)\n"
                              "conns, got = [], 0\n"
                              "while not select.select([sys.stdin], [], [], 0)[0]:\n"
                              "    for r in select.select([listener] + conns, [], [], 0.05)[0]:\n"
                              "        if r is listener:\n"
                              "            conns.append(listener.accept()[0])\n"
                              "            continue\n"
                              "        data = r.recv(65536)\n"
                              "        got += len(data)\n"
                              "        if data:\n"
                              "            r.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n')\n"
                              "        else:\n"
                              "            conns.remove(r)\n"
                              "            r.close()\n"
                              "print('received', got, flush=True)\n")});
  ASSERT_TRUE(other.waitForStarted(10000));
  ASSERT_TRUE(other.waitForReadyRead(30000));
  const QString taken = QString::fromUtf8(other.readLine()).trimmed();
  ASSERT_GT(taken.toInt(), 0);

  const QString out =
      run({QStringLiteral("-c"),
           QStringLiteral(". \"$0/scripts/demo-device.sh\"; free_port() { printf -v \"$1\" %s %1; }; start")
               .arg(taken),
           QStringLiteral(DRV_SOURCE_DIR)},
          QStringLiteral("bash"));
  const int port = portOf(out);
  ASSERT_GT(port, 0) << out.toStdString();
  EXPECT_EQ(option("aria2-port"), QString()) << "no program of the device's listens there";
  EXPECT_EQ(option("qbt-port"), QString());
  const QJsonObject reply = aria2Reply(port, QStringLiteral("aria2.tellActive"));
  EXPECT_TRUE(reply.contains(QStringLiteral("error"))) << QJsonDocument(reply).toJson().toStdString();
  httplib::Client device("127.0.0.1", port);
  const auto listed = device.Get("/qbt/api/v2/torrents/info");
  EXPECT_EQ(listed ? listed->status : -1, 502);

  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(other.readAll()).trimmed(), QStringLiteral("received 0"));
}

TEST_F(DemoDeviceScriptRealPeerTest, TheDeviceAndItsProgramsGuardWhatADeviceGuards) {
  // A served folder of an earlier run: no sample files and media to make.
  ASSERT_TRUE(QDir().mkpath(m_home.path() + QStringLiteral("/files/videos")));
  const int port = portOf(run());
  ASSERT_GT(port, 0);
  // The programs' secrets: made up, kept to the user, on no command line.
  for (const char *file : {"/temp/offline/qbt/password", "/temp/offline/aria2/secret"}) {
    const QFileInfo info(m_home.path() + QLatin1String(file));
    EXPECT_TRUE(info.permissions() & QFile::ReadOwner) << file;
    EXPECT_EQ(info.permissions() & 0x00ff, 0) << file << ": the group and others may not read it";
    EXPECT_GE(info.size(), 16) << file;
  }
  for (const qint64 pid : {pidOf("qbt"), pidOf("aria2")}) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray args = cmdline.readAll();
    EXPECT_FALSE(args.contains(secret(QStringLiteral("temp/offline/qbt/password")).toUtf8()));
    EXPECT_FALSE(args.contains(secret(QStringLiteral("temp/offline/aria2/secret")).toUtf8()));
  }
  // Both refuse a caller without the secret; qBittorrent keeps its checks on.
  EXPECT_EQ(qbtDirect("/api/v2/app/preferences", false).first, 403);
  EXPECT_EQ(aria2Direct(QStringLiteral("aria2.getVersion"),
                        false)[QStringLiteral("error")][QStringLiteral("message")]
                .toString(),
            "Unauthorized");
  const QJsonObject prefs = qbtDirect("/api/v2/app/preferences").second.object();
  EXPECT_FALSE(prefs[QStringLiteral("bypass_local_auth")].toBool(true));
  for (const char *on : {"web_ui_csrf_protection_enabled", "web_ui_host_header_validation_enabled",
                         "web_ui_clickjacking_protection_enabled"})
    EXPECT_TRUE(prefs[QLatin1String(on)].toBool()) << on;

  // Nobody signed in: no downloads, no events, no editor page.
  httplib::Client device("127.0.0.1", port);
  const auto status = [&](const char *target) {
    const auto res = device.Get(target);
    return res ? res->status : -1;
  };
  EXPECT_EQ(status("/qbt/api/v2/torrents/info"), 403);
  EXPECT_EQ(status("/drvapi/event/sub"), 401);
  EXPECT_EQ(status("/demo/wps/edit?id=1001"), 403);

  // Signed in: the client's calls only, and no place outside the root.
  signIn(port);
  const auto posted =
      device.Post("/qbt/api/v2/app/setPreferences",
                  "json=%7B%22autorun_enabled%22%3Atrue%2C%22autorun_program%22%3A%22touch%20x%22%7D",
                  "application/x-www-form-urlencoded");
  EXPECT_EQ(posted ? posted->status : -1, 404);
  EXPECT_FALSE(qbtDirect("/api/v2/app/preferences").second[QStringLiteral("autorun_enabled")].toBool(true));
  const auto moved = device.Post("/qbt/api/v2/torrents/setLocation", "hashes=all&location=%2Ftmp",
                                 "application/x-www-form-urlencoded");
  EXPECT_EQ(moved ? moved->status : -1, 404);
  for (const QJsonObject &options : {QJsonObject{{"dir", "/../../tmp"}}, QJsonObject{{"out", "../../../x"}}})
    EXPECT_FALSE(
        aria2Reply(port, QStringLiteral("aria2.addUri"), {QJsonArray{"http://127.0.0.1:9/x"}, options})
            .contains(QStringLiteral("result")));
  EXPECT_FALSE(aria2Reply(port, QStringLiteral("aria2.changeGlobalOption"), {QJsonObject{{"dir", "/tmp"}}})
                   .contains(QStringLiteral("result")));

  // The safe box and the private notes are for a session that opened the box.
  QJsonArray qna;
  for (const char *qid : {"1", "2", "3"}) qna.append(QJsonObject{{"qid", qid}, {"answer", "a"}});
  ASSERT_TRUE(call(port, "/drvapi/v1/file", "safebox",
                   {{"cmd", "setup"}, {"passwd", "box-pass-1"}, {"qna", qna}},
                   m_session)[QStringLiteral("result")]
                  .toBool());
  const QString other =
      login(port, secret(QStringLiteral("password")))[QStringLiteral("data")][QStringLiteral("session")]
          .toString();
  EXPECT_EQ(code(call(port, "/drvapi/file", "list", {{"path", "/.SafeBox"}}, other)), -40003);
  EXPECT_EQ(code(call(port, "/drvapi/v1/app/note", "list", {{"area", 4}}, other)), -40003);
  EXPECT_TRUE(
      call(port, "/drvapi/v1/app/note", "list", {{"area", 4}}, m_session)[QStringLiteral("result")].toBool());

  // A burst of wrong passwords is held off after the first few; the right
  // one gets in once the delay has passed. The device runs on the real
  // clock, so nothing here depends on the machine's speed: a slow burst
  // only lets a few more through, each doubling the delay, and the right
  // one is awaited, however long the delay turned out.
  const auto heldOff = [&](const std::function<int(bool right)> &attempt, int wrong) {
    QSet<int> answers;
    for (int i = 0; i < 30; ++i) answers.insert(attempt(false));
    EXPECT_TRUE(answers.contains(-40030));
    answers.subtract({-40030, wrong});
    EXPECT_TRUE(answers.isEmpty()) << "another answer: " << answers.values().value(0);
    EXPECT_TRUE(testkit::waitUntil([&] { return attempt(true) == 0; }, kDelayBoundMs));
  };
  heldOff(
      [&](bool right) {
        return code(call(port, "/drvapi/v1/file", "safebox",
                         {{"cmd", "open"}, {"passwd", right ? "box-pass-1" : "wrong-pass"}}, other));
      },
      demo::DemoSafeBox::kWrongPassword);
  heldOff(
      [&](bool right) {
        return code(login(port, right ? secret(QStringLiteral("password")) : QStringLiteral("wrong-pass")));
      },
      demo::code::kWrongPassword);
}

// qBittorrent counts failed logins per address, and every local user calls
// from 127.0.0.1: another user's (nobody's) five wrong passwords, sent to it
// right after the start, before the device signed in, ban no one. The device's
// relay answers, and the right password still gets in.
TEST_F(DemoDeviceScriptRealPeerTest, AnotherUsersWrongQbtLoginsLeaveTheRelayWorking) {
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  const int port = portOf(run());
  ASSERT_GT(port, 0);
  const QString qbtPort = option("qbt-port");
  ASSERT_FALSE(qbtPort.isEmpty());
  QProcess other;
  testkit::runAsNobody(other);
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.start(
      QStringLiteral("bash"),
      {QStringLiteral("-c"),
       QStringLiteral("for _ in 1 2 3 4 5; do curl -s --max-time 30 -d 'username=admin&password=wrong' "
                      "\"http://127.0.0.1:$0/api/v2/auth/login\"; echo; done"),
       qbtPort});
  ASSERT_TRUE(other.waitForFinished(120000));
  ASSERT_EQ(other.exitCode(), 0) << "running as nobody";
  EXPECT_EQ(QString::fromUtf8(other.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QStringList(5, QStringLiteral("Fails.")))
      << "each wrong password reached qBittorrent";

  signIn(port);
  ASSERT_FALSE(m_session.isEmpty());
  httplib::Client device("127.0.0.1", port);
  device.set_read_timeout(30, 0);
  const auto listed = device.Get("/qbt/api/v2/torrents/info");
  EXPECT_EQ(listed ? listed->status : -1, 200) << "the device's relay signs in to qBittorrent";
  EXPECT_EQ(qbtDirect("/api/v2/app/version").first, 200) << "the right password gets in";
}

// aria2 takes names from more than "out": a metalink's file names and a
// torrent's name and paths, with folders in them. None of them writes into a
// safe box the session never opened, and the uploaded metalink is not left
// beside the downloads; the session that opened the box still downloads into it.
TEST_F(DemoDeviceScriptRealPeerTest, Aria2WritesIntoAClosedSafeBoxByNoName) {
  const int port = portOf(run());
  ASSERT_GT(port, 0);
  testkit::FakeHttpServer web;
  web.route("GET", QStringLiteral("/payload"), testkit::Reply::text(QByteArray(4096, 'p')));
  const auto metalink = [&](const char *name) {
    return QString::fromLatin1((QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<metalink xmlns="urn:ietf:params:xml:ns:metalink"><file name=")") +
                                name + R"("><url>)" + web.url(QStringLiteral("/payload")).toEncoded() +
                                "</url></file></metalink>\n")
                                   .toBase64());
  };
  // A torrent of one folder named ".SafeBox" holding "y" (no peer ever serves it).
  const QByteArray info =
      "d5:filesld6:lengthi5e4:pathl1:yeee4:name8:.SafeBox12:piece lengthi16384e6:pieces20:" +
      QByteArray(20, 'h') + "e";
  const QString torrent = QString::fromLatin1(("d4:info" + info + "e").toBase64());

  signIn(port);  // m_session sets the box up, which opens it for that session alone
  QJsonArray qna;
  for (const char *qid : {"1", "2", "3"}) qna.append(QJsonObject{{"qid", qid}, {"answer", "a"}});
  ASSERT_TRUE(call(port, "/drvapi/v1/file", "safebox",
                   {{"cmd", "setup"}, {"passwd", "box-pass-1"}, {"qna", qna}},
                   m_session)[QStringLiteral("result")]
                  .toBool());
  const QString opened = m_session;
  m_session =
      login(port, secret(QStringLiteral("password")))[QStringLiteral("data")][QStringLiteral("session")]
          .toString();
  const QString files = m_home.path() + QStringLiteral("/files");
  const QString box = files + QStringLiteral("/.SafeBox");
  const auto boxContent = [&] {
    return QDir(box).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  };
  const QStringList before = boxContent();

  // From the root, which holds the box, a name could lead into it: refused.
  const struct {
    const char *name;
    const char *method;
    QJsonArray params;
  } refused[] = {
      {"a metalink naming .SafeBox/x",
       "aria2.addMetalink",
       {metalink(".SafeBox/x"), QJsonObject{{"dir", "/"}}}},
      {"a torrent named .SafeBox", "aria2.addTorrent", {torrent, QJsonArray{}, QJsonObject{{"dir", "/"}}}},
      {"a metalink into the box's folder",
       "aria2.addMetalink",
       {metalink("x"), QJsonObject{{"dir", "/.SafeBox"}}}},
  };
  for (const auto &r : refused)
    EXPECT_FALSE(aria2Reply(port, QString::fromLatin1(r.method), r.params).contains(QStringLiteral("result")))
        << r.name;

  // The task's own folder (the download folder): the names land below it.
  // (an added metalink answers its downloads' ids)
  ASSERT_FALSE(
      aria2(port, QStringLiteral("aria2.addMetalink"), {metalink(".SafeBox/x")}).toArray().isEmpty());
  // (paused: with no peer it would hold aria2's one running download for ever)
  EXPECT_FALSE(
      aria2(port, QStringLiteral("aria2.addTorrent"), {torrent, QJsonArray{}, QJsonObject{{"pause", "true"}}})
          .toString()
          .isEmpty());
  const QString downloads = files + QStringLiteral("/sata/download/complete");
  EXPECT_TRUE(poll([&] { return QFileInfo(downloads + QStringLiteral("/.SafeBox/x")).size() == 4096; }));
  EXPECT_EQ(boxContent(), before) << "nothing written into the closed box";
  // aria2 would save an uploaded one as "<sha-1>.meta4" or ".torrent" in the task's folder.
  const QStringList uploaded{QStringLiteral("*.meta4"), QStringLiteral("*.torrent")};
  EXPECT_EQ(QDir(downloads).entryList(uploaded, QDir::Files | QDir::Hidden), QStringList());
  EXPECT_EQ(QDir(files).entryList(uploaded, QDir::Files | QDir::Hidden), QStringList());

  // The session that opened the box may name it.
  m_session = opened;
  EXPECT_FALSE(
      aria2(port, QStringLiteral("aria2.addMetalink"), {metalink(".SafeBox/z"), QJsonObject{{"dir", "/"}}})
          .toArray()
          .isEmpty());
  EXPECT_TRUE(poll([&] { return QFileInfo(box + QStringLiteral("/z")).size() == 4096; }));
}

}  // namespace
