#pragma once
// The device side of local-mode sign-in over the device managers: a new
// NetworkLogin and NetworkSystemManager per request, the shared protocol
// manager for the feature table. Every completion runs once on the GUI
// thread.

#include "ui/model/local/LocalModePorts.h"

class NetworkLocalDeviceService : public ILocalDeviceService {
 public:
  void login(const QString &url, const QString &userName, const QString &password, DataDone done) override;
  void sleepStatus(const QString &url, DataDone done) override;
  void systemInfo(const QString &url, DataDone done) override;
  void deviceInfo(const QString &url, DataDone done) override;
  // A failed query completes with (nothing, nothing): the sign-in goes on.
  void networkInfo(const QString &url, DataDone done) override;
  void wake(const QString &url, DataDone done) override;
  void probeAwake(const QString &url, DataDone done) override;
};
