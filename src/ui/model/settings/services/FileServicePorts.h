#pragma once
// What the file-service pages need from outside: the device's requests for
// apps, Samba, the LAN access account and the safe box's state
// (IFileServiceDevice, one port), the session, the toasts and the clock.
//
// NetworkFileServices.h adapts the port to the landed managers; tests use the
// recording fake of tests/fakes/FakeFileServicePorts.h.
//
// Threading: everything is called on the GUI thread, and every completion
// runs there exactly once, normally after the call returned. A completion
// may arrive after its caller is gone: callers guard their own callbacks.

#include <QJsonValue>
#include <QString>

#include <functional>

class IScheduler;
class ISessionFacts;
class IToasts;

// One answer of the device: ok when a reply came (the operation succeeded);
// data is the reply's "data" (undefined when it had none); text is the
// manager's text for the outcome.
struct ServiceReply {
  bool ok = false;
  QJsonValue data;
  QString text;
};

class IFileServiceDevice {
 public:
  using Done = std::function<void(const ServiceReply &reply)>;
  virtual ~IFileServiceDevice() = default;

  // An app's state ("stat" in the data) and switching it ("on" or "off");
  // pack is "samba" or "webdav".
  virtual void appStat(const QString &pack, Done done) = 0;
  virtual void switchApp(const QString &pack, const QString &stat, Done done) = 0;
  // Samba guest access and the name-service scan: 1 on, 0 off, -1 reads
  // ("guest" and "nmbd", "yes" or "no"). Guest access is refused on firmware
  // 5010300 and older.
  virtual void sambaGuest(int option, Done done) = 0;
  virtual void sambaScan(int option, Done done) = 0;
  // The shared folders: a read ("usbdisk", "download", "owapp" as 0 or 1),
  // or a write of the three flags.
  virtual void readSambaFolders(Done done) = 0;
  virtual void writeSambaFolders(bool offDownload, bool usb, bool appDownload, Done done) = 0;
  // The LAN access account: a read ("alisname", "username"), or a new
  // password (only "password" is sent).
  virtual void lanAccount(Done done) = 0;
  virtual void setLanPassword(const QString &password, Done done) = 0;
  // The safe box's state ("status": "uninited", "unmounted", "mounted").
  virtual void safeBoxStatus(Done done) = 0;
};

// What the file-service pages are built with; every pointer is required and
// outlives the pages.
struct FileServiceServices {
  ISessionFacts *session = nullptr;
  IFileServiceDevice *device = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
};
