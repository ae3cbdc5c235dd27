#pragma once
// SettingVersionUpdateModel: the version page ("版本升级"): for an
// administrator the switch "闲时自动升级" (the device upgrades itself when
// idle), the firmware version with its "检查更新" button (administrators
// only), the client version with its "检查更新" button, and a detail row with
// the result of the last check. When the device offers a firmware, the
// detail row carries the button that starts it (its title is the download
// address).
//
// show() (each time the page is shown) rebuilds the rows, asks an
// administrator's device for the switch's state, makes the detail row the
// listener of upgrade events and asks the device, quietly, whether a newer
// firmware exists: the firmware row says what that check found ("当前版本: v"
// until it answers or when it fails, "当前已是最新版本: v" when nothing is
// offered, the offered version otherwise), and an administrator's detail row
// carries the offer with its button, as after "检查更新", so the home
// screen's "有新固件，是否去更新" leads to the button. A failed device request
// of "检查更新" is toasted; a failed client check reads "暂无更新".
//
// The detail row's button checks that the user is an administrator and asks
// with the sheet "版本有更新" before it installs; the upgrade is then followed
// to the reboot by FirmwareUpgrade, with a toast per stage.
//
// The client check sends the client's version in its digit form (pieces
// below 10 padded with "0": 2.1.3 is 20103). A newer client is judged piece
// by piece against the reply's "ver" when both versions read as numbers
// ("1.100.0" is older than "2.0.0"), else by the digits against "verno". A
// newer client shows its notes in the detail row and is offered in the
// upgrade window (clientOffer).
//
// Threading: GUI thread.

#include "ui/model/settings/SettingListModel.h"
#include "ui/model/settings/device/DeviceSettingsPorts.h"
#include "ui/model/settings/device/FirmwareUpgrade.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

class SettingVersionUpdateModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("版本升级");
  static inline const QString kAutoUpgradeTitle = QStringLiteral("闲时自动升级");
  static inline const QString kAutoUpgradeDetail = QStringLiteral("自动在设备闲置时间进行版本升级");
  static inline const QString kFirmwareTitle = QStringLiteral("固件版本");
  static inline const QString kClientTitle = QStringLiteral("客户端版本");
  static inline const QString kLatest = QStringLiteral("当前已是最新版本: v");
  static inline const QString kCurrent = QStringLiteral("当前版本: v");
  static inline const QString kOffered = QStringLiteral("，有新固件: v");
  static inline const QString kCheck = QStringLiteral("检查更新");
  static inline const QString kNoUpdate = QStringLiteral("暂无更新");
  static inline const QString kNotAdmin = QStringLiteral("非管理员无此权限");
  static inline const QString kUpgradeTitle = QStringLiteral("版本有更新");
  static inline const QString kDownloading = QStringLiteral("正在下载，请稍候...");
  static inline const QString kInstalling = QStringLiteral("正在安装，请稍候...");
  static inline const QString kRebooting = QStringLiteral("即将重启，将进入设备列表...");
  static inline const QString kFailed = QStringLiteral("固件升级失败");
  static inline const QString kFailedAlert = QStringLiteral("固件升级失败，请重试...");

  // What the upgrade window shows of a newer client.
  struct ClientOffer {
    QString version;
    QString notes;
  };

  explicit SettingVersionUpdateModel(VersionServices services, QObject *parent = nullptr);

  const QList<SettingListModel> &rows() const { return m_rows; }
  // The last row's record.
  SettingListModel detailRow() const { return m_rows.isEmpty() ? SettingListModel() : m_rows.last(); }
  FirmwareUpgrade &upgrade() { return m_upgrade; }
  // Where toasts and sheets go (the page's view).
  void setView(QObject *view) { m_view = view; }

  void show();
  // A row's button or switch.
  void clickSwitch(const SettingListModel &record);
  // The detail row's upgrade button.
  void startUpgrade();

  // ---- Texts and versions ----
  // "2.1.3" -> 20103; nothing when a piece is not a decimal number or the
  // digits do not fit.
  static std::optional<qint64> versionDigits(const QString &version);
  // The pieces of a dotted version; nothing when one is not a number.
  static std::optional<QList<qint64>> versionPieces(const QString &version);
  // Whether the offered client is newer than the running one.
  static bool isNewerClient(const QString &running, const QJsonValue &verno, const QJsonValue &ver);
  // The detail text of a firmware offer ("version" of the device's answer).
  static QString firmwareDetail(const QJsonObject &version);
  // The detail text of a newer client.
  static QString clientDetail(const QString &running, const QJsonObject &data);

 signals:
  void rowsChanged();
  // A newer client was found: the upgrade window is to show it.
  void clientOffer(const SettingVersionUpdateModel::ClientOffer &offer);

 private:
  void rebuild();
  void setDetail(const SettingListModel &detail);
  void sendAutoUpgrade(const QString &cmd);
  void checkFirmware();
  // The quiet check of show(): no spinner, no toast.
  void lookForFirmware();
  // Writes what a firmware answer says into the firmware row and, for an
  // offer to an administrator or an explicit check, into the detail row.
  void applyFirmwareAnswer(const QJsonValue &data, bool explicitCheck);
  void setFirmwareRow(const QString &text);
  QString firmwareVersion() const;
  void checkClient();
  void connectUpgrade();

  VersionServices m_services;
  FirmwareUpgrade m_upgrade;
  QList<SettingListModel> m_rows;
  QString m_offeredVersion;
  // Each showing counts up: a quiet answer of an earlier showing is dropped.
  quint64 m_showing = 0;
  QPointer<QObject> m_view;
};
