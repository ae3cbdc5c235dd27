#pragma once
// What the home screen needs from outside, as narrow interfaces:
//
// ISessionFacts   the session record, the group dictionary, the device's
//                 feature table and the account server's address
//                 (SessionPorts.h, shared by every screen);
// IHomeDevice     the device requests of the home screen (system information,
//                 permissions, storage, firmware check, group spaces, disk
//                 group) and the device-app check before a tool;
// IHomeAccount    the account-server requests (installation report, device
//                 record, the user's nickname and avatar);
// IHomeTransfers  the task counts of the normal transfer queues;
// and the shell's IDialogs, IToasts, IScheduler, AppEvents and the window
// registry, plus the child-screen factory (HomeChildren.h).
//
// NetworkHomeServices.h adapts them to the landed managers; tests use fakes.
//
// Threading: everything is called on the main thread and every completion
// runs there exactly once, normally after the call returned. A completion
// may arrive after the model is gone: the model guards its own callbacks.

#include "common/UserInfo.h"
#include "network/Manager/system/Users.h"
#include "ui/model/session/SessionPorts.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class AppEvents;
class IAccountExits;
class ISafeBoxService;
class ISafeBoxSheets;
class ISafeBoxTransfers;
class IDialogs;
class IHomeChildFactory;
class IScheduler;
class IToasts;
class WindowRegistry;

// The user's rights on the device's spaces: 1 read and write, 0 read only,
// -1 none.
struct HomePermissions {
  qint64 publicPerm = 1;
  qint64 usbPerm = 1;
  qint64 privatePerm = 1;
  // The device did not tell the rights (no answer, a refused connection, a
  // time-out, a reply without them): the values are the ones known before.
  bool failed = false;
  // With failed: the values known before were read from the device earlier
  // in this session. Otherwise they are only what the sign-in assumed, and
  // say nothing about the user's rights.
  bool cached = false;
};

class IHomeDevice {
 public:
  virtual ~IHomeDevice() = default;
  // Asks the device for its system information (which also reloads the
  // feature table); the completion gets the firmware value or nothing.
  virtual void systemInfo(std::function<void(std::optional<QJsonValue> firmware)> done) = 0;
  // Refreshes the user's rights into the session record.
  virtual void refreshPermissions(std::function<void(HomePermissions)> done) = 0;
  // The device's storage spaces, or nothing.
  virtual void totalSpace(std::function<void(std::optional<QList<SpaceInfo>>)> done) = 0;
  // The firmware-upgrade check's "data", or nothing.
  virtual void upgradeCheck(std::function<void(std::optional<QJsonValue> data)> done) = 0;
  // The group spaces' list ("data" of "group_space"), or nothing.
  virtual void groupSpaces(std::function<void(std::optional<QJsonValue> data)> done) = 0;
  // The whole disk-group reply, or nothing.
  virtual void diskGroup(std::function<void(std::optional<QJsonObject> reply)> done) = 0;
  // The device-app check before a tool that needs an app on the device
  // ("download", "owapp"): proceed runs when the app may be used.
  virtual void appCheck(const QString &code, std::function<void()> proceed) = 0;
};

class IHomeAccount {
 public:
  virtual ~IHomeAccount() = default;
  // The installation report; its answer is not used.
  virtual void reportInstallation() = 0;
  // The account server's records of the device (each with "product" and "model").
  virtual void deviceRecords(const QString &token, const QString &sn,
                             std::function<void(std::optional<QJsonArray> records)> done) = 0;
  // The user's account record ("nickname", "avatar", ...), or nothing.
  virtual void userInfo(std::function<void(std::optional<QJsonObject> user)> done) = 0;
};

class IHomeTransfers {
 public:
  virtual ~IHomeTransfers() = default;
  // Tasks in the normal upload and download queues (the safe box's not counted).
  virtual qint64 uploadTaskCount() const = 0;
  virtual qint64 downloadTaskCount() const = 0;
};

// What the home view model is built with; every pointer is required and
// outlives the model.
struct HomeServices {
  ISessionFacts *session = nullptr;
  IHomeDevice *device = nullptr;
  IHomeAccount *account = nullptr;
  IHomeTransfers *transfers = nullptr;
  IHomeChildFactory *children = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  AppEvents *events = nullptr;
  WindowRegistry *windows = nullptr;
  // Leaving the device or the sign-in from the account menu (the home
  // screen's widgets use it; the view model does not).
  IAccountExits *accountExits = nullptr;
  // The safe box's transfers after a reset, its password requests and its
  // password sheet, for its menu (likewise).
  ISafeBoxTransfers *safeBoxTransfers = nullptr;
  ISafeBoxService *safeBoxService = nullptr;
  ISafeBoxSheets *safeBoxSheets = nullptr;
  // The account menu's page addresses (likewise; none: their defaults).
  ISettingsStore *settings = nullptr;
};
