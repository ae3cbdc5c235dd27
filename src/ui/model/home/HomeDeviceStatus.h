#pragma once
// What the home screen shows about the device and the session, and the
// checks it runs when it loads and every time it is shown:
//
// - the transfer dot, refreshed every 3 s while the window is shown (and
//   once at once): shown when the normal upload and download queues and the
//   device's own copy and move tasks hold at least one task together;
// - the storage gauge, once per load: used over total of all spaces, the
//   label from the last space; no answer gives "0/0" and an empty gauge;
// - the firmware prompt, once per load;
// - on every appearance: the device record from the account server (product
//   and model), the group dictionary, the user's nickname and avatar, the
//   feature-dependent side-bar rows with the firmware version, and the disk
//   check, whose alerts end the session and show the device list.
//
// Every figure comes from an answer; a request that answers nothing leaves
// the record and the screen as they were, so nothing stale or invented is
// shown. Requests that need the account token are not sent without one (a
// local-mode session has no account). An answer that lands after its
// session ended (a sign-out, leaving the device) writes nothing into the
// session record or its group names: they would be those of whoever signed
// in since.
//
// Threading: GUI thread only.

#include "ui/model/home/HomePorts.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class HomeDeviceStatus : public QObject {
  Q_OBJECT
 public:
  static constexpr int kStatusIntervalMs = 3000;
  static constexpr int kGroupSpaceFeature = 3;
  static constexpr int kFastFolderFeature = 5;
  static inline const QString kAvatarPrefix = QStringLiteral("native:/");

  static inline const QString kUpgradeTitle = QStringLiteral("固件更新");
  static inline const QString kUpgradeAdmin = QStringLiteral("有新固件，是否去更新");
  static inline const QString kUpgradeUser = QStringLiteral("检测到新固件，请联系管理员升级");
  static inline const QString kDiskUnusable = QStringLiteral("硬盘无法使用，请使用手机进行格式化！");
  static inline const QString kNoDiskAdmin =
      QStringLiteral("当前未识别到硬盘，设备无法正常使用，请关机后插入硬盘！");
  static inline const QString kNoDiskUser =
      QStringLiteral("当前未识别到硬盘，设备无法正常使用，请联系管理员关机后插入硬盘！");

  struct Gauge {
    double percent = 0;  // 0 to 100
    QString label = QStringLiteral("0/0");
    bool operator==(const Gauge &) const = default;
  };
  // The storage figures of the device's spaces: used over total summed, the
  // texts of the last space; no answer (or no space) is "0/0" and empty.
  static Gauge gaugeOf(const std::optional<QList<SpaceInfo>> &spaces);

  // deviceTaskCount answers the transfer page's count of the device's own
  // copy and move tasks (0 while there is no transfer page).
  HomeDeviceStatus(const HomeServices &services, std::function<qint64()> deviceTaskCount,
                   QObject *parent = nullptr);

  // The home window, which carries the prompts and alerts.
  void setWindowAnchor(QObject *window) { m_window = window; }

  // Once per load.
  void fetchTotalSpace();
  // Newer figures fetched elsewhere (the account menu beside the gauge):
  // the gauge shows them too, so the two never disagree.
  void showGauge(const Gauge &gauge);
  void checkFirmwareUpgrade();
  // Every appearance: the five refreshes, then the status timer (restarted;
  // the dot is refreshed once at once).
  void appear();
  // The window went away: the status timer stops.
  void disappear();
  // One refresh of the transfer dot.
  void refreshTransferDot();

  bool transferDotVisible() const { return m_dot; }
  const Gauge &gauge() const { return m_gauge; }
  // The avatar's address (may be empty or not a valid URL).
  const QString &avatarUrl() const { return m_avatar; }
  bool groupRowShown() const { return m_groupRow; }
  bool fastFolderRowShown() const { return m_fastFolderRow; }
  bool statusTimerRunning() const { return m_timer != 0; }

 signals:
  // Something above changed.
  void changed();
  // An administrator chose to upgrade the firmware.
  void upgradeRequested();

 private:
  void fetchDeviceInfo();
  void loadGroupSpaces();
  // The account server's answer for the session of `generation`: nothing of
  // it is applied once that session has ended.
  void applyCenterUserInfo(const std::optional<QJsonObject> &user, quint64 generation);
  void fetchSystemFeatures();
  void checkDiskStatus();
  void showDiskAlert(const QString &text);
  void scheduleTick();
  bool isAdmin() const;

  HomeServices m_services;
  std::function<qint64()> m_deviceTaskCount;
  QPointer<QObject> m_window;
  quint64 m_timer = 0;
  bool m_dot = false;
  Gauge m_gauge;
  QString m_avatar;
  bool m_groupRow = true;
  bool m_fastFolderRow = true;
};
