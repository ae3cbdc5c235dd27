#pragma once
// What the energy page needs from outside: the device's requests for timed
// power off and on, timed sleep and automatic sleep (IEnergyDevice, one
// port), the session, the sheets and the toasts.
//
// NetworkEnergyDevice.h adapts the port to the system manager; tests use the
// recording fake of tests/fakes/FakeEnergyPorts.h.
//
// Threading: everything is called on the GUI thread, and every completion
// runs there exactly once, normally after the call returned. A completion
// may arrive after its caller is gone: callers guard their own callbacks.

#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

class IDialogs;
class ISessionFacts;
class IToasts;

// One answer of the device: ok when the reply's "result" was true (with or
// without "data"); data is the reply's "data" (undefined when it had none);
// text is the manager's text for the outcome.
struct EnergyReply {
  bool ok = false;
  QJsonValue data;
  QString text;
};

class IEnergyDevice {
 public:
  using Done = std::function<void(const EnergyReply &reply)>;
  virtual ~IEnergyDevice() = default;

  // The device's model has timed power off and on (P7, M4 Pro, N6, M4).
  virtual bool hasTimedPower() const = 0;

  // Timed power: the clock app's state ("stat" "on" while it runs), its
  // schedule ("time_on", "time_off", "week"), a new schedule, and switching
  // the clock app on or off (method "on" or "off").
  virtual void clockState(Done done) = 0;
  virtual void clockSchedule(Done done) = 0;
  virtual void setClockSchedule(const QString &timeOn, const QString &timeOff, qint32 week, Done done) = 0;
  virtual void clockApp(const QString &method, Done done) = 0;

  // Timed sleep: its state ("setted", "range" with "start", "end",
  // "repeat"), a new schedule and removing it.
  virtual void sleepStatus(Done done) = 0;
  virtual void setSleep(const QString &start, const QString &end, const QList<int> &repeat, Done done) = 0;
  virtual void unsetSleep(Done done) = 0;

  // Automatic sleep: cmd "stat" ("state", "interval"), "on" with the
  // interval in minutes, or "off".
  virtual void autoSleep(const QString &cmd, qint32 interval, Done done) = 0;
};

// What the energy page is built with; every pointer is required and
// outlives the page.
struct EnergyServices {
  ISessionFacts *session = nullptr;
  IEnergyDevice *device = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
};
