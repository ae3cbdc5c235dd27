#pragma once
// Real download programs for the offline-download tests: aria2c with its
// JSON-RPC interface and qbittorrent-nox with a throw-away profile, both bound
// to 127.0.0.1 with every discovery feature off (DHT, peer exchange, local
// peer discovery, UPnP and NAT-PMP), and a torrent maker. Each program runs in
// its own temporary folder and is stopped when its object dies.

#include "fakes/EventLoop.h"

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <csignal>

namespace offlinetest {

inline quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

inline bool writeFile(const QString &path, const QByteArray &content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Whether a GET of path on 127.0.0.1:port answers 200.
inline bool answers(quint16 port, const char *path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  const auto res = client.Get(path);
  return res && res->status == 200;
}

class PeerProcess {
 public:
  explicit PeerProcess(const char *program) : m_program(QStandardPaths::findExecutable(program)) {}
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  bool available() const { return !m_program.isEmpty(); }
  QString dir() const { return m_dir.path(); }
  quint16 port() const { return m_port; }
  QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

  void stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(15000)) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }

 protected:
  // Starts the program and waits (generously: the machine may be busy) until
  // readyPath answers on the port.
  bool run(const QStringList &arguments, const char *readyPath) {
    m_process.setProgram(m_program);
    m_process.setArguments(arguments);
    m_process.setWorkingDirectory(m_dir.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes must not leave the program running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(15000)) return false;
    const quint16 port = m_port;
    return testkit::waitUntil(
        [&] { return m_process.state() == QProcess::Running && answers(port, readyPath); }, 60000);
  }

  QString m_program;
  QTemporaryDir m_dir;
  QProcess m_process;
  quint16 m_port = 0;
};

class Aria2Process : public PeerProcess {
 public:
  Aria2Process() : PeerProcess("aria2c") {}
  QString downloadDir() const { return dir() + QStringLiteral("/downloads"); }

  // At most one download runs at a time, so that a second one waits.
  bool start() {
    m_port = freePort();
    QDir().mkpath(downloadDir());
    const quint16 btPort = freePort();
    return run({QStringLiteral("--no-conf"),
                QStringLiteral("--enable-rpc"),
                QStringLiteral("--rpc-listen-port=%1").arg(m_port),
                QStringLiteral("--rpc-listen-all=false"),
                QStringLiteral("--interface=127.0.0.1"),
                QStringLiteral("--disable-ipv6=true"),
                QStringLiteral("--dir=") + downloadDir(),
                QStringLiteral("--enable-dht=false"),
                QStringLiteral("--enable-dht6=false"),
                QStringLiteral("--bt-enable-lpd=false"),
                QStringLiteral("--enable-peer-exchange=false"),
                QStringLiteral("--listen-port=%1").arg(btPort),
                QStringLiteral("--max-concurrent-downloads=1"),
                QStringLiteral("--split=1"),
                QStringLiteral("--max-connection-per-server=1"),
                QStringLiteral("--file-allocation=none"),
                QStringLiteral("--seed-time=0"),
                QStringLiteral("--follow-torrent=false"),
                QStringLiteral("--auto-save-interval=0"),
                QStringLiteral("--quiet=true")},
               "/jsonrpc?method=aria2.getVersion&id=1");
  }
};

class QbittorrentProcess : public PeerProcess {
 public:
  QbittorrentProcess() : PeerProcess("qbittorrent-nox") {}
  QString saveDir() const { return dir() + QStringLiteral("/save"); }

  bool start() {
    m_port = freePort();
    const quint16 btPort = freePort();
    QDir().mkpath(saveDir());
    const QString config = QStringLiteral(
                               "[LegalNotice]\nAccepted=true\n\n"
                               "[BitTorrent]\nSession\\DHTEnabled=false\nSession\\PeXEnabled=false\n"
                               "Session\\LSDEnabled=false\nSession\\Interface=lo\nSession\\InterfaceName=lo\n"
                               "Session\\InterfaceAddress=127.0.0.1\nSession\\Port=%1\n"
                               "Session\\AnonymousModeEnabled=true\nSession\\DefaultSavePath=%2\n"
                               "Session\\TempPathEnabled=false\nSession\\QueueingSystemEnabled=false\n\n"
                               "[Network]\nPortForwardingEnabled=false\n\n"
                               "[Preferences]\nConnection\\UPnP=false\nWebUI\\Address=127.0.0.1\n"
                               "WebUI\\Port=%3\nWebUI\\LocalHostAuth=false\nWebUI\\CSRFProtection=false\n"
                               "WebUI\\HostHeaderValidation=false\nWebUI\\ClickjackingProtection=false\n"
                               "General\\Locale=en\n")
                               .arg(btPort)
                               .arg(saveDir())
                               .arg(m_port);
    if (!writeFile(dir() + QStringLiteral("/qBittorrent/config/qBittorrent.conf"), config.toUtf8()))
      return false;
    return run({QStringLiteral("--profile=") + dir(), QStringLiteral("--webui-port=%1").arg(m_port)},
               "/api/v2/app/version");
  }
};

// Makes a private torrent of a folder with mktorrent (announce to a closed
// local port only). Returns the torrent bytes, empty on failure.
inline QByteArray makeTorrent(const QString &contentDir, const QString &torrentPath) {
  const QString mktorrent = QStandardPaths::findExecutable(QStringLiteral("mktorrent"));
  if (mktorrent.isEmpty()) return QByteArray();
  QProcess p;
  p.start(mktorrent,
          {QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-a"),
           QStringLiteral("http://127.0.0.1:9/announce"), QStringLiteral("-o"), torrentPath, contentDir});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QByteArray();
  QFile f(torrentPath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace offlinetest
