#include "DemoApps.h"

#include <httplib.h>

namespace demo {

namespace {

constexpr int kMaxAlias = 64;

QString text(const QJsonObject &params, const char *key) {
  return params.value(QLatin1String(key)).toString();
}

}  // namespace

DemoApps::DemoApps(const DemoContext &context) : m_context(context) {
  for (const QString &pack : context.option(QStringLiteral("apps_stopped")).split(u',', Qt::SkipEmptyParts))
    m_stopped.insert(pack.trimmed());
}

QJsonArray DemoApps::features() const {
  return {featureEntry(QStringLiteral("offline_download")), featureEntry(QStringLiteral("app_etm"))};
}

std::optional<QJsonObject> DemoApps::call(const QString &path, const QString &method,
                                          const QJsonObject &params) {
  if (path == QLatin1String("/drvapi/app")) return app(method, params);
  if (path == QLatin1String("/drvapi/v1/app/etm")) {
    if (method == QLatin1String("auth")) {
      const bool allowed =
          m_context.option(QStringLiteral("etm_auth"), QStringLiteral("1")) == QLatin1String("1");
      return success(QJsonObject{{QStringLiteral("auth"), allowed ? 1 : 0}});
    }
    if (method == QLatin1String("url")) {
      // The device names itself by its own LAN address; the client puts the
      // path and query on the address it reaches the device at.
      return success(QJsonObject{{QStringLiteral("url"), QStringLiteral("http://192.0.2.10:9000") + kEtmPage +
                                                             QStringLiteral("?from=drv&tag=a%26b")}});
    }
    return std::nullopt;
  }
  if (path == QLatin1String("/drvapi/v1/user") && method == QLatin1String("native")) return native(params);
  if (path == QLatin1String("/drvapi/user") && method == QLatin1String("samba")) return samba(params);
  return std::nullopt;
}

std::optional<QJsonObject> DemoApps::app(const QString &method, const QJsonObject &params) {
  const QString pack = text(params, "pack");
  if (method == QLatin1String("stat")) {
    if (pack.isEmpty()) return failure(code::kBadParams);
    return success(QJsonObject{{QStringLiteral("stat"), m_stopped.contains(pack) ? "off" : "on"}});
  }
  if (method == QLatin1String("on") || method == QLatin1String("off")) {
    if (pack.isEmpty()) return failure(code::kBadParams);
    if (method == QLatin1String("on"))
      m_stopped.remove(pack);
    else
      m_stopped.insert(pack);
    return success(QJsonObject());
  }
  return std::nullopt;
}

QJsonObject DemoApps::native(const QJsonObject &params) {
  const QString cmd = text(params, "cmd");
  if (cmd == QLatin1String("info"))
    return success(
        QJsonObject{{QStringLiteral("state"), m_native ? 1 : 0}, {QStringLiteral("loginame"), kLanUser}});
  if (cmd == QLatin1String("open") || cmd == QLatin1String("close")) {
    if (m_context.optionOn(QStringLiteral("native_refuse"))) return failure(code::kDenied);
    m_native = cmd == QLatin1String("open");
    return success(QJsonObject());
  }
  return failure(code::kBadParams);
}

QJsonObject DemoApps::samba(const QJsonObject &params) {
  if (!params.contains(QStringLiteral("alisname")) && !params.contains(QStringLiteral("password")))
    return success(
        QJsonObject{{QStringLiteral("username"), kLanUser}, {QStringLiteral("alisname"), m_alias}});
  const QString alias = text(params, "alisname");
  if (alias.size() > kMaxAlias) return failure(code::kBadParams);
  if (!alias.isEmpty()) m_alias = alias;
  return success(QJsonObject());
}

void DemoApps::routes(httplib::Server &server) {
  server.Get(kEtmPage.toStdString(), [](const httplib::Request &, httplib::Response &res) {
    res.set_content(
        "<html><head><meta charset=\"utf-8\"><title>迅雷下载</title></head>"
        "<body><h1>迅雷下载</h1></body></html>",
        "text/html; charset=utf-8");
  });
}

}  // namespace demo
