#pragma once
// A real nginx standing in for the device's download endpoint: each device
// file lives under "<root>/files/" named by the "path" query value exactly as
// the client sends it, and nginx serves it with its own Range handling.

#include "DownloadTestKit.h"
#include "fakes/NginxServer.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

namespace transfertest {

class NginxDevice {
 public:
  bool start() {
    return m_nginx.start(
        QStringLiteral("    location = /drvapi/file/download { alias @ROOT@/files/$arg_path; }\n"));
  }
  QString lastError() const { return m_nginx.lastError(); }
  QString baseUrl() const { return m_nginx.baseUrl(); }

  // Puts a file on the "device" at devicePath.
  bool put(const QString &devicePath, const QByteArray &data) const {
    return m_nginx.writeFile(QStringLiteral("files/") + storedName(devicePath), data);
  }
  // Puts a new version of a file on the "device", modified at the given time
  // (nginx's ETag and Last-Modified name the time to the second).
  bool replace(const QString &devicePath, const QByteArray &data, const QDateTime &modified) const {
    if (!put(devicePath, data)) return false;
    QFile file(m_nginx.root() + QStringLiteral("/files/") + storedName(devicePath));
    return file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime);
  }
  // "uri|range|status|bytes" per request.
  QStringList accessLog() const { return m_nginx.accessLog(); }
  QStringList ranges() const {
    QStringList out;
    for (const QString &line : accessLog()) out << line.section(QLatin1Char('|'), 1, 1);
    return out;
  }

  // The "path" value as it reaches the server (the client's URL, normalised
  // as the HTTP stack sends it).
  static QString storedName(const QString &devicePath) {
    const QUrl url(QStringLiteral("http://h/d?path=") + encodedPath(devicePath), QUrl::TolerantMode);
    const QString query = url.query(QUrl::FullyEncoded);
    return query.mid(5);
  }

 private:
  testkit::NginxServer m_nginx;
};

}  // namespace transfertest
