#pragma once
// The apps-mode ports over the landed device managers and session state:
// NetworkXunleiService over NetworkOthersManager, NetworkLocalModeService
// over NetworkSystemManager, NetworkDeviceModelFacts over the process's
// device model, and DeviceAppCheckGate over the home window's device-app
// check. Thin adapters: every request and text is the manager's own.

#include "ui/model/apps/AppsPorts.h"

#include <QPointer>

#include <memory>

class DeviceAppCheck;
class NetworkOthersManager;
class NetworkSystemManager;

class NetworkXunleiService : public IXunleiService {
 public:
  explicit NetworkXunleiService(std::shared_ptr<NetworkOthersManager> others) : m_others(std::move(others)) {}
  void allowed(AppsDataDone done) override;
  void pageAddress(AppsDataDone done) override;

 private:
  std::shared_ptr<NetworkOthersManager> m_others;
};

class NetworkLocalModeService : public ILocalModeService {
 public:
  explicit NetworkLocalModeService(std::shared_ptr<NetworkSystemManager> system)
      : m_system(std::move(system)) {}
  void lanAccount(std::function<void(std::optional<QJsonObject> reply)> done) override;
  void nativeMode(const QJsonObject &params, AppsDataDone done) override;

 private:
  std::shared_ptr<NetworkSystemManager> m_system;
};

class NetworkDeviceModelFacts : public IDeviceModelFacts {
 public:
  bool isN6() const override;
  bool isP7Family() const override;
  bool isM4Pro() const override;
};

// The one check of the home window (null: every tool opens at once).
class DeviceAppCheckGate : public IToolAppGate {
 public:
  explicit DeviceAppCheckGate(DeviceAppCheck *check);
  void check(const QString &code, std::function<void()> proceed) override;

 private:
  QPointer<DeviceAppCheck> m_check;
};
