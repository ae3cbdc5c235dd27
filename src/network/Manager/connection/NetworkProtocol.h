#pragma once
// NetworkProtocol: what the device managers ask of a device's protocol, the
// fixed device paths, the file URL and the sort lists. DRVProtocolManager is
// the one implementation; code that only needs these asks through this
// interface.
//
// Threading: every operation is a pure answer; callable from any thread.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class UserInfo;

class NetworkProtocol {
 public:
  virtual ~NetworkProtocol() = default;

  // The root of the user's own space, whatever the record: "/".
  virtual QString getRootPathWithUserInfo(const UserInfo *record) const = 0;
  // "/.recycle/".
  virtual QString getRecyclePath() const = 0;
  // "public/".
  virtual QString getPublicPath() const = 0;
  // "public/.recycle/".
  virtual QString getPublicRecyclePath() const = 0;
  // The URL unchanged.
  virtual QString change_GETURL(const QString &url) const = 0;
  // The URL that opens a device file (see DRVProtocolManager).
  virtual QString switchRequestMethodGetPath(const QString &encodedPath, const UserInfo &record) const = 0;
  // The sort parameters and the sort labels; nothing pairs them by index.
  virtual QStringList getSortParmArray() const = 0;
  virtual QStringList getSortArray() const = 0;
  // No protocol is built from a settings dictionary: always null.
  virtual std::shared_ptr<NetworkProtocol> initWithPlistDic(const QVariantMap &dictionary) const = 0;
};
