#pragma once
// The demo device's apps and tools: the device apps' states as the
// device-app check reads them, the Xunlei app, local mode and the LAN access
// account. Its feature table announces "offline_download" (2) and "app_etm"
// (17); the energy family announces "auto_standby" (4) and serves the
// automatic sleep, so the client checks an app before each tool.
//
//   "/drvapi/app"           "stat" {"pack"}    data {"stat": "on" | "off"}
//                           "on" / "off" {"pack"}   starts or stops the app
//   "/drvapi/v1/app/etm"    "auth"  data {"auth": 1 (0 with etm_auth=0)}
//                           "url"   data {"url": the device's own page
//                           "/etm/index.html" with a query}
//   "/drvapi/v1/user"       "native" {"cmd": "info" | "open" | "close"}
//                           info: data {"state": 0 | 1, "loginame"}; local
//                           mode starts on, as the device takes local-mode
//                           sign-ins (a switch only changes what info says)
//   "/drvapi/user"          "samba" without "alisname" and "password":
//                           data {"username", "alisname"} (the LAN account);
//                           with either: the alias (3 to 16 UTF-16 units,
//                           no blanks at the ends, no control characters)
//                           and the password (6 to 20 letters, digits or
//                           underscores) change, both checked first; a bad
//                           one is -40002 with the rule's text and changes
//                           nothing. The password stays in memory only:
//                           never answered, written or logged
//   GET "/etm/index.html"   a small page standing for the Xunlei app
//
// Options: "apps_stopped=download,owapp" starts those apps stopped (as the
// energy family's own app states); "etm_auth=0"
// refuses Xunlei; "native_refuse=on" refuses every local-mode switch with
// -40003. State lives in memory.
//
// Threading: call() runs under the device's handler lock; the page route
// needs no state.

#include "DemoFamily.h"

#include <QSet>

namespace demo {

class DemoApps : public DemoFamily {
 public:
  static inline const QString kLanUser = QStringLiteral("admin");
  static inline const QString kEtmPage = QStringLiteral("/etm/index.html");
  static inline const QString kLanNameRule = QStringLiteral("用户名须为3到16个字符");
  static inline const QString kLanPasswordRule = QStringLiteral("密码须为6到20位字母、数字或下划线");

  explicit DemoApps(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  QJsonArray features() const override;
  void routes(httplib::Server &server) override;

 private:
  std::optional<QJsonObject> app(const QString &method, const QJsonObject &params);
  QJsonObject native(const QJsonObject &params);
  QJsonObject samba(const QJsonObject &params);
  static bool lanNameAccepted(const QJsonValue &value);
  static bool lanPasswordAccepted(const QJsonValue &value);

  const DemoContext &m_context;
  QSet<QString> m_stopped;
  bool m_native = true;
  QString m_alias;  // none until one is set: the user name shows
  QString m_lanPassword;
};

}  // namespace demo
