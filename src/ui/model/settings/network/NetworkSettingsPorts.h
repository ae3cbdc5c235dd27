#pragma once
// What the wired interfaces page, the create-bond dialog and the network
// address page need from outside: the device's network requests (one port),
// the toasts and the clock.
//
// NetworkWireDevice.h adapts the port to the system manager and the login
// client; tests use the recording fake of tests/fakes/FakeWirePorts.h.
//
// Threading: everything is called on the GUI thread, and every completion
// runs there exactly once, normally after the call returned.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

class IScheduler;
class IToasts;

// One answer: ok when "result" was true (with or without "data"); data is
// the reply's "data"; refused when the device answered without success (no
// transport error); text is the manager's text.
struct WireReply {
  bool ok = false;
  QJsonValue data;
  bool refused = false;
  QString text;
};

class IWireDevice {
 public:
  using Done = std::function<void(const WireReply &reply)>;
  virtual ~IWireDevice() = default;
  // "getwire" of one interface.
  virtual void interfaceOf(const QString &iface, Done done) = 0;
  // "setwire" with the parameters.
  virtual void setWire(const QJsonObject &params, Done done) = 0;
  // The interface summary ("infowire"); refused when the device says no.
  virtual void summary(Done done) = 0;
  // The interface configuration ("ifconfig" "get"): the whole reply as data.
  virtual void configuration(Done done) = 0;
};

struct WireServices {
  IWireDevice *device = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
};
