#pragma once
// Where the Baidu requests go and the Baidu application values they sign
// with. Every value is a client setting whose default is the deployment's
// value, so a deployment sets its own and tests point the hosts at fakes on
// 127.0.0.1. The client secrets and the signature credential are secrets:
// nothing here logs them, and they only ever leave the client inside the
// OAuth code exchange (where the log redaction masks "client_secret") or
// hashed into a request signature.
//
// Two Baidu applications exist: devices with the "app_baidu" feature (code 50
// of the device feature table) were registered with the second one.
//
// Thread-safe: every function reads the settings store afresh.

#include <QString>

#include <functional>

namespace BaiduSettings {

// Setting keys.
inline const QString kOAuthHostKey = QStringLiteral("BAIDU_OAUTH_HOST");
inline const QString kPanHostKey = QStringLiteral("BAIDU_PAN_HOST");
inline const QString kAppKeyKey = QStringLiteral("BAIDU_APP_KEY");
inline const QString kClientSecretKey = QStringLiteral("BAIDU_CLIENT_SECRET");
inline const QString kSecondAppKeyKey = QStringLiteral("BAIDU_APP_KEY_2");
inline const QString kSecondClientSecretKey = QStringLiteral("BAIDU_CLIENT_SECRET_2");
inline const QString kSignCredentialKey = QStringLiteral("BAIDU_SIGN_CREDENTIAL");
inline const QString kSecondAppIdKey = QStringLiteral("BAIDU_APP_ID_2");

// "https://" + the host (with ":port" when the setting has one). Baidu is
// always reached over verified HTTPS.
QString oauthBase();
QString panBase();

// The application key (the "client_id" the Baidu screens pass) and client
// secret of the first or the second application.
QString appKey(bool secondApp);
QString clientSecret(bool secondApp);
// The second application's id (8 digits), which its authorisation page asks
// for as "device_id".
QString secondAppId();
// The last piece of every request signature, with either application.
QString signCredential();

// Whether the current device carries feature 50, looked up afresh at every
// call: its answer picks the client secret.
bool usesSecondApp();
// Installs where usesSecondApp() looks; nullptr restores the device feature
// table of the current connection.
void setSecondAppSource(std::function<bool()> source);

}  // namespace BaiduSettings
