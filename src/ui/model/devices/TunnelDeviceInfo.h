#pragma once
// One device bound to the signed-in account, as the account server's device
// list describes it. Records are handed around as shared pointers and have no
// value equality: two records are the same only when they are the same
// object (the device list compares lists of records by identity).
//
// Threading: plain data; the device-list screen touches records on the main
// thread only.

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

inline const QString kDeviceOnlineText = QStringLiteral("设备在线");
inline const QString kDeviceOfflineText = QStringLiteral("设备离线");

struct TunnelDeviceInfo {
  std::optional<QString> uid;
  std::optional<QString> name;
  std::optional<QString> domain;
  std::optional<QString> sn;
  std::optional<double> admin;
  // The address the device is reached at: the local tunnel address
  // "127.0.0.1:<port>" after a link, "" after a failed fresh link, absent
  // while never linked.
  std::optional<QString> vip;
  QString product;
  std::optional<double> create_at;
  QString status = kDeviceOfflineText;
  QString model;
  int elink = 1;  // 2 and 3: reached through the tunnel; 1: firmware too old
  QString sid;    // the device's peer identifier for the tunnel engine

  // Whether the device is reached through the tunnel (elink 2 or 3).
  bool isTunnelDevice() const { return elink == 2 || elink == 3; }

  // Builds a record from one entry of the device list. An entry without a
  // "device" object, or whose values have other types than the list's format
  // (a "product" that is not a text, a "link" that is not a list of objects),
  // gives nothing, so the caller skips it.
  static std::shared_ptr<TunnelDeviceInfo> fromEntry(const QJsonObject &entry);
};

using TunnelDeviceRef = std::shared_ptr<TunnelDeviceInfo>;
