// scripts/demo-device.sh as a user runs it: the port chosen at the first
// start is kept in the device's home, so the address the client remembers
// still answers after a stop and a start; a kept port that something else
// took gives a new one, kept from then on. Beside the device it runs aria2c
// and qbittorrent-nox with their discovery off and a few sample tasks, which
// the device passes on, and stops them with the device.
#include "fakes/EventLoop.h"

#include <gtest/gtest.h>
#include <QFile>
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

namespace {

class DemoDeviceScriptTest : public ::testing::Test {
 protected:
  void TearDown() override { run({QStringLiteral("stop")}); }

  // Runs the script; its standard output, or "" when it failed.
  QString run(const QStringList &args = {}) {
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEMO_DEVICE_HOME"), m_home.path());
    env.insert(QStringLiteral("DEMO_DEVICE_BIN"), QStringLiteral(DEMO_DEVICE_PROGRAM));
    env.remove(QStringLiteral("DEMO_DEVICE_PORT"));
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"),
                 QStringList{QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh")} + args);
    if (!script.waitForFinished(60000) || script.exitCode() != 0) {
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
  // qBittorrent's answer to a GET, through the device.
  QJsonDocument qbt(int port, const char *path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    const auto res = client.Get((std::string("/qbt") + path).c_str());
    return res && res->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body))
                                     : QJsonDocument();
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
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    if (m_session.isEmpty()) {
      QFile password(m_home.path() + QStringLiteral("/password"));
      if (!password.open(QIODevice::ReadOnly)) return {};
      const QJsonObject login{{"method", "login"},
                              {"params", QJsonObject{{"loginame", "admin"},
                                                     {"password", QString::fromUtf8(password.readAll())}}}};
      const auto res =
          client.Post("/drvapi/v1/auth", QJsonDocument(login).toJson().toStdString(), "application/json");
      if (!res) return {};
      m_session = QJsonDocument::fromJson(
                      QByteArray::fromStdString(res->body))[QStringLiteral("data")][QStringLiteral("session")]
                      .toString();
    }
    const QJsonObject call{
        {"jsonrpc", "2.0"}, {"id", "t"}, {"method", method}, {"params", params}, {"session", m_session}};
    const auto res = client.Post("/jsonrpc", QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString(),
                                 "application/json");
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body))[QStringLiteral("result")]
               : QJsonValue();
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
  const QJsonObject prefs = qbt(port, "/api/v2/app/preferences").object();
  for (const char *off :
       {"dht", "pex", "lsd", "upnp", "web_ui_upnp", "resolve_peer_countries", "add_trackers_enabled"})
    EXPECT_FALSE(prefs[QLatin1String(off)].toBool(true)) << off;
  EXPECT_EQ(prefs[QStringLiteral("web_ui_address")].toString(), "127.0.0.1");
  EXPECT_EQ(prefs[QStringLiteral("current_network_interface")].toString(), "lo");
  const QJsonObject global = aria2(port, QStringLiteral("aria2.getGlobalOption")).toObject();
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
  EXPECT_TRUE(poll([&] { return (seen = torrents(port)).size() == 3; })) << seen.size();
  m_session.clear();
  EXPECT_TRUE(poll([&] { return (got = links(port)) == wantLinks; }))
      << QStringList(got.keys()).join(',').toStdString();
}

}  // namespace
