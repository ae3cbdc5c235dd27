#pragma once
// Local-mode sign-in: logs in to a device on the LAN with the device's own
// user name and password, without the account server.
//
// The chain: login -> sleep-state check -> feature table -> device identity
// -> network information -> saving -> home window. Each step fills the
// session record and makes it current; the stored record (whose password
// goes to the keychain) and the automatic sign-in flag change only when the
// chain reaches the saving step. A step that fails shows its message as a
// toast on the sheet and the login title goes back to "登录".
//
// A device that reports it is not up (state 3, or "wake" false) is asked
// again every kStatusRetryMs, at most kStatusRetries times; then the sheet
// offers to wake it (wakeDeviceWithUrlStr; without a dialog service the
// sign-in fails with "设备无法访问"). A confirmed wake-up asks the device to
// wake, shows kWakingText and probes it every kWakeTickMs; the first probe
// that answers resumes the sign-in at the sleep-state check. After
// kWakeTicks ticks the wait ends without a message. Every way the wake-up
// ends other than success gives the login button back ("登录").
//
// With isAuto the form is filled from the stored record (the address without
// its "http://") and the login starts at once. Without it the form shows the
// address and user name of the last local sign-in that reached the saving
// step (ILocalModeMemory keeps them across sign-outs), never a password. A device picked from the LAN
// search never inherits a password filled in from the store: picking an
// address other than the stored one empties the password field.
//
// Threading: GUI thread only. Replies that arrive after the sheet was
// cancelled or the view model is gone are dropped; so are those that land
// after the session current at the login's start ended (a sign-out): they
// write nothing into the session record and the login button works again.

#include "common/UserInfo.h"
#include "ui/model/local/LocalModePorts.h"
#include "ui/model/session/SessionPorts.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class IDialogs;
class IScheduler;
class IToasts;

class LocalModeLoginViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kLogin = QStringLiteral("登录");
  static inline const QString kLoggingIn = QStringLiteral("登录中");
  static inline const QString kWaking = QStringLiteral("该设备正在唤醒！");
  static inline const QString kSleeping = QStringLiteral("该设备正在休眠！");
  static inline const QString kUnreachable = QStringLiteral("设备无法访问");
  static inline const QString kLoginFailed = QStringLiteral("登录失败");
  static inline const QString kWakeTitle = QStringLiteral("提示");
  static inline const QString kWakeQuestion = QStringLiteral("设备处于休眠状态, 是否唤醒设备？");
  static inline const QString kWakingText = QStringLiteral("正在唤醒...");
  static constexpr int kStatusRetryMs = 2000;
  static constexpr int kStatusRetries = 15;
  static constexpr int kWakeTickMs = 5000;
  static constexpr int kWakeTicks = 8;  // the wait ends on this tick
  static constexpr int kWakeResetMs = 1000;

  struct Services {
    std::shared_ptr<ILocalDeviceService> device;
    std::shared_ptr<ILocalSessionHost> host;
    IScheduler *scheduler = nullptr;
    IToasts *toasts = nullptr;
    IDialogs *dialogs = nullptr;  // the wake-up question; null: no wake-up offered
    // Seconds since 1970 (the token's start time); null: the system clock.
    std::function<qint64()> now;
    // The stored and the current session record, and the automatic sign-in
    // switch the chain sets (required).
    ISessionFacts *session = nullptr;
    ISettingsStore *settings = nullptr;
    // The last sign-in's address and user name; null: nothing remembered.
    std::shared_ptr<ILocalModeMemory> memory;
  };

  explicit LocalModeLoginViewModel(Services services, QObject *parent = nullptr);

  // The view toasts are shown in.
  void setAnchor(QObject *anchor) { m_anchor = anchor; }
  // The opener's completion, run when the home window is being opened.
  void setLoginSuccessBlock(std::function<void()> block) { m_loginSuccess = std::move(block); }
  void setIsAuto(bool isAuto) { m_isAuto = isAuto; }
  bool isAuto() const { return m_isAuto; }

  // The sheet has loaded: with isAuto, fill the form and sign in.
  void viewDidLoad();

  QString address() const { return m_address; }
  QString userName() const { return m_userName; }
  QString password() const { return m_password; }
  void setAddress(const QString &address) { m_address = address; }
  void setUserName(const QString &name) { m_userName = name; }
  void setPassword(const QString &password);
  // The address the LAN search list handed back.
  void chooseSearchedAddress(const QString &ip);

  QString loginTitle() const { return m_title; }
  bool isRunning() const { return m_title == kLoggingIn; }

  // The login button.
  void tapLoginBtn();
  // The cancel button: the sheet closes; the running chain stops.
  void tapCancel();

  // Offers to wake the device at url and waits for it (see above).
  void wakeDeviceWithUrlStr(const QString &url);
  // Ticks of the wake-up wait; 0 when none runs.
  int wakeupWaitCount() const { return m_wakeupWaitCount; }

  // Rules of the chain, shared with the tests.
  // The user id the device's user name gives: its leading integer, clamped
  // to 32 bits; 0 when it does not start with a number.
  static qint64 userIdFromName(const std::optional<QString> &userName);
  // Fills ipv6 and ipv6_2 from the network information.
  static void applyNetworkInfo(UserInfo &record, const std::optional<QJsonValue> &data);

 signals:
  void formChanged();
  void titleChanged();
  void closeRequested();

 private:
  // The view model of a chain that has not been cancelled, or null.
  struct Guard {
    QPointer<LocalModeLoginViewModel> vm;
    quint64 chain = 0;
    LocalModeLoginViewModel *operator->() const { return vm; }
    explicit operator bool() const { return vm && vm->m_chain == chain; }
  };
  Guard guard();
  void setTitle(const QString &title);
  void fail(const std::optional<QString> &message);
  // A write of the chain was refused (its session ended since: a
  // sign-out): the chain stops and the button works again.
  void stopChain();
  void loginReplied(const QString &url, const QJsonObject &data);
  void checkDevice(const QString &url);
  void stateReplied(const QString &url, const QJsonObject &data);
  void retryCheck(const QString &url);
  void wakeAnswered(const QString &url, int code);
  void wakeTick(const QString &url);
  void endWakeWait();
  void getDeviceInfo(const QString &url);
  void deviceInfoReplied(const QString &url, const QJsonObject &data);
  void saveAndStart(const std::optional<QJsonValue> &network);
  void openHome();
  qint64 now() const;

  Services m_s;
  QPointer<QObject> m_anchor;
  std::function<void()> m_loginSuccess;
  bool m_isAuto = false;
  QString m_address;
  QString m_userName;
  QString m_password;
  QString m_storedAddress;  // the address a stored password belongs to
  bool m_passwordFromStore = false;
  QString m_title = kLogin;
  UserInfo m_record;  // the session being made
  int m_statusRetries = 0;
  int m_wakeupWaitCount = 0;
  quint64 m_wakeTimer = 0;
  quint64 m_wakeWait = 0;  // each wait's number: a probe of an ended wait is dropped
  bool m_probeInFlight = false;
  quint64 m_chain = 0;
  quint64 m_sessionGeneration = 0;  // the session the running chain belongs to; its writes carry it
};
