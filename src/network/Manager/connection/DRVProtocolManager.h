#pragma once
// DRVProtocolManager: what the connected device can do. At sign-in it reads
// the device's feature list (or, on older firmware, its version number) and
// keeps the enabled features in a table that every screen and manager asks by
// a numeric feature code. It also probes whether an address answers at all,
// builds the URLs through which device files are opened, and hands out a few
// fixed device paths.
//
// Ownership: one shared instance per sign-in (createProtocolManager), held by
// std::shared_ptr; managers made before a later createProtocolManager keep the
// instance they took.
//
// Threading: requests may be started from any thread; every completion runs
// once on the main thread (the HTTP exchange delivers there). The feature table
// is guarded by a lock, so systemFeatureConfig may be asked from any thread.
//
// Requests carry "session" only when the address is the current session's
// device (DeviceSession), so a probe of another address never sees a token.

#include "common/UserInfo.h"
#include "network/API/streamcontroller/TransportError.h"
#include "network/Manager/connection/NetworkProtocol.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

class DRVProtocolManager : public NetworkProtocol, public std::enable_shared_from_this<DRVProtocolManager> {
 public:
  using Ptr = std::shared_ptr<DRVProtocolManager>;
  // (value or nothing, text).
  using ValueCompletion = std::function<void(std::optional<QJsonValue> value, QString text)>;
  // (whole reply or nothing, text).
  using ReplyCompletion = std::function<void(std::optional<QJsonObject> reply, QString text)>;
  // (this manager or null, text).
  using ManagerCompletion = std::function<void(Ptr manager, QString text)>;

  // One row of the feature-code table: the feature's key in the table and,
  // for codes of the second kind, the member of its value that must be true.
  struct FeatureCode {
    int code;
    const char *key;
    const char *subKey;  // nullptr for codes of the first kind
  };
  static std::span<const FeatureCode> featureCodes();

  // Texts the probe completes with.
  static const QString kRecognised;        // "识别协议类型成功"
  static const QString kRequestOk;         // "请求成功"
  static const QString kRequestFailed;     // "请求失败"
  static const QString kVersionTooLow;     // "当前版本太低-1"
  static const QString kDeviceFailed;      // "访问设备失败"
  static const QString kDeviceTimeout502;  // "访问设备超时(502)"
  static const QString kDeviceTimeout;     // "访问设备超时，请重试"
  // Firmware at or below this version number has no usable API and is refused.
  static constexpr qint64 kLastRefusedVersion = 5020599;

  DRVProtocolManager() = default;
  DRVProtocolManager(const DRVProtocolManager &) = delete;
  DRVProtocolManager &operator=(const DRVProtocolManager &) = delete;

  // A new manager with an empty table becomes the shared one and is returned.
  static Ptr createProtocolManager();
  // The shared manager, created on first use.
  static Ptr getProtocolManagerHandler();

  // Calls back at once, on the caller's thread, with (this, "识别协议类型成功").
  void initProtocolContextWithCompletion(const ManagerCompletion &completion);

  // Probe and feature-table load of the device at address: the feature list
  // when the device answers it with "firmware" (the table is then replaced and
  // the completion gets the firmware value and "识别协议类型成功"); otherwise
  // the version number, accepted above kLastRefusedVersion (completion: the
  // reply's "data" and the number in decimal), with the failure texts above.
  void getSystemInfoWithURL(const QString &address, ValueCompletion completion);
  // The "feature" request: (whole reply, "请求成功") when "result" is true,
  // else (nothing, "请求失败").
  void doGetSysFeatureWithUrl(const QString &address, ReplyCompletion completion);
  // Whether the address answers the version request within timeoutSeconds:
  // (this, "识别协议类型成功") when "result" is true, else (null, "访问设备失败").
  void startAsyncTestProtocolWithURL(const QString &address, int timeoutSeconds,
                                     ManagerCompletion completion);

  // The feature's value for a code (see featureCodes()), or nothing: unknown
  // codes, features the device did not enable, and a second-kind code whose
  // member is not true all answer nothing.
  std::optional<QJsonValue> systemFeatureConfig(int code) const;

  // File URLs: the record's base URL + "/drvapi/file/download?path=" + path +
  // "&action=open&client=ios&" (or "&action=download&client=ios&"). The path
  // is inserted as given: callers percent-encode it first and append
  // "session=" and the token after the trailing "&".
  QString switchRequestMethodGetPath(const QString &encodedPath, const UserInfo &record) const override;
  static QString switchRequestMethodGetPathForDownload(const QString &encodedPath, const UserInfo &record);
  QString change_GETURL(const QString &url) const override { return url; }

  // Fixed device paths and sort lists.
  QString getRootPathWithUserInfo(const UserInfo *) const override { return QStringLiteral("/"); }
  QString getPublicPath() const override { return QStringLiteral("public/"); }
  QString getRecyclePath() const override { return QStringLiteral("/.recycle/"); }
  QString getPublicRecyclePath() const override { return QStringLiteral("public/.recycle/"); }
  // Labels and parameters are in different orders (time before size in the
  // labels); nothing pairs them by index.
  QStringList getSortArray() const override;
  QStringList getSortParmArray() const override;
  std::shared_ptr<NetworkProtocol> initWithPlistDic(const QVariantMap &) const override { return nullptr; }

  // Two fields kept for the screens; nothing sets or reads them yet. A
  // manager set as its own networkProtocol would never be freed.
  std::shared_ptr<DRVProtocolManager> networkProtocol() const;
  void setNetworkProtocol(std::shared_ptr<DRVProtocolManager> protocol);
  QString versionURL() const;
  void setVersionURL(const QString &url);

  // The feature table: feature name -> its "conf" value.
  QHash<QString, QJsonValue> systemFeatureDic() const;
  void setSystemFeatureDic(QHash<QString, QJsonValue> table);

  // Pure rules of the probe, shared with the tests.
  // The table built from a feature reply's "data"."feature" list.
  static QHash<QString, QJsonValue> featureTableFromList(const QJsonValue &features);
  // The text of a version request that brought no reply: "访问设备超时(502)"
  // when the failed response's body mentions 502 (whatever the error code),
  // else "访问设备超时，请重试" for a time-out, else "访问设备失败".
  static QString versionFailureText(const std::optional<TransportError> &error);

 private:
  void fallBackToVersion(const QString &address, ValueCompletion completion);

  mutable std::mutex m_mutex;  // guards the three members below
  QHash<QString, QJsonValue> m_features;
  std::shared_ptr<DRVProtocolManager> m_networkProtocol;
  QString m_versionURL;
};
