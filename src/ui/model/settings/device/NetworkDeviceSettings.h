#pragma once
// The device pages' ports over the landed managers: the system manager of
// the session (none before a device sign-in: every request answers nothing
// with "请求异常"), the account-server client, the device's event stream
// and the model predicates of the session record. Thin adapters: every
// request and text is the manager's own.
//
// Threading: GUI thread; the event stream's listener hops to it.

#include "ui/model/settings/device/DeviceSettingsPorts.h"

#include <memory>

class DRVMessagePushDelegate;

class NetworkDeviceSystem : public IDeviceSystem {
 public:
  explicit NetworkDeviceSystem(std::shared_ptr<NetworkSystemManager> system) : m_system(std::move(system)) {}

  void systemState(ReplyDone done) override;
  void smartInfo(DataDone done) override;
  void raidRebuilding(std::function<void(bool rebuilding)> done) override;
  void power(DevicePower command, ReplyDone done) override;
  void transfersRunning(DataDone done) override;
  void sleep(DataDone done) override;
  void upgradeCheck(DataDone done) override;
  void install(const QString &url, ReplyDone done) override;
  void autoUpgrade(const QString &cmd, DataDone done) override;
  void clearUsers(ReplyDone done) override;
  void deleteUser(const QString &uid, ReplyDone done) override;
  DeviceModelFacts modelFacts() const override;

 private:
  std::shared_ptr<NetworkSystemManager> m_system;
};

class NetworkDeviceAccount : public IDeviceAccount {
 public:
  void deviceRecords(const QString &token, const QString &sn, DataDone done) override;
  void clientUpgrade(DataDone done) override;
  void logOperation(const QString &token, const QString &action, const QString &sourceVersion,
                    const QString &targetVersion) override;
  void unbind(const QString &sn, const QString &token, DataDone done) override;
  void removeUser(const QString &token, const QString &sn, const QString &uid, DataDone done) override;
};

// The listener slot of the current event stream (DRVMessagePushManager):
// events of channel "sys" and action "upgrade" are queued to the GUI thread,
// a run of progress events of one stage folded into its newest, and at most
// kMaxPending wait at once (the oldest progress events give way first).
class NetworkUpgradeEvents : public IUpgradeEvents {
 public:
  static constexpr int kMaxPending = 64;

  NetworkUpgradeEvents();
  ~NetworkUpgradeEvents() override;

  void listen(QObject *owner, std::function<void(const MessagePushInfo &)> handler) override;
  void stopListening(QObject *owner) override;
  bool isListening(QObject *owner) const override;

  // The stream's listener that listen installed (tests feed it events).
  std::shared_ptr<DRVMessagePushDelegate> forwarder() const;

 private:
  class Forwarder;
  std::shared_ptr<Forwarder> m_current;
};
