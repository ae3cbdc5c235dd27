#pragma once
// What the connection roads (a QR sign-in's last device, a card of the device
// list, a resumed tunnel session) need from outside, as narrow interfaces:
//
// IDeviceConnection  the device side: probes, sleep state and wake-up, the
//                    token login, the wired interface and the disk groups;
//                    NetworkDeviceConnection is the real one;
// IConnectionHost    the shell side: the device-manager facade and its
//                    services, the session's windows, the folder rights and
//                    the home window;
// ISignOnSheetSide   the web sign-on sheet a road runs in: its background
//                    view (the spinner's container), its closing, and the
//                    way back to the sign-on page.
//
// Threading: main thread only. Every completion runs there, after the call
// returned, at most once (a probe may never answer, as the protocol manager
// says); the roads guard their own callbacks.

#include "common/UserInfo.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class IDeviceConnection {
 public:
  using DataDone = std::function<void(std::optional<QJsonValue> data, QString text)>;
  using LoginDone = std::function<void(std::shared_ptr<UserInfo> result, QString text)>;

  virtual ~IDeviceConnection() = default;
  // The system-information probe on a fresh protocol manager: the firmware
  // or version object, or nothing with the failure text ("当前版本太低-1"
  // for a too old firmware). Some transport failures never answer.
  virtual void probe(const QString &url, DataDone done) = 0;
  // Whether the device answers the version request within timeoutSeconds
  // (the shared protocol manager).
  virtual void testProtocol(const QString &url, int timeoutSeconds, std::function<void(bool ok)> done) = 0;
  // The standby API: operation "status" or "wake"; the reply's data or
  // nothing with the failure text.
  virtual void standby(const QString &operation, const QString &url, DataDone done) = 0;
  // The device login with an account token: the device's record (session
  // token, user id, admin flag, model, the url as base URL, and the firmware
  // version and number the device then gives, when it does) or nothing with
  // the failure text ("-40001", "-40001_not_match", ...).
  virtual void tokenLogin(const QString &accessToken, const QString &url, LoginDone done) = 0;
  // The wired interface ("MacAddr", "IPAddress"), or nothing.
  virtual void networkInfo(const QString &url, std::function<void(std::optional<QJsonObject> data)> done) = 0;
  // The disk groups through the current facade: the whole reply, or nothing
  // with the failure text. False (done never runs) without a facade.
  virtual bool diskGroups(std::function<void(std::optional<QJsonObject> reply, QString text)> done) = 0;
};

class IConnectionHost {
 public:
  virtual ~IConnectionHost() = default;
  // Empties the four transfer queues of the current facade (when there is
  // one) and makes a new facade the shared one.
  virtual void renewFacade() = 0;
  // The shared resumable-download tool, the facade's transfer queues and a
  // new event stream of the current device.
  virtual void startServices() = 0;
  // Closes every registered window of a device session.
  virtual void closeAllOtherWindows() = 0;
  // Refreshes the user's folder rights, then runs done (main thread).
  virtual void refreshPermissions(std::function<void()> done) = 0;
  // Opens the home window in front.
  virtual void openHomeWindow() = 0;
};

class ISignOnSheetSide {
 public:
  virtual ~ISignOnSheetSide() = default;
  // The sheet's background view, or null once the sheet is gone.
  virtual QObject *background() const = 0;
  // Closes the sheet (no success block).
  virtual void closeSheet() = 0;
  // Enables the sheet's login button again.
  virtual void enableLogin() = 0;
  // Shows the sign-on page in the sheet.
  virtual void showSignOnPage() = 0;
  // Leaves the sheet for the device list (closing every window and the sheet).
  virtual void showDeviceList() = 0;
};
