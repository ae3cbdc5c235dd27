#pragma once
// UpgradeViewModel: the upgrade window (UpgradeWindowController's content):
// an offer with release notes, "我知道了" and "立即更新", then for a firmware
// a status line and a progress bar that follow the upgrade to the reboot.
//
// A client offer's "立即更新" opens the client download page (the setting
// "clientDownloadPageURL"). A firmware offer's asks an administrator to
// confirm ("版本有更新", unless the offer is forced), installs from the
// offer's address and follows the events through FirmwareUpgrade: "download"
// and "install" set the status line and the bar (0 to 100); "complete" shows
// "即将重启，将进入设备列表...", logs the operation to the account server
// (with an account token; a local-mode sign-in has none) and leaves for the
// device list after the reboot; a failure shows "固件升级失败", an alert, and
// the offer again 1 s later. Other users get the alert
// "非管理员无权限升级系统哟！" and nothing is sent.
//
// Closing the window ("我知道了" or the close button) does not cancel an
// upgrade the device runs.
//
// Threading: GUI thread.

#include "ui/model/settings/device/DeviceSettingsPorts.h"
#include "ui/model/settings/device/FirmwareUpgrade.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class UpgradeViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kKnowIt = QStringLiteral("我知道了");
  static inline const QString kUpgradeIt = QStringLiteral("立即更新");
  static inline const QString kUpgrading = QStringLiteral("正在升级，请稍后...");
  static inline const QString kDownloading = QStringLiteral("正在下载，请稍候...");
  static inline const QString kInstalling = QStringLiteral("正在安装，请稍候...");
  static inline const QString kRebooting = QStringLiteral("即将重启，将进入设备列表...");
  static inline const QString kFailed = QStringLiteral("固件升级失败");
  static inline const QString kFailedAlert = QStringLiteral("固件升级失败，请重试...");
  static inline const QString kNotAdmin = QStringLiteral("非管理员无权限升级系统哟！");
  static inline const QString kConfirmTitle = QStringLiteral("版本有更新");
  static inline const QString kLogAction = QStringLiteral("upgrade_device");
  static inline const QString kClientPageKey = QStringLiteral("clientDownloadPageURL");
  static inline const QString kClientPageDefault = QStringLiteral("https://www.example.com/download/client");
  static constexpr int kOfferAgainMs = 1000;

  enum class Layout { Offer, Upgrading };

  // What the window shows in its current layout.
  struct Look {
    bool featurePanel = false;  // the firmware's illustrated points
    bool appTitle = false;      // the client offer's title
    bool progress = false;
    bool status = false;
    bool upgradeButton = false;
    bool notes = false;
    bool operator==(const Look &) const = default;
  };

  // How the window is opened.
  struct Offer {
    bool isFirmwareType = true;
    bool isForceUpgrade = false;
    QString upgradeURL;  // null: the device's own address
    QString sysVersion;  // named in the question and logged as the target (empty: the device's current)
    QString notes;
  };

  UpgradeViewModel(VersionServices services, Offer offer, QObject *parent = nullptr);

  const Offer &offer() const { return m_offer; }
  Layout layout() const { return m_layout; }
  Look look() const;
  QString statusText() const { return m_status; }
  int progress() const { return m_progress; }
  FirmwareUpgrade &upgrade() { return m_upgrade; }
  QUrl clientPage() const;
  // Where the window's toasts and sheets go.
  void setView(QObject *view) { m_view = view; }

  void upgradeIt();
  // "我知道了" and the close button.
  void close() { emit closeRequested(); }

 signals:
  void changed();
  void closeRequested();

 private:
  void setLayout(Layout layout);
  void connectUpgrade();

  VersionServices m_services;
  Offer m_offer;
  FirmwareUpgrade m_upgrade;
  Layout m_layout = Layout::Offer;
  QString m_status = kUpgrading;
  int m_progress = 0;
  QPointer<QObject> m_view;
};
