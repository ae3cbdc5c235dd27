#pragma once
// The home screen's ports over the landed session core, device managers and
// account-server client. Thin adapters: every request and text is the
// manager's own.
//
// The device requests go to the shared manager facade's system manager
// (none without a facade: they answer nothing) and the shared feature table;
// the transfer counts read the facade's normal queues.

#include "ui/model/home/AccountMenu.h"
#include "ui/model/home/DeviceAppCheck.h"
#include "ui/model/home/HomePorts.h"

#include <QPointer>

class NetworkHomeDevice : public IHomeDevice {
 public:
  void systemInfo(std::function<void(std::optional<QJsonValue> firmware)> done) override;
  void refreshPermissions(std::function<void(HomePermissions)> done) override;
  void totalSpace(std::function<void(std::optional<QList<SpaceInfo>>)> done) override;
  void upgradeCheck(std::function<void(std::optional<QJsonValue> data)> done) override;
  void groupSpaces(std::function<void(std::optional<QJsonValue> data)> done) override;
  void diskGroup(std::function<void(std::optional<QJsonObject> reply)> done) override;
  // Through the check given (none: the tool opens at once).
  void appCheck(const QString &code, std::function<void()> proceed) override;
  void setAppCheck(DeviceAppCheck *check) { m_appCheck = check; }

 private:
  QPointer<DeviceAppCheck> m_appCheck;
};

// The device-app check's requests over the system manager of the shared
// facade (none: nothing can be read, so the tool opens), the device model
// and the feature table.
class NetworkDeviceAppService : public IDeviceAppService {
 public:
  // The device feature "auto_standby".
  static constexpr int kAutoStandbyFeature = 4;

  bool managesApps() const override;
  bool isAdmin() const override;
  void appState(const QString &code, DataDone done) override;
  void autoSleepState(DataDone done) override;
  void autoSleepOff(DataDone done) override;
  void startApp(const QString &code, std::function<void()> done) override;
};

class NetworkHomeAccount : public IHomeAccount {
 public:
  void reportInstallation() override;
  void deviceRecords(const QString &token, const QString &sn,
                     std::function<void(std::optional<QJsonArray> records)> done) override;
  void userInfo(std::function<void(std::optional<QJsonObject> user)> done) override;
};

class NetworkHomeTransfers : public IHomeTransfers {
 public:
  qint64 uploadTaskCount() const override;
  qint64 downloadTaskCount() const override;
};

// Leaving the device or the sign-in over the window registry, the shared
// facade's queues and the session flags; the cookies and the sign-in window
// go through the hooks given (the composition root's).
class ShellAccountExits : public IAccountExits {
 public:
  struct Hooks {
    std::function<void(const QUrl &)> openUrl;
    std::function<void()> deleteCookies;
    std::function<void()> showSignInWindow;
    std::function<void()> endSession;
  };
  ShellAccountExits(WindowRegistry *windows, Hooks hooks) : m_windows(windows), m_hooks(std::move(hooks)) {}

  void openUrl(const QUrl &url) override;
  void closeSessionWindows() override;
  void clearTransferQueues() override;
  void resetDeviceCount() override;
  void showDeviceList() override;
  void deleteCookies() override;
  void clearSignIn() override;
  void showSignInWindow() override;
  void endSession() override;

 private:
  WindowRegistry *m_windows;
  Hooks m_hooks;
};
