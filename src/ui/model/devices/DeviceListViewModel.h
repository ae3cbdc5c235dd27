#pragma once
// The device-list screen's bound half: fetches the account's devices every
// 2.5 s while the screen is up, turns the entries into records, links the
// tunnel devices to local ports (reusing a device's cached address first),
// applies the tunnel status, and keeps the cards to draw. A run of failed
// fetches is reported once; an empty list gives a toast.
//
// Services come through the constructor (DeviceListPorts.h, the shell's
// IToasts, IDialogs and IScheduler) and must outlive the model. The widgets
// hand over the card table (the toasts' container and the alerts' anchor),
// draw cardsChanged and forward clicks to clickCard.
//
// Threading: main thread only. Engine calls are asynchronous (ITunnelLinks);
// while a reply is being linked no new fetch starts, so two fetches never
// overlap.

#include "ui/model/devices/DeviceListPorts.h"
#include "ui/model/devices/TunnelDeviceInfo.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class IDialogs;
class IScheduler;
class IToasts;

// What one card shows.
struct DeviceCard {
  int index = 0;
  QString name;
  QString model;
  QString product;
  QString statusText;  // "设备在线" or "设备离线"
  bool entered = false;
  bool offline = true;
};

// How the cards change in one drawing.
struct CardPlan {
  bool removedAll = false;     // every old card goes before the new ones
  QList<int> rebuilt;          // positions that get a new card
  bool resetDocument = false;  // the table shows the content view afresh
  int contentHeight = 0;       // 143 x the number of records
  bool loadingDone = false;    // the loading overlay over the table goes at once
};

class DeviceListViewModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 2500;
  static constexpr int kReloadDelayMs = 1000;
  static constexpr int kCardHeight = 143;

  struct Services {
    IDeviceListAccount *account = nullptr;
    ITunnelLinks *tunnel = nullptr;
    LinkedDeviceCache *cache = nullptr;
    IToasts *toasts = nullptr;
    IDialogs *dialogs = nullptr;
    IScheduler *scheduler = nullptr;
  };

  explicit DeviceListViewModel(Services services, QObject *parent = nullptr);
  ~DeviceListViewModel() override;

  // The card table: the container of the toasts, the anchor of the alerts.
  void setTable(QObject *table) { m_table = table; }
  QObject *table() const { return m_table; }

  // The screen is about to appear: with bound devices (devicesNum > 0) the
  // bound panel shows, a fetch starts and the refresh timer runs.
  void appear(int devicesNum);
  // The screen is about to go: the refresh timer stops.
  void disappear();
  // Starts one fetch unless one is in flight or its reply is being linked.
  void fetchBindedDevices();
  // The "刷新" button: empties the list, shows the loading panel, fetches 1 s later.
  void reloadList();
  // The computer goes to sleep (true) or wakes (false): no alert while asleep.
  void setSleeping(bool sleeping) { m_isShowAlert = sleeping; }
  // Non-zero while a wake-up is waited for: its waiting panel stays up.
  void setWakeupWaitCount(int count) { m_wakeupWaitCount = count; }
  // A click on the card at index: the record behind it, when there is one.
  void clickCard(int index);

  const QList<TunnelDeviceRef> &records() const { return m_records; }
  const QList<DeviceCard> &cards() const { return m_cards; }
  bool isEverBindedModel() const { return m_isEverBinded; }
  bool isFetching() const { return !m_completed || m_linking; }

 signals:
  // The bound panel is to be shown.
  void boundPanelShown();
  // The cards changed as the plan says; cards() holds the new state.
  void cardsChanged(const CardPlan &plan);
  // A card was clicked (the connection road checks the index itself).
  void cardClicked(int index);
  // A card was clicked and its record is known.
  void deviceChosen(const TunnelDeviceRef &record);

 private:
  void startTimer();
  void showLoading();
  void onDeviceList(const std::optional<QJsonArray> &list, const QString &message);
  void reportFailure(const QString &message);
  void linkDevices();
  void runLinkSteps(QList<std::function<void(std::function<void()>)>> steps, std::function<void()> done);
  void linkAgainFromCache(std::function<void()> done);
  void linkFreshDevices(std::function<void()> done);
  void checkPPtStatus();
  void drawCards();
  bool compareOne(const QList<TunnelDeviceRef> &a, const QList<TunnelDeviceRef> &b) const;

  Services m_s;
  QPointer<QObject> m_table;
  QList<TunnelDeviceRef> m_records;
  QList<TunnelDeviceRef> m_oldRecords;
  QList<DeviceCard> m_cards;
  QList<TunnelDeviceRef> m_tunnelList;  // the working list of one link run
  QStringList m_linkedSids;
  bool m_isEverBinded = true;
  bool m_isNeedRefresh = true;
  bool m_completed = true;
  bool m_linking = false;
  bool m_isShowAlert = false;
  bool m_timerRunning = false;
  bool m_loadingShown = false;  // "正在加载中" went up and no card was drawn since
  int m_wakeupWaitCount = 0;
  quint64 m_timer = 0;
};
