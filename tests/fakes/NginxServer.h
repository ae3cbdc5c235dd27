#pragma once
// A real nginx for tests: started in the foreground from a configuration
// generated in a temporary folder (pid, logs and temp files all there), bound
// to 127.0.0.1 on a free port, stopped when the object dies.
//
// The caller gives the body of the one server block (locations and
// directives); "@ROOT@" in it is replaced by the document root folder and
// "@PORT@" by the port. The access log records the request URI, the Range
// header, the status and the bytes sent, one request per line.
//
// Needs only Qt, so benchmarks can use it too.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "fakes/EventLoop.h"

namespace testkit {

class NginxServer {
 public:
  static QString binary() {
    for (const QString &p : {QStringLiteral("/usr/sbin/nginx"), QStringLiteral("/usr/bin/nginx")})
      if (QFile::exists(p)) return p;
    return QStandardPaths::findExecutable(QStringLiteral("nginx"));
  }
  static bool available() { return !binary().isEmpty(); }

  NginxServer() { QDir(m_dir.path()).mkpath(QStringLiteral("root")); }
  ~NginxServer() { stop(); }
  NginxServer(const NginxServer &) = delete;
  NginxServer &operator=(const NginxServer &) = delete;

  QString root() const { return m_dir.filePath(QStringLiteral("root")); }
  QString dir() const { return m_dir.path(); }
  quint16 port() const { return m_port; }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

  // Starts nginx with the given server-block body; true once it accepts
  // connections. On false, lastError() says why.
  bool start(const QString &serverBody) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = freePort();
      if (m_port == 0) continue;
      writeConfig(serverBody);
      m_process.setProgram(binary());
      m_process.setArguments({QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"),
                              m_dir.filePath(QStringLiteral("nginx.conf"))});
      m_process.setProcessChannelMode(QProcess::MergedChannels);
      m_process.start();
      if (!m_process.waitForStarted(5000)) {
        m_lastError = QStringLiteral("nginx could not be run: ") + m_process.errorString();
        return false;
      }
      if (waitForListening() && m_process.state() == QProcess::Running) return true;
      m_process.waitForFinished(2000);  // most likely the port was taken meanwhile: try another
    }
    m_lastError =
        QStringLiteral("nginx did not start: ") + QString::fromLocal8Bit(m_process.readAll()) + errorLog();
    return false;
  }

  QString lastError() const { return m_lastError; }

  void stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
      m_process.kill();
      m_process.waitForFinished(2000);
    }
  }

  // One line per request: "uri|range|status|bytes".
  QStringList accessLog() const { return readLines(QStringLiteral("access.log")); }
  QString errorLog() const { return readLines(QStringLiteral("error.log")).join(QLatin1Char('\n')); }

  // Writes a file under the document root.
  bool writeFile(const QString &relative, const QByteArray &content) const {
    const QString path = root() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
  }

 private:
  static quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
  }

  bool waitForListening() {
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
      if (m_process.state() != QProcess::Running) return false;
      if (accepts()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(10);
    }
    return false;
  }

  bool accepts() const {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_port);
    return s.waitForConnected(200);
  }

  QStringList readLines(const QString &name) const {
    QFile f(m_dir.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray &line : f.readAll().split('\n'))
      if (!line.isEmpty()) out << QString::fromUtf8(line);
    return out;
  }

  void writeConfig(QString body) {
    body.replace(QLatin1String("@ROOT@"), root()).replace(QLatin1String("@PORT@"), QString::number(m_port));
    const QString d = m_dir.path();
    const QString conf = QStringLiteral(
                             "daemon off;\n"
                             "master_process off;\n"
                             "worker_processes 1;\n"
                             "pid %1/nginx.pid;\n"
                             "error_log %1/error.log info;\n"
                             "events { worker_connections 64; }\n"
                             "http {\n"
                             "  log_format probe '$request_uri|$http_range|$status|$body_bytes_sent';\n"
                             "  access_log %1/access.log probe;\n"
                             "  client_body_temp_path %1/body;\n"
                             "  proxy_temp_path %1/proxy;\n"
                             "  fastcgi_temp_path %1/fastcgi;\n"
                             "  uwsgi_temp_path %1/uwsgi;\n"
                             "  scgi_temp_path %1/scgi;\n"
                             "  default_type application/octet-stream;\n"
                             "  server {\n"
                             "    listen 127.0.0.1:%2;\n"
                             "    server_name localhost;\n"
                             "    root %3;\n"
                             "%4\n"
                             "  }\n"
                             "}\n")
                             .arg(d)
                             .arg(m_port)
                             .arg(root(), body);
    QFile f(m_dir.filePath(QStringLiteral("nginx.conf")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(conf.toUtf8());
  }

  QTemporaryDir m_dir;
  QProcess m_process;
  QString m_lastError;
  quint16 m_port = 0;
};

}  // namespace testkit
