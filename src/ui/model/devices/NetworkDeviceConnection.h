#pragma once
// IDeviceConnection over the landed device client: the protocol manager's
// probes, the system manager's standby API and disk groups (through the
// current facade), and NetworkLogin's token login and wired interface. A thin
// adapter: every request and text is the client's own.

#include "ui/model/devices/ConnectionPorts.h"

class NetworkDeviceConnection : public IDeviceConnection {
 public:
  void probe(const QString &url, DataDone done) override;
  void testProtocol(const QString &url, int timeoutSeconds, std::function<void(bool ok)> done) override;
  void standby(const QString &operation, const QString &url, DataDone done) override;
  void tokenLogin(const QString &accessToken, const QString &url, LoginDone done) override;
  void networkInfo(const QString &url, std::function<void(std::optional<QJsonObject> data)> done) override;
  bool diskGroups(std::function<void(std::optional<QJsonObject> reply, QString text)> done) override;
};
