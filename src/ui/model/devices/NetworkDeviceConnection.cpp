/*
 * Translates the device client's callbacks into the shapes the connection roads expect: a missing
 * text becomes "", and details the port has no place for are dropped. Most methods are one request
 * with one answer. tokenLogin() chains two requests, and diskGroups() may decline to ask at all.
 */
#include "ui/model/devices/NetworkDeviceConnection.h"

#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "ui/model/devices/DeviceSessionSave.h"

void NetworkDeviceConnection::probe(const QString &url, DataDone done) {
  DRVProtocolManager::createProtocolManager()->getSystemInfoWithURL(
      url, [done = std::move(done)](std::optional<QJsonValue> value, QString text) {
        done(std::move(value), std::move(text));
      });
}

void NetworkDeviceConnection::testProtocol(const QString &url, int timeoutSeconds,
                                           std::function<void(bool ok)> done) {
  DRVProtocolManager::getProtocolManagerHandler()->startAsyncTestProtocolWithURL(
      url, timeoutSeconds, [done = std::move(done)](DRVProtocolManager::Ptr manager, const QString &) {
        // Only the presence of a manager counts as success; the accompanying text is not passed
        // on.
        done(manager != nullptr);
      });
}

void NetworkDeviceConnection::standby(const QString &operation, const QString &url, DataDone done) {
  NetworkSystemManager().doSleepOpt(
      operation, url, [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        done(std::move(data), text.value_or(QString()));
      });
}

// Two requests in a row: the login, then the device's facts. The caller hears once, after the
// second, or straight after a refused login with a null record and its text. The outer callback is
// mutable because it moves done into the inner one.
void NetworkDeviceConnection::tokenLogin(const QString &accessToken, const QString &url, LoginDone done) {
  NetworkLogin().doLoginWithToken(
      accessToken, url,
      [url, done = std::move(done)](std::shared_ptr<UserInfo> record, std::optional<QString> text) mutable {
        if (!record) {
          done(nullptr, text.value_or(QString()));
          return;
        }
        // The session's firmware version comes from the device, as a local
        // sign-in takes it (版本升级 names it); a device that does not say
        // leaves it empty and the login stands. Asked without a session: the
        // record in memory may still carry the previous one of this address.
        NetworkLogin().doGetDevInfoAgainWithUrl(
            url, [record, text, done = std::move(done)](std::optional<QJsonValue> facts,
                                                        std::optional<QString>, bool) {
              // Written into the login result before it is handed over, so applyLoginFirmware()
              // later finds the version there. Missing or unusable facts change nothing, and the
              // login still counts as successful.
              if (facts && facts->isObject()) DeviceSessionSave::applyFirmware(*record, facts->toObject());
              done(record, text.value_or(QString()));
            });
      });
}

void NetworkDeviceConnection::networkInfo(const QString &url,
                                          std::function<void(std::optional<QJsonObject> data)> done) {
  NetworkLogin().doGetMacWithUrl(
      url, [done = std::move(done)](std::optional<QJsonValue> data, std::optional<TransportError>) {
        // A transport error and an answer that is not an object look alike to the caller: no data.
        done(data && data->isObject() ? std::optional<QJsonObject>(data->toObject()) : std::nullopt);
      });
}

// False means that there is no facade or system manager: no request went out and done is never
// called, so the caller must carry on by itself. True means the request was made and its reply
// goes to done.
bool NetworkDeviceConnection::diskGroups(
    std::function<void(std::optional<QJsonObject> reply, QString text)> done) {
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  const auto system = facade ? facade->systemManagerHandler() : nullptr;
  if (!system) return false;
  system->doHdGroupInfoWithCompletion(
      [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
        done(std::move(reply), text.value_or(QString()));
      });
  return true;
}
