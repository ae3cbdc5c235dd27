#pragma once
// The sharing ports over the landed managers: the services manager (file
// details, shares between users), the system manager (links kept on the
// device; none without a device sign-in: those requests fail with an empty
// text) and the account-server client (links kept there, the device's
// users). Thin forwards: every request and text is the manager's own.
//
// The account server is asked with the current session's access token and
// the device's serial number; without a token (local mode) there is no
// account to ask.

#include "ui/model/share/SharePorts.h"

#include <QPointer>

#include <memory>

class NetworkOthersManager;
class NetworkSystemManager;

class NetworkShareService : public IShareService {
 public:
  NetworkShareService(std::shared_ptr<NetworkOthersManager> others,
                      std::shared_ptr<NetworkSystemManager> system);

  void fileDetailsByPath(const QStringList &paths, ShareDataDone done) override;
  void fileDetailsById(const QList<qint64> &ids, ShareDataDone done) override;
  void shareWithUsers(const QStringList &paths, qint64 ctime, const QStringList &uids,
                      ShareDone done) override;
  void shareRecords(const QString &type, qint64 page, qint64 limit, ShareDataDone done) override;
  void shareContent(qint64 sid, ShareDataDone done) override;
  void deleteShares(const QList<qint64> &sids, const QString &cmd, ShareDone done) override;
  void deviceLinks(const QString &method, const QJsonObject &params, ShareDataDone done) override;
  void accountCreateLink(const QString &title, qint64 durationSeconds, const QString &files,
                         ShareDataDone done) override;
  void accountLinks(qint64 num, qint64 page, ShareDataDone done) override;
  void accountLinkContent(const QString &code, const QString &password, ShareDataDone done) override;
  void accountDeleteLinks(const QStringList &codes, ShareDone done) override;

 private:
  std::shared_ptr<NetworkOthersManager> m_others;
  std::shared_ptr<NetworkSystemManager> m_system;
};

class NetworkAccountUsers : public IAccountUsers {
 public:
  bool canList() const override;
  void deviceUsers(AccountUsersDone done) override;
};

class DeviceAppCheck;

// The share window's device-app check through the client's one check (none:
// the link is made at once), with its overlay and sheet on the share window.
class DeviceShareAppGate : public IShareAppGate {
 public:
  explicit DeviceShareAppGate(DeviceAppCheck *check) : m_check(check) {}
  // The window the check's overlay and sheet go to.
  void setAnchor(QObject *window) { m_anchor = window; }
  void check(const QString &appCode, std::function<void()> proceed) override;

 private:
  DeviceAppCheck *m_check;  // outlives the gate
  QPointer<QObject> m_anchor;
};
