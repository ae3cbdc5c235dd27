#pragma once
// The wired network pages' device port over the session's system manager
// (none before a device sign-in: every request answers at once with
// "请求异常") and the login client's interface summary. Thin forwards.
//
// Threading: GUI thread.

#include "ui/model/settings/network/NetworkSettingsPorts.h"

#include <memory>

class NetworkSystemManager;

class NetworkWireDevice : public IWireDevice {
 public:
  explicit NetworkWireDevice(std::shared_ptr<NetworkSystemManager> system) : m_system(std::move(system)) {}

  void interfaceOf(const QString &iface, Done done) override;
  void setWire(const QJsonObject &params, Done done) override;
  void summary(Done done) override;
  void configuration(Done done) override;

 private:
  std::shared_ptr<NetworkSystemManager> m_system;
};
