/*
 * Forwards the sign-in requests to the device managers and brings their differing completions into
 * the one DataDone form. The NetworkLogin and NetworkSystemManager objects are temporaries that
 * are gone when the method returns, so the reply can reach the caller only through the completion
 * moved into the request. systemInfo and probeAwake ask the same question, the first of the
 * current shared protocol manager, the second of a newly created one.
 */
#include "ui/model/local/NetworkLocalDeviceService.h"

#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/system/NetworkSystemManager.h"

void NetworkLocalDeviceService::login(const QString &url, const QString &userName, const QString &password,
                                      DataDone done) {
  NetworkLogin().doNativeLoginWithUrl(url, userName, password, std::move(done));
}

void NetworkLocalDeviceService::sleepStatus(const QString &url, DataDone done) {
  NetworkSystemManager().doSleepOpt(QStringLiteral("status"), url, std::move(done));
}

void NetworkLocalDeviceService::systemInfo(const QString &url, DataDone done) {
  DRVProtocolManager::getProtocolManagerHandler()->getSystemInfoWithURL(
      url, [done = std::move(done)](std::optional<QJsonValue> value, QString text) {
        // The text arrives as a plain QString, so the optional passed on holds a value even when
        // the text is empty.
        done(std::move(value), std::move(text));
      });
}

void NetworkLocalDeviceService::deviceInfo(const QString &url, DataDone done) {
  NetworkLogin().doGetDevInfoWithUrl(url, std::move(done));
}

void NetworkLocalDeviceService::networkInfo(const QString &url, DataDone done) {
  NetworkLogin().doGetMacWithUrl(
      url, [done = std::move(done)](std::optional<QJsonValue> data, std::optional<TransportError>) {
        // The transport error is dropped here; the caller sees only whether data came.
        done(std::move(data), std::nullopt);
      });
}

void NetworkLocalDeviceService::wake(const QString &url, DataDone done) {
  NetworkSystemManager().doSleepOpt(QStringLiteral("wake"), url, std::move(done));
}

void NetworkLocalDeviceService::probeAwake(const QString &url, DataDone done) {
  DRVProtocolManager::createProtocolManager()->getSystemInfoWithURL(
      url, [done = std::move(done)](std::optional<QJsonValue> value, QString text) {
        done(std::move(value), std::move(text));
      });
}
