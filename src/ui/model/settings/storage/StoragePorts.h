#pragma once
// What the storage page and the disk health check need from outside: the
// device's disk requests (IStorageDevice, one port), the session, the
// sheets, toasts, clock, the browser and the leave-device routine.
//
// NetworkStorageDevice.h adapts the port to the system manager; tests use
// the recording fake of tests/fakes/FakeStoragePorts.h.
//
// Threading: everything is called on the GUI thread, and every completion
// runs there exactly once, normally after the call returned.

#include "ui/model/settings/storage/StorageRules.h"

#include <QJsonValue>
#include <QString>

#include <functional>

class IAccountExits;
class IDialogs;
class IScheduler;
class ISessionFacts;
class IToasts;
class IUrlOpener;

// One answer of the device: ok when "result" was true (with or without
// "data"); data is the reply's "data" (undefined without it); text is the
// manager's text for the outcome.
struct StorageReply {
  bool ok = false;
  QJsonValue data;
  QString text;
};

class IStorageDevice {
 public:
  using Done = std::function<void(const StorageReply &reply)>;
  virtual ~IStorageDevice() = default;

  virtual StorageModelFacts modelFacts() const = 0;
  // The picture of the device model ("icon_device" when unknown).
  virtual QString productImage() const = 0;
  // "hdsmart": {"hds": [{"slot", "smart"}]}.
  virtual void smartInfo(Done done) = 0;
  // "hdinfo": {"info": {"mode", "multMode"}}.
  virtual void raidInfo(Done done) = 0;
  // Whether the RAID mirror is being rebuilt; false when it cannot be read.
  virtual void raidRebuilding(std::function<void(bool rebuilding)> done) = 0;
  // The database's state ({"state": 0 when sound}) and its repair.
  virtual void databaseState(Done done) = 0;
  virtual void databaseRepair(Done done) = 0;
  // Restarts the device.
  virtual void restart(Done done) = 0;
  // The disk test: "run" starts it, "read" gives {"running", "host<slot>"}.
  virtual void diskTest(const QString &cmd, Done done) = 0;
};

// What the storage page and the health check are built with; every pointer
// is required and outlives them.
struct StorageServices {
  ISessionFacts *session = nullptr;
  IStorageDevice *device = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  IAccountExits *exits = nullptr;
  IUrlOpener *browser = nullptr;
  // The RAID help page ("<host>/p7/help_raid.html").
  QString helpUrl;
};
