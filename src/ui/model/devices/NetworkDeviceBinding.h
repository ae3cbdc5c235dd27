#pragma once
// IDeviceBinding over the landed account-server client: the bind-information
// and bind requests. A thin adapter: every request and text is the client's
// own.

#include "ui/model/devices/DeviceListPorts.h"

class NetworkDeviceBinding : public IDeviceBinding {
 public:
  void isBound(const QString &token, const QString &sn, std::function<void(bool bound)> done) override;
  void bind(const QString &sn, const QString &mac, const QString &token,
            std::function<void(const QString &message)> done) override;
};
