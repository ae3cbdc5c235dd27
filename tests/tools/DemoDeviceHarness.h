#pragma once
// A demo device on a fresh folder for the tests: a few sample files, the
// device started on port 0, a plain HTTP client for raw requests, and a
// snapshot of everything on disk to prove that a refused request changed
// nothing.

#include "DemoDevice.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <map>

namespace demotest {

inline void writeFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

inline QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every path under a folder with its size (-1 for folders), links not followed.
inline std::map<QString, qint64> snapshot(const QString &folder) {
  std::map<QString, qint64> out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    out[info.absoluteFilePath()] = info.isDir() && !info.isSymLink() ? -1 : info.size();
  }
  return out;
}

class DemoDeviceHarness {
 public:
  // options: the families' switches (DemoConfig::options, "--option KEY=VALUE").
  explicit DemoDeviceHarness(std::map<QString, QString> options = {}) {
    EXPECT_TRUE(m_dir.isValid());
    QDir().mkpath(root() + QStringLiteral("/docs/old"));
    QDir().mkpath(root() + QStringLiteral("/photos"));
    QDir().mkpath(outside());
    writeFile(root() + QStringLiteral("/docs/readme.txt"), "hello demo\n");
    writeFile(root() + QStringLiteral("/photos/cat.jpg"), QByteArray(3000, 'c'));
    writeFile(outside() + QStringLiteral("/secret.txt"), "keep out\n");
    // A link that leads out of the root.
    QFile::link(outside(), root() + QStringLiteral("/escape"));
    demo::DemoConfig config;
    config.root = root();
    config.tempDir = tempDir();
    config.password = QStringLiteral("pass-1");
    config.sessionLifetime = std::chrono::seconds(600);
    config.clock = [this] { return m_now.load(); };
    config.options = std::move(options);
    m_device = std::make_unique<demo::DemoDevice>(config);
    EXPECT_TRUE(m_device->start()) << m_device->lastError().toStdString();
  }

  QString root() const { return m_dir.path() + QStringLiteral("/root"); }
  QString outside() const { return m_dir.path() + QStringLiteral("/outside"); }
  // The device's partial uploads ("<pid>.part" beside its "<pid>.json").
  QString tempDir() const { return m_dir.path() + QStringLiteral("/temp"); }
  demo::DemoDevice &device() { return *m_device; }
  void advanceClock(qint64 seconds) { m_now += seconds; }

  // Posts a raw body and gives the reply parsed (an empty object when it is not JSON).
  QJsonObject post(const std::string &path, const std::string &body, int *status = nullptr) {
    httplib::Client client("127.0.0.1", m_device->port());
    auto res = client.Post(path.c_str(), body, "application/json");
    if (!res) return {};
    if (status) *status = res->status;
    return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
  }
  QJsonObject call(const std::string &path, const QString &method, const QJsonObject &params,
                   const QString &session) {
    QJsonObject body{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (!session.isNull()) body.insert(QStringLiteral("session"), session);
    return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
  }
  // The id the device gives the file or folder at devicePath ("info"); 0 when it gives none.
  qint64 fileId(const QString &devicePath, const QString &session) {
    return call("/drvapi/v1/file", QStringLiteral("info"), {{QStringLiteral("path"), QJsonArray{devicePath}}},
                session)
        .value(QStringLiteral("data"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("id"))
        .toInteger();
  }
  // Logs in as the demo user and gives the session token.
  QString login() {
    const QJsonObject reply = call("/drvapi/v1/auth", QStringLiteral("login"),
                                   {{QStringLiteral("loginame"), QStringLiteral("admin")},
                                    {QStringLiteral("password"), QStringLiteral("pass-1")}},
                                   QString());
    return reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("session")).toString();
  }

  static int errorCode(const QJsonObject &reply) {
    return reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt();
  }

 private:
  QTemporaryDir m_dir;
  std::atomic<qint64> m_now{1'700'000'000};
  std::unique_ptr<demo::DemoDevice> m_device;
};

// The demo device signed in as its user, for tests of its operation
// families: calls with the session, and data() for calls that must succeed.
struct SignedInDemo {
  explicit SignedInDemo(std::map<QString, QString> options = {}) : h(std::move(options)) {}
  QJsonObject call(const char *path, const char *method, const QJsonObject &params = {}) {
    return h.call(path, method, params, session);
  }
  QJsonObject data(const char *path, const char *method, const QJsonObject &params = {}) {
    const QJsonObject reply = call(path, method, params);
    EXPECT_TRUE(reply.value("result").toBool()) << path << " " << method;
    return reply.value("data").toObject();
  }

  DemoDeviceHarness h;
  QString session = h.login();
};

}  // namespace demotest
