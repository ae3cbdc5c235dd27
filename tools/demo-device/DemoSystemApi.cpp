#include "DemoSystemApi.h"

#include "DemoSecretFile.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QSysInfo>

namespace demo {

namespace {

constexpr qint64 kVerno = 5020800;
const char *const kVersion = "5.2.8";
const char *const kModel = "DEMO-1";
constexpr int kUid = 1000;

QString systemText(const QJsonObject &params, const char *key) {
  return params.value(QLatin1String(key)).toString();
}

// The model the device reports: the "model" option (a family name: "P7",
// "M4Pro", "M4", "M3" or "N6" names the family's first model; any other
// value is a model code), else its own.
// The firmware number: the option "verno" (a whole number), else the demo's own.
qint64 vernoOf(const DemoConfig &config) {
  const auto it = config.options.find(QStringLiteral("verno"));
  bool ok = false;
  const qint64 verno = it == config.options.end() ? 0 : it->second.toLongLong(&ok);
  return ok && verno > 0 ? verno : kVerno;
}

// The access token of the account the device is bound to: the option
// "account_token", else the first line of the file the option
// "account_token_file" names (which keeps it out of the process list);
// empty: no account.
QString boundAccountToken(const DemoConfig &config) {
  const auto token = config.options.find(QStringLiteral("account_token"));
  if (token != config.options.end()) return token->second;
  const auto path = config.options.find(QStringLiteral("account_token_file"));
  return path == config.options.end() ? QString() : secretFromFile(path->second);
}

QString modelOf(const DemoConfig &config) {
  static const QHash<QString, QString> families{{QStringLiteral("P7"), QStringLiteral("K-RVQ840-00")},
                                                {QStringLiteral("M4Pro"), QStringLiteral("K-RVQ675-00")},
                                                {QStringLiteral("M4"), QStringLiteral("K-RVQ624-00")},
                                                {QStringLiteral("M3"), QStringLiteral("K-RVQ623-00/62/63")},
                                                {QStringLiteral("N6"), QStringLiteral("K-RVQ410")}};
  const auto it = config.options.find(QStringLiteral("model"));
  if (it == config.options.end() || it->second.isEmpty()) return QLatin1String(kModel);
  return families.value(it->second, it->second);
}

}  // namespace

QString randomToken() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

DemoSystemApi::DemoSystemApi(const DemoConfig &config, QString rootPath,
                             std::function<QJsonArray()> extraFeatures)
    : m_config(config), m_rootPath(std::move(rootPath)), m_extraFeatures(std::move(extraFeatures)) {}

bool DemoSystemApi::isOpen(const QString &path, const QString &method) {
  if (path == QLatin1String("/drvapi/v1/auth")) return true;
  if (path == QLatin1String("/drvapi/user") && method == QLatin1String("access")) return true;
  if (path == QLatin1String("/drvapi/standby")) return method == QLatin1String("status");
  if (path == QLatin1String("/drvapi/sys")) return method == QLatin1String("getversion");
  if (path == QLatin1String("/drvapi/v1/sys"))
    return method == QLatin1String("feature") || method == QLatin1String("sn");
  return false;
}

bool DemoSystemApi::checkSession(const QString &token) {
  std::lock_guard g(m_mutex);
  auto it = m_sessions.find(token);
  if (token.isEmpty() || it == m_sessions.end()) return false;
  if (m_config.now() - it->lastUse >= m_config.sessionLifetime.count()) {
    m_sessions.erase(it);
    return false;
  }
  it->lastUse = m_config.now();
  return true;
}

void DemoSystemApi::endSessions() {
  std::lock_guard g(m_mutex);
  m_sessions.clear();
}

QJsonObject DemoSystemApi::newSession() {
  // The access token of a local login is the session the client sends (it
  // keeps no other value of the reply); "session" carries the same token.
  const QString access = randomToken(), refresh = randomToken();
  const QString &session = access;
  m_sessions.insert(session, {m_config.now()});
  m_accessTokens.insert(access, true);
  m_refreshTokens.insert(refresh, true);
  return {{QStringLiteral("session"), session},
          {QStringLiteral("access_token"), access},
          {QStringLiteral("refresh_token"), refresh},
          {QStringLiteral("at_expires_in"), static_cast<qint64>(m_config.sessionLifetime.count())},
          {QStringLiteral("model"), modelOf(m_config)},
          {QStringLiteral("user"), QJsonObject{{QStringLiteral("username"), m_config.user},
                                               {QStringLiteral("uid"), kUid},
                                               {QStringLiteral("admin"), 1}}}};
}

QJsonObject DemoSystemApi::login(const QJsonObject &params) {
  if (systemText(params, "loginame") != m_config.user) return failure(code::kNoUser);
  if (systemText(params, "password") != m_config.password) return failure(code::kWrongPassword);
  std::lock_guard g(m_mutex);
  return success(newSession());
}

QJsonObject DemoSystemApi::renew(const QString &token, bool byRefreshToken) {
  std::lock_guard g(m_mutex);
  QHash<QString, bool> &tokens = byRefreshToken ? m_refreshTokens : m_accessTokens;
  if (token.isEmpty() || !tokens.contains(token)) return failure(code::kSession);
  tokens.remove(token);  // each token renews once
  return success(newSession());
}

QJsonObject DemoSystemApi::deviceFacts(const DemoConfig &config) {
  // The option "serial" gives the device another serial number (a second
  // demo device, or another machine at the same address).
  const auto serial = config.options.find(QStringLiteral("serial"));
  const bool ownSerial = serial != config.options.end() && !serial->second.isEmpty();
  return {{QStringLiteral("sn"), ownSerial ? serial->second : QStringLiteral("DEMO0000000001")},
          {QStringLiteral("mac"), QStringLiteral("02:00:00:00:00:01")},
          {QStringLiteral("name"), QStringLiteral("Demo device")},
          {QStringLiteral("product"), modelOf(config)},
          {QStringLiteral("model"), modelOf(config)},
          {QStringLiteral("version"), QLatin1String(kVersion)},
          {QStringLiteral("verno"), QString::number(vernoOf(config))}};
}

QJsonObject DemoSystemApi::diskStatus(const QString &rootPath) {
  const QStorageInfo disk(rootPath);
  const qint64 capacity = disk.bytesTotal(), available = disk.bytesAvailable();
  const qint64 blockSize = disk.blockSize() > 0 ? disk.blockSize() : 4096;
  const QJsonObject dev{{QStringLiteral("capacity"), capacity},
                        {QStringLiteral("available"), available},
                        {QStringLiteral("used"), capacity - disk.bytesFree()},
                        {QStringLiteral("mount"), QStringLiteral("/sata")}};
  const QJsonObject vfs{{QStringLiteral("blocks"), capacity / blockSize},
                        {QStringLiteral("bsize"), blockSize},
                        {QStringLiteral("frsize"), blockSize},
                        {QStringLiteral("bfree"), disk.bytesFree() / blockSize},
                        {QStringLiteral("bavail"), available / blockSize}};
  return {{QStringLiteral("dev"), dev}, {QStringLiteral("vfs"), vfs}};
}

std::optional<QJsonObject> DemoSystemApi::call(const QString &path, const QString &method,
                                               const QJsonObject &params) {
  auto is = [&](const char *p, const char *m) {
    return path == QLatin1String(p) && method == QLatin1String(m);
  };
  if (is("/drvapi/v1/auth", "login")) return login(params);
  if (is("/drvapi/v1/auth", "refresh_session")) return renew(systemText(params, "token"), true);
  if (is("/drvapi/user", "access")) {
    // The access token of the account the device is bound to (the option
    // "account_token", which the fake account server hands out) opens a
    // session; any other token must be one this device handed out.
    const QString bound = boundAccountToken(m_config);
    const QString token = systemText(params, "token");
    if (!bound.isEmpty() && token == bound) {
      std::lock_guard g(m_mutex);
      return success(newSession());
    }
    return renew(token, false);
  }
  if (is("/drvapi/v1/sys", "feature")) {
    QJsonArray features{QJsonObject{{QStringLiteral("name"), QStringLiteral("apis")},
                                    {QStringLiteral("enable"), true},
                                    {QStringLiteral("conf"), QJsonObject()}}};
    if (m_extraFeatures)
      for (const QJsonValue &entry : m_extraFeatures()) features.append(entry);
    const QJsonObject firmware{{QStringLiteral("version"), QLatin1String(kVersion)},
                               {QStringLiteral("verno"), vernoOf(m_config)}};
    return success(
        QJsonObject{{QStringLiteral("firmware"), firmware}, {QStringLiteral("feature"), features}});
  }
  if (is("/drvapi/sys", "getversion"))
    return success(QJsonObject{{QStringLiteral("verno"), vernoOf(m_config)},
                               {QStringLiteral("version"), QLatin1String(kVersion)}});
  if (is("/drvapi/v1/sys", "sn")) return success(deviceFacts(m_config));
  // "stat" and "hdsmart" are the device-admin family's (DemoDeviceAdmin).
  // "hdinfo" and "hdgroup" are the storage family's (DemoStorage).
  // "space" and "fperm" are the user-admin family's (DemoUserAdmin).
  if (is("/drvapi/user", "list"))
    return success(QJsonObject{
        {QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("uid"), QString::number(kUid)},
                                                         {QStringLiteral("username"), m_config.user}}}}});
  // "infowire" is the network family's (DemoNetwork).
  return std::nullopt;
}

}  // namespace demo
