#pragma once
// The demo device's sign-in, sessions and system facts: local-mode login and
// session renewal ("/drvapi/v1/auth"), the account-token login and user
// queries ("/drvapi/user"), the feature table, version and serial number
// ("/drvapi/v1/sys", "/drvapi/sys"), the wired network, the user's folder
// rights, and disk status from the root folder's file system. (The sleep
// state and schedule are DemoEnergy's.)
//
// The model it reports is its own ("DEMO-1") unless the option "model"
// names another: "P7", "M4Pro", "M4", "M3" or "N6" for that family, or any
// model code. Its firmware number is 5020800 unless the option "verno"
// gives another (for instance 5010600, before the device ran Baidu tasks).
//
// Sessions: a login makes an access token, which is the session, and a
// refresh token ("refresh_session" renews once with it). A session ends
// sessionLifetime after its last use; a request with a missing, unknown or
// ended session gets -40001. The account-token login ("access") takes a
// token this device handed out, or the one of the account it is bound to:
// the option "account_token", or the first line of the file the option
// "account_token_file" names (the token the fake account server of
// tools/account-server hands out; neither: no account is bound).
//
// Threading: every function may be called from any thread (one lock).

#include "DemoDevice.h"
#include "DemoReply.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

#include <mutex>
#include <optional>

namespace demo {

class DemoSystemApi {
 public:
  // extraFeatures: the operation families' entries of the feature table.
  DemoSystemApi(const DemoConfig &config, QString rootPath, std::function<QJsonArray()> extraFeatures = {});

  // Whether (path, method) answers without a session: the login, the probes
  // a client makes before it signs in, and the sleep state.
  static bool isOpen(const QString &path, const QString &method);
  // Whether token names a live session; a live one is kept alive.
  bool checkSession(const QString &token);

  // The reply of a system request, or nothing when (path, method) is not one.
  std::optional<QJsonObject> call(const QString &path, const QString &method, const QJsonObject &params);
  // Ends every session (the device restarts, shuts down or sleeps).
  void endSessions();

  // The device's serial number, names, model and version.
  static QJsonObject deviceFacts(const DemoConfig &config);
  // The disk status ("dev", "vfs") of the file system holding rootPath.
  static QJsonObject diskStatus(const QString &rootPath);

 private:
  struct Session {
    qint64 lastUse = 0;
  };
  QJsonObject login(const QJsonObject &params);
  QJsonObject renew(const QString &token, bool byRefreshToken);
  QJsonObject newSession();  // the login's data; the lock is held

  DemoConfig m_config;
  QString m_rootPath;
  std::function<QJsonArray()> m_extraFeatures;
  mutable std::mutex m_mutex;  // guards the token tables
  QHash<QString, Session> m_sessions;
  QHash<QString, bool> m_accessTokens;  // live access tokens (account-token login)
  QHash<QString, bool> m_refreshTokens;
};

// A random token of 32 hexadecimal digits.
QString randomToken();

}  // namespace demo
