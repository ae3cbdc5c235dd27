#pragma once
// What the device pages of the settings area need from outside, as narrow
// interfaces:
//
// IDeviceSystem     the device's requests of these pages: its run state and
//                   disks, the RAID mirror, power and sleep, the device
//                   users' transfers, firmware checks, installs and the
//                   automatic upgrade, and clearing or deleting users;
// IDeviceAccount    the account server's: the device's product record, the
//                   client upgrade check, the operation log, unbinding the
//                   device and removing a user;
// IUpgradeEvents    the device's event stream, as one listener slot;
// DeviceModelFacts  what the pages choose per device model.
//
// NetworkDeviceSettings.h adapts them to the landed managers; tests use the
// recording fakes of tests/fakes/FakeDeviceSettingsPorts.h.
//
// Threading: everything is called on the GUI thread, and every completion
// and every event handler runs there exactly once, normally after the call
// returned. A completion may arrive after its caller is gone: callers guard
// their own callbacks.

#include "network/Manager/events/MessagePushInfo.h"
#include "network/Manager/system/NetworkSystemManager.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class IAccountExits;
class IClientCache;
class IDialogs;
class IScheduler;
class ISessionFacts;
class ISettingsStore;
class IToasts;

// The model's choices of rows, names and default texts.
struct DeviceModelFacts {
  bool singleDisk = false;     // a one-disk model (the N6 family)
  bool fiveBays = false;       // five bays (the P7 family)
  bool leftRightBays = false;  // two bays named from the left (M4, M4 Pro)
  bool intelCpu = false;       // the x86 boards (P7, M4 Pro)
  QString productImage;        // the device's picture ("icon_device" when unknown)
  bool operator==(const DeviceModelFacts &) const = default;
};

class IDeviceSystem {
 public:
  // (the reply's data or nothing, the text); the text is the manager's own.
  using DataDone = std::function<void(std::optional<QJsonValue> data, const QString &text)>;
  // (the whole reply or nothing, the text).
  using ReplyDone = std::function<void(std::optional<QJsonObject> reply, const QString &text)>;

  virtual ~IDeviceSystem() = default;

  // "stat": uptime, CPU, memory, network speeds and fan (the whole reply).
  virtual void systemState(ReplyDone done) = 0;
  // "hdsmart": the disks by slot ("hds" in the data).
  virtual void smartInfo(DataDone done) = 0;
  // Whether the RAID mirror is being rebuilt; false when it cannot be read.
  virtual void raidRebuilding(std::function<void(bool rebuilding)> done) = 0;
  // Restart or shutdown.
  virtual void power(DevicePower command, ReplyDone done) = 0;
  // Whether the device's users have transfers running ("exist" in the data),
  // asked at the session's device.
  virtual void transfersRunning(DataDone done) = 0;
  // Puts the session's device to sleep now.
  virtual void sleep(DataDone done) = 0;
  // Whether a newer firmware exists ("needup", "version").
  virtual void upgradeCheck(DataDone done) = 0;
  // Downloads and installs a firmware (a null address: the device's own).
  virtual void install(const QString &url, ReplyDone done) = 0;
  // The automatic upgrade switch: "state", "on" or "off".
  virtual void autoUpgrade(const QString &cmd, DataDone done) = 0;
  // Clears every user of the device (before it is unbound).
  virtual void clearUsers(ReplyDone done) = 0;
  // Deletes one user of the device (and its private space).
  virtual void deleteUser(const QString &uid, ReplyDone done) = 0;
  // The model facts of the session's device.
  virtual DeviceModelFacts modelFacts() const = 0;
};

class IDeviceAccount {
 public:
  using DataDone = std::function<void(std::optional<QJsonValue> data, const QString &text)>;

  virtual ~IDeviceAccount() = default;

  // The account server's records of the device (a list; the first one's
  // "prod_display_name" and "product_name").
  virtual void deviceRecords(const QString &token, const QString &sn, DataDone done) = 0;
  // The newest client ("verno", "ver", "size", "update_at", "log").
  virtual void clientUpgrade(DataDone done) = 0;
  // Logs a device operation; its answer is not used.
  virtual void logOperation(const QString &token, const QString &action, const QString &sourceVersion,
                            const QString &targetVersion) = 0;
  // Unbinds the device from the account.
  virtual void unbind(const QString &sn, const QString &token, DataDone done) = 0;
  // Removes a user from the device's members.
  virtual void removeUser(const QString &token, const QString &sn, const QString &uid, DataDone done) = 0;
};

// The device's event stream has one listener; a new listener replaces the
// one before. Events reach the handler on the GUI thread, in order; runs of
// progress events that the GUI thread has not reached yet are folded into
// the newest one, so a flood keeps memory bounded.
class IUpgradeEvents {
 public:
  virtual ~IUpgradeEvents() = default;
  // Makes the owner the listener; handler runs until the owner is destroyed,
  // stops listening, or another owner listens.
  virtual void listen(QObject *owner, std::function<void(const MessagePushInfo &)> handler) = 0;
  // The owner stops listening (nothing when another owner listens).
  virtual void stopListening(QObject *owner) = 0;
  virtual bool isListening(QObject *owner) const = 0;
};

// What the device manager page, its power commands and the unbind pop-up are
// built with; every pointer is required and outlives them.
struct DeviceManagerServices {
  ISessionFacts *session = nullptr;
  IDeviceSystem *device = nullptr;
  IDeviceAccount *account = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  IAccountExits *exits = nullptr;
  // The local transfer records and temporary folders an unbind removes.
  IClientCache *cache = nullptr;
};

// What the version page and the upgrade window are built with; every pointer
// is required and outlives them.
struct VersionServices {
  ISessionFacts *session = nullptr;
  ISettingsStore *settings = nullptr;
  IDeviceSystem *device = nullptr;
  IDeviceAccount *account = nullptr;
  IUpgradeEvents *events = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  IAccountExits *exits = nullptr;
  // The client's own version ("2.1.3").
  QString clientVersion;
};
