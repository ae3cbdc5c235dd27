#pragma once
// The two connection roads that run inside the web sign-on sheet:
//
// QrDeviceConnection  after a QR sign-in: the account's device list, the
//                     device whose serial number is that of the last saved
//                     session, a tunnel port when its record asks for one,
//                     the device login 5 s after the tunnel opened (at once
//                     for a LAN device), two saves of the session, then the
//                     home window;
// StoredTunnelResume  an automatic sign-in of a stored tunnel session: the
//                     peer's tunnel status, the stored local port opened
//                     again, a probe, the device login with the stored
//                     token, a renewal of the account tokens, then the home
//                     window; a failed login or renewal goes back to the
//                     sign-on page.
//
// Both end in enterHome: every session window and the sheet close, the
// sheet's success block runs, the folder rights are refreshed and the home
// window opens. From then on a delayed login of the same road does nothing.
//
// A road is a child of its sheet: replies that arrive after the sheet is
// gone change nothing. A road belongs to the session that was current when
// it was made: once that session has ended (a sign-out, leaving the device)
// its replies write nothing into the session record and the road stops. The engine and device calls are
// asynchronous. Threading: main thread only.

#include "ui/model/devices/ConnectionPorts.h"
#include "ui/model/devices/DeviceListPorts.h"
#include "ui/model/devices/TunnelDeviceInfo.h"
#include "ui/model/session/SessionPorts.h"

#include <QJsonValue>
#include <QObject>

#include <functional>
#include <memory>

class IScheduler;
class IToasts;

struct SignOnConnectionServices {
  std::shared_ptr<IDeviceConnection> device;
  std::shared_ptr<IConnectionHost> host;
  std::shared_ptr<ITunnelLinks> tunnel;
  std::shared_ptr<IDeviceListAccount> account;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  std::function<qint64()> now;  // whole seconds since 1970; empty: the system clock
  // The session record the roads read and save, and the automatic sign-in
  // switch (required).
  ISessionFacts *session = nullptr;
  ISettingsStore *settings = nullptr;
};

class SignOnConnection : public QObject {
  Q_OBJECT
 public:
  // The failure shown instead of logging in without an address.
  static inline const QString kNoAddressText = QStringLiteral("无法连接到您的设备，请检查设备和网络状态");

  SignOnConnection(SignOnConnectionServices services, std::unique_ptr<ISignOnSheetSide> sheet,
                   std::function<void()> success, QObject *parent);
  ~SignOnConnection() override;

  // Set once the road entered the home window (the sheet's isInputD).
  bool isEntered() const { return m_entered; }

 protected:
  void enterHome();
  // Ends a failed road on the sheet: spinner gone, the text as a toast on
  // the background view, the login button enabled.
  void fail(const QString &text);
  qint64 now() const;
  SignOnConnectionServices m_s;
  std::unique_ptr<ISignOnSheetSide> m_sheet;
  std::function<void()> m_success;
  bool m_entered = false;
  // The session the road belongs to: every write of the road carries it, and
  // a refused write (the session ended) ends the road.
  const quint64 m_generation;
};

class QrDeviceConnection : public SignOnConnection {
  Q_OBJECT
 public:
  static constexpr int kTunnelWaitMs = 5000;

  using SignOnConnection::SignOnConnection;

  // The device-list reply of the QR road: (the list or Undefined, its text).
  void connectLastDevice(const QJsonValue &devices, const QString &message);

 private:
  void linkThenLogin(const TunnelDeviceRef &record);
  void scheduleLogin(const TunnelDeviceRef &record);
  void loginDevice(const TunnelDeviceRef &record);
  void saveDeviceLogin(const UserInfo &result, const TunnelDeviceRef &record);
  void fetchDeviceMac();
  void saveDeviceMac(const std::optional<QJsonObject> &data);
};

class StoredTunnelResume : public SignOnConnection {
  Q_OBJECT
 public:
  static constexpr int kTunnelWaitMs = 5000;
  static constexpr int kProbeTimeoutSeconds = 1;
  // A failed resume says why on the sign-on page it goes back to.
  static inline const QString kFailed = QStringLiteral("自动登录失败：%1，请重新登录");
  static inline const QString kPeerUnknown = QStringLiteral("未找到设备");
  static inline const QString kExpired = QStringLiteral("登录已失效");
  static inline const QString kUnreachable = QStringLiteral("设备无法访问");

  using SignOnConnection::SignOnConnection;

  // The stored record of the sheet (its tunnel URL becomes its base URL).
  void start(const UserInfo &stored);

 private:
  void handleTunnelStatus(const std::optional<QJsonArray> &states);
  void reconnectTunnel();
  void probeDevice();
  void loginStoredDevice();
  void saveStoredDeviceLogin(const std::shared_ptr<UserInfo> &result, const QString &message);
  void saveStoredDeviceMac(const std::optional<QJsonObject> &data);
  void saveRefreshedToken(const QString &usedRefreshToken, const std::optional<QJsonObject> &data);
  // The sign-on page again, with kFailed filled with the reason as a toast.
  void backToLoginPage(const QString &reason);

  UserInfo m_record;
};
