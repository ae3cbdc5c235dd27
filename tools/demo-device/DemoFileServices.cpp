#include "DemoFileServices.h"

#include <QCryptographicHash>

namespace demo {

namespace {

const char *const kDirs[] = {"usbdisk", "download", "owapp"};

bool goodPassword(const QString &password) {
  if (password.size() < 6 || password.size() > 20) return false;
  for (const QChar c : password)
    if (!(c.isDigit() && c.unicode() < 128) && !(c.unicode() < 128 && c.isLetter()) && c != QLatin1Char('_'))
      return false;
  return true;
}

}  // namespace

DemoFileServices::DemoFileServices(const DemoContext &context)
    : m_user(context.config.user), m_alias(context.option(QStringLiteral("lan_alias"))) {
  m_apps.insert(QStringLiteral("samba"), context.option(QStringLiteral("samba")) != QLatin1String("off"));
  m_apps.insert(QStringLiteral("webdav"), context.option(QStringLiteral("webdav")) != QLatin1String("off"));
  const QString dirs = context.option(QStringLiteral("samba_dirs"), QStringLiteral("usbdisk,download,owapp"));
  const QStringList on = dirs.split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (const char *key : kDirs) m_dirs.insert(QLatin1String(key), on.contains(QLatin1String(key)) ? 1 : 0);
}

std::optional<QJsonObject> DemoFileServices::call(const QString &path, const QString &method,
                                                  const QJsonObject &params) {
  if (path == QLatin1String("/drvapi/app")) {
    const QString pack = params.value(QStringLiteral("pack")).toString();
    if (!m_apps.contains(pack)) return std::nullopt;
    if (method == QLatin1String("on") || method == QLatin1String("off"))
      m_apps[pack] = method == QLatin1String("on");
    else if (method != QLatin1String("stat"))
      return failure(code::kBadParams);
    return success(
        QJsonObject{{QStringLiteral("stat"), m_apps[pack] ? QStringLiteral("on") : QStringLiteral("off")}});
  }
  if (path == QLatin1String("/drvapi/v1/app/samba") && method == QLatin1String("conf")) {
    const QString cmd = params.value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("nmbd") || cmd == QLatin1String("visiable")) return sambaConf(params);
    return std::nullopt;
  }
  if (path == QLatin1String("/drvapi/user") && method == QLatin1String("samba")) return lanAccount(params);
  return std::nullopt;
}

QJsonObject DemoFileServices::sambaConf(const QJsonObject &params) {
  if (params.value(QStringLiteral("cmd")).toString() == QLatin1String("nmbd")) {
    const QString nmbd = params.value(QStringLiteral("nmbd")).toString();
    if (nmbd == QLatin1String("yes") || nmbd == QLatin1String("no")) m_nmbd = nmbd == QLatin1String("yes");
    return success(
        QJsonObject{{QStringLiteral("nmbd"), m_nmbd ? QStringLiteral("yes") : QStringLiteral("no")}});
  }
  if (params.contains(QStringLiteral("dirs"))) {
    const QJsonObject dirs = params.value(QStringLiteral("dirs")).toObject();
    QHash<QString, int> next = m_dirs;
    for (const char *key : kDirs) {
      const QJsonValue v = dirs.value(QLatin1String(key));
      if (v.isUndefined()) continue;
      if (!v.isDouble() || (v.toDouble() != 0 && v.toDouble() != 1)) return failure(code::kBadParams);
      next[QLatin1String(key)] = v.toInt();
    }
    m_dirs = next;
  }
  QJsonObject data;
  for (const char *key : kDirs) data.insert(QLatin1String(key), m_dirs.value(QLatin1String(key)));
  return success(data);
}

QJsonObject DemoFileServices::lanAccount(const QJsonObject &params) {
  const bool hasName = params.contains(QStringLiteral("alisname"));
  const bool hasPassword = params.contains(QStringLiteral("password"));
  if (!hasName && !hasPassword)
    return success(QJsonObject{{QStringLiteral("username"), m_user}, {QStringLiteral("alisname"), m_alias}});
  const QString password = params.value(QStringLiteral("password")).toString();
  if (hasName || !goodPassword(password)) return failure(code::kBadParams);
  // Only a digest is kept, as the device would.
  m_passwordHash = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
  return success(QJsonObject());
}

}  // namespace demo
