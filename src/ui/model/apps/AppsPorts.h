#pragma once
// The ports of the apps mode: the tools list, the tools page with its tabs,
// the local-mode page and the side bar's services grid.
//
// IToolAppGate       the device-app check before a tool ("download", "baidu",
//                    "owapp", "etm"; empty for tools without an app):
//                    proceed runs when the tool may open (DeviceAppCheck);
// IXunleiService     the device's Xunlei app: whether the user may use it and
//                    the address of its web page;
// ILocalModeService  the device's local mode ("native") and the LAN access
//                    account that local mode shares with Samba;
// IDeviceModelFacts  what the services grid needs of the device's model.
//
// Session facts (administrator value, local-mode session, base URL,
// firmware version) come through ISessionFacts in each model's services.
//
// Threading: main thread; every completion runs there exactly once.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

class IToolAppGate {
 public:
  virtual ~IToolAppGate() = default;
  // Runs the device-app check for code; proceed runs at most once.
  virtual void check(const QString &code, std::function<void()> proceed) = 0;
};

// The reply's "data", or nothing with the device's text (a refusal, a
// failed request).
using AppsDataDone = std::function<void(std::optional<QJsonValue> data, QString message)>;

class IXunleiService {
 public:
  virtual ~IXunleiService() = default;
  // "data" with "auth": 1 when the signed-in user may use the app.
  virtual void allowed(AppsDataDone done) = 0;
  // "data" with "url": the app's web page as the device sees it.
  virtual void pageAddress(AppsDataDone done) = 0;
};

class ILocalModeService {
 public:
  virtual ~ILocalModeService() = default;
  // Reads the LAN access account: the whole reply ("data" with "username"
  // and "alisname"), or nothing.
  virtual void lanAccount(std::function<void(std::optional<QJsonObject> reply)> done) = 0;
  // One local-mode command ({"cmd": "info" | "open" | "close", ...}).
  virtual void nativeMode(const QJsonObject &params, AppsDataDone done) = 0;
};

class IDeviceModelFacts {
 public:
  virtual ~IDeviceModelFacts() = default;
  virtual bool isN6() const = 0;
  virtual bool isP7Family() const = 0;
  virtual bool isM4Pro() const = 0;
};
