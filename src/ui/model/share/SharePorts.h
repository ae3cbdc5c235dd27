#pragma once
// What the share window and the shared space need from outside, as narrow
// interfaces.
//
// IShareService   the device's and the account server's share requests:
//                 file details, shares with other users of the device (sent
//                 and received), share links kept on the device (feature 44)
//                 or on the account server;
// IAccountUsers   the users of the device as the account server lists them
//                 (the share window's recipients, the group-member screens);
// IClipboard      the general clipboard (a widget-layer adapter);
// IShareAppGate   the device-app check run before a link is made ("drvshare").
//
// Threading: everything is called on the main thread, and every completion
// runs there exactly once, normally after the call returned (a request that
// cannot be sent may complete inside the call). A completion may arrive
// after its view model is gone: the models guard their own callbacks.

#include "network/Manager/system/Users.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// (the reply's "data" or nothing on failure, the user-facing text).
using ShareDataDone = std::function<void(std::optional<QJsonValue> data, QString text)>;
// (success, the user-facing text).
using ShareDone = std::function<void(bool ok, QString text)>;
// (the users in reply order or nothing on failure, the user-facing text).
using AccountUsersDone = std::function<void(std::optional<QList<Users>> users, QString text)>;

class IShareService {
 public:
  virtual ~IShareService() = default;

  // ---- The device ("/drvapi/v1/file") ------------------------------------------
  // Details ([{"id", "path", ...}]) of files named by path or by id.
  virtual void fileDetailsByPath(const QStringList &paths, ShareDataDone done) = 0;
  virtual void fileDetailsById(const QList<qint64> &ids, ShareDataDone done) = 0;
  // Shares the paths with the users (their uids) at the time given.
  virtual void shareWithUsers(const QStringList &paths, qint64 ctime, const QStringList &uids,
                              ShareDone done) = 0;
  // The share records of "from_me" or "to_me" ({"records": [...]}).
  virtual void shareRecords(const QString &type, qint64 page, qint64 limit, ShareDataDone done) = 0;
  // The files of one share ({"files": [...]}).
  virtual void shareContent(qint64 sid, ShareDataDone done) = 0;
  // cmd "del" (shares sent) or "quit" (shares received).
  virtual void deleteShares(const QList<qint64> &sids, const QString &cmd, ShareDone done) = 0;

  // ---- Links on the device ("/drvapi/v1/share": "create", "list", "info", "delete")
  virtual void deviceLinks(const QString &method, const QJsonObject &params, ShareDataDone done) = 0;

  // ---- Links on the account server ------------------------------------------------
  // A new link ({"code", "password"}); files is the file list as JSON text.
  virtual void accountCreateLink(const QString &title, qint64 durationSeconds, const QString &files,
                                 ShareDataDone done) = 0;
  // The user's links ({"list": [...]}).
  virtual void accountLinks(qint64 num, qint64 page, ShareDataDone done) = 0;
  // A link's content ({"share": {"files": [...]}}).
  virtual void accountLinkContent(const QString &code, const QString &password, ShareDataDone done) = 0;
  virtual void accountDeleteLinks(const QStringList &codes, ShareDone done) = 0;
};

class IAccountUsers {
 public:
  virtual ~IAccountUsers() = default;
  // Whether the session can ask the account server at all: an account sign-in
  // with its token (never in local mode, whose token is the device's own).
  virtual bool canList() const = 0;
  virtual void deviceUsers(AccountUsersDone done) = 0;
};

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // Clears the clipboard and puts the one text on it.
  virtual void setText(const QString &text) = 0;
};

class IShareAppGate {
 public:
  virtual ~IShareAppGate() = default;
  // Runs proceed when the device app may be used now (at once on a device
  // that does not manage its apps); a check already under way drops the call.
  virtual void check(const QString &appCode, std::function<void()> proceed) = 0;
};
