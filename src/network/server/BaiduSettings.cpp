/*
 * Resolves the Baidu hosts and application values, each from its setting with a built-in default.
 * Callers pass the answer of usesSecondApp to appKey and clientSecret to pick one application's
 * values. That answer comes from an installed source if there is one, else from the device feature
 * table. The source is the only state kept here, and a mutex guards it.
 */
#include "network/server/BaiduSettings.h"

#include "common/DRVUserDefault.h"
#include "network/Manager/connection/DRVProtocolManager.h"

#include <mutex>

namespace BaiduSettings {
namespace {

// Deployment defaults. The host names are Baidu's public endpoints; the
// application values have the form Baidu issues and are replaced by each
// deployment's own through the settings above.
const QString kDefaultOAuthHost = QStringLiteral("openapi.baidu.com");
const QString kDefaultPanHost = QStringLiteral("pan.baidu.com");
const QString kDefaultAppKey = QStringLiteral("FmvBaiduAppKey0000000001");                  // 24
const QString kDefaultClientSecret = QStringLiteral("FmvBaiduClientSecret000000000001");    // 32
const QString kDefaultSecondAppKey = QStringLiteral("FmvBaiduAppKey000000000000000002");    // 32
const QString kDefaultSecondSecret = QStringLiteral("FmvBaiduClientSecret000000000002");    // 32
const QString kDefaultSignCredential = QStringLiteral("FmvBaiduSignCredential0000000001");  // 32
const QString kDefaultSecondAppId = QStringLiteral("10000002");                             // 8

// The device feature "app_baidu".
constexpr int kAppBaiduFeature = 50;

// Guards g_secondAppSource; hold it for each read or write of that function object.
std::mutex g_mutex;
std::function<bool()> g_secondAppSource;

QString setting(const QString &key, const QString &fallback) {
  return DRVUserDefault::textSetting(key, fallback);
}

}  // namespace

QString oauthBase() {
  return QStringLiteral("https://") + setting(kOAuthHostKey, kDefaultOAuthHost);
}

QString panBase() {
  return QStringLiteral("https://") + setting(kPanHostKey, kDefaultPanHost);
}

QString appKey(bool secondApp) {
  return secondApp ? setting(kSecondAppKeyKey, kDefaultSecondAppKey) : setting(kAppKeyKey, kDefaultAppKey);
}

QString clientSecret(bool secondApp) {
  return secondApp ? setting(kSecondClientSecretKey, kDefaultSecondSecret)
                   : setting(kClientSecretKey, kDefaultClientSecret);
}

QString secondAppId() {
  return setting(kSecondAppIdKey, kDefaultSecondAppId);
}

QString signCredential() {
  return setting(kSignCredentialKey, kDefaultSignCredential);
}

bool usesSecondApp() {
  std::function<bool()> source;
  {
    // Copies the source under the lock and calls it after release. Calling it while locked would
    // deadlock if it called setSecondAppSource, as std::mutex is not recursive.
    std::lock_guard lock(g_mutex);
    source = g_secondAppSource;
  }
  if (source) return source();
  // Only the presence of an entry for the feature counts; the value it holds is not looked at.
  return DRVProtocolManager::getProtocolManagerHandler()->systemFeatureConfig(kAppBaiduFeature).has_value();
}

void setSecondAppSource(std::function<bool()> source) {
  std::lock_guard lock(g_mutex);
  g_secondAppSource = std::move(source);
}

}  // namespace BaiduSettings
