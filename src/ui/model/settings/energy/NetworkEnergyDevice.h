#pragma once
// The energy page's device port over the session's system manager (none
// before a device sign-in: every request answers at once with "请求异常")
// and the model predicates of the session record. Thin forwards: every
// request and text is the manager's own.
//
// The timed-sleep requests carry the account's access token to the device,
// as the device requires; the manager's logging masks it.
//
// Threading: GUI thread.

#include "ui/model/settings/energy/EnergyPorts.h"

#include <memory>

class NetworkSystemManager;

class NetworkEnergyDevice : public IEnergyDevice {
 public:
  explicit NetworkEnergyDevice(std::shared_ptr<NetworkSystemManager> system) : m_system(std::move(system)) {}

  bool hasTimedPower() const override;
  void clockState(Done done) override;
  void clockSchedule(Done done) override;
  void setClockSchedule(const QString &timeOn, const QString &timeOff, qint32 week, Done done) override;
  void clockApp(const QString &method, Done done) override;
  void sleepStatus(Done done) override;
  void setSleep(const QString &start, const QString &end, const QList<int> &repeat, Done done) override;
  void unsetSleep(Done done) override;
  void autoSleep(const QString &cmd, qint32 interval, Done done) override;

 private:
  std::shared_ptr<NetworkSystemManager> m_system;
};
