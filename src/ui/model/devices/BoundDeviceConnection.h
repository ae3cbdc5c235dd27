#pragma once
// Connecting to a device the user clicked on the device-list screen:
// refusals (firmware too old, no address), a probe of the device, its sleep
// state with the offer to wake it and a timed wait for it (5 s ticks, probed
// on ticks 1 to 7, given up on tick 8), the token login, the session save,
// the disk check, the MAC step, then the home window.
//
// The records come from the device list's view model (a card's index is its
// position there); the alerts sit on the list's card table, and while the
// computer sleeps none is raised. Every alert or transient toast before the
// home window ends the road. A road belongs to the session that was current
// at the click: once that session has ended (a sign-out, another account)
// its replies write nothing into the session record and the road stops.
//
// Services come through the constructor and must outlive the road.
// Threading: main thread only; device calls answer there, guarded.

#include "ui/model/devices/ConnectionPorts.h"
#include "ui/model/devices/DeviceListViewModel.h"
#include "ui/model/session/SessionPorts.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class IDialogs;
class IScheduler;
class IToasts;

class BoundDeviceConnection : public QObject {
  Q_OBJECT
 public:
  static constexpr int kWakeTickMs = 5000;
  static constexpr int kWakeLastTick = 8;
  static constexpr int kWakeRestartMs = 1000;

  struct Services {
    std::shared_ptr<IDeviceConnection> device;
    std::shared_ptr<IConnectionHost> host;
    IToasts *toasts = nullptr;
    IDialogs *dialogs = nullptr;
    IScheduler *scheduler = nullptr;
    // The account server's address, whose host word tells the staging server
    // (none: the session's).
    std::function<QString()> centerUrl;
    // The session record the road saves, and the automatic sign-in switch
    // and staging marker it reads (required).
    ISessionFacts *session = nullptr;
    ISettingsStore *settings = nullptr;
  };

  // list: the screen's view model (records, card table, wake-up counter).
  BoundDeviceConnection(Services services, DeviceListViewModel *list, QObject *parent = nullptr);
  ~BoundDeviceConnection() override;

  // A click on the card at index.
  void loginBindedDeviceWithIndex(int index);
  // The computer sleeps (true) or woke (false): no alert while it sleeps.
  void setSleeping(bool sleeping) { m_sleeping = sleeping; }
  int wakeupWaitCount() const { return m_wakeupWaitCount; }

  // The staging server's marker: the setting "SERVER_STAGING_MARKER".
  QString stagingMarker() const;

 signals:
  // The home window is opening: the screen's window closes.
  void closeWindowRequested();

 private:
  void alert(const QString &title, const QString &text, const QString &button, std::function<void()> closed);
  void notice(const QString &text, std::function<void()> closed = {});
  void transient(const QString &text);
  void probed(int index, const TunnelDeviceRef &record, const QString &url,
              const std::optional<QJsonValue> &value, const QString &text);
  void sleepCheck(int index, const TunnelDeviceRef &record, const QString &url);
  void sleepReplied(int index, const TunnelDeviceRef &record, const QString &url,
                    const std::optional<QJsonValue> &data);
  void offerWake(int index, const QString &url);
  void wakeTick(int index, const QString &url);
  void stopWakeTimer();
  // `generation`: the session's, taken at the click; every write of the road
  // carries it, and a refused write (the session ended) ends the road.
  void tokenLogin(const TunnelDeviceRef &record, const QString &url, const QString &token,
                  quint64 generation);
  void loginFailed(const QString &text);
  void saveSession(const UserInfo &result, const TunnelDeviceRef &record, quint64 generation);
  void checkDisks(quint64 generation);
  void fetchMac(quint64 generation);
  void enterHome();
  void setWakeupWaitCount(int count);

  Services m_s;
  QPointer<DeviceListViewModel> m_list;
  bool m_sleeping = false;
  int m_wakeupWaitCount = 0;
  bool m_wakeTimerRunning = false;
  quint64 m_wakeTimer = 0;
  quint64 m_generation = 0;  // a new wake wait drops the older one's probes
};
