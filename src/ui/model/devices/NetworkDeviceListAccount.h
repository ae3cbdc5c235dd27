#pragma once
// IDeviceListAccount over the landed account-server client and the current
// session record. A thin adapter: every request and text is the client's own.
// A reply whose data is not a list counts as a failure with the reply's text.

#include "ui/model/devices/DeviceListPorts.h"

class NetworkDeviceListAccount : public IDeviceListAccount {
 public:
  QString accessToken() const override;
  void deviceList(const QString &token,
                  std::function<void(std::optional<QJsonArray> list, const QString &message)> done) override;
  void tunnelStatus(const QStringList &sids, const QString &token,
                    std::function<void(std::optional<QJsonArray> states)> done) override;
  void refreshToken(const QString &refreshToken,
                    std::function<void(std::optional<QJsonObject> data)> done) override;
};
