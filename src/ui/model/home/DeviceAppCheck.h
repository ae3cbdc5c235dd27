#pragma once
// DeviceAppCheck: the check before a tool that needs an app on the device
// (offline downloads "download", app downloads "owapp", Baidu netdisk
// "baidu", Xunlei "etm", link sharing "drvshare"). A device that does not
// manage its apps this way (neither of the P7 family nor announcing
// "auto_standby") lets the tool open at once. Otherwise the device is asked
// for the app's state under the waiting overlay "请等待..."; a running app,
// or a state that cannot be read, opens the tool. A stopped app is
// announced in a sheet: an administrator may have it started (switching the
// device's automatic sleep off first when it is in effect), and the tool
// opens once the start has been answered; other users are told to ask the
// administrator, and either answer ends the check without a start and
// without the tool. Cancel, or a sheet that cannot be shown, ends the check
// without the tool.
//
// One check runs at a time: a call while one runs is dropped (its proceed
// never runs). Every ending clears the overlay and lets the next check run.
// The client keeps one check for its home window; the windows that need a
// device app (the share window among them) run theirs through it, with the
// overlay and the sheet on their own window.
// When switching automatic sleep off gets no answer the tool opens at once
// and the start is not sent, so proceed runs at most once per check.
//
// Threading: GUI thread; the service's completions run there.

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class IDeviceAppService {
 public:
  using DataDone = std::function<void(std::optional<QJsonValue> data)>;
  virtual ~IDeviceAppService() = default;
  // The device manages its apps (P7 family, or feature 4 "auto_standby").
  virtual bool managesApps() const = 0;
  // The signed-in user is the device's administrator.
  virtual bool isAdmin() const = 0;
  // The app's state ("data" with "stat"; "off" is stopped).
  virtual void appState(const QString &code, DataDone done) = 0;
  // The automatic sleep's state ("data" with "state"; "on" is in effect).
  virtual void autoSleepState(DataDone done) = 0;
  virtual void autoSleepOff(DataDone done) = 0;
  // Starts the app; done runs whatever the answer.
  virtual void startApp(const QString &code, std::function<void()> done) = 0;
};

class DeviceAppCheck : public QObject {
  Q_OBJECT
 public:
  static inline const QString kWaiting = QStringLiteral("请等待...");
  static inline const QString kTitle = QStringLiteral("提示");
  static inline const QString kSleepingAdmin =
      QStringLiteral("自动休眠生效中，该应用已关闭。开启应用将同时关闭自动休眠。是否继续？");
  static inline const QString kSleepingUser =
      QStringLiteral("自动休眠生效中，该应用已关闭。请联系管理员开启应用。");
  static inline const QString kStoppedAdmin = QStringLiteral("当前应用已关闭，若继续使用则自动开启");
  static inline const QString kStoppedUser = QStringLiteral("当前应用已关闭，请联系管理员开启应用");

  // The services outlive the check.
  DeviceAppCheck(IDeviceAppService *service, IToasts *toasts, IDialogs *dialogs, QObject *parent = nullptr);

  // Where the overlay (the home screen's child container) and the sheet go.
  void setAnchors(QObject *container, QObject *window);

  // Runs the check for the app code; proceed runs when the tool may open.
  void run(const QString &code, std::function<void()> proceed);
  // The same with the overlay and the sheet on the caller's window (null:
  // the check's own anchors).
  void runOn(QObject *anchor, const QString &code, std::function<void()> proceed);
  bool isIdle() const { return m_idle; }

 private:
  struct Check {
    QString code;
    std::function<void()> proceed;
    quint64 round = 0;
    QPointer<QObject> anchor;  // the caller's window (with ownAnchor)
    // Run on the caller's window: the overlay and the sheet go there only,
    // never to the check's own anchors, also once that window is gone.
    bool ownAnchor = false;
  };
  // Where a check's overlay and sheet go.
  QObject *containerOf(const Check &check) const { return check.ownAnchor ? check.anchor : m_container; }
  QObject *windowOf(const Check &check) const { return check.ownAnchor ? check.anchor : m_window; }
  void appStateAnswered(const std::shared_ptr<Check> &check, const std::optional<QJsonValue> &data);
  void autoSleepAnswered(const std::shared_ptr<Check> &check, const std::optional<QJsonValue> &data);
  void sheetAnswered(const std::shared_ptr<Check> &check, bool sleeping, bool admin, int code);
  void startApp(const std::shared_ptr<Check> &check);
  void finish(const std::shared_ptr<Check> &check, bool proceed);
  // Whether the answer belongs to the check that runs now.
  bool current(const std::shared_ptr<Check> &check) const { return !m_idle && check->round == m_round; }

  IDeviceAppService *m_service;
  IToasts *m_toasts;
  IDialogs *m_dialogs;
  QPointer<QObject> m_container;
  QPointer<QObject> m_window;
  bool m_idle = true;
  quint64 m_round = 0;
};
