#include "ui/model/devices/NetworkDeviceBinding.h"

#include "network/server/DRVNetworkServerManager.h"

void NetworkDeviceBinding::isBound(const QString &token, const QString &sn,
                                   std::function<void(bool bound)> done) {
  // The client hands data only for a device that is bound; not bound and a
  // failed request both hand nothing.
  DRVNetworkServerManager::doFetcherDeviceBindInfoToCenterWithToken(
      token, sn, [done = std::move(done)](const QJsonValue &data, const QString &) {
        done(!data.isUndefined() && !data.isNull());
      });
}

void NetworkDeviceBinding::bind(const QString &sn, const QString &mac, const QString &token,
                                std::function<void(const QString &message)> done) {
  DRVNetworkServerManager::doBindDeviceToCenterWithSn(
      sn, mac, token,
      [done = std::move(done)](const QJsonValue &, const QString &message) { done(message); });
}
