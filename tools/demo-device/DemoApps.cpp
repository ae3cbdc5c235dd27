/*
 * Answers the demo device's app, local-mode and LAN-account calls from a few in-memory members.
 * The dispatcher picks a handler by path and method; a call that matches none yields nothing
 * instead of an error reply, while a recognised call with bad parameters yields a failure object.
 * Switches made by one call show in later queries, and the options set the starting app states or
 * force refusals.
 */
#include "DemoApps.h"

#include <httplib.h>

#include <algorithm>

namespace demo {

namespace {

// A missing key and a non-string value both come back empty, so callers need only one check.
QString text(const QJsonObject &params, const char *key) {
  return params.value(QLatin1String(key)).toString();
}

}  // namespace

DemoApps::DemoApps(const DemoContext &context) : m_context(context) {
  // Blanks around names and empty parts are dropped: "download, ,owapp" gives "download", an empty
  // name and "owapp", the empty one matching no app query.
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
      // Allowed unless the option says otherwise, but only the exact value "1" allows; "on" would
      // refuse.
      const bool allowed =
          m_context.option(QStringLiteral("etm_auth"), QStringLiteral("1")) == QLatin1String("1");
      return success(QJsonObject{{QStringLiteral("auth"), allowed ? 1 : 0}});
    }
    // The tag holds an encoded ampersand. A client that decodes the query before passing it on
    // would turn "tag=a%26b" into "tag=a" and a stray "b".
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

// Only stopped apps are recorded, so a name never mentioned reports "on". Repeating a switch
// changes nothing and still succeeds.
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
    // The refusal comes before the assignment, so a refused switch leaves the state that "info"
    // reports untouched.
    if (m_context.optionOn(QStringLiteral("native_refuse"))) return failure(code::kDenied);
    m_native = cmd == QLatin1String("open");
    return success(QJsonObject());
  }
  return failure(code::kBadParams);
}

QJsonObject DemoApps::samba(const QJsonObject &params) {
  // Presence decides, not content: a null "alisname" counts as an attempt to set it and fails the
  // check, rather than turning the call into a query.
  const bool setsAlias = params.contains(QStringLiteral("alisname"));
  const bool setsPassword = params.contains(QStringLiteral("password"));
  if (!setsAlias && !setsPassword)
    return success(
        QJsonObject{{QStringLiteral("username"), kLanUser}, {QStringLiteral("alisname"), m_alias}});
  // Both are checked before either changes.
  const QJsonValue alias = params.value(QStringLiteral("alisname"));
  // When both values are bad, the name's rule is the one reported.
  if (setsAlias && !lanNameAccepted(alias)) return failure(code::kBadParams, kLanNameRule);
  const QJsonValue password = params.value(QStringLiteral("password"));
  if (setsPassword && !lanPasswordAccepted(password)) return failure(code::kBadParams, kLanPasswordRule);
  if (setsAlias) m_alias = alias.toString();
  if (setsPassword) m_lanPassword = password.toString();
  return success(QJsonObject());
}

// Lengths are in UTF-16 units, so an emoji outside the basic plane counts as two: one alone is too
// short, two pass. Blanks inside are allowed, but a tab there is refused as a control character.
bool DemoApps::lanNameAccepted(const QJsonValue &value) {
  if (!value.isString()) return false;
  const QString name = value.toString();
  // UTF-16 units, as the client counts them; no blanks at either end and no
  // control characters.
  if (name.size() < 3 || name.size() > 16 || name.trimmed() != name) return false;
  return std::none_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool DemoApps::lanPasswordAccepted(const QJsonValue &value) {
  if (!value.isString()) return false;
  const QString password = value.toString();
  if (password.size() < 6 || password.size() > 20) return false;
  // Explicit ASCII ranges keep out accented letters and full-width digits, which QChar's own
  // letter and digit tests would accept. "abc_12" passes; "abc-12" doesn't.
  return std::all_of(password.begin(), password.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
  });
}

void DemoApps::routes(httplib::Server &server) {
  // Uses the same constant as the "url" answer, so the address handed out and the page served stay
  // in step.
  server.Get(kEtmPage.toStdString(), [](const httplib::Request &, httplib::Response &res) {
    res.set_content(
        "<html><head><meta charset=\"utf-8\"><title>迅雷下载</title></head>"
        "<body><h1>迅雷下载</h1></body></html>",
        "text/html; charset=utf-8");
  });
}

}  // namespace demo
