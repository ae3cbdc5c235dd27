#pragma once
// What local-mode sign-in needs of the device and of the shell, as ports:
// NetworkLocalDeviceService is the real device side, the shell's
// ShellLocalModeHost the real host, StoredLocalModeMemory the real memory of
// the last sign-in; tests give recording fakes.

#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

class ILocalDeviceService {
 public:
  // (reply data or nothing, message text or nothing); called once, on the GUI thread.
  using DataDone = std::function<void(std::optional<QJsonValue> data, std::optional<QString> text)>;

  virtual ~ILocalDeviceService() = default;
  // The LAN login with the device's own user name and password.
  virtual void login(const QString &url, const QString &userName, const QString &password, DataDone done) = 0;
  // The sleep state ("status" of the standby API).
  virtual void sleepStatus(const QString &url, DataDone done) = 0;
  // The feature table of the shared protocol manager (or the version probe).
  virtual void systemInfo(const QString &url, DataDone done) = 0;
  // The device's identity: serial, MAC, name, product, version, model, verno.
  virtual void deviceInfo(const QString &url, DataDone done) = 0;
  // The wired network information (MAC, IP and IPv6 addresses).
  virtual void networkInfo(const QString &url, DataDone done) = 0;
  // Asks a sleeping device to wake ("wake" of the standby API).
  virtual void wake(const QString &url, DataDone done) = 0;
  // Whether a waking device answers yet: the feature table, asked of a new
  // shared protocol manager (so it also replaces the old device's table).
  virtual void probeAwake(const QString &url, DataDone done) = 0;
};

class ILocalSessionHost {
 public:
  virtual ~ILocalSessionHost() = default;
  // Starts the device session: the manager facade, its transfer queues and
  // the device's event stream.
  virtual void startDeviceSession() = 0;
  // Closes every registered window of a device session.
  virtual void closeAllOtherWindows() = 0;
  // Refreshes the user's folder rights, then runs done (GUI thread).
  virtual void refreshPermissions(std::function<void()> done) = 0;
  // Opens the home window in front.
  virtual void openHomeWindow() = 0;
};

// The sign-in sheet's memory of the last local sign-in that worked: its
// address and user name, kept across sign-outs (a sign-out ends automatic
// sign-in and deletes the keychain items, not these). Never a password.
class ILocalModeMemory {
 public:
  virtual ~ILocalModeMemory() = default;
  virtual QString lastAddress() const = 0;
  virtual QString lastUserName() const = 0;
  virtual void remember(const QString &address, const QString &userName) = 0;
};
