/*
 * Answers the device-list port from the global session record and the account server. Each reply
 * is checked for its JSON kind before it goes on, so callers see either a value of the right kind
 * or nothing.
 */
#include "ui/model/devices/NetworkDeviceListAccount.h"

#include "common/DRVGlobalInfo.h"
#include "common/LateRenewal.h"
#include "common/UserInfo.h"
#include "network/server/DRVNetworkServerManager.h"

// The record is read anew at each call; no session and a session without a token both give "".
QString NetworkDeviceListAccount::accessToken() const {
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  return user ? user->access_token().value_or(QString()) : QString();
}

void NetworkDeviceListAccount::deviceList(
    const QString &token, std::function<void(std::optional<QJsonArray> list, const QString &message)> done) {
  DRVNetworkServerManager::doFetcherDeviceListToCenterWithToken(
      token, [done = std::move(done)](const QJsonValue &data, const QString &message) {
        // An empty array is still a list, so an account without devices is not taken for a
        // failure.
        done(data.isArray() ? std::optional<QJsonArray>(data.toArray()) : std::nullopt, message);
      });
}

void NetworkDeviceListAccount::tunnelStatus(const QStringList &sids, const QString &token,
                                            std::function<void(std::optional<QJsonArray> states)> done) {
  DRVNetworkServerManager::doGetPPTUNStatusWithSid(
      sids, token, [done = std::move(done)](const QJsonValue &data, const QString &) {
        // The reply's text is dropped here: callers learn only that no states came.
        done(data.isArray() ? std::optional<QJsonArray>(data.toArray()) : std::nullopt);
      });
}

void NetworkDeviceListAccount::refreshToken(const QString &refreshToken,
                                            std::function<void(std::optional<QJsonObject> data)> done) {
  // A server that renews late has replaced the refresh token: its answer is
  // waited for as long as the token keeper waits for its own.
  DRVNetworkServerManager::doRefreshTokenToCenterWithRefreshToken(
      refreshToken, LateRenewal::kAnswerWindow,
      [done = std::move(done)](const QJsonValue &data, const QString &) {
        // Only the kind is checked; whether the object holds both tokens is left to the caller.
        done(data.isObject() ? std::optional<QJsonObject>(data.toObject()) : std::nullopt);
      });
}
